// The trace viewer's reading paths over a generated log of ten million messages: the rows the
// list shows at a random place, a page whose filter hides everything (the whole log read), and
// the same scan on four threads, scrolling the shown list offline, and the live list fed
// 60,000 messages a second. ORVA_BENCH_MESSAGES changes the size.
#include "Cores/database/ConverterManager.h"
#include "Cores/decoding/FormatData.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/services/XmlConfig.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/DeviceIDFilter.h"
#include "Tracelens/FilterMgr.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/messaging/ImcMessages.h"
#include "Tracelens/LogViewListCtrl.h"
#include "Tracelens/MessageConverter.h"
#include "Tracelens/MessageParser.h"
#include "Tracelens/NetworkAgent.h"
#include "Tracelens/OfflineLogic.h"
#include "Tracelens/OnlineLogic.h"
#include "Tracelens/TraceShellCtrl.h"
#include "tools/loggen/LogGenerator.h"

#include <QApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <sys/resource.h>
#include <string>

namespace {

// One home with the log, its index and database, made once for every benchmark.
class CBenchLog {
public:
    // The log is built on the first call, and each benchmark calls this before its timed loop, so
    // generating the messages does not count in the measured time.
    static CBenchLog& Get() {
        if (!ms_log)
            ms_log = new CBenchLog();
        return *ms_log;
    }
    // Before the process's statics go: the viewer's singletons are still there.
    static void Release() {
        delete ms_log;
        ms_log = nullptr;
    }
    const std::string& Path() const { return m_log; }
    uint64_t Count() const { return m_count; }

private:
    CBenchLog() {
        char folder[] = "/tmp/orva-bench-tracelens-XXXXXX";
        // mkdtemp writes the final name over the X's in place, which is why folder is a writable
        // array and not a pointer to a literal.
        if (!mkdtemp(folder))
            std::abort();
        m_home = folder;
        // Set before the first singleton below is created.
        setenv("ORVA_HOME", m_home.c_str(), 1);
        CXmlConfig::Instance((m_home + "/orva.xml").c_str());
        const char* size = std::getenv("ORVA_BENCH_MESSAGES");
        // Text that is not a number yields 0. BM_VisibleRows60 draws its start from 1 to count -
        // 60, so the size must be above 60.
        m_count = size ? std::strtoull(size, nullptr, 10) : 10000000ull;
        LogGenerator::Options o;
        o.logPath = m_home + "/bench.vtq";
        o.count = m_count;
        // Numbering from 1 is what the readers rely on: ScanPart starts the whole log at 1, and
        // the random picks have 1 as their lower bound.
        o.first = 1;
        o.reportsPath = m_home + "/reports.txt";
        LogGenerator::Result result;
        std::string error;
        if (!LogGenerator::Generate(o, result, error))
            std::abort();
        m_log = o.logPath;
        CConverterManager::Instance(0)->LoadDataBase(o.reportsPath);
        CColumnData* columns = CColumnData::Instance();
        columns->LoadColumns();
        columns->Build();
        // All eleven columns, as the benchmark asks.
        std::vector<CColumnData::SHeaderItem> all;
        int order = 0;
        for (const std::string& name : CColumnData::DefinedNames())
            all.push_back({name, order++, 80});
        columns->ApplyHeaderLayout(all);
        CDeviceIDFilter::Instance()->SetDevice(0, 1);
    }
    ~CBenchLog() {
        CColumnData::DestroyInstance();
        FilterMgr::Instance()->Clear();
        CConverterManager::DeleteInstance(0);
        CFormatData::DestroyInstance();
        CXmlConfig::DeleteInstance();
        // The error_code overload does not throw on a file system error; an exception leaving this
        // destructor would end the process.
        std::error_code ec;
        std::filesystem::remove_all(m_home, ec);
    }
    static CBenchLog* ms_log;
    std::string m_home;
    std::string m_log;
    uint64_t m_count = 0;
};

CBenchLog* CBenchLog::ms_log = nullptr;

void BM_VisibleRows60(benchmark::State& state) {
    CBenchLog& log = CBenchLog::Get();
    // The filter manager is shared by the whole process, so each benchmark sets the state it needs
    // instead of relying on what the one before it left.
    FilterMgr::Instance()->Clear();
    CLogDescrFile index("bench");
    CLogFile file;
    if (!index.Open(log.Path(), 0, 1, 0) || !file.Open(log.Path(), 0, 0, 1)) {
        state.SkipWithError("cannot open the log");
        return;
    }
    CMessageConverter converter;
    CKEVOMessage message;
    // A fixed seed repeats the same sequence of places in every run, which keeps runs comparable.
    std::mt19937_64 random(7);
    // The upper bound leaves room for a full page: with 10,000,000 messages the last start is
    // 9,999,940, and its 60 rows end at 9,999,999.
    std::uniform_int_distribution<uint64_t> pick(1, log.Count() - 60);
    uint64_t rows = 0;
    // A clock of its own gives the rows60_us counter, which stays in microseconds per page
    // whatever unit the report uses: 2 s over 10,000 pages is 200.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        uint64_t found = 0, element = 0;
        const uint64_t position = index.GetMsgPosition(pick(random), found, &element, false);
        file.Seek(static_cast<int64_t>(position), Platform::File::begin);
        for (int i = 0; i < 60 && file.GetNextMessage(message); ++i) {
            EventRow row;
            converter.ParseMessage(&message, row);
            // An empty row is a message that is not shown. The sum runs over all iterations, so
            // with nothing hidden it is 60 for each full page read.
            rows += row.empty() ? 0 : 1;
        }
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    state.counters["rows60_us"] = spent.count() / static_cast<double>(state.iterations());
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_VisibleRows60)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Every kind hidden: each message is read and refused by the filter.
void HideEverything() {
    // The four scan threads arrive here together; call_once lets one of them change the shared
    // filter and holds the others until it is done. It also means the filter is not set again
    // later, so a benchmark that clears it has to run after both scans.
    static std::once_flag once;
    std::call_once(once, [] {
        FilterMgr::Instance()->Clear();
        // Must stand between Clear and GetFilterSet, whose result is used without a null check.
        FilterMgr::Instance()->EnsureFilterSet(0);
        FilterMgr::Instance()->GetFilterSet(0)->GetVantraceFilter()->ResetAll();
    });
}

// Reads up to count messages from firstNumber on and returns how many it read: 0 when a file does
// not open, fewer than count when the log ends first. Index, file and converter are local, so
// threads scanning different parts share no read position.
uint64_t ScanPart(const std::string& path, uint64_t firstNumber, uint64_t count) {
    CLogDescrFile index("bench");
    CLogFile file;
    if (!index.Open(path, 0, 1, 0) || !file.Open(path, 0, 0, 1))
        return 0;
    uint64_t found = 0, element = 0;
    file.Seek(static_cast<int64_t>(index.GetMsgPosition(firstNumber, found, &element, false)),
              Platform::File::begin);
    CMessageConverter converter;
    CKEVOMessage message;
    uint64_t read = 0, shown = 0;
    // The count is tested first, so no message past the part is read from the file.
    while (read < count && file.GetNextMessage(message)) {
        EventRow row;
        converter.ParseMessage(&message, row);
        shown += row.empty() ? 0 : 1;
        ++read;
    }
    // shown is used nowhere else; without this the compiler could drop the counting.
    benchmark::DoNotOptimize(shown);
    return read;
}

void BM_FilterScan(benchmark::State& state) {
    CBenchLog& log = CBenchLog::Get();
    HideEverything();
    uint64_t items = 0;
    for (auto _ : state)
        items += ScanPart(log.Path(), 1, log.Count());
    state.SetItemsProcessed(static_cast<int64_t>(items));
}
// The iteration count is fixed because one iteration already reads the whole log.
BENCHMARK(BM_FilterScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_FilterScanThreads(benchmark::State& state) {
    CBenchLog& log = CBenchLog::Get();
    HideEverything();
    // Division rounds down, so up to three messages at the end stay unread with four threads. For
    // 10,000,000 messages a part is 2,500,000, and the second thread starts at 2,500,001.
    const uint64_t part = log.Count() / static_cast<uint64_t>(state.threads());
    const uint64_t first = 1 + part * static_cast<uint64_t>(state.thread_index());
    uint64_t items = 0;
    for (auto _ : state)
        items += ScanPart(log.Path(), first, part);
    // Each thread reports its own part; the library adds them up, so the rate is that of all four
    // together.
    state.SetItemsProcessed(static_cast<int64_t>(items));
}
BENCHMARK(BM_FilterScanThreads)
    ->Threads(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);


// The main program's and the loader's answers for the shown list.
class CBenchBus : public ImcListener {
public:
    // The message ids are listed before the receiver is registered. Both users declare the bus
    // ahead of the list and the shell, so it still answers while those are being destroyed.
    explicit CBenchBus(std::string log) : m_log(std::move(log)) {
        for (uint32_t id : {IMC_GET_LOADEDLOGINF, IMC_GET_COMMINF, IMC_GET_ISDATABSELOADED})
            m_receiver.Listen(id);
        m_receiver.Register(this);
    }
    ~CBenchBus() override { m_receiver.Unregister(); }
    // Answers by filling in the sender's own message. A message of another type is left untouched,
    // and the result is 0 either way.
    long OnMessageReceived(CMessage* pMsg) override {
        if (auto* m = dynamic_cast<CMsgGetLoadedLogInf*>(pMsg)) {
            m->m_nErrCode = 0;
            m->m_bLoaded = true;
            m->m_strLogPath = m_log;
            // The two arrays run in parallel: entry 0 of each belongs to device 0.
            m->m_arrDevices = {0};
            m->m_arrFlags = {1};
        } else if (auto* c = dynamic_cast<CMsgGetCommInf*>(pMsg)) {
            c->m_nError = 0;
            c->m_nConnectionStatus = 1;
            c->m_nProtocolType = 1;
        } else if (auto* d = dynamic_cast<CMsgIsDatabaseLoaded*>(pMsg)) {
            d->m_bLoaded = true;
        }
        return 0;
    }

private:
    CMessageReceiver m_receiver;
    std::string m_log;
};

double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    // The second field of statm is the resident size in pages: 25,600 pages of 4,096 bytes make
    // 100 MB. If the file cannot be read the result is 0.
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The largest gap between ticks of a 1 ms timer on the UI thread.
class CUiWatch {
public:
    CUiWatch() {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = std::chrono::steady_clock::now();
            // The first tick has no predecessor; without this test the gap would be counted from
            // the clock's epoch.
            if (m_last.time_since_epoch().count() != 0) {
                // Ticks arrive only while this thread processes events, so a handler that runs for
                // 20 ms delays the next one and shows up as a gap of at least that length. The
                // timer's own 1 ms is part of each gap.
                m_max = std::max(m_max, now - m_last);
                if (now - m_last > std::chrono::milliseconds(16))
                    ++m_over;
            }
            m_last = now;
        });
        m_timer.start();
    }
    double MaxUs() const { return std::chrono::duration<double, std::micro>(m_max).count(); }
    // Gaps past one 60 Hz frame.
    int Over16ms() const { return m_over; }

private:
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_last{};
    std::chrono::steady_clock::duration m_max{};
    int m_over = 0;
};

