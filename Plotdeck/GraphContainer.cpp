// The graph container: bus messages, the receiving or loading worker and the analysis road.
#include "Plotdeck/GraphContainer.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcIds.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"
#include "Platform/Time.h"
#include "Plotdeck/GraphFIFO.h"
#include "Plotdeck/PluginManager.h"

#include <cinttypes>
#include <new>
#include <strings.h>

namespace {

// Turns trace messages into graph points and passes bus events on to the registered views. One
// worker thread does the analysis: online it takes messages from the receiver, offline it reads
// them from a log file, and both roads meet in HandleMessage, which fills the two queues through
// PushAnalysisResults. Bus handlers leave work for the worker by raising a counter and releasing
// m_requests, and the worker picks its next step from the counters. InitInstance starts all this,
// and ExitInstance ends the bus and the worker before it frees what they use.
constexpr const char* kModule = "Plotdeck";
// Marks a message number or file position that is not known; OpenFile tests for it before it uses
// either.
constexpr uint64_t kNoNumber = ~uint64_t{0};

std::mutex g_instanceLock;
CGraphContainer* g_instance = nullptr; // lives until the library is unloaded

} // namespace

// ---- the message map ----

const std::array<SignalAnalizer::Row, 12> SignalAnalizer::kRows = {{
    {1000, "PHY_GRAPH_SCellRsrpSnr"},
    {1001, "PHY_GRAPH_PhyPsmState"},
    {1010, "PHY_GRAPH_HwTask"},
    {1002, "PLA_DRIVER_Enter_Hibernate"},
    {1003, "PLA_DRIVER_Exit_Hibernate"},
    {1004, "PLA_DRIVER_Enter_Sleep2"},
    {1005, "PLA_DRIVER_Enter_Sleep1"},
    {1006, "PLA_DRIVER_Enter_Active_3"},
    {1007, "PLA_DRIVER_Exit_Sleep2"},
    {1008, "PLA_DRIVER_Enter_Active_1"},
    {1009, "PLA_DRIVER_Enter_Active_2"},
    {1011, "PHY_GRAPH_TxPower"},
}};

// Resolves the row names to the ids of the current database, so it has to run again after a
// database change. Names the lookup does not find are left out, and the result is 1 even if the
// map ends up empty.
int SignalAnalizer::Init(const Lookup& lookup) {
    m_types.clear();
    for (const Row& row : kRows) {
        uint32_t id = 0;
        // emplace keeps the first entry: if two names resolve to the same id, the earlier row
        // gives the type.
        if (lookup && lookup(row.name, id))
            m_types.emplace(id, row.type);
    }
    return 1;
}

// Gives 0 for an id without a row. No row has type 0, so HandleMessage can take it as a message to
// skip.
int32_t SignalAnalizer::TypeOf(uint32_t messageId) const {
    auto it = m_types.find(messageId);
    return it == m_types.end() ? 0 : it->second;
}

// ---- container ----

CGraphContainer* CGraphContainer::Instance() {
    // The lock covers both the test and the creation, so two threads calling at once get the same
    // container.
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance)
        g_instance = new CGraphContainer;
    return g_instance;
}

CGraphContainer::CGraphContainer() {
    // The converter is asked when ReloadSignals runs the lookup, not at construction. The module
    // number it returns is dropped.
    m_lookup = [](const std::string& name, uint32_t& id) {
        uint32_t module = 0;
        return CConverterManager::Instance(0)->VantraceNameToIDEx(name, module, id, 1) != 0;
    };
}

CGraphContainer::~CGraphContainer() {
    if (m_initialised)
        ExitInstance();
}

void CGraphContainer::SetPoster(Poster poster) {
    m_poster = std::move(poster);
}

void CGraphContainer::SetStatusWriter(StatusWriter writer) {
    m_status = std::move(writer);
}

double CGraphContainer::PcTimeSeconds(const SYSTEMTIME& local) {
    return static_cast<double>(Platform::UtcToSeconds(local)) + local.wMilliseconds / 1000.0;
}

// Adds one wake-up for the worker. The matching counter must be raised first: a worker that wakes
// with its counters at zero uses up the wake-up and does nothing.
int32_t CGraphContainer::ReleaseRequest() {
    return m_requests.Release();
}

