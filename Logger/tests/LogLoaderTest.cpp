// The offline loader against real files: generated logs and indexes, packages built by 7-Zip,
// and hand-made zips with entries that try to leave their folder.
#include "Logger/LogLoader.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/tests/TempHome.h"
#include "Cores/tests/TraceTestSupport.h"
#include "Logger/LoggerLog.h"
#include "Logger/tests/BoxRecorder.h"
#include "Platform/UserNotifier.h"
#include "tools/loggen/LogGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk, so two results can be compared as whole files.
// A path that cannot be opened gives an empty string, not a failure, so a comparison needs at
// least one side known to exist.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the folders above the file first and replaces old contents. The stream is a temporary,
// closed at the end of its statement, so the bytes are in the file when the next line reads, packs
// or loads it.
void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The checksum zip headers carry, computed bit by bit from the low end. Start value and final
// complement belong to the format; empty data gives 0.
uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        // The byte goes into the low eight bits, then each of eight shifts drops one. The mask 0 -
        // (crc & 1) is all ones when the dropped bit was 1 and zero otherwise, so the polynomial
        // is mixed in without a branch.
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A stored zip with any entry names, also those 7-Zip would never write ("../x", "/abs").
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Two buffers grow side by side: out takes each local header with its data, central the
    // directory entry for it. The directory can only follow the last data, so it is appended after
    // the loop.
    std::string out, central;
    // Zip fields are little-endian: 0x0102 is pushed as 02 01. u32 writes its low half first
    // through u16, so the result doesn't depend on the machine's byte order.
    auto u16 = [](std::string& s, uint16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    };
    auto u32 = [&](std::string& s, uint32_t v) {
        u16(s, static_cast<uint16_t>(v));
        u16(s, static_cast<uint16_t>(v >> 16));
    };
    for (const auto& [name, data] : entries) {
        // Taken before anything of this entry is written, because the directory must point at the
        // start of the local header. That header is 30 bytes plus the name: after a first entry
        // named "one.vtq" with n bytes of data, the second one starts at 37 + n.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = Crc32(data);
        u32(out, 0x04034b50);
        // Version needed, flags, method, time and date. Method 0 means stored, which is why the
        // data can follow unchanged and why both size fields below hold the same number. The date
        // 0x21 is 1 January 1980, the first day the format can express.
        u16(out, 20), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0x21);
        u32(out, crc), u32(out, static_cast<uint32_t>(data.size()));
        u32(out, static_cast<uint32_t>(data.size()));
        u16(out, static_cast<uint16_t>(name.size())), u16(out, 0);
        // The name goes in exactly as given, with no check for separators or "..", which is what
        // lets a test build entries that point elsewhere.
        out += name + data;
        // The directory entry repeats checksum, sizes and name of the local header. They must
        // agree with it, or an unpacker may reject the archive for a reason the test doesn't mean
        // to check.
        u32(central, 0x02014b50);
        u16(central, 20), u16(central, 20), u16(central, 0), u16(central, 0), u16(central, 0);
        u16(central, 0x21), u32(central, crc), u32(central, static_cast<uint32_t>(data.size()));
        u32(central, static_cast<uint32_t>(data.size()));
        u16(central, static_cast<uint16_t>(name.size())), u16(central, 0), u16(central, 0);
        u16(central, 0), u16(central, 0), u32(central, 0), u32(central, offset);
        central += name;
    }
    // Must be read before central is appended: it is the position where the directory begins, and
    // the end record below stores it together with the directory's size.
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    u32(out, 0x06054b50), u16(out, 0), u16(out, 0);
    u16(out, static_cast<uint16_t>(entries.size())),
        u16(out, static_cast<uint16_t>(entries.size()));
    u32(out, static_cast<uint32_t>(central.size())), u32(out, centralOffset), u16(out, 0);
    return out;
}

