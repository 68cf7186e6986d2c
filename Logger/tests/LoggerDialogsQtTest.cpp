// The module's windows offscreen and its exports as the main program binds them: the settings
// dialogs with valid and invalid values, the wait dialog's messages (also from the loader's
// thread), and the extraction and description dialogs against a bus answer.
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/messaging/Message.h"
#include "Cores/messaging/MessageLoop.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/tests/TempHome.h"
#include "Logger/LogExtractDialog.h"
#include "Logger/LogLoader.h"
#include "Logger/Logger.h"
#include "Logger/LoggerSettingsDlg.h"
#include "Logger/LoggerUIOffline.h"
#include "Logger/WaitDialog.h"
#include "Platform/Library.h"
#include "Platform/Paths.h"
#include "Logger/tests/BoxRecorder.h"
#include "Platform/UserNotifier.h"
#include "tools/loggen/LogGenerator.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Posted messages and queued calls arrive only while this thread processes events, so tests wait
// here instead of sleeping. It sleeps at most 3000 times 5 ms, about 15 seconds, and then asks
// once more, so a condition met in the last round still counts.
bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Answers the loaded-log query as the offline pane does.
class LoadedLogAnswer : public ImcListener {
public:
    explicit LoadedLogAnswer(std::string path) : m_path(std::move(path)) {
        m_receiver.Listen(IMC_GET_LOADEDLOGINF);
        m_receiver.Register(this);
    }
    ~LoadedLogAnswer() override { m_receiver.Unregister(); }
    long OnMessageReceived(CMessage* message) override {
        // The receiver listens to this one message id, which is what makes the cast valid.
        auto* answer = static_cast<CMsgGetLoadedLogInf*>(message);
        answer->m_strLogPath = m_path;
        answer->m_strDescription = "the description";
        // The first key is the field in the dialog, the second the device: [2][3] shows up in
        // field 2 when device 3 is chosen.
        answer->m_mapUeInfo[2][0] = "CP 1.2";
        answer->m_mapUeInfo[2][3] = "CP 3.4";
        answer->m_bLoaded = true;
        answer->m_nErrCode = 0;
        return 0;
    }

private:
    std::string m_path;
    CMessageReceiver m_receiver;
};

// Gives each test its own home, configuration and box recorder. The dialogs run without being
// shown modally: a test calls OnInitDialog, sets the widgets and calls OnOK or another handler,
// then reads the result code, the configuration and the boxes.
class LoggerDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = std::make_unique<CTempHome>();
        CXmlConfig::DeleteInstance();
        m_config = CXmlConfig::Instance((*m_home / "orva.xml").c_str());
        m_previous = Platform::SetUserNotifier(&m_boxes);
    }
    void TearDown() override {
        // The logger goes while its configuration and folder still exist. The folder chooser and
        // the export library path are static, so they are reset here or they would carry over into
        // the next test.
        CLogger::DestroyInstance();
        Platform::SetUserNotifier(m_previous);
        CLoggerSettingsDlg::SetFolderChooser(nullptr);
        CLogExtractDialog::SetExportLibraryPath("");
        CXmlConfig::DeleteInstance();
        m_home.reset();
    }
    std::string Home(const std::string& name) const { return *m_home / name; }
    // A regular file where a test asks for a folder below it.
    void WriteFileBlocker() const { std::ofstream(Home("blocker")) << "file"; }
    // The checks use EXPECT, since a fatal assertion can't be used in a function that returns a
    // value. The path comes back even when generating failed, and the failure is reported at that
    // point.
    std::string MakeLog(const std::string& name, uint64_t count, bool index = true) {
        LogGenerator::Options o;
        o.logPath = Home(name);
        o.count = count;
        o.index = index;
        o.reportsPath = Home("DB/reports.txt");
        LogGenerator::Result r;
        std::string error;
        EXPECT_TRUE(LogGenerator::Generate(o, r, error)) << error;
        return o.logPath;
    }

    std::unique_ptr<CTempHome> m_home;
    CXmlConfig* m_config = nullptr;
    CBoxRecorder m_boxes;
    Platform::IUserNotifier* m_previous = nullptr;
};

