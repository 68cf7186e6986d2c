// Log export with the real 7-Zip: one and two live logs (merged log and index), the loaded log's
// folder offline, archives replaced whole, the export's own files kept out, and the failures.
#include "ExportTestSupport.h"

#include "../../Cores/tests/TempHome.h"
#include "Cores/database/ConverterManager.h"
#include "Cores/services/GeneralServices.h"
#include "ORVA/ExportManager.h"
#include "ORVA/Exporter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace exporttest;

namespace {

// Fixture for the export tests. It has its own home folder and a fresh recorder for every test, so
// file names begin at log_1000.vtq again each time.
class ExporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a machine without the
        // packer reports this one reason.
        ASSERT_FALSE(CGeneralServices::FindArchiver().empty()) << "7-Zip is not installed";
        m_logs = m_home / "vantrace_data";
        m_run = m_home / "Logs/20260101_080000";
        WriteBytes(m_run + "/ORVA.log", "run log\n");
        WriteBytes(m_home / "config/orva.xml", "<config/>");
        // Present so that the online test can show it is left out: of the two files in config, the
        // expected archive listing has orva.xml alone.
        WriteBytes(m_home / "config/cols.ldb", "lock");
        m_recorder = std::make_unique<CTestRecorder>(m_logs, m_run);
    }

    // Records numbered first..first+count-1 into the current file, then closes it.
    void RecordFile(uint64_t first, uint64_t count) {
        // Payload lengths vary from 20 to 26 bytes, for example 22 for record 9. An index that
        // assumed a constant record length would then miss its records.
        for (uint64_t n = first; n < first + count; ++n)
            m_recorder->Write(n, 20 + static_cast<int>(n % 7));
        m_recorder->CloseCurrent();
    }

    std::string Unpack(const std::string& archive) {
        // The counter gives every archive its own output folder, so files from an earlier
        // extraction cannot hide a missing one.
        const std::string out = m_home / ("unpacked-" + std::to_string(++m_unpacks));
        // An ASSERT macro cannot be used here, because it returns without a value and this method
        // returns a string.
        EXPECT_TRUE(Extract(archive, out));
        return out;
    }

    // Nothing of the export's own beside the target.
    void ExpectNoLeftovers(const std::string& folder) {
        // Looks at the direct entries of the folder, which is where the export's temporary items
        // would stand next to the target.
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find("-export-"), std::string::npos)
                << entry.path();
    }

    // Declared before the recorder and so destroyed after it: the recorder's last log is closed
    // while its folder still exists.
    CTempHome m_home;
    std::string m_logs;
    std::string m_run;
    std::unique_ptr<CTestRecorder> m_recorder;
    int m_unpacks = 0;
};

TEST_F(ExporterTest, OneLiveLogGoesWithItsIndexCompanionsConfigAndRunLogs) {
    RecordFile(0, 50);
    const std::string log = m_recorder->Files().back();
    WriteBytes(m_logs + "/log_1000.csv", "a;b\n");
    WriteBytes(m_home / "RecvDump/log_1000.bin", "dump");
    WriteBytes(m_home / "RecvDump/log_1000_2.bin", "dump2");
    // The file ending in _2 is expected in the archive and this one is not, so the dump match must
    // accept a number after the log's stem and not just any suffix.
    WriteBytes(m_home / "RecvDump/log_1000_x.bin", "not a dump of this log");
    const std::string target = m_home / "out/a.zip";

    CExporter exporter(true);
    ASSERT_TRUE(exporter.Export(target));

    const std::string out = Unpack(target);
    // The complete listing is compared, so it also fails on a file too many, such as cols.ldb or
    // the dump ending in _x.
    EXPECT_EQ(FilesBelow(out),
              (std::vector<std::string>{"Config/orva.xml", "Logs/20260101_080000/ORVA.log",
                                        "log_1000.bin", "log_1000.csv", "log_1000.lif",
                                        "log_1000.vtq", "log_1000_2.bin"}));
    EXPECT_EQ(ReadBytes(out + "/log_1000.vtq"), ReadBytes(log));
    bool consistent = false;
    // The count is checked besides the flag, because an index without elements would still be
    // reported as consistent.
    EXPECT_EQ(IndexedNumbers(out + "/log_1000.vtq", consistent).size(), 50u);
    EXPECT_TRUE(consistent);
    EXPECT_EQ(m_recorder->CloseRequests(), 1);
    ExpectNoLeftovers(m_home / "out");
}

