// The graph viewer's CSV export: 600,000 points of one series from the point queue to a file,
// checked byte for byte against lines made independently.
#include "Plotdeck/GraphCsv.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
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
} // namespace

BENCHMARK_MAIN();
