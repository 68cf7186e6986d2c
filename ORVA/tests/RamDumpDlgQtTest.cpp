// The RAM-dump dialog offscreen: missing inputs keep it open with their message, OK writes the
// debugger files and opens the batch file, and the remembered debugger path follows "Save path".
#include "Cores/services/XmlConfig.h"
#include "ORVA/RamDumpDlg.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Drives CRamDumpDlg without a user, against program and home folders made in a temporary
// directory. A CBoxes object in a test collects the message texts while it is in scope, and the
// opener set in initTestCase records paths in m_opened in place of opening them. Each test builds
// its own dialog, fills the edits, calls OnOK or AcceptBrowsedDump directly, and then compares the
// texts, the opened paths or the stored configuration. The templates, the configuration and
// m_opened are shared by the tests, so initTestCase has to run first.
class CBoxes : public Platform::IUserNotifier {
public:
    // The notifier found here is put back by the destructor, so nested objects must end in reverse
    // order of creation.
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

void WriteBytes(const std::string& path, const std::string& bytes) {
    // Binary mode keeps the "\r\n" of the templates as written. The temporary stream closes at the
    // end of the statement, so the file is complete on return.
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

class RamDumpDlgQtTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::string m_program, m_home;
    // Filled by the opener and kept from one test to the next; a test that expects exact contents
    // has to clear it first.
    std::vector<std::string> m_opened;

    std::string Root() const { return m_dir.path().toStdString(); }

private Q_SLOTS:
    void initTestCase() {
        // The path is given once here; the later call to Instance() without an argument relies on
        // it.
        CXmlConfig::Instance(Platform::JoinPath(Platform::HomeFolder(), "config/orva.xml").c_str());
        m_program = Root() + "/prog";
        m_home = Root() + "/home";
        std::filesystem::create_directories(m_program);
        std::filesystem::create_directories(m_home);
        // One line only, so that the first line of the generated script is the data.load.elf line
        // compared in the last test.
        WriteBytes(m_program + "/zr530_tpl.cmm", "data.load.elf old.axf\r\n");
        WriteBytes(m_program + "/RamDump2RamLog.t32", "SYS=\r\n");
        WriteBytes(m_program + "/RunT32.batm", "rem\r\n");
        WriteBytes(Root() + "/fw.axf", "symbols");
        CRamDumpDlg::SetOpener([this](const std::string& path) {
            m_opened.push_back(path);
            return true;
        });
    }
    // The opener captures this, so it is replaced by an empty one before the test object goes
    // away.
    void cleanupTestCase() { CRamDumpDlg::SetOpener({}); }

    // Each OnOK has one more input than the last, which fixes the order of the checks: dump,
    // symbol file, debugger program, then the copy. The third message needs an empty debugger
    // edit, so this test must run before the one that stores Common\T32Path; Qt Test runs the
    // slots in declaration order.
    void MissingInputsKeepTheDialogOpen() {
        CBoxes boxes;
        CRamDumpDlg dialog("", nullptr, m_program, m_home);
        QVERIFY(dialog.OnInitDialog());
        dialog.OnOK();
        dialog.DumpEdit()->setText(QStringLiteral("/d/dump.bin"));
        dialog.OnOK();
        dialog.AxfEdit()->setText(QString::fromStdString(Root() + "/fw.axf"));
        dialog.OnOK();
        // A symbol file that cannot be copied is named and keeps the dialog open too.
        dialog.T32Edit()->setText(QStringLiteral("/opt/t32/bin/t32marm"));
        dialog.AxfEdit()->setText(QString::fromStdString(Root() + "/gone.axf"));
        dialog.OnOK();
        // Still 0 after four OnOK calls; an accepted dialog would give IDOK.
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(boxes.texts, (std::vector<std::string>{"Please select Ram Dump file!",
                                                        "Please select Axf file!",
                                                        "Please select TRACE32 program file!",
                                                        "Copy file " + Root() + "/gone.axf to " +
                                                            m_home + "/RamDump/gone.axf failed!"}));
        QVERIFY(m_opened.empty());
    }

    // The blank is refused only on the browse route: a path handed to the constructor keeps its
    // blank. A refused choice leaves the edit as it was, and the single message at the end shows
    // that the other two paths raised none.
    void BrowsedDumpWithABlankIsRefused() {
        CBoxes boxes;
        CRamDumpDlg dialog("/typed/with blank.bin", nullptr, m_program, m_home);
        QVERIFY(dialog.OnInitDialog());
        QCOMPARE(dialog.DumpEdit()->text(), QStringLiteral("/typed/with blank.bin"));
        QVERIFY(!dialog.AcceptBrowsedDump(QStringLiteral("/my dumps/a.bin")));
        QCOMPARE(dialog.DumpEdit()->text(), QStringLiteral("/typed/with blank.bin"));
        QVERIFY(dialog.AcceptBrowsedDump(QStringLiteral("/dumps/a.bin")));
        QCOMPARE(dialog.DumpEdit()->text(), QStringLiteral("/dumps/a.bin"));
        QCOMPARE(boxes.texts, (std::vector<std::string>{"Trace32 do not support path with space"}));
    }

    void OkWritesTheFilesOpensTheBatchAndFollowsSavePath() {
        CXmlConfig* config = CXmlConfig::Instance();
        config->SetAttributeBool("Common\\IsSaveT32Path", true);
        config->SetAttribute("Common\\T32Path", "/old/t32/bin/t32marm");

        const struct {
            bool save;
            const char* storedAfter;
        } cases[] = {
            {false, "/old/t32/bin/t32marm"}, // cleared: the remembered path stays
            {true, "/new/t32/bin/t32marm"},
        };
        for (const auto& c : cases) {
            // Without this the second round would find two batch paths in m_opened.
            m_opened.clear();
            CRamDumpDlg dialog("/d/dump.bin", nullptr, m_program, m_home);
            QVERIFY(dialog.OnInitDialog());
            QCOMPARE(dialog.T32Edit()->text(), QStringLiteral("/old/t32/bin/t32marm"));
            QVERIFY(dialog.SavePathCheck()->isChecked());
            dialog.AxfEdit()->setText(QString::fromStdString(Root() + "/fw.axf"));
            dialog.T32Edit()->setText(QStringLiteral("/new/t32/bin/t32marm"));
            dialog.SavePathCheck()->setChecked(c.save);
            dialog.OnOK();
            QCOMPARE(dialog.result(), int(CThemedDialog::IDOK));
            QCOMPARE(m_opened, (std::vector<std::string>{m_home + "/RunT32.bat"}));
            // The default passed is the opposite of the expected value, so an attribute that was
            // not stored fails the check. With save true, a missing entry would read as false.
            QCOMPARE(config->GetAttributeBool("Common\\IsSaveT32Path", !c.save), c.save);
            QCOMPARE(config->GetAttributeText("Common\\T32Path", ""), std::string(c.storedAfter));
            // The first round leaves the flag false, but each round expects to open with the box
            // checked and the old path shown, so both values are set back.
            config->SetAttributeBool("Common\\IsSaveT32Path", true);
            config->SetAttribute("Common\\T32Path", "/old/t32/bin/t32marm");
        }
        // The script loads the copy in the home's dump folder.
        std::ifstream script(m_home + "/zr530.cmm", std::ios::binary);
        std::string line;
        std::getline(script, line);
        // getline removes only "\n", so this match also shows that the "\r" of the template line
        // is gone.
        QCOMPARE(line, "data.load.elf " + m_home + "/RamDump/fw.axf /noclear");
    }
};

// The generated main creates the application object that widgets need before any dialog is built.
// The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(RamDumpDlgQtTest)
#include "RamDumpDlgQtTest.moc"
