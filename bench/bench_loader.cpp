// The offline loader on a generated log of 10,000,000 messages (ORVA_BENCH_LOADER_COUNT says
// otherwise) with its database, warm cache: loading with the recorder's index and reading and
// decoding the first page of 1000 records, loading without an index (the build dominates), and
// extracting 60% of the log with the new log's index.
#include "Cores/decoding/MessageReaderEx.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/services/XmlConfig.h"
#include "Logger/LogExtractor.h"
#include "Logger/LogLoader.h"
#include "Platform/UserNotifier.h"
#include "tools/loggen/LogGenerator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// An unset or empty variable means ten million. Text without a number, or 0, makes strtoull answer
// 0, which is raised to 1 so that the log has a message.
uint64_t Count() {
    const char* n = std::getenv("ORVA_BENCH_LOADER_COUNT");
    const uint64_t count = n && *n ? std::strtoull(n, nullptr, 10) : 10'000'000;
    return count ? count : 1;
}

// A temporary home with the log, its index and the database; removed at exit.
class CBenchHome {
public:
    // m_path doubles as the sign of success: it is set once the folder exists and cleared when the
    // generator fails, and Ready() then makes the benchmarks skip.
    CBenchHome() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orva-bench-loader-XXXXXX";
        // mkdtemp puts the chosen name into the string's own buffer, so tmpl holds the real path
        // afterwards.
        if (!mkdtemp(tmpl.data()))
            return;
        m_path = tmpl;
        setenv("ORVA_HOME", m_path.c_str(), 1);
        CXmlConfig::Instance((m_path + "/orva.xml").c_str());
        LogGenerator::Options o;
        o.logPath = LogPath();
        o.count = Count();
        o.reportsPath = m_path + "/DB/reports.txt";
        std::string error;
        if (!LogGenerator::Generate(o, m_result, error)) {
            std::fprintf(stderr, "bench_loader: %s\n", error.c_str());
            m_path.clear();
        }
    }
    ~CBenchHome() {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    bool Ready() const { return !m_path.empty(); }
    std::string LogPath() const { return m_path + "/logs/big.vtq"; }
    std::string IndexPath() const { return m_path + "/logs/big.lif"; }
    std::string MarkerPath() const { return m_path + "/logs/big.lif.nvlf"; }
    const LogGenerator::Result& Result() const { return m_result; }

private:
    std::string m_path;
    LogGenerator::Result m_result;
};

// Generates the log on the first call. The benchmarks call it ahead of their timed loops, so that
// cost stays out of the figures, and they share one log.
CBenchHome& Home() {
    static CBenchHome home;
    return home;
}

void BM_LoadFirstPage(benchmark::State& state) {
    CBenchHome& home = Home();
    if (!home.Ready()) {
        state.SkipWithError("no log");
        return;
    }
    unlink(home.MarkerPath().c_str()); // the recorder's index: used as it is
    double totalMs = 0;
    for (auto _ : state) {
        // A clock of its own beside the library's, for the first_page_ms counter. It covers the
        // load, the second opening of the log and the decoding.
        const auto start = std::chrono::steady_clock::now();
        CLogLoader loader;
        if (!loader.Load(home.LogPath())) {
            state.SkipWithError("load failed");
            return;
        }
        CLogFile log;
        // Opened apart from the loader, so the records are read from the start of the log.
        log.Open(home.LogPath(), 0, 0, 1);
        CKEVOMessage message;
        int records = 0;
        std::string text;
        // As a viewer fills its first page: each record read and its text built.
        while (records < 1000 && log.GetNextMessage(message)) {
            // The reader is given the address of message, which the loop fills again for the next
            // record, so a new reader is made each time. text stays outside the loop and can keep
            // its memory.
            CMessageReaderEx reader(&message);
            if (!reader.GetDataStr(text)) {
                state.SkipWithError("a record did not decode");
                return;
            }
            ++records;
        }
        log.Close();
        benchmark::DoNotOptimize(records);
        totalMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }
    // The mean of the passes: three passes of 60 ms together give 20.
    state.counters["first_page_ms"] = totalMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoadFirstPage)->Unit(benchmark::kMillisecond);

void BM_BuildIndex(benchmark::State& state) {
    CBenchHome& home = Home();
    if (!home.Ready()) {
        state.SkipWithError("no log");
        return;
    }
    for (auto _ : state) {
        // Deleting the old index is not timed. Without it the second pass would find the index of
        // the first and measure a plain load.
        state.PauseTiming();
        unlink(home.IndexPath().c_str());
        unlink(home.MarkerPath().c_str());
        state.ResumeTiming();
        CLogLoader loader;
        if (!loader.Load(home.LogPath())) {
            state.SkipWithError("load failed");
            return;
        }
    }
    unlink(home.MarkerPath().c_str()); // the built index is the recorder's, byte for byte
    // Counts the bytes of the log that was read, not those of the index.
    state.SetBytesProcessed(static_cast<int64_t>(home.Result().logBytes) * state.iterations());
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond)->UseRealTime(); // the disk counts too

void BM_Extract(benchmark::State& state) {
    CBenchHome& home = Home();
    if (!home.Ready()) {
        state.SkipWithError("no log");
        return;
    }
    const LogGenerator::Result& r = home.Result();
    const uint64_t span = r.lastNumber - r.firstNumber;
    // Cuts a fifth off both ends. With numbers 1 to 10,000,000 the span is 9,999,999, from is
    // 2,000,000 and to is 8,000,000. Multiplying before dividing in the next line keeps the
    // rounding to less than one number.
    const uint64_t from = r.firstNumber + span / 5;
    const uint64_t to = r.firstNumber + span * 4 / 5;
    const std::string out = CLogExtractor::OutputPathOf(home.LogPath());
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (!CLogExtractor::Extract(home.LogPath(), from, to, out, nullptr)) {
            state.SkipWithError("extraction failed");
            return;
        }
        // Measuring and deleting the output is kept out of the time.
        state.PauseTiming();
        FILE* f = std::fopen(out.c_str(), "rb");
        if (f) {
            // The position at the end of the file is its size; the sum over the passes gives the
            // bytes per second.
            std::fseek(f, 0, SEEK_END);
            bytes += static_cast<uint64_t>(std::ftell(f));
            std::fclose(f);
        }
        std::string index = out;
        // Swaps the last three characters, which relies on a three-letter extension at the end of
        // the path.
        index.replace(index.size() - 3, 3, "lif");
        // Both files go, so that the next pass creates them anew.
        unlink(out.c_str());
        unlink(index.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