// Each test gets its own home folder, configuration and box recorder. Tests lay out logs, indexes
// or packages below that home, call Load, and then compare the return value, the files on disk and
// the recorded boxes. A fatal assertion inside a helper leaves only that helper, not the test that
// called it.
class LogLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = std::make_unique<CTempHome>();
        // The configuration is a singleton, so one left by an earlier test would still be bound to
        // another file. It is dropped before the instance for this home is made.
        CXmlConfig::DeleteInstance();
        ASSERT_NE(CXmlConfig::Instance((*m_home / "orva.xml").c_str()), nullptr);
        // The old notifier is kept for TearDown. From here on message boxes land in m_boxes as
        // texts, which is how the tests check them.
        m_previous = Platform::SetUserNotifier(&m_boxes);
        // The program's own database, against which plain logs load.
        ASSERT_TRUE(
            LogGenerator::Generate(Options(*m_home / "scratch/db.vtq", 1, Db()), m_result, m_error))
            << m_error;
    }
    void TearDown() override {
        // The notifier goes back first, since m_boxes dies with the fixture and must not stay
        // registered. The singletons are dropped before m_home, so they don't outlive the folder
        // their files are in.
        Platform::SetUserNotifier(m_previous);
        CConverterManager::DeleteInstance(0);
        CXmlConfig::DeleteInstance();
        m_home.reset();
    }

    std::string Db() const { return *m_home / "DB/reports.txt"; }
    std::string Home(const std::string& name) const { return *m_home / name; }

    // The order here is reports before index, while Generate takes index before reports. Without a
    // reports path the generator is asked for the log alone, and index decides whether a .lif is
    // written beside it.
    static LogGenerator::Options Options(const std::string& log, uint64_t count,
                                         const std::string& reports = std::string(),
                                         bool index = true) {
        LogGenerator::Options o;
        o.logPath = log;
        o.count = count;
        o.reportsPath = reports;
        o.index = index;
        return o;
    }
    // Overwrites m_result and m_error at each call, so a test that needs headerOffset must read it
    // before generating another log.
    void Generate(const std::string& log, uint64_t count, bool index = true,
                  const std::string& reports = std::string()) {
        fs::create_directories(fs::path(log).parent_path());
        ASSERT_TRUE(LogGenerator::Generate(Options(log, count, reports, index), m_result, m_error))
            << m_error;
    }
    // A package of the files in folder, made by 7-Zip itself.
    static void Pack(const std::string& folder, const std::string& archive,
                     const std::string& extra = std::string()) {
        // The cd affects only the child shell and makes the entry names relative to folder. Paths
        // stand in single quotes, so they may hold spaces but no single quote. The archive's own
        // folder must exist already, and 7zz has to be found through PATH.
        const std::string command =
            "cd '" + folder + "' && 7zz a " + extra + " '" + archive + "' . >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // The loader names the folder after the archive without its extension, so p.zip and p.7z both
    // unpack to temp/unzipped/p.
    std::string UnpackFolder(const std::string& title) const {
        return *m_home / ("temp/unzipped/" + title);
    }

    std::unique_ptr<CTempHome> m_home;
    CBoxRecorder m_boxes;
    Platform::IUserNotifier* m_previous = nullptr;
    LogGenerator::Result m_result;
    std::string m_error;
};

TEST_F(LogLoaderTest, PlainLogWithRecorderIndexLoadsAgainstTheProgramDatabase) {
    const std::string log = Home("logs/a.vtq");
    Generate(log, 500);
    // Read before the load, so the comparison below shows whether the loader replaced the index or
    // left it alone.
    const std::string index = ReadFile(Home("logs/a.lif"));
    // The description is looked up by the log's name with _Script.txt in place of the extension.
    // The accented letter is valid UTF-8 and has to arrive unchanged in the message.
    WriteFile(Home("logs/a_Script.txt"), "caf\xC3\xA9 test\n");

    CLogLoader loader;
    ASSERT_EQ(loader.Load(log), 1);
    EXPECT_FALSE(loader.IsLoading());
    EXPECT_EQ(ReadFile(Home("logs/a.lif")), index); // a sound recorder index is kept
    // The .nvlf file marks an index the loader built itself. Its absence, together with the equal
    // bytes, shows that no rebuild took place.
    EXPECT_FALSE(fs::exists(Home("logs/a.lif.nvlf")));
    EXPECT_EQ(loader.GetDatabaseFolder(), Home("DB"));

    CMsgNewLogLoaded message;
    loader.GetLoadedLogInf(&message);
    EXPECT_EQ(message.m_nResult, 0);
    EXPECT_EQ(message.m_strLogPath, log);
    EXPECT_EQ(message.m_nLogSize, fs::file_size(log));
    EXPECT_EQ(message.m_strDatabasePath, Home("DB"));
    EXPECT_EQ(message.m_arrDevices, std::vector<int>{0});
    EXPECT_EQ(message.m_arrFlags, std::vector<int>{PROTOCOL_DIAG});
    EXPECT_EQ(message.m_arrCpVersions, std::vector<uint32_t>{1});
    EXPECT_EQ(message.m_nFirstMsgNumber, CMsgNewLogLoaded::kWholeLog);
    EXPECT_EQ(message.m_strDescription, "caf\xC3\xA9 test\n");

    CLogFileInf info;
    ASSERT_EQ(loader.GetLogFileInf(info, 0), 1);
    EXPECT_EQ(info.m_strFileName, "a.vtq");
    EXPECT_EQ(info.m_nFileSize, fs::file_size(log));
    // One log was loaded, so position 1 is past the end, and the answer is 0.
    EXPECT_EQ(loader.GetLogFileInf(info, 1), 0);
    EXPECT_TRUE(m_boxes.Texts().empty());
}

