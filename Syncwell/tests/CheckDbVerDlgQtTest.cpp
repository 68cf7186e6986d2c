// The updater's dialog offscreen, run through its export with the real database processor and a
// temporary database folder: imports that work and that fail, the empty path, an Access-database
// device, and the processor's progress messages.
#include "Syncwell/CheckDbVerDlg.h"
#include "Syncwell/UpdaterLogic.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/database/DBUtils.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/tests/TempHome.h"
#include "ORVA/ButtonST.h"
#include "Platform/UserNotifier.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Runs the updater's dialog against a temporary home folder, mostly through the exported function.
// A modal chooser plays the user: it receives the dialog, sets a path, clicks buttons and returns
// a result for the modal run. Message boxes are recorded instead of shown, and the tests compare
// their texts with the returned versions, the shown icon and the bytes of reports.txt. The
// settings object serves the whole process, whereas the home folder, the database path and the
// file type are set up again for each test.
extern "C" int UpdateDatabase(int device, int ueVersion, int* pcVersion, int* pcVersion2, int flag);

namespace {

// The two texts differ in version and in line ends, so a successful import also proves that CR LF
// files are read and are copied byte for byte.
const char* const kOld = "DbVersion\n5,1\n<end>\nEnumVals\n";
const char* const kNew = "DbVersion\r\n20240517,1\r\n<end>\r\nEnumVals\r\n";

// A file that cannot be opened gives an empty string, not an error, so callers cannot tell it from
// an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The settings file of the process: the settings object is made once.
CXmlConfig* Config() {
    static CXmlConfig* config = [] {
        // Static so that the exit handler can name it without a capture: std::atexit takes a plain
        // function pointer. The string is complete before the handler is registered, so it is
        // destroyed only after the handler has run.
        static const std::string folder = [] {
            char pattern[] = "/tmp/orva-syncwell-XXXXXX";
            const char* made = mkdtemp(pattern);
            return std::string(made ? made : "/tmp");
        }();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return CXmlConfig::Instance((folder + "/orva.xml").c_str());
    }();
    return config;
}

// Stands in for the user's message boxes: it keeps each text in order and answers OK at once, so
// no box can block a test. Title and flags are not recorded.
class CBoxes : public Platform::IUserNotifier {
public:
    int MessageBox(const std::string& text, const std::string&, unsigned) override {
        texts.push_back(text);
        return Platform::IDOK;
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    std::vector<std::string> texts;
};

class CheckDbVerDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion here keeps the test body from running, so the tests can dereference
        // Config() without checking it.
        ASSERT_NE(Config(), nullptr);
        std::filesystem::create_directories(m_home / "DB");
        WriteFile(m_home / "DB/reports.txt", kOld);
        CConverterManager::SetDBPath(m_home / "DB");
        // Set for each test because EmptyPathAndAccessDatabase switches device 0 to an Access
        // database.
        CConverterManager::Instance(0)->SetCpDatabaseFileType(DATABASE_TEXT);
        Platform::SetUserNotifier(&m_boxes);
    }
    void TearDown() override {
        // The notifier is a plain pointer to a member of the fixture, so it must be taken back
        // before the fixture goes. The chooser is cleared too, lest a later dialog run this test's
        // actions.
        Platform::SetUserNotifier(nullptr);
        CThemedDialog::SetModalChooser({});
    }

    // Runs the export; act plays the user on the initialised dialog.
    int Run(int ueVersion, int* pc, int* pc2, std::function<void(CCheckDbVerDlg&)> act) {
        CThemedDialog::SetModalChooser([act](CThemedDialog& dialog) {
            // The cast holds because UpdateDatabase opens a CCheckDbVerDlg; another kind of dialog
            // must not be run through this chooser.
            act(static_cast<CCheckDbVerDlg&>(dialog));
            // Closing with IDCANCEL does not affect what the tests see: the export returns the
            // dialog's m_bResult and ignores the result of DoModal.
            return static_cast<int>(CThemedDialog::IDCANCEL);
        });
        return UpdateDatabase(0, ueVersion, pc, pc2, 0);
    }

    CTempHome m_home;
    CBoxes m_boxes;
};

