// The graph viewer's CSV export: 600,000 points of one series from the point queue to a file,
// checked byte for byte against lines made independently. The offline load: a generated
// ten-million-message log with graph messages, read by the container through the real
// libCurvekit.so while a graph window per series draws it, offscreen. The live road: the
// modem's graph messages through the real dispatcher at 6,000 points a second into the windows.
#include "Communications/PackedDecoder.h"
#include "Cores/database/DBUtils.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/messaging/MessageLoop.h"
#include "Cores/services/XmlConfig.h"
#include "Platform/ui/WindowMessage.h"
#include "Plotdeck/GraphContainer.h"
#include "Plotdeck/GraphCsv.h"
#include "Plotdeck/GraphFIFO.h"
#include "Plotdeck/PlotdeckView.h"
#include "Plotdeck/PluginManager.h"
#include "tools/loggen/LogGenerator.h"
#include "tools/modemsim/GraphStream.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
// Used for filling the queue, for the reference text and for the item count, which have to agree.
constexpr int kPoints = 600000;

// Set when the UI timer starts again, so that no gap is measured across its stop.
bool g_tickRestarted = false;

// Builds the expected file without the exporter's code. Point 150 gives
// "150,0:0:1.500,-72.000000": 1500 ms, and -120 + 150 % 51 = -72. The line break stands before
// each line but the first, so the text ends without one.
std::string Reference() {
    std::string out;
    char line[96];
    for (int i = 0; i < kPoints; ++i) {
        // Goes by way of seconds, as p.x does in BM_CsvExport. With i * 10 the two could differ by
        // a millisecond wherever the double falls just below a whole one.
        const long long t = static_cast<long long>(i / 100.0 * 1000.0); // truncated
        std::snprintf(line, sizeof line, "%s%d,%lld:%lld:%lld.%03lld,%f", i ? "\r\n" : "", i,
                      t / 3600000, t / 60000 % 60, t / 1000 % 60, t % 1000, -120.0 + i % 51);
        out += line;
    }
    return out;
}

void BM_CsvExport(benchmark::State& state) {
    CGraphFIFO fifo;
    for (int i = 0; i < kPoints; ++i) {
        GraphPoint p;
        p.messageNumber = static_cast<uint64_t>(i);
        // The same number as in the series given to ExportSerie below; it ties the points to that
        // series.
        p.nEnum = 2;
        p.x = i / 100.0;
        p.y = -120.0 + i % 51;
        auto* item = new CGxMessage(p);
        fifo.AddTail(item);
        // Gives up the reference that came with new. It follows AddTail, so that the queue holds
        // its own reference by then.
        item->Release();
    }
    // The process id keeps two runs at the same time out of each other's files.
    const std::string folder =
        std::filesystem::temp_directory_path() / ("bench-plotdeck-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::atomic<bool> stop{false};
    for (auto _ : state) {
        if (!PlotdeckCsv::ExportSerie(fifo, {"SCELL_RSRP", 2, false}, -1, folder, stop))
            state.SkipWithError("export failed");
    }
    std::ifstream in(folder + "/SCELL_RSRP.csv", std::ios::binary);
    std::stringstream written;
    written << in.rdbuf();
    // Compares the file the last pass left, as every pass writes the same name. A difference shows
    // as 0 in the counter and does not stop the run.
    state.counters["bytes_equal"] = written.str() == Reference() ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * kPoints);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond);

constexpr uint64_t kLogMessages = 10000000;
constexpr uint64_t kGraphEvery = 40;

// Follows the link to the running program, so the plugin is looked for beside it whatever the
// working folder is.
std::string ProgramFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// Written once per run; the first load warms the page cache.
const LogGenerator::Options& OfflineLog() {
    // The static makes the log once, however often the library calls the benchmark.
    static const LogGenerator::Options options = [] {
        LogGenerator::Options o;
        // OfflineLogCleanup at the end builds the same folder name to delete it; change both
        // together.
        const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                             ("bench-plotdeck-log-" + std::to_string(getpid()));
        o.logPath = (folder / "graphs.vtq").string();
        o.reportsPath = (folder / "reports.txt").string();
        o.count = kLogMessages;
        o.graphEvery = kGraphEvery;
        LogGenerator::Result r;
        std::string error;
        if (!LogGenerator::Generate(o, r, error))
            std::fprintf(stderr, "loggen: %s\n", error.c_str());
        return o;
    }();
    return options;
}

