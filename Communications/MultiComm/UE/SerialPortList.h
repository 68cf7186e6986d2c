// The serial ports of the machine as the link and the settings dialog list them: a port's name
// reads "<product> (<device path>)", and the device path is the port's identity.
#pragma once

#include "Platform/PortEnumerator.h"

#include <memory>
#include <string>
#include <vector>

class CSerialPortList {
public:
    // The enumerator used from now on (tests inject one); none restores the machine's own.
    static void SetEnumerator(std::shared_ptr<Platform::IPortEnumerator> enumerator);

    // Three parallel lists: name, driver service and driver version of every present port.
    // Names containing "(LPT" and names already listed are left out.
    static void GetPortInfo(std::vector<std::string>& names, std::vector<std::string>& drivers,
                            std::vector<std::string>& versions);
    // One entry per port, "<product> (<device path>)" (the path stands where a port number stood,
    // read back from the last parentheses); 10 when there is no port, else 0.
    static int GetAllSerialPort(std::vector<std::string>& ports);
    // The text between the last parentheses of a name or entry; empty when there are none.
    static std::string PathInName(const std::string& name);
};
