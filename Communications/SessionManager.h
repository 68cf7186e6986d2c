// The process-wide owner of the device state: link settings and connection state of device 0,
// opening and closing it, reacting to the port watch, and the registered callbacks.
#pragma once

#include "Communications/AutoDetect.h"
#include "Communications/DeviceSession.h"
#include "Cores/device/DevCommApi.h"
#include "Cores/services/CommSettings.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CSessionManager : public IDeviceSession, public IPortNotificationSink {
public:
    static constexpr int kStateDisabled = -1;
    static constexpr int kStateDisconnected = 0;
    static constexpr int kStateConnected = 1;
    static constexpr int kDumpBaudRate = 921600;
    static constexpr int kTextBaudRate = 115200;
    static constexpr int kSerialReadSize = 0x10000;
    static constexpr int kOtherReadSize = 4096;
    static constexpr uint32_t kReaderStopMs = 2000;
    static constexpr uint32_t kThreadStopMs = 5000;
    static constexpr uint32_t kKeepAliveStepMs = 5000;
    static constexpr uint32_t kAddedSettleMs = 100;
    static constexpr int kNameLookups = 50;
    static constexpr uint32_t kNameLookupGapMs = 15;

    // Results of SendCommand.
    static constexpr int kSendOk = 0;
    static constexpr int kSendFailed = 9;
    static constexpr int kSendNotConnected = 30;

    // Created on first use with its connect and keep-alive threads; never destroyed.
    static CSessionManager* Instance();

    CSessionManager();
    ~CSessionManager() override;
    CSessionManager(const CSessionManager&) = delete;
    CSessionManager& operator=(const CSessionManager&) = delete;

    // --- Device operations -----------------------------------------------------------------
    // Opens the device with these settings; false (state Disconnected) when the link did not open.
    bool InitDevice(const CCommSettings& settings);
    // Closes the device: reader stopped, link closed, state Disconnected. A second close is a no-op.
    void FinalDevice(int device);
    // Stops the port watch, closes, state Disabled.
    bool Disable(int device);
    // Opens the device with its stored settings and starts the port watch; refused after Term
    // and for other devices.
    bool EnableDev(int device);
    // Closes and opens again with the stored settings (the way back after a failed rate change).
    bool ReopenDevice(int device);
    // Stops the port watch, the device, the connect and keep-alive threads; later enables are
    // refused.
    void Term();
    bool IsTerminated() const { return m_bTerminated.load(); }

    // --- Commands and the link's mode (RAM-dump capture, framed link) ---------------------
    // 0 written, 9 write failed, 30 not connected. The protocol is not used.
    int SendCommand(int device, int protocol, const uint8_t* data, int length);
    // dump: 921600 baud and raw bytes to the message callback (protocol 3); else the configured
    // rate and stream decoding. False, changing nothing, when the port refuses the rate.
    bool ChangeBaudRate(int device, bool dump);
    // The stream handler's RAM-dump mode alone, its buffer emptied; the rate stays.
    void SwitchDumpMode(int device, bool dump);

    // --- Settings and state --------------------------------------------------------------
    // False for other devices (the record is left untouched).
    bool GetSettings(int device, CCommSettings& settings);
    void SetSettings(const CCommSettings& settings);
    // True once settings were given (SetSettings) or read from the settings file.
    bool HasSettings();
    std::string GetCurrDrvName(const CCommSettings& settings);
    void StartAutoDetect(const CCommSettings& settings);
    // The name of the listed port at path: the entry's text before its last " (", trimmed.
    static std::string GetCOMNameByPortNum(const std::string& path);
    void NotifyStatus(int device, int protocol, int state, bool textMode);

    // --- Port watch ------------------------------------------------------------------------
    void PostNotification(const std::string& path, bool added) override;
    void ConnectProcess(const std::string& path, bool added);

    // --- Callbacks --------------------------------------------------------------------------
    // False when the pair is registered already.
    bool AddStatusFunc(void* user, DevCommStatusFunc func);
    bool RemoveStatusFunc(void* user, DevCommStatusFunc func);
    // False, keeping the first, while one is registered.
    bool RegisterSettingsFunc(void* user, DevCommFactSettingFunc func);
    void UnregisterSettingsFunc();

    // --- IDeviceSession -----------------------------------------------------------------------
    bool Read(int device, uint8_t* dest, int length, int* bytesRead, Platform::Event* stop) override;
    void BreakRead(int device) override;
    CMessageCallbackSlot& MessageCallback() override { return m_messageSlot; }
    int GetDeviceState(int device) override;
    void UpdateDeviceStatus(int device, int state) override;
    void SetDeviceClosed(int device, bool closed) override;
    bool IsDeviceClosed(int device) override;

private:
    struct DeviceInfo {
        int m_nState = kStateDisabled;
        CCommSettings m_Settings;
        bool m_bHasSettings = false;
    };

    void StartThreads();
    void ConnectLoop(Platform::Event& stop);
    bool InitDeviceLocked(const CCommSettings& settings, bool& connected);
    bool FinalDeviceLocked(int device);
    CCommSettings SettingsOf(int device);

    std::mutex m_deviceLock; // state and settings; never held while calling out
    DeviceInfo m_DeviceInfo;
    std::mutex m_openLock; // orders opening and closing the device
    std::atomic<int> m_bSerial{0};
    std::atomic<int> m_bClosed{1};
    std::atomic<bool> m_bTerminated{false};

    std::mutex m_sessionLock; // the notification list
    std::deque<std::pair<std::string, bool>> m_notifications;
    Platform::Event m_notifyEvent{true, false};
    Platform::Thread m_connectThread;
    Platform::Thread m_keepAliveThread;

    std::recursive_mutex m_statusLock; // held while status callbacks run
    std::vector<std::pair<void*, DevCommStatusFunc>> m_statusFuncs;

    std::mutex m_settingsFuncLock;
    void* m_settingsUser = nullptr;
    DevCommFactSettingFunc m_settingsFunc = nullptr;

    CMessageCallbackSlot m_messageSlot;
};
