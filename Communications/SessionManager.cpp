// The device session: opening and closing device 0, its state and callbacks, the connect thread
// that acts on the port watch's notices.
#include "Communications/SessionManager.h"

#include "Communications/ATStreamHandler.h"
#include "Communications/CommLog.h"
#include "Communications/MultiComm/UE/MultiCommunication.h"
#include "Communications/MultiComm/UE/SerialPortList.h"
#include "Communications/MultiComm/UE/UARTCommunication.h"
#include "Communications/MultiComm/UE/UEDevice.h"
#include "Platform/CrashGuard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Opens and closes device 0 and tells registered callbacks about its state. Port notices are
// queued by PostNotification, drained by ConnectLoop and acted on by ConnectProcess, which ends in
// the same InitDevice and FinalDevice that direct callers use. Those two do the link work under
// m_openLock and report through UpdateDeviceStatus after releasing it, so a callback may open or
// close the device again. State and settings sit behind m_deviceLock, which is held just long
// enough to copy or store them. After Term, EnableDev and StartAutoDetect refuse to work.
const char* StateText(int state) {
    switch (state) {
    case CSessionManager::kStateDisabled:
        return "Disabled";
    case CSessionManager::kStateDisconnected:
        return "Disconnected";
    default:
        return "Connected";
    }
}

// Text of blanks alone gives an empty string. For "  Port A " the first kept index is 2 and the
// last is 7, so 7 - 2 + 1 = 6 characters remain: "Port A".
std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A stop event does not cut this wait short, so the sleeps made on the connect thread add to the
// time Term may have to wait for it.
void Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

CSessionManager* CSessionManager::Instance() {
    // A function-local static: its creation is serialised; it is never destroyed, so the threads
    // and the device outlive every module that still calls in at exit.
    static CSessionManager* const instance = [] {
        auto created = std::make_unique<CSessionManager>();
        // The threads start only once the object is fully built, because the connect thread uses
        // its members at once.
        created->StartThreads();
        return created.release();
    }();
    return instance;
}

// No threads start here; Instance() starts them. A session built directly queues its notices, but
// nothing drains them unless ConnectProcess is called.
CSessionManager::CSessionManager() = default;

CSessionManager::~CSessionManager() {
    Term();
}

void CSessionManager::StartThreads() {
    m_connectThread = Platform::Thread::Start(
        "ThreadConnectHandler", "Communications", [this](Platform::Event& stop) {
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CSessionManager", "ThreadConnectHandler"),
                         "Enter Thread(TID:%u)", Platform::CurrentThreadId());
            // When RunGuarded reports a failure the loop is not entered again: the thread logs and
            // ends, and later notices stay in the queue.
            if (!Platform::RunGuarded("Communications", [&] { ConnectLoop(stop); }))
                Logging::Log(LOG_FATAL, LOG_LOCATION("CSessionManager", "ThreadConnectHandler"),
                             "Communications crash was triggered!");
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CSessionManager", "ThreadConnectHandler"),
                         "Exit Thread(TID:%u)", Platform::CurrentThreadId());
            return 0u;
        });
    if (!m_connectThread.IsValid())
        Logging::Log(LOG_ERROR, LOG_LOCATION("CSessionManager", "StartThread"),
                     "The connect thread could not be started");
    // It only waits; it stands where the keep-alive of the link would be.
    m_keepAliveThread =
        Platform::Thread::Start("ThreadDiagKA", "Communications", [](Platform::Event& stop) {
            while (!stop.Wait(kKeepAliveStepMs)) {
            }
            return 0u;
        });
}

