// The graph viewer's data engine: hears the bus, takes the live trace stream from its receiver
// queue or reads the loaded log, has the plug-in host analyse the graph messages and appends the
// points to the point queue. Views, frames and status bars are window handles; what goes to them
// is posted through a poster the UI installs.
#pragma once

#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/messaging/Message.h"
#include "Platform/Event.h"
#include "Platform/Thread.h"
#include "Plotdeck/GraphPoint.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CKEVOMessage;
class CLogFile;
class CPluginManager;
struct SYSTEMTIME;

// Trace-message id to the plug-in input type, for the twelve graph messages.
class SignalAnalizer {
public:
    using Lookup = std::function<bool(const std::string& name, uint32_t& messageId)>;
    struct Row {
        int32_t type;
        const char* name;
    };
    static const std::array<Row, 12> kRows;

    // Empties the map, then enters every row whose name lookup finds; answers 1.
    int Init(const Lookup& lookup);
    // The input type of a message id, 0 when it is no graph message.
    int32_t TypeOf(uint32_t messageId) const;
    size_t Size() const { return m_types.size(); }

private:
    std::map<uint32_t, int32_t> m_types;
};

class CGraphContainer : public ImcListener {
public:
    static constexpr uint32_t WM_GRAPH_SET_SOURCE = 0x0400 + 8;
    static constexpr uint32_t WM_GRAPH_CLEAR = 0x0400 + 9;
    static constexpr uint32_t WM_GRAPH_START = 0x0400 + 10;
    static constexpr uint32_t WM_GRAPH_PAUSE = 0x0400 + 11;
    static constexpr uint32_t WM_GRAPH_STOP = 0x0400 + 12;
    static constexpr uint32_t WM_GRAPH_SHOW_MESSAGE = 0x0400 + 14;
    static constexpr uint32_t WM_GRAPH_RESET_TIME = 0x0400 + 15;
    static constexpr uint32_t kStopTimeoutMs = 6000;
    static constexpr uint32_t kLogClosedTimeoutMs = 3000;
    static constexpr int kDevices = 8;

    // Posts a window message; lParam of WM_GRAPH_SET_SOURCE is a new std::string, of
    // WM_GRAPH_SHOW_MESSAGE a new uint64_t: the receiver frees them, undelivered frees them too.
    using Poster = std::function<bool(uint64_t window, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam, std::function<void()> undelivered)>;
    using StatusWriter = std::function<void(uint64_t statusBar, const std::string& text)>;

    static CGraphContainer* Instance();

    CGraphContainer();
    ~CGraphContainer() override;
    CGraphContainer(const CGraphContainer&) = delete;
    CGraphContainer& operator=(const CGraphContainer&) = delete;

    // Before InitInstance. Without them: the settings' Common\IsOnline, the plug-in host
    // singleton, device 0's converter manager, Graph.log in the program's logging folder.
    void SetPoster(Poster poster);
    void SetStatusWriter(StatusWriter writer);
    void SetOnline(bool online) { m_onlineOverride = online; }
    void SetHost(CPluginManager* host) { m_host = host; }
    void SetSignalLookup(SignalAnalizer::Lookup lookup) { m_lookup = std::move(lookup); }
    void SetOwnLog(bool own) { m_ownLog = own; }

    int InitInstance();
    int ExitInstance();
    long OnMessageReceived(CMessage* message) override;

    void RegisterView(uint64_t view, bool graphView = true);
    void UnregisterView(uint64_t view);
    void RegisterFrame(uint64_t frame);
    void UnregisterFrame(uint64_t frame);
    void RegisterStatusBar(uint64_t bar);
    void UnregisterStatusBar(uint64_t bar);
    void ShowLoadingProgress(const std::string& text);

    void HandleMessage(CKEVOMessage* message);
    void PushAnalysisResults(int device, std::vector<GraphPoint>& points,
                             std::vector<DMessage*>& items);

    bool IsOnline() const { return m_online; }
    bool IsWorkerRunning() const { return m_worker.IsValid() && m_worker.IsRunning(); }
    CKEVOMessageReceiver& Receiver() { return m_receiver; }
    // The PC-time value of a local time stamp: the local wall clock read as UTC, in seconds.
    static double PcTimeSeconds(const SYSTEMTIME& local);

private:
    unsigned ReceivingFunc(Platform::Event& stop);
    unsigned LoadingFunc(Platform::Event& stop);
    bool OpenFile(CLogFile& log, uint64_t& start, uint64_t& end);
    bool ReloadSignals();
    void PostToViews(uint32_t message, uintptr_t wParam, intptr_t lParam, bool graphViewsOnly);
    void PostSource();
    void PostShowMessage(uint64_t number);
    bool ValidDevice(int device, const char* what);
    void ClearQueues();
    int32_t ReleaseRequest();

    Poster m_poster;
    StatusWriter m_status;
    std::optional<bool> m_onlineOverride;
    CPluginManager* m_host = nullptr;
    SignalAnalizer::Lookup m_lookup;
    bool m_ownLog = true;

    std::mutex m_logLock; // the log path and range
    std::string m_logPath;
    uint64_t m_first = ~uint64_t{0};
    uint64_t m_last = ~uint64_t{0};

    Platform::Thread m_worker;
    Platform::Semaphore m_requests;
    Platform::Event m_logClosed{false, false};
    std::atomic<int32_t> m_reloads{0}, m_closes{0}, m_opens{0};
    std::unique_ptr<SignalAnalizer> m_analizer; // device 0, used by the worker only
    std::atomic<bool> m_online{true};
    std::array<std::atomic<bool>, kDevices> m_reloadFlags{};

    struct ViewEntry {
        uint32_t number;
        bool graphView;
    };
    std::mutex m_viewsLock, m_framesLock, m_barsLock;
    std::map<uint64_t, ViewEntry> m_views;
    std::map<uint64_t, uint32_t> m_frames;
    std::map<uint64_t, uint32_t> m_bars;
    uint32_t m_viewCounter = 0, m_frameCounter = 0, m_barCounter = 0;

    CKEVOMessageReceiver m_receiver;
    CMessageReceiver m_bus;
    bool m_initialised = false;
    std::map<int32_t, uint32_t> m_pointsBanked;
    std::map<int32_t, uint32_t> m_itemsBanked;

    // The PC-time cache: one conversion per second of local time.
    int64_t m_cachedKey = -1;
    double m_cachedSeconds = 0;
};
