// Notices of serial ports that appear and disappear (udev, tty subsystem, add and remove only).
#pragma once

#include "Platform/Event.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform {

struct PortEvent {
    std::string devicePath; // "/dev/ttyUSB0"
    bool added = false;     // false: removed
};

class IPortMonitor {
public:
    virtual ~IPortMonitor() = default;
    // Waits up to ms for notices and appends them to events; returns at once when stop is set.
    // False when stop was set or the monitor failed.
    virtual bool WaitEvents(std::vector<PortEvent>& events, Event* stop, uint32_t ms) = 0;
};

// The machine's own monitor. Events come from udevd after its rules have run; with no udevd
// running it listens to the kernel's own notices (logged as a warning). Null when neither opens.
std::unique_ptr<IPortMonitor> CreateUdevPortMonitor();

} // namespace Platform