int CGraphContainer::InitInstance() {
    if (m_initialised)
        return 1;
    m_initialised = true;
    if (m_ownLog) {
        Logging::CreateInstance();
        std::string folder = CImc().GetLoggingPath();
        if (folder.empty())
            folder = Platform::HomeFolder();
        Logging::InitLogging(LOG_INFO, Logging::CreateTxtAppender(
                                           Platform::JoinPath(folder, "Graph.log"), NEW_FILE));
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "InitLogging"), "UI Thread ID: %u",
                     Platform::CurrentThreadId());
    }
    m_online = m_onlineOverride
                   ? *m_onlineOverride
                   : CXmlConfig::Instance()->GetAttributeBool("Common\\IsOnline", true);
    // A host that is already set is kept. It must be in place before the worker starts, because
    // HandleMessage uses it without a null test.
    if (!m_host)
        m_host = CPluginManager::Instance();
    m_host->LoadPlugins();

    for (uint32_t id :
         {IMC_DEVICE_CHANGED, IMC_CHANGING_DATABSE, IMC_DATABASE_CHANGED, IMC_LOADING_NEWLOG,
          IMC_NEWLOG_LOADED, IMC_START, IMC_PAUSE, IMC_STOP, IMC_CLEAR, IMC_SHOW_MESSAGE})
        m_bus.Listen(id);
    m_bus.Register(this);

    if (m_online) {
        CGraphFIFO::Instance()->SetMaxSize(200000, 4000);
        CDMessageFIFO::Instance()->SetMaxSize(200000, 4000);
        m_receiver.SetReceiverName(kModule);
        m_receiver.SetFifoOwnerName("CPlotdeck");
        m_receiver.Register(false);
        m_reloads = 0;
        m_worker = Platform::Thread::Start(kModule, kModule, [this](Platform::Event& stop) {
            // A normal return ends the thread. After an exception ReceivingFunc starts again from
            // the top, where it asks once more whether a database is loaded and, if so, queues a
            // new reload.
            for (;;) {
                try {
                    return ReceivingFunc(stop);
                } catch (...) {
                    Logging::Log(LOG_ERROR, LOG_LOCATION("CGraphContainer", "ReceivingThread"),
                                 "Exception throw from ReceivingFunc.");
                }
            }
        });
    } else {
        CGraphFIFO::Instance()->SetMaxSize(600000, 6000);
        CDMessageFIFO::Instance()->SetMaxSize(600000, 12000);
        m_closes = 0;
        m_opens = 0;
        m_worker = Platform::Thread::Start(kModule, kModule, [this](Platform::Event& stop) {
            // The loader is not restarted: an exception that gets this far ends the thread with 1.
            try {
                return LoadingFunc(stop);
            } catch (...) {
                Logging::Log(LOG_ERROR, LOG_LOCATION("CGraphContainer", "LoadingThread"),
                             "Exception throw from LoadingFunc.");
                return 1u;
            }
        });
    }
    return 1;
}