TEST_F(LogLoaderTest, MissingOrUnsoundIndexIsRebuiltAsTheRecorderWouldWriteIt) {
    // The reference: the same log with the index written beside it.
    Generate(Home("ref/a.vtq"), 3000);
    // The expected bytes for all cases. This works because generating the same number of records
    // again gives a log with the same index.
    const std::string reference = ReadFile(Home("ref/a.lif"));
    struct Case {
        const char* name;
        // Runs after the log exists without an index and before the load, and leaves beside it
        // whatever index the case needs.
        std::function<void(const std::string& log)> damage;
    };
    const std::vector<Case> cases = {
        {"missing", [](const std::string&) {}},
        {"cut element",
         [&](const std::string& log) {
             // Five bytes less leave the last element incomplete, so the file no longer divides
             // into whole elements.
             std::string lif = reference.substr(0, reference.size() - 5);
             WriteFile(fs::path(log).replace_extension("lif"), lif);
         }},
        {"another log's index",
         [&](const std::string& log) {
             // A shorter log's index of whole elements: its last element ends early.
             Generate(Home("other/b.vtq"), 1000);
             // This index is well formed in itself; only comparison with the log shows that it
             // covers 1000 records where the log has 3000.
             fs::copy_file(Home("other/b.lif"), fs::path(log).replace_extension("lif"),
                           fs::copy_options::overwrite_existing);
         }},
        {"not an index",
         [](const std::string& log) { WriteFile(fs::path(log).replace_extension("lif"), "junk"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so no index or marker of an earlier case can be taken for this
        // one's result.
        const std::string log = Home(std::string("case/") + c.name + "/a.vtq");
        Generate(log, 3000, false);
        c.damage(log);
        CLogLoader loader;
        ASSERT_EQ(loader.Load(log), 1);
        EXPECT_EQ(ReadFile(fs::path(log).replace_extension("lif")), reference);
        // Marked as built here: the next load builds it again.
        EXPECT_TRUE(fs::exists(log.substr(0, log.size() - 3) + "lif.nvlf"));
    }
}

TEST_F(LogLoaderTest, UnfinishedLogIsRecoveredToItsLastWholeRecord) {
    const std::string log = Home("logs/u.vtq");
    Generate(log, 200, false);
    // The header follows directly after the last record, so its offset is also where the records
    // end. Cutting to ten bytes before it removes the whole header and the tail of record 200.
    const uint64_t recordsEnd = m_result.headerOffset;
    // As a killed recorder leaves it: offset word 0, no header, a cut last record.
    fs::resize_file(log, recordsEnd - 10);
    {
        std::fstream f(log, std::ios::in | std::ios::out | std::ios::binary);
        // The length is given because the literal is all zero bytes and would count as empty text.
        // Opening with in and out keeps the rest of the file; out alone would truncate it.
        f.write("\0\0\0\0", 4);
    }
    // The capture has to be in place before the load, since the line it looks for is written
    // during Load.
    CLogCapture capture;
    LoggerLog::ShareCoreLogging();
    CLogLoader loader;
    ASSERT_EQ(loader.Load(log), 1);
    // The last record (number 200, 70 bytes) lost its last 10: 60 bytes go.
    const std::vector<std::string> lines = capture.Matching(LOG_LOCATION("CLogLoader", "Load"));
    // Exactly one such line is expected, so a recovery that ran or reported twice would fail here
    // too.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.find("Recovered unfinished log " + log +
                                                 ": 199 records, 60 bytes cut") !=
                                       std::string::npos;
                            }),
              1);
    // The recovered file is read again from the start: 199 records with 199 as the last number
    // show that only the cut record went and none before it.
    CLogFile file;
    ASSERT_EQ(file.Open(log, 0, 0, 1), 1);
    CKEVOMessage message;
    uint64_t records = 0, last = 0;
    while (file.GetNextMessage(message)) {
        ++records;
        last = message.m_MessageNumber;
    }
    file.Close();
    EXPECT_EQ(records, 199u);
    EXPECT_EQ(last, 199u);
    CLogDescrFile index;
    ASSERT_EQ(index.Open(log, 0, 0, 0), 1);
    // The index answers one less than the number of records, here 198 for 199.
    EXPECT_EQ(index.GetMessageCount(), 198u);
    // The box names just the file, while the log line above carries the full path.
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{"Recovered unfinished log u.vtq"});
}

