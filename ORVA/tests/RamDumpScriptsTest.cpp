// The RAM-dump debugger files: each template line's substitution, the debugger folder taken from
// its program path, and the generated files' exact bytes from templates in a program folder.
#include "ORVA/RamDumpScripts.h"

#include "Cores/tests/TraceTestSupport.h"
#include "Platform/UserNotifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Checks CRamDumpScripts at two levels: single template lines passed to its static functions, and
// whole files generated from templates in a temporary program folder into a temporary home folder.
// The files are written and read in binary, so line ends count in the comparisons. Failures are
// told apart by where they show up: CBoxes collects message boxes and CLogCapture collects log
// lines. The fixture gives each of its tests new, empty folders, so a template exists only if the
// test wrote it.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string, so a missing output shows up as a
    // failed comparison with the expected text.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // Opening truncates an existing file, which lets a test replace "symbols" with "newer" under
    // the same name.
    std::ofstream(path, std::ios::binary) << bytes;
}

class CBoxes : public Platform::IUserNotifier {
public:
    // Installs itself and remembers the notifier it displaced, which the destructor restores.
    CBoxes() { m_previous = Platform::SetUserNotifier(this); }
    ~CBoxes() override { Platform::SetUserNotifier(m_previous); }
    int MessageBox(const std::string& text, const std::string&, unsigned style) override {
        texts.push_back(text);
        return Platform::DefaultAnswer(style);
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}

    std::vector<std::string> texts;

private:
    Platform::IUserNotifier* m_previous = nullptr;
};

TEST(RamDumpScriptLines, ScriptTemplateLines) {
    // Keywords match with their exact case and only at the start of the line; other lines pass
    // through unchanged. What follows the old name is treated differently: TASK.CONFIG keeps "0
    // 0x400" and the binary load keeps its address, but the elf load drops "/nocode" and always
    // ends in "/noclear".
    const struct {
        const char* line;
        const char* written;
    } cases[] = {
        {"TASK.CONFIG C:\\old\\freertos.t32 0 0x400",
         "TASK.CONFIG /opt/orva/freertos/freertos.t32 0 0x400; load FreeRTOS awareness"},
        {"MENU.ReProgram old.men",
         "MENU.ReProgram /opt/orva/freertos/freertos.men; load FreeRTOS menu"},
        // The old name goes, the blank before the load address stays: two blanks.
        {"data.load.binary old.bin 0x10000000", "data.load.binary /h/dump.bin  0x10000000"},
        {"data.load.binary", "data.load.binary /h/dump.bin "},
        {"data.load.elf C:\\old.axf /nocode", "data.load.elf /h/RamDump/fw.axf /noclear"},
        {"task.config lower case", "task.config lower case"},
        {" TASK.CONFIG indented", " TASK.CONFIG indented"},
        {"SYSTEM.CPU CortexR5", "SYSTEM.CPU CortexR5"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CRamDumpScripts::CmmLine(c.line, "/opt/orva", "/h/dump.bin", "/h/RamDump/fw.axf"),
                  c.written)
            << c.line;
}

TEST(RamDumpScriptLines, DebuggerFolderAndConfigurationLines) {
    // The result is the part before a folder named exactly "bin", so "binaries" and "cabin" do not
    // count. "bin" may be the last part, as in "C:/T32/bin", but with no such folder, or with
    // nothing in front of it, the result is empty.
    const struct {
        const char* program;
        const char* folder;
    } folders[] = {
        {"C:\\T32\\bin\\windows64\\t32marm.exe", "C:\\T32"},
        {"/opt/t32/bin/pc_linux64/t32marm", "/opt/t32"},
        {"C:\\T32\\binaries\\bin\\t32marm.exe", "C:\\T32\\binaries"},
        {"/opt/cabin/bin/t32marm", "/opt/cabin"},
        {"C:/T32/bin", "C:/T32"},
        {"/opt/t32/t32marm", ""},
        {"bin/t32marm", ""},
    };
    for (const auto& f : folders)
        EXPECT_EQ(CRamDumpScripts::T32InstallFolder(f.program), f.folder) << f.program;

    // The key before "=" decides, and the old value is dropped: TMP takes the temp folder, SYS the
    // install folder, HELP its pdf subfolder. The separator before "pdf" follows the install path,
    // a backslash for "C:\T32" and a slash for "/opt/t32".
    const struct {
        const char* line;
        const char* install;
        const char* written;
    } lines[] = {
        {"SYS=C:\\old", "C:\\T32", "SYS=C:\\T32"},
        {"HELP=C:\\old\\pdf", "C:\\T32", "HELP=C:\\T32\\pdf"},
        {"HELP=", "/opt/t32", "HELP=/opt/t32/pdf"},
        {"TMP=C:\\temp", "/opt/t32", "TMP=/h/temp"},
        {"OS=", "/opt/t32", "OS="},
        {"PBI=SIM", "/opt/t32", "PBI=SIM"},
    };
    for (const auto& l : lines)
        EXPECT_EQ(CRamDumpScripts::T32Line(l.line, "/h/temp", l.install), l.written) << l.line;
}

class RamDumpScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/orva-ramdump-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        m_program = m_root + "/prog";
        m_home = m_root + "/home";
        std::filesystem::create_directories(m_program);
        std::filesystem::create_directories(m_home);
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    std::string m_root, m_program, m_home;
};