// Each wake drains the whole queue, since one Set may stand for several notices. Index 0 is the
// stop event, so it ends the loop even when notices are waiting.
void CSessionManager::ConnectLoop(Platform::Event& stop) {
    for (;;) {
        if (Platform::Event::WaitAny({&stop, &m_notifyEvent}) == 0)
            return;
        for (;;) {
            std::pair<std::string, bool> next;
            {
                std::lock_guard<std::mutex> lock(m_sessionLock);
                if (m_notifications.empty()) {
                    // Resetting under m_sessionLock keeps a wake-up from being lost: a notice
                    // added after the empty check can only be pushed once the lock is free, and
                    // its Set then follows this Reset. At worst the loop wakes once to an empty
                    // list.
                    m_notifyEvent.Reset();
                    break;
                }
                next = std::move(m_notifications.front());
                m_notifications.pop_front();
            }
            // A notice already taken from the queue is dropped here, so stopping does not begin
            // another open or close.
            if (stop.IsSet())
                return;
            // Runs without m_sessionLock, so new notices can be queued while an open or a name
            // lookup takes its time.
            ConnectProcess(next.first, next.second);
        }
    }
}

void CSessionManager::Term() {
    // Set before anything is shut down, so that EnableDev and StartAutoDetect refuse from here on
    // and do not restart what the next steps stop.
    m_bTerminated.store(true);
    // The watch is this session's only while it posts here (tests run sessions of their own).
    if (CSerialAutoDetect::Instance()->ClearSessionManagerIf(this))
        CSerialAutoDetect::Instance()->ExitThread();
    // Closing comes after the watch has been told to stop, and does nothing when the device is
    // already closed.
    FinalDevice(0);
    m_connectThread.Stop(kThreadStopMs, LOG_LOCATION("CSessionManager", "Term"),
                         "The connect thread did not end in time and is left to end by itself");
    m_keepAliveThread.Stop(kThreadStopMs, LOG_LOCATION("CSessionManager", "Term"),
                           "The keep-alive thread did not end in time");
}

// Returns a copy, so callers can work with the settings without the lock. The device number is
// ignored: the one record belongs to device 0, and callers check the number themselves where it
// matters.
CCommSettings CSessionManager::SettingsOf(int) {
    std::lock_guard<std::mutex> lock(m_deviceLock);
    return m_DeviceInfo.m_Settings;
}

bool CSessionManager::GetSettings(int device, CCommSettings& settings) {
    if (device != 0)
        return false;
    settings = SettingsOf(device);
    return true;
}

// The device number travels inside the settings, and a record for another device is dropped
// silently. An open link is not touched; the new values count from the next open.
void CSessionManager::SetSettings(const CCommSettings& settings) {
    if (settings.m_nDevice != 0)
        return;
    std::lock_guard<std::mutex> lock(m_deviceLock);
    m_DeviceInfo.m_Settings = settings;
    m_DeviceInfo.m_bHasSettings = true;
}

bool CSessionManager::HasSettings() {
    std::lock_guard<std::mutex> lock(m_deviceLock);
    return m_DeviceInfo.m_bHasSettings;
}

int CSessionManager::GetDeviceState(int device) {
    if (device != 0)
        return kStateDisabled;
    std::lock_guard<std::mutex> lock(m_deviceLock);
    return m_DeviceInfo.m_nState;
}

// The flag starts at 1, and while it is 1 FinalDeviceLocked returns without doing anything.
// Opening clears it and a completed close sets it; the stream handler can also change it through
// SetActive.
void CSessionManager::SetDeviceClosed(int device, bool closed) {
    if (device == 0)
        m_bClosed.store(closed ? 1 : 0);
}

bool CSessionManager::IsDeviceClosed(int device) {
    return device != 0 || m_bClosed.load() != 0;
}

