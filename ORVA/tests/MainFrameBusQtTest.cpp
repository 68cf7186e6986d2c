// The main frame on the bus and as the keeper of device 0's link status: started online against
// the stand-in device library, with a database load that the test counts, blocks or fails.
#include "Cores/device/CommInterface.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/CoresManager.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "ORVA/MainFrame.h"
#include "ORVA/Resources.h"
#include "ORVA/ThemedDialog.h"
#include "Platform/Library.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"

#include <QAction>
#include <QTest>
#include <QToolBar>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

const int kWaitMs = 20000; // a bound for waits on other threads, never a measured time

// What the bus delivered of the ids a test listens to.
struct Heard {
    uint32_t id = 0;
    bool forwarded = false;
    int prevState = -1;
    int status = 0;     // device changes
    int stateSeen = -1; // the play state a module reads when the forwarded copy arrives
};

// Listens on the bus for the ids given and keeps a Heard for every delivery, in order of arrival.
// Tests wait with Count, which leaves the list alone, and then empty it with Take.
class CBusRecorder : public ImcListener {
public:
    explicit CBusRecorder(std::initializer_list<uint32_t> ids) {
        for (uint32_t id : ids)
            m_receiver.Listen(id);
        m_receiver.Register(this);
    }
    ~CBusRecorder() override { m_receiver.Unregister(); }

    long OnMessageReceived(CMessage* pMsg) override {
        Heard heard;
        heard.id = pMsg->GetMsgId();
        // The range test relies on the start, pause and stop ids lying together, and on their
        // messages all deriving from CMsgPlayControl.
        if (heard.id >= IMC_START && heard.id <= IMC_STOP) {
            heard.forwarded = static_cast<CMsgPlayControl*>(pMsg)->m_bForwarded;
            heard.prevState = static_cast<CMsgPlayControl*>(pMsg)->m_nPrevPlayState;
            if (heard.forwarded) {
                // The state is asked for from inside the delivery, as a real module would do. This
                // happens before m_lock is taken, so a delivery to this recorder during the query
                // cannot block on it. The -1 stays if nobody answers.
                auto* query = new CMsgGetPlayState();
                query->m_nState = -1;
                query->Send();
                heard.stateSeen = query->m_nState;
                query->DecRef();
            }
        } else if (heard.id == IMC_CLEAR) {
            heard.forwarded = static_cast<CMsgClear*>(pMsg)->m_bForwarded;
        } else if (heard.id == IMC_DEVICE_CHANGED) {
            heard.status = static_cast<CMsgDeviceChanged*>(pMsg)->m_nStatus;
        } else if (heard.id == IMC_DATABASE_CHANGED) {
            // Counted apart from the list, so that WaitForLoads can compare totals for the whole
            // run although tests keep emptying the list.
            ++m_nDatabaseChanges;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_heard.push_back(heard);
        return 0;
    }
    std::vector<Heard> Take() {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::exchange(m_heard, {});
    }
    size_t Count(uint32_t id) {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (const Heard& h : m_heard)
            n += h.id == id;
        return n;
    }

    // Database changes heard in all, whatever Take took.
    int DatabaseChanges() const { return m_nDatabaseChanges.load(); }

private:
    std::atomic<int> m_nDatabaseChanges{0};
    CMessageReceiver m_receiver;
    std::mutex m_lock;
    std::vector<Heard> m_heard;
};

// A bus message with the sender's reference.
template <typename T> struct Held {
    T* msg = new T();
    ~Held() { msg->DecRef(); }
    T* operator->() const { return msg; }
};

// The database load the frame runs: counted, and blocked or failing when a test asks.
struct CLoadControl {
    std::mutex lock;
    std::condition_variable changed;
    int loads = 0;
    int blocked = 0;  // loads that wait for a release
    int released = 0; // releases given
    int throwNext = 0;

