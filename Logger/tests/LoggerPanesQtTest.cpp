// The two state panes and the database pane offscreen, with the real loader and recorder, a bus
// listener and a stand-in updater library: a load announces the log and shows its size, a second
// load is refused while one runs, the loaded-log query, the automatic update on a version
// mismatch, and the online pane following device 0 and the recorder's files.
#include "Cores/database/ConverterManager.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/messaging/Message.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/tests/TempHome.h"
#include "Logger/DeviceDBPane.h"
#include "Logger/LogLoader.h"
#include "Logger/Logger.h"
#include "Logger/LoggerPaneLogic.h"
#include "Logger/LoggerUIOffline.h"
#include "Logger/LoggerUIOnline.h"
#include "Logger/RangeSelectionDialog.h"
#include "Platform/Paths.h"
#include "Logger/tests/BoxRecorder.h"
#include "Platform/UserNotifier.h"
#include "tools/loggen/LogGenerator.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSlider>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Runs the Qt event loop by hand, since the panes get their updates through it and no exec() runs
// here. Each round handles the pending events and then sleeps 5 ms, so the default 15000 gives up
// to 3000 rounds. The time spent in events comes on top, which makes ms a lower bound for giving
// up. The condition is evaluated again at the end, so it must be harmless to repeat.
bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
    for (int i = 0; i < ms / 5 && !done(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Keeps what the bus brings for the ids it listens to.
class BusRecorder : public ImcListener {
public:
    // The ids are set before Register, so the receiver already knows what to take when messages
    // can start to arrive.
    explicit BusRecorder(std::initializer_list<uint32_t> ids) {
        for (uint32_t id : ids)
            m_receiver.Listen(id);
        m_receiver.Register(this);
    }
    // Unregister runs while the lists and the lock still exist, so no later message can reach a
    // half-destroyed recorder.
    ~BusRecorder() override { m_receiver.Unregister(); }
    // The id decides which type the message is cast to, so each id needs its matching class here.
    // Only copies of the fields are kept and the message itself is not held after the return. The
    // lock covers delivery on a thread other than the one that reads the lists.
    long OnMessageReceived(CMessage* message) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (message->GetMsgId() == IMC_NEWLOG_LOADED) {
            const auto* loaded = static_cast<CMsgNewLogLoaded*>(message);
            m_loaded.push_back(loaded->m_strLogPath);
        } else if (message->GetMsgId() == IMC_DATABASE_CHANGED) {
            const auto* changed = static_cast<CMsgDatabaseChanged*>(message);
            m_changed.emplace_back(changed->m_nOldVersion, changed->m_nNewVersion);
        }
        return 0;
    }
    // Returns a copy made under the lock, so the caller can go through it while further messages
    // come in.
    std::vector<std::string> Loaded() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_loaded;
    }
    std::vector<std::pair<uint32_t, uint32_t>> Changed() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_changed;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_loaded;
    std::vector<std::pair<uint32_t, uint32_t>> m_changed;
    CMessageReceiver m_receiver;
};

// Sends the query and copies four of its fields into out before DecRef, after which the query must
// not be touched. The other fields of out keep what they had, so a test can rely on these four
// only.
int QueryLoadedLog(CMsgGetLoadedLogInf& out) {
    auto* query = new CMsgGetLoadedLogInf();
    const long answer = query->Send();
    out.m_strLogPath = query->m_strLogPath;
    out.m_arrDevices = query->m_arrDevices;
    out.m_nErrCode = query->m_nErrCode;
    out.m_bLoaded = query->m_bLoaded;
    query->DecRef();
    return static_cast<int>(answer);
}