// A false result has two meanings: for another device nothing was changed, while for device 0 the
// link failed and the state is now Disconnected.
bool CSessionManager::InitDevice(const CCommSettings& settings) {
    bool connected = false;
    bool done;
    {
        // The lock ends before the status update. m_openLock is not recursive, so a callback that
        // closed or reopened the device would otherwise block on its own thread.
        std::lock_guard<std::mutex> lock(m_openLock);
        done = InitDeviceLocked(settings, connected);
    }
    if (!done)
        return false;
    UpdateDeviceStatus(0, connected ? kStateConnected : kStateDisconnected);
    if (connected) {
        // The gate opens only after the callbacks heard of the connection.
        if (CATStreamHandler* handler = CATStreamHandler::GetStreamHandler(0))
            handler->Resume();
        Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "InitDevice"),
                     "Device %d - Return TRUE!", 0);
    }
    return connected;
}

// The caller must hold m_openLock. The return value says whether the attempt was made, and
// connected says whether the link came up, so a failed connect still returns true and lets
// InitDevice report Disconnected.
bool CSessionManager::InitDeviceLocked(const CCommSettings& settings, bool& connected) {
    if (settings.m_nDevice != 0)
        return false;
    const bool serial = settings.m_eCommType == COMM_TYPE_SERIAL;
    {
        std::lock_guard<std::mutex> lock(m_deviceLock);
        // Stored before connecting, so settings that fail to open still replace the earlier ones
        // and are what ReopenDevice tries next.
        m_DeviceInfo.m_Settings = settings;
        m_DeviceInfo.m_bHasSettings = true;
    }
    // Only ever set, never cleared: after one serial open the read size stays at 65536 bytes even
    // for a later non-serial attempt, and Disable keeps stopping the port watch.
    if (serial)
        m_bSerial.store(1);
    CATStreamHandler* handler = CATStreamHandler::GetStreamHandler(0);
    handler->SetReadBuffSize(m_bSerial.load() ? kSerialReadSize : kOtherReadSize);
    handler->SetBaudRate(settings.m_nBaudRate);
    handler->SetSessionManager(this);
    // Cleared before the connect is tried, so a failed open also counts as not closed and
    // FinalDevice will still stop the reader started below.
    SetDeviceClosed(0, false);

    UEDevice* dev = UEDevice::Instance(0);
    connected = false;
    if (!serial) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CSessionManager", "InitDevice"),
                     "Only a serial link can be opened; device %d stays disconnected (type %d)",
                     0, static_cast<int>(settings.m_eCommType));
    } else if (settings.m_sComPath.empty() || settings.m_nBaudRate <= 0) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CSessionManager", "InitDevice"),
                     "No port or no rate to open: COMPath=%s, BaudRate=%d",
                     settings.m_sComPath.c_str(), settings.m_nBaudRate);
    } else {
        dev->SetSerialReadOnce(true);
        connected = dev->Connect(settings.m_sComPath, settings.m_nBaudRate, settings.m_bFramedLink != 0);
        Logging::Log(LOG_WARN, LOG_LOCATION("CSessionManager", "InitDevice"),
                     "Connect UATR success? %d", connected ? 1 : 0);
    }
    const int lastError = errno;
    dev->StartDumpRecv();
    // The reader is started whether or not the link opened. When Read finds no usable link it
    // pauses before failing, which keeps the reader from spinning.
    handler->StartThread();
    if (connected) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "InitDevice"),
                     "Connect device%d success, start reading!", 0);
    } else {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CSessionManager", "InitDevice"),
                     "Connect device failed, device num: %d, ErrCode: %d", 0, lastError);
        Logging::Log(LOG_ERROR, LOG_LOCATION("CSessionManager", "InitDevice"),
                     "CommSettings: CommType=%s, ProtoType=%s, COM=%s, BaudRate=%d",
                     serial ? "COM" : "", "String", settings.m_sComPath.c_str(),
                     settings.m_nBaudRate);
    }
    return true;
}

void CSessionManager::FinalDevice(int device) {
    bool closed;
    {
        std::lock_guard<std::mutex> lock(m_openLock);
        closed = FinalDeviceLocked(device);
    }
    // Nothing was open, so the state is left alone. A device that is Disabled therefore stays
    // Disabled instead of turning Disconnected.
    if (!closed)
        return;
    UpdateDeviceStatus(0, kStateDisconnected);
    Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "FinalDevice"),
                 "Device %d - Return TRUE!", device);
}