unsigned CGraphContainer::ReceivingFunc(Platform::Event& stop) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "ReceivingFunc"),
                 ": EnterThread(TID#%d)", static_cast<int>(Platform::CurrentThreadId()));
    // Covers a database that was loaded before this thread began. Until a reload has run,
    // m_analizer is empty and HandleMessage drops what it gets.
    if (CImc().IsDatabaseLoaded(0)) {
        m_reloadFlags[0] = true;
        ++m_reloads;
        // ReleaseRequest runs as an argument of the log call, here and in the bus handlers. Taking
        // out the log line would take out the wake-up too.
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "ReceivingFunc"),
                     "Query MsgDatabaseChanged, Sema:%d", ReleaseRequest());
    }
    for (;;) {
        // The order of the list fixes the numbers tested below: 0 is stop, 1 a request, 2 a
        // waiting message.
        const int hit =
            Platform::Event::WaitAny({&stop, &m_requests, &m_receiver.GetNotEmptyEvent()});
        if (hit == 0)
            break;
        if (hit == 1) {
            if (m_reloads > 0) {
                if (!ReloadSignals())
                    break;
                int32_t n = m_reloads.load();
                // If a bus handler changes the counter in between, the exchange fails, n gets the
                // new value and the loop tries again. It ends at 0, so the count cannot go
                // negative.
                while (n > 0 && !m_reloads.compare_exchange_weak(n, n - 1)) {
                }
                Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "ReceivingFunc"),
                             "Processed ReloadSignals Event.");
            }
            continue;
        }
        CKEVOMessage* message = m_receiver.RemoveHead();
        // The receiver can be emptied by RemoveAll on another thread between the wait and this
        // call, so a wake-up does not promise a message.
        if (!message)
            continue;
        try {
            if (message->m_Device == 0 && message->m_Direction == 1 && message->GetDataLen() != 0) {
                const uint32_t begin = Platform::TickCount();
                HandleMessage(message);
                // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to
                // 0x100 gives 0x200, that is 512, which is over the limit of 300.
                const uint32_t took = Platform::TickCount() - begin;
                if (took > 300)
                    Logging::Log(LOG_WARN, LOG_LOCATION("CGraphContainer", "ReceivingFunc"),
                                 "HandleMessage time:%u, Index:%" PRIu64, took,
                                 message->m_MessageNumber);
            }
        } catch (const std::bad_alloc&) {
            // The throw skips the Delete after the try block, so the message is given back here.
            // Each removed message must be given back exactly once.
            message->Delete("CPlotdeck");
            throw;
        } catch (...) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CGraphContainer", "ReceivingFunc"), "Exception");
        }
        message->Delete("CPlotdeck");
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "ReceivingFunc"), ": ExitThread(TID#%d)",
                 static_cast<int>(Platform::CurrentThreadId()));
    return 0;
}