// A file that cannot be opened gives an empty string. Calls() relies on this: before the updater's
// first call there may be no record file, and that reads as no calls.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives each test its own home folder, configuration, message box recorder and updater record. The
// loader, the recorder and the configuration are process-wide instances, so TearDown has to remove
// them or a test would inherit the state of the one before.
class LoggerPanes : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = std::make_unique<CTempHome>();
        // An instance left from earlier would keep its own file, so it goes before one is made for
        // the temporary home.
        CXmlConfig::DeleteInstance();
        m_config = CXmlConfig::Instance((*m_home / "orva.xml").c_str());
        m_previous = Platform::SetUserNotifier(&m_boxes);
        m_record = Home("updater-calls.txt");
        // The stub library takes its record file and its answer from the environment. The answer
        // starts at "0", which the panes treat as FALSE; a test that wants a reload sets "1"
        // itself.
        setenv("ORVA_SYNCWELL_STUB_RECORD", m_record.c_str(), 1);
        setenv("ORVA_SYNCWELL_STUB_ANSWER", "0", 1);
        // Set before a test creates a pane, since the pane reports its library as loaded right
        // after Create.
        CDeviceDBPane::SetUpdaterLibraryPath(Platform::ProgramFolder() + "/stub/libSyncwell.so");
    }
    // The instances that work with files go first and the temporary home last, so nothing is still
    // using the folder when it is removed. The previous notifier is put back here because m_boxes
    // is a member and dies with the fixture.
    void TearDown() override {
        unsetenv("ORVA_SYNCWELL_STUB_RECORD");
        CDeviceDBPane::SetUpdaterLibraryPath("");
        CLogger::DestroyInstance();
        CLogLoader::DestroyInstance();
        CConverterManager::DeleteInstance(0);
        Platform::SetUserNotifier(m_previous);
        CXmlConfig::DeleteInstance();
        m_home.reset();
    }
    std::string Home(const std::string& name) const { return *m_home / name; }
    // A log of count messages whose database has version; with reports the program's database.
    std::string MakeLog(const std::string& name, uint64_t count, uint32_t version,
                        bool programDatabase, bool index = true) {
        // With programDatabase the generator also writes DB/reports.txt in the home, and a later
        // call that sets it would replace the version written there. A test that needs a mismatch
        // therefore sets it for one version and leaves it off for the log.
        LogGenerator::Options o;
        o.logPath = Home(name);
        o.count = count;
        o.index = index;
        o.databaseVersion = version;
        if (programDatabase)
            o.reportsPath = Home("DB/reports.txt");
        // The name may carry a folder such as "logs/a.vtq", which does not exist yet in a fresh
        // home.
        fs::create_directories(fs::path(o.logPath).parent_path());
        LogGenerator::Result r;
        std::string error;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string. The path comes back even when generation failed.
        EXPECT_TRUE(LogGenerator::Generate(o, r, error)) << error;
        return o.logPath;
    }
    std::string Calls() const { return ReadFile(m_record); }

    std::unique_ptr<CTempHome> m_home;
    CXmlConfig* m_config = nullptr;
    CBoxRecorder m_boxes;
    Platform::IUserNotifier* m_previous = nullptr;
    std::string m_record;
};

} // namespace