// The caller must hold m_openLock. The reader is stopped first, with up to 2000 ms to end, then
// the link is closed and the handler detached from this session. The closed flag is set last, and
// makes a second call return false.
bool CSessionManager::FinalDeviceLocked(int device) {
    if (device != 0 || m_bClosed.load() != 0)
        return false;
    Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "FinalDevice"),
                 "Device %d - Begin to FinalDevice!", device);
    CATStreamHandler* handler = CATStreamHandler::GetStreamHandler(0);
    if (handler->IsThreadRunning())
        handler->KillThread(kReaderStopMs);
    UEDevice::Instance(0)->CloseDevice();
    handler->ClearSessionManager();
    CATStreamHandler::SafeClose(0);
    m_bClosed.store(1);
    return true;
}

// Other devices already count as disabled, hence the true result for them.
bool CSessionManager::Disable(int device) {
    if (device != 0)
        return true;
    const CCommSettings settings = SettingsOf(device);
    // The watch is stopped before the close so that it does not go on reporting ports for a device
    // being disabled. A notice still queued is ignored by ConnectProcess once the state is
    // Disabled.
    if (m_bSerial.load())
        CSerialAutoDetect::Instance()->StopDetect(settings.m_sDriverName);
    FinalDevice(device);
    // Must follow FinalDevice, which sets Disconnected itself. From Connected, the callbacks
    // therefore hear two changes: first 0, then -1.
    UpdateDeviceStatus(device, kStateDisabled);
    return true;
}

bool CSessionManager::EnableDev(int device) {
    if (device != 0)
        return false;
    if (m_bTerminated.load()) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CSessionManager", "EnableDev"),
                     "The library is terminated; device %d is not enabled", device);
        return false;
    }
    if (!HasSettings()) {
        // No settings given yet: the device's own section of the settings file.
        CCommSettings stored;
        stored.LoadSettings(0);
        SetSettings(stored);
    }
    const CCommSettings settings = SettingsOf(device);
    const bool opened = InitDevice(settings);
    // Started even when the open failed, so a port plugged in later can still connect the device.
    // The return value covers the open alone.
    StartAutoDetect(settings);
    return opened;
}

bool CSessionManager::ReopenDevice(int device) {
    if (device != 0)
        return false;
    FinalDevice(device);
    return InitDevice(SettingsOf(device));
}

// The old state is swapped for the new one in a single locked step, so of two threads reporting
// the same change only one notifies. Callbacks run after the lock is released and may query the
// session.
void CSessionManager::UpdateDeviceStatus(int device, int state) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "UpdateDeviceStatus"),
                 "Device %d - Update status to %d!", device, state);
    if (device != 0)
        return;
    int old;
    CCommSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_deviceLock);
        old = m_DeviceInfo.m_nState;
        m_DeviceInfo.m_nState = state;
        settings = m_DeviceInfo.m_Settings;
    }
    // Repeated reports end here: ConnectProcess reports Connected again after InitDevice already
    // has, and the callbacks hear it once.
    if (old == state) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "UpdateDeviceStatus"),
                     "The status is not changed!");
        return;
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "UpdateDeviceStatus"),
                 "Trigger a CheckDbVersion Task [oldStatus=%s, newStatus=%s]", StateText(old),
                 StateText(state));
    // Text mode needs both a serial link and exactly 115200 baud; serial at 921600 passes false.
    NotifyStatus(0, settings.m_nProtocolType, state,
                 settings.m_eCommType == COMM_TYPE_SERIAL &&
                     settings.m_nBaudRate == kTextBaudRate);
}

