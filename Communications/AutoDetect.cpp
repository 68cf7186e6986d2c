// The port watch thread and the list comparison behind its notices.
#include "Communications/AutoDetect.h"

#include "Communications/CommLog.h"
#include "Platform/CrashGuard.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// Exact, case-sensitive comparison in a linear scan. FindAllPorts uses it to drop duplicate paths
// and HandleBatch to compare two port lists.
bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Kernel driver names are words ("ftdi_sio", "cdc_acm"); a name with blanks ("USB Serial Port")
// is none, and then every port is watched.
bool IsKernelDriverName(const std::string& driver) {
    // all_of is true for an empty range, so without this check an empty name would pass as a
    // driver name and match only ports whose driver is empty, instead of selecting every port.
    if (driver.empty())
        return false;
    return std::all_of(driver.begin(), driver.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

} // namespace

CBaseAutoDetect::CBaseAutoDetect() = default;
CBaseAutoDetect::~CBaseAutoDetect() = default;

void CBaseAutoDetect::SetSessionManager(IPortNotificationSink* sink) {
    std::lock_guard<std::mutex> lock(m_sinkLock);
    m_sink = sink;
}

void CBaseAutoDetect::ClearSessionManager() {
    std::lock_guard<std::mutex> lock(m_sinkLock);
    m_sink = nullptr;
}

// Compares and clears under one lock, so a receiver that is going away cannot detach another one
// that was set in its place meanwhile.
bool CBaseAutoDetect::ClearSessionManagerIf(IPortNotificationSink* sink) {
    std::lock_guard<std::mutex> lock(m_sinkLock);
    if (m_sink != sink)
        return false;
    m_sink = nullptr;
    return true;
}

void CBaseAutoDetect::Notify(const std::string& path, bool added) {
    // The pointer is copied under the lock and called after its release. m_sinkLock is not
    // recursive, so a receiver that sets or clears the sink from within PostNotification would
    // otherwise deadlock.
    IPortNotificationSink* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_sinkLock);
        sink = m_sink;
    }
    if (sink)
        sink->PostNotification(path, added);
}

// Gives "SerialEmpty" before the first start and "EMPTY" once the last user has stopped the watch,
// so a non-empty result does not mean that a watch runs.
std::string CBaseAutoDetect::WatchedDriver() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ThreadSettings[0].driver;
}

int CBaseAutoDetect::RefCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ThreadSettings[0].refCount;
}

// Gives up one use of the watch and ends the thread with the last one. With a count of 2 it only
// drops to 1 and returns; with 1 it drops to 0 and the thread is stopped. False means only that no
// entry carries this driver name; a thread that ends late still yields true.
bool CBaseAutoDetect::StopDetect(const std::string& driver) {
    Platform::Thread thread;
    int index = -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int i = 0; i < kMaxDeviceNum; ++i)
            if (m_ThreadSettings[i].driver == driver)
                index = i;
        if (index < 0) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CBaseAutoDetect", "StopDetect"),
                         "Can't found the correct index of m_ThreadSettings. Break the detect "
                         "stoping!");
            return false;
        }
        ThreadSetting& entry = m_ThreadSettings[index];
        if (!entry.thread.IsValid())
            return true;
        if (entry.refCount <= 1) {
            // The handle is copied, not moved out: the entry must stay valid while the wait below
            // runs, because StartDetect refuses a new watch on that basis.
            thread = entry.thread;
            // With the name replaced, a further StopDetect for the same driver finds no entry and
            // returns false.
            entry.driver = "EMPTY";
        }
        entry.refCount = std::max(0, entry.refCount - 1);
        if (entry.refCount > 0)
            Logging::Log(LOG_ERROR, LOG_LOCATION("CBaseAutoDetect", "StopDetect"),
                         "Error: m_nRefCount is %d", entry.refCount);
    }
    if (!thread.IsValid())
        return true;
    // Waited for outside the lock. A thread that is late keeps its handle in the entry, so that
    // no second watch starts beside it.
    const bool ended =
        thread.Stop(kStopWaitMs, LOG_LOCATION("CBaseAutoDetect", "StopDetect"),
                    "The port watch thread did not end in time and is left to end by itself");
    if (ended) {
        std::lock_guard<std::mutex> lock(m_lock);
        ThreadSetting& entry = m_ThreadSettings[index];
        // While the lock was free, StartDetect may have found the old thread ended, reset the
        // entry and started another watch. Comparing the ids keeps that new handle from being
        // dropped.
        if (entry.thread.IsValid() && entry.thread.Id() == thread.Id()) // not a newer watch
            entry.thread.Reset();
    }
    return true;
}

CSerialAutoDetect::CSerialAutoDetect() = default;

// The watch thread works through a plain this pointer and uses members of this class, so it is
// stopped here, before those members and the overrides are gone.
CSerialAutoDetect::~CSerialAutoDetect() {
    ExitThread();
}

