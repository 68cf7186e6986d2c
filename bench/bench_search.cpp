// The trace viewer's search over a generated log, warm cache: messages read per second by the
// next, previous and whole-log searches, the memory a whole-log search keeps, and how long Stop
// takes. Each run's answer is checked against a run on one matching thread.
#include "Cores/database/ConverterManager.h"
#include "Cores/services/XmlConfig.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/SearchLogic.h"
#include "tools/loggen/LogGenerator.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

uint64_t Messages() {
    const char* n = std::getenv("ORVA_BENCH_SEARCH_MESSAGES");
    return n ? std::strtoull(n, nullptr, 10) : 10000000ull;
}

double RssMb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

class CRecorder : public ISearchEvent {
public:
    void OnOpenLogFileFailed(const std::string&) override { End(~0ull, false); }
    void OnSearchProgress(uint64_t) override {}
    void OnSearchBegin(uint64_t, uint64_t) override {}
    void OnSearchEnd(uint64_t index, bool ok) override { End(index, ok); }
    void OnItemFound(const EventRow& row) override {
        ++items; // counted and dropped
        itemHash = itemHash * 1000003u + std::stoull(row.Get("Index"));
    }
    void OnMessageFound(uint64_t index) override { End(index, true); }
    void OnSearchNextEnd(uint64_t index, bool ok) override { End(index, ok); }
    void OnSearchPrevEnd(uint64_t index, bool ok) override { End(index, ok); }
    void OnSearchReset() override {}
    void End(uint64_t index, bool ok) {
        endIndex = index;
        endOk = ok;
        ended = true;
    }
    bool ended = false;
    bool endOk = false;
    uint64_t endIndex = 0;
    uint64_t items = 0;
    uint64_t itemHash = 0;
};

class CBenchHome {
public:
    static CBenchHome& Get() {
        static CBenchHome home;
        return home;
    }
    uint64_t first = 1, last = 0;
    std::string log;
    CSearchLogic* logic = nullptr;
    CRecorder events;

    // One search to its end, pumping the UI thread.
    CRecorder Run(uint64_t start, int direction, unsigned workers) {
        events = CRecorder();
        logic->SetWorkerCount(workers);
        if (!logic->StartSearchingThread(start, direction))
            std::abort();
        while (!events.ended)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return events;
    }

private:
    CBenchHome() {
        char folder[] = "/tmp/orva-bench-search-XXXXXX";
        if (!mkdtemp(folder))
            std::abort();
        const std::string home = folder;
        setenv("ORVA_HOME", home.c_str(), 1);
        CXmlConfig::Instance((home + "/orva.xml").c_str());
        CColumnData::Instance()->LoadColumns();
        CColumnData::Instance()->Build();
        LogGenerator::Options o;
        o.logPath = home + "/bench.vtq";
        o.count = Messages();
        o.reportsPath = home + "/reports.txt";
        LogGenerator::Result result;
        std::string error;
        if (!LogGenerator::Generate(o, result, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        CConverterManager::Instance(0)->LoadDataBase(o.reportsPath);
        log = o.logPath;
        first = result.firstNumber;
        last = result.lastNumber;
        logic = new CSearchLogic(CSearchStrategy::Instance());
        logic->AddSink(&events);
        logic->SetLogFileInfo(log, first, last);
        // Warm the cache.
        std::string drain(1 << 20, '\0');
        for (FILE* f : {std::fopen(log.c_str(), "rb")}) {
            while (f && std::fread(drain.data(), 1, drain.size(), f) > 0) {
            }
            if (f)
                std::fclose(f);
        }
    }
};

// Runs one search per iteration on every thread but one, checked against one thread.
void Measure(benchmark::State& state, uint64_t start, int direction, bool whole) {
    CBenchHome& h = CBenchHome::Get();
    if (whole)
        h.logic->SetSearchLogRange(std::to_string(h.first), std::to_string(h.last));
    const CRecorder one = h.Run(start, direction, 1);
    const double rss0 = RssMb();
    double rssGrowth = 0;
    CRecorder many;
    for (auto _ : state) {
        many = h.Run(start, direction, 0);
        rssGrowth = std::max(rssGrowth, RssMb() - rss0);
    }
    if (many.endIndex != one.endIndex || many.items != one.items ||
        many.itemHash != one.itemHash || !many.endOk)
        state.SkipWithError("hits differ from one thread");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(h.last - h.first + 1));
    state.counters["hits"] = static_cast<double>(whole ? many.items : 1);
    state.counters["rss_growth_mb"] = rssGrowth;
    state.counters["threads_used"] = CSearchLogic::DefaultWorkerCount();
}

void BM_SearchText(benchmark::State& state) {
    CBenchHome& h = CBenchHome::Get();
    CSearchStrategy::Instance()->SetSearchParams(std::to_string(h.last), "AllColumns", "", 0, 0,
                                                 0, 0);
    Measure(state, h.first, 0, false);
}

void BM_SearchRegex(benchmark::State& state) {
    CBenchHome& h = CBenchHome::Get();
    if (!CSearchStrategy::Instance()->HasRegexLibrary()) {
        state.SkipWithError("libMatchloom.so is missing");
        return;
    }
    CSearchStrategy::Instance()->SetSearchParams(
        "ATTACH_(REQ|ACC)|^" + std::to_string(h.last) + "$", "AllColumns", "", 0, 0, 1, 0);
    Measure(state, h.first, 0, false);
}

void BM_SearchPrev(benchmark::State& state) {
    CBenchHome& h = CBenchHome::Get();
    CSearchStrategy::Instance()->SetSearchParams(std::to_string(h.first), "Index", "", 0, 1, 0,
                                                 0);
    Measure(state, h.last, 1, false);
}

void BM_SearchAll(benchmark::State& state) {
    // Numbers ending in "00": 1% of the messages.
    if (!CSearchStrategy::Instance()->HasRegexLibrary()) {
        state.SkipWithError("libMatchloom.so is missing");
        return;
    }
    CSearchStrategy::Instance()->SetSearchParams("00$", "Index", "", 0, 0, 1, 1);
    Measure(state, 0, 0, true);
    // Time from Stop to the end report of a whole-log search under way.
    CBenchHome& h = CBenchHome::Get();
    h.events = CRecorder();
    h.logic->SetWorkerCount(0);
    h.logic->StartSearchingThread(0, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const auto t0 = std::chrono::steady_clock::now();
    h.logic->StopSearchingThread();
    while (!h.events.ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    state.counters["stop_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

BENCHMARK(BM_SearchText)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchRegex)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchPrev)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SearchAll)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::_Exit(0); // the log and the search logic are left to the process end
}