// Follows the order of real use: the script path returned by GenCmmFile goes into GenRunBatFile.
// In the script and the configuration file "\r\n" becomes "\n", and the last line "Go" gains a
// line end it did not have.
TEST_F(RamDumpScriptsTest, GeneratedFilesHaveTheExactBytes) {
    // Windows line ends and a last line without one.
    WriteBytes(m_program + "/zr530_tpl.cmm",
               "; dump script\r\nTASK.CONFIG x 0 0x400\r\nMENU.ReProgram y\r\n"
               "data.load.binary old.bin 0x10000000\r\ndata.load.elf old.axf\r\nGo");
    WriteBytes(m_program + "/RamDump2RamLog.t32",
               "OS=\r\nTMP=C:\\temp\r\nSYS=C:\\T32\r\nHELP=C:\\T32\\pdf\r\n");
    const std::string batm = "@echo off\r\nrem start\r\n";
    WriteBytes(m_program + "/RunT32.batm", batm);
    const CRamDumpScripts scripts(m_program, m_home);

    std::string script;
    ASSERT_TRUE(scripts.GenCmmFile("/h/RamDump/fw.axf", "/dumps/RamDumpData.bin", script));
    EXPECT_EQ(script, m_home + "/zr530.cmm");
    EXPECT_EQ(ReadBytes(script),
              "; dump script\nTASK.CONFIG " + m_program +
                  "/freertos/freertos.t32 0 0x400; load FreeRTOS awareness\nMENU.ReProgram " +
                  m_program +
                  "/freertos/freertos.men; load FreeRTOS menu\n"
                  "data.load.binary /dumps/RamDumpData.bin  0x10000000\n"
                  "data.load.elf /h/RamDump/fw.axf /noclear\nGo\n");

    std::string batch;
    const std::string t32 = "/opt/t32/bin/pc_linux64/t32marm";
    // This call also writes the debugger configuration file, which is why the test can read it
    // without calling GenT32File.
    ASSERT_TRUE(scripts.GenRunBatFile(t32, script, batch));
    EXPECT_EQ(batch, m_home + "/RunT32.bat");
    const std::string config = m_home + "/NewRamDump2RamLog.t32";
    // The batch template is kept byte for byte, "\r\n" included; only the appended command line
    // ends in a bare "\n".
    EXPECT_EQ(ReadBytes(batch), batm + "\"" + t32 + "\" -c " + config + " -s " + script + "\n");
    // "/opt/t32" comes from the program path, cut before "/bin/pc_linux64/t32marm".
    EXPECT_EQ(ReadBytes(config), "OS=\nTMP=" + m_home + "/temp\nSYS=/opt/t32\nHELP=/opt/t32/pdf\n");

    // A second run writes the files anew rather than after the old text.
    ASSERT_TRUE(scripts.GenRunBatFile(t32, script, batch));
    EXPECT_EQ(ReadBytes(batch), batm + "\"" + t32 + "\" -c " + config + " -s " + script + "\n");
}

