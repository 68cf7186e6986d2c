// CSV export from the point queue: exact bytes under any locale, time texts, filters, names that
// are not file names, and a write that fails part way.
#include "Plotdeck/GraphCsv.h"

#include "Cores/tests/TraceTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {
// mkdtemp fills in the X's of the local array and returns a pointer into it, so the name is copied
// into path. The destructor removes the whole tree, also when an ASSERT leaves the test early.
struct TempFolder {
    TempFolder() {
        char pattern[] = "/tmp/plotdeck-csv-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempFolder() { fs::remove_all(path); }
    std::string path;
};

// The queue takes its own reference in AddTail, so the creator's one is released here and the
// queue is left as the only owner.
void Push(CGraphFIFO& q, uint64_t number, int32_t nEnum, double x, double y, int32_t device = 0) {
    GraphPoint p;
    p.messageNumber = number;
    p.nEnum = nEnum;
    p.x = x;
    p.y = y;
    p.device = device;
    auto* item = new CGxMessage(p);
    q.AddTail(item);
    item->Release();
}

// Binary mode keeps each \r\n as it was written. A file that cannot be opened reads as an empty
// string, so an empty result alone does not prove that the file exists.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST(GraphCsv, TimeTexts) {
    struct Case {
        double x;
        bool pc;
        const char* text;
    };
    // 3723.5 is 1 h, 2 min and 3.5 s: hours, minutes and seconds are not padded, milliseconds have
    // three digits. Without pc the last time with a text is 2147483.647 s, which is 2^31-1 ms; one
    // millisecond more gives N/A. With pc the same number counts seconds from 1970 in UTC, so
    // 1.7e9 is a valid date there.
    for (const Case& c :
         {Case{3723.5, false, "1:2:3.500"}, Case{3723.03, false, "1:2:3.030"},
          Case{0, false, "0:0:0.000"}, Case{-0.5, false, "N/A"}, Case{1.7e9, false, "N/A"},
          Case{2147483.647, false, "596:31:23.647"}, Case{2147483.648, false, "N/A"},
          Case{1.7e9 + 0.25, true, "2023-11-14 22:13:20.250"},
          Case{86400 * 365.0 + 3661.007, true, "1971-01-01 1:1:1.007"}, Case{-1, true, "N/A"}}) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(PlotdeckCsv::TimeText(c.x, c.pc), c.text);
    }
}

TEST(GraphCsv, GoldenBytesUnderAnyLocaleReadBackAsCsv) {
    TempFolder folder;
    CGraphFIFO q;
    Push(q, 7, 2, 3723.5, -90.5);
    Push(q, 8, 3, 1, 1); // another series
    Push(q, 9, 2, 3723.03, 12.25);
    Push(q, 10, 2, 1.7e9, 0.1, 1); // another device
    // 1.7e9 s is beyond the elapsed-time range, so this row gets N/A in one export and a date in
    // the other. The value rounds to zero at six decimals but keeps its minus sign.
    Push(q, 11, 2, 1.7e9, -0.0000004);
    // The largest uint64_t shows that the message number is written unsigned and at full width.
    Push(q, 18446744073709551615ull, 2, 0, 1e6);
    // A null locale only asks for the current one. The returned string may be overwritten by the
    // next setlocale call, hence the copy in saved.
    const char* const previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (!german &&
        std::system(("localedef -i de_DE -f UTF-8 " + folder.path + "/de_DE.UTF-8 >/dev/null 2>&1")
                        .c_str()) == 0) {
        // A locale of our own where the system has none installed.
        setenv("LOCPATH", folder.path.c_str(), 1);
        // LOCPATH is looked at when setlocale runs, so it is set just for this second attempt and
        // removed again.
        german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        unsetenv("LOCPATH");
    }
    if (german) {
        char text[16];
        std::snprintf(text, sizeof text, "%f", 1.5);
        EXPECT_STREQ(text, "1,500000"); // the locale is really in force
    }
    std::atomic<bool> stop{false};
    // Device 0 and nEnum 2 leave out number 10 (device 1) and number 8 (nEnum 3).
    ASSERT_TRUE(PlotdeckCsv::ExportSerie(q, {"SCELL_RSRP", 2, false}, 0, folder.path, stop));
    // Device -1 takes points of every device, so number 10 comes back. The folder ends in a slash
    // here and must give the same kind of path as without one.
    ASSERT_TRUE(PlotdeckCsv::ExportSerie(q, {"PC", 2, true}, -1, folder.path + "/", stop));
    // No point has nEnum 5; that is a success with an empty file, not a failure.
    ASSERT_TRUE(PlotdeckCsv::ExportSerie(q, {"Empty", 5, false}, -1, folder.path, stop));
    // The locale belongs to the whole process, so it is put back before the checks and before
    // other tests run.
    std::setlocale(LC_ALL, saved.c_str());
    if (!german)
        std::cout << "de_DE.UTF-8 is not installed; the bytes were written in the C locale\n";
    // \r\n stands between rows and not after the last one. A decimal comma from the German locale
    // would also split a value into two fields.
    const std::string golden = "7,1:2:3.500,-90.500000\r\n"
                               "9,1:2:3.030,12.250000\r\n"
                               "11,N/A,-0.000000\r\n"
                               "18446744073709551615,0:0:0.000,1000000.000000";
    EXPECT_EQ(Read(folder.path + "/SCELL_RSRP.csv"), golden);
    EXPECT_EQ(Read(folder.path + "/PC.csv"),
              "7,1970-01-01 1:2:3.500,-90.500000\r\n"
              "9,1970-01-01 1:2:3.030,12.250000\r\n"
              "10,2023-11-14 22:13:20.000,0.100000\r\n"
              "11,2023-11-14 22:13:20.000,-0.000000\r\n"
              "18446744073709551615,1970-01-01 0:0:0.000,1000000.000000");
    EXPECT_TRUE(fs::exists(folder.path + "/Empty.csv"));
    EXPECT_EQ(fs::file_size(folder.path + "/Empty.csv"), 0u);

    // A standard reader sees four rows of three fields, the last one whole.
    const std::string script =
        "import csv,sys\n"
        "rows=list(csv.reader(open(sys.argv[1],newline='')))\n"
        "assert len(rows)==4 and all(len(r)==3 for r in rows), rows\n"
        "assert rows[3]==['18446744073709551615','0:0:0.000','1000000.000000'], rows\n";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before python3 starts.
    std::ofstream(folder.path + "/check.py") << script;
    // A failed assert in the script ends python3 with a non-zero status, which system passes on.
    EXPECT_EQ(
        std::system(
            ("python3 " + folder.path + "/check.py " + folder.path + "/SCELL_RSRP.csv").c_str()),
        0);
}