TEST_F(CheckDbVerDlgTest, AGoodImportReplacesTheDatabaseAndIsRemembered) {
    WriteFile(m_home / "new_reports.txt", kNew);
    int pc = 0, pc2 = 0;
    std::string shownBefore, shownAfter;
    unsigned iconAfter = 0;
    const int result = Run(20240517, &pc, &pc2, [&](CCheckDbVerDlg& dialog) {
        // The dialog lives inside the export and is gone when Run returns, so its labels and icon
        // are copied out here for the checks below.
        shownBefore = dialog.m_pPcVersion->text().toStdString();
        EXPECT_EQ(dialog.m_nShownIcon, UpdaterLogic::IDI_MISMATCH);
        EXPECT_TRUE(dialog.m_pText->isChecked());
        EXPECT_TRUE(dialog.m_pMdb->isHidden());
        EXPECT_TRUE(dialog.m_pImport->isHidden());
        dialog.m_pPaths->setEditText(QString::fromStdString(m_home / "new_reports.txt"));
        dialog.m_pUpdate->click();
        shownAfter = dialog.m_pPcVersion->text().toStdString();
        iconAfter = dialog.m_nShownIcon;
    });
    EXPECT_EQ(result, 1);
    // Both outputs still hold 5, the version of the installed file when the dialog opened,
    // although 20240517 has been imported since.
    EXPECT_EQ(pc, 5);
    EXPECT_EQ(pc2, 5);
    EXPECT_EQ(shownBefore, "0x00000005");
    // 20240517 in hexadecimal is 0134d885.
    EXPECT_EQ(shownAfter, "0x0134d885");
    EXPECT_EQ(iconAfter, UpdaterLogic::IDI_MATCH);
    EXPECT_EQ(m_boxes.texts, std::vector<std::string>{"Databases updated"});
    EXPECT_EQ(ReadFile(m_home / "DB/reports.txt"), kNew);
    // The history and the last path outlive the dialog.
    EXPECT_EQ(UpdaterLogic::LoadHistory(*Config(), 0).front(), m_home / "new_reports.txt");
    EXPECT_EQ(
        Config()->GetProfileStringW(UpdaterLogic::LastPathSection(0), "Last_CP_DB_TEXT_PATH", ""),
        m_home / "new_reports.txt");
}

// Each case must end with the failure text, a mismatch icon and an unchanged reports.txt. The
// failing copy has to stay last, because it turns reports.txt into a folder that a later case
// would find.
TEST_F(CheckDbVerDlgTest, ImportsThatFailLeaveTheOldDatabase) {
    WriteFile(m_home / "notes.txt", "no version in here\n");
    struct SCase {
        const char* name;
        std::function<void()> prepare;
        std::string path;
    } cases[] = {
        {"no version", [] {}, m_home / "notes.txt"},
        {"huge",
         [&] {
             // Sparse: large without taking the space.
             std::ofstream huge(m_home / "huge.txt", std::ios::binary);
             // The file starts with a readable version, so only its size can be the reason for the
             // refusal: 300 MiB against the limit of 256 MiB.
             huge << kNew;
             huge.seekp(300ll * 1024 * 1024);
             huge << "x";
         },
         m_home / "huge.txt"},
        // The folder's reports.txt cannot be replaced: the copy fails.
        {"failing copy",
         [&] {
             std::filesystem::remove(m_home / "DB/reports.txt");
             // The inner folder makes reports.txt a non-empty folder, which neither a rename over
             // it nor a plain remove can take away.
             std::filesystem::create_directories(m_home / "DB/reports.txt/keep");
             WriteFile(m_home / "new_reports.txt", kNew);
         },
         m_home / "new_reports.txt"},
    };
    for (const SCase& c : cases) {
        c.prepare();
        m_boxes.texts.clear();
        // Read after prepare, which may itself have changed reports.txt; only what the import does
        // should count.
        const std::string before = ReadFile(m_home / "DB/reports.txt");
        int pc = 0, pc2 = 0;
        const int result = Run(20240517, &pc, &pc2, [&](CCheckDbVerDlg& dialog) {
            dialog.m_pPaths->setEditText(QString::fromStdString(c.path));
            dialog.m_pUpdate->click();
            EXPECT_EQ(dialog.m_nShownIcon, UpdaterLogic::IDI_MISMATCH) << c.name;
        });
        // TRUE all the same: the caller's reload is harmless.
        EXPECT_EQ(result, 1) << c.name;
        EXPECT_EQ(m_boxes.texts, std::vector<std::string>{"Update database failed!"}) << c.name;
        EXPECT_EQ(ReadFile(m_home / "DB/reports.txt"), before) << c.name;
    }
    // Comparing file bytes says nothing about a folder, so the content of the one made by the last
    // case is checked directly.
    EXPECT_TRUE(std::filesystem::is_directory(m_home / "DB/reports.txt/keep"));
}

