// Tests of the text trace database: reading reports.txt and its edge cases, versions, lookups,
// category trees and the table sets that readers keep across loads.
#include "Cores/database/DBUtils.h"
#include "Cores/database/ConverterManager.h"

#include "TextDbTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Writes small text databases into a temporary home, loads them through CDBUtils and checks what
// its lookups, version readers and category trees then answer. A load replaces the set of tables
// behind the database object, and GetTables hands out the current set, which a reader may hold on
// to. Sections missing from a new file can leave earlier values in force, so several tests load
// the fixture first and then look for what survived. Lookups take a flag that is 1 for reports and
// 0 for commands.
class TextDbTest : public ::testing::Test {
protected:
    // Returns the full path, so a file can be written and loaded in one expression; the file goes
    // away with the temporary home.
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = m_home / name;
        WriteText(path, content);
        return path;
    }

    // Declared before m_db so that ORVA_HOME is set before the database object is built, and the
    // folder is removed only after that object is gone.
    CTempHome m_home;
    CDBUtils m_db{0};
};

TEST_F(TextDbTest, FixtureLoadsEverySectionAndAnswersTheLookups) {
    ASSERT_EQ(m_db.LoadDataBase(FixturePath("reports.txt")), 1);
    EXPECT_EQ(m_db.GetCpVersion(), 20240517);
    EXPECT_EQ(m_db.GetBuildInfo(), "FW 1.2.3 build 2024-05-17 12:00:00");
    int count = 0;
    m_db.GetMaxVantraceIDs(0, 0, count);
    // The count covers reports and commands together, the same 33 that IdCount gives for this
    // fixture in a later test.
    EXPECT_EQ(count, 33);

    const EnumValsRecordPtr rsrp = m_db.GetRecord(0, 2001, 1);
    ASSERT_TRUE(rsrp);
    EXPECT_EQ(rsrp->m_moduleId, 2);
    EXPECT_EQ(rsrp->m_kind, 0);
    EXPECT_EQ(rsrp->m_moduleName, "PHY_GRAPH");
    EXPECT_EQ(rsrp->m_subName, "SCellRsrpSnr");
    EXPECT_EQ(rsrp->m_printLevel, P_VALUE);
    EXPECT_EQ(rsrp->m_formatLine, "QUILN_TRACE \"rsrp:%d, snr:%d\"");

    // Reports and commands are told apart by the flag.
    EXPECT_FALSE(m_db.GetRecord(0, 2001, 0));
    ASSERT_TRUE(m_db.GetRecord(0, 2101, 0));
    EXPECT_FALSE(m_db.GetRecord(0, 2101, 1));
    EXPECT_FALSE(m_db.GetRecord(0, 999999, 1));

    uint32_t moduleId = 0, messageId = 0;
    EXPECT_EQ(m_db.VantraceNameToID("PLA_DRIVER", "Enter_Hibernate", moduleId, messageId, 1), 1);
    EXPECT_EQ(moduleId, 3u);
    EXPECT_EQ(messageId, 3001u);
    // ForceSleep is a command, so the report flag finds nothing and the command flag in the next
    // call finds 3101.
    EXPECT_EQ(m_db.VantraceNameToID("PLA_DRIVER", "ForceSleep", moduleId, messageId, 1), 0);
    EXPECT_EQ(m_db.VantraceNameToID("PLA_DRIVER", "ForceSleep", moduleId, messageId, 0), 1);
    EXPECT_EQ(messageId, 3101u);
    // This lookup compares names with case, unlike GetCommandRecordReportLine further down.
    EXPECT_EQ(m_db.VantraceNameToID("pla_driver", "Enter_Hibernate", moduleId, messageId, 1), 0);

    // The module name itself contains an underscore, so the joined name has to be looked up whole.
    // Splitting it at the first underscore, as ParseLogNameString does, would give PHY and GRAPH.
    EXPECT_EQ(m_db.VantraceNameToIDEx("PHY_GRAPH_TxPower", moduleId, messageId, 1), 1);
    EXPECT_EQ(messageId, 2004u);
    EXPECT_EQ(m_db.VantraceNameToIDEx("PHY_GRAPH_TxPower", moduleId, messageId, 0), 0);
    EXPECT_EQ(m_db.VantraceNameToIDEx("PHY_GRAPH_SetPeriod", moduleId, messageId, 0), 1);
    EXPECT_EQ(messageId, 2101u);

    std::string module = "untouched", sub = "untouched";
    int option = -1;
    EXPECT_EQ(m_db.GetReportEnumStrings(0, 8002, module, sub, &option), 1);
    EXPECT_EQ(module, "L1_MEAS");
    EXPECT_EQ(sub, "NpdschStats");
    EXPECT_EQ(option, 3);
    // Asking for the option limits the call to reports: command 8101 is refused and the option
    // falls from 3 to 0. With a null option pointer the same id is accepted.
    EXPECT_EQ(m_db.GetReportEnumStrings(0, 8101, module, sub, &option), 0);
    EXPECT_EQ(option, 0);
    EXPECT_EQ(module, "L1_MEAS");
    EXPECT_EQ(m_db.GetReportEnumStrings(0, 8101, module, sub, 0), 1);
    EXPECT_EQ(sub, "SetThreshold");

    // The format line of a command, names compared without regard to case.
    std::string format;
    EXPECT_EQ(m_db.GetCommandRecordReportLine(format, "pla_internal_cmd", "AT_CMD"), 1);
    EXPECT_EQ(format, "void at_cmd(char *text)");
    // TxPower exists only as a report in this module, and this call searches the commands.
    EXPECT_EQ(m_db.GetCommandRecordReportLine(format, "PHY_GRAPH", "TxPower"), 0);
}