TEST_F(ExporterTest, TwoLiveLogsMergeIntoTheNewestWithOneIndex) {
    RecordFile(0, 40);
    {
        // The newest log carries a bookmark on its second record.
        CLogWriter newest(m_logs + "/log_1001.vtq");
        m_recorder->AddListedFile(newest.Path());
        for (uint64_t n = 40; n < 70; ++n) {
            if (n == 41)
                newest.Header()->m_bookmarks.emplace_back(newest.Offset(), "second");
            newest.Add(n, 33);
        }
    }
    const std::vector<std::string> files = m_recorder->Files();
    const uint32_t offsetSum = HeaderOffset(files[0]) + HeaderOffset(files[1]);
    const std::string target = m_home / "out/b.zip";

    CExporter exporter(true);
    ASSERT_TRUE(exporter.Export(target));
    EXPECT_EQ(exporter.GetLogList(), files);

    const std::string out = Unpack(target);
    const std::string merged = out + "/log_1001.vtq";
    EXPECT_FALSE(fs::exists(out + "/log_1000.vtq"));
    // The sum counts the four leading bytes of both logs, while the merged log has them once. With
    // 1000 and 500 bytes of records the words are 1004 and 504, and the merged word is 1508 - 4 =
    // 1504.
    EXPECT_EQ(HeaderOffset(merged), offsetSum - 4);
    std::vector<uint64_t> expected;
    for (uint64_t n = 0; n < 70; ++n)
        expected.push_back(n);
    // Order is checked twice, by reading the records one after another and by following the index,
    // since either could be wrong alone.
    EXPECT_EQ(LogNumbers(merged), expected);
    bool consistent = false;
    EXPECT_EQ(IndexedNumbers(merged, consistent), expected);
    EXPECT_TRUE(consistent);

    CLogFile log;
    ASSERT_TRUE(log.Open(merged, 0, 0, 1));
    ASSERT_EQ(log.GetBookmarks().size(), 1u);
    // The bookmark was made for a position in the newest log. After the merge the older records
    // stand in front, so it must have been moved by their length to reach record 41 again.
    log.Seek(static_cast<int64_t>(log.GetBookmarks().front().m_position), Platform::File::begin);
    CKEVOMessage marked;
    ASSERT_TRUE(log.GetNextMessage(marked));
    EXPECT_EQ(marked.m_MessageNumber, 41u);
    log.Close();
}

TEST_F(ExporterTest, TheLoadedDeviceDatabaseGoesOnline) {
    WriteBytes(m_home / "DB/reports.txt", "text database");
    CConverterManager::SetDBPath(m_home / "DB");
    CConverterManager::Instance(0)->SetCpDatabaseFileType(DATABASE_TEXT);
    RecordFile(0, 3);
    CExporter exporter(true);
    const bool exported = exporter.Export(m_home / "db.zip");
    // The result is kept and the instance deleted before the assertion, which would otherwise
    // leave the test early and leave instance 0 behind for later tests.
    CConverterManager::DeleteInstance(0);
    ASSERT_TRUE(exported);
    const std::string out = Unpack(m_home / "db.zip");
    // The text written above has 13 characters.
    EXPECT_EQ(ReadBytes(out + "/reports.txt").size(), 13u);
}

