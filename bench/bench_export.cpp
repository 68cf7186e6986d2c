// Log export into a zip archive with the real 7-Zip, bytes per wall second until the archive is
// in place: offline, ten logs of 1/10 GiB with their indexes in the loaded log's folder; online,
// two 512 MiB live logs merged into one (one file, so one deflate thread). Each archive is then
// extracted and compared file by file (an error on a difference), and the export's growth of the
// resident memory is reported. ORVA_BENCH_EXPORT_MB sets the total (default 1024).
#include "../ORVA/tests/ExportTestSupport.h"

#include "Cores/services/FileSys.h"
#include "ORVA/Exporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace exporttest;

namespace {

// Megabytes become bytes by a shift of 20: unset or empty gives 1024, thus 1073741824 bytes, and
// 2048 gives twice that. A zero or a text that isn't a number is raised to 1 MB, so the logs never
// get a total of zero.
uint64_t TotalBytes() {
    const char* mb = std::getenv("ORVA_BENCH_EXPORT_MB");
    const uint64_t n = mb && *mb ? std::strtoull(mb, nullptr, 10) : 1024;
    return (n ? n : 1) << 20;
}

// In kB, as the kernel states it; the callers divide by 1024 for MiB.
uint64_t ResidentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

// The bench's home, removed at exit.
class CBenchHome {
public:
    CBenchHome() {
        const char* tmp = std::getenv("TMPDIR");
        // A std::string built at run time, because TMPDIR may move the folder to a disk with room
        // for the logs, the archive and the extracted copy. mkdtemp fills in the X characters in
        // its buffer.
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/orva-bench-export-XXXXXX";
        if (mkdtemp(tmpl.data()))
            m_path = tmpl;
        setenv("ORVA_HOME", m_path.c_str(), 1);
        WriteBytes(m_path + "/config/orva.xml", "<config/>");
        // Puts a file into the run folder that both benchmarks pass to their recorder.
        WriteBytes(m_path + "/Logs/run/ORVA.log", "bench\n");
    }
    ~CBenchHome() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

CBenchHome& Home() {
    static CBenchHome home;
    return home;
}

// Generated traces of varied payloads (part repeated, part counting) up to bytes.
void WriteLog(const std::string& path, uint64_t bytes, uint64_t& number) {
    CLogWriter log(path);
    std::vector<uint8_t> payload(2000);
    // Leaves room for a full 2000-byte payload and the record overhead before each message, so the
    // log stays below the limit and ends at most about one record short of it.
    while (log.Offset() + payload.size() + CKEVOMessage::kRecordOverhead < bytes) {
        // Lengths climb from 500 to 1999 and start over: message 1499 has 1999 bytes, message 1500
        // has 500 again.
        const int length = 500 + static_cast<int>(number % 1500);
        // The first 64 bytes depend on the message number and repeat every eight: number 5 gives
        // 5, 2, 1 and five zeros. The rest depends on the position alone, so it is the same in
        // every message and compresses well.
        for (int i = 0; i < length; ++i)
            payload[static_cast<size_t>(i)] =
                static_cast<uint8_t>(i < 64 ? (number >> (i % 8)) : (i * 13) ^ (i >> 3));
        CKEVOMessage message(1, 1, 0, payload.data(), length, static_cast<uint32_t>(number), 1);
        // The counter belongs to the caller and runs on across its logs, which lets the online
        // check demand 0, 1, 2 and so on without a gap.
        message.m_MessageNumber = number++;
        log.Add(message);
    }
}

// Comparing the lists first catches files missing on either side, so the loop only meets names
// present in both. Files are read whole, two at a time. The difference is set only when the result
// is false.
bool SameFiles(const std::string& a, const std::string& b, std::string& difference) {
    const std::vector<std::string> files = FilesBelow(a);
    if (files != FilesBelow(b)) {
        difference = "the file lists differ";
        return false;
    }
    for (const std::string& name : files)
        if (ReadBytes(a + "/" + name) != ReadBytes(b + "/" + name)) {
            difference = name;
            return false;
        }
    return true;
}

void BM_Offline1GiB(benchmark::State& state) {
    const std::string folder = Home().Path() + "/offline";
    uint64_t number = 0;
    for (int i = 0; i < 10; ++i)
        WriteLog(folder + "/log_" + std::to_string(i) + ".vtq", TotalBytes() / 10, number);
    // Measured once the logs are written, over the whole folder, so the indexes count towards the
    // throughput too.
    const uint64_t bytes = FileSys::GetFolderSize(folder, true);
    CTestRecorder recorder(Home().Path() + "/vantrace_data", Home().Path() + "/Logs/run");
    // Only one log is named as loaded, yet the check below expects the archive to hold everything
    // in its folder.
    recorder.SetLoadedLog(folder + "/log_0.vtq");
    const std::string target = Home().Path() + "/out/offline.zip";
    uint64_t growth = 0;
    for (auto _ : state) {
        const uint64_t before = ResidentKb();
        CExporter exporter(false);
        if (!exporter.Export(target)) {
            state.SkipWithError("export failed");
            return;
        }
        // The values are unsigned, so a shrinking process has to be caught before the subtraction
        // or it would show as an enormous growth.
        growth = std::max(growth, ResidentKb() > before ? ResidentKb() - before : 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
    const std::string out = Home().Path() + "/offline-out";
    std::string difference;
    // Runs after the timed loop, so extraction doesn't count. If the extraction itself fails, the
    // difference stays empty in the message.
    if (!Extract(target, out) || !SameFiles(folder, out, difference))
        state.SkipWithError(("extracted archive differs: " + difference).c_str());
    fs::remove_all(out);
    // Frees the disk space before the online benchmark writes its own logs.
    fs::remove_all(folder);
    fs::remove(target);
}

void BM_Online1GiB(benchmark::State& state) {
    const std::string folder = Home().Path() + "/vantrace_data";
    CTestRecorder recorder(folder, Home().Path() + "/Logs/run");
    uint64_t number = 0;
    for (int i = 0; i < 2; ++i) {
        const std::string path = folder + "/live_" + std::to_string(i) + ".vtq";
        WriteLog(path, TotalBytes() / 2, number);
        recorder.AddListedFile(path);
    }
    const std::vector<std::string> logs = recorder.Files();
    // The input is the two listed logs alone, without their indexes.
    const uint64_t bytes = FileSys::GetFileSize(logs[0]) + FileSys::GetFileSize(logs[1]);
    const std::string target = Home().Path() + "/out/online.zip";
    uint64_t growth = 0;
    for (auto _ : state) {
        const uint64_t before = ResidentKb();
        CExporter exporter(true);
        if (!exporter.Export(target)) {
            state.SkipWithError("export failed");
            return;
        }
        growth = std::max(growth, ResidentKb() > before ? ResidentKb() - before : 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
    // The merged log holds every record of both, in order, reachable through its index.
    const std::string out = Home().Path() + "/online-out";
    bool consistent = false;
    // The merged log carries the name of the second live log. If the extraction fails, consistent
    // stays false and the list empty, so the check below reports an error.
    const std::vector<uint64_t> numbers = Extract(target, out)
                                              ? IndexedNumbers(out + "/live_1.vtq", consistent)
                                              : std::vector<uint64_t>();
    // The count must match first, then position i must hold number i: 0, 1, 3 would fail at i = 2.
    // This shows a lost, doubled or misplaced record.
    bool ordered = numbers.size() == number;
    for (size_t i = 0; ordered && i < numbers.size(); ++i)
        ordered = numbers[i] == i;
    // The records are read in two ways, through the index and straight through the log, and both
    // must give the same numbers.
    if (!consistent || !ordered || LogNumbers(out + "/live_1.vtq") != numbers)
        state.SkipWithError("the merged log in the archive differs");
    fs::remove_all(out);
    fs::remove_all(folder);
    fs::remove(target);
}

} // namespace

// One export per run, since each handles the full total. Wall time is used because the compression
// is done by 7-Zip, whose work the benchmark thread's CPU time would miss.
BENCHMARK(BM_Offline1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Online1GiB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