unsigned CGraphContainer::LoadingFunc(Platform::Event& stop) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "LoadingFunc"), ": EnterThread(TID#%d)",
                 static_cast<int>(Platform::CurrentThreadId()));
    // Stays set until it is reset, so each pass reads one message and then looks at stop and the
    // requests again before the next.
    Platform::Event reading(true, false);
    {
        // Asks for a log that was loaded before this thread started. The DecRef below is needed
        // whether or not the query succeeds.
        auto* info = new CMsgGetLoadedLogInf;
        info->m_nErrCode = -1;
        info->m_bLoaded = false;
        if (CImc().GetLoadedLogInf(info, kModule)) {
            {
                std::lock_guard<std::mutex> lock(m_logLock);
                m_logPath = info->m_strLogPath;
                m_first = info->m_nFirstMsgNumber;
                m_last = info->m_nLastMsgNumber;
            }
            ++m_opens;
            Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "LoadingFunc"),
                         "Get MsgNewLogLoaded, UpdatedSemaCount:%d", ReleaseRequest());
            // The two arrays run in parallel and the shorter one sets the limit. Devices {0, 1}
            // with flags {1, 0} queue one reload, for device 0.
            for (size_t i = 0; i < info->m_arrDevices.size() && i < info->m_arrFlags.size(); ++i) {
                const int device = info->m_arrDevices[i];
                if (info->m_arrFlags[i] != 1 || !ValidDevice(device, "GetLoadedLogInf"))
                    continue;
                ++m_reloads;
                m_reloadFlags[static_cast<size_t>(device)] = true;
                ReleaseRequest();
                Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "LoadingFunc"),
                             "Release Semaphore for LoadingSignal(%d)", device);
            }
        }
        info->DecRef();
    }
    CLogFile log;
    uint64_t start = 4, end = 4;
    int lastProgress = 0;
    bool open = false;
    for (;;) {
        const int hit = Platform::Event::WaitAny({&stop, &m_requests, &reading});
        if (hit == 0)
            break;
        if (hit == 1) {
            auto take = [](std::atomic<int32_t>& counter) {
                int32_t n = counter.load();
                while (n > 0 && !counter.compare_exchange_weak(n, n - 1)) {
                }
            };
            // Each wake-up serves one kind of work, in the order close, reload, open. With one
            // reload and one open waiting, the first wake-up reloads and the second opens, so the
            // message types are known before the first message is read. Close goes first because a
            // bus handler is blocked until it is done.
            if (m_closes > 0) {
                if (open)
                    log.Close();
                open = false;
                take(m_closes);
                Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "LoadingFunc"),
                             "Log file closed for the loader");
                // Reading must be off before the next pass, which would otherwise use the closed
                // file. m_logClosed is set last, since it tells the waiting bus handler that the
                // file has been let go.
                reading.Reset();
                m_logClosed.Set();
            } else if (m_reloads > 0) {
                if (!ReloadSignals())
                    break;
                take(m_reloads);
            } else if (m_opens > 0) {
                if (OpenFile(log, start, end)) {
                    open = true;
                    reading.Set();
                    lastProgress = 0;
                    PostSource();
                }
                // The request is used up even when the open failed, so a bad path is tried once
                // for each request.
                take(m_opens);
            }
            continue;
        }
        const uint64_t p = log.GetPosition();
        if (p >= end) {
            reading.Reset();
            ShowLoadingProgress("Loading Progress: 100.0%");
            continue;
        }
        CKEVOMessage message;
        bool handled = false, read = false;
        try {
            read = log.GetNextMessage(message) != 0;
            // Messages of another device or direction, or without data, are read past without
            // analysis and without a progress text.
            if (read && message.m_Device == 0 && message.m_Direction == 1 &&
                message.GetDataLen() != 0) {
                HandleMessage(&message);
                handled = true;
            }
        } catch (const std::bad_alloc&) {
            // Lack of memory is passed on and ends the loader. Any other exception from
            // GetNextMessage leaves read false, so the test below ends the reading of this file
            // but keeps the thread for later requests.
            throw;
        } catch (const std::ios_base::failure&) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CGraphContainer", "LoadingFunc"),
                         "FileException.");
            handled = true;
        } catch (...) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CGraphContainer", "LoadingFunc"),
                         "Exception. Index:%" PRIu64, message.m_MessageNumber);
            handled = true;
        }
        if (!read || log.GetPosition() <= p) {
            // A damaged or cut record that does not move the reader on: the reading ends, once.
            Logging::Log(LOG_WARN, LOG_LOCATION("CGraphContainer", "LoadingFunc"),
                         "Reading stopped at %" PRIu64 " of %" PRIu64, p, end);
            reading.Reset();
            ShowLoadingProgress("Loading Progress: 100.0%");
            continue;
        }
        if (handled && end > start) {
            const uint64_t done = p > start ? p - start : 0;
            // Works in tenths of a percent from the position before this message. With start 4,
            // end 2004 and p 1004, done is 1000 and perMille 500, shown as 50.0%. As p is below
            // end here, the value stays under 1000. The text goes out only when the value rises,
            // which spares the status bars an update per message.
            const int perMille = static_cast<int>(done * 1000 / (end - start));
            if (perMille > lastProgress) {
                lastProgress = perMille;
                char text[64];
                std::snprintf(text, sizeof text, "Loading Progress: %.1f%%", perMille / 10.0);
                ShowLoadingProgress(text);
            }
        }
    }
    if (open)
        log.Close();
    Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "LoadingFunc"), ": ExitThread(TID#%d)",
                 static_cast<int>(Platform::CurrentThreadId()));
    return 0;
}

// Opens the log and sets the range from start up to, but not including, end in which the loader
// begins its reads. If the file cannot be opened it returns false and leaves both as they were.
bool CGraphContainer::OpenFile(CLogFile& log, uint64_t& start, uint64_t& end) {
    std::string path;
    uint64_t first, last;
    {
        // A bus handler can replace the path and the numbers at any moment, so the three are
        // copied together and the lock is gone before the file work begins.
        std::lock_guard<std::mutex> lock(m_logLock);
        path = m_logPath;
        first = m_first;
        last = m_last;
    }
    log.Close();
    if (!log.Open(path, 0, 0, 1)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CGraphContainer", "OpenFile"),
                     "Open Log File failed: %s", path.c_str());
        return false;
    }
    const uint64_t header = log.GetHeaderPosition();
    start = 4;
    end = header;
    // The index is needed only to turn message numbers into positions. Unless both numbers are
    // known, the range stays at 4 up to the header position.
    if (first != kNoNumber && last != kNoNumber) {
        CLogDescrFile index(kModule);
        if (index.Open(path, 0, 0, 0)) {
            start = index.GetMsgPosition(first);
            end = index.GetMsgPosition(last);
            index.Close();
        } else {
            Logging::Log(LOG_WARN, LOG_LOCATION("CGraphContainer", "OpenFile"),
                         "Open ILD failed:%s", path.c_str());
        }
        if (start == kNoNumber)
            start = 4;
        // The loader reads while its position is below end, so one is added to take in the last
        // message: if it starts at 5000, end becomes 5001 and the record at 5000 is still read. If
        // the index did not open, this gives header + 1, which the next test brings back to
        // header.
        end = end == kNoNumber ? header : end + 1;
    }
    if (end >= header)
        end = header;
    if (end > log.GetLength())
        end = log.GetLength();
    if (start < 4)
        start = 4;
    log.Seek(static_cast<int64_t>(start), Platform::File::begin);
    return true;
}