// One generated file per edge case of the format; each check runs on a fresh database that
// already holds the fixture, so that what a file keeps from before shows too.
struct EdgeCase {
    const char* name;
    std::string content;
    int loadResult;
    // The version expected after the second load. 20240517 is the one of the fixture, so it stands
    // for a file that set no version of its own.
    long version;
    // Gets the path besides the database because the version lookups read the file itself and not
    // the loaded tables.
    std::function<void(CDBUtils&, const std::string& path)> check;
};

TEST_F(TextDbTest, EdgeCasesOfTheFormat) {
    const std::vector<EdgeCase> cases = {
        {"two version lines: loading takes the last, the lookup the first",
         "DbVersion\n1234,5\n1300\n<end>\n", 1, 1300,
         [](CDBUtils& db, const std::string& path) {
             // The number ends at the comma, so "1234,5" reads as 1234, while the load has moved
             // on to the last line and 1300.
             EXPECT_EQ(db.ReadCpVersion(path), 1234u);
             uint32_t version = 0;
             EXPECT_EQ(db.ReadCpVersion(path, version), CDBUtils::ERR_NO_ERROR);
             EXPECT_EQ(version, 1234u);
         }},
        {"a blank last version line: loading reads 0 from it, the lookup the first line",
         "DbVersion\n1234\n\n<end>\n", 1, 0,
         [](CDBUtils& db, const std::string& path) {
             EXPECT_EQ(db.ReadCpVersion(path), 1234u);
             EXPECT_EQ(db.GetTables()->Version(), 0u);
         }},
        {"a comma inside the format line",
         "EnumVals\n7,100,0,0,MOD,SUB,P_value,QUILN_TRACE \"a:%d, b:%d\", extra\n<end>\n", 1,
         20240517,
         [](CDBUtils& db, const std::string&) {
             // Only the first seven commas separate fields: 7, 100, 0, 0, MOD, SUB, P_value. The
             // eighth field runs to the end of the line, so format texts may hold commas without
             // any escaping.
             const EnumValsRecordPtr r = db.GetRecord(0, 100, 1);
             ASSERT_TRUE(r);
             EXPECT_EQ(r->m_moduleId, 7);
             EXPECT_EQ(r->m_printLevel, P_VALUE);
             EXPECT_EQ(r->m_moduleName, "MOD");
             EXPECT_EQ(r->m_subName, "SUB");
             EXPECT_EQ(r->m_formatLine, "QUILN_TRACE \"a:%d, b:%d\", extra");
             // The file has no version or build information: the earlier ones stay.
             EXPECT_EQ(db.GetBuildInfo(), "FW 1.2.3 build 2024-05-17 12:00:00");
             EXPECT_FALSE(db.GetRecord(0, 2001, 1)) << "the earlier records are gone";
         }},
        {"lower-case txtdbheader: the newer form changes nothing",
         "txtdbheader\nDbVersion\n5\n<end>\nEnumVals\n1,77,0,0,NEW,REC,P_INFO,x\n<end>\n", 1,
         20240517,
         [](CDBUtils& db, const std::string& path) {
             // The load reports success for the newer form but takes nothing from it: neither
             // version 5 nor record 77 arrives, and the fixture's records stay.
             EXPECT_EQ(db.IsOldFormatTxt(path), 0);
             EXPECT_TRUE(db.GetRecord(0, 2001, 1));
             EXPECT_FALSE(db.GetRecord(0, 77, 1));
         }},
        {"section names with trailing blanks are not sections",
         "DbVersion \n99\n<end>\nEnumVals  \n1,77,0,0,NEW,REC,P_INFO,x\n<end>\nBuildInfo\t\nb\n", 1,
         20240517,
         [](CDBUtils& db, const std::string&) {
             // Starts at -1 so that the 0 proves the call wrote it. Unlike the newer form above,
             // this file does replace the records, with none, while version and build information
             // are kept.
             int count = -1;
             db.GetMaxVantraceIDs(0, 0, count);
             EXPECT_EQ(count, 0);
             EXPECT_EQ(db.GetBuildInfo(), "FW 1.2.3 build 2024-05-17 12:00:00");
         }},
        {"short lines still give records", "EnumVals\n5,200,1\n9\n\n1,300,2,4,MOD\n<end>\n", 1,
         20240517,
         [](CDBUtils& db, const std::string&) {
             // "5,200,1": the kind field has no separator, so it is 0 and "1" is the format.
             const EnumValsRecordPtr r200 = db.GetRecord(0, 200, 1);
             ASSERT_TRUE(r200);
             EXPECT_EQ(r200->m_moduleId, 5);
             EXPECT_EQ(r200->m_moduleName, "");
             EXPECT_EQ(r200->m_formatLine, "1");
             // "9" and the empty line both have message id 0; the first one wins.
             const EnumValsRecordPtr r0 = db.GetRecord(0, 0, 1);
             // A line without any comma becomes the format text with its numbers at 0, so even a
             // blank line makes a record and takes part in the id order.
             ASSERT_TRUE(r0);
             EXPECT_EQ(r0->m_formatLine, "9");
             // Kind 2 is found by neither flag but is listed with the commands.
             EXPECT_FALSE(db.GetRecord(0, 300, 1));
             EXPECT_FALSE(db.GetRecord(0, 300, 0));
             uint32_t moduleId = 0, messageId = 0;
             // In "1,300,2,4,MOD" the fifth field has no comma after it, so MOD is the format text
             // and both names are empty.
             EXPECT_EQ(db.VantraceNameToID("", "", moduleId, messageId, 0), 1);
             EXPECT_EQ(messageId, 300u);
             // Two empty names join to a single underscore. The lines with ids 200, 0 and 0 all
             // carry that name among the reports, and 200 stands first.
             EXPECT_EQ(db.VantraceNameToIDEx("_", moduleId, messageId, 1), 1);
             EXPECT_EQ(messageId, 200u) << "name table: first line wins";
             int count = 0;
             db.GetMaxVantraceIDs(0, 0, count);
             // Four lines but three distinct ids: 200, 0 and 300.
             EXPECT_EQ(count, 3);
         }},
        {"CR LF line ends, lower-case section names, no line end at the end",
         "dbversion\r\n 77\r\n<END>\r\nbuildinfo\r\none\r\n\r\n<end>\r\nENUMVALS\r\n"
         "-3,+12,0,2147483648,M,S,P_ERROR,fmt\r\n<end>",
         1, 77,
         [](CDBUtils& db, const std::string&) {
             EXPECT_EQ(db.GetBuildInfo(), "one");
             // The id was written as "+12", so a leading plus sign is accepted, as is the minus of
             // module -3.
             const EnumValsRecordPtr r = db.GetRecord(0, 12, 1);
             ASSERT_TRUE(r);
             EXPECT_EQ(r->m_moduleId, -3);
             // 2147483648 is one above the largest 32-bit signed value and is held at 2147483647
             // instead of wrapping to a negative number.
             EXPECT_EQ(r->m_option, 2147483647) << "numbers saturate";
             EXPECT_EQ(r->m_printLevel, P_ERROR);
             EXPECT_EQ(r->m_formatLine, "fmt");
         }},
        {"a repeated message id: the first line wins the id, both are listed",
         "EnumVals\n1,100,0,0,A,FIRST,P_INFO,first\n2,100,0,0,B,SECOND,P_INFO,second\n<end>\n", 1,
         20240517,
         [](CDBUtils& db, const std::string&) {
             EXPECT_EQ(db.GetRecord(0, 100, 1)->m_formatLine, "first");
             uint32_t moduleId = 0, messageId = 0;
             // The second line lost id 100 to the first but can still be reached by its own name,
             // which leads to its own module 2.
             EXPECT_EQ(db.VantraceNameToID("B", "SECOND", moduleId, messageId, 1), 1);
             EXPECT_EQ(moduleId, 2u);
         }},
        {"DbVersion followed by <end> has no version; a later section has",
         "DbVersion\n<end>\nDbVersion\n4711\n<end>\n", 1, 4711,
         [](CDBUtils& db, const std::string& path) { EXPECT_EQ(db.ReadCpVersion(path), 4711u); }},
        {"texts that are not UTF-8 are read as code page 936",
         "BuildInfo\n\xB2\xE2\xCA\xD4\n<end>\nEnumVals\n1,5,0,0,\xC4\xA3\xBF\xE9,S,P_INFO,f\n<end>"
         "\n",
         1, 20240517,
         [](CDBUtils& db, const std::string&) {
             // Four input bytes form two double-byte characters, each of which takes three bytes
             // in UTF-8, so six bytes are expected.
             EXPECT_EQ(db.GetBuildInfo(), "\xE6\xB5\x8B\xE8\xAF\x95");
             EXPECT_EQ(db.GetRecord(0, 5, 1)->m_moduleName, "\xE6\xA8\xA1\xE5\x9D\x97");
         }},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDBUtils db(0);
        ASSERT_EQ(db.LoadDataBase(FixturePath("reports.txt")), 1);
        const std::string path = Write("case.txt", c.content);
        // The database already holds the fixture here, so the version and the checks below see a
        // replacement and not a first load.
        EXPECT_EQ(db.LoadDataBase(path), c.loadResult);
        EXPECT_EQ(db.GetCpVersion(), c.version);
        c.check(db, path);
    }
}