TEST_F(LoggerDialogs, RecordingSettingsApplyOnlyAValidSizeAndFolder) {
    // Values unlike those the test enters later, so a rejected dialog can be told from an applied
    // one: 300 must survive every failing case.
    m_config->SetAttributeLong("Logger\\MaxFilesizeInMB", 300);
    m_config->SetAttributeInt("Logger\\NameRule", 1);
    m_config->SetAttributeLong("Logger\\MinFreeDiskSpace", 1); // no disk boxes of the recorder
    const std::string folder = Home("records/new");
    struct Case {
        const char* name;
        QString size;
        std::string folder;
        // Besides the text, this decides which half of the loop body applies.
        const char* box; // null: applied
    };
    WriteFileBlocker();
    // The sizes try both borders: 0 and 4096 fail, 4095 passes. The valid case has to stay last,
    // because it changes the stored size and each round begins by expecting 300.
    const std::vector<Case> cases = {
        {"size 0", "0", folder, "Please enter an integer between 1 and 4095."},
        {"size 4096", "4096", folder, "Please enter an integer between 1 and 4095."},
        {"not a number", "12a", folder, "Please enter an integer between 1 and 4095."},
        {"empty folder", "100", "  ", "Invalid directory"},
        {"folder under a file", "100", Home("blocker/sub"), "Invalid directory"},
        {"valid", "4095", "  " + folder + " ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLoggerSettingsDlg dialog;
        dialog.OnInitDialog();
        // A new dialog reads the stored values again, so from the second round on this also proves
        // that the rejected one before wrote nothing.
        EXPECT_EQ(dialog.m_pSize->text(), "300");
        EXPECT_TRUE(dialog.m_pRule1->isChecked());
        EXPECT_FALSE(dialog.m_pClean->isChecked());
        EXPECT_TRUE(dialog.m_pFreeSpace->text().endsWith(" GB"));
        dialog.m_pSize->setText(c.size);
        dialog.m_pFolder->setText(QString::fromStdString(c.folder));
        dialog.m_pRule0->setChecked(true);
        dialog.OnOK();
        if (c.box) {
            EXPECT_EQ(m_boxes.Take(), std::vector<std::string>{c.box});
            // A refused OnOK must not close the dialog, so its result may not be IDOK.
            EXPECT_NE(dialog.result(), CThemedDialog::IDOK);
            EXPECT_EQ(m_config->GetAttributeLong("Logger\\MaxFilesizeInMB", 0), 300);
            // The recorder must not have moved to the new folder either; checking the
            // configuration alone would miss that.
            EXPECT_NE(CLogger::Instance()->GetLogFilePath(), folder);
            continue;
        }
        EXPECT_TRUE(m_boxes.Take().empty());
        EXPECT_EQ(dialog.result(), CThemedDialog::IDOK);
        // The folder did not exist and was typed with spaces around it: it must be created and
        // stored under the trimmed name.
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(CLogger::Instance()->GetLogFilePath(), folder);
        EXPECT_EQ(m_config->GetAttributeValue("Logger\\LogPath", ""), folder);
        EXPECT_EQ(m_config->GetAttributeLong("Logger\\MaxFilesizeInMB", 0), 4095);
        EXPECT_EQ(m_config->GetAttributeInt("Logger\\NameRule", -1), 0);
    }
}

TEST_F(LoggerDialogs, ChangeTakesTheChosenFolder) {
    std::string offered;
    // Stands in for the system's folder dialog and notes the start folder it is given, which must
    // be the text now in the field.
    CLoggerSettingsDlg::SetFolderChooser([&](QWidget*, const std::string& start) {
        offered = start;
        return Home("chosen");
    });
    CLoggerSettingsDlg dialog;
    dialog.OnInitDialog();
    const QString before = dialog.m_pFolder->text();
    dialog.OnChange();
    EXPECT_EQ(offered, before.toStdString());
    EXPECT_EQ(dialog.m_pFolder->text().toStdString(), Home("chosen"));
    // An empty string means the user cancelled. Replacing the chooser here also ends the use of
    // the local variable the first one captured.
    CLoggerSettingsDlg::SetFolderChooser(
        [](QWidget*, const std::string&) { return std::string(); });
    dialog.OnChange(); // cancelled: the folder stays
    EXPECT_EQ(dialog.m_pFolder->text().toStdString(), Home("chosen"));
}

TEST_F(LoggerDialogs, LoadingSettingsKeepTheDialogOpenForAnUnusableFolder) {
    CLoggerOfflineSettingsDlg dialog;
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.m_pRangeThreshold->text(), "50");
    EXPECT_TRUE(dialog.m_pShowRange->isChecked());
    EXPECT_TRUE(dialog.m_pShowSplitter->isChecked());
    EXPECT_EQ(dialog.m_pSplitterSize->text(), "270");
    EXPECT_EQ(dialog.m_pUnzipFolder->text().toStdString(), Home("temp/unzipped"));

    WriteFileBlocker();
    // A folder can't be created below a regular file, so this fails for any user, whatever the
    // permissions.
    dialog.m_pUnzipFolder->setText(QString::fromStdString(Home("blocker/x")));
    dialog.OnOK();
    EXPECT_EQ(m_boxes.Take(), std::vector<std::string>{"Invalid unzipped directory!"});
    EXPECT_NE(dialog.result(), CThemedDialog::IDOK);

    // The same dialog goes on after the refusal, as it would for a user who corrects the folder.
    // Only this second OnOK may store anything.
    dialog.m_pRangeThreshold->setText("80");
    dialog.m_pShowRange->setChecked(false);
    dialog.m_pUnzipFolder->setText(QString::fromStdString(Home("mine/unzip")));
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), CThemedDialog::IDOK);
    EXPECT_TRUE(fs::is_directory(Home("mine/unzip")));
    EXPECT_EQ(m_config->GetAttributeLong("Logger\\ShowRangeSelThreshSizeInMB", 0), 80);
    EXPECT_FALSE(m_config->GetAttributeBool("Logger\\IsShowRangeSelNextTime", true));
    EXPECT_EQ(m_config->GetAttributeValue("Logger\\UnzippedFolder", ""), Home("mine/unzip"));
    // The loader has to take the new folder from the configuration at once, without a restart.
    EXPECT_EQ(CLogLoader::UnpackRoot(), Home("mine/unzip"));
}

