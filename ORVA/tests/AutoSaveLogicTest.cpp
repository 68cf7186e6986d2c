// Automatic saving: the size limit on every log closed since the last save plus the open one and
// the stored dumps, and traces streamed through the dispatcher landing once across saves.
#include "ExportTestSupport.h"

#include "../../Cores/tests/TempHome.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/GeneralServices.h"
#include "ORVA/AutoSaveLogic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace exporttest;

namespace {

// Checks when CAutoSaveLogic finds a save due and which records each save packs. The tests set up
// a recorder in a temporary home, write numbered records or files of a given size, and let the
// logic measure or save them. The archives are then extracted and their numbers compared with
// those written, so a lost or doubled record shows up. Tests that save stop at once when no
// archiver is found.
constexpr uint64_t kMb = 1024 * 1024;

// resize_file needs an existing file, hence the empty one first. Growing it this way gives files
// of up to 100 MB without writing their bytes.
void Sparse(const std::string& path, uint64_t size) {
    WriteBytes(path, "");
    fs::resize_file(path, size);
}

TEST(AutoSaveLogicTest, TotalAgainstTheLimit) {
    struct Case {
        const char* name;
        std::vector<uint64_t> closed;
        uint64_t open;
        uint64_t dumps;
        bool due;
    };
    // The limit is 100 MB and must be exceeded, not just reached. Twelve closed files of 9 MB make
    // 108 MB, where ten alone would be 90 and not due. In the last case 1 + 1 + 98 MB reach the
    // limit exactly, and the one extra byte of dumps makes the save due.
    const Case cases[] = {
        {"exactly the limit", {}, 100 * kMb, 0, false},
        {"one byte above", {}, 100 * kMb + 1, 0, true},
        {"closed and open files add up", {60 * kMb, 30 * kMb}, 10 * kMb + 1, 0, true},
        {"more than ten closed files count", std::vector<uint64_t>(12, 9 * kMb), 0, 0, true},
        {"stored dumps count", {kMb}, kMb, 98 * kMb + 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home and recorder for each case keep the files of one out of the total of the
        // next.
        CTempHome home;
        CTestRecorder recorder(home / "vantrace_data", home / "Logs/run");
        for (size_t i = 0; i < c.closed.size(); ++i) {
            const std::string path = home / ("vantrace_data/c" + std::to_string(i) + ".vtq");
            Sparse(path, c.closed[i]);
            recorder.AddListedFile(path);
        }
        Sparse(home / "vantrace_data/open.vtq", c.open);
        recorder.SetOpenFile(home / "vantrace_data/open.vtq");
        CAutoSaveLogic logic;
        logic.Apply(true, 100, home.Path());
        EXPECT_EQ(logic.IsSaveDue(logic.TotalSize(c.dumps)), c.due);
    }
}

TEST(AutoSaveLogicTest, LimitsBelowOneAreTheDefault) {
    CAutoSaveLogic logic;
    for (int64_t limit : {0, -5}) {
        logic.Apply(true, limit, "/tmp");
        EXPECT_EQ(logic.GetLimitMb(), 100);
    }
    logic.Apply(true, 1000, "/tmp");
    EXPECT_EQ(logic.GetLimitMb(), 1000);
    // Switching off leaves the earlier limit alone: it stays 1000, and the 5 is not taken over.
    logic.Apply(false, 5, "");
    EXPECT_FALSE(logic.IsEnabled());
    EXPECT_EQ(logic.GetLimitMb(), 1000);
}

TEST(AutoSaveLogicTest, ArchiveNameIsTheLocalTime) {
    // The name is made from local time, so the zone is fixed; tzset makes the C library read it
    // again. 1767225600 is midnight UTC on 1 January 2026, and the added 3 h 4 min 5 s give
    // 030405.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(CAutoSaveLogic::ArchivePath("/x/y", 1767225600 + 3 * 3600 + 4 * 60 + 5),
              "/x/y/20260101_030405.zip");
}

TEST(AutoSaveLogicTest, PackedLogsAreNotCountedOrPackedAgain) {
    ASSERT_FALSE(CGeneralServices::FindArchiver().empty()) << "7-Zip is not installed";
    CTempHome home;
    CTestRecorder recorder(home / "vantrace_data", home / "Logs/run");
    CAutoSaveLogic logic;
    logic.Apply(true, 100, home / "saved");
    for (uint64_t n = 0; n < 30; ++n) {
        recorder.Write(n);
        // Splits the records over two files: 0 to 9 in the closed one, 10 to 29 in the open one.
        // The size check below needs both.
        if (n == 9)
            recorder.CloseCurrent();
    }
    // The open file is counted too; the save closes it.
    const std::vector<std::string> before = recorder.Files();
    EXPECT_EQ(logic.TotalSize(0),
              FileSys::GetFileSize(before[0]) + FileSys::GetFileSize(before[1]));
    ASSERT_TRUE(logic.Save(home / "saved/one.zip"));
    EXPECT_EQ(logic.TotalSize(0), 0u);
    // With nothing new to pack, Save reports false and leaves no archive behind.
    EXPECT_FALSE(logic.Save(home / "saved/none.zip"));
    EXPECT_FALSE(fs::exists(home / "saved/none.zip"));

    for (uint64_t n = 30; n < 35; ++n)
        recorder.Write(n);
    // Only the newest file counts now; those in the first archive no longer add to the total.
    EXPECT_EQ(logic.TotalSize(0), FileSys::GetFileSize(recorder.Files().back()));
    ASSERT_TRUE(logic.Save(home / "saved/two.zip"));

    struct Expect {
        const char* archive;
        const char* log;
        uint64_t first;
        uint64_t count;
    };
    // The first archive must give all 30 records, though written to two files, from a single log;
    // the second holds just the 5 written after the first save.
    for (const Expect& e :
         {Expect{"one", "log_1001.vtq", 0, 30}, Expect{"two", "log_1002.vtq", 30, 5}}) {
        SCOPED_TRACE(e.archive);
        const std::string out = home / (std::string("x-") + e.archive);
        ASSERT_TRUE(Extract(home / ("saved/" + std::string(e.archive) + ".zip"), out));
        std::vector<uint64_t> expected;
        for (uint64_t n = e.first; n < e.first + e.count; ++n)
            expected.push_back(n);
        bool consistent = false;
        EXPECT_EQ(IndexedNumbers(out + "/" + e.log, consistent), expected);
        EXPECT_TRUE(consistent);
    }
}

// A file the recorder opens while a save asks for the open file is not packed as closed: its
// records come with the next save.
TEST(AutoSaveLogicTest, AFileOpenedDuringTheSaveGoesWithTheNext) {
    ASSERT_FALSE(CGeneralServices::FindArchiver().empty()) << "7-Zip is not installed";
    CTempHome home;
    CTestRecorder recorder(home / "vantrace_data", home / "Logs/run");
    CAutoSaveLogic logic;
    logic.Apply(true, 100, home / "saved");
    for (uint64_t n = 0; n < 10; ++n)
        recorder.Write(n);
    // Record 10 is written at the moment the save asks for the open file, which is why the next
    // loop starts at 11.
    recorder.RecordOnNextOpenQuery(10);
    ASSERT_TRUE(logic.Save(home / "saved/one.zip"));
    for (uint64_t n = 11; n < 15; ++n)
        recorder.Write(n);
    ASSERT_TRUE(logic.Save(home / "saved/two.zip"));
    const std::string out = home / "x-two";
    ASSERT_TRUE(Extract(home / "saved/two.zip", out));
    bool consistent = false;
    // Record 10 must come first here: it arrived during the first save and was left for this one.
    EXPECT_EQ(IndexedNumbers(out + "/log_1001.vtq", consistent),
              (std::vector<uint64_t>{10, 11, 12, 13, 14}));
}

// Traces keep flowing while two saves close the recorder's file and pack what was closed; every
// number ends up exactly once in the archives or the logs not saved yet.
TEST(AutoSaveLogicTest, StreamedTracesLandOnceAcrossTwoSaves) {
    ASSERT_FALSE(CGeneralServices::FindArchiver().empty()) << "7-Zip is not installed";
    CTempHome home;
    WriteBytes(home / "Logs/run/ORVA.log", "x");
    CTestRecorder recorder(home / "vantrace_data", home / "Logs/run");
    recorder.StartRecording();
    CAutoSaveLogic logic;
    logic.Apply(true, 1, home / "saved");

    constexpr uint64_t kCount = 30000;
    CDispatcher* dispatcher = CDispatcher::Instance();
    std::atomic<uint64_t> sent{0};
    std::thread producer([&] {
        std::vector<uint8_t> payload(40, 0x5A);
        for (uint64_t i = 0; i < kCount; ++i) {
            dispatcher->HandleMessage(
                new CKEVOMessage(1, 1, 0, payload.data(), 40, static_cast<uint32_t>(i), 1));
            ++sent;
            if (i % 64 == 0)
                std::this_thread::yield();
        }
    });
    // Waits at most 12000 times 5 ms, one minute, and then returns without a failure of its own. A
    // recorder that stalls is caught by the later check of Written() against kCount instead of
    // hanging the test.
    auto waitWritten = [&](uint64_t n) {
        for (int i = 0; i < 12000 && recorder.Written() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // The saves start once 10000 and 20000 records are written, while the producer runs on without
    // being paused for them.
    waitWritten(kCount / 3);
    ASSERT_TRUE(logic.Save(home / "saved/one.zip"));
    waitWritten(2 * kCount / 3);
    ASSERT_TRUE(logic.Save(home / "saved/two.zip"));
    // The order matters: first everything is sent, then everything is written, and only then is
    // the recorder stopped and its last file closed, so that the files read below are complete.
    producer.join();
    waitWritten(kCount);
    recorder.StopRecording();
    recorder.CloseCurrent();
    ASSERT_EQ(recorder.Written(), kCount);

    std::map<uint64_t, int> seen;
    // The set is sorted by name, so its last element is the newest packed log, as long as the
    // names sort in the order the logs were made.
    std::set<std::string> packedNames;
    for (const char* archive : {"one", "two"}) {
        const std::string out = home / (std::string("x-") + archive);
        ASSERT_TRUE(Extract(home / ("saved/" + std::string(archive) + ".zip"), out));
        for (const std::string& name : FilesBelow(out)) {
            if (fs::path(name).extension() != ".vtq")
                continue;
            packedNames.insert(name);
            bool consistent = false;
            for (uint64_t n : IndexedNumbers(out + "/" + name, consistent))
                ++seen[n];
            EXPECT_TRUE(consistent) << name;
        }
    }
    // The logs after the newest packed one were not saved yet.
    ASSERT_FALSE(packedNames.empty());
    // Logs up to the newest packed name were already counted from the archives; reading them here
    // as well would count their records twice.
    for (const std::string& file : recorder.Files())
        if (fs::path(file).filename().string() > *packedNames.rbegin())
            for (uint64_t n : LogNumbers(file))
                ++seen[n];
    ASSERT_FALSE(seen.empty());
    // The numbers need not start at 0, so they are measured from the smallest. 30000 different
    // numbers, each less than 30000 above the base, leave no room for a gap.
    const uint64_t base = seen.begin()->first;
    EXPECT_EQ(seen.size(), kCount);
    for (const auto& [number, times] : seen) {
        EXPECT_EQ(times, 1) << number;
        EXPECT_LT(number - base, kCount);
    }
}

} // namespace