// One graph window per series, offscreen, over the container and host singletons the views use;
// a 1 ms UI timer measures the longest the event loop was kept from it.
class CGraphWindows {
public:
    // The order matters: the plugin manager gets its folder, files and settings and the container
    // its callbacks before InitInstance, and the views come last because there is one for each
    // series name the plugins report.
    CGraphWindows(bool online, SignalAnalizer::Lookup lookup) {
        CPluginManager::Instance()->SetFolder(ProgramFolder());
        CPluginManager::Instance()->SetPluginFiles({"libCurvekit.so"});
        // Answers "1" to whatever setting is asked for and ignores the second callback, so the run
        // does not depend on stored settings.
        CPluginManager::Instance()->SetSettings([](const std::string&) { return std::string("1"); },
                                                [] {});
        CGraphContainer* c = CGraphContainer::Instance();
        c->SetOnline(online);
        c->SetOwnLog(false);
        c->SetSignalLookup(std::move(lookup));
        // The text is written and read under m_lock, so the container may report from a thread
        // other than the UI's.
        c->SetStatusWriter([this](uint64_t, const std::string& text) {
            std::lock_guard<std::mutex> l(m_lock);
            m_status = text;
        });
        c->SetPoster([](uint64_t view, uint32_t message, uintptr_t w, intptr_t l,
                        std::function<void()> undelivered) {
            return Platform::PostWindowMessage(view, message, w, l, std::move(undelivered));
        });
        m_started = c->InitInstance() == 1;
        c->RegisterStatusBar(1);
        std::vector<std::string> names;
        CPluginManager::Instance()->GetAllSerieNames(names);
        for (const std::string& name : names) {
            auto view = std::make_unique<CPlotdeckView>();
            view->resize(900, 400);
            view->show();
            view->OnInitialUpdate();
            view->AddSerieByName(name);
            // Sent after the series is added, so the view has something to draw when it starts.
            view->OnWindowMessage(CGraphContainer::WM_GRAPH_START, 1, 1);
            m_views.push_back(std::move(view));
        }
        // Takes the whole distance between two ticks, the timer's own 1 ms included: ticks at 10
        // and 18 ms give 8 ms. The first tick after a start finds -1 and just sets the mark.
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_lastTick >= 0)
                m_maxGapNs = std::max(m_maxGapNs, now - m_lastTick);
            m_lastTick = now;
            // Runs after the mark is set, so the time the callback takes counts towards the next
            // gap.
            if (m_onTick)
                m_onTick();
        });
        m_tick.setTimerType(Qt::PreciseTimer);
        // CProfiledApplication::notify recognises the timer by this name; with another one it
        // would find no gaps.
        m_tick.setObjectName("ui-tick");
    }
    // Takes things down in the reverse order: the views go before the container they draw from,
    // and the event loop then runs once for messages still posted. The dispatcher and message loop
    // go last, so the next pass starts with new ones. The status callback holds this object's
    // address and must not run after it is gone.
    ~CGraphWindows() {
        m_views.clear();
        CGraphContainer* c = CGraphContainer::Instance();
        c->UnregisterStatusBar(1);
        c->ExitInstance();
        QCoreApplication::processEvents();
        CDispatcher::DestroyInstance();
        CMessageLoop::DestroyInstance();
    }
    // False as well when the plugins named no series. AllDrawn() would answer true at once without
    // views, so callers test this first.
    bool Started() const { return m_started && !m_views.empty(); }
    std::string Status() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_status;
    }
    // Runs the event loop until done answers true or the time is up; false on time-out.
    bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit,
                  std::function<void()> onTick = {}) {
        // Replaced on every call. The empty default also drops the callback of the call before,
        // which may refer to variables that no longer exist.
        m_onTick = std::move(onTick);
        m_clock.start();
        m_lastTick = -1;
        // Cleared here and not at the end, so MaxGapUs() answers for the latest call and has to be
        // read before the next one.
        m_maxGapNs = 0;
        g_tickRestarted = true;
        m_tick.start(1);
        // The time is looked at between rounds of events, so a single long event can carry the
        // call past the limit.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool ok = true;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                ok = false;
                break;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        m_tick.stop();
        return ok;
    }
    // Every view has taken everything queued.
    bool AllDrawn() const {
        // Reads the end once, so all views are measured against the same mark, even while the
        // queue grows.
        const uint64_t end = CGraphFIFO::Instance()->End();
        for (const auto& v : m_views)
            if (v->ReadPosition() < end)
                return false;
        return true;
    }
    // Items handed to the charts by the view that took fewest.
    uint64_t LeastDrawn() const {
        // Starts at the largest value so that the first view replaces it. The counts of a view are
        // summed over its series before the smallest sum is taken.
        uint64_t least = ~uint64_t{0};
        for (const auto& v : m_views) {
            uint64_t n = 0;
            for (const auto& [nEnum, count] : v->DrawnCounts())
                n += count;
            least = std::min(least, n);
        }
        return least;
    }
    const std::vector<std::unique_ptr<CPlotdeckView>>& Views() const { return m_views; }
    double MaxGapUs() const { return static_cast<double>(m_maxGapNs) / 1000.0; }

