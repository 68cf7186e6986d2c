// The "Save Zip Log-File" command of the main window with the real 7-Zip: Ctrl+S exports the
// loaded log while the window keeps painting, the message pane and the result box follow, a
// cancelled dialog changes nothing, and a failed export says so.
#include "ExportTestSupport.h"

#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/XmlConfig.h"
#include "ORVA/ExportDialog.h"
#include "ORVA/MainFrame.h"
#include "ORVA/Resources.h"
#include "ORVA/ThemedDialog.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <QTest>
#include <QTimer>

#include <filesystem>
#include <mutex>
#include <vector>

using namespace exporttest;

namespace {

// Stands in for the message boxes and answers OK at once, so no test blocks on one. The list is
// touched only under m_lock, so a box may be reported from another thread while a test polls.
class CBoxRecorder : public Platform::IUserNotifier {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned) override {
        std::lock_guard<std::mutex> guard(m_lock);
        // Stored as "caption: text", for example "Info: Save Log completed!", which is the form
        // the tests compare with.
        m_boxes.push_back(caption + ": " + text);
        return Platform::IDOK;
    }
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_boxes.clear();
    }
    // The boxes of the save command only: the start-up may still show its own notices.
    std::vector<std::string> SaveBoxes() {
        // Filters the copy that Boxes() returns and takes no lock itself: m_lock is not recursive,
        // so holding it across that call would deadlock.
        std::vector<std::string> saves;
        for (const std::string& box : Boxes())
            if (box.find("Save Log") != std::string::npos)
                saves.push_back(box);
        return saves;
    }
    std::vector<std::string> Boxes() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_boxes;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_boxes;
};

} // namespace