bool CGraphContainer::ReloadSignals() {
    // Only device 0 leads to a rebuild. A request for another device returns true here and leaves
    // the analyser as it is.
    if (!m_reloadFlags[0])
        return true;
    // Takes the present analyser out and refills it. This and HandleMessage both run on the
    // worker, so no message meets the empty pointer in between.
    auto analizer = m_analizer ? std::move(m_analizer) : std::make_unique<SignalAnalizer>();
    if (!analizer->Init(m_lookup))
        return false;
    m_analizer = std::move(analizer);
    m_reloadFlags[0] = false;
    return true;
}

void CGraphContainer::HandleMessage(CKEVOMessage* message) {
    // The protocol and the analyser are tested only here; messages that come before the first
    // reload end at this point.
    if (message->m_Direction != 1 || message->m_Device != 0 || !m_analizer ||
        message->m_Protocol != 1)
        return;
    const int32_t type = m_analizer->TypeOf(message->GetMsgId());
    if (type == 0)
        return;
    try {
        const SYSTEMTIME& t = message->GetPCTimeStamp().m_time;
        // Packs the time down to the second into one number, so that PcTimeSeconds runs once for a
        // run of messages within the same second. The factors 13 and 32 are above the largest
        // month, 12, and day, 31, so two different seconds cannot share a key. The result does not
        // fit 32 bits, hence int64_t from the first factor on. Milliseconds stay out of the key
        // and are added for each message: 250 adds 0.25.
        const int64_t key =
            ((((int64_t{t.wYear} * 13 + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60 + t.wMinute) *
                60 +
            t.wSecond;
        if (key != m_cachedKey) {
            SYSTEMTIME whole = t;
            whole.wMilliseconds = 0;
            m_cachedSeconds = PcTimeSeconds(whole);
            m_cachedKey = key;
        }
        AnalysisInput input{};
        input.index = message->m_MessageNumber;
        input.pcTime = m_cachedSeconds + t.wMilliseconds / 1000.0;
        input.ueTime = message->GetTargetTs();
        input.type = static_cast<uint32_t>(type);
        input.length = message->GetDataLen();
        input.data = message->GetData(0);
        std::vector<GraphPoint> points;
        std::vector<DMessage*> items;
        m_host->AnalizeMessage(input, points, items);
        PushAnalysisResults(0, points, items);
    } catch (const std::bad_alloc& e) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CGraphContainer", "HandleMessage"),
                     "MemException, MessageIndex:%" PRIu64 ", DataLen:%d, Err:%.256s",
                     message->m_MessageNumber, message->GetDataLen(), e.what());
        // Only lack of memory reaches the worker. The other exceptions are logged and cost this
        // one message.
        throw;
    } catch (const std::ios_base::failure&) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CGraphContainer", "HandleMessage"),
                     "FileException, MessageIndex:%" PRIu64 ", DataLen:%d",
                     message->m_MessageNumber, message->GetDataLen());
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CGraphContainer", "HandleMessage"),
                     "Exception, MessageIndex:%" PRIu64 ", DataLen:%d", message->m_MessageNumber,
                     message->GetDataLen());
    }
}