CSerialAutoDetect* CSerialAutoDetect::Instance() {
    // Never destroyed: the session manager that uses it lives until the process ends.
    static CSerialAutoDetect* const instance = std::make_unique<CSerialAutoDetect>().release();
    return instance;
}

// Read again at every attempt to open a monitor, so a watch still retrying picks up the new
// factory, while one that already has its monitor keeps it.
void CSerialAutoDetect::SetMonitorFactory(MonitorFactory factory) {
    std::lock_guard<std::mutex> lock(m_injectLock);
    m_monitorFactory = std::move(factory);
}

void CSerialAutoDetect::SetEnumerator(std::shared_ptr<Platform::IPortEnumerator> enumerator) {
    std::lock_guard<std::mutex> lock(m_injectLock);
    m_enumerator = std::move(enumerator);
}

std::unique_ptr<Platform::IPortMonitor> CSerialAutoDetect::MakeMonitor() {
    // The factory is copied so that it runs without m_injectLock held; it may take long or call
    // the setters itself.
    MonitorFactory factory;
    {
        std::lock_guard<std::mutex> lock(m_injectLock);
        factory = m_monitorFactory;
    }
    return factory ? factory() : Platform::CreateUdevPortMonitor();
}

// Created on first need, under the lock, so that concurrent callers share one. Returning a
// shared_ptr keeps the enumerator alive for a caller even if SetEnumerator replaces it during the
// listing.
std::shared_ptr<Platform::IPortEnumerator> CSerialAutoDetect::Enumerator() {
    std::lock_guard<std::mutex> lock(m_injectLock);
    if (!m_enumerator)
        m_enumerator = Platform::CreateUdevPortEnumerator();
    return m_enumerator;
}

void CSerialAutoDetect::FindAllPorts(const std::string& driver, std::vector<std::string>& ports) {
    ports.clear();
    const std::vector<Platform::PortInfo> present = Enumerator()->EnumeratePorts();
    // "ftdi_sio" keeps only ports with that very driver; "USB Serial Port" contains blanks, so the
    // driver test is skipped and every port is listed.
    const bool every = !IsKernelDriverName(driver);
    for (const Platform::PortInfo& port : present)
        if ((every || port.driver == driver) && !Contains(ports, port.devicePath))
            ports.push_back(port.devicePath);
}

// One thread serves all users of the same driver. A second start for it only raises the count, and
// each successful start needs its own StopDetect unless ExitThread ends the watch.
bool CSerialAutoDetect::StartDetect(const std::string& driver) {
    std::lock_guard<std::mutex> lock(m_lock);
    ThreadSetting& entry = m_ThreadSettings[0];
    if (entry.refCount > 0 && entry.driver == driver) {
        ++entry.refCount;
        return true;
    }
    // A count of 0 with a valid handle is what StopDetect leaves behind when the thread missed its
    // deadline. Once that thread has ended, the slot can be used again.
    if (entry.refCount == 0 && entry.thread.IsValid() && !entry.thread.IsRunning())
        entry.thread.Reset(); // a late watch that has ended since
    // Refuses in two cases: another driver is being watched, or an earlier watch has been stopped
    // but its thread still runs.
    if (entry.refCount > 0 || entry.thread.IsValid()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CSerialAutoDetect", "StartDetect"),
                     "MAX_DEVICE_NUM Threads was created, can't create new thread!");
        return false;
    }
    entry.driver = driver;
    entry.refCount = 1;
    // The driver name is captured by value, so the watch keeps its own copy when StopDetect
    // changes the entry's name to "EMPTY".
    entry.thread = Platform::Thread::Start(
        "ThreadSerialDetect", "Communications", [this, driver](Platform::Event& stop) {
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CSerialAutoDetect", "ThreadSerialDetect"),
                         "Enter Thread(TID:%u)", Platform::CurrentThreadId());
            if (!Platform::RunGuarded("Communications",
                                      [&] { SerialDetectProc(driver, stop); }))
                Logging::Log(LOG_FATAL, LOG_LOCATION("CSerialAutoDetect", "ThreadSerialDetect"),
                             "Communications crash was triggered!");
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CSerialAutoDetect", "ThreadSerialDetect"),
                         "Exit Thread(TID:%u)", Platform::CurrentThreadId());
            return 0u;
        });
    return true;
}

void CSerialAutoDetect::ExitThread() {
    std::string driver;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ThreadSetting& entry = m_ThreadSettings[0];
        if (!entry.thread.IsValid())
            return;
        // Forcing the count to 1 makes the single StopDetect below the last one, whether there
        // were three users or none. With none, a late thread under the name "EMPTY" is waited for
        // once more.
        entry.refCount = 1;
        driver = entry.driver;
    }
    // Called after the block has released m_lock, because StopDetect takes the same non-recursive
    // mutex.
    StopDetect(driver);
    Logging::Log(LOG_INFO, LOG_LOCATION("CSerialAutoDetect", "ExitThread"), "SerialAutoDetect end!");
}

