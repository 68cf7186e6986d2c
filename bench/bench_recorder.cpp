// The recorder at full speed: one producer feeds the real dispatcher, the recorder writes
// rotating 64 MB logs in a temporary home, and a checker reads back and deletes every closed
// file (numbers consecutive, every record there). ORVA_BENCH_SECONDS shortens a run.
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/services/XmlConfig.h"
#include "Logger/Logger.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Limit on how many messages the producer may be ahead of the recorder. It bounds the memory held
// by waiting messages: at 1024 bytes each, about 100 MB of payload.
constexpr uint64_t kMaxAhead = 100000;

long ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The second field of statm is the resident size in pages, hence the multiplication by the
        // page size. A failed read gives 0.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

int Seconds() {
    const char* text = std::getenv("ORVA_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    // Unset, non-numeric, zero and negative values all fall back to 60 seconds.
    return seconds > 0 ? seconds : 60;
}

// A temporary home for the run, removed when the program ends.
struct CHome {
    std::string path;
    CHome() {
        char folder[] = "/tmp/orva-bench-recorder-XXXXXX";
        const char* made = mkdtemp(folder);
        path = made ? made : "/tmp";
        setenv("ORVA_HOME", path.c_str(), 1);
        CXmlConfig* config = CXmlConfig::Instance((path + "/orva.xml").c_str());
        // Written before any logger exists, since Record calls Home() before it creates one.
        config->WriteProfileInt("Logger", "MaxFilesizeInMB", 64);
        config->WriteProfileInt("Logger", "MinFreeDiskSpace", 0);
    }
    ~CHome() {
        std::error_code ec;
        // The fallback folder is shared with other programs and must not be deleted. The error
        // code keeps a failed removal from throwing out of the destructor.
        if (path != "/tmp")
            fs::remove_all(path, ec);
    }
};

const std::string& Home() {
    // Built on the first call and shared by both benchmarks, so the folder lasts until the program
    // exits.
    static const CHome home;
    return home.path;
}

// Reads every record of a finished log back, checks the numbers and deletes the log.
struct CChecker {
    // The expected number carries over from file to file, so a gap between two logs is noticed
    // too. Files must therefore be checked in closing order.
    uint64_t next = 0;
    bool started = false;
    uint64_t records = 0;
    uint64_t reordered = 0;
    uint64_t files = 0;

    void Check(const std::string& path) {
        CLogFile log;
        // A log that does not open adds no records, so its contents show up as lost.
        if (log.Open(path, 0, 0, 1)) {
            CKEVOMessage message;
            for (;;) {
                try {
                    if (!log.GetNextMessage(message))
                        break;
                } catch (const std::exception&) {
                    break;
                }
                const uint64_t number = message.m_MessageNumber;
                // Counts breaks in the sequence, not missing records: 5, 6, 8, 9 adds one, because
                // the expected number restarts from 8.
                if (started && number != next)
                    ++reordered;
                started = true;
                next = number + 1;
                ++records;
            }
            log.Close();
        }
        ++files;
        std::error_code ec;
        fs::remove(path, ec);
        fs::remove(fs::path(path).replace_extension(".lif"), ec);
    }
};

void Record(benchmark::State& state, int payload) {
    const std::string folder = Home() + "/vantrace_data";
    fs::remove_all(folder);
    for (auto _ : state) {
        auto* logger = new CLogger;
        CChecker checker;
        std::atomic<bool> checking{true};
        // Index of the first closed log not yet checked. Like the checker, it belongs to the
        // thread until the join and to this function afterwards, so it needs no lock.
        size_t seen = 0;
        std::thread check([&] {
            while (checking.load()) {
                const std::vector<ClosedLogEntry> closed = logger->GetClosedLogs();
                for (; seen < closed.size(); ++seen)
                    checker.Check(closed[seen].m_strFullPath);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });

        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(Seconds());
        // Time of the memory baseline: 10 seconds into a 60-second run, 3 seconds into a 12-second
        // one.
        const auto at10 = start + std::chrono::seconds(std::min(10, Seconds() / 6 + 1));
        long rss10 = 0;
        uint64_t fed = 0;
        std::vector<uint8_t> bytes(static_cast<size_t>(payload), 0x5A);
        while (std::chrono::steady_clock::now() < end) {
            // The end time is looked at once per 1000 messages, which keeps clock calls out of the
            // inner loop.
            for (int i = 0; i < 1000; ++i) {
                while (fed >= logger->GetMessageCount() + kMaxAhead)
                    std::this_thread::yield();
                // The running number overwrites the first eight bytes, so a payload must be at
                // least that long.
                std::memcpy(bytes.data(), &fed, sizeof fed);
                CDispatcher::Instance()->HandleMessage(
                    new CKEVOMessage(1, 1, 0, bytes.data(), payload, 1, 1));
                ++fed;
            }
            if (rss10 == 0 && std::chrono::steady_clock::now() >= at10)
                rss10 = ResidentBytes();
        }
        // Waits for the backlog, so the elapsed time covers recording and not just feeding.
        while (logger->GetMessageCount() < fed)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long rss60 = ResidentBytes();
        const uint32_t dropped = logger->GetNumOfDroppedMsg();
        checking = false;
        // The thread calls into the logger, so it must have ended before the logger is deleted.
        check.join();
        // The rest in closing order, the open file last.
        const std::vector<ClosedLogEntry> closed = logger->GetClosedLogs();
        // Copied while the logger still exists; the file is read only after the logger is gone.
        const std::string last = logger->GetFullPath();
        delete logger;
        for (; seen < closed.size(); ++seen)
            checker.Check(closed[seen].m_strFullPath);
        checker.Check(last);
        const size_t rotations = closed.size();

        state.SetIterationTime(elapsed);
        state.SetItemsProcessed(static_cast<int64_t>(fed));
        state.SetBytesProcessed(static_cast<int64_t>(fed) * payload);
        // The minimum keeps the unsigned subtraction from wrapping if more records are read than
        // were fed.
        state.counters["lost"] = static_cast<double>(fed - std::min(fed, checker.records));
        state.counters["reordered"] = static_cast<double>(checker.reordered);
        state.counters["dropped"] = dropped;
        state.counters["rotations"] = static_cast<double>(rotations);
        state.counters["rss_growth_mb"] = static_cast<double>(rss60 - rss10) / 1048576.0;
    }
}

void BM_RecordSmall(benchmark::State& state) {
    Record(state, 64);
}

void BM_RecordLarge(benchmark::State& state) {
    Record(state, 1024);
}

} // namespace

// Record runs for its own set duration, so one iteration is enough, and manual time reports the
// span it measured without the final checks.
BENCHMARK(BM_RecordSmall)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_RecordLarge)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