void CGraphContainer::PushAnalysisResults(int device, std::vector<GraphPoint>& points,
                                          std::vector<DMessage*>& items) {
    CGraphFIFO* fifo = CGraphFIFO::Instance();
    for (GraphPoint& point : points) {
        point.device = device;
        // nEnum is read before the point is moved from, and dSeries below before the queue gets
        // the item, because another thread may take the item from then on.
        const int32_t n = point.nEnum;
        auto* holder = new CGxMessage(std::move(point));
        fifo->AddTail(holder);
        ++m_pointsBanked[n];
        // Gives up the reference that came with new. From here on the queue has to keep the holder
        // alive.
        holder->Release();
    }
    CDMessageFIFO* dFifo = CDMessageFIFO::Instance();
    for (DMessage* item : items) {
        item->device = device;
        const int32_t n = item->dSeries;
        dFifo->AddTail(item);
        ++m_itemsBanked[n];
    }
    // The queue has the items now; clear drops the pointers without deleting them.
    items.clear();
}

void CGraphContainer::ClearQueues() {
    // The D-items belong to the points of the same messages: they go together.
    CGraphFIFO::Instance()->RemoveAll();
    CDMessageFIFO::Instance()->RemoveAll();
}

bool CGraphContainer::ValidDevice(int device, const char* what) {
    // The device number comes from outside and is used as an index into m_reloadFlags, so it must
    // pass here first.
    if (device >= 0 && device < kDevices)
        return true;
    Logging::Log(LOG_WARN, LOG_LOCATION("CGraphContainer", "OnMessageReceived"),
                 "%s: device %d ignored", what, device);
    return false;
}

long CGraphContainer::OnMessageReceived(CMessage* message) {
    switch (message->GetMsgId()) {
    case IMC_DEVICE_CHANGED: {
        auto* m = dynamic_cast<CMsgDeviceChanged*>(message);
        // The id alone does not prove the type. A message with a matching id but another class is
        // ignored, here and in the cases below.
        if (!m)
            break;
        if (m->m_nProtocol == 1 && m_host)
            m_host->ResetPlugin();
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "OnMessageReceived"),
                     "Received MsgDeviceChanged, Device:%d, iProt:%d", m->m_nDevice,
                     m->m_nProtocol);
        break;
    }
    case IMC_LOADING_NEWLOG: {
        // Online nothing holds a log open: the loader goes on at once.
        if (m_online)
            break;
        // The reset must come before the request. After it, it could wipe out the signal of a
        // worker that had already closed the file, and the wait below would run to its timeout.
        m_logClosed.Reset();
        ++m_closes;
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "OnMessageReceived"),
                     "Received MsgLoadingNewLog, Sema:%d", ReleaseRequest());
        // Blocks the bus thread until the worker has closed the old file. A timeout is logged and
        // the handler returns all the same.
        if (!m_logClosed.Wait(kLogClosedTimeoutMs))
            Logging::Log(LOG_ERROR, LOG_LOCATION("CGraphContainer", "OnMessageReceived"),
                         "WaitForLogClosed(Timeout=%u)", kLogClosedTimeoutMs);
        break;
    }
    case IMC_NEWLOG_LOADED: {
        auto* m = dynamic_cast<CMsgNewLogLoaded*>(message);
        if (!m)
            break;
        // Old points go before the views are told to clear, and the new path is stored before the
        // open request goes out, since OpenFile copies it as soon as the worker gets there.
        ClearQueues();
        PostToViews(WM_GRAPH_CLEAR, 1, 0, false);
        PostToViews(WM_GRAPH_RESET_TIME, 0, 0, true);
        if (m_host)
            m_host->ResetPlugin();
        {
            std::lock_guard<std::mutex> lock(m_logLock);
            m_logPath = m->m_strLogPath;
            m_first = m->m_nFirstMsgNumber;
            m_last = m->m_nLastMsgNumber;
        }
        PostSource();
        ++m_opens;
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "OnMessageReceived"),
                     "Received MsgNewLogLoaded, Sema:%d", ReleaseRequest());
        break;
    }
    case IMC_DATABASE_CHANGED: {
        auto* m = dynamic_cast<CMsgDatabaseChanged*>(message);
        // Equal versions mean that the ids are unchanged, so the queues and the charts are kept.
        if (!m || m->m_nOldVersion == m->m_nNewVersion ||
            !ValidDevice(m->m_nDevice, "MsgDatabaseChanged"))
            break;
        ClearQueues();
        PostToViews(WM_GRAPH_CLEAR, 1, 0, false);
        ++m_reloads;
        m_reloadFlags[static_cast<size_t>(m->m_nDevice)] = true;
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "OnMessageReceived"),
                     "Received MsgDatabaseChanged(%d), Sema:%d", m->m_nDevice, ReleaseRequest());
        break;
    }
    case IMC_SHOW_MESSAGE: {
        auto* m = dynamic_cast<CMsgShowMessage*>(message);
        // Requests that carry this module's own name, in upper or lower case, are not shown again.
        if (!m || strcasecmp(m->m_strModuleName.c_str(), kModule) == 0)
            break;
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "OnMessageReceived"),
                     "ShowMsg:%" PRIu64, m->m_nMsgNumber);
        PostShowMessage(m->m_nMsgNumber);
        break;
    }
    case IMC_START:
    case IMC_PAUSE:
    case IMC_STOP: {
        auto* m = dynamic_cast<CMsgPlayControl*>(message);
        // Only forwarded play commands count; the others reach neither the views nor the receiver.
        if (!m || !m->m_bForwarded)
            break;
        const uint32_t id = message->GetMsgId();
        const uint32_t post = id == IMC_START   ? WM_GRAPH_START
                              : id == IMC_PAUSE ? WM_GRAPH_PAUSE
                                                : WM_GRAPH_STOP;
        PostToViews(post, 1, m->m_nPrevPlayState, false);
        if (m_online && id == IMC_START)
            m_receiver.StartReceiver();
        if (m_online && id == IMC_STOP) {
            // The source is stopped first and its backlog dropped next. Cleared in the other
            // order, the queues could be filled again from messages still waiting. Pause does none
            // of this, so messages go on arriving.
            m_receiver.StopReceiver();
            m_receiver.RemoveAll();
            ClearQueues();
        }
        break;
    }
    case IMC_CLEAR: {
        auto* m = dynamic_cast<CMsgClear*>(message);
        if (m && m->m_bForwarded)
            PostToViews(WM_GRAPH_CLEAR, 1, 0, false);
        break;
    }
    default:
        break;
    }
    return 0;
}