TEST_F(TextDbTest, VersionLookupErrors) {
    struct Case {
        const char* name;
        std::string path;
        CDBUtils::EErrorCode code;
    };
    const std::string folder = m_home / "folder";
    std::filesystem::create_directories(folder);
    const std::vector<Case> cases = {
        {"missing file", m_home / "missing.txt", CDBUtils::ERR_FILE_NOT_EXISTS},
        {"a folder", folder, CDBUtils::ERR_FILE_NOT_EXISTS},
        {"no DbVersion section", Write("none.txt", "EnumVals\n<end>\n"),
         CDBUtils::ERR_TABLE_NOT_EXISTS},
        {"DbVersion followed only by <end>", Write("end.txt", "DbVersion\n<end>\n"),
         CDBUtils::ERR_TABLE_NOT_EXISTS},
        {"DbVersion on the last line", Write("last.txt", "DbVersion"),
         CDBUtils::ERR_TABLE_NOT_EXISTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to 0 so that the check shows a failed lookup overwrites the output with
        // 0xFFFFFFFF.
        uint32_t version = 0;
        EXPECT_EQ(m_db.ReadCpVersion(c.path, version), c.code);
        EXPECT_EQ(version, 0xFFFFFFFFu);
        // The form without an output has no error code, so a missing file and a missing section
        // both come back as this one value.
        EXPECT_EQ(m_db.ReadCpVersion(c.path), 0xFFFFFFFFu);
    }
    EXPECT_EQ(m_db.ReadCpVersion(""), 0xFFFFFFFFu);
    EXPECT_STREQ(CDBUtils::ErrorCodeString(4), "Table Not Exists");
    EXPECT_STREQ(CDBUtils::ErrorCodeString(42), "Unknown Error");
}

TEST_F(TextDbTest, VersionFromFileShowsTheMissingFileAndSkipsTheAccessType) {
    // Must exist before the first failing call, since it collects the message boxes shown from
    // then on.
    CNotifierCapture notifier;
    const std::string missing = m_home / "missing.txt";
    uint32_t version = 5;
    EXPECT_EQ(m_db.GetCpVersionFromFile(missing, version), CDBUtils::ERR_FILE_NOT_EXISTS);
    EXPECT_EQ(notifier.Texts(), std::vector<std::string>{"File Not Exists. (" + missing + ")"});

    // With a list given, the text is appended there for the caller to show later, so the notifier
    // still holds only the box of the first call.
    std::vector<std::string> deferred;
    EXPECT_EQ(m_db.GetCpVersionFromFile(missing, version, &deferred),
              CDBUtils::ERR_FILE_NOT_EXISTS);
    EXPECT_EQ(deferred.size(), 1u);
    EXPECT_EQ(notifier.Texts().size(), 1u) << "a deferred box is not shown";

    const std::string mdb = Write("UE_Commands.mdb", "not a text database");
    m_db.SetCpDatabaseFileType(DATABASE_ACCESS);
    // For the Access type the file is not read: the call reports success and leaves the 5 alone. A
    // caller must therefore not take ERR_NO_ERROR as proof that a version was stored.
    version = 5;
    EXPECT_EQ(m_db.GetCpVersionFromFile(mdb, version), CDBUtils::ERR_NO_ERROR);
    EXPECT_EQ(version, 5u);
    // With no caller's value to leave alone, this form gives 0xFFFFFFFF, the same as for a failed
    // lookup.
    EXPECT_EQ(m_db.GetCpVersionFromFile(mdb), 0xFFFFFFFFu);
    EXPECT_EQ(m_db.LoadDataBase(FixturePath("reports.txt")), 0) << "Access databases load nothing";
    m_db.SetNvmMDBPath("/db/NVM.mdb");
    EXPECT_EQ(m_db.GetNvmMDBPath(), "/db/NVM.mdb");

    m_db.SetCpDatabaseFileType(DATABASE_TEXT);
    // Under the text type the setter is ignored, but the getter still returns the path stored
    // earlier.
    m_db.SetNvmMDBPath("/other/NVM.mdb");
    EXPECT_EQ(m_db.GetNvmMDBPath(), "/db/NVM.mdb") << "kept for the Access type only";
}

TEST_F(TextDbTest, LoadingWhatCannotBeLoaded) {
    // Loaded first so that the later checks can show that none of the failed attempts disturbed
    // the version or the records.
    ASSERT_EQ(m_db.LoadDataBase(FixturePath("reports.txt")), 1);
    EXPECT_EQ(m_db.LoadDataBase(""), 0);
    EXPECT_EQ(m_db.LoadDataBase(m_home / "missing.txt"), 0);
    std::string error;
    EXPECT_EQ(m_db.BuildCpDBFromText("", error), 1) << "an empty path changes nothing";
    // Returns 1 even for a missing file, where LoadDataBase returns 0, so this result does not
    // tell whether anything was loaded.
    EXPECT_EQ(m_db.BuildCpDBFromText(m_home / "missing.txt", error), 1);
    EXPECT_EQ(m_db.GetCpVersion(), 20240517);
    EXPECT_TRUE(m_db.GetRecord(0, 2001, 1));
    EXPECT_EQ(m_db.IsOldFormatTxt(""), 0);
    // A file counts as new only by its TxtDbHeader line, so an empty one is old. The CR before the
    // line end does not spoil the match.
    EXPECT_EQ(m_db.IsOldFormatTxt(Write("empty.txt", "")), 1);
    EXPECT_EQ(m_db.IsOldFormatTxt(Write("new.txt", "TxtDbHeader\r\n")), 0);
}

// The name is cut at the first underscore and the sub ends at the second. "A_B_C" gives A and B
// and drops C; "a__b" gives an empty sub, the text between its two underscores.
TEST_F(TextDbTest, NameParsing) {
    struct Case {
        const char* name;
        const char* module;
        const char* sub;
    };
    const std::vector<Case> cases = {
        {"A_B_C", "A", "B"},
        {"PHY_TxPower", "PHY", "TxPower"},
        {"NoUnderscore", "NoUnderscore", "kept"},
        {"_lead", "", "lead"},
        {"trail_", "trail", ""},
        {"a__b", "a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to show which outputs are written: without an underscore the module gets the
        // whole name and the sub keeps its old value.
        std::string module = "kept", sub = "kept";
        CDBUtils::ParseLogNameString(c.name, module, sub);
        EXPECT_EQ(module, c.module);
        EXPECT_EQ(sub, c.sub);
    }
}

TEST_F(TextDbTest, IdArraysOfAModuleOrOneSub) {
    ASSERT_EQ(m_db.LoadDataBase(FixturePath("reports.txt")), 1);
    std::vector<uint32_t> modules, messages;
    // An unknown module with an empty sub still returns 1, with nothing added, whereas a named sub
    // that does not exist returns 0. Callers of the first form must look at the arrays.
    EXPECT_EQ(m_db.VantraceNameToIDArray("NO_SUCH_MODULE", "", modules, messages, 0, 1), 1);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(m_db.VantraceNameToIDArray("PHY_GRAPH", "NoSuchSub", modules, messages, 0, 1), 0);
    EXPECT_EQ(m_db.VantraceNameToIDArray("PHY_GRAPH", "TxPower", modules, messages, 0, 1), 1);
    EXPECT_EQ(messages, std::vector<uint32_t>{2004});
    // Every sub of the module, in sub-name order, appended.
    EXPECT_EQ(m_db.VantraceNameToIDArray("PHY_GRAPH", "", modules, messages, 0, 1), 1);
    // The leading 2004 is left from the call before, because results are appended. The other four
    // follow sub names and not ids, which is why 2004 (TxPower) comes last.
    EXPECT_EQ(messages, (std::vector<uint32_t>{2004, 2003, 2002, 2001, 2004}));
    EXPECT_EQ(modules, (std::vector<uint32_t>{2, 2, 2, 2, 2}));
    // Only the message ids are cleared, so from here on the two arrays no longer run in parallel.
    messages.clear();
    EXPECT_EQ(m_db.VantraceNameToIDArray("PHY_GRAPH", "", modules, messages, 0, 0), 1);
    EXPECT_EQ(messages, std::vector<uint32_t>{2101});
}

TEST_F(TextDbTest, CategoryTreesAndTheirMessageIndexes) {
    // The lines are out of order on purpose: modules and subs are sorted by name, which turns 30,
    // 10, 20 into 20, 10, 30. The line with kind 1 is a command and stays out of the report tree.
    const std::string path =
        Write("tree.txt", "EnumVals\n1,30,0,0,ZMOD,b,P_INFO,x\n1,10,0,0,ZMOD,a,P_INFO,x\n"
                          "2,20,0,0,AMOD,c,P_INFO,x\n2,40,1,0,AMOD,cmd,P_INFO,x\n<end>\n");
    ASSERT_EQ(m_db.LoadDataBase(path), 1);

    // Without a filled tree the index numbers the report categories.
    EXPECT_EQ(m_db.GetMessageIndexFromTreeItemData(20), 0u);
    EXPECT_EQ(m_db.GetMessageIndexFromTreeItemData(10), 1u);
    EXPECT_EQ(m_db.GetMessageIndexFromTreeItemData(30), 2u);
    EXPECT_EQ(m_db.GetMessageIndexFromTreeItemData(40), 0xFFFFFFFFu);

    CMemoryTree tree;
    // Starts with a stale entry so that the check can see the map being emptied.
    TreeItemMap itemMap{{1, 1}};
    m_db.InitCategoryTreeCtrl(&tree, 0, true, true, true, false, &itemMap);
    EXPECT_EQ(tree.Dump(), "All\n  Comm\n    AMOD\n      c=20\n    ZMOD\n      a=10\n      b=30\n");
    EXPECT_TRUE(itemMap.empty()) << "emptied, and not filled by this form";

    m_db.InitCategoryTreeCtrl(&tree, 1, false, true, false, false, nullptr);
    EXPECT_EQ(tree.Dump(), "AMOD\n  cmd=40\n");
    // The numbering follows the tree filled last: command 40, unknown a moment ago, is now 0, and
    // report 20 is no longer found.
    EXPECT_EQ(m_db.GetMessageIndexFromTreeItemData(40), 0u) << "numbered from the command tree";
    EXPECT_EQ(m_db.GetMessageIndexFromTreeItemData(20), 0xFFFFFFFFu);

    m_db.InitCategoryTreeCtrl(&tree, 0, true, false, true, false, nullptr);
    EXPECT_EQ(tree.Dump(), "All=0\n") << "without signals only the top item";

    // The client form fills the item map it is given.
    const TextDbTablesPtr tables = m_db.GetTables();
    TreeItemMap leaves;
    // The client form adds below the given parent, so the old items are cleared here first.
    tree.DeleteAllItems();
    m_db.InitClientSignalCategoryTreeCtrl(&tree, ITreeSink::kRoot, tables,
                                          &tables->ReportCategories(), false, &leaves);
    // Only the three messages are entered, keyed by message id; the module nodes above them are
    // not.
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(tree.TextOf(leaves.at(30)), "b");

    // A new load renumbers: an index built from the old set is not used.
    ASSERT_EQ(m_db.LoadDataBase(Write("tree2.txt", "EnumVals\n1,40,0,0,X,y,P_INFO,x\n<end>\n")), 1);
    // Id 40 is now a report, the only one in the new file, and so gets index 0, while 30 went away
    // with the old set.
    EXPECT_EQ(m_db.GetMessageIndexFromTreeItemData(40), 0u);
    EXPECT_EQ(m_db.GetMessageIndexFromTreeItemData(30), 0xFFFFFFFFu);
}

TEST_F(TextDbTest, RecordsAndSetsStayValidAcrossLoadsWhileHeld) {
    ASSERT_EQ(m_db.LoadDataBase(FixturePath("reports.txt")), 1);
    // The record and the set are taken before the second load, which drops both from the database;
    // only these two handles still reach them.
    const EnumValsRecordPtr held = m_db.GetRecord(0, 4001, 1);
    const TextDbTablesPtr set = m_db.GetTables();
    ASSERT_TRUE(held);

    ASSERT_EQ(m_db.LoadDataBase(Write("other.txt", "DbVersion\n7\n<end>\nEnumVals\n<end>\n")), 1);
    EXPECT_FALSE(m_db.GetRecord(0, 4001, 1));
    EXPECT_EQ(m_db.GetCpVersion(), 7);
    // What was taken before the load is whole and unchanged.
    EXPECT_EQ(held->m_formatLine, "QUILN_TRACE \"assert in %s at line %d\"");
    EXPECT_EQ(set->Version(), 20240517u);
    // Same address, not just equal content: GetRecord hands out the record inside the set and not
    // a copy.
    EXPECT_EQ(set->FindById(4001), held.get());
    EXPECT_EQ(set->IdCount(), 33u);
}

TEST_F(TextDbTest, ManyRecordsAreAllFoundById) {
    // Enough ids, spread and negative, to fill the open-addressed id index.
    std::string content = "EnumVals\n";
    std::vector<int32_t> ids;
    for (int i = 0; i < 5000; ++i) {
        // Signs alternate and the size grows by 7919 each time: 3, -7922, 15841 and so on. The ids
        // are therefore distinct, and the largest, about 39.6 million, fits in 32 bits.
        const int32_t id = (i % 2 ? -1 : 1) * (i * 7919 + 3);
        ids.push_back(id);
        content += "1," + std::to_string(id) + ",0,0,M,S" + std::to_string(i) + ",P_INFO,f" +
                   std::to_string(i) + "\n";
    }
    content += "<end>\n";
    ASSERT_EQ(m_db.LoadDataBase(Write("many.txt", content)), 1);
    for (size_t i = 0; i < ids.size(); ++i) {
        // A negative id goes in as its unsigned bit pattern and must still match the signed number
        // in the file.
        const EnumValsRecordPtr r = m_db.GetRecord(0, static_cast<unsigned>(ids[i]), 1);
        ASSERT_TRUE(r) << ids[i];
        EXPECT_EQ(r->m_formatLine, "f" + std::to_string(i));
    }
    // The smallest size among the ids is 3, so 2 is surely absent; the search has to end although
    // the index is well filled.
    EXPECT_FALSE(m_db.GetRecord(0, 2, 1));
    EXPECT_FALSE(m_db.GetTables()->IdIndexIsSorted()) << "ordinary ids stay hashed";
    EXPECT_FALSE(m_db.GetTables()->NameIndexIsSorted());
    const std::vector<const EnumValsRecord*>& ordered = m_db.GetTables()->RecordsById();
    EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end(),
                               [](const EnumValsRecord* a, const EnumValsRecord* b) {
                                   return a->m_messageId < b->m_messageId;
                               }));
}