void CSessionManager::NotifyStatus(int device, int protocol, int state, bool textMode) {
    {
        // Held while the callbacks run, so RemoveStatusFunc on another thread waits for the round
        // to finish. Because the mutex is recursive, a callback can still add or remove entries
        // itself; one removed during the round is still called from the copy.
        std::lock_guard<std::recursive_mutex> lock(m_statusLock);
        // A copy: a callback may add or remove callbacks on this thread.
        const auto funcs = m_statusFuncs;
        for (const auto& [user, func] : funcs)
            func(user, device, state, protocol, textMode ? 1 : 0);
    }
    if (state != kStateConnected)
        return;
    void* user;
    DevCommFactSettingFunc func;
    {
        // The pair is copied out and called without the lock, since this mutex is not recursive
        // and the callback may want to unregister itself.
        std::lock_guard<std::mutex> lock(m_settingsFuncLock);
        user = m_settingsUser;
        func = m_settingsFunc;
    }
    if (func)
        func(user, SettingsOf(device));
}

bool CSessionManager::AddStatusFunc(void* user, DevCommStatusFunc func) {
    std::lock_guard<std::recursive_mutex> lock(m_statusLock);
    const std::pair<void*, DevCommStatusFunc> pair{user, func};
    // The user pointer and the function together identify an entry, so one function may be
    // registered for several users.
    if (!func || std::find(m_statusFuncs.begin(), m_statusFuncs.end(), pair) != m_statusFuncs.end())
        return false;
    m_statusFuncs.push_back(pair);
    return true;
}

bool CSessionManager::RemoveStatusFunc(void* user, DevCommStatusFunc func) {
    std::lock_guard<std::recursive_mutex> lock(m_statusLock);
    const auto it = std::find(m_statusFuncs.begin(), m_statusFuncs.end(),
                              std::pair<void*, DevCommStatusFunc>{user, func});
    if (it == m_statusFuncs.end())
        return false;
    m_statusFuncs.erase(it);
    return true;
}

bool CSessionManager::RegisterSettingsFunc(void* user, DevCommFactSettingFunc func) {
    std::lock_guard<std::mutex> lock(m_settingsFuncLock);
    if (m_settingsFunc || !func)
        return false;
    m_settingsUser = user;
    m_settingsFunc = func;
    return true;
}

void CSessionManager::UnregisterSettingsFunc() {
    std::lock_guard<std::mutex> lock(m_settingsFuncLock);
    m_settingsFunc = nullptr;
    m_settingsUser = nullptr;
}

// Looks up the driver behind the configured port and returns it without storing it. The result is
// empty for a non-serial link, a failed lookup or a port without a driver name.
std::string CSessionManager::GetCurrDrvName(const CCommSettings& settings) {
    if (settings.m_eCommType != COMM_TYPE_SERIAL)
        return std::string();
    std::string name, driver, version;
    if (!CUARTCommunication::GetUARTDevInfo(settings.m_sComPath, name, driver, version) ||
        driver.empty())
        return std::string();
    Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "GetCurrDrvName"),
                 "Update Serial Auto Detect service name from %s to %s",
                 settings.m_sDriverName.c_str(), driver.c_str());
    return driver;
}

void CSessionManager::StartAutoDetect(const CCommSettings& settings) {
    if (settings.m_eCommType != COMM_TYPE_SERIAL || m_bTerminated.load())
        return;
    CSerialAutoDetect* watcher = CSerialAutoDetect::Instance();
    // The receiver is set before detection starts, so the first notice already has a session to go
    // to.
    watcher->SetSessionManager(this);
    watcher->StartDetect(settings.m_sDriverName);
    Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "StartAutoDetect"),
                 "Start Serial Auto Detect, Service name: %s", settings.m_sDriverName.c_str());
}

