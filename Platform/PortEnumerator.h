// The serial ports present on the machine, as the device manager sees them (udev, tty subsystem).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Platform {

struct PortInfo {
    std::string devicePath;    // "/dev/ttyUSB0"; the port's identity
    std::string product;       // USB product text, else the hardware database's model, else the
                               // driver, else the kernel name
    std::string driver;        // kernel driver serving the port ("ftdi_sio", "cdc_acm")
    std::string driverVersion; // the driver module's version when it has one, else empty
    std::string serialNumber;  // USB serial number, empty when none
    int interfaceNumber = -1;  // USB interface number, -1 when not a USB port
    std::string byIdLink;      // "/dev/serial/by-id/..." when udev made one, else empty
};

class IPortEnumerator {
public:
    virtual ~IPortEnumerator() = default;
    // Ports that are present now, in the device manager's order. Empty when none or when the
    // enumeration fails.
    virtual std::vector<PortInfo> EnumeratePorts() = 0;
};

// The machine's own enumerator (libudev).
std::unique_ptr<IPortEnumerator> CreateUdevPortEnumerator();

} // namespace Platform