TEST_F(LoggerPanes, OfflineLoadAnnouncesTheLogShowsItsSizeAndAnswersTheQuery) {
    // The mode is written before the pane is created, so the pane finds it from the start.
    m_config->SetAttribute("Common\\IsOnline", "0");
    const std::string log = MakeLog("logs/a.vtq", 2000, 1, true);
    BusRecorder bus({IMC_NEWLOG_LOADED});
    CLoggerUIOffline pane;
    ASSERT_TRUE(pane.Create(CLoggerUIOffline::IDD, nullptr));
    pane.hide();
    EXPECT_TRUE(pane.DatabasePane()->IsLibraryLoaded());

    CMsgGetLoadedLogInf before;
    EXPECT_EQ(QueryLoadedLog(before), 2); // nothing loaded yet
    EXPECT_EQ(before.m_nErrCode, 2);

    ASSERT_TRUE(pane.OpenLogFile(log));
    // The condition asks for exactly one announcement, so a log announced twice before the check
    // would run into the timeout.
    ASSERT_TRUE(WaitFor([&] { return bus.Loaded().size() == 1; }));
    EXPECT_EQ(bus.Loaded().front(), log);
    // The field shows "0" until the size is set. SizeInMbText writes one decimal, so even a very
    // small log turns it into "0.0" and ends the wait.
    ASSERT_TRUE(WaitFor([&] { return pane.m_pFileSize->text() != "0"; }));
    EXPECT_EQ(pane.m_pFileSize->text().toStdString(),
              LoggerPane::SizeInMbText(fs::file_size(log)));
    EXPECT_EQ(pane.CurrentPath(), log);

    CMsgGetLoadedLogInf after;
    EXPECT_EQ(QueryLoadedLog(after), 0);
    EXPECT_TRUE(after.m_bLoaded);
    EXPECT_EQ(after.m_strLogPath, log);
    EXPECT_EQ(after.m_arrDevices, std::vector<int>{0});
    EXPECT_TRUE(m_boxes.Take().empty());
}

TEST_F(LoggerPanes, SecondLoadWhileOneRunsIsRefusedAndTheFirstCompletes) {
    m_config->SetAttribute("Common\\IsOnline", "0");
    // Wanted only for the program's database, which it writes with version 1; this log is never
    // opened.
    MakeLog("scratch/db.vtq", 1, 1, true);
    // No index: the loader builds it, which takes long enough to meet the second request.
    const std::string big = MakeLog("logs/big.vtq", 400000, 1, false, false);
    const std::string other = MakeLog("logs/other.vtq", 10, 1, false);
    BusRecorder bus({IMC_NEWLOG_LOADED});
    CLoggerUIOffline pane;
    ASSERT_TRUE(pane.Create(CLoggerUIOffline::IDD, nullptr));
    pane.hide();
    ASSERT_TRUE(pane.OpenLogFile(big));
    // The refusal comes back at once as false, while the first load goes on undisturbed.
    EXPECT_FALSE(pane.OpenLogFile(other));
    // Asked while the index is being built: error 1.
    CLogLoader* loader = CLogLoader::Instance();
    // The load can end before it is seen running, so the wait also accepts a finished load and the
    // second IsLoading() then skips the block.
    if (WaitFor([&] { return loader->IsLoading() || pane.WaitForLoad(0); }) &&
        loader->IsLoading()) {
        CMsgGetLoadedLogInf during;
        const int answer = QueryLoadedLog(during);
        // Still loading after the query means it was also loading during it, as the other log was
        // refused and no second load can have started. If the load ended meanwhile, the answer may
        // be 1 or 0 and is not checked.
        if (loader->IsLoading()) {
            EXPECT_EQ(answer, 1);
            EXPECT_EQ(during.m_nErrCode, 1);
        }
    }
    const std::vector<std::string> boxes = m_boxes.Take();
    // One box for one refusal; the load that runs and the query that was answered with 1 show
    // none.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front(), "Previous operaton(Loading database or build log index file) is not "
                             "completed. Load log file failed.");
    // The index of 400000 messages has to be built first, so this wait gets a minute instead of
    // the default.
    ASSERT_TRUE(WaitFor([&] { return bus.Loaded().size() == 1; }, 60000));
    EXPECT_EQ(bus.Loaded().front(), big);
    ASSERT_TRUE(pane.WaitForLoad(10000));
}

