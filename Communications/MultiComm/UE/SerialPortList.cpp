// The port listing over the injected or the machine's enumerator.
#include "Communications/MultiComm/UE/SerialPortList.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex& EnumeratorLock() {
    static std::mutex lock;
    return lock;
}

// The one shared enumerator. Reach it only with EnumeratorLock held; an empty slot means that none
// has been chosen yet.
std::shared_ptr<Platform::IPortEnumerator>& EnumeratorSlot() {
    static std::shared_ptr<Platform::IPortEnumerator> slot;
    return slot;
}

std::shared_ptr<Platform::IPortEnumerator> CurrentEnumerator() {
    std::lock_guard<std::mutex> lock(EnumeratorLock());
    if (!EnumeratorSlot())
        EnumeratorSlot() = Platform::CreateUdevPortEnumerator();
    // Returns a copy of the pointer, so the caller lists ports without the lock, and its
    // enumerator stays alive even if SetEnumerator replaces it meanwhile.
    return EnumeratorSlot();
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

} // namespace

// An empty pointer clears the slot, and the next CurrentEnumerator call fills it again.
void CSerialPortList::SetEnumerator(std::shared_ptr<Platform::IPortEnumerator> enumerator) {
    std::lock_guard<std::mutex> lock(EnumeratorLock());
    EnumeratorSlot() = std::move(enumerator);
}

void CSerialPortList::GetPortInfo(std::vector<std::string>& names,
                                  std::vector<std::string>& drivers,
                                  std::vector<std::string>& versions) {
    const std::shared_ptr<Platform::IPortEnumerator> enumerator = CurrentEnumerator();
    for (const Platform::PortInfo& port : enumerator->EnumeratePorts()) {
        const std::string name = port.product + " (" + port.devicePath + ")";
        // Names are compared with all that the caller's list already holds. A skipped port is left
        // out of all three lists, so one index keeps naming the same port in each.
        if (name.find("(LPT") != std::string::npos ||
            std::find(names.begin(), names.end(), name) != names.end())
            continue;
        names.push_back(name);
        drivers.push_back(port.driver);
        versions.push_back(port.driverVersion);
    }
}

int CSerialPortList::GetAllSerialPort(std::vector<std::string>& ports) {
    std::vector<std::string> names, drivers, versions;
    GetPortInfo(names, drivers, versions);
    // Trimming matters for a port without a product text: " (/dev/ttyUSB0)" becomes
    // "(/dev/ttyUSB0)".
    for (const std::string& name : names)
        ports.push_back(Trim(name));
    return ports.empty() ? 10 : 0;
}

std::string CSerialPortList::PathInName(const std::string& name) {
    // Searches from the end because a product may have parentheses of its own: "Modem (rev 2)
    // (/dev/ttyUSB0)" yields "/dev/ttyUSB0".
    const size_t open = name.rfind('(');
    if (open == std::string::npos)
        return std::string();
    const size_t close = name.find(')', open);
    if (close == std::string::npos)
        return std::string();
    return name.substr(open + 1, close - open - 1);
}