TEST_F(LogLoaderTest, LogAWriterStillHoldsIsLeftAlone) {
    // A recorder's current file: offset word 0 while it grows, held by the writer's lock.
    const std::string log = Home("live/now.vtq");
    fs::create_directories(Home("live"));
    CLogFile writer;
    // The writer stays open across the load below. Its lock is what tells a growing log from one
    // left by a killed recorder, since both have offset word 0.
    ASSERT_EQ(writer.Open(log, 1, 1, 0), 1);
    Generate(Home("live/src.vtq"), 10, false);
    const std::string source = ReadFile(Home("live/src.vtq"));
    // Starts after the source's own offset word and stops at its header, so only records are
    // appended. headerOffset belongs to src.vtq here, the log generated last.
    writer.Write(source.data() + 4, m_result.headerOffset - 4);
    // Without the flush, records could still sit in the writer's buffer and reach the file after
    // the copy for comparison was taken.
    writer.Flush();
    const std::string before = ReadFile(log);

    CLogLoader loader;
    EXPECT_EQ(loader.Load(log), 0);
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{"Invalid log file"});
    EXPECT_EQ(ReadFile(log), before);
    EXPECT_FALSE(fs::exists(Home("live/now.lif")));
    writer.Close();
}

TEST_F(LogLoaderTest, PackagesOfEveryKindLoad) {
    struct Case {
        const char* name;
        const char* archive;
        const char* extra; // 7-Zip switches
        // In the order the loader is expected to number them: position i of GetLogFileInf must be
        // logs[i].
        std::vector<std::string> logs;
        const char* database; // name of the text database in the package; empty: none
        bool plain;
    };
    const std::vector<Case> cases = {
        {"zip", "p.zip", "-tzip", {"one.vtq"}, "reports.txt", false},
        {"7z", "p.7z", "-t7z", {"one.vtq"}, "reports.txt", false},
        {"upper case", "P.ZIP", "-tzip", {"ONE.VTQ"}, "REPORTS.TXT", false},
        {"several logs", "s.zip", "-tzip", {"a.vtq", "b.vtq", "c.vtq"}, "reports.txt", false},
        {"plain", "plain.7z", "-t7z", {"one.vtq"}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string staging = Home(std::string("staging/") + c.name);
        for (const std::string& name : c.logs)
            Generate(staging + "/" + name, 100, true);
        if (*c.database)
            ReportsGenerator::Write(staging + "/" + c.database, 64, 7);
        const std::string archive = Home(std::string("packages/") + c.name + "/" + c.archive);
        fs::create_directories(fs::path(archive).parent_path());
        Pack(staging, archive, c.extra);

        CLogLoader loader;
        ASSERT_EQ(loader.Load(archive), 1);
        // The zip and 7z cases share the folder p, so the second of them loads over what the first
        // left there.
        const std::string folder = UnpackFolder(fs::path(c.archive).stem().string());
        EXPECT_EQ(loader.GetLastUnzippedFolder(), folder);
        // A package without a database leaves the program's own folder in use; one with a database
        // switches to the unpacked folder.
        EXPECT_EQ(loader.GetDatabaseFolder(), c.plain ? Home("DB") : folder);
        if (*c.database) {
            // Also holds for the package with REPORTS.TXT: the database ends up under its
            // lower-case name, while the log keeps the name ONE.VTQ.
            EXPECT_TRUE(fs::is_regular_file(folder + "/reports.txt"));
        }
        EXPECT_TRUE(fs::exists(folder + "/" + CLogLoader::kUnpackMarker));
        for (size_t i = 0; i < c.logs.size(); ++i) {
            CLogFileInf info;
            ASSERT_EQ(loader.GetLogFileInf(info, static_cast<int>(i)), 1);
            EXPECT_EQ(info.m_strFilePath, folder + "/" + c.logs[i]);
            EXPECT_EQ(info.m_nFileSize, fs::file_size(staging + "/" + c.logs[i]));
        }
    }
    EXPECT_TRUE(m_boxes.Texts().empty());
}

TEST_F(LogLoaderTest, ReloadedPackageKeepsItsIndexAndChangedDatabaseBecomesTheDefault) {
    const std::string staging = Home("staging");
    // Packed without an index, so the one found after the load can only have been built by the
    // loader.
    Generate(staging + "/one.vtq", 100, false);
    ReportsGenerator::Write(staging + "/reports.txt", 64, 9);
    Pack(staging, Home("p.zip"), "-tzip");
    const std::string folder = UnpackFolder("p");

    CLogLoader loader;
    ASSERT_EQ(loader.Load(Home("p.zip")), 1);
    ASSERT_TRUE(fs::exists(folder + "/one.lif"));
    // The package's database changed device 0's version: it replaced the program's one.
    EXPECT_EQ(ReadFile(Db()), ReadFile(staging + "/reports.txt"));
    // A file a reader left in the folder goes at the next load; indexes and markers stay.
    WriteFile(folder + "/stray.txt", "x");
    fs::create_directories(folder + "/sub");
    // The same loader loads the same package again, so it meets its own folder with an index, a
    // marker and the two strays in it.
    ASSERT_EQ(loader.Load(Home("p.zip")), 1);
    EXPECT_FALSE(fs::exists(folder + "/stray.txt"));
    EXPECT_FALSE(fs::exists(folder + "/sub"));
    EXPECT_TRUE(fs::exists(folder + "/one.lif"));
    EXPECT_TRUE(fs::exists(folder + "/one.lif.nvlf"));
    EXPECT_TRUE(fs::exists(folder + "/" + CLogLoader::kUnpackMarker));
}

TEST_F(LogLoaderTest, FailuresAnswerZeroWithTheirBox) {
    Generate(Home("good/one.vtq"), 20);
    WriteFile(Home("bad/notalog.vtq"), std::string(100, 'x'));
    WriteFile(Home("bad/unknown.txt"), "text");
    // A name that is nothing but an extension has no title, and the loader must treat it like an
    // unknown type.
    WriteFile(Home("bad/.vtq"), "x");
    // A package without logs.
    WriteFile(Home("staging/nolog/readme.txt"), "none");
    Pack(Home("staging/nolog"), Home("bad/nolog.zip"), "-tzip");
    // An encrypted package: 7-Zip must not wait for a password.
    fs::create_directories(Home("staging/enc"));
    fs::copy_file(Home("good/one.vtq"), Home("staging/enc/one.vtq"));
    fs::copy_file(Db(), Home("staging/enc/reports.txt"));
    // With -mhe=on the 7z hides its file names as well, so even listing it needs the password. The
    // zip below encrypts only the contents and can still be listed; both must end in the same box.
    Pack(Home("staging/enc"), Home("bad/enc.7z"), "-t7z -psecret -mhe=on");
    Pack(Home("staging/enc"), Home("bad/enczip.zip"), "-tzip -psecret");
    // A truncated package.
    Pack(Home("staging/enc"), Home("staging/whole.zip"), "-tzip");
    const std::string whole = ReadFile(Home("staging/whole.zip"));
    // A zip's directory stands at its end, so the first half of the file has lost it.
    WriteFile(Home("bad/cut.zip"), whole.substr(0, whole.size() / 2));
    // A log package whose folder has no database: plain loads need the program's one.
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> boxes;
        // Null for the cases that need no preparation; the loop tests it before calling.
        std::function<void()> before;
    };
    // The order matters at the end: the last case deletes the program's database, which is not put
    // back. An empty box list means the load answers 0 without a message.
    const std::vector<Case> cases = {
        {"missing file", Home("bad/none.vtq"), {}, nullptr},
        {"unknown extension", Home("bad/unknown.txt"), {"Unknown file type"}, nullptr},
        {"empty title", Home("bad/.vtq"), {"Unknown file type"}, nullptr},
        {"not a log", Home("bad/notalog.vtq"), {"Invalid log file"}, nullptr},
        {"no log in package", Home("bad/nolog.zip"), {"No log file found in zip"}, nullptr},
        {"encrypted 7z", Home("bad/enc.7z"), {"Unzip log package failed"}, nullptr},
        {"encrypted zip", Home("bad/enczip.zip"), {"Unzip log package failed"}, nullptr},
        {"truncated zip", Home("bad/cut.zip"), {"Unzip log package failed"}, nullptr},
        {"no 7-Zip",
         Home("staging/whole.zip"),
         {"No log file found in zip"},
         [&] { setenv("PATH", "/nonexistent", 1); }},
        {"damaged record", Home("bad/damaged.vtq"), {"Create lif file failed."}, nullptr},
        {"offset word inside the records",
         Home("bad/word.vtq"),
         {"Create lif file failed."},
         nullptr},
        {"no database", Home("good/one.vtq"), {}, [&] { fs::remove(Db()); }},
    };
    // A record in the middle with a negative payload length: the index cannot cover the log.
    Generate(Home("bad/damaged.vtq"), 20, false);
    {
        std::fstream f(Home("bad/damaged.vtq"), std::ios::in | std::ios::out | std::ios::binary);
        // 4 + 5 * 68 + 24 = 368: past the offset word and five whole records, 24 bytes into the
        // sixth. The bytes F0 FF FF FF read as -16.
        f.seekp(4 + 5 * 68 + 24); // the first ten records are 68 bytes
        f.write("\xF0\xFF\xFF\xFF", 4);
    }
    Generate(Home("bad/word.vtq"), 20, false);
    {
        std::fstream f(Home("bad/word.vtq"), std::ios::in | std::ios::out | std::ios::binary);
        // The first record takes bytes 4 to 71 and the second 72 to 139, so 100 falls between
        // record borders.
        f.write("\x64\0\0\0", 4); // 100: inside the second record
    }
    // Saved before the loop because one case replaces PATH. It is put back after every case, so
    // the later ones can find programs again.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before)
            c.before();
        // A recorder for each case, so its texts are this load's alone. m_boxes is registered
        // again before this one goes out of scope.
        CBoxRecorder boxes;
        Platform::SetUserNotifier(&boxes);
        CLogLoader loader;
        EXPECT_EQ(loader.Load(c.path), 0);
        EXPECT_FALSE(loader.IsLoading());
        EXPECT_EQ(boxes.Texts(), c.boxes);
        Platform::SetUserNotifier(&m_boxes);
        setenv("PATH", path.c_str(), 1);
    }
}

