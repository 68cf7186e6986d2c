// The trace viewer's bookmark store: loading and rewriting a file of a million bookmarks, and a
// batch of bookmarks read from a generated log.
#include "Cores/database/ConverterManager.h"
#include "Cores/services/XmlConfig.h"
#include "Tracelens/Bookmark.h"
#include "tools/loggen/LogGenerator.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kLogMessages = 1000000;
// One bookmark for each log message. The position column divides by kLogMessages - 1, so more
// bookmarks than messages would give positions above 100%.
constexpr uint64_t kFileBookmarks = 1000000;
constexpr uint64_t kBatchBookmarks = 100000;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One home with a log, its index and database, and a bookmark file for every message.
class CBenchHome {
public:
    // Built on the first call and shared by the benchmarks, which call it before their timed
    // loops, so the costly setup is not measured. It is removed when the program exits.
    static CBenchHome& Get() {
        static CBenchHome home;
        return home;
    }
    const std::string& Log() const { return m_log; }
    const std::string& Csv() const { return m_csv; }
    const std::string& CsvBytes() const { return m_csvBytes; }
    // Overwrites whatever a benchmark left in the bookmark file with the bytes kept in memory, so
    // the benchmarks do not depend on their order.
    void RestoreCsv() const {
        std::ofstream out(m_csv, std::ios::binary | std::ios::trunc);
        out << m_csvBytes;
    }

private:
    CBenchHome() {
        char folder[] = "/tmp/orva-bench-bookmarks-XXXXXX";
        // mkdtemp fills in the X characters in place, so the array must be writable; it returns
        // null on failure.
        if (!mkdtemp(folder))
            std::abort();
        m_home = folder;
        setenv("ORVA_HOME", m_home.c_str(), 1);
        CXmlConfig::Instance((m_home + "/orva.xml").c_str());
        LogGenerator::Options o;
        o.logPath = m_home + "/bench.vtq";
        o.count = kLogMessages;
        o.first = 1;
        o.reportsPath = m_home + "/reports.txt";
        LogGenerator::Result result;
        std::string error;
        if (!LogGenerator::Generate(o, result, error))
            std::abort();
        // Loads the database that the generator wrote to reportsPath, under device 0, so that
        // messages of the log can be decoded.
        CConverterManager::Instance(0)->LoadDataBase(o.reportsPath);
        m_log = o.logPath;
        // The file has the log's name with another extension. CacheBookmarks receives only the log
        // path, so the two names must stay paired.
        m_csv = m_home + "/bench.csv";
        // The file as the store writes it: some descriptions in Chinese, quotes in the texts.
        std::string text = "#Bookmark#\r\nLogStart=1\r\nLogEnd=" + std::to_string(kLogMessages) +
                           "\r\nDescription,Position,Index,PC Time Stamp,UE Time,SourceModule,"
                           "Data,Source Task ID, Target Task ID\r\n";
        // The longest line takes fewer than 100 bytes. snprintf would silently cut one that did
        // not fit, so check this size when adding fields.
        char line[256];
        for (uint64_t n = 1; n <= kFileBookmarks; ++n) {
            // Runs from 0.0% for the first message to 100.0% for the last; n = 500000 prints as
            // 50.0%.
            const double position = 100.0 * static_cast<double>(n - 1) / (kLogMessages - 1);
            // The values follow from n: 61001 gives the time 10:01:01.001. The test for 100 comes
            // before the one for 7, so n = 700 gets the Chinese text and not "look". Quotes inside
            // a field are doubled, as CSV needs.
            std::snprintf(line, sizeof line,
                          "\"%s\",%.1f%%,%llu,2026-12-19 10:%02d:%02d.%03d,%02d:%04d:%02d:%04d,,"
                          "\"n%llu ATTACH_REQ \"\"cause\"\"=%llu\",\r\n",
                          n % 100 == 0 ? "\xD6\xD0\xCE\xC4" : (n % 7 == 0 ? "look" : ""), position,
                          static_cast<unsigned long long>(n), static_cast<int>(n / 60000 % 60),
                          static_cast<int>(n / 1000 % 60), static_cast<int>(n % 1000),
                          static_cast<int>(n % 32), static_cast<int>(n % 1024),
                          static_cast<int>(n % 16), static_cast<int>(n % 2048),
                          static_cast<unsigned long long>(n % 1000),
                          static_cast<unsigned long long>(n % 97));
            text += line;
        }
        m_csvBytes = text;
        RestoreCsv();
    }
    ~CBenchHome() {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_home, ec);
    }

    std::string m_home, m_log, m_csv, m_csvBytes;
};

void BM_LoadBookmarks(benchmark::State& state) {
    CBenchHome& home = CBenchHome::Get();
    home.RestoreCsv();
    size_t loaded = 0;
    for (auto _ : state) {
        // A new store for each iteration makes every load start from empty.
        auto store = std::make_unique<CBookmark>();
        store->CacheBookmarks(home.Log());
        loaded = store->Bookmarks().size();
        state.PauseTiming(); // freeing the records is no part of the load
        store.reset();
        state.ResumeTiming();
    }
    // Shows how many bookmarks were really read. The item rate below assumes kFileBookmarks, so it
    // is right only when the two agree.
    state.counters["bookmarks"] = static_cast<double>(loaded);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFileBookmarks));
}
BENCHMARK(BM_LoadBookmarks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlushBookmarks(benchmark::State& state) {
    CBenchHome& home = CBenchHome::Get();
    home.RestoreCsv();
    CBookmark store;
    // Loaded once outside the loop, so only the writing is timed.
    store.CacheBookmarks(home.Log());
    for (auto _ : state)
        store.FlushToFile();
    // 1 when the file after the last flush equals the original byte for byte, so quotes, encoding
    // and number formats all survived being read and rewritten. A difference shows as 0 and does
    // not stop the run.
    state.counters["byte_equal"] = ReadBytes(home.Csv()) == home.CsvBytes() ? 1 : 0;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * store.Bookmarks().size()));
}
BENCHMARK(BM_FlushBookmarks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BatchBookmarks(benchmark::State& state) {
    CBenchHome& home = CBenchHome::Get();
    std::vector<uint64_t> numbers;
    // Takes every tenth message: 1, 11, 21 and so on up to 999991, all inside the log.
    for (uint64_t i = 0; i < kBatchBookmarks; ++i)
        numbers.push_back(1 + i * (kLogMessages / kBatchBookmarks));
    // One empty description for each number; the two vectors run in parallel.
    const std::vector<std::string> texts(numbers.size());
    size_t added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The prepared file already has a bookmark for every message, so it is removed before the
        // store loads. Each iteration then adds to an empty store.
        std::filesystem::remove(home.Csv());
        CBookmark store;
        store.CacheBookmarks(home.Log());
        state.ResumeTiming();
        store.AddBatchBookmarks(numbers, texts, {});
        added = store.Bookmarks().size();
    }
    if (added != kBatchBookmarks)
        state.SkipWithError("not every bookmark was added");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatchBookmarks));
    // The loop removed the file, so it is put back for whatever runs next.
    home.RestoreCsv();
}
BENCHMARK(BM_BatchBookmarks)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