// Scans the current port list for the entry whose embedded path equals the given one exactly. If
// PathInName yields "COM5" for "USB Serial Port (COM5)", the text before index 15 is returned:
// "USB Serial Port". An entry without " (" gives an empty string, the same as no match.
std::string CSessionManager::GetCOMNameByPortNum(const std::string& path) {
    std::vector<std::string> ports;
    CSerialPortList::GetAllSerialPort(ports);
    for (const std::string& entry : ports) {
        const std::string inName = CSerialPortList::PathInName(entry);
        if (inName.empty()) {
            Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "GetCOMNameByPortNum"),
                         "Can't find the COM number!");
            continue;
        }
        if (inName != path)
            continue;
        const size_t cut = entry.rfind(" (");
        return Trim(cut == std::string::npos ? std::string() : entry.substr(0, cut));
    }
    return std::string();
}

void CSessionManager::PostNotification(const std::string& path, bool added) {
    {
        std::lock_guard<std::mutex> lock(m_sessionLock);
        m_notifications.emplace_back(path, added);
    }
    // Set after the push, so a thread woken by it finds the notice in the list.
    m_notifyEvent.Set();
}

// Decides from one copy of the state and settings, taken at the start. A removal closes the device
// only if it names the configured port. An arrival opens it either by port name, with auto-detect
// on, or by an exact match of the path.
void CSessionManager::ConnectProcess(const std::string& path, bool added) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                 "Received new notify, DevInfo: %s, Status: %s!", path.c_str(),
                 added ? "Connected" : "Disconnected");
    int state;
    CCommSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_deviceLock);
        state = m_DeviceInfo.m_nState;
        settings = m_DeviceInfo.m_Settings;
    }
    // The watch's notices are all of serial ports.
    if (state == kStateDisabled || settings.m_eCommType != COMM_TYPE_SERIAL) {
        Logging::Log(LOG_DEBUG, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                     "Device 0 status: %d, CommType: %d", state,
                     static_cast<int>(settings.m_eCommType));
        return;
    }
    if (!added) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                     "Device: %d - Begin to Serial FinalDevice!", 0);
        if (path != settings.m_sComPath) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                         "strComPath != m_DeviceInfo[%d].m_Settings.m_sComPath! strComPath: %s, "
                         "m_sComPath: %s",
                         0, path.c_str(), settings.m_sComPath.c_str());
            return;
        }
        FinalDevice(0);
        // FinalDevice reports nothing if the device was already marked closed, so the state is set
        // here as well; after a real close this changes nothing.
        UpdateDeviceStatus(0, kStateDisconnected);
        Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                     "Device %d has been disconnected, device type: UART!", 0);
        return;
    }
    // Reopening the port the device reads from would pull it from under the reader.
    if (state == kStateConnected && path == settings.m_sComPath) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                     "Device %d has %s open already; the notice is ignored", 0, path.c_str());
        return;
    }
    // With auto-detect the port may return under another path, so the device is recognised by its
    // name and the new path is adopted.
    if (settings.m_bAutoDetect) {
        Sleep(kAddedSettleMs);
        if (settings.m_sComName.empty()) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                         " m_DeviceInfo[%d].m_Settings.m_sComName.GetLength() <= 0! m_sComName: "
                         "%s",
                         0, settings.m_sComName.c_str());
            return;
        }
        std::string name;
        // The name may not be listed at once. Up to 50 lookups with 49 gaps of 15 ms give 735 ms
        // of waiting, besides the 100 ms above and the lookups themselves.
        for (int i = 0; i < kNameLookups && name.empty(); ++i) {
            if (i > 0)
                Sleep(kNameLookupGapMs);
            name = GetCOMNameByPortNum(path);
        }
        Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                     "=====strCOMName: %s, Device %d COMName: %s", name.c_str(), 0,
                     settings.m_sComName.c_str());
        if (name.empty()) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                         "=====strCOMName is empty!");
            return;
        }
        // The configured name must contain the found one, not the reverse: "USB Serial Port A"
        // accepts a port named "USB Serial Port", but a configured "USB Serial" does not.
        if (settings.m_sComName.find(name) == std::string::npos)
            return;
        Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                     "=====Connect Device %d, COMName: %s", 0, name.c_str());
        // Changes the local copy only; InitDevice stores it, so the new path is kept even if the
        // open then fails.
        settings.m_sComPath = path;
        if (InitDevice(settings)) {
            {
                std::lock_guard<std::mutex> lock(m_deviceLock);
                // Done after InitDevice, which has just stored the settings with the old name.
                // Later arrivals are compared with this found name, which may be shorter than the
                // one configured.
                m_DeviceInfo.m_Settings.m_sComName = name;
            }
            UpdateDeviceStatus(0, kStateConnected);
            Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                         "Device %d has been connected, device type: UART!", 0);
        } else {
            Logging::Log(LOG_WARN, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                         "Serial InitDevice Fail!");
        }
        return;
    }
    // Without auto-detect only the configured path is accepted, whatever the port is called.
    if (path != settings.m_sComPath) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                     "strComPath != m_DeviceInfo[%d].m_Settings.m_sComPath! strComPath: %s, "
                     "m_sComPath: %s",
                     0, path.c_str(), settings.m_sComPath.c_str());
        return;
    }
    if (InitDevice(settings)) {
        UpdateDeviceStatus(0, kStateConnected);
        Logging::Log(LOG_INFO, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                     "Device %d has been connected, device type: UART!", 0);
    } else {
        Logging::Log(LOG_WARN, LOG_LOCATION("CSessionManager", "ConnectProcess"),
                     "Serial InitDevice() Fail!");
    }
}