TEST_F(LogLoaderTest, PackageEntriesCannotWriteOutsideTheirFolder) {
    Generate(Home("staging/one.vtq"), 20);
    const std::string outside = Home("outside.txt");
    const std::string absolute = Home("absolute.txt");
    // The package unpacks to temp/unzipped/evil, three levels below the home. Three steps up would
    // therefore put outside.txt exactly where the test looks for it.
    WriteFile(Home("evil.zip"), MakeZip({{"one.vtq", ReadFile(Home("staging/one.vtq"))},
                                         {"one.lif", ReadFile(Home("staging/one.lif"))},
                                         {"../../../outside.txt", "escaped"},
                                         {absolute, "absolute"}}));
    // A package with a link entry, made by 7-Zip from a real link.
    fs::create_directories(Home("staging2"));
    fs::copy_file(Home("staging/one.vtq"), Home("staging2/one.vtq"));
    // A link may be made before its target exists. Both names are ones the loader looks for, a log
    // and the text database, so a link kept by mistake would change the result.
    fs::create_symlink(Home("secret"), Home("staging2/link.vtq"));
    fs::create_symlink(Home("secret"), Home("staging2/reports.txt"));
    WriteFile(Home("secret"), "secret");
    // With -snl 7-Zip stores the links themselves instead of the contents they point to.
    Pack(Home("staging2"), Home("links.zip"), "-tzip -snl");

    CLogLoader loader;
    // The answer is not checked: refusing the package and unpacking it under changed names are
    // both acceptable, as long as nothing lands outside.
    loader.Load(Home("evil.zip"));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(absolute) && ReadFile(absolute) == "absolute");
    // Whatever 7-Zip made of the names, it stays below the package's folder.
    for (const auto& entry : fs::recursive_directory_iterator(*m_home / "temp"))
        EXPECT_FALSE(fs::is_symlink(entry.symlink_status())) << entry.path();

    ASSERT_EQ(loader.Load(Home("links.zip")), 1);
    const std::string folder = UnpackFolder("links");
    // symlink_status looks at the link itself. A plain exists would follow it and miss a link
    // whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/link.vtq")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/reports.txt")));
    CLogFileInf info;
    EXPECT_EQ(loader.GetLogFileInf(info, 1), 0);       // the link was no log
    EXPECT_EQ(loader.GetDatabaseFolder(), Home("DB")); // only the log: a plain package
    EXPECT_EQ(ReadFile(Home("secret")), "secret");
}