TEST_F(LoggerPanes, DropsAndTheBusRequestOpenTheirLog) {
    m_config->SetAttribute("Common\\IsOnline", "0");
    const std::string log = MakeLog("logs/drop.vtq", 50, 1, true);
    BusRecorder bus({IMC_NEWLOG_LOADED});
    CLoggerUIOffline pane;
    ASSERT_TRUE(pane.Create(CLoggerUIOffline::IDD, nullptr));
    pane.hide();
    pane.OnDragDropOpenFile((Home("x.7z") + "\n").c_str()); // nothing
    pane.OnDragDropOpenFile((log + "\n" + log + "\n").c_str()); // two logs: nothing
    // Nothing should be loading here. If a drop had started a load by mistake, this gives it time
    // to end and show up in the recorder below.
    ASSERT_TRUE(pane.WaitForLoad(5000));
    EXPECT_TRUE(bus.Loaded().empty());
    pane.OnDragDropOpenFile((log + "\n").c_str());
    ASSERT_TRUE(WaitFor([&] { return bus.Loaded().size() == 1; }));
    ASSERT_TRUE(pane.WaitForLoad(10000));

    // The bus's load request is opened on the UI thread.
    auto* request = new CMsgLoadLogCmd();
    request->m_strFilePath = log;
    request->Post();
    request->DecRef();
    // The recorder's list grows over the whole test, so the second load of the same path is seen
    // as the second entry.
    ASSERT_TRUE(WaitFor([&] { return bus.Loaded().size() == 2; }));
    EXPECT_TRUE(m_boxes.Take().empty());
}

TEST_F(LoggerPanes, AVersionMismatchStartsTheUpdaterAndOnlyTrueReloads) {
    m_config->SetAttribute("Common\\IsOnline", "0");
    MakeLog("scratch/db.vtq", 1, 2, true); // the PC's database: version 2
    // The log carries version 1 and leaves the program's database at 2, which is the mismatch the
    // updater is started for.
    const std::string log = MakeLog("logs/v1.vtq", 100, 1, false);
    BusRecorder bus({IMC_NEWLOG_LOADED, IMC_DATABASE_CHANGED});
    CLoggerUIOffline pane;
    ASSERT_TRUE(pane.Create(CLoggerUIOffline::IDD, nullptr));
    pane.hide();
    CDeviceDBPane* db = pane.DatabasePane();

    // The PC version as the main program announces it after its own load.
    auto* changed = new CMsgDatabaseChanged();
    changed->m_nNewVersion = 2;
    changed->Post();
    changed->DecRef();
    // The log must not be opened before the pane knows version 2, or the comparison could be made
    // with an older PC version and the updater might not start.
    ASSERT_TRUE(WaitFor([&] { return db->m_nPcVersion == 2; }));

    // FALSE: the updater was asked, nothing reloads.
    ASSERT_TRUE(pane.OpenLogFile(log));
    // The record grows by one line per call, so comparing the whole text proves that the updater
    // ran exactly once.
    ASSERT_TRUE(WaitFor([&] { return Calls() == "UpdateDatabase 0 1 1\n"; })) << Calls();
    EXPECT_EQ(db->m_nUeVersion, 1u);
    EXPECT_EQ(db->Icon(), LoggerPane::kIconMismatch);
    // Both loads have to be over before the announcements are counted, or one of them could still
    // add to the number taken as the baseline.
    ASSERT_TRUE(db->WaitForLoad(5000));
    ASSERT_TRUE(pane.WaitForLoad(10000));
    const size_t changes = bus.Changed().size(); // the test's and the loader's own
    QCoreApplication::processEvents();
    EXPECT_EQ(bus.Changed().size(), changes);

    // TRUE: the databases reload and the change is announced with both versions.
    setenv("ORVA_SYNCWELL_STUB_ANSWER", "1", 1);
    ASSERT_TRUE(pane.OpenLogFile(log));
    // Opening the same log again meets the same mismatch, so a second line joins the first.
    ASSERT_TRUE(WaitFor([&] { return Calls() == "UpdateDatabase 0 1 1\nUpdateDatabase 0 1 1\n"; }))
        << Calls();
    ASSERT_TRUE(WaitFor([&] { return db->WaitForLoad(0) && bus.Changed().size() >= changes + 2; }))
        << bus.Changed().size(); // the loader's, then the pane's reload
    // The last announcement is the pane's reload. It replaces version 2 with the version 2 that is
    // still on disk, so old and new are equal.
    const auto versions = bus.Changed().back();
    EXPECT_EQ(versions.first, 2u);
    EXPECT_EQ(versions.second, 2u);

    // The bus's update request runs the updater as "Update" does.
    auto* inform = new CMsgInformLoggerUpdateDb();
    inform->Post();
    inform->DecRef();
    // Only the length is compared: three lines of 21 characters make 63.
    ASSERT_TRUE(WaitFor([&] { return Calls().size() == 3 * std::string("UpdateDatabase 0 1 1\n").size(); }))
        << Calls();
    // The answer is still "1", so this call reloads too, and the reload has to end before the pane
    // and the loader go away.
    ASSERT_TRUE(db->WaitForLoad(10000));
}

