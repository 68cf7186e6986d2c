// The udev port monitor.
#include "Platform/PortMonitor.h"

#include "Cores/services/logging/LogLocation.h"
#include "Platform/Diag.h"

#include <libudev.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Platform {

namespace {

// Slices of a wait: the stop event is looked at between them.
constexpr uint32_t kPollSliceMs = 20;
constexpr int kWarn = 30000;

// The daemon's control socket serves as the sign that it runs; the answer decides which source the
// monitor listens to.
bool UdevdRuns() {
    struct stat st {};
    return ::stat("/run/udev/control", &st) == 0;
}

// Takes over the caller's references to the context and the monitor and drops both when destroyed,
// hence no copying: a copy would release them twice.
class CUdevPortMonitor : public IPortMonitor {
public:
    CUdevPortMonitor(udev* ctx, udev_monitor* monitor) : m_udev(ctx), m_monitor(monitor) {}
    ~CUdevPortMonitor() override {
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }
    CUdevPortMonitor(const CUdevPortMonitor&) = delete;
    CUdevPortMonitor& operator=(const CUdevPortMonitor&) = delete;

    // True also when the time passes without a notice, so callers must look at events, not just at
    // the result. A null stop means that only time, notices or a failure end the wait.
    bool WaitEvents(std::vector<PortEvent>& events, Event* stop, uint32_t ms) override {
        const int fd = udev_monitor_get_fd(m_monitor);
        uint32_t waited = 0;
        for (;;) {
            if (stop && stop->IsSet())
                return false;
            // With ms 50 the slices are 20, 20 and 10; with ms 0 there is one poll that does not
            // block. The subtraction cannot wrap, because the loop returns as soon as waited
            // reaches ms.
            const uint32_t slice = ms == kInfinite ? kPollSliceMs : std::min(kPollSliceMs, ms - waited);
            pollfd p{fd, POLLIN, 0};
            const int n = ::poll(&p, 1, static_cast<int>(slice));
            if (n > 0) {
                TakeReady(events);
                // Notices already taken stay in events even when a stop set meanwhile makes the
                // answer false.
                return !(stop && stop->IsSet());
            }
            if (n < 0 && errno != EINTR)
                return false;
            // Time is counted in slices, not measured. An endless wait is left out of the count,
            // so waited cannot overflow.
            if (ms != kInfinite) {
                waited += slice;
                if (waited >= ms)
                    return !(stop && stop->IsSet());
            }
        }
    }

private:
    // Drains the notices that are ready, since one poll may announce several. Actions other than
    // add and remove, such as change, are dropped, as are devices without a node. The node text is
    // copied into the event before the device is released.
    void TakeReady(std::vector<PortEvent>& events) {
        while (udev_device* dev = udev_monitor_receive_device(m_monitor)) {
            const char* action = udev_device_get_action(dev);
            const char* node = udev_device_get_devnode(dev);
            if (action && node) {
                if (std::strcmp(action, "add") == 0)
                    events.push_back({node, true});
                else if (std::strcmp(action, "remove") == 0)
                    events.push_back({node, false});
            }
            udev_device_unref(dev);
        }
    }

    udev* m_udev;
    udev_monitor* m_monitor;
};

} // namespace

std::unique_ptr<IPortMonitor> CreateUdevPortMonitor() {
    udev* ctx = udev_new();
    if (!ctx) {
        DiagLog(kWarn, LOG_LOCATION("Platform", "CreateUdevPortMonitor"), "udev_new failed");
        return nullptr;
    }
    const bool udevd = UdevdRuns();
    if (!udevd)
        DiagLog(kWarn, LOG_LOCATION("Platform", "CreateUdevPortMonitor"),
                  "No udevd runs: ports are watched through the kernel's own notices");
    // Without the daemon nothing would be sent to the "udev" source and the monitor would stay
    // silent, so the kernel's source is used instead.
    udev_monitor* monitor = udev_monitor_new_from_netlink(ctx, udevd ? "udev" : "kernel");
    // The filter is set before receiving starts, so that devices of other subsystems are not
    // queued. The monitor may be null in this branch, which is why it is checked before its
    // release.
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        DiagLog(kWarn, LOG_LOCATION("Platform", "CreateUdevPortMonitor"),
                  "The udev monitor could not be opened");
        if (monitor)
            udev_monitor_unref(monitor);
        udev_unref(ctx);
        return nullptr;
    }
    // From here the object owns both references, so this function must not release them.
    return std::make_unique<CUdevPortMonitor>(ctx, monitor);
}

} // namespace Platform