// Other devices report Disabled and so get 30, like a closed device 0. The result follows Write's
// success alone; the written count is not passed on.
int CSessionManager::SendCommand(int device, int, const uint8_t* data, int length) {
    if (GetDeviceState(device) != kStateConnected) {
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CSessionManager", "SendCommand"),
                     "The device %d is not connectted!", device);
        return kSendNotConnected;
    }
    int written = 0;
    return UEDevice::Instance(0)->Write(data, length, &written) ? kSendOk : kSendFailed;
}

// The port changes rate first and the handler's mode follows only on success, so a refusal leaves
// decoding as it was. A framed link, another device or a configured rate of 0 or less is refused
// without touching the port.
bool CSessionManager::ChangeBaudRate(int device, bool dump) {
    const int rate = dump ? kDumpBaudRate : SettingsOf(device).m_nBaudRate;
    UEDevice* dev = device == 0 ? UEDevice::Instance(0) : nullptr;
    if (dev && rate > 0 && dev->GetLinkType() == CMultiCommunication::kLinkUart &&
        dev->ChangeBaudrate(rate)) {
        SwitchDumpMode(device, dump);
        return true;
    }
    Logging::Log(LOG_WARN, LOG_LOCATION("CSessionManager", "ChangeBaudRate"),
                 "change device %d baudrate to %d fail!!!!", device, rate);
    return false;
}

void CSessionManager::SwitchDumpMode(int device, bool dump) {
    if (device != 0)
        return;
    if (CATStreamHandler* handler = CATStreamHandler::GetStreamHandler(0))
        handler->SwitchDumpMode(dump);
}

// The count is zeroed first, so a caller sees 0 bytes on the path that never reaches the link.
bool CSessionManager::Read(int device, uint8_t* dest, int length, int* bytesRead,
                           Platform::Event* stop) {
    if (bytesRead)
        *bytesRead = 0;
    UEDevice* dev = device == 0 ? UEDevice::Instance(0) : nullptr;
    const int type = dev ? dev->GetLinkType() : 0;
    if (type == CMultiCommunication::kLinkUart || type == CMultiCommunication::kLinkFramed)
        return dev->Read(dest, length, bytesRead, stop);
    // Slows a reader that retries in a loop while no link is open; this pause does not watch the
    // stop event.
    Sleep(50);
    return false;
}

void CSessionManager::BreakRead(int device) {
    if (device == 0)
        UEDevice::Instance(0)->BreakRead();
}