void CGraphContainer::PostToViews(uint32_t message, uintptr_t wParam, intptr_t lParam,
                                  bool graphViewsOnly) {
    // The lock is held while the poster runs, so the poster must not register or remove a view:
    // the mutex is not recursive and the call would hang. The same holds for the two methods
    // below.
    std::lock_guard<std::mutex> lock(m_viewsLock);
    if (!m_poster)
        return;
    for (const auto& [view, entry] : m_views)
        if (!graphViewsOnly || entry.graphView)
            m_poster(view, message, wParam, lParam, {});
}

void CGraphContainer::PostSource() {
    std::string source;
    if (m_online) {
        source = "Graph-Online";
    } else {
        std::lock_guard<std::mutex> lock(m_logLock);
        // Cuts the path after its last separator of either kind: logs/run1.log gives run1.log, and
        // a path without one is used whole. The log lock ends with this block, so it is never held
        // together with the views lock.
        const size_t slash = m_logPath.find_last_of("/\\");
        source = slash == std::string::npos ? m_logPath : m_logPath.substr(slash + 1);
    }
    std::lock_guard<std::mutex> lock(m_viewsLock);
    if (!m_poster)
        return;
    for (const auto& [view, entry] : m_views) {
        // Each view gets its own copy, as each one is freed on its own. The deleter goes along
        // with the post; a shared string would be deleted once per view.
        auto* text = new std::string(source);
        m_poster(view, WM_GRAPH_SET_SOURCE, 0, reinterpret_cast<intptr_t>(text),
                 [text] { delete text; });
    }
}

void CGraphContainer::PostShowMessage(uint64_t number) {
    std::lock_guard<std::mutex> lock(m_viewsLock);
    if (!m_poster)
        return;
    for (const auto& [view, entry] : m_views) {
        auto* block = new uint64_t(number);
        m_poster(view, WM_GRAPH_SHOW_MESSAGE, 0, reinterpret_cast<intptr_t>(block),
                 [block] { delete block; });
    }
}

void CGraphContainer::RegisterView(uint64_t view, bool graphView) {
    bool first;
    {
        std::lock_guard<std::mutex> lock(m_viewsLock);
        m_views[view] = {++m_viewCounter, graphView};
        // Read under the lock, while the receiver is started after it, so m_viewsLock is not held
        // during that call. Registering the only view again also counts as first.
        first = m_views.size() == 1;
    }
    if (first)
        m_receiver.StartReceiver();
}