TEST_F(RamDumpScriptsTest, MissingTemplatesAreToldOrLogged) {
    const CRamDumpScripts scripts(m_program, m_home);
    CBoxes boxes;
    CLogCapture log;
    std::string out;
    EXPECT_FALSE(scripts.GenCmmFile("/a.axf", "/d.bin", out));
    EXPECT_FALSE(scripts.GenT32File("/t32/bin/t32marm", out));
    // Both generators name the missing template in a message box, in call order.
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{
                               "File " + m_program + "/zr530_tpl.cmm is not exist!",
                               "File " + m_program + "/RamDump2RamLog.t32 is not exist!"}));

    // The first call stops at copying RunT32.batm, which is missing. Once that file exists the
    // second call gets past the copy and fails on the configuration file, as RamDump2RamLog.t32 is
    // still absent. Each log line is therefore expected exactly once.
    EXPECT_FALSE(scripts.GenRunBatFile("/t32/bin/t32marm", "/s.cmm", out));
    WriteBytes(m_program + "/RunT32.batm", "rem\r\n");
    EXPECT_FALSE(scripts.GenRunBatFile("/t32/bin/t32marm", "/s.cmm", out));
    // The log location carries the class name CRamDumpDlg although the call is on CRamDumpScripts,
    // so a search under the latter name would find nothing.
    EXPECT_EQ(log.Matching(LOG_LOCATION("CRamDumpDlg", "GenRunBatFile") "Copy file " + m_program +
                           "/RunT32.batm to " + m_home + "/RunT32.bat failed!")
                  .size(),
              1u);
    EXPECT_EQ(log.Matching(LOG_LOCATION("CRamDumpDlg", "GenRunBatFile") "Generate " + m_home +
                           "/NewRamDump2RamLog.t32 file failed")
                  .size(),
              1u);
}

// SetUp makes only the home folder itself, so a successful first copy shows that its RamDump
// subfolder is created on demand. The second copy must replace the existing file.
TEST_F(RamDumpScriptsTest, AxfFileIsCopiedIntoTheHomesDumpFolder) {
    const CRamDumpScripts scripts(m_program, m_home);
    WriteBytes(m_root + "/fw.axf", "symbols");
    std::string copy;
    ASSERT_TRUE(scripts.CopyAxfFile(m_root + "/fw.axf", copy));
    EXPECT_EQ(copy, m_home + "/RamDump/fw.axf");
    EXPECT_EQ(ReadBytes(copy), "symbols");
    WriteBytes(m_root + "/fw.axf", "newer");
    ASSERT_TRUE(scripts.CopyAxfFile(m_root + "/fw.axf", copy));
    EXPECT_EQ(ReadBytes(copy), "newer");
    // The copy itself chosen: kept as it is.
    ASSERT_TRUE(scripts.CopyAxfFile(copy, copy));
    EXPECT_EQ(ReadBytes(copy), "newer");

    CBoxes boxes;
    // The message names the full target path, built from the file name of the source even though
    // nothing was copied.
    EXPECT_FALSE(scripts.CopyAxfFile(m_root + "/missing.axf", copy));
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Copy file " + m_root + "/missing.axf to " +
                                                     m_home + "/RamDump/missing.axf failed!"}));
    // Only the path is checked; no dump file exists there.
    EXPECT_EQ(scripts.DefaultDumpPath(), m_home + "/RamDump/RamDumpData.bin");
}

} // namespace