unsigned CSerialAutoDetect::SerialDetectProc(const std::string& driver, Platform::Event& stop) {
    std::vector<std::string> oldList;
    // Ports present at the start form the baseline and are not announced. A port that appears
    // while the monitor is being opened is missing from this list, so the comparison for the next
    // batch reports it.
    FindAllPorts(driver, oldList);
    std::unique_ptr<Platform::IPortMonitor> monitor;
    for (int attempt = 0; !(monitor = MakeMonitor()); ++attempt) {
        if (attempt == 0)
            Logging::Log(LOG_WARN, LOG_LOCATION("CSerialAutoDetect", "SerialDetectProc"),
                         "The port monitor could not be opened; retrying every %u ms",
                         kMonitorRetryMs);
        // Waiting on the stop event instead of sleeping lets a stop end the retries at once.
        if (stop.Wait(kMonitorRetryMs))
            return 0;
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CSerialAutoDetect", "SerialDetectProc"),
                 "Beging reg notify!");
    while (!stop.IsSet()) {
        std::vector<Platform::PortEvent> batch;
        if (!monitor->WaitEvents(batch, &stop, Platform::kInfinite))
            break;
        if (batch.empty())
            continue;
        // Settle: quiet for a while after the last notice, bounded from the first.
        const auto first = std::chrono::steady_clock::now();
        for (;;) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - first)
                                     .count();
            if (elapsed >= kSettleMaxMs)
                break;
            // The last wait is cut to the time left: 900 ms after the first notice it is 100 ms,
            // not 200. The check above keeps elapsed below kSettleMaxMs, so the unsigned
            // subtraction cannot wrap.
            const uint32_t wait =
                std::min<uint32_t>(kSettleQuietMs, kSettleMaxMs - static_cast<uint32_t>(elapsed));
            const size_t before = batch.size();
            if (!monitor->WaitEvents(batch, &stop, wait))
                return 0;
            // New notices are added to the same batch, so an unchanged size means the wait passed
            // quietly and the ports have settled.
            if (batch.size() == before)
                break;
        }
        HandleBatch(driver, batch, oldList, stop);
    }
    return 0;
}

// Takes the changes from a fresh port list, not from the notices. With old {A, B} and new {B, C}
// it posts A as removed, then C as added. The batch itself matters only when both lists hold the
// same ports.
void CSerialAutoDetect::HandleBatch(const std::string& driver,
                                    const std::vector<Platform::PortEvent>& batch,
                                    std::vector<std::string>& oldList, Platform::Event& stop) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CSerialAutoDetect", "SerialDetectProc"),
                 "Start handle the Reg Notify");
    std::vector<std::string> newList;
    FindAllPorts(driver, newList);
    std::vector<std::string> removed, added;
    for (const std::string& port : oldList)
        if (!Contains(newList, port))
            removed.push_back(port);
    for (const std::string& port : newList)
        if (!Contains(oldList, port))
            added.push_back(port);
    // Removals first, then additions: a replug under another path keeps both.
    for (const std::string& port : removed)
        Notify(port, false);
    if (!removed.empty())
        Logging::Log(LOG_INFO, LOG_LOCATION("CSerialAutoDetect", "SerialDetectProc"),
                     "Remove ListChanged count is: %d", static_cast<int>(removed.size()));
    for (const std::string& port : added)
        Notify(port, true);
    if (!added.empty())
        Logging::Log(LOG_INFO, LOG_LOCATION("CSerialAutoDetect", "SerialDetectProc"),
                     "Add ListChanged count is: %d", static_cast<int>(added.size()));
    if (removed.empty() && added.empty()) {
        // Only a port that went and came back within the batch is refreshed; any other tty
        // notice leaves the modem alone.
        std::vector<std::string> replugged;
        for (const std::string& port : newList) {
            // Order counts: removed then added sets both flags, while added then removed sets only
            // gone, and a lone added notice sets neither.
            bool gone = false, back = false;
            for (const Platform::PortEvent& e : batch) {
                if (e.devicePath != port)
                    continue;
                if (!e.added)
                    gone = true;
                else if (gone)
                    back = true;
            }
            if (gone && back)
                replugged.push_back(port);
        }
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CSerialAutoDetect", "SerialDetectProc"),
                     "The SerialAutoDetect get a notify, but no any dev add or remove! Will "
                     "refresh %d devices!",
                     static_cast<int>(replugged.size()));
        for (const std::string& port : replugged)
            Notify(port, false);
        // The receiver sees every removal before the first addition, with a gap between them. A
        // stop during the gap ends the refresh without the additions.
        if (!replugged.empty() && !stop.Wait(kRefreshGapMs))
            for (const std::string& port : replugged)
                Notify(port, true);
    }
    // The next batch is compared with this list. It is moved last because the loops above still
    // read newList.
    oldList = std::move(newList);
}
