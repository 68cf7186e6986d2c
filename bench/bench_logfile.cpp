// Log file throughput on a generated log of 64-byte-payload records (1 GiB unless
// ORVA_BENCH_LOG_MB says otherwise), warm cache: writing records through CLogFile as the recorder
// does, reading them back with GetNextMessage, building the index with CreateFromLog, and
// looking message numbers up in 10-million-element indexes, with small gaps and across one
// gap of 10 million numbers.
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Platform/Archive.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kPayload = 64;
constexpr uint64_t kRecordBytes = kPayload + CKEVOMessage::kRecordOverhead;
constexpr uint64_t kIndexElements = 10'000'000;

uint64_t LogBytes() {
    const char* mb = std::getenv("ORVA_BENCH_LOG_MB");
    const uint64_t n = mb && *mb ? std::strtoull(mb, nullptr, 10) : 1024;
    return (n ? n : 1) << 20;
}

// The benchmark's folder, removed at exit.
class CBenchFolder {
public:
    CBenchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orva-bench-logfile-XXXXXX";
        if (mkdtemp(tmpl.data()))
            m_path = tmpl;
    }
    ~CBenchFolder() {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

const std::string& Folder() {
    static CBenchFolder folder;
    return folder.Path();
}

// Writes records until the log holds about LogBytes(); answers the number of records.
uint64_t WriteLog(const std::string& path) {
    std::vector<uint8_t> payload(kPayload);
    for (int i = 0; i < kPayload; ++i)
        payload[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
    CKEVOMessage message(1, 1, 0, payload.data(), kPayload, 0x1000, 1);
    const uint64_t records = LogBytes() / kRecordBytes;
    CLogFile log;
    if (!log.Open(path, 1, 1, 0))
        return 0;
    {
        Platform::Archive ar(std::make_unique<Platform::BufferedFileStream>(log),
                             Platform::Archive::kStore);
        for (uint64_t i = 0; i < records; ++i) {
            message.m_MessageNumber = i;
            message.m_TargetTs = static_cast<uint32_t>(i);
            message.Serialize(ar);
        }
        ar.Flush();
    }
    log.Close();
    return records;
}

// The shared log for the reading benchmarks, written once.
const std::string& ReadLog() {
    static const std::string path = [] {
        const std::string p = Folder() + "/read.vtq";
        WriteLog(p);
        return p;
    }();
    return path;
}

void BM_WriteRecords(benchmark::State& state) {
    const std::string path = Folder() + "/write.vtq";
    std::vector<uint8_t> payload(kPayload, 0x5A);
    CKEVOMessage message(1, 1, 0, payload.data(), kPayload, 0x1000, 1);
    const uint64_t records = LogBytes() / kRecordBytes;
    for (auto _ : state) {
        CLogFile log;
        if (!log.Open(path, 1, 1, 0)) {
            state.SkipWithError("cannot create the log");
            return;
        }
        {
            Platform::Archive ar(std::make_unique<Platform::BufferedFileStream>(log),
                                 Platform::Archive::kStore);
            for (uint64_t i = 0; i < records; ++i) {
                message.m_MessageNumber = i;
                message.Serialize(ar);
            }
            ar.Flush();
        }
        // The closing flush waits for the disk; that is no part of the recording rate.
        state.PauseTiming();
        log.Close();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * records * kRecordBytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records));
}

void BM_ReadRecords(benchmark::State& state) {
    const std::string& path = ReadLog();
    uint64_t bytes = 0;
    uint64_t records = 0;
    CKEVOMessage message;
    for (auto _ : state) {
        CLogFile log;
        if (!log.Open(path, 0, 0, 1)) {
            state.SkipWithError("cannot open the log");
            return;
        }
        while (log.GetNextMessage(message))
            ++records;
        bytes += log.GetHeaderPosition();
        benchmark::DoNotOptimize(message.m_MessageNumber);
        log.Close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(static_cast<int64_t>(records));
}

void BM_CreateIndex(benchmark::State& state) {
    const std::string& path = ReadLog();
    uint64_t bytes = 0;
    for (auto _ : state) {
        CLogDescrFile index("bench");
        if (!index.CreateFromLog(path, nullptr, 0, nullptr, nullptr)) {
            state.SkipWithError("index build failed");
            return;
        }
        CLogFile log;
        log.Open(path, 0, 0, 1);
        bytes += log.GetLength();
        log.Close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Writes a 10-million-element index of contiguous records whose numbers start at 1000; skip
// answers how many numbers are missing before element i.
template <typename Skip> void WriteBigIndex(const std::string& path, Skip skip) {
    CLogDescrFile index("bench");
    if (!index.Open(path, 1, 1, 1))
        return;
    std::vector<uint8_t> chunk;
    chunk.reserve(1 << 20);
    uint64_t number = 1000;
    uint64_t offset = 4;
    for (uint64_t i = 0; i < kIndexElements; ++i) {
        number += skip(i);
        uint8_t e[16];
        for (int b = 0; b < 8; ++b)
            e[b] = static_cast<uint8_t>(number >> (8 * b));
        for (int b = 0; b < 4; ++b) {
            e[8 + b] = static_cast<uint8_t>(offset >> (8 * b));
            e[12 + b] = static_cast<uint8_t>(kRecordBytes >> (8 * b));
        }
        chunk.insert(chunk.end(), e, e + 16);
        if (chunk.size() >= (1 << 20)) {
            index.Write(chunk.data(), chunk.size());
            chunk.clear();
        }
        ++number;
        offset += kRecordBytes;
    }
    index.Write(chunk.data(), chunk.size());
    index.WriteHeader();
    index.Close();
}

// Numbers that miss one number in ten places, as a recording that dropped a few messages.
const std::string& BigIndex() {
    static const std::string path = [] {
        const std::string p = Folder() + "/big.vtq";
        WriteBigIndex(p, [](uint64_t i) -> uint64_t {
            return i % (kIndexElements / 10) == kIndexElements / 20 ? 1 : 0;
        });
        return p;
    }();
    return path;
}

// Numbers with a gap of 10 million in the middle, as a recording across a long pause.
constexpr uint64_t kGap = 10'000'000;
const std::string& GapIndex() {
    static const std::string path = [] {
        const std::string p = Folder() + "/gap.vtq";
        WriteBigIndex(p, [](uint64_t i) -> uint64_t { return i == kIndexElements / 2 ? kGap : 0; });
        return p;
    }();
    return path;
}

// Looks up random numbers from low (or the first number) to the last one.
void LookUpIn(benchmark::State& state, const std::string& path, uint64_t low) {
    CLogDescrFile index("bench");
    if (!index.Open(path, 0, 0, 0)) {
        state.SkipWithError("cannot open the index");
        return;
    }
    uint64_t first = 0;
    uint64_t last = 0;
    index.GetMessageRange(first, last);
    std::mt19937_64 random(42);
    std::uniform_int_distribution<uint64_t> pick(std::max(first, low), last);
    uint64_t misses = 0;
    for (auto _ : state) {
        const uint64_t number = pick(random);
        uint64_t found = 0;
        const uint64_t offset = index.GetMsgPosition(number, found, nullptr, true);
        misses += offset == CLogDescrFile::kNotFound ? 1 : 0;
        benchmark::DoNotOptimize(offset);
    }
    state.counters["not found"] = static_cast<double>(misses);
    index.Close();
}

void BM_LookUp(benchmark::State& state) {
    LookUpIn(state, BigIndex(), 0);
}

// Numbers in the gap and behind it, whose estimated places lie millions of elements too far.
void BM_LookUpAcrossGap(benchmark::State& state) {
    LookUpIn(state, GapIndex(), 1000 + kIndexElements / 2);
}

} // namespace

BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CreateIndex)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LookUp)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LookUpAcrossGap)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