TEST_F(LoggerDialogs, WaitDialogFollowsItsMessages) {
    CWaitDialog dialog;
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.windowTitle(), "Create log index file ....");
    const Platform::WindowHandle window = dialog.Handle();
    // These three messages are only queued; nothing in the dialog changes until WaitFor processes
    // events. Text 0 becomes the title and text 1 the status line.
    Platform::PostWindowMessage(window, CWaitDialog::WM_PROGRESS, 42, 0);
    CWaitDialog::PostText(window, 0, "Loading database...");
    CWaitDialog::PostText(window, 1, "status");
    // The status text was posted last, so once it shows, the progress and the title before it have
    // been handled as well.
    ASSERT_TRUE(WaitFor([&] { return dialog.StatusText() == "status"; }));
    EXPECT_EQ(dialog.Progress(), 42);
    EXPECT_EQ(dialog.ProgressText(), "Please wait(42%) ......");
    EXPECT_EQ(dialog.windowTitle(), "Loading database...");
    // Timer ticks move the bar on from 42. Seven of them would pass the end, so the final value
    // must be exactly 100.
    for (int i = 0; i < 7; ++i)
        dialog.OnWindowMessage(Platform::WM_TIMER, 0, 0);
    EXPECT_EQ(dialog.Progress(), 100); // the bar's range limits the ticks

    // From another thread, as the loader drives it.
    std::thread([&] {
        // Called away from the window's thread. The thread is joined at once, yet the window
        // changes only when this thread processes events, so the wait after it is needed.
        dialog.ShowWait("Creating Log Index file...");
        dialog.RestartBar(0);
    }).join();
    ASSERT_TRUE(WaitFor([&] { return dialog.isVisible() && dialog.Progress() == 0; }));
    EXPECT_EQ(dialog.windowTitle(), "Creating Log Index file...");
    EXPECT_FALSE(dialog.CancelEvent()->IsSet());
    // Cancelling does two things: it sets the event, which a worker can watch, and hides the
    // window.
    dialog.OnCancel();
    EXPECT_TRUE(dialog.CancelEvent()->IsSet());
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(LoggerDialogs, LoaderReportsTheIndexBuildToTheWaitDialog) {
    // Connects the progress of an index build with the wait dialog, so it has to be installed
    // before the load starts.
    CWaitDialog::InstallProgressCallback();
    // Made without an index, so that the load has to build one and has progress to report.
    const std::string log = MakeLog("logs/a.vtq", 200000, false);
    CWaitDialog dialog;
    dialog.OnInitDialog();
    CLogLoader loader;
    loader.SetWaitDialog(&dialog);
    // The loader answers 0 or 1, so -1 means that no answer has come yet. IsLoading alone would
    // not do, as it is false before the thread has begun too.
    int result = -1;
    // The load runs on another thread because this one must keep processing the events through
    // which the dialog is driven.
    std::thread worker([&] { result = loader.Load(log); });
    ASSERT_TRUE(WaitFor([&] { return !loader.IsLoading() && result != -1; }));
    worker.join();
    EXPECT_EQ(result, 1);
    ASSERT_TRUE(WaitFor([&] { return dialog.ProgressText() == "Please wait(100%) ......"; }));
    // The last progress text and the hiding arrive as events after Load has returned, so each
    // needs its own wait.
    ASSERT_TRUE(WaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_TRUE(fs::exists(Home("logs/a.lif")));
}

TEST_F(LoggerDialogs, ExtractionDialogRunsAndStartsTheExportLibrary) {
    const std::string log = MakeLog("logs/x.vtq", 3000);
    LoadedLogAnswer answer(log);
    struct Case {
        const char* name;
        std::string library; // the export library to load
        bool exported;
        // Counted over the whole test, not per case: it stays at 1 after the third case, because
        // that library has no entry to call.
        int starts; // of the stand-in's entry after the case
    };
    const std::string stub = Platform::JoinPath(Platform::ProgramFolder(), "stub/libExport.so");
    const std::vector<Case> cases = {
        {"no export library", Home("none/libExport.so"), false, 0},
        {"export library", stub, true, 1},
        // A library without the entry loads, and that is all the dialog needs.
        {"library without the entry",
         Platform::JoinPath(Platform::ProgramFolder(), "../bin/libLogger.so"), true, 1},
    };
    Platform::Library stand;
    // The test opens the stub as well. The system loads one library once per process, so this
    // handle reads the same counter the dialog's call raises, and holding it keeps the counter
    // from being reset between cases.
    ASSERT_TRUE(stand.Open(stub)) << stand.Error();
    auto starts = stand.Function<int (*)(int*)>("StubExportStarts");
    ASSERT_NE(starts, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLogExtractDialog::SetExportLibraryPath(c.library);
        CLogExtractDialog dialog;
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.m_pLogFirst->text(), "1");
        EXPECT_EQ(dialog.m_pLogLast->text(), "3000");
        EXPECT_EQ(dialog.m_pExtractLast->text(), "3000");

        // One past the last record: the range is checked before any work starts, so the dialog can
        // be used again right after the box.
        dialog.m_pExtractLast->setText("3001");
        dialog.OnExtract();
        EXPECT_EQ(m_boxes.Take(), std::vector<std::string>{"Invalid Input Arguments"});

        dialog.m_pExtractFirst->setText("100");
        dialog.m_pExtractLast->setText("199");
        dialog.OnExtract();
        // The button is disabled while the worker runs, and its return is the sign that the work
        // is finished.
        EXPECT_FALSE(dialog.m_pExtract->isEnabled());
        ASSERT_TRUE(WaitFor([&] { return dialog.m_pExtract->isEnabled(); }));
        dialog.WaitForWorker();
        // The result is written beside the source log, with __Extracted added to its title.
        const std::string out = Home("logs/x__Extracted.vtq");
        EXPECT_TRUE(fs::exists(Home("logs/x__Extracted.lif")));
        CLogDescrFile index;
        ASSERT_EQ(index.Open(out, 0, 0, 0), 1);
        // 100 to 199 are 100 records, and the index answers one less.
        EXPECT_EQ(index.GetMessageCount(), 99u);
        index.Close();
        if (c.exported) {
            EXPECT_EQ(dialog.result(), CThemedDialog::IDOK);
            EXPECT_TRUE(m_boxes.Take().empty());
        } else {
            // The extraction itself has succeeded here, as the files checked above show; only the
            // start of the export failed, and the dialog stays open to say so.
            EXPECT_EQ(dialog.m_pStatus->text(), "Start ExportLog module failed!");
            EXPECT_EQ(m_boxes.Take(), std::vector<std::string>{"Failed to start ExportLog!"});
        }
        // Starts at 0, so a value of 1 can only have come from the stub.
        int argument = 0;
        EXPECT_EQ(starts(&argument), c.starts);
        if (c.starts) {
            EXPECT_EQ(argument, 1);
        }
        // Removed so that the next case can't pass on the files of this one.
        fs::remove(out);
        fs::remove(Home("logs/x__Extracted.lif"));
    }
}

