// The port listing over an injected enumerator, and the machine's own enumerator.
#include "Communications/MultiComm/UE/SerialPortList.h"
#include "Communications/MultiComm/UE/UARTCommunication.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

class CFakeEnumerator : public Platform::IPortEnumerator {
public:
    explicit CFakeEnumerator(std::vector<Platform::PortInfo> ports) : m_ports(std::move(ports)) {}
    // Each call returns a copy of the same list, so repeated listings in a test agree.
    std::vector<Platform::PortInfo> EnumeratePorts() override { return m_ports; }

private:
    std::vector<Platform::PortInfo> m_ports;
};

Platform::PortInfo Port(const std::string& path, const std::string& product,
                        const std::string& driver, const std::string& version = "") {
    Platform::PortInfo p;
    p.devicePath = path;
    p.product = product;
    p.driver = driver;
    p.driverVersion = version;
    return p;
}

// The enumerator is static in CSerialPortList, so the fake is tied to a scope: the destructor
// resets it even when an assertion leaves the test early.
struct ScopedEnumerator {
    explicit ScopedEnumerator(std::vector<Platform::PortInfo> ports) {
        CSerialPortList::SetEnumerator(std::make_shared<CFakeEnumerator>(std::move(ports)));
    }
    ~ScopedEnumerator() { CSerialPortList::SetEnumerator(nullptr); }
};

} // namespace

TEST(SerialPortList, EntriesNameProductAndPath) {
    // Five ports go in and three come out in their given order: the second /dev/ttyUSB1 and the
    // printer port are dropped. /dev/ttyUSB10 stays, although its path begins with that of another
    // port.
    ScopedEnumerator fake({Port("/dev/ttyUSB1", "Modem (rev B)", "ftdi_sio", "1.2"),
                           Port("/dev/ttyUSB10", "Modem (rev B)", "ftdi_sio"),
                           Port("/dev/ttyS4", "Printer (LPT1)", "parport_serial"),
                           Port("/dev/ttyUSB1", "Modem (rev B)", "ftdi_sio", "1.2"),
                           Port("/dev/ttyACM0", "Debug port", "cdc_acm")});
    std::vector<std::string> ports;
    EXPECT_EQ(CSerialPortList::GetAllSerialPort(ports), 0);
    EXPECT_EQ(ports, (std::vector<std::string>{"Modem (rev B) (/dev/ttyUSB1)",
                                               "Modem (rev B) (/dev/ttyUSB10)",
                                               "Debug port (/dev/ttyACM0)"}));
    // The product has parentheses of its own, so the path must come from the last pair, not from
    // "(rev B)". A name without a path gives an empty string.
    EXPECT_EQ(CSerialPortList::PathInName(ports[0]), "/dev/ttyUSB1");
    EXPECT_EQ(CSerialPortList::PathInName("no port here"), "");
}

TEST(SerialPortList, DeviceInformationMatchesTheWholePath) {
    // The longer path is listed first, so a search by prefix or substring would answer with the
    // wrong device.
    ScopedEnumerator fake({Port("/dev/ttyUSB10", "Other", "cp210x", "9"),
                           Port("/dev/ttyUSB1", "Modem", "ftdi_sio", "1.2")});
    std::string name, driver, version;
    ASSERT_TRUE(CUARTCommunication::GetUARTDevInfo("/dev/ttyUSB1", name, driver, version));
    EXPECT_EQ(name, "Modem (/dev/ttyUSB1)");
    EXPECT_EQ(driver, "ftdi_sio");
    EXPECT_EQ(version, "1.2");
    // A path that is merely the beginning of listed ones matches nothing.
    EXPECT_FALSE(CUARTCommunication::GetUARTDevInfo("/dev/ttyUSB", name, driver, version));
}

TEST(SerialPortList, NoPortsAnswers10) {
    ScopedEnumerator fake({});
    std::vector<std::string> ports;
    // An empty list is told apart by the return value 10, where a filled one gives 0.
    EXPECT_EQ(CSerialPortList::GetAllSerialPort(ports), 10);
    EXPECT_TRUE(ports.empty());
    std::string name, driver, version;
    EXPECT_FALSE(CUARTCommunication::GetUARTDevInfo("/dev/ttyUSB0", name, driver, version));
}

// Whatever this machine has: every port the device manager lists is a device node with a driver.
TEST(SerialPortList, MachineEnumeratorListsDeviceNodes) {
    // The list is returned by value and lives as long as the loop, even though the enumerator is a
    // temporary. A machine without ports passes, as the body never runs.
    for (const Platform::PortInfo& p : Platform::CreateUdevPortEnumerator()->EnumeratePorts()) {
        EXPECT_TRUE(std::filesystem::exists(p.devicePath)) << p.devicePath;
        EXPECT_FALSE(p.driver.empty()) << p.devicePath;
        EXPECT_FALSE(p.product.empty()) << p.devicePath;
    }
}