// Sets both versions directly and refreshes the dialog by hand, so no log, bus message or load is
// involved. This checks that the pane passes its versions on to the rules and shows the result.
TEST_F(LoggerPanes, DatabasePaneStateFollowsTheVersions) {
    CDeviceDBPane db(0);
    ASSERT_TRUE(db.Create(CDeviceDBPane::IDD, nullptr));
    struct Case {
        uint32_t ue, pc;
        int icon;
    };
    for (const Case& c : {Case{0, 5, LoggerPane::kIconUnknown}, Case{5, 5, LoggerPane::kIconMatch},
                          Case{5, 6, LoggerPane::kIconMismatch}}) {
        db.m_nUeVersion = c.ue;
        db.m_nPcVersion = c.pc;
        db.OnUpdateDialog(CDeviceDBPane::kReasonDatabase);
        EXPECT_EQ(db.Icon(), c.icon) << c.ue << " " << c.pc;
        EXPECT_EQ(db.m_pUeText->text().toStdString(), LoggerPane::VersionText(c.ue));
    }
    EXPECT_EQ(db.m_pGroup->title().toStdString(), "Device 0");
    EXPECT_TRUE(Calls().empty()); // reason 0 never starts the updater
}

TEST_F(LoggerPanes, RangeDialogPicksTheIndexElementsOfItsSliders) {
    // 1001 messages give the elements 0 to 1000, so one element is ten slider positions.
    const std::string log = MakeLog("logs/range.vtq", 1001, 1, true);
    CLogDescrFile index("Logger");
    ASSERT_TRUE(index.Open(log, 0, 0, 0));
    uint64_t first = 0, last = 0;
    ASSERT_TRUE(index.GetMessageRange(first, last));
    // The dialog gets a pointer to the index and reads message numbers through it, so the index
    // stays open until the dialog is done.
    CRangeSelectionDialog dialog(&index, index.GetMessageCount(), first, last);
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(dialog.m_nLastElement, 1000u);
    // 1000 * 5000 / 10000 is element 500, and the log's numbers run without gaps, so its number is
    // first + 500.
    dialog.m_pFrom->setValue(5000); // element 500
    EXPECT_EQ(dialog.m_nRangeFrom, first + 500);
    // Position 2000 would be element 200, before the 500 of From. The range may shrink to one
    // element but never turn around.
    dialog.m_pTo->setValue(2000); // below From: moves to From
    EXPECT_EQ(dialog.m_pTo->value(), 5000);
    EXPECT_EQ(dialog.m_nRangeTo, first + 500);
    dialog.m_pTo->setValue(10000);
    EXPECT_EQ(dialog.m_nRangeTo, last);
    EXPECT_EQ(dialog.m_pToText->text().toStdString(), std::to_string(last));
    dialog.OnOK();
    // The default passed here is 0, so 50 can only come from the configuration and shows that OnOK
    // stored it.
    EXPECT_EQ(m_config->GetAttributeInt("Logger\\ShowRangeSelThreshSizeInMB", 0), 50);
    index.Close();
}