TEST_F(LoggerDialogs, ExtractionDialogWithoutIndexOrAnswer) {
    {
        CLogExtractDialog dialog; // nobody answers: empty
        dialog.OnInitDialog();
        EXPECT_TRUE(dialog.m_pLogFirst->text().isEmpty());
        EXPECT_TRUE(m_boxes.Take().empty());
    }
    const std::string log = MakeLog("logs/y.vtq", 10, false);
    // The answer names a log whose index was never written. Unlike the silent case before, this is
    // an error, and the box names the expected .lif.
    LoadedLogAnswer answer(log);
    CLogExtractDialog dialog;
    dialog.OnInitDialog();
    EXPECT_EQ(m_boxes.Take(),
              std::vector<std::string>{"File(" + Home("logs/y.lif") + ") not exist"});
}

TEST_F(LoggerDialogs, DescriptionDialogShowsTheAnswerPerDevice) {
    {
        CLogDescriptionDialog dialog;
        dialog.OnInitDialog();
        // Nobody answers the query yet, so the failure text takes the place of the description.
        EXPECT_EQ(dialog.m_pDescription->toPlainText(), "Get Log Decription failed.");
    }
    // Only the answer's values are shown, so the log it names needs no file.
    LoadedLogAnswer answer(Home("logs/z.vtq"));
    CLogDescriptionDialog dialog;
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.m_pDescription->toPlainText(), "the description");
    EXPECT_EQ(dialog.m_pDevice->count(), 5);
    EXPECT_EQ(dialog.m_fields[2]->text(), "CP 1.2");
    EXPECT_TRUE(dialog.m_fields[0]->text().isEmpty());
    // Changing the device refills the fields from the answer already received.
    dialog.m_pDevice->setCurrentIndex(3);
    EXPECT_EQ(dialog.m_fields[2]->text(), "CP 3.4");
    dialog.m_pDevice->setCurrentIndex(1);
    // Device 1 has no entry in the map, so the field must be emptied and not keep the text of
    // device 3.
    EXPECT_TRUE(dialog.m_fields[2]->text().isEmpty());
}

