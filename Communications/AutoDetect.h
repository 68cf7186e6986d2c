// The port watch: notices of the modem's serial ports coming and going, compared against the
// port list of the driver, handed to the session manager as (device path, added).
#pragma once

#include "Platform/PortEnumerator.h"
#include "Platform/PortMonitor.h"
#include "Platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Where the watch posts what it noticed (the session manager).
class IPortNotificationSink {
public:
    virtual ~IPortNotificationSink() = default;
    virtual void PostNotification(const std::string& path, bool added) = 0;
};

class CBaseAutoDetect {
public:
    static constexpr int kMaxDeviceNum = 1;
    static constexpr uint32_t kStopWaitMs = 10000;

    CBaseAutoDetect();
    virtual ~CBaseAutoDetect();
    CBaseAutoDetect(const CBaseAutoDetect&) = delete;
    CBaseAutoDetect& operator=(const CBaseAutoDetect&) = delete;

    // The device paths of the driver's present ports.
    virtual void FindAllPorts(const std::string& driver, std::vector<std::string>& ports) = 0;
    virtual void SetSessionManager(IPortNotificationSink* sink);
    virtual void ClearSessionManager();
    // Forgets the receiver only when it is sink; true when it was.
    bool ClearSessionManagerIf(IPortNotificationSink* sink);
    virtual void Notify(const std::string& path, bool added);
    // False when another driver is watched already.
    virtual bool StartDetect(const std::string& driver) = 0;
    // Stops the watch whatever its count.
    virtual void ExitThread() {}
    bool StopDetect(const std::string& driver);

    std::string WatchedDriver();
    int RefCount();

protected:
    struct ThreadSetting {
        std::string driver = "SerialEmpty";
        int refCount = 0;
        Platform::Thread thread;
    };

    std::mutex m_lock; // guards m_ThreadSettings
    ThreadSetting m_ThreadSettings[kMaxDeviceNum];

private:
    std::mutex m_sinkLock;
    IPortNotificationSink* m_sink = nullptr;
};

class CSerialAutoDetect : public CBaseAutoDetect {
public:
    // The batch of notices settles this long after its last one, at most kSettleMaxMs after its
    // first: udev reports a port after its rules have run, so no fixed wait is needed.
    static constexpr uint32_t kSettleQuietMs = 200;
    static constexpr uint32_t kSettleMaxMs = 1000;
    static constexpr uint32_t kRefreshGapMs = 100;
    static constexpr uint32_t kMonitorRetryMs = 1000;

    using MonitorFactory = std::function<std::unique_ptr<Platform::IPortMonitor>()>;

    CSerialAutoDetect();
    ~CSerialAutoDetect() override;

    // The process-wide watcher, created on first use.
    static CSerialAutoDetect* Instance();

    // Tests inject the monitor and the enumerator; none restores the machine's own.
    void SetMonitorFactory(MonitorFactory factory);
    void SetEnumerator(std::shared_ptr<Platform::IPortEnumerator> enumerator);

    // A driver name no kernel driver has ("USB Serial Port") lists every port.
    void FindAllPorts(const std::string& driver, std::vector<std::string>& ports) override;
    bool StartDetect(const std::string& driver) override;
    void ExitThread() override;

private:
    unsigned SerialDetectProc(const std::string& driver, Platform::Event& stop);
    void HandleBatch(const std::string& driver, const std::vector<Platform::PortEvent>& batch,
                     std::vector<std::string>& oldList, Platform::Event& stop);
    std::unique_ptr<Platform::IPortMonitor> MakeMonitor();
    std::shared_ptr<Platform::IPortEnumerator> Enumerator();

    std::mutex m_injectLock;
    MonitorFactory m_monitorFactory;
    std::shared_ptr<Platform::IPortEnumerator> m_enumerator;
};