TEST(GraphCsv, NamesThatAreNotOneFileNameAreNotExported) {
    TempFolder folder;
    // Exports go to a subfolder so that a name such as ../x, if it were accepted, would leave its
    // file inside the temporary folder, where the count below sees it.
    fs::create_directory(folder.path + "/sub");
    CGraphFIFO q;
    Push(q, 1, 0, 1, 1);
    std::atomic<bool> stop{false};
    CLogCapture log;
    for (const char* name : {"", ".", "..", "../x", "sub/x", "/x"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(PlotdeckCsv::ExportSerie(q, {name, 0, false}, -1, folder.path + "/sub", stop));
    }
    // The explicit length keeps the zero byte and the b after it; built from the literal alone,
    // the string would end at "a" and be a valid name.
    EXPECT_FALSE(PlotdeckCsv::ExportSerie(q, {std::string("a\0b", 3), 0, false}, -1,
                                          folder.path + "/sub", stop));
    // The one entry is sub itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(folder.path + "/sub"));
    // Six names from the loop and the one with a zero byte make seven. The count is taken before
    // the export to the missing folder adds its own line.
    EXPECT_EQ(
        log.Matching(LOG_LOCATION("CPlotdeckView", "ExportSeriesToCSVFunc") "Export to csv failed:")
            .size(),
        7u);
    // A folder that is not there: logged, nothing made.
    EXPECT_FALSE(PlotdeckCsv::ExportSerie(q, {"x", 0, false}, -1, folder.path + "/none", stop));
    EXPECT_FALSE(fs::exists(folder.path + "/none"));
}

TEST(GraphCsv, AFailedWriteLeavesNoPartialFileAndAStopEndsEarly) {
    TempFolder folder;
    CGraphFIFO q;
    // Number, time, value and separators take at least 20 bytes a row, so 20000 rows need some
    // 400000 bytes, far past the limit of 100000 set below.
    for (uint64_t i = 0; i < 20000; ++i)
        Push(q, i, 1, i * 0.01, -100 + i % 50);
    std::atomic<bool> stop{false};
    {
        // Files past 100 KB fail with EFBIG instead of a signal.
        rlimit old{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Only the soft limit is lowered. A process without privileges may raise that again up to
        // the hard limit, which the restore below depends on.
        small.rlim_cur = 100000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        CLogCapture log;
        // The result is kept and checked later, so that the limit and the signal handler are
        // restored before anything else writes to a file.
        const bool written = PlotdeckCsv::ExportSerie(q, {"big", 1, false}, -1, folder.path, stop);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_FALSE(written);
        EXPECT_FALSE(fs::exists(folder.path + "/big.csv"));
        EXPECT_EQ(log.Matching("Export to csv failed:" + folder.path + "/big.csv (File too large)")
                      .size(),
                  1u);
    }
    stop = true;
    // A stop is not an error: with the flag already set, the export returns true and leaves a file
    // without rows.
    EXPECT_TRUE(PlotdeckCsv::ExportSerie(q, {"stopped", 1, false}, -1, folder.path, stop));
    EXPECT_EQ(fs::file_size(folder.path + "/stopped.csv"), 0u);
}