TEST(LoggerPlugin, ExportsByNameAndInitTwice) {
    CTempHome home;
    CXmlConfig::DeleteInstance();
    CXmlConfig* config = CXmlConfig::Instance((home / "orva.xml").c_str());
    // Set before Init, because the module is expected to build its offline pane and later open the
    // offline settings.
    config->SetAttributeInt("Common\\IsOnline", 0);
    Platform::Library library;
    ASSERT_TRUE(library.Open(Platform::JoinPath(Platform::ProgramFolder(), "../bin/libLogger.so")))
        << library.Error();
    for (const char* name : {"Init", "Term", "CanClose", "GetIconResourceID", "LoadModulePane",
                             "ImportLog", "OnOpenDragDropFiles", "OpenOptionsDialog",
                             "GetActiveDlg", "CLogger_Instance", "CLogger_DestroyInstance"})
        EXPECT_NE(library.Symbol(name), nullptr) << name;

    // Counted before Init, so the pane shows as an increase in top-level windows even though it is
    // hidden.
    const size_t windows = QApplication::topLevelWidgets().size();
    auto init = library.Function<int (*)(int)>("Init");
    EXPECT_NE(init(0), 0);
    const size_t withPane = QApplication::topLevelWidgets().size();
    EXPECT_GT(withPane, windows); // the offline pane, hidden
    // A second Init and a LoadModulePane must succeed again without making another pane; the count
    // below proves it.
    EXPECT_NE(init(0), 0);
    EXPECT_NE(library.Function<int (*)(int)>("LoadModulePane")(0), 0);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), withPane); // made once
    int icon = 0;
    EXPECT_EQ(library.Function<int (*)(int*)>("GetIconResourceID")(&icon), 0);
    EXPECT_EQ(icon, 104);
    std::string reason;
    EXPECT_EQ(library.Function<int (*)(std::string&)>("CanClose")(reason), 1);
    // The import reaches the offline pane's file dialog, which the test answers with "cancel".
    int asked = 0;
    // The chooser captures a local counter by reference, so it is taken out again right after the
    // call.
    CLoggerUIOffline::SetFileChooser([&](const std::string&) {
        ++asked;
        return std::string();
    });
    library.Function<void (*)()>("ImportLog")();
    EXPECT_EQ(asked, 1);
    CLoggerUIOffline::SetFileChooser(nullptr);
    // The list of dropped paths ends its entry with a newline. For this call and the next the test
    // only requires that they return.
    library.Function<void (*)(const char*)>("OnOpenDragDropFiles")("/tmp/readme.txt\n");
    library.Function<void (*)()>("GetActiveDlg")();

    // Offline: the loading settings, answered in place of the user.
    unsigned shown = 0;
    // Replaces the modal loop, which would otherwise wait for a user. It notes which dialog was
    // opened and answers with cancel, so the settings stay unchanged.
    CThemedDialog::SetModalChooser([&](CThemedDialog& dialog) {
        shown = dialog.GetResourceId();
        return static_cast<int>(CThemedDialog::IDCANCEL);
    });
    EXPECT_EQ(library.Function<int (*)(int)>("OpenOptionsDialog")(0), CThemedDialog::IDCANCEL);
    EXPECT_EQ(shown, CLoggerOfflineSettingsDlg::IDD);
    CThemedDialog::SetModalChooser(nullptr);
    // Term comes before the configuration is deleted, so the module shuts down while its settings
    // still exist.
    library.Function<void (*)(int)>("Term")(0);
    CXmlConfig::DeleteInstance();
}

} // namespace