// The hash of the name index, to craft names that share one home slot.
uint64_t NameHash(const std::string& key) {
    // Has to give the same result as the hash inside the name index. If that one changes, the
    // names crafted with this copy no longer collide and the check for a sorted name index fails.
    uint64_t h = 0xCBF29CE484222325ull;
    // Read as unsigned, since a negative char would be sign-extended and alter the upper bits of
    // the hash.
    for (unsigned char c : key)
        h = (h ^ c) * 0x100000001B3ull;
    // Folds high bits down, multiplies and folds again, so that the top bits, which choose the
    // home slot, depend on the whole name.
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

TEST_F(TextDbTest, IdsAndNamesCraftedToCollideAreAllFound) {
    // Every id lands in the first slot of the id index (id * golden ratio == n mod 2^32), and
    // 100 names share the home slot of the name index.
    constexpr int kCount = 3000;
    // Twice 3000 is 6000; 2^12 = 4096 is too small and 2^13 = 8192 is enough. A change of kCount
    // may need a new value here.
    constexpr int kSlotBits = 13; // the smallest power of two of at least twice kCount
    std::vector<int32_t> ids;
    std::vector<std::string> subs;
    // The top 13 of the 64 bits are the slot number, hence the shift by 51. S0 sets the target, so
    // the search below finds it first.
    const uint64_t home = NameHash("M_S0") >> (64 - kSlotBits);
    // About one name in 8192 falls into the wanted slot, so 100 hits take some 800000 tries.
    for (int n = 0; subs.size() < 100; ++n)
        if (NameHash("M_S" + std::to_string(n)) >> (64 - kSlotBits) == home)
            subs.push_back("S" + std::to_string(n));
    std::string content = "EnumVals\n";
    for (int i = 0; i < kCount; ++i) {
        // The unsigned product wraps without undefined behaviour. Multiplied by the golden ratio
        // constant the ids give 1 to 3000, so small that their top bits are all zero. The factor
        // is odd, so no two ids are equal.
        ids.push_back(static_cast<int32_t>(340573321u * static_cast<uint32_t>(i + 1)));
        // After the 100 colliding names, each round adds one ordinary name, which keeps subs[i]
        // valid for every i.
        if (i >= static_cast<int>(subs.size()))
            subs.push_back("Plain" + std::to_string(i));
        // Every eighth line is a command, 375 of the 3000, so both flags are tried under
        // collisions.
        content += "1," + std::to_string(ids[i]) + "," + (i % 8 == 7 ? "1" : "0") + ",0,M," +
                   subs[i] + ",P_INFO,f" + std::to_string(i) + "\n";
    }
    // Repeated id and name: the first line keeps both.
    content += "2," + std::to_string(ids[5]) + ",0,0,M," + subs[6] + ",P_INFO,again\n<end>\n";
    ASSERT_EQ(m_db.LoadDataBase(Write("crafted.txt", content)), 1);

    const TextDbTablesPtr tables = m_db.GetTables();
    // Collisions this heavy move both indexes to their sorted form, while the ordinary ids of the
    // test before stay hashed. The lookups below must give the same answers either way.
    EXPECT_TRUE(tables->IdIndexIsSorted());
    EXPECT_TRUE(tables->NameIndexIsSorted());
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        // The flag is the reverse of the kind in the file: kind 1 is a command and is asked for
        // with 0.
        const int flag = i % 8 == 7 ? 0 : 1;
        const EnumValsRecordPtr r = m_db.GetRecord(0, static_cast<unsigned>(ids[i]), flag);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->m_formatLine, "f" + std::to_string(i));
        EXPECT_FALSE(m_db.GetRecord(0, static_cast<unsigned>(ids[i]), 1 - flag));
        uint32_t moduleId = 0, messageId = 0;
        ASSERT_EQ(m_db.VantraceNameToIDEx("M_" + subs[i], moduleId, messageId, flag), 1);
        EXPECT_EQ(messageId, static_cast<uint32_t>(ids[i]));
        EXPECT_EQ(moduleId, 1u);
    }
    EXPECT_FALSE(m_db.GetRecord(0, 12345, 1));
    uint32_t moduleId = 0, messageId = 0;
    EXPECT_EQ(m_db.VantraceNameToIDEx("M_NoSuch", moduleId, messageId, 1), 0);
    // The repeated line adds no id, so the count stays at 3000.
    EXPECT_EQ(tables->IdCount(), static_cast<size_t>(kCount));
    const std::vector<const EnumValsRecord*>& ordered = tables->RecordsById();
    EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end(),
                               [](const EnumValsRecord* a, const EnumValsRecord* b) {
                                   return a->m_messageId < b->m_messageId;
                               }));
}

// Works on the shared instance of device 0, so the order matters: clear it, create it, delete it,
// create it again and leave none behind.
TEST(TextDbInstanceTest, OnlyDeviceZeroHasADatabase) {
    // The converter manager of device 0 owns that database; it must not be deleted under it.
    CConverterManager::DeleteInstance(0);
    EXPECT_EQ(CDBUtils::Instance(1), nullptr);
    EXPECT_EQ(CDBUtils::Instance(-1), nullptr);
    CDBUtils* db = CDBUtils::Instance(0);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(CDBUtils::Instance(0), db);
    // Deleting a device that has no database, even a negative one, is accepted and does nothing.
    CDBUtils::DeleteInstance(5);
    CDBUtils::DeleteInstance(-2);
    CDBUtils::DeleteInstance(0);
    // Asking again after the deletion builds a new database; db is dangling by now and must not be
    // used. The last call removes this second one.
    EXPECT_NE(CDBUtils::Instance(0), nullptr);
    CDBUtils::DeleteInstance(0);
}

} // namespace