private:
    std::vector<std::unique_ptr<CPlotdeckView>> m_views;
    std::mutex m_lock;
    std::string m_status;
    bool m_started = false;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_lastTick = -1, m_maxGapNs = 0;
    std::function<void()> m_onTick;
};

// Holds db by reference, so the database must outlive the windows; both benchmarks declare it
// before them. The module number is asked for because the call needs it, and then dropped.
SignalAnalizer::Lookup DatabaseLookup(CDBUtils& db) {
    return [&db](const std::string& name, uint32_t& id) {
        uint32_t module = 0;
        return db.VantraceNameToIDEx(name, module, id, 1) == 1;
    };
}

void SendDatabaseChanged() {
    auto* changed = new CMsgDatabaseChanged;
    changed->m_nNewVersion = 1;
    changed->Send();
    // Gives up the creator's reference, and only after Send, which still needs the object.
    changed->DecRef();
}

void BM_OfflineGraphs(benchmark::State& state) {
    const LogGenerator::Options& o = OfflineLog();
    CDBUtils db{0};
    if (db.LoadDataBase(o.reportsPath) != 1) {
        state.SkipWithError("database not loaded");
        return;
    }
    double readySeconds = 0, blockUs = 0;
    uint64_t dropped = 0, points = 0;
    for (auto _ : state) {
        // A new set of windows for each pass; its destructor ends the container before the next
        // pass begins.
        CGraphWindows windows(false, DatabaseLookup(db));
        if (!windows.Started()) {
            state.SkipWithError("container or views did not start");
            break;
        }
        SendDatabaseChanged();
        // The queue is a singleton whose end was not necessarily 0 before this load, so the points
        // of the pass are counted as a difference.
        const uint64_t before = CGraphFIFO::Instance()->End();
        const auto start = std::chrono::steady_clock::now();
        auto* loaded = new CMsgNewLogLoaded;
        loaded->m_strLogPath = o.logPath;
        loaded->m_nFirstMsgNumber = ~uint64_t{0};
        loaded->m_nLastMsgNumber = ~uint64_t{0};
        loaded->Send();
        loaded->DecRef();
        // Needs both: the container's text says that the log is read, AllDrawn() that the views
        // have caught up. The text is compared as a whole, so a change of its wording would end
        // each pass in a time-out.
        const bool finished = windows.RunUntil(
            [&] { return windows.Status() == "Loading Progress: 100.0%" && windows.AllDrawn(); },
            std::chrono::seconds(120));
        // The worst of the runs.
        readySeconds = std::max(
            readySeconds,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        blockUs = std::max(blockUs, windows.MaxGapUs());
        points = CGraphFIFO::Instance()->End() - before;
        // What the view that took fewest is short of: 250,000 points with 249,990 drawn give 10.
        // The min keeps the subtraction from wrapping. points and dropped are those of the last
        // pass, while the two times are the worst of all passes.
        dropped = points - std::min(points, windows.LeastDrawn());
        if (!finished) {
            state.SkipWithError("load not drawn in 120 s");
            break;
        }
        if (points == 0) {
            state.SkipWithError("no point reached the queue");
            break;
        }
    }
    state.counters["ready_s"] = readySeconds;
    state.counters["fifo_dropped"] = static_cast<double>(dropped);
    state.counters["points"] = static_cast<double>(points);
    state.counters["ui_max_block_us"] = blockUs;
}
BENCHMARK(BM_OfflineGraphs)->Unit(benchmark::kMillisecond)->Iterations(2);

// The callback the packed decoder is given. The message's constructor takes a pointer to non-const
// data, hence the cast. The message is handed to the dispatcher and not touched here again.
void Dispatch(void*, const uint8_t* data, int length, uint32_t header) {
    auto* m = new CKEVOMessage(1, 1, 0, const_cast<uint8_t*>(data), length, header, 1);
    CDispatcher::Instance()->HandleMessage(m);
}

// The modem's graph messages through the packed decoder into the real dispatcher, paced to
// 6,000 points a second for 30 s, with the views running live.
void BM_LiveGraphs(benchmark::State& state) {
    const std::string reports = (std::filesystem::temp_directory_path() /
                                 ("bench-plotdeck-live-" + std::to_string(getpid())))
                                    .string();
    CDBUtils db{0};
    // The database is loaded only when the reports were written. Once loaded, the file is no
    // longer needed and is removed before the run.
    if (!ModemSim::WriteGraphReports(reports) || db.LoadDataBase(reports) != 1) {
        state.SkipWithError("database not loaded");
        return;
    }
    std::filesystem::remove(reports);
    constexpr double kPointsPerSecond = 6000;
    // The 30 given to Arg at the registration.
    const auto seconds = std::chrono::seconds(state.range(0));
    double lagMs = 0, blockUs = 0;
    uint64_t lost = 0, made = 0;
    for (auto _ : state) {
        CGraphWindows windows(true, DatabaseLookup(db));
        if (!windows.Started()) {
            state.SkipWithError("container or views did not start");
            break;
        }
        SendDatabaseChanged();
        CGraphFIFO* fifo = CGraphFIFO::Instance();
        CPackedDecoder decoder(&Dispatch, nullptr);
        std::exception_ptr error;
        ModemSim::CGraphValues values(7);
        uint32_t header = 1;
        // Makes one frame, packs it and decodes it again, so each message takes the modem's path
        // to Dispatch. header and values change with every call without a lock: this thread calls
        // it first, and the feeder alone once it has started.
        auto sendOne = [&] {
            const ModemSim::PackedFrame f = values.Next(header++);
            std::vector<uint8_t> bytes;
            ModemSim::AppendFrame(bytes, f);
            decoder.DecodePackedData(bytes.data(), static_cast<int>(bytes.size()), error);
        };
        // Until the worker has its message map nothing is analysed; then one round of the twelve
        // messages tells how many points a round makes.
        if (!windows.RunUntil(
                [&] {
                    // Each look at the condition sends one more message, until the first point
                    // comes out at the far end.
                    sendOne();
                    return fifo->End() > 0;
                },
                std::chrono::seconds(20))) {
            state.SkipWithError("no point reached the queue");
            break;
        }
        // Lets the views take the warm-up points first, so that the count starting below begins
        // from a drained queue.
        windows.RunUntil([&] { return windows.AllDrawn(); }, std::chrono::seconds(5));
        const uint64_t calibrate = fifo->End();
        for (int i = 0; i < 12; ++i)
            sendOne();
        windows.RunUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return fifo->End() > calibrate && windows.AllDrawn();
            },
            std::chrono::seconds(5));
        // Gives points still on their way time to arrive, since one that came after the count
        // would make perMessage too small.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // If the twelve messages made 30 points this is 2.5, and the feeder sends 2,400 messages a
        // second to reach 6,000 points.
        const double perMessage = static_cast<double>(fifo->End() - calibrate) / 12.0;
        const uint64_t base = fifo->End();
        // The drops and the drawn counts are noted here and subtracted at the end, so what the
        // warm-up did is not held against the run.
        const uint32_t dropsBefore = CGraphContainer::Instance()->Receiver().GetDroppedCount();
        std::vector<uint64_t> drawnBefore;
        for (const auto& v : windows.Views()) {
            uint64_t n = 0;
            for (const auto& [nEnum, count] : v->DrawnCounts())
                n += count;
            drawnBefore.push_back(n);
        }

        // The feeder paces the messages; a sampler notes when each queue end was first seen, and
        // the UI timer when each view's position passed it.
        std::atomic<bool> feeding{true};
        // Guards seen, which the sampler extends while the UI tick reads it; an append may move
        // the whole vector. next and worst are used on the UI thread alone and need no lock.
        std::mutex seenLock;
        std::vector<std::pair<uint64_t, std::chrono::steady_clock::time_point>> seen;
        // Works from the time since the start: after 2 s 12,000 points are due, and the inner loop
        // sends until they are reached. A delay is therefore made good in the next round and the
        // average rate holds.
        std::thread feeder([&] {
            const auto begin = std::chrono::steady_clock::now();
            double sentPoints = 0;
            while (std::chrono::steady_clock::now() - begin < seconds) {
                const double due =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
                        .count() *
                    kPointsPerSecond;
                while (sentPoints < due) {
                    sendOne();
                    sentPoints += perMessage;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            feeding = false;
        });
        // Looks at the queue about every 200 microseconds. Points added between two looks share
        // one entry, with the time at which the new end was first seen.
        std::thread sampler([&] {
            uint64_t last = base;
            while (feeding) {
                const uint64_t end = fifo->End();
                if (end != last) {
                    std::lock_guard<std::mutex> l(seenLock);
                    seen.emplace_back(end, std::chrono::steady_clock::now());
                    last = end;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // For each view the first entry of seen that it has not passed yet, so no entry is looked
        // at again once it is done.
        std::vector<size_t> next(windows.Views().size(), 0);
        std::chrono::steady_clock::duration worst{};
        // When end 500 was seen at 10.000 s and a tick at 10.018 s finds the view at 512, the lag
        // is 18 ms. The ends in seen ascend, so the loop can stop at the first one beyond the
        // view's position.
        auto onTick = [&] {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> l(seenLock);
            for (size_t i = 0; i < windows.Views().size(); ++i) {
                const uint64_t position = windows.Views()[i]->ReadPosition();
                while (next[i] < seen.size() && seen[next[i]].first <= position) {
                    worst = std::max(worst, now - seen[next[i]].second);
                    ++next[i];
                }
            }
        };
        windows.RunUntil([&] { return !feeding; }, seconds + std::chrono::seconds(10), onTick);
        // The feeder ends by its own clock and clears feeding last; that is also what lets the
        // sampler finish.
        feeder.join();
        sampler.join();
        // Read before the next RunUntil, which starts the measurement again from zero.
        blockUs = windows.MaxGapUs();
        // What is on its way is drawn within the next ticks.
        uint64_t lastEnd = fifo->End();
        // The time of the last change of the queue's end. The drain is over when the views have
        // caught up and the queue has been quiet for 300 ms; the views alone could be level for a
        // moment while points are still coming.
        auto still = std::chrono::steady_clock::now();
        // Gets onTick as well, so that entries the views had not reached when the feeding stopped
        // still count towards the lag.
        windows.RunUntil(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                if (fifo->End() != lastEnd) {
                    lastEnd = fifo->End();
                    still = now;
                }
                return windows.AllDrawn() && now - still > std::chrono::milliseconds(300);
            },
            std::chrono::seconds(10), onTick);
        lagMs = std::chrono::duration<double, std::milli>(worst).count();
        made = fifo->End() - base;
        uint64_t least = ~uint64_t{0};
        for (size_t i = 0; i < windows.Views().size(); ++i) {
            uint64_t n = 0;
            for (const auto& [nEnum, count] : windows.Views()[i]->DrawnCounts())
                n += count;
            // drawnBefore was filled in the order of Views(), so the same index means the same
            // view.
            least = std::min(least, n - drawnBefore[i]);
        }
        // Adds up the two places where data can go missing: points in the queue that the worst
        // view did not draw, and what the receiver dropped before the queue since the run began.
        lost = made - std::min(made, least) +
               (CGraphContainer::Instance()->Receiver().GetDroppedCount() - dropsBefore);
    }
    state.counters["made"] = static_cast<double>(made);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["lag_ms"] = lagMs;
    state.counters["ui_max_block_us"] = blockUs;
}
BENCHMARK(BM_LiveGraphs)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

// With ORVA_BENCH_EVENTS set, the slowest event deliveries of the UI thread are listed at exit:
// what kept the event loop from the 1 ms timer.
class CProfiledApplication : public QApplication {
public:
    CProfiledApplication(int& argc, char** argv)
        : QApplication(argc, argv), m_on(qEnvironmentVariableIsSet("ORVA_BENCH_EVENTS")) {
        m_clock.start();
    }
    // Prints two lists: the events that lay within the longest gap between two ticks, in their
    // order, and the slowest deliveries of the whole run, at most 40. Qt calls notify for each
    // event, and that is where both are gathered.
    ~CProfiledApplication() override {
        if (!m_on)
            return;
        std::fprintf(stderr, "longest gap %.0f us:\n", m_worstGapUs);
        for (const Slow& e : m_worst)
            std::fprintf(stderr, "  %8.0f us  event %4d  %s\n", e.us, e.type, e.receiver.c_str());
        std::sort(m_slow.begin(), m_slow.end(),
                  [](const Slow& a, const Slow& b) { return a.us > b.us; });
        for (size_t i = 0; i < m_slow.size() && i < 40; ++i)
            std::fprintf(stderr, "%8.0f us  event %4d  %s\n", m_slow[i].us, m_slow[i].type,
                         m_slow[i].receiver.c_str());
    }
    bool notify(QObject* receiver, QEvent* event) override {
        // Times the outermost delivery alone. An event sent from within a handler is already part
        // of that handler's time and would otherwise be counted twice.
        if (!m_on || m_depth > 0)
            return QApplication::notify(receiver, event);
        // Type and name are read before the delivery, because the handler may delete the receiver.
        const int type = event->type();
        std::string name = receiver->metaObject()->className();
        if (!receiver->objectName().isEmpty())
            name += " " + receiver->objectName().toStdString();
        QElapsedTimer t;
        t.start();
        ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        const double us = static_cast<double>(t.nsecsElapsed()) / 1000.0;
        const qint64 now = m_clock.nsecsElapsed();
        if (name == "QTimer ui-tick") {
            const double gap = static_cast<double>(now - m_lastTickNs) / 1000.0;
            // Measured from the end of one tick's delivery to the end of the next. Left out are
            // the first tick of all and the first after RunUntil started the timer again, since
            // the loop was not being watched in between.
            if (m_lastTickNs > 0 && !g_tickRestarted && gap > m_worstGapUs) {
                m_worstGapUs = gap;
                // Keeps the events noted since the last tick, which are those that filled this
                // gap. m_since is then emptied for the next one.
                m_worst = m_since;
            }
            m_lastTickNs = now;
            g_tickRestarted = false;
            m_since.clear();
            return handled;
        }
        // Where in the gap the event began, in us after the last tick.
        if (us > 200)
            m_since.push_back(
                {us, type,
                 name + " at +" +
                     std::to_string((now - m_lastTickNs) / 1000 - static_cast<qint64>(us))});
        // Comes after the entry for m_since, because name is moved away here. This list takes
        // events above 3 ms for the whole run, the other those above 200 microseconds within the
        // current gap.
        if (us > 3000)
            m_slow.push_back({us, type, std::move(name)});
        return handled;
    }

private:
    // Filled with braces in the order time, type, name; changing the order of the members changes
    // what the entries mean.
    struct Slow {
        double us;
        int type;
        std::string receiver;
    };
    bool m_on;
    int m_depth = 0;
    std::vector<Slow> m_slow, m_since, m_worst;
    QElapsedTimer m_clock;
    qint64 m_lastTickNs = 0;
    double m_worstGapUs = 0;
};

int main(int argc, char** argv) {
    // Keeps a platform chosen from outside, for instance to watch the windows on a screen. It must
    // be settled before the application object is constructed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    CProfiledApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the arguments it knows; one that is left ends the program before a
    // long run starts with a mistyped option.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The settings the graph windows read and write live in a folder of the run, never in the
    // working folder.
    char home[] = "/tmp/bench-plotdeck-home-XXXXXX";
    if (!mkdtemp(home))
        return 1;
    // Made before the benchmarks, so that the views find the settings object already pointing to
    // this folder.
    CXmlConfig::Instance((std::string(home) + "/orva.xml").c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The settings object goes before the folder that holds its file.
    CXmlConfig::DeleteInstance();
    std::error_code ec;
    // With the error code a failed removal is ignored; without it the call could throw at the very
    // end of the run.
    std::filesystem::remove_all(home, ec);
    return 0;
}

// Removes the generated log at exit.
namespace {
// A static object, so its destructor runs after main has returned. When the offline benchmark did
// not run there is no such folder, and remove_all then does nothing.
struct OfflineLogCleanup {
    ~OfflineLogCleanup() {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                        ("bench-plotdeck-log-" + std::to_string(getpid())),
                                    ec);
    }
} g_cleanup;
} // namespace