// Runs the UI thread's events until done holds and returns false once ms have passed. The
// condition is tested before the deadline, so one that already holds succeeds at once.
bool PumpUntil(const std::function<bool()>& done, int ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Returns as soon as nothing is pending, so the loop polls done without sleeping. The 1 ms
        // limit does not interrupt a handler that is already running.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

void BM_OfflineScroll(benchmark::State& state) {
    CBenchLog& log = CBenchLog::Get();
    FilterMgr::Instance()->Clear();
    CBenchBus bus(log.Path());
    for (auto _ : state) {
        // Taken before the list exists, so the growth includes the widgets and the shell as well
        // as the pages.
        const double rssBefore = ResidentMb();
        CLogViewListCtrl list;
        list.InitFont();
        list.resize(1400, 800);
        list.show();
        CTraceShellCtrl shell(&list);
        int pages = 0;
        shell.SetPageShown([&](int, uint64_t, uint64_t) { ++pages; });
        CUiWatch watch;
        // The count is taken before the command runs, so a page shown from inside the command is
        // noticed too. Commands go one at a time, each waiting for its page.
        auto awaited = [&](const std::function<void()>& command) {
            const int before = pages;
            command();
            return PumpUntil([&] { return pages > before; });
        };
        bool ok = awaited([&] { shell.Start(false); });
        COfflineLogic* logic = shell.Offline();
        // After the first page that fails to arrive, ok stops this loop and every later step, so a
        // failure costs one timeout and not hundreds.
        for (int i = 0; ok && i < 300; ++i)
            ok = awaited([&] { logic->LoadNextPage(); });
        // Puts the list at the end of the log, where the 300 steps back begin.
        ok = ok && awaited([&] { logic->LoadLastPage(); });
        for (int i = 0; ok && i < 300; ++i)
            ok = awaited([&] { logic->LoadPrevPage(); });
        std::mt19937_64 random(3);
        std::uniform_int_distribution<uint64_t> pick(1, log.Count());
        for (int i = 0; ok && i < 100; ++i)
            ok = awaited([&] { logic->GotoIndex(pick(random)); });
        if (!ok) {
            state.SkipWithError("a page did not arrive");
            return;
        }
        state.counters["ui_max_block_us"] = watch.MaxUs();
        state.counters["ui_gaps_over_16ms"] = watch.Over16ms();
        state.counters["rss_growth_mb"] = ResidentMb() - rssBefore;
        // A complete run shows at least 702 pages: the first, 300 forward, the last, 300 back and
        // 100 jumps.
        state.counters["pages"] = pages;
    }
}
BENCHMARK(BM_OfflineScroll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// CPU seconds of the whole process, every thread.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds are summed apart: 2 s 300,000 us of user time and 0 s 200,000 us of
    // system time give 2 + 0.5 = 2.5.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_OnlineLive(benchmark::State& state) {
    CBenchLog::Get();
    FilterMgr::Instance()->Clear();
    const char* secondsText = std::getenv("ORVA_BENCH_LIVE_SECONDS");
    const int seconds = secondsText ? std::atoi(secondsText) : 30;
    constexpr int kRate = 60000;
    CBenchBus bus("");
    CDispatcher::Instance();
    for (auto _ : state) {
        CLogViewListCtrl list;
        list.InitFont();
        list.resize(1400, 800);
        list.show();
        // Declared outside the inner block because the shell's callback writes to it and the lost
        // count is read after the shell is gone.
        std::atomic<uint64_t> appended{0};
        uint64_t fed = 0, drops = 0;
        double fedPerSecond = 0;
        {
            CTraceShellCtrl shell(&list);
            shell.SetRowsAppended([&](size_t rows) { appended += rows; });
            shell.Start(true);
            // Feeding waits for a running parser, which also keeps the start-up out of the CPU
            // figure taken below.
            if (!PumpUntil([&] { return shell.Online()->GetParser()->IsRunning(); })) {
                state.SkipWithError("the parser did not start");
                return;
            }
            CUiWatch watch;
            std::atomic<bool> done{false};
            const double cpuBefore = ProcessCpuSeconds();
            const auto start = std::chrono::steady_clock::now();
            std::thread feeder([&] {
                uint8_t buffer[256];
                const uint64_t total = static_cast<uint64_t>(kRate) * static_cast<uint64_t>(seconds);
                // Every 60 messages the feeder sleeps until a time counted from start, for message
                // 120 it is 2,000 us. Because the times are absolute, a late wake-up is caught up
                // and does not add to the next ones.
                for (uint64_t i = 0; i < total; ++i) {
                    // Paced per millisecond, as a device delivers.
                    if (i % (kRate / 1000) == 0)
                        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / kRate));
                    const int length = static_cast<int>(LogGenerator::AppendPayload(buffer, i, 64));
                    auto* m = new CKEVOMessage(1, 0, buffer, length, 0x100, 1);
                    m->m_Protocol = 1;
                    CDispatcher::Instance()->HandleMessage(m);
                    ++fed;
                }
                const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
                // Falls below 60,000 when the feeder cannot keep its pace.
                fedPerSecond = static_cast<double>(total) / spent.count();
                // Has to be the last write: fed and fedPerSecond are plain variables, and this
                // atomic store is what makes them visible to the UI thread.
                done = true;
            });
            // done is tested before fed is read, so fed is not touched while the feeder still
            // changes it. A timeout is no error here; the missing rows appear in the lost counter.
            PumpUntil([&] { return done.load() && appended.load() >= fed; },
                      (seconds + 30) * 1000);
            // Joined only after pumping, since a UI thread blocked in join would process no events
            // during the feed. The wait below gives late rows up to 5 s more.
            feeder.join();
            PumpUntil([&] { return appended.load() >= fed; }, 5000);
            // Read inside the block, while the shell that owns the parser still exists.
            drops = shell.Online()->GetParser()->Receiver().GetDroppedCount();
            // The percentage is of one core: 45 CPU seconds over 30 s of wall time give 150.
            const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
            // The feeder's own share is in it too: compare runs, not against the soak figure.
            state.counters["process_cpu_percent"] =
                100.0 * (ProcessCpuSeconds() - cpuBefore) / wall.count();
            state.counters["ui_max_block_us"] = watch.MaxUs();
            state.counters["ui_gaps_over_16ms"] = watch.Over16ms();
        }
        state.counters["fed_per_second"] = fedPerSecond;
        // The minimum keeps the unsigned difference from wrapping if more rows were appended than
        // messages fed. With 1,800,000 fed and 1,799,990 appended it is 10.
        state.counters["lost"] = static_cast<double>(fed - std::min<uint64_t>(fed, appended.load()));
        state.counters["drops"] = static_cast<double>(drops);
    }
    CDispatcher::DestroyInstance();
}
BENCHMARK(BM_OnlineLive)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // Qt reads this when the application object is constructed, so it has to come first; the
    // benchmarks then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the shown list's UI thread
    // QApplication has already removed its own options from argc and argv, so what remains after
    // this call is unknown to both and ends the program before a log is generated.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CBenchLog::Release();
    return 0;
}
