// Tests of the converter manager: instances, the type setting, loading when the version changed,
// failures and their message boxes, database files, and lookups on four threads during reloads.
#include "Cores/database/ConverterManager.h"

#include "Cores/services/XmlConfig.h"
#include "Cores/tests/data/ReportsGenerator.h"
#include "TextDbTestSupport.h"
#include "TraceTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Path of the type setting, its levels parted by backslashes. One test writes it while no manager
// exists and later reads back what the manager stored there.
const char kTypeKey[] = "Common\\DatabaseFileType\\Device0\\Comm";
const char kFileNotExists[] =
    "Load Database failed due to:\nGetCpVersionFromFile_ return File Not Exists";

// Each test gets its own home folder, config file and database folder, while the manager, the
// config and the payload cache are process-wide and have to be reset around it. Members are public
// because TEST_F bodies are derived classes: their lambdas reach members through a
// ConverterManagerTest reference, which protected access would not allow.
class ConverterManagerTest : public ::testing::Test {
public: // the failure table reaches the fixture from its cases
    // The old manager and config go first, so that nothing made later still belongs to an earlier
    // test's folder. Opening the config with an explicit path makes this file the one that a plain
    // CXmlConfig::Instance() returns afterwards. The payload cache is not deleted between tests,
    // so it is emptied instead.
    void SetUp() override {
        CConverterManager::DeleteInstance(0);
        CXmlConfig::DeleteInstance();
        ASSERT_NE(CXmlConfig::Instance((m_home / "orva.xml").c_str()), nullptr);
        m_folder = m_home / "DB";
        std::filesystem::create_directories(m_folder);
        CConverterManager::SetDBPath(m_folder);
        CASN1DataCache::Instance()->ClearASN1Data();
    }
    // The static database path outlives the fixture and its m_home, so it is set back to empty
    // rather than left for the next user.
    void TearDown() override {
        CConverterManager::DeleteInstance(0);
        CConverterManager::SetDBPath("");
        CXmlConfig::DeleteInstance();
    }

