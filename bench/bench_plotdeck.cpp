// The graph viewer's CSV export: 600,000 points of one series from the point queue to a file,
// checked byte for byte against lines made independently. The offline load: a generated
// ten-million-message log with graph messages, read by the container through the real
// libCurvekit.so into the point queue while a reader drains it as the views do.
#include "Cores/database/DBUtils.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/messaging/MessageLoop.h"
#include "Plotdeck/GraphContainer.h"
#include "Plotdeck/GraphCsv.h"
#include "Plotdeck/GraphFIFO.h"
#include "Plotdeck/PluginManager.h"
#include "tools/loggen/LogGenerator.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {
constexpr int kPoints = 600000;

std::string Reference() {
    std::string out;
    char line[96];
    for (int i = 0; i < kPoints; ++i) {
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
        p.nEnum = 2;
        p.x = i / 100.0;
        p.y = -120.0 + i % 51;
        auto* item = new CGxMessage(p);
        fifo.AddTail(item);
        item->Release();
    }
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
    state.counters["bytes_equal"] = written.str() == Reference() ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * kPoints);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CsvExport)->Unit(benchmark::kMillisecond);

constexpr uint64_t kLogMessages = 10000000;
constexpr uint64_t kGraphEvery = 40;

std::string ProgramFolder() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// Written once per run; the first load warms the page cache.
const LogGenerator::Options& OfflineLog() {
    static const LogGenerator::Options options = [] {
        LogGenerator::Options o;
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

void BM_OfflineGraphs(benchmark::State& state) {
    const LogGenerator::Options& o = OfflineLog();
    CDBUtils db{0};
    if (db.LoadDataBase(o.reportsPath) != 1) {
        state.SkipWithError("database not loaded");
        return;
    }
    CPluginManager host;
    host.SetFolder(ProgramFolder());
    host.SetPluginFiles({"libCurvekit.so"});
    host.SetSettings([](const std::string&) { return std::string("1"); }, [] {});
    double readySeconds = 0;
    uint64_t dropped = 0, points = 0;
    for (auto _ : state) {
        std::mutex lock;
        std::string lastStatus;
        CGraphContainer c;
        c.SetOnline(false);
        c.SetOwnLog(false);
        c.SetHost(&host);
        c.SetSignalLookup([&](const std::string& name, uint32_t& id) {
            uint32_t module = 0;
            return db.VantraceNameToIDEx(name, module, id, 1) == 1;
        });
        c.SetStatusWriter([&](uint64_t, const std::string& text) {
            std::lock_guard<std::mutex> l(lock);
            lastStatus = text;
        });
        c.SetPoster([](uint64_t, uint32_t, uintptr_t, intptr_t, std::function<void()> undelivered) {
            if (undelivered)
                undelivered();
            return true;
        });
        if (c.InitInstance() != 1) {
            state.SkipWithError("container did not start");
            break;
        }
        c.RegisterView(1);
        c.RegisterStatusBar(2);
        auto* changed = new CMsgDatabaseChanged;
        changed->m_nNewVersion = 1;
        changed->Send();
        changed->DecRef();

        const auto start = std::chrono::steady_clock::now();
        auto* loaded = new CMsgNewLogLoaded;
        loaded->m_strLogPath = o.logPath;
        loaded->m_nFirstMsgNumber = ~uint64_t{0};
        loaded->m_nLastMsgNumber = ~uint64_t{0};
        loaded->Send();
        loaded->DecRef();
        // The views' drain: batches from their own position until the load is done and read.
        uint64_t pos = 0, read = 0, skipped = 0;
        std::vector<CGxMessage*> batch;
        const auto deadline = start + std::chrono::seconds(120);
        for (;;) {
            batch.clear();
            const uint64_t from = pos;
            CGraphFIFO::Instance()->GetBatch(pos, batch, 300000);
            read += batch.size();
            skipped += pos - from - batch.size(); // a reader below the base jumps
            for (CGxMessage* m : batch)
                m->Release();
            bool done = false;
            {
                std::lock_guard<std::mutex> l(lock);
                done = lastStatus == "Loading Progress: 100.0%";
            }
            if (done && pos >= CGraphFIFO::Instance()->End())
                break;
            if (std::chrono::steady_clock::now() > deadline) {
                state.SkipWithError("load did not finish in 120 s");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        readySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                           .count();
        points = read;
        dropped = skipped;
        c.ExitInstance();
        CMessageLoop::DestroyInstance();
        CGraphFIFO::DestroyInstance();
        CDMessageFIFO::DestroyInstance();
        if (points == 0) {
            state.SkipWithError("no point reached the queue");
            break;
        }
    }
    state.counters["ready_s"] = readySeconds;
    state.counters["fifo_dropped"] = static_cast<double>(dropped);
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_OfflineGraphs)->Unit(benchmark::kMillisecond)->Iterations(2);
} // namespace

BENCHMARK_MAIN();
// Removes the generated log at exit.
namespace {
struct OfflineLogCleanup {
    ~OfflineLogCleanup() {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                        ("bench-plotdeck-log-" + std::to_string(getpid())),
                                    ec);
    }
} g_cleanup;
} // namespace