// The tests share one window and one box list, and their order matters: the cancelled save clears
// the list, the successful one expects 1 save box and the failed one expects 2. Keys and posted
// messages start the work, and the QTRY macros keep the event loop running until its results
// appear.
class MainFrameSaveQtTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        m_home = Platform::HomeFolder();
        // Clears what an earlier run left behind; an old archive in autolog, for instance, would
        // spoil the count of exactly 1 in the remote save test.
        std::filesystem::remove_all(m_home);
        std::filesystem::create_directories(m_home + "/config");
        // The configuration is opened with its path and set to offline before the window exists;
        // the dialog answer below then uses Instance() without a path.
        CXmlConfig::Instance(Platform::JoinPath(m_home, "config/orva.xml").c_str())
            ->SetAttributeBool("Common\\IsOnline", false);
        // Installed before the window is created, so that notices shown during start-up are
        // recorded instead of waiting for a click.
        Platform::SetUserNotifier(&m_boxes);
        m_recorder = std::make_unique<CTestRecorder>(m_home + "/vantrace_data", m_home + "/Logs/r");
        {
            // The inner scope destroys the writer before the recorder is given the file's path.
            CLogWriter log(m_home + "/loaded/x.vtq");
            for (uint64_t n = 0; n < 200; ++n)
                log.Add(n, 100);
        }
        // A second file beside the log, so the comparison after unpacking shows that the whole
        // folder is packed and not just the .vtq file.
        WriteBytes(m_home + "/loaded/notes.txt", "notes");
        m_recorder->SetLoadedLog(m_home + "/loaded/x.vtq");
        // The data-source dialog answers "local files".
        CThemedDialog::SetModalChooser([](CThemedDialog&) {
            CXmlConfig::Instance()->SetAttributeBool("Common\\IsOnline", false);
            return CThemedDialog::IDOK;
        });
        Res::RegisterProgramResources();
        m_frame = std::make_unique<CMainFrame>();
        QVERIFY(m_frame->LoadFrame(Res::IDR_MAINFRAME));
        m_frame->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_frame.get()));
    }

    void cleanupTestCase() {
        // The window goes while the notifier and the recorder it may use still exist. The notifier
        // is then unset, because m_boxes dies with this object and the pointer would dangle.
        m_frame.reset();
        Platform::SetUserNotifier(nullptr);
        m_recorder.reset();
    }

    void cancelledDialogChangesNothing() {
        m_frame->SetPaneText(0, QStringLiteral("Ready"));
        m_boxes.Clear(); // the start-up's own notices
        SetExportTargetAnswer("");
        QTest::keyClick(m_frame.get(), Qt::Key_S, Qt::ControlModifier);
        // That nothing happens cannot be polled for, so a fixed wait gives a wrongly started save
        // time to show itself.
        QTest::qWait(200);
        QCOMPARE(m_frame->GetPaneText(0), QStringLiteral("Ready"));
        QVERIFY(m_boxes.SaveBoxes().empty());
    }

    void ctrlSPacksTheLoadedLog() {
        const std::string target = m_home + "/out/saved.zip";
        SetExportTargetAnswer(target);
        QTest::keyClick(m_frame.get(), Qt::Key_S, Qt::ControlModifier);
        // The text is there only while the export runs, so it is polled for before the result box
        // is awaited.
        QTRY_COMPARE_WITH_TIMEOUT(m_frame->GetPaneText(0), QStringLiteral("Saving log..."), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes.SaveBoxes().size(), size_t{1}, 60000);
        QCOMPARE(m_boxes.SaveBoxes().back(), std::string("Info: Save Log completed!"));
        // Compared without waiting: the pane has to be back to "Ready" by the time the result box
        // is reported.
        QCOMPARE(m_frame->GetPaneText(0), QStringLiteral("Ready"));
        const std::string out = m_home + "/unpacked";
        QVERIFY(Extract(target, out));
        // Comparing the file lists first keeps the loop below honest, since with nothing unpacked
        // it would run zero times and pass.
        QCOMPARE(FilesBelow(out), FilesBelow(m_home + "/loaded"));
        for (const std::string& name : FilesBelow(out))
            QVERIFY(ReadBytes(out + "/" + name) == ReadBytes(m_home + "/loaded/" + name));
    }

    void failedExportSaysSo() {
        // A regular file stands where the target path needs a folder, so "plainfile/sub" cannot be
        // created and the export has to fail.
        WriteBytes(m_home + "/plainfile", "x");
        SetExportTargetAnswer(m_home + "/plainfile/sub/f.zip");
        QTest::keyClick(m_frame.get(), Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes.SaveBoxes().size(), size_t{2}, 60000);
        QCOMPARE(m_boxes.SaveBoxes().back(), std::string("Info: Save Log failed!"));
        QTRY_COMPARE_WITH_TIMEOUT(m_frame->GetPaneText(0), QStringLiteral("Ready"), 5000);
    }

    // A remote save with a target writes there; without one it goes to the home's autolog
    // folder when no auto-save folder is set. Neither shows a box.
    void remoteSavesWriteTheirTargets() {
        // Taken as a baseline, so the last check holds however many boxes the earlier tests left.
        const size_t boxes = m_boxes.SaveBoxes().size();
        const std::string target = m_home + "/remote/r.zip";
        std::filesystem::create_directories(m_home + "/remote");
        // The message is handled after this call returns, so the string lives on the heap and the
        // lambda passed along deletes it. The test must not use path after posting.
        auto* path = new std::string(target);
        Platform::PostWindowMessage(m_frame->Handle(), WM_RPC_SAVE_LOG, 1,
                                    reinterpret_cast<Platform::LPARAM>(path),
                                    [path] { delete path; });
        // Posted without waiting for the first save, so two requests are pending together and both
        // have to produce an archive.
        Platform::PostWindowMessage(m_frame->Handle(), WM_RPC_SAVE_LOG, 2, 0);
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(target), 60000);
        // Can be polled before the folder exists: opening it then sets ec, the loop is skipped and
        // the count is 0. Files with other extensions are not counted.
        auto autologArchives = [&] {
            size_t n = 0;
            std::error_code ec;
            for (auto it = std::filesystem::directory_iterator(m_home + "/autolog", ec);
                 !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
                n += it->path().extension() == ".zip" ? 1 : 0;
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(autologArchives(), size_t{1}, 60000);
        QVERIFY(Extract(target, m_home + "/remote-out"));
        QVERIFY(ReadBytes(m_home + "/remote-out/x.vtq") == ReadBytes(m_home + "/loaded/x.vtq"));
        QCOMPARE(m_boxes.SaveBoxes().size(), boxes);
    }

    // Switching on twice runs one 30 s size check; switching off stops it.
    void autoSaveSwitchRunsOneTimer() {
        // Each call posts a fresh message, whose reference is given back through DecRef by the
        // lambda and not by the test.
        auto post = [&](int enabled) {
            auto* msg = new CMsgAutoSaveLog();
            msg->m_nEnabled = enabled;
            msg->m_nMaxFileSize = 0;
            msg->m_strFolder = m_home + "/auto";
            Platform::PostWindowMessage(m_frame->Handle(), WM_AUTOSAVE_LOG, 0,
                                        reinterpret_cast<Platform::LPARAM>(msg),
                                        [msg] { msg->DecRef(); });
        };
        post(1);
        post(1);
        // Both messages must be handled before counting; polling for one timer would succeed after
        // the first and miss a second timer.
        QTest::qWait(100);
        // Found by its object name, so renaming the driver object breaks this test.
        QObject* driver = m_frame->findChild<QObject*>(QStringLiteral("ORVA_SaveDriver"));
        QVERIFY(driver);
        const QList<QTimer*> timers = driver->findChildren<QTimer*>();
        QCOMPARE(timers.size(), 1);
        QVERIFY(timers[0]->isActive());
        QCOMPARE(timers[0]->interval(), 30000);
        // The test never creates this folder, so switching on must have done it.
        QVERIFY(std::filesystem::is_directory(m_home + "/auto"));
        post(0);
        // The same pointer is read again, so switching off has to stop the timer without deleting
        // it.
        QTRY_VERIFY(!timers[0]->isActive());
    }

private:
    // Members are destroyed in reverse order, so m_frame goes before the recorder and the box list
    // even if cleanup did not reset it.
    std::string m_home;
    CBoxRecorder m_boxes;
    std::unique_ptr<CTestRecorder> m_recorder;
    std::unique_ptr<CMainFrame> m_frame;
};

QTEST_MAIN(MainFrameSaveQtTest)
#include "MainFrameSaveQtTest.moc"