    std::string Reports() const { return m_folder + "/reports.txt"; }
    // Overwriting matters: the failure table calls this once per case and an earlier case may have
    // left an altered reports.txt, on which a plain copy_file would throw.
    void InstallFixture() {
        std::filesystem::copy_file(FixturePath("reports.txt"), Reports(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    CConverterManager* Manager() {
        CConverterManager* manager = CConverterManager::Instance(0);
        EXPECT_NE(manager, nullptr);
        return manager;
    }

    CTempHome m_home;
    std::string m_folder;
};

// Bad indexes are answered in different ways: Instance gives null for 1 and -1, while IsAlive
// gives 0 for 7 but throws for -1.
TEST_F(ConverterManagerTest, OneManagerForDeviceZeroOnly) {
    EXPECT_EQ(CConverterManager::Instance(1), nullptr);
    EXPECT_EQ(CConverterManager::Instance(-1), nullptr);
    CConverterManager* manager = Manager();
    EXPECT_EQ(CConverterManager::Instance(0), manager);
    EXPECT_EQ(CConverterManager::IsInstanceAlive(0), 1);
    EXPECT_EQ(CConverterManager::IsAlive(7), 0);
    EXPECT_THROW(CConverterManager::IsAlive(-1), std::invalid_argument);

    CConverterManager::DeleteInstance(0);
    EXPECT_EQ(CConverterManager::IsAlive(0), 0);
    CConverterManager::InitSmartShell(3);
    EXPECT_EQ(CConverterManager::IsAlive(2), 0);
    EXPECT_NE(CConverterManager::Instance(0), nullptr) << "an empty table is set back to one slot";
}

TEST_F(ConverterManagerTest, TypeComesFromTheSettingAndIsWrittenBack) {
    CXmlConfig* config = CXmlConfig::Instance();
    EXPECT_EQ(Manager()->GetCpDatabaseFileType(), DATABASE_TEXT);
    EXPECT_EQ(config->GetChildText(kTypeKey), "0");

    // The setting is changed while no manager exists, so the next Manager() call starts from the
    // stored value rather than from a type it already holds.
    CConverterManager::DeleteInstance(0);
    config->SetAttribute(kTypeKey, "1");
    EXPECT_EQ(Manager()->GetCpDatabaseFileType(), DATABASE_ACCESS);
    Manager()->SetCpDatabaseFileType(DATABASE_TEXT);
    EXPECT_EQ(Manager()->GetCpDatabaseFileType(), DATABASE_TEXT);
    EXPECT_EQ(config->GetChildText(kTypeKey), "0");

    CConverterManager::DeleteInstance(0);
    config->SetAttribute(kTypeKey, "7");
    EXPECT_EQ(Manager()->GetCpDatabaseFileType(), DATABASE_TEXT) << "only 1 selects Access";
}

TEST_F(ConverterManagerTest, LoadsOnceUntilTheVersionChanges) {
    // Capture starts before the first load, because the counts at the end cover all three
    // LoadDatabase calls: two done, one cancelled.
    CLogCapture log;
    InstallFixture();
    CConverterManager* manager = Manager();
    EXPECT_EQ(manager->GetCpVersionFromFile(), 20240517u);
    ASSERT_EQ(manager->LoadDatabase(), 1);
    EXPECT_EQ(manager->GetCpVersion(), 20240517);
    EXPECT_EQ(manager->GetDBBuildInfo(), "FW 1.2.3 build 2024-05-17 12:00:00");

    // The lookups answer from the loaded set.
    ASSERT_TRUE(manager->GetReportRecord(0, 5001, false));
    EXPECT_EQ(manager->GetReportRecord(0, 5001, false)->m_moduleName, "LTE_RRC_BCCH_BCH_DUMP");
    EXPECT_FALSE(manager->GetReportRecord(0, 1101, false));
    ASSERT_TRUE(manager->GetCommandRecord(0, 1101, false));
    uint32_t moduleId = 0, messageId = 0;
    EXPECT_EQ(manager->VantraceNameToID("EXCEP_PRINT", "zr_assert_start", moduleId, messageId, 1),
              1);
    EXPECT_EQ(messageId, 4001u);
    // The joined key has underscores in both halves, PS_DUMP and PsifDumpDLPacket_1, so it cannot
    // simply be split at the first or the last one.
    EXPECT_EQ(manager->VantraceNameToIDEx("PS_DUMP_PsifDumpDLPacket_1", moduleId, messageId, 1), 1);
    EXPECT_EQ(messageId, 6002u);
    std::vector<uint32_t> modules, messages;
    // An empty sub name selects the module's messages; the vector comparison also fixes their
    // order, 6002 before 6001.
    EXPECT_EQ(manager->VantraceNameToIDArray("PS_DUMP", "", modules, messages, 0, 1), 1);
    EXPECT_EQ(messages, (std::vector<uint32_t>{6002, 6001}));
    std::string format;
    EXPECT_EQ(manager->GetCommandRecordReportLine(format, "L1_MEAS", "SetThreshold", 0), 1);
    EXPECT_EQ(format, "void set_threshold(int rsrp, int snr)");
    int count = 0;
    manager->GetMaxVantraceIDs(0, 0, count);
    EXPECT_EQ(count, 33);
    CMemoryTree tree;
    manager->InitCategoryTreeCtrl(&tree, 0, false, true, false, false, nullptr);
    EXPECT_NE(tree.Dump().find("EXCEP_PRINT\n  zr_assert_info=4002\n  zr_assert_start=4001\n"),
              std::string::npos);
    EXPECT_NE(manager->GetMessageIndexFromTreeItemData(4001), 0xFFFFFFFFu);
    std::string protocol;
    EXPECT_EQ(manager->GetProtString("LTE_RRC_BCCH_BCH_DUMP", protocol), 1);
    EXPECT_EQ(protocol, "LTE-RRC.BCCH.BCH");
    EXPECT_EQ(manager->IsAsn1Message("PS_DUMP"), 0);

    // Unchanged version: nothing is reloaded and the payload cache stays.
    const uint8_t payload[] = {0x68, 0xA4, 0x00};
    // The cached payload is the probe: it survives a load that is cancelled and is gone after a
    // real one.
    manager->SetASN1Data(7, "LTE_RRC_BCCH_BCH_DUMP", payload, 3);
    EXPECT_EQ(manager->LoadDatabase(), 1);
    EXPECT_TRUE(manager->GetASN1Data(7));

    // A new version is loaded, and the cache is cleared.
    WriteText(Reports(), "DbVersion\n9\n<end>\nEnumVals\n1,5,0,0,NEW,ONE,P_INFO,f\n<end>\n");
    // Version 9 is lower than 20240517, so a different version is enough to load and a higher one
    // is not required. The new set replaces the old one: 5 is found and 5001 is gone.
    EXPECT_EQ(manager->LoadDatabase(), 1);
    EXPECT_EQ(manager->GetCpVersion(), 9);
    EXPECT_TRUE(manager->GetReportRecord(0, 5, false));
    EXPECT_FALSE(manager->GetReportRecord(0, 5001, false));
    EXPECT_FALSE(manager->GetASN1Data(7));

    EXPECT_EQ(
        log.Matching("Cancelled Load database due to CpVersion and ApVersion not changed").size(),
        1u);
    EXPECT_EQ(log.Matching("LoadDatabase Done. SessionID:").size(), 2u);
}

TEST_F(ConverterManagerTest, FailedLoadsKeepTheTablesAndSayWhy) {
    // prepare spoils a database that has just loaded well, boxes lists the expected texts in
    // order, and logged is a piece of a log line. An empty boxes list means that the failure shows
    // no message box.
    struct Case {
        const char* name;
        std::function<void(ConverterManagerTest&)> prepare;
        std::function<std::vector<std::string>(ConverterManagerTest&)> boxes;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"empty database folder", [](ConverterManagerTest&) { CConverterManager::SetDBPath(""); },
         [](ConverterManagerTest&) { return std::vector<std::string>{kFileNotExists}; },
         "strDBPath is empty"},
        {"missing reports.txt",
         [](ConverterManagerTest& t) { std::filesystem::remove(t.Reports()); },
         [](ConverterManagerTest& t) {
             return std::vector<std::string>{"File Not Exists. (" + t.Reports() + ")",
                                             kFileNotExists};
         },
         "GetCpVersionFromFile_ return File Not Exists"},
        {"no DbVersion section",
         [](ConverterManagerTest& t) { WriteText(t.Reports(), "EnumVals\n<end>\n"); },
         [](ConverterManagerTest&) {
             return std::vector<std::string>{
                 "Load Database failed due to:\nGetCpVersionFromFile_ return Table Not Exists"};
         },
         "GetCpVersionFromFile_ return Table Not Exists"},
        {"Access type: nothing is available to load",
         [](ConverterManagerTest& t) {
             WriteText(t.m_folder + "/UE_Commands.mdb", "mdb");
             CConverterManager::Instance(0)->SetCpDatabaseFileType(DATABASE_ACCESS);
         },
         [](ConverterManagerTest&) { return std::vector<std::string>{}; },
         "Access databases are not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLogCapture log;
        InstallFixture();
        // The path and the type are set again in each round: the first case empties the static
        // path, and a type choice is written to the config, which outlives the manager.
        CConverterManager::SetDBPath(m_folder);
        CConverterManager* manager = Manager();
        manager->SetCpDatabaseFileType(DATABASE_TEXT);
        ASSERT_EQ(manager->LoadDatabase(), 1);
        const uint8_t payload[] = {1};
        manager->SetASN1Data(1, "IP_PKG_DUMP", payload, 1);

        c.prepare(*this);
        CNotifierCapture notifier;
        // A UI runs lookups while a box is up: nothing may be locked then.
        notifier.onBox = [manager] {
            // This runs in the middle of LoadDatabase. A write lock is granted only when no other
            // holder is left, so it proves more than the lookup does; a load that kept its lock
            // could show up here as a hang.
            EXPECT_TRUE(manager->GetReportRecord(0, 2001, false));
            manager->LockToWrite();
            manager->Unlock();
        };
        EXPECT_EQ(manager->LoadDatabase(), 0);
        EXPECT_EQ(notifier.Texts(), c.boxes(*this));
        EXPECT_EQ(manager->GetCpVersion(), 20240517);
        EXPECT_TRUE(manager->GetReportRecord(0, 2001, false)) << "the tables stay";
        EXPECT_FALSE(log.Matching(c.logged).empty());
        CConverterManager::DeleteInstance(0);
    }
}

TEST_F(ConverterManagerTest, ALoadStartedFromAMessageBoxDoesNotWait) {
    CConverterManager* manager = Manager();
    CNotifierCapture notifier;
    bool nested = false;
    notifier.onBox = [&] {
        // The flag is set before the nested call because that call shows boxes too and would come
        // back in here without end. Both loads fail on the missing file with two boxes each, 2 + 2
        // = 4; a nested load that waited for the outer one would never return.
        if (!nested) {
            nested = true;
            EXPECT_EQ(manager->LoadDatabase(), 0);
        }
    };
    EXPECT_EQ(manager->LoadDatabase(), 0); // no reports.txt
    EXPECT_EQ(notifier.Texts().size(), 4u);
}

TEST_F(ConverterManagerTest, UpdateDatabaseFileCopiesIntoTheHomeDatabaseFolderOnly) {
    const std::string source = m_home / "incoming/new.txt";
    WriteText(source, "DbVersion\n55\n<end>\n");
    std::filesystem::create_directories(m_home / "incoming/folder");
    struct Case {
        const char* name;
        std::string source;
        int device;
        std::string fileName;
        int result;
    };
    const std::vector<Case> cases = {
        {"missing source", m_home / "incoming/none.txt", 0, "reports.txt", 0},
        {"source is a folder", m_home / "incoming/folder", 0, "reports.txt", 0},
        {"device 1", source, 1, "reports.txt", 0},
        {"negative device", source, -1, "reports.txt", 0},
        {"name with a folder", source, 0, "../reports.txt", 0},
        {"name with a backslash", source, 0, "sub\\reports.txt", 0},
        {"dot dot", source, 0, "..", 0},
        {"empty name", source, 0, "", 0},
        {"a plain name", source, 0, "reports.txt", 1},
    };
    CConverterManager* manager = Manager();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(manager->UpdateDatabaseFile(c.source, c.device, c.fileName, false), c.result);
    }
    // One file in DB and nothing new in the home folder: "../reports.txt" would have landed beside
    // DB, and the backslash name would be listed in DB where a backslash is an ordinary file name
    // character.
    EXPECT_EQ(ListFolder(m_folder), std::vector<std::string>{"reports.txt"});
    EXPECT_EQ(ReadText(Reports()), "DbVersion\n55\n<end>\n");
    EXPECT_EQ(ListFolder(m_home.Path()), (std::vector<std::string>{"DB", "incoming", "orva.xml"}));
}

TEST_F(ConverterManagerTest, DatabaseFilesAreCopiedAndMeasured) {
    InstallFixture();
    CConverterManager* manager = Manager();
    manager->CopyDatabaseFiles(m_home / "copy/a", 0);
    EXPECT_EQ(ReadText(m_home / "copy/a/reports.txt"), ReadText(FixturePath("reports.txt")));

    // Both lists are extended, not replaced. The total adds each listed size, the caller's 100
    // included, to the value it starts with: 1 + 100 + the size of reports.txt.
    std::vector<std::string> paths{"/elsewhere/x.bin"};
    std::vector<uint32_t> sizes{100};
    uint32_t total = 1;
    manager->SizeOfDatabaseFiles(0, paths, sizes, &total);
    const uint32_t size = static_cast<uint32_t>(std::filesystem::file_size(Reports()));
    EXPECT_EQ(paths, (std::vector<std::string>{"/elsewhere/x.bin", Reports()}));
    EXPECT_EQ(sizes, (std::vector<uint32_t>{100, size}));
    EXPECT_EQ(total, 1 + 100 + size);
    // The same list again: neither appended nor totalled.
    manager->SizeOfDatabaseFiles(0, paths, sizes, &total);
    EXPECT_EQ(paths.size(), 2u);
    EXPECT_EQ(total, 1 + 100 + size);

    manager->SetCpDatabaseFileType(DATABASE_ACCESS);
    WriteText(m_folder + "/UE_Commands.mdb", "u");
    WriteText(m_folder + "/NVM.mdb", "n");
    manager->CopyDatabaseFiles(m_home / "copy/b", 0);
    EXPECT_EQ(ListFolder(m_home / "copy/b"),
              (std::vector<std::string>{"NVM.mdb", "UE_Commands.mdb"}));
    std::vector<std::string> none;
    std::vector<uint32_t> noSizes{5};
    uint32_t accessTotal = 0;
    // With the Access type no path is added, yet the size already listed is totalled: 0 + 5 = 5.
    manager->SizeOfDatabaseFiles(0, none, noSizes, &accessTotal);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(accessTotal, 5u);
    EXPECT_EQ(manager->GetCpVersionFromFile(), 0xFFFFFFFFu);
}

TEST_F(ConverterManagerTest, RecordsOutliveTheirManager) {
    InstallFixture();
    ASSERT_EQ(Manager()->LoadDatabase(), 1);
    // The pointer is taken while the manager lives and read after it is gone, so the record's
    // lifetime has to hang on the pointer and not on the manager.
    const EnumValsRecordPtr held = Manager()->GetReportRecord(0, 8001, false);
    CConverterManager::DeleteInstance(0);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->m_formatLine, "QUILN_TRACE \"pci:%d, earfcn:%u, rsrp:%d[3]\"");
}

// Four threads look up records while the database is replaced and reloaded again and again.
// Every answer must come from one whole database: the two generated variants share ids and
// names but not module ids or format lines.
TEST_F(ConverterManagerTest, LookupsOnFourThreadsDuringReloads) {
    constexpr int kRecords = 3000;
    constexpr int kReloads = 30;
    const std::string variants[2] = {m_home / "gen/a.txt", m_home / "gen/b.txt"};
    std::filesystem::create_directories(m_home / "gen");
    // Variant v is written with version 100 + v, so a set's version tells which variant its
    // records must come from.
    for (int v = 0; v < 2; ++v)
        ASSERT_TRUE(ReportsGenerator::Write(variants[v], kRecords, 100 + v, v));
    ASSERT_TRUE(CDBUtils::CopyOverFile(variants[0], Reports()));
    CConverterManager* manager = Manager();
    ASSERT_EQ(manager->LoadDatabase(), 1);

    std::atomic<bool> done{false};
    std::atomic<int> lookups{0}, wrong{0}, missing{0};
    // Integer division tells the variants apart: a module id of 100042 gives 1, one below 100000
    // gives 0.
    auto variantOf = [](int32_t moduleId) { return moduleId / 100000; };
    auto checkRecord = [&](const EnumValsRecord* r, int i) {
        const int v = variantOf(r->m_moduleId);
        if (r->m_moduleId != ReportsGenerator::ModuleIdOf(i, v) ||
            r->m_formatLine != ReportsGenerator::FormatLineOf(i, v) ||
            r->m_subName != ReportsGenerator::SubNameOf(i))
            ++wrong;
    };
    auto reader = [&](int seed, bool direct) {
        std::vector<EnumValsRecordPtr> held;
        uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 1;
        // A reader goes on until done is set, and in any case for 200 rounds, which is where the
        // 800 lookups required at the end come from: 4 * 200.
        for (int round = 0; !done.load() || round < 200; ++round) {
            x = x * 1664525u + 1013904223u;
            int i = static_cast<int>(x % kRecords);
            // Report lookups do not find commands, so the index steps back to its neighbour. This
            // needs index 0 and the record before a command to be reports.
            if (ReportsGenerator::IsCommand(i))
                --i;
            const int id = ReportsGenerator::MessageIdOf(i);
            // The command channel reaches the database without the manager.
            const EnumValsRecordPtr r = direct ? CDBUtils::Instance(0)->GetRecord(0, id, 1)
                                               : manager->GetReportRecord(0, id, false);
            ++lookups;
            if (!r) {
                ++missing;
                continue;
            }
            checkRecord(r.get(), i);
            if (round % 64 == 0)
                held.push_back(r);

            uint32_t moduleId = 0, messageId = 0;
            const std::string key =
                ReportsGenerator::ModuleNameOf(i) + "_" + ReportsGenerator::SubNameOf(i);
            // A reload may fall between the two lookups, so the variant is taken from this
            // answer's own module id and not from the record above. The message id is the same in
            // both variants.
            if (manager->VantraceNameToIDEx(key, moduleId, messageId, 1) != 1 ||
                messageId != static_cast<uint32_t>(id) ||
                moduleId !=
                    static_cast<uint32_t>(ReportsGenerator::ModuleIdOf(i, variantOf(moduleId))))
                ++wrong;

            // One snapshot answers consistently with its own version.
            const TextDbTablesPtr set = CDBUtils::Instance(0)->GetTables();
            const EnumValsRecord* s = set->FindById(id);
            if (s == nullptr ||
                static_cast<uint32_t>(100 + variantOf(s->m_moduleId)) != set->Version())
                ++wrong;
        }
        // Records taken during the reloads are still whole.
        for (const EnumValsRecordPtr& r : held)
            checkRecord(r.get(), r->m_messageId - 1);
    };

    std::vector<std::thread> readers;
    // Threads 0 to 2 ask the manager, thread 3 goes straight to CDBUtils.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back(reader, t + 1, t == 3);
    // k % 2 alternates 1, 0, 1, so each file differs in version from the loaded one and no load is
    // cancelled. The checks are EXPECT, not ASSERT: leaving early would destroy threads that are
    // not joined and end the program.
    for (int k = 1; k <= kReloads; ++k) {
        EXPECT_TRUE(CDBUtils::CopyOverFile(variants[k % 2], Reports()));
        EXPECT_EQ(manager->LoadDatabase(), 1);
        EXPECT_EQ(manager->GetCpVersion(), 100 + k % 2);
    }
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_GE(lookups.load(), 800);
}

} // namespace
