// Window messages posted and sent across threads, messages to windows that are gone, and the
// recently-used file list of the profile.
#include "Platform/ui/WindowMessage.h"
#include "Platform/ui/Profile.h"

#include <QCoreApplication>
#include <QObject>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

// The thread is noted inside the handler call, since a check made later in the test would say
// nothing about the delivering thread.
struct Received {
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
    bool onUiThread;
};

class CRecordingWindow : public QObject, public IWindowMessageHandler {
public:
    CRecordingWindow() : m_registration(this, this) {}
    LRESULT OnWindowMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override {
        m_received.push_back({message, wParam, lParam, IsUiThread()});
        // An answer derived from wParam shows that the handler's own result came back to the
        // sender: 41 gives 42, 9 gives 10.
        return static_cast<LRESULT>(wParam + 1);
    }
    WindowHandle Handle() const { return m_registration.Handle(); }
    std::vector<Received> m_received;

private:
    // Declared after m_received and so destroyed before it: the handle is gone while the vector
    // that the handler writes to still exists.
    CWindowRegistration m_registration;
};

} // namespace

class WindowMessageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void PostedFromWorkerArrivesOnUiThread() {
        CRecordingWindow window;
        std::thread worker([&] { PostWindowMessage(window.Handle(), WM_USER + 300, 7, -3); });
        // The join makes sure the post has happened; otherwise the empty check could pass just
        // because the worker was late.
        worker.join();
        QVERIFY(window.m_received.empty()); // posted, not delivered on the worker
        QCoreApplication::processEvents();
        QCOMPARE(window.m_received.size(), size_t(1));
        QCOMPARE(window.m_received[0].message, WM_USER + 300);
        QCOMPARE(window.m_received[0].wParam, WPARAM(7));
        QCOMPARE(window.m_received[0].lParam, LPARAM(-3));
        QVERIFY(window.m_received[0].onUiThread);
    }

    // What a message carries is freed exactly once whether or not the window is still there.
    void UndeliveredMessagesAreReleased() {
        int released = 0;
        auto release = [&released] { ++released; };

        // Handle 0 names no window: the post fails and has already run the release step when it
        // returns, so the caller must not free anything itself.
        QVERIFY(!PostWindowMessage(0, WM_USER, 0, 0, release));
        QCOMPARE(released, 1);

        WindowHandle gone = 0;
        {
            CRecordingWindow window;
            gone = window.Handle();
            // The post succeeds because the window still exists, but the scope ends before any
            // event is processed. The pending message must then be released without a handler,
            // which brings the count to 2.
            QVERIFY(PostWindowMessage(gone, WM_USER + 10, 0, 0, release));
        }
        QVERIFY(!IsWindow(gone));
        QCoreApplication::processEvents();
        QCOMPARE(released, 2);
        QVERIFY(!PostWindowMessage(gone, WM_USER + 10, 0, 0, release));
        QCOMPARE(released, 3);

        CRecordingWindow alive;
        QVERIFY(PostWindowMessage(alive.Handle(), WM_USER + 10, 0, 0, release));
        QCoreApplication::processEvents();
        QCOMPARE(released, 3); // delivered: the handler owns it
        QCOMPARE(alive.m_received.size(), size_t(1));
    }

    void SendIsDirectOnUiThreadAndWaitsFromWorker() {
        CRecordingWindow window;
        // No events are processed between the send and the checks, so the handler must have run
        // inside the call.
        QCOMPARE(SendWindowMessage(window.Handle(), WM_USER + 1, 41, 0), LRESULT(42));
        QCOMPARE(window.m_received.size(), size_t(1));

        std::atomic<LRESULT> fromWorker{0};
        std::atomic<bool> done{false};
        std::thread worker([&] {
            fromWorker = SendWindowMessage(window.Handle(), WM_USER + 2, 9, 0);
            done = true;
        });
        // The worker's send waits for this thread to run the handler, so events are processed
        // before the join; joining first would leave both threads waiting for each other. The
        // worker sets done after fromWorker, so the result is there when the loop ends.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        worker.join();
        QCOMPARE(fromWorker.load(), LRESULT(10));
        QVERIFY(window.m_received.back().onUiThread);
        QCOMPARE(SendWindowMessage(0, WM_USER, 0, 0), LRESULT(-1));
    }

    void MainWindowIsForgottenWithItsWindow() {
        {
            CRecordingWindow window;
            SetMainWindow(window.Handle());
            QCOMPARE(GetMainWindow(), window.Handle());
            QCOMPARE(WindowObject(GetMainWindow()), static_cast<QObject*>(&window));
            QCOMPARE(WindowHandleOf(&window), window.Handle());
        }
        // The test never resets the main window itself: the end of the window must do it, or a
        // dead handle would be returned here.
        QCOMPARE(GetMainWindow(), WindowHandle(0));
    }

    void RecentFilesKeepFourNewestWithoutDuplicates() {
        QSettings(QStringLiteral("Quillon"), QStringLiteral("ORVA")).clear();
        // After three files the list is c, b, a. The second a moves to the front instead of being
        // added again, giving a, c, b; d makes four, and e pushes out b, which leaves e, d, a, c.
        for (const char* f : {"a.vtq", "b.vtq", "c.vtq", "a.vtq", "d.vtq", "e.vtq"})
            CProfile::AddToRecentFileList(QString::fromLatin1(f));
        QCOMPARE(CProfile::RecentFiles(), QStringList({"e.vtq", "d.vtq", "a.vtq", "c.vtq"}));
        CProfile::WriteProfileInt(QStringLiteral("Workspace"), QStringLiteral("ApplicationLook"),
                                  211);
        QCOMPARE(CProfile::GetProfileInt(QStringLiteral("Workspace"),
                                         QStringLiteral("ApplicationLook"), 207),
                 211);
        QCOMPARE(
            CProfile::GetProfileInt(QStringLiteral("Workspace"), QStringLiteral("Missing"), 207),
            207);
    }
};

QTEST_MAIN(WindowMessageTest)
#include "WindowMessageTest.moc"