// Which live logs the recorder's list gives: newest non-empty, and the one before it when it is
// adjacent and non-empty.
TEST_F(ExporterTest, LiveLogChoiceFollowsSizesAndAdjacency) {
    struct Case {
        const char* name;
        std::vector<int> records; // per listed file, oldest first; 0: an empty file
        std::vector<size_t> chosen;
    };
    const Case cases[] = {
        {"newest alone", {5}, {0}},
        {"last two of three", {5, 5, 5}, {1, 2}},
        {"empty newest skipped", {5, 5, 0}, {0, 1}},
        {"gap ends the walk", {5, 0, 5}, {2}},
        {"only empties", {0, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old recorder has to go first. Assigning the new one directly would construct it
        // while the old one was still on the bus, and two listeners would answer the same queries.
        m_recorder.reset();
        const std::string folder = m_home / (std::string("choice-") + std::to_string(++m_unpacks));
        m_recorder = std::make_unique<CTestRecorder>(folder, m_run);
        uint64_t number = 0;
        for (int records : c.records) {
            if (records == 0) {
                const std::string empty =
                    folder + "/empty" + std::to_string(m_recorder->Files().size()) + ".vtq";
                // Four zero bytes make a log with an offset word and no records. It is listed
                // without a writer, which would otherwise take it for the next file's home.
                WriteBytes(empty, std::string(4, '\0'));
                m_recorder->AddListedFile(empty);
            } else {
                RecordFile(number, static_cast<uint64_t>(records));
                // Message numbers run on from file to file, as in one recording cut into several
                // logs.
                number += static_cast<uint64_t>(records);
            }
        }
        const std::vector<std::string> files = m_recorder->Files();
        std::vector<std::string> expected;
        for (size_t i : c.chosen)
            expected.push_back(files[i]);
        std::vector<std::string> list;
        std::map<std::string, uint64_t> sizes;
        // The choice is asked for directly, without making an archive. In the gap case, files of
        // 5, 0 and 5 records give the third file alone, as the walk back stops at the empty one.
        CExportManager::Instance().GetLogNames(true, list, sizes);
        EXPECT_EQ(list, expected);
    }
}

TEST_F(ExporterTest, UnsoundLogsArePackedUnmerged) {
    RecordFile(0, 10);
    RecordFile(10, 10);
    const std::vector<std::string> files = m_recorder->Files();
    // An offset word past the end of the file.
    std::vector<uint8_t> bytes = ReadBytes(files[0]);
    // The fourth byte is the top of the little-endian offset word, so the offset becomes at least
    // 0x7F000000, about 2.1 billion, in a file of ten short records.
    bytes[3] = 0x7F;
    WriteBytes(files[0], std::string(bytes.begin(), bytes.end()));

    CExporter exporter(true);
    ASSERT_TRUE(exporter.Export(m_home / "c.zip"));
    const std::string out = Unpack(m_home / "c.zip");
    // The damaged log must arrive byte for byte as it was, and the sound one unchanged next to it,
    // both with their own indexes.
    EXPECT_EQ(ReadBytes(out + "/log_1000.vtq"), bytes);
    EXPECT_EQ(ReadBytes(out + "/log_1001.vtq"), ReadBytes(files[1]));
    EXPECT_TRUE(fs::exists(out + "/log_1000.lif"));
    EXPECT_TRUE(fs::exists(out + "/log_1001.lif"));
}

TEST_F(ExporterTest, OfflineTakesTheLoadedLogsFolderWhole) {
    const std::string folder = m_home / "loaded";
    {
        CLogWriter log(folder + "/x.vtq");
        for (uint64_t n = 0; n < 20; ++n)
            log.Add(n);
    }
    WriteBytes(folder + "/DB/reports.txt", "db");
    WriteBytes(folder + "/notes.txt", "notes");
    m_recorder->SetLoadedLog(folder + "/x.vtq");

    // A stale archive at the target and a folder at its stem.
    const std::string target = m_home / "out/d.zip";
    WriteBytes(m_home / "out/stale/old.txt", "stale");
    // The target is a real archive holding old.txt. Adding to an existing archive is what the
    // packer does by default, so the listing without old.txt below proves the export replaced it.
    ASSERT_EQ(
        std::system(("cd '" + m_home / "out/stale" + "' && '" + CGeneralServices::FindArchiver() +
                     "' a -tzip '" + target + "' old.txt >/dev/null")
                        .c_str()),
        0);
    WriteBytes(m_home / "out/d/keep.txt", "mine");

    CExporter exporter(false);
    ASSERT_TRUE(exporter.Export(target));
    const std::string out = Unpack(target);
    EXPECT_EQ(FilesBelow(out),
              (std::vector<std::string>{"DB/reports.txt", "notes.txt", "x.lif", "x.vtq"}));
    for (const std::string& name : FilesBelow(folder))
        EXPECT_EQ(ReadBytes(out + "/" + name), ReadBytes(folder + "/" + name)) << name;
    // The folder with the target's stem belongs to the user and must survive; "mine" is 4 bytes.
    EXPECT_EQ(ReadBytes(m_home / "out/d/keep.txt").size(), 4u);
    ExpectNoLeftovers(m_home / "out");
}

TEST_F(ExporterTest, OfflineIntoTheLogsOwnFolderLeavesTheExportOut) {
    const std::string folder = m_home / "loaded";
    {
        CLogWriter log(folder + "/x.vtq");
        log.Add(1);
    }
    m_recorder->SetLoadedLog(folder + "/x.vtq");
    CExporter first(false);
    ASSERT_TRUE(first.Export(folder + "/self.zip"));
    // The second export finds the first archive in the folder it copies; its own target stays
    // out.
    CExporter second(false);
    ASSERT_TRUE(second.Export(folder + "/self.zip"));
    const std::string out = Unpack(folder + "/self.zip");
    // self.zip was lying in the copied folder during the second export, yet the result lists the
    // log and its index alone.
    EXPECT_EQ(FilesBelow(out), (std::vector<std::string>{"x.lif", "x.vtq"}));
    ExpectNoLeftovers(folder);
}

TEST_F(ExporterTest, FailuresLeaveTheTargetAndNoWorkFolder) {
    const std::string target = m_home / "out/e.zip";
    WriteBytes(target, "previous");

    // Nothing listed: offline without a loaded log, online with an empty recording.
    EXPECT_FALSE(CExporter(false).Export(target));
    EXPECT_FALSE(CExporter(true).Export(target));
    EXPECT_FALSE(CExporter(true).Export(""));

    // No 7-Zip to be found.
    RecordFile(0, 5);
    // Copied into a string, because the pointer from getenv may no longer be valid after setenv
    // changes the variable.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    const bool withoutPacker = CExporter(true).Export(target);
    // The search path is restored before the check, so a failed expectation does not affect what
    // follows.
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(withoutPacker);

    // "previous" is 8 bytes: the failed exports left the old target in place.
    EXPECT_EQ(ReadBytes(target).size(), 8u);
    ExpectNoLeftovers(m_home / "out");

    // A target folder that cannot be made.
    WriteBytes(m_home / "file", "x");
    EXPECT_FALSE(CExporter(true).Export(m_home / "file/sub/f.zip"));
}

} // namespace