TEST_F(LoggerPanes, OnlinePaneFollowsDeviceZeroAndTheRecorder) {
    m_config->SetAttribute("Common\\IsOnline", "1");
    // The recorder's folder is moved into the temporary home before the pane is created, so its
    // files are removed with the test.
    m_config->SetAttribute("Logger\\LogPath", Home("vantrace_data"));
    CLoggerUIOnline pane;
    ASSERT_TRUE(pane.Create(CLoggerUIOnline::IDD, nullptr));
    pane.hide();
    CDeviceDBPane* db = pane.DatabasePane();
    EXPECT_EQ(pane.m_pList->rowCount(), 7);
    EXPECT_EQ(pane.m_pList->item(6, 0)->text().toStdString(), "Dropped message");

    // Posts a message and gives up the test's own reference. The message must not be used after
    // this call, so its fields are filled in before.
    auto post = [](CMessage* message) {
        message->Post();
        message->DecRef();
    };
    auto version = new CMsgUEVersion();
    version->m_nVersion = 0x1234;
    post(version);
    ASSERT_TRUE(WaitFor([&] { return db->m_nUeVersion == 0x1234; }));

    auto* other = new CMsgDeviceChanged(); // another protocol: nothing changes
    other->m_nStatus = 1;
    other->m_nProtocol = 2;
    post(other);
    auto* connected = new CMsgDeviceChanged();
    connected->m_nStatus = 1;
    connected->m_nProtocol = 1;
    post(connected);
    ASSERT_TRUE(WaitFor([&] { return db->m_bAlive.load(); }));
    // Connecting leaves the version that arrived before it in place; only the disconnect below
    // clears it.
    EXPECT_EQ(db->m_nUeVersion, 0x1234u);
    auto* gone = new CMsgDeviceChanged();
    gone->m_nStatus = 0;
    gone->m_nProtocol = 1;
    post(gone);
    ASSERT_TRUE(WaitFor([&] { return !db->m_bAlive.load(); }));
    EXPECT_EQ(db->m_nUeVersion, 0u); // a disconnect clears the version
    // The icon has its own wait, because the dialog is refreshed after the fields have changed.
    // With the ue version at 0 it falls back to unknown.
    ASSERT_TRUE(WaitFor([&] { return db->Icon() == LoggerPane::kIconUnknown; }));

    auto* opened = new CMsgNewLogOpened();
    opened->m_strFilePath = "20261219_120000_0.vtq";
    opened->m_nLogId = 3;
    post(opened);
    // The count row shows the id that came with the opened file, here 3, and not a number of files
    // counted by the pane.
    ASSERT_TRUE(WaitFor([&] { return pane.RowText(CLoggerUIOnline::kFileCount) == "3"; }));
    EXPECT_EQ(pane.RowText(CLoggerUIOnline::kFileName).toStdString(), "20261219_120000_0.vtq");

    // Called directly, so the test does not depend on when the timer fires. No message was
    // recorded, so the counts are exact, while free space depends on the machine and only its unit
    // is checked.
    pane.OnTimer();
    EXPECT_EQ(pane.RowText(CLoggerUIOnline::kThroughput).toStdString(), "0 / second");
    EXPECT_EQ(pane.RowText(CLoggerUIOnline::kMessageCount).toStdString(), "0");
    EXPECT_TRUE(pane.RowText(CLoggerUIOnline::kFileSize).endsWith(" MB"));
    EXPECT_TRUE(pane.RowText(CLoggerUIOnline::kFreeDisk).endsWith(" GB"));
    EXPECT_EQ(pane.RowText(CLoggerUIOnline::kDropped).toStdString(), "0");

    CUEInformationDialog info;
    ASSERT_TRUE(info.OnInitDialog());
    EXPECT_EQ(info.m_pDevice->count(), 5);
    for (QLineEdit* field : info.m_pFields)
        EXPECT_TRUE(field->text().isEmpty()); // nothing recorded of the modem yet
}