    void Load() {
        std::unique_lock<std::mutex> guard(lock);
        // Counted before the load can throw or wait, so a test sees blocked and failed loads in
        // Loads as well.
        const int mine = ++loads;
        changed.notify_all();
        if (throwNext > 0) {
            --throwNext;
            throw std::runtime_error("database load failed");
        }
        if (mine <= blocked)
            changed.wait(guard, [&] { return released >= mine; });
    }
    int Loads() {
        std::lock_guard<std::mutex> guard(lock);
        return loads;
    }
};

// Shared by all test slots and never reset, so a slot notes the count at its start and checks the
// difference.
CLoadControl g_load;

} // namespace

// Qt Test runs the slots in the order they are declared, here on one frame that lives from
// initTestCase to cleanupTestCase. Slots hand on state such as the link status and the load count,
// and the last one reads log lines that earlier ones caused, so their order matters.
class MainFrameBusQtTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<CBusRecorder> m_recorder;
    Platform::Library m_fake;
    // Points into the library held by m_fake, so it is valid only while that stays open.
    void (*m_setStatus)(int, int, int, int) = nullptr;

    void SetStatus(int status, int textMode = 0) { m_setStatus(0, status, 1, textMode); }
    // Waits for the load threads started so far to post their database change.
    bool WaitForLoads(int loads) {
        return QTest::qWaitFor(
            [&] {
                return g_load.Loads() == loads && m_recorder->DatabaseChanges() == loads &&
                       m_frame->GetPaneText(0) == QStringLiteral("Ready");
            },
            kWaitMs);
    }
    QAction* DatabaseButton() {
        // Toolbar actions are found by the command id stored in their data. The result is null
        // when no action has the id.
        auto* toolbar = m_frame->findChild<QToolBar*>(QStringLiteral("MainToolBar"));
        for (QAction* action : toolbar->actions())
            if (action->data().toUInt() == Res::ID_DATABASE_STATE)
                return action;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() {
        fs::create_directories(fs::path(Platform::HomeFolder()) / "DB");
        // The program's logger, as the application starts it.
        CCoresManager::Instance()->InitLogging(Platform::HomeFolder() + "/ORVA.log");
        Logging::CopyInstance(CCoresManager::Instance()->GetLogging());
        // The test opens the same library file whose folder it gives to CCommInterface below. The
        // system loader keeps one copy per process, so a status set through m_fake reaches the
        // frame's own connection.
        QVERIFY(m_fake.Open(std::string(ORVA_FAKECOMM_DIR) + "/libCommunications.so"));
        m_setStatus = m_fake.Function<void (*)(int, int, int, int)>("FakeComm_SetStatus");
        QVERIFY(m_setStatus);
        m_fake.Function<void (*)()>("FakeComm_Reset")();
        CCommInterface::SetLibraryFolder(ORVA_FAKECOMM_DIR);
        // The loader is replaced before the frame exists, because the frame starts its first load
        // while coming online.
        CMainFrame::SetDatabaseLoader([](int) { g_load.Load(); });
        // The data-source dialog answers "live device".
        CThemedDialog::SetModalChooser([](CThemedDialog&) {
            CXmlConfig::Instance()->SetAttributeBool("Common\\IsOnline", true);
            return CThemedDialog::IDOK;
        });
        // On the bus before the frame is created, so the database change of the first load is
        // counted and WaitForLoads(1) can succeed.
        m_recorder = std::make_unique<CBusRecorder>(std::initializer_list<uint32_t>{
            IMC_START, IMC_PAUSE, IMC_STOP, IMC_CLEAR, IMC_DATABASE_CHANGED, IMC_DEVICE_CHANGED});

        Res::RegisterProgramResources();
        m_frame = std::make_unique<CMainFrame>();
        m_frame->SetRunFolder("/tmp/run-folder");
        QVERIFY(m_frame->LoadFrame(Res::IDR_MAINFRAME));
        m_frame->show();
        // The start-up request: online, subscribed, one load of device 0.
        QVERIFY(QTest::qWaitFor([&] { return m_frame->IsOnline(); }, kWaitMs));
        // Ending start-up with its load finished gives the later slots a settled count to build
        // on.
        QVERIFY(WaitForLoads(1));
    }

    void cleanupTestCase() {
        // The frame is closed and destroyed before the loader and chooser hooks are removed, so
        // nothing it still does can reach the real ones. Logging goes last, since the steps before
        // it may still write.
        m_frame->DestroyWindow();
        m_frame.reset();
        m_recorder.reset();
        m_fake.Function<void (*)()>("FakeComm_Reset")();
        CMainFrame::SetDatabaseLoader({});
        CThemedDialog::SetModalChooser({});
        Logging::DestroyInstance();
    }

    // Every request yields one forwarded copy carrying the state before it; the copy, heard by
    // the frame too, is not relayed again.
    void PlayControlIsRelayedOnce() {
        // Drops what start-up left in the list, which would upset the counts below.
        m_recorder->Take();
        auto playState = [] {
            Held<CMsgGetPlayState> query;
            // A value outside the play states, so an unanswered query shows up as a mismatch.
            query->m_nState = -1;
            query.msg->Send();
            return query->m_nState;
        };
        QCOMPARE(playState(), int(PLAYSTATE_STARTED));
        struct Case {
            uint32_t id;
            int state;     // the play state after the request
            int prevState; // carried by the copy (-1: clear carries none)
        } cases[] = {{IMC_STOP, PLAYSTATE_STOPPED, PLAYSTATE_STARTED},
                     {IMC_CLEAR, PLAYSTATE_STOPPED, -1},
                     {IMC_PAUSE, PLAYSTATE_PAUSED, PLAYSTATE_STOPPED},
                     {IMC_START, PLAYSTATE_STARTED, PLAYSTATE_PAUSED},
                     {IMC_START, PLAYSTATE_STARTED, PLAYSTATE_STARTED}};
        for (const Case& c : cases) {
            CMessage* request = nullptr;
            if (c.id == IMC_START)
                request = new CMsgStart();
            else if (c.id == IMC_PAUSE)
                request = new CMsgPause();
            else if (c.id == IMC_STOP)
                request = new CMsgStop();
            else
                request = new CMsgClear();
            QCOMPARE(request->Send(), -1L);
            request->DecRef();
            QCOMPARE(playState(), c.state);
            // The request itself, then its copy; a second copy would come right behind it.
            QVERIFY(QTest::qWaitFor([&] { return m_recorder->Count(c.id) >= 2; }, kWaitMs));
            QTest::qWait(50);
            std::vector<Heard> heard;
            for (const Heard& h : m_recorder->Take())
                if (h.id == c.id)
                    heard.push_back(h);
            QCOMPARE(heard.size(), size_t(2));
            // The first delivery is the request as sent, the second the frame's copy. Reversed
            // order would mean the copy had overtaken its request.
            QVERIFY(!heard[0].forwarded);
            QVERIFY(heard[1].forwarded);
            if (c.prevState >= 0)
                QCOMPARE(heard[1].prevState, c.prevState);
            // The frame must have changed its state before the copy goes out, so that a module
            // asking from its handler reads the new state.
            if (c.id != IMC_CLEAR)
                QCOMPARE(heard[1].stateSeen, c.state);
        }
    }

    void QueriesAreAnswered() {
        Held<CMsgGetLoggingPath> path;
        path.msg->Send();
        // The folder set with SetRunFolder in initTestCase.
        QCOMPARE(path->m_strPath, std::string("/tmp/run-folder"));

        Held<CMsgGetIsAutoUpdateDB> autoUpdate;
        autoUpdate.msg->Send();
        QVERIFY(autoUpdate->m_bEnabled);
        QCOMPARE(autoUpdate->m_nError, 0);

        // Only device 0's database counts as loaded.
        for (int device : {1, 0}) {
            Held<CMsgDatabaseChanged> changed;
            changed->m_nDevice = device;
            changed->m_nNewVersion = 0x1234;
            // Handed straight to the frame instead of sent, so the bus recorder does not count it
            // and the totals in WaitForLoads still agree.
            QCOMPARE(m_frame->OnMessageReceived(changed.msg), 0L);
            Held<CMsgIsDatabaseLoaded> loaded[2];
            loaded[0]->m_nDevice = 0;
            loaded[1]->m_nDevice = 1;
            for (auto& query : loaded)
                m_frame->OnMessageReceived(query.msg);
            QCOMPARE(loaded[0]->m_bLoaded, device == 0);
            QVERIFY(!loaded[1]->m_bLoaded);
        }

        Held<CMsgGetLogName> unknown;
        QCOMPARE(m_frame->OnMessageReceived(unknown.msg), -1L);
    }

    // A sender on another thread while the UI thread registers on the bus: the request is posted,
    // so neither waits for the other, and every reference comes back.
    void OpenViewerFromAThreadWhileRegistering() {
        // Enough requests to keep the sender busy while the UI thread goes through many
        // registrations.
        constexpr int kRequests = 50;
        std::vector<CMsgOpenViewer*> requests;
        for (int i = 0; i < kRequests; ++i)
            requests.push_back(new CMsgOpenViewer());
        CMessageReceiver viewerReceiver;
        viewerReceiver.Listen(IMC_OPEN_VIEWER);
        viewerReceiver.Register(m_frame.get());
        std::atomic<bool> done{false};
        std::thread sender([&] {
            for (CMsgOpenViewer* request : requests)
                request->Send();
            done = true;
        });
        CBusRecorder other({IMC_UEVERSION});
        CMessageReceiver churn;
        churn.Listen(IMC_UEVERSION);
        // This loop does not process events. A Send that waited for the UI thread would never
        // return, done would stay false and the test would hang here instead of passing.
        while (!done.load()) {
            churn.Register(&other);
            churn.Unregister();
        }
        sender.join();
        viewerReceiver.Unregister();
        QVERIFY(QTest::qWaitFor(
            [&] {
                // A count of 1 is the test's own reference: the posted deliveries have been
                // handled and have let go. The wait processes events, which is when they run.
                for (CMsgOpenViewer* request : requests)
                    if (request->GetRefCount() != 1)
                        return false;
                return true;
            },
            kWaitMs));
        for (CMsgOpenViewer* request : requests)
            request->DecRef();
    }

    void DropsPassLogPathsOnly() {
        // Paths ending in .vtq and .zip pass, each followed by a newline. "/logs.d/plain" shows
        // that a dot in a folder name is not taken for a file extension.
        QCOMPARE(CMainFrame::DroppedLogPaths({"/logs/a.vtq", "/logs/folder", "/logs.d/plain",
                                              "/logs/b.zip", "/logs/trailing/"}),
                 std::string("/logs/a.vtq\n/logs/b.zip\n"));
        // 307 characters in all, to show that a long path comes through uncut.
        const std::string longPath = "/" + std::string(300, 'x') + "/c.vtq";
        QCOMPARE(CMainFrame::DroppedLogPaths({longPath}), longPath + "\n");
        QCOMPARE(CMainFrame::DroppedLogPaths({}), std::string());
    }

    void TitleNamesTheLastLoadedLog() {
        for (const char* path : {"/logs/first.vtq", "/logs/second.vtq"}) {
            auto* loaded = new CMsgNewLogLoaded();
            loaded->m_strLogPath = path;
            // Both logs are reported before the event loop runs again, so a title update queued
            // for the first must not win over the second.
            m_frame->OnMessageReceived(loaded);
            loaded->DecRef();
        }
        QVERIFY(QTest::qWaitFor(
            [&] { return m_frame->windowTitle().endsWith(QStringLiteral(" - second.vtq")); },
            kWaitMs));
        QVERIFY(!m_frame->windowTitle().contains(QStringLiteral("first.vtq")));
    }

    void DatabaseStateButton() {
        struct Case {
            CMsgDatabaseStateSync::DBState state;
            // The repeated unmatched row must leave image 4 in place, so a second equal report may
            // not toggle the button. The last row shows that the state can also go back to
            // unknown.
            int image;
        } cases[] = {{CMsgDatabaseStateSync::DB_STATE_MATCHED, 3},
                     {CMsgDatabaseStateSync::DB_STATE_UNMATCHED, 4},
                     {CMsgDatabaseStateSync::DB_STATE_UNMATCHED, 4},
                     {CMsgDatabaseStateSync::DB_STATE_UNKNOWN, 2}};
        for (const Case& c : cases) {
            Held<CMsgDatabaseStateSync> sync;
            sync->m_eState = c.state;
            sync.msg->Send();
            QVERIFY(QTest::qWaitFor(
                [&] { return DatabaseButton()->property("databaseImage").toInt() == c.image; },
                kWaitMs));
        }
    }

    // The look ids keep one mark on the chosen id; the threshold ids set the diagnostic level.
    void LookAndThresholdCommands() {
        // One id from the middle and both ends of the range 205 to 218, each checked against all
        // fourteen ids so that a mark left on the previous choice is found.
        for (uint32_t id : {210u, 205u, 218u}) {
            m_frame->DispatchCommand(id);
            for (uint32_t other = 205; other <= 218; ++other)
                QCOMPARE(m_frame->UpdateCommand(other).checked, other == id);
        }
        // Saved and restored because the loop ends at another level, and RefusalsAreLogged later
        // depends on what gets written to the log.
        const int saved = Logging::GetLevel();
        const int levels[] = {LOG_OFF,  LOG_FATAL, LOG_ERROR, LOG_WARN, LOG_NOTICE,
                              LOG_INFO, LOG_TEST,  LOG_DEBUG, LOG_TRACE};
        for (uint32_t i = 0; i < 9; ++i) {
            m_frame->DispatchCommand(33001 + i);
            QCOMPARE(Logging::GetLevel(), levels[i]);
            QVERIFY(m_frame->UpdateCommand(33001 + i).checked);
            // The neighbouring id must be unmarked. The modulo wraps the last one round: for i = 8
            // it looks at 33001.
            QVERIFY(!m_frame->UpdateCommand(33001 + (i + 1) % 9).checked);
        }
        Logging::SetLevel(saved);
    }

    // Connected twice: one load; a reconnection: another; text mode: none. The connection is
    // announced after its load, other reports at once.
    void ConnectionsLoadOnce() {
        const int before = g_load.Loads();
        m_recorder->Take();
        // Waits for count device reports, then takes the whole list and returns their statuses in
        // order. On a timeout it returns an empty list, so the comparison at the caller fails
        // instead of the wait passing unnoticed.
        auto statuses = [&](size_t count) {
            std::vector<int> seen;
            if (!QTest::qWaitFor([&] { return m_recorder->Count(IMC_DEVICE_CHANGED) >= count; },
                                 kWaitMs))
                return seen;
            for (const Heard& h : m_recorder->Take())
                if (h.id == IMC_DEVICE_CHANGED)
                    seen.push_back(h.status);
            return seen;
        };
        SetStatus(1);
        SetStatus(1); // kept as connected: announced at once, no second load
        QVERIFY(WaitForLoads(before + 1));
        QCOMPARE(statuses(2), std::vector<int>({1, 1}));
        // Dropping the link first makes the next report a new connection, which is what earns a
        // second load.
        SetStatus(0);
        SetStatus(1);
        QVERIFY(WaitForLoads(before + 2));
        QCOMPARE(statuses(2), std::vector<int>({0, 1})); // the connection after its load
        SetStatus(0);
        SetStatus(1, 1); // the text-line rate
        QCOMPARE(statuses(2), std::vector<int>({0, 1}));
        // Time for an unwanted load to appear; without the pause the unchanged count would prove
        // nothing.
        QTest::qWait(100);
        QCOMPARE(g_load.Loads(), before + 2);
        // Leaves the link down, so the next slot's first connection counts as new.
        SetStatus(0);
    }

    // "Loading database..." stays while any load runs, and a load that fails still ends it.
    void OverlappingAndFailingLoadsEndReady() {
        const int before = g_load.Loads();
        {
            std::lock_guard<std::mutex> guard(g_load.lock);
            // Set under the lock before any connection, so both loads of this slot stop. If 3
            // loads ran before, blocked is 5 and released 3, and loads 4 and 5 wait.
            g_load.blocked = before + 2;
            g_load.released = before;
        }
        // Connecting, dropping and connecting again starts a second load while the first is still
        // held.
        SetStatus(1);
        SetStatus(0);
        SetStatus(1);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return g_load.Loads() == before + 2 &&
                       m_frame->GetPaneText(0) == QStringLiteral("Loading database...");
            },
            kWaitMs));
        auto release = [](int upTo) {
            std::lock_guard<std::mutex> guard(g_load.lock);
            g_load.released = upTo;
            g_load.changed.notify_all();
        };
        // Read while both loads are held, so the next change must come from the one released
        // first.
        const int changes = m_recorder->DatabaseChanges();
        release(before + 1);
        QVERIFY(
            QTest::qWaitFor([&] { return m_recorder->DatabaseChanges() == changes + 1; }, kWaitMs));
        // A wrong "Ready" would be posted around the same time as the change, so it gets time to
        // arrive before the pane is checked.
        QTest::qWait(50);
        QCOMPARE(m_frame->GetPaneText(0), QStringLiteral("Loading database..."));
        release(before + 2);
        QVERIFY(WaitForLoads(before + 2));
        {
            std::lock_guard<std::mutex> guard(g_load.lock);
            // Lets later loads run through, as their numbers are above 0.
            g_load.blocked = 0;
        }

        {
            std::lock_guard<std::mutex> guard(g_load.lock);
            g_load.throwNext = 1;
        }
        SetStatus(0);
        SetStatus(1);
        // Waits for the count alone, since a failing load is counted before it throws. The pane is
        // then checked after a pause.
        QVERIFY(QTest::qWaitFor([&] { return g_load.Loads() == before + 3; }, kWaitMs));
        QTest::qWait(200); // the thread's two posts
        QCOMPARE(m_frame->GetPaneText(0), QStringLiteral("Ready"));
        SetStatus(0);
    }

    // A remote database update takes only a plain file with a version; anything else leaves
    // reports.txt as it was and loads nothing.
    void DatabaseUpdateChecksItsSource() {
        const fs::path home = Platform::HomeFolder();
        const fs::path reports = home / "DB/reports.txt";
        const std::string original = "DbVersion\n3\n<end>\n";
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before an update reads it.
        std::ofstream(reports, std::ios::binary) << original;
        std::ofstream(home / "noversion.txt", std::ios::binary) << "EnumVals\n<end>\n";
        std::ofstream(home / "good.txt", std::ios::binary) << "DbVersion\n4\n<end>\n";
        // mkfifo fails if the name exists, so a pipe left by an earlier run is removed first.
        fs::remove(home / "pipe");
        QCOMPARE(::mkfifo((home / "pipe").c_str(), 0600), 0);
        auto read = [&] {
            std::ifstream in(reports, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        auto update = [](const std::string& path) {
            Held<CMsgUpdateDatabaseFile> msg;
            msg->m_strPath = path;
            msg.msg->Send();
        };
        const int before = g_load.Loads();
        // The sources are a file without a version, a missing file, a pipe, a folder and a path
        // through "..". The last would lead to the valid good.txt, so its refusal is due to the
        // form of the path. Opening the pipe to read would block for want of a writer, so it must
        // be turned down unopened.
        for (const std::string& bad :
             {std::string("noversion.txt"), (home / "missing.txt").string(), std::string("pipe"),
              home.string(), std::string("DB/../good.txt")}) {
            update(bad);
            QCOMPARE(read(), original);
        }
        QCOMPARE(g_load.Loads(), before);
        update("good.txt");
        // Checked without waiting: the file must be replaced and the load run by the time Send
        // returns.
        QCOMPARE(read(), std::string("DbVersion\n4\n<end>\n"));
        QCOMPARE(g_load.Loads(), before + 1);
    }

    // Runs last: the log is closed to be read. Refusals and reports nobody can show are logged
    // by class and method; a refused remote save creates nothing.
    void RefusalsAreLogged() {
        const fs::path home = Platform::HomeFolder();
        Held<CMsgDeviceChanged> device1;
        device1->m_nDevice = 1;
        device1->m_nStatus = 1;
        m_frame->OnMessageReceived(device1.msg);
        // One path climbs out of the home folder, one uses ".." but would end inside it, and one
        // names an existing configuration file.
        for (const char* path : {"../outside.zip", "Refused/../x.zip", "config/orva.xml"}) {
            Held<CMsgSaveLog> save;
            save->m_strPath = path;
            m_frame->OnMessageReceived(save.msg);
        }
        Held<CMsgGetLogName> unknown;
        m_frame->OnMessageReceived(unknown.msg);
        Held<CMsgOpenNvmMessage> nvm[2];
        nvm[1]->m_nForwarded = 1; // the frame's own re-post is not handled again
        for (auto& message : nvm)
            m_frame->OnMessageReceived(message.msg);
        Held<CMsgAutoPullDatabaseResult> pulled;
        pulled->m_strResult = "pulled 3 files";
        m_frame->OnMessageReceived(pulled.msg);
        QTest::qWait(100); // the device report reaches the status bar
        // A count of 1 shows that the frame kept no reference, neither from handling the message
        // nor from posting it again.
        QCOMPARE(nvm[0].msg->GetRefCount(), 1L);
        QCOMPARE(nvm[1].msg->GetRefCount(), 1L);
        // Resolving "Refused/../x.zip" by making its folders would have left this one behind.
        QVERIFY(!fs::exists(home / "Refused"));

        // Logging must be finished before the file is read, so that the last lines are in it.
        Logging::FinalizeLogging();
        std::ifstream in(home / "ORVA.log", std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // The log is UTF-16, two bytes to a unit, so the unit count is half the file size. The
        // bytes are copied into the string instead of being reinterpreted, which avoids relying on
        // the alignment of the buffer.
        std::u16string units(bytes.size() / 2, u'\0');
        std::memcpy(units.data(), bytes.data(), units.size() * 2);
        const std::string log = Platform::Text::Utf16ToUtf8(units);
        // True when one line holds both the location and, after it, the text. Every occurrence of
        // the location is tried, because a method may have logged other lines too.
        auto logged = [&](const char* location, const char* text) {
            // A location is matched by class and method; its line is this build's own.
            for (size_t at = log.find(location); at != std::string::npos;
                 at = log.find(location, at + 1)) {
                const size_t end = log.find('\n', at);
                if (log.substr(at, end - at).find(text) != std::string::npos)
                    return true;
            }
            return false;
        };
        QVERIFY(logged("CMainFrame::OnUpdateDeviceIndicator (L", "Invalid Deivce Number: 1"));
        QVERIFY(
            logged("CMainFrame::OnMessageReceived (L", "Remote save to [../outside.zip] refused"));
        QVERIFY(logged("CMainFrame::OnMessageReceived (L", "[config/orva.xml] refused"));
        QVERIFY(logged("CMainFrame::OnMessageReceived (L", "IMC Handler not found, MID:6067"));
        // Written in OverlappingAndFailingLoadsEndReady, whose last load throws. This slot starts
        // no load, so it fails if run alone.
        QVERIFY(logged("CMainFrame::LoadDatabaseThreadFromNewDevice (L",
                       "Exception throw from LoadDatabaseFunc."));
        // Comes from the requests of OpenViewerFromAThreadWhileRegistering, again an earlier slot.
        QVERIFY(logged("CMainFrame::OnOpenViewer (L", "Open/Activate Log Viewer failed"));
        QVERIFY(logged("CMainFrame::OnOpenKeelpad (L", "Open/Activate Keelpad failed"));
        QVERIFY(logged("CMainFrame::OnMessageReceived (L", "AutoPullResult:pulled 3 files"));
        size_t keelpadLines = 0;
        for (size_t at = log.find("Open/Activate Keelpad"); at != std::string::npos;
             at = log.find("Open/Activate Keelpad", at + 1))
            ++keelpadLines;
        // Two messages were handed over, but the one marked as forwarded must not log a second
        // line.
        QCOMPARE(keelpadLines, size_t(1));
    }
};

QTEST_MAIN(MainFrameBusQtTest)
#include "MainFrameBusQtTest.moc"