TEST_F(LogLoaderTest, SweepRemovesOnlyOldFoldersTheLoaderMade) {
    const std::string root = Home("temp/unzipped");
    auto make = [&](const std::string& name, bool marker, int64_t age) {
        const std::string folder = root + "/" + name;
        WriteFile(folder + "/one.vtq", "x");
        if (marker)
            WriteFile(folder + "/" + CLogLoader::kUnpackMarker, "");
        // The times are set last, because creating files in the folder renews its modification
        // time. Access and modification both get the same age here.
        const time_t t = time(nullptr) - static_cast<time_t>(age);
        utimbuf times{t, t};
        ASSERT_EQ(utime(folder.c_str(), &times), 0);
    };
    // 200000 seconds is more than two days, against the limit of 86400, one day, used below. Only
    // the folder that is both old and marked may go.
    make("old", true, 200000);
    make("fresh", true, 10);
    make("user", false, 200000);
    { CLogLoader loader; }
    EXPECT_FALSE(fs::exists(root + "/old"));
    EXPECT_TRUE(fs::exists(root + "/fresh"));
    EXPECT_TRUE(fs::exists(root + "/user"));

    // Accessed recently but modified long ago: still in use.
    make("read", true, 200000);
    const time_t now = time(nullptr);
    utimbuf times{now, now - 200000};
    ASSERT_EQ(utime((root + "/read").c_str(), &times), 0);
    // Nothing is removed: read has a recent access time, fresh is too young and user has no
    // marker.
    EXPECT_EQ(CLogLoader::RemoveOldFolder(root, 86400), 0);
    EXPECT_TRUE(fs::exists(root + "/read"));
}

TEST_F(LogLoaderTest, DescriptionFileForms) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // The first MiB ends with C3, the first half of a two-byte character. Keeping it would leave
    // invalid UTF-8, so 1048575 letters are expected and not 1048576 bytes.
    const std::string longText = std::string((1 << 20) - 1, 'a') + "\xC3\xA9" + "tail";
    const std::vector<Case> cases = {
        {"utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"code page 936", "\xC4\xE3\xBA\xC3", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"longer than 1 MiB, cut before a split character", longText,
         std::string((1 << 20) - 1, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same description file; the second one's bytes are not valid
        // UTF-8 and so have to be read as code page 936.
        WriteFile(Home("d/a_Script.txt"), c.bytes);
        EXPECT_EQ(CLogLoader::ReadLogDescription(Home("d/a.vtq")), c.expected);
    }
    // A missing file answers with this text, not with an empty string, so a caller can show the
    // result as it is.
    EXPECT_EQ(CLogLoader::ReadLogDescription(Home("d/none.vtq")), "Description file is not exist");
}

} // namespace