void CGraphContainer::UnregisterView(uint64_t view) {
    bool none;
    {
        std::lock_guard<std::mutex> lock(m_viewsLock);
        m_views.erase(view);
        none = m_views.empty();
    }
    // Without views nobody takes the points, so the online source is stopped and the backlog
    // dropped. Offline the loader goes on and the queues keep their contents.
    if (m_online && none) {
        m_receiver.StopReceiver();
        m_receiver.RemoveAll();
        ClearQueues();
    }
}

void CGraphContainer::RegisterFrame(uint64_t frame) {
    std::lock_guard<std::mutex> lock(m_framesLock);
    // Registering the same frame again replaces its number with a higher one.
    m_frames[frame] = ++m_frameCounter;
}

void CGraphContainer::UnregisterFrame(uint64_t frame) {
    std::lock_guard<std::mutex> lock(m_framesLock);
    m_frames.erase(frame);
}

void CGraphContainer::RegisterStatusBar(uint64_t bar) {
    std::lock_guard<std::mutex> lock(m_barsLock);
    m_bars[bar] = ++m_barCounter;
}

void CGraphContainer::UnregisterStatusBar(uint64_t bar) {
    std::lock_guard<std::mutex> lock(m_barsLock);
    m_bars.erase(bar);
}

void CGraphContainer::ShowLoadingProgress(const std::string& text) {
    // Called from the loader thread while bars come and go on others. The writer runs under the
    // lock and must not register or remove a bar.
    std::lock_guard<std::mutex> lock(m_barsLock);
    if (!m_status)
        return;
    for (const auto& [bar, number] : m_bars)
        m_status(bar, text);
}

int CGraphContainer::ExitInstance() {
    if (!m_initialised)
        return 0;
    m_initialised = false;
    // The bus goes first, so that no handler queues work or touches the queues while they are
    // being torn down; then the receiver, then the worker that feeds on both.
    m_bus.Unregister();
    if (m_online)
        m_receiver.Unregister();
    Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "ExitInstance"),
                 m_online ? "StopReceivingThread(Timeout=%u)..."
                          : "StopLoadingThread(Timeout=%u)...",
                 kStopTimeoutMs);
    // A worker that was never started counts as stopped. The queues, the analyser and the host are
    // freed only after a true result here, because the worker uses them without a lock against
    // this method.
    const bool stopped = !m_worker.IsValid() || m_worker.Stop(kStopTimeoutMs);
    if (!stopped) {
        // The late worker keeps the analyser, the queues and the host it uses.
        Logging::Log(LOG_ERROR, LOG_LOCATION("CGraphContainer", "ExitInstance"),
                     m_online ? "Wait ReceivingThread timeout" : "Wait LoadingThread timeout");
    } else {
        m_analizer.reset();
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "ExitInstance"), "Destroy FIFO...");
        CGraphFIFO::DestroyInstance();
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "ExitInstance"), "FIFO Destroyed");
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "ExitInstance"), "Destroy DFIFO...");
        CDMessageFIFO::DestroyInstance();
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "ExitInstance"), "DFIFO Destroyed");
        // Only the plugin manager singleton is destroyed here. A host that was set from outside is
        // just let go.
        if (m_host == CPluginManager::Instance())
            CPluginManager::DestroyInstance();
        m_host = nullptr;
    }
    if (!stopped)
        return 0; // the late worker still counts and logs
    // The counts have no lock: the worker writes them, and they may be read here only because it
    // has ended.
    if (m_pointsBanked.empty())
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "ExitInstance"),
                     "No Point added to GraphFIFO");
    for (const auto& [n, count] : m_pointsBanked)
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "ExitInstance"),
                     "nEnum:%d, nBanked:%u", n, count);
    if (m_itemsBanked.empty())
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "ExitInstance"),
                     "No Message added to DMessageFIFO");
    for (const auto& [n, count] : m_itemsBanked)
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraphContainer", "ExitInstance"),
                     "nEnum:%d, nBanked:%u", n, count);
    // The log goes last, since the steps above still write to it.
    if (m_ownLog) {
        Platform::SleepMs(50);
        Logging::DestroyInstance();
    }
    return 0;
}
