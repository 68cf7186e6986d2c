// The trace database: loading a 100,000-record reports.txt (also one whose ids are crafted to
// collide in the id table), lookups by message id and by name on one and four threads while the
// database is reloaded, and the latency of one ASN.1 decode.
#include "Cores/database/ASN1Handler.h"
#include "Cores/database/ConverterManager.h"
#include "Cores/database/DBUtils.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/tests/data/ReportsGenerator.h"
#include "Platform/Paths.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRecords = 100000;
constexpr int kSamples = 1 << 16;

// The generated database with every message id replaced by one that a multiplicative hash
// with the golden-ratio constant sends to the first slots: id * 2654435769 == i + 1 (mod 2^32).
bool WriteCraftedIds(const std::string& path, int count) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    std::fprintf(f, "DbVersion\r\n7,0\r\n<end>\r\nEnumVals\r\n");
    for (int i = 0; i < count; ++i) {
        const int32_t id = static_cast<int32_t>(340573321u * static_cast<uint32_t>(i + 1));
        std::fprintf(f, "%d,%d,%d,%d,%s,%s,P_INFO,%s\r\n", ReportsGenerator::ModuleIdOf(i, 0), id,
                     ReportsGenerator::IsCommand(i) ? 1 : 0, i % 4,
                     ReportsGenerator::ModuleNameOf(i).c_str(),
                     ReportsGenerator::SubNameOf(i).c_str(),
                     ReportsGenerator::FormatLineOf(i, 0).c_str());
    }
    std::fprintf(f, "<end>\r\n");
    return std::fclose(f) == 0;
}

// A home with the two generated variants of the database and device 0's manager on it.
struct CBenchHome {
    CBenchHome() {
        char folder[] = "/tmp/orva-bench-tracedb-XXXXXX";
        if (mkdtemp(folder) == nullptr)
            std::abort();
        home = folder;
        setenv("ORVA_HOME", home.c_str(), 1);
        std::filesystem::create_directories(home + "/DB");
        std::filesystem::create_directories(home + "/temp");
        for (int v = 0; v < 2; ++v) {
            variants[v] = home + "/variant" + std::to_string(v) + ".txt";
            ReportsGenerator::Write(variants[v], kRecords, 1000 + v, v);
        }
        crafted = home + "/crafted.txt";
        if (!WriteCraftedIds(crafted, kRecords))
            std::abort();
        CXmlConfig::Instance((home + "/orva.xml").c_str());
        CConverterManager::SetDBPath(home + "/DB");
        CDBUtils::CopyOverFile(variants[0], Reports());
        manager = CConverterManager::Instance(0);
        manager->LoadDatabase();

        uint32_t x = 12345;
        for (int n = 0; n < kSamples; ++n) {
            x = x * 1664525u + 1013904223u;
            int i = static_cast<int>(x % kRecords);
            if (ReportsGenerator::IsCommand(i))
                --i;
            ids.push_back(ReportsGenerator::MessageIdOf(i));
            keys.push_back(ReportsGenerator::ModuleNameOf(i) + "_" +
                           ReportsGenerator::SubNameOf(i));
        }
    }
    ~CBenchHome() {
        CConverterManager::DeleteInstance(0);
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    std::string Reports() const { return home + "/DB/reports.txt"; }

    std::string home;
    std::string variants[2];
    std::string crafted;
    CConverterManager* manager = nullptr;
    std::vector<int> ids;
    std::vector<std::string> keys;
};

CBenchHome& Home() {
    static CBenchHome home;
    return home;
}

// Replaces and reloads the database without pause while it runs.
class CReloader {
public:
    void Start() {
        m_stop = false;
        m_thread = std::thread([this] {
            for (int k = 1; !m_stop.load(); ++k) {
                CDBUtils::CopyOverFile(Home().variants[k % 2], Home().Reports());
                Home().manager->LoadDatabase();
                ++m_reloads;
            }
        });
    }
    int Stop() {
        m_stop = true;
        m_thread.join();
        const int reloads = m_reloads.exchange(0);
        return reloads;
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reloads{0};
};

CReloader g_reloader;

void StartReloads(benchmark::State& state) {
    if (state.thread_index() == 0 && state.range(0) != 0)
        g_reloader.Start();
}

void StopReloads(benchmark::State& state) {
    if (state.thread_index() == 0 && state.range(0) != 0)
        state.counters["reloads"] = benchmark::Counter(g_reloader.Stop());
}

void BM_LoadReportsTxt(benchmark::State& state) {
    const std::string& path = Home().variants[0];
    for (auto _ : state) {
        CDBUtils db(0);
        benchmark::DoNotOptimize(db.LoadDataBase(path));
    }
    state.counters["records"] = kRecords;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_LoadReportsTxt)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// As many records as BM_LoadReportsTxt, with ids crafted against a fixed hash of the id table.
void BM_LoadCraftedIds(benchmark::State& state) {
    const std::string& path = Home().crafted;
    for (auto _ : state) {
        CDBUtils db(0);
        benchmark::DoNotOptimize(db.LoadDataBase(path));
    }
    state.counters["records"] = kRecords;
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_LoadCraftedIds)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The whole load of the manager: version check, parse and swap.
void BM_ManagerLoadDatabase(benchmark::State& state) {
    int k = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CDBUtils::CopyOverFile(Home().variants[++k % 2], Home().Reports());
        state.ResumeTiming();
        benchmark::DoNotOptimize(Home().manager->LoadDatabase());
    }
}
BENCHMARK(BM_ManagerLoadDatabase)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// range(0): 1 while the database is reloaded, 0 without reloads. range(1): how many different
// messages are looked up: all of the database spread at random (0), or the 1,024 messages a live
// stream is made of.
size_t SampleMask(benchmark::State& state) {
    return state.range(1) == 0 ? kSamples - 1 : static_cast<size_t>(state.range(1)) - 1;
}

void BM_LookupById(benchmark::State& state) {
    CBenchHome& home = Home();
    StartReloads(state);
    const size_t mask = SampleMask(state);
    size_t n = static_cast<size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        EnumValsRecordPtr r = home.manager->GetReportRecord(0, home.ids[n++ & mask], 0);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
    StopReloads(state);
}
BENCHMARK(BM_LookupById)
    ->ArgsProduct({{0, 1}, {0, 1024}})
    ->ArgNames({"reloads", "messages"})
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

void BM_LookupByName(benchmark::State& state) {
    CBenchHome& home = Home();
    StartReloads(state);
    const size_t mask = SampleMask(state);
    size_t n = static_cast<size_t>(state.thread_index()) * 7919;
    uint32_t moduleId = 0, messageId = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            home.manager->VantraceNameToIDEx(home.keys[n++ & mask], moduleId, messageId, 1));
    }
    state.SetItemsProcessed(state.iterations());
    StopReloads(state);
}
BENCHMARK(BM_LookupByName)
    ->ArgsProduct({{0, 1}, {0, 1024}})
    ->ArgNames({"reloads", "messages"})
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

// One decode of an LTE RRC MIB through text2pcap and tshark.
void BM_Asn1DecodeMib(benchmark::State& state) {
    Home();
    std::string folder;
    if (!CASN1Handler::GetWiresharkPath(folder)) {
        state.SkipWithError("tshark is not installed");
        return;
    }
    const uint8_t mib[] = {0x68, 0xA4, 0x00};
    for (auto _ : state) {
        std::string text;
        if (CASN1Handler::Instance()->DecodeASN1Message("LTE-RRC.BCCH.BCH", mib, 3, text) != 1)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_Asn1DecodeMib)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