TEST_F(CheckDbVerDlgTest, EmptyPathAndAccessDatabase) {
    // With an empty path the result is 0, unlike an import that was tried and failed, which gives
    // 1.
    int pc = 0, pc2 = 0;
    EXPECT_EQ(Run(5, &pc, &pc2,
                  [](CCheckDbVerDlg& dialog) {
                      dialog.m_pPaths->setEditText(QString());
                      dialog.m_pUpdate->click();
                  }),
              0);
    EXPECT_EQ(m_boxes.texts, std::vector<std::string>{"Database path are empty!"});

    // A device on an Access database keeps the caller's numbers; nothing is imported.
    m_boxes.texts.clear();
    CConverterManager::Instance(0)->SetCpDatabaseFileType(DATABASE_ACCESS);
    // 77 is neither the installed version nor the expected one, so finding it afterwards shows
    // that the outputs were not written.
    pc = pc2 = 77;
    std::string shown;
    EXPECT_EQ(Run(5, &pc, &pc2,
                  [&](CCheckDbVerDlg& dialog) {
                      EXPECT_TRUE(dialog.m_pMdb->isChecked());
                      shown = dialog.m_pPcVersion->text().toStdString();
                      dialog.m_pUpdate->click();
                  }),
              0);
    EXPECT_EQ(pc, 77);
    EXPECT_EQ(pc2, 77);
    EXPECT_EQ(shown, "0x00000000");
    // The usual success text appears although nothing was imported; the result of 0 and the old
    // bytes of reports.txt tell the two apart.
    EXPECT_EQ(m_boxes.texts, std::vector<std::string>{"Databases updated"});
    EXPECT_EQ(ReadFile(m_home / "DB/reports.txt"), kOld);
}

// Builds the dialog directly instead of through the export, so InitVersions and OnInitDialog are
// called by hand, in that order. Null version pointers are passed because no caller waits for
// them.
TEST_F(CheckDbVerDlgTest, ProgressMessagesAndClose) {
    CCheckDbVerDlg dialog;
    dialog.InitVersions(0, 5, nullptr, nullptr, 0);
    dialog.OnInitDialog();
    dialog.show();
    // No file is created under this path; the test uses only its text.
    dialog.m_pPaths->setEditText(QString::fromStdString(m_home / "db/reports_v2.txt"));
    // The processor's events come from its thread as posted messages.
    std::thread([&] {
        dialog.OnParseBegin(200);
        dialog.OnParseProgress(100);
    }).join();
    QApplication::processEvents();
    EXPECT_EQ(dialog.m_pProgress->maximum(), 200);
    // 100 of 200 is 50.0%.
    EXPECT_EQ(dialog.m_pPercent->text(), QStringLiteral("50.0%"));
    // Between begin and end the path and the update button stay locked, so no second import can be
    // started.
    EXPECT_FALSE(dialog.m_pUpdate->isEnabled());
    EXPECT_FALSE(dialog.m_pPaths->isEnabled());
    dialog.OnParseEnd(200);
    QApplication::processEvents();
    EXPECT_EQ(dialog.m_pPercent->text(), QStringLiteral("100.0%"));
    EXPECT_TRUE(dialog.m_pUpdate->isEnabled());
    // The extension and then "v2" are cut from the path, and the Access file's name follows the
    // underscore that remains.
    EXPECT_EQ(dialog.m_strAccessPath, m_home / "db/reports_UE_Commands.mdb");
    EXPECT_EQ(dialog.m_pPaths->itemText(0).toStdString(), m_home / "db/reports_v2.txt");
    // The drop-down list is as wide as its widest entry.
    EXPECT_GT(dialog.m_pPaths->DropWidth(),
              dialog.m_pPaths->fontMetrics().horizontalAdvance(dialog.m_pPaths->itemText(0)));

    dialog.m_pClose->click();
    QApplication::processEvents();
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication is made, since its constructor chooses the platform
    // plugin. With "offscreen" the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
