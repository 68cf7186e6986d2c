// Serial-port enumeration through libudev. Virtual terminals have no parent device and legacy
// 8250 ports are probed whether or not a UART is behind them, so neither is listed.
#include "Platform/PortEnumerator.h"

#include "Cores/services/logging/LogLocation.h"
#include "Platform/Diag.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <libudev.h>

namespace Platform {

namespace {

// Walks the tty devices known to udev and turns each real port into a PortInfo. EnumeratePorts
// owns the udev context, the enumeration and one device at a time, and releases them itself;
// Describe decides whether a device is listed and fills in its fields. Texts are copied into
// strings while the device is still held, since libudev's pointers do not outlive it. Failures to
// start or scan are logged and give an empty list.
std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

std::string Trim(std::string s) {
    const char* blanks = " \t\r\n";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// A name with a slash could lead to another folder and is refused. A module without a version file
// leaves the stream unopened, so the answer is empty.
std::string ModuleVersion(const std::string& driver) {
    if (driver.empty() || driver.find('/') != std::string::npos)
        return std::string();
    std::ifstream in("/sys/module/" + driver + "/version");
    std::string version;
    std::getline(in, version);
    return Trim(version);
}

// The first driver bound on the way up from the port's parent.
std::string DriverOf(udev_device* dev) {
    for (udev_device* d = udev_device_get_parent(dev); d; d = udev_device_get_parent(d))
        if (const char* driver = udev_device_get_driver(d))
            return driver;
    return std::string();
}

class CUdevPortEnumerator : public IPortEnumerator {
public:
    std::vector<PortInfo> EnumeratePorts() override {
        std::vector<PortInfo> ports;
        udev* u = udev_new();
        if (!u) {
            DiagLog(40000, LOG_LOCATION("CUdevPortEnumerator", "EnumeratePorts"),
                    "udev_new failed");
            return ports;
        }
        udev_enumerate* e = udev_enumerate_new(u);
        // The chain stops at the first failure, so a null enumeration reaches neither later call
        // and lands in the logged branch.
        if (e && udev_enumerate_add_match_subsystem(e, "tty") >= 0 &&
            udev_enumerate_scan_devices(e) >= 0) {
            udev_list_entry* entry;
            udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
                udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
                // A device can vanish between the scan and this lookup; it is skipped and the rest
                // are still listed.
                if (!dev)
                    continue;
                PortInfo info;
                if (Describe(dev, info))
                    ports.push_back(std::move(info));
                udev_device_unref(dev);
            }
        } else {
            DiagLog(40000, LOG_LOCATION("CUdevPortEnumerator", "EnumeratePorts"),
                    "tty enumeration failed");
        }
        if (e)
            udev_enumerate_unref(e);
        udev_unref(u);
        return ports;
    }

private:
    // On false, info may be partly filled and the caller must discard it. The parents looked up
    // here belong to dev and are not unreferenced separately.
    static bool Describe(udev_device* dev, PortInfo& info) {
        const char* node = udev_device_get_devnode(dev);
        if (!node || !udev_device_get_parent(dev))
            return false;
        info.devicePath = node;
        info.driver = DriverOf(dev);
        if (info.driver.empty() || info.driver == "serial8250")
            return false;
        info.driverVersion = ModuleVersion(info.driver);

        if (udev_device* usb =
                udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device")) {
            info.product = Trim(Text(udev_device_get_sysattr_value(usb, "product")));
            info.serialNumber = Trim(Text(udev_device_get_sysattr_value(usb, "serial")));
        }
        if (udev_device* intf =
                udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_interface")) {
            const std::string number =
                Text(udev_device_get_sysattr_value(intf, "bInterfaceNumber"));
            // The attribute is hexadecimal text, so "0a" gives 10. When it is missing,
            // interfaceNumber keeps its -1.
            if (!number.empty())
                info.interfaceNumber = static_cast<int>(std::strtol(number.c_str(), nullptr, 16));
        }
        // Each fallback runs only while product is still empty. The last one cannot fail, because
        // a port without a driver was rejected above, so a listed port has a product text.
        if (info.product.empty())
            info.product =
                Trim(Text(udev_device_get_property_value(dev, "ID_MODEL_FROM_DATABASE")));
        if (info.product.empty())
            info.product = Trim(Text(udev_device_get_property_value(dev, "ID_MODEL")));
        if (info.product.empty())
            info.product = info.driver;

        udev_list_entry* link;
        udev_list_entry_foreach(link, udev_device_get_devlinks_list_entry(dev)) {
            const std::string path = Text(udev_list_entry_get_name(link));
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test. The first matching link wins.
            if (path.rfind("/dev/serial/by-id/", 0) == 0) {
                info.byIdLink = path;
                break;
            }
        }
        return true;
    }
};

} // namespace

std::unique_ptr<IPortEnumerator> CreateUdevPortEnumerator() {
    return std::make_unique<CUdevPortEnumerator>();
}

} // namespace Platform
