// Window tests of the signalling viewer, offscreen: settings bounds, show message, find, copy,
// the ASN.1 dialogs, trimming, the swallowed Ctrl+S, the double click on the bus and an offline
// viewer that fills itself from the loaded-log query.
#include "Layerscope/LayerscopeFrm.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcIds.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/tests/TextDbTestSupport.h"
#include "Platform/Archive.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using namespace Layerscope;

// Declared by hand, so the name and signature must match the definition exactly: with C linkage
// the linker compares neither parameter nor return types.
extern "C" bool SaveMiniviewerAsTextDirect(const char* path);

namespace {

// Answers or records bus messages of the listed ids on the delivering thread.
class CBusProbe : public ImcListener {
public:
    // The callback is stored and every id is listened to before Register, so no message can reach
    // a probe that is only half set up.
    CBusProbe(std::initializer_list<uint32_t> ids, std::function<void(CMessage*)> onMessage)
        : m_onMessage(std::move(onMessage)) {
        for (uint32_t id : ids)
            m_receiver.Listen(id);
        m_receiver.Register(this);
    }
    // Unregistering here comes before the members are destroyed. m_onMessage is declared last and
    // therefore goes first, so a receiver still registered by then could call a dead function.
    ~CBusProbe() override { m_receiver.Unregister(); }
    // The callback gets the message itself, not a copy, so it can answer a query by writing into
    // its fields. It runs on the delivering thread, so data it shares with the test body needs a
    // lock.
    long OnMessageReceived(CMessage* message) override {
        m_onMessage(message);
        return 0;
    }

private:
    CMessageReceiver m_receiver;
    std::function<void(CMessage*)> m_onMessage;
};

// Polls until done() holds or the time is up. The condition is tested before the clock, so one
// that already holds returns true without waiting. The steady clock keeps the limit independent of
// changes to the system time.
bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // qWait runs the event loop, so posted messages, timers and deferred deletions go on while
        // the test waits. A plain sleep would hold back the very events that many conditions here
        // depend on.
        QTest::qWait(20);
    }
    return true;
}

// The UE time is the number glued to a fixed prefix, not a real time: 30 gives "00:00.30" and 9
// gives "00:00.9". The copy and export tests compare these texts literally.
Row MakeRow(uint64_t number, const std::string& message) {
    Row row;
    row.number = number;
    row.message = message;
    row.ueTime = "00:00." + std::to_string(number);
    row.pcTime = "2026-01-01 00:00:00.000";
    return row;
}

// Gives each test its own folder, settings and viewer. The frame is a raw pointer owned by the
// fixture, so a test that hands it to another parent must take it back before that parent dies.
class LayerscopeQtTest : public ::testing::Test {
protected:
    // The old settings instance is dropped before a new one is bound to the temporary file, so
    // values stored by an earlier test don't leak into this one. Later calls of Instance() without
    // a path use this file.
    void SetUp() override {
        m_home = std::make_unique<CTempHome>();
        CXmlConfig::DeleteInstance();
        ASSERT_NE(CXmlConfig::Instance((*m_home / "orva.xml").c_str()), nullptr);
    }
    // Goes in the reverse order of SetUp: the viewer closes while its settings still exist, and
    // the settings go before the folder that holds their file.
    void TearDown() override {
        Close();
        CXmlConfig::DeleteInstance();
        m_home.reset();
    }
    // Has to be called before Open when a test depends on the mode, so that the frame is built
    // with the setting in place.
    void SetOnline(bool online) {
        CXmlConfig::Instance()->SetAttributeBool("Common\\IsOnline", online);
    }
    // Builds document, frame and view in the order the frame needs, then shows it at a fixed size
    // so that rows have real rectangles to click on. LoadFrame is checked with EXPECT because
    // ASSERT can't be used in a function that returns a value.
    CLayerscopeFrm* Open() {
        m_document = std::make_unique<CLayerscopeDoc>();
        m_document->OnNewDocument();
        m_frame = new CLayerscopeFrm;
        EXPECT_TRUE(m_frame->LoadFrame(m_document.get(), [] { return new CLayerscopeView; }));
        m_frame->InitialUpdateFrame(m_document.get(), false);
        m_frame->resize(800, 600);
        m_frame->show();
        return m_frame;
    }
    // The frame is deleted before the document it was loaded with. Both pointers end up null, so a
    // second call does nothing; the loaded-log test closes the viewer itself and TearDown then
    // calls this again.
    void Close() {
        delete m_frame;
        m_frame = nullptr;
        m_document.reset();
    }
    // Rows go through the same queue as live ones, and OnTimer is called by hand, so they are in
    // the list on return without waiting for a timer.
    void Fill(const std::vector<Row>& rows) {
        for (const Row& row : rows)
            m_frame->RowQueue().Push(row, false);
        m_frame->OnTimer();
    }
    // Gives the row index, not the message number. -1 stands for no selection as well as for
    // several rows.
    int Selected() const {
        const std::vector<int> rows = m_frame->List()->SelectedRows();
        return rows.size() == 1 ? rows.front() : -1;
    }

    std::unique_ptr<CTempHome> m_home;
    std::unique_ptr<CLayerscopeDoc> m_document;
    CLayerscopeFrm* m_frame = nullptr;
};

// Tests both sides of each limit: 5 and 2000 fall back to the default 10, while 6 and 1999 are
// kept. The fifth column has nothing stored and shows its own default, 15. The values are written
// before Open, which is when the frame is created.
TEST_F(LayerscopeQtTest, StoredWidthsOutsideSixTo1999GiveTheDefaults) {
    CXmlConfig* settings = CXmlConfig::Instance();
    settings->SetAttributeInt("Layerscope\\columnwidth\\Index", 5);
    settings->SetAttributeInt("Layerscope\\columnwidth\\UETimeStamp", 6);
    settings->SetAttributeInt("Layerscope\\columnwidth\\Message", 1999);
    settings->SetAttributeInt("Layerscope\\columnwidth\\SignalName", 2000);
    Open();
    const int* widths = m_frame->ColumnWidths();
    EXPECT_EQ(widths[0], 10);
    EXPECT_EQ(widths[1], 6);
    EXPECT_EQ(widths[2], 1999);
    EXPECT_EQ(widths[3], 10);
    EXPECT_EQ(widths[4], 15);
}

TEST_F(LayerscopeQtTest, ShowMessageFindAndCopy) {
    // Collects the texts of message boxes, so the end-of-search notice can be compared below.
    CNotifierCapture boxes;
    Open();
    m_frame->ShowMessage(5); // an empty list: nothing happens
    EXPECT_EQ(Selected(), -1);

    Row tab = MakeRow(30, "with\ttab");
    // The list now holds index 0 to 3: numbers 10, 20, 30 and the end row. The expected selections
    // below are these indexes.
    Fill({MakeRow(10, "alpha"), MakeRow(20, "Beta"), tab, EndRow()});
    m_frame->ShowMessage(20);
    EXPECT_EQ(Selected(), 1);
    m_frame->ShowMessage(25); // between two rows: the last row the search looked at
    EXPECT_EQ(Selected(), 1);
    m_frame->ShowMessage(99999); // the end row stands above every number
    EXPECT_EQ(Selected(), 3);

    m_frame->List()->SelectOnly(2);
    // The tab inside the message comes out as a space, because tabs separate the columns. The two
    // empty columns at the end still get their separators.
    EXPECT_EQ(m_frame->CopyText(), "30\t00:00.30\twith tab\t2026-01-01 00:00:00.000\t\t\n");

    m_frame->List()->clearSelection();
    QTest::keyClick(m_frame->List(), Qt::Key_F, Qt::ControlModifier);
    CLayerscopeSearch* search = m_frame->SearchDialog();
    ASSERT_NE(search, nullptr);
    // The second argument is the direction, true for downwards, and the third is match case. An
    // empty text finds nothing and gives the notice.
    EXPECT_FALSE(search->Search("", true, false));
    EXPECT_EQ(boxes.Texts().back(), "find reached the end of the search!");
    // The selection was cleared above, so the search runs from the top and finds "Beta" at index 1
    // when case is ignored. With match case on, the same word finds nothing.
    EXPECT_TRUE(search->Search("beta", true, false));
    EXPECT_EQ(Selected(), 1) << m_frame->List()->SelectedRows().size();
    EXPECT_FALSE(search->Search("beta", true, true)) << "match case";
    // The end row can be found by its text like other rows, here at index 3.
    EXPECT_TRUE(search->Search("EOF", true, false));
    EXPECT_EQ(Selected(), 3);
    m_frame->List()->SelectOnly(0);
    const size_t before = boxes.Texts().size();
    // Row 0 does hold "alpha", but the search starts beyond the selected row, and nothing lies
    // above it. Exactly one more notice appears, and the text enters the history although nothing
    // was found.
    EXPECT_FALSE(search->Search("alpha", false, false)) << "backwards from row 0 ends at once";
    EXPECT_EQ(boxes.Texts().size(), before + 1);
    EXPECT_EQ(search->History().front(), "alpha");
}

TEST_F(LayerscopeQtTest, TwoAsn1DialogsCloseOneByOne) {
    Open();
    // Sent, not posted, so both dialogs exist when they are counted below. The string is allocated
    // for the message, and the test does not free it.
    Platform::SendWindowMessage(m_frame->Handle(), Platform::WM_USER + 3001, 0,
                                reinterpret_cast<Platform::LPARAM>(new std::string("first")));
    Platform::SendWindowMessage(m_frame->Handle(), Platform::WM_USER + 3001, 0,
                                reinterpret_cast<Platform::LPARAM>(new std::string("second")));
    ASSERT_EQ(m_frame->Asn1Dialogs().size(), 2u);
    CAsn1Dlg* first = m_frame->Asn1Dialogs().front();
    CAsn1Dlg* second = m_frame->Asn1Dialogs().back();
    EXPECT_EQ(first->Text(), "first");
    // Closing the same dialog by two ways must take out one entry, not two. The removal is awaited
    // through the event loop, and the first pointer must not be used after it.
    first->close();
    first->reject();
    ASSERT_TRUE(WaitUntil([&] { return m_frame->Asn1Dialogs().size() == 1; }));
    EXPECT_EQ(m_frame->Asn1Dialogs().front(), second);
    EXPECT_EQ(second->Text(), "second");
    second->reject();
    ASSERT_TRUE(WaitUntil([&] { return m_frame->Asn1Dialogs().empty(); }));
}

// Pushes ten batches of 4,000 rows, 40,000 in all, and checks the size after each batch, so the
// limit must hold at every tick and not just at the end.
TEST_F(LayerscopeQtTest, OnlineListKeepsNineThousandNineHundredFiftyToTenThousandRows) {
    SetOnline(true);
    Open();
    uint64_t number = 0;
    for (int tick = 0; tick < 10; ++tick) {
        std::vector<Row> rows;
        for (int i = 0; i < 4000; ++i) // 20,000 messages a second for 200 ms
            rows.push_back(MakeRow(++number, "m"));
        Fill(rows);
        const size_t count = m_frame->List()->Model()->Size();
        EXPECT_LE(count, 10000u);
        // The lower bound applies only once the limit has been passed: two batches make 8,000
        // rows, the third makes 12,000 and causes the first trimming.
        if (number > 10000) {
            EXPECT_GE(count, 9950u);
        }
    }
    // The last row is still the newest one, so trimming takes rows from the front.
    EXPECT_EQ(m_frame->List()->Model()->At(m_frame->List()->Model()->Size() - 1).number, number);
}

TEST_F(LayerscopeQtTest, CtrlSIsSwallowedAndAClearKeepsLaterRows) {
    // Stands for a host window with its own Ctrl+S action. The viewer is embedded in it, so a key
    // press the viewer let through would trigger that action and raise the count.
    QMainWindow main;
    int exports = 0;
    auto* save = main.addAction(QStringLiteral("Save"));
    save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    QObject::connect(save, &QAction::triggered, [&] { ++exports; });
    Open();
    m_frame->setParent(&main);
    main.setCentralWidget(m_frame);
    main.show();
    m_frame->List()->setFocus();
    QTest::keyClick(m_frame->List(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(exports, 0);

    Fill({MakeRow(1, "old")});
    // The clear is queued between the two rows and handled in the same tick as the second. Row 1,
    // already in the list, goes, and row 2, pushed after the clear, stays.
    m_frame->RowQueue().PushClear();
    m_frame->RowQueue().Push(MakeRow(2, "new"), false);
    m_frame->OnTimer();
    ASSERT_EQ(m_frame->List()->Model()->Size(), 1u);
    EXPECT_EQ(m_frame->List()->Model()->At(0).number, 2u);
    // The main window owns its central widget and would delete it at the end of this test. Taking
    // the frame back leaves the fixture's Close as the only one to delete it.
    m_frame->setParent(nullptr);
    main.takeCentralWidget();
}

TEST_F(LayerscopeQtTest, DoubleClickPostsShowMessageThatTheViewerItselfIgnores) {
    // The lock and the list are declared before the probe, so they outlive it, and its callback
    // can't touch them after they are gone.
    std::mutex lock;
    std::vector<std::pair<uint64_t, std::string>> shown;
    CBusProbe probe({IMC_SHOW_MESSAGE}, [&](CMessage* message) {
        auto* show = static_cast<CMsgShowMessage*>(message);
        std::lock_guard<std::mutex> guard(lock);
        shown.emplace_back(show->m_nMsgNumber, show->m_strModuleName);
    });
    Open();
    Fill({MakeRow(10, "a"), MakeRow(20, "b"), MakeRow(30, "c")});
    m_frame->List()->SelectOnly(0);
    const QRect cell = m_frame->List()->visualRect(m_frame->List()->Model()->index(2, 0));
    ASSERT_FALSE(cell.isEmpty()) << m_frame->List()->columnWidth(0);
    int clicks = 0;
    QObject::connect(m_frame->List(), &QAbstractItemView::doubleClicked, [&] { ++clicks; });
    // The clicks go to the viewport, because an item view takes its mouse events there and
    // visualRect gives viewport coordinates.
    QTest::mouseClick(m_frame->List()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(m_frame->List()->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(clicks, 1);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !shown.empty();
    }));
    {
        std::lock_guard<std::mutex> guard(lock);
        // 30 is the message number of the clicked row, not its index 2.
        EXPECT_EQ(shown.front().first, 30u);
        EXPECT_EQ(shown.front().second, "Layerscope");
    }
    m_frame->List()->SelectOnly(0);
    // A fixed wait, because there is no state to poll for when nothing should happen. If the
    // viewer followed its own request, the selection would jump from row 0 back to row 2.
    QTest::qWait(300);
    EXPECT_EQ(Selected(), 0) << "its own request does not move the selection";

    // The same kind of request under another module name does move the selection: number 20 is at
    // index 1.
    CImc().ShowMessage(20, "Tracelens", 0);
    ASSERT_TRUE(WaitUntil([&] { return Selected() == 1; })) << "another viewer's request does";
}

TEST_F(LayerscopeQtTest, AViewerOpenedAfterALogWasLoadedFillsFromItsQuery) {
    // A log of three text lines (AT rows on) and its query's answer.
    CXmlConfig::Instance()->SetAttributeBool("Layerscope\\ATCommands", true);
    const std::string log = *m_home / "at.vtq";
    {
        // The inner block finishes and closes the log before the viewer opens and reads it.
        CLogFile file;
        ASSERT_EQ(file.Open(log, 1, 1, 0), 1);
        for (uint64_t n = 1; n <= 3; ++n) {
            std::string text = "AT+N=" + std::to_string(n);
            CKEVOMessage m(0, 1, 0, reinterpret_cast<uint8_t*>(text.data()),
                           static_cast<int>(text.size()), 0, 1);
            m.m_MessageNumber = n;
            Platform::Archive ar(std::make_unique<Platform::BufferedFileStream>(file),
                                 Platform::Archive::kStore);
            m.Serialize(ar);
        }
        file.Close();
    }
    // Answers the query in place. The probe has to be registered before Open, since the new viewer
    // asks for the loaded log by itself.
    CBusProbe answer({IMC_GET_LOADEDLOGINF}, [&](CMessage* message) {
        auto* query = static_cast<CMsgGetLoadedLogInf*>(message);
        query->m_strLogPath = log;
        query->m_arrDevices = {0};
        query->m_arrFlags = {0};
        query->m_nErrCode = 0;
        query->m_bLoaded = true;
    });
    Open();
    // Each poll also runs OnTimer, which moves the rows read so far from the queue into the list.
    // Four rows are three messages plus the end row.
    ASSERT_TRUE(WaitUntil([&] {
        m_frame->OnTimer();
        return m_frame->List()->Model()->Size() == 4;
    }));
    EXPECT_EQ(m_frame->List()->Model()->At(0).message, "AT+N=1");
    EXPECT_TRUE(m_frame->List()->Model()->At(3).endRow);
    ASSERT_TRUE(WaitUntil([&] { return m_document->GetTitle() == "Layerscope - at.vtq"; }))
        << m_document->GetTitle();

    // A new log is coming: the old rows go and nothing more is read of the old one.
    auto* loading = new CMsgLoadingNewLog();
    // Sent, so the viewer has dealt with the message before OnTimer runs two lines down. DecRef
    // then gives up the test's own reference.
    loading->Send();
    loading->DecRef();
    m_frame->OnTimer();
    EXPECT_EQ(m_frame->List()->Model()->Size(), 0u);
    Fill({MakeRow(9, "kept")});

    // The direct export saves the rows of the first frame, and refuses an existing file.
    const std::string text = *m_home / "direct.txt";
    EXPECT_TRUE(m_frame->SaveAsTextDir(text));
    EXPECT_EQ(ReadText(text).substr(0, 13), "Index, UE Tim");
    EXPECT_FALSE(m_frame->SaveAsTextDir(text));
    EXPECT_EQ(CLayerscopeFrm::FirstFrame(), m_frame);
    // From another thread the export runs on the UI thread while the caller waits.
    const std::string other = *m_home / "other.txt";
    // -1 means the call has not returned; 0 and 1 are its answers.
    std::atomic<int> result{-1};
    std::thread caller([&] { result = SaveMiniviewerAsTextDirect(other.c_str()) ? 1 : 0; });
    // The event loop must run before the join: the export needs this thread, so joining at once
    // would leave both threads waiting for each other.
    ASSERT_TRUE(WaitUntil([&] { return result.load() != -1; }));
    caller.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(ReadText(other),
              "Index, UE Time Stamp, SFN, Data, Cell, Task ID,Signal Name, PC Time Stamp\n"
              "9,00:00.9,0,kept,2026-01-01 00:00:00.000,,,\n");
    // Closed early on purpose, to test the export with no viewer open: it reports success but
    // creates no file.
    Close();
    EXPECT_EQ(CLayerscopeFrm::FirstFrame(), nullptr);
    const std::string none = *m_home / "none.txt";
    EXPECT_TRUE(SaveMiniviewerAsTextDirect(none.c_str())) << "no viewer open";
    EXPECT_FALSE(std::filesystem::exists(none));
}

// Sends the play controls first without and then with the forwarded mark, and follows the state
// from paused to stopped to started.
TEST_F(LayerscopeQtTest, OnlyForwardedPlayControlsChangeTheState) {
    Open();
    // Takes over the message: after Post the poster's reference is dropped, so the caller must not
    // use the pointer again.
    const auto post = [](CMsgPlayControl* message, bool forwarded) {
        message->m_bForwarded = forwarded;
        message->m_strCaller = "Tracelens";
        message->Post();
        message->DecRef();
    };
    post(new CMsgPause(), false);
    QTest::qWait(300);
    EXPECT_FALSE(m_frame->PlayState().Paused()) << "a request that is not forwarded";
    post(new CMsgPause(), true);
    ASSERT_TRUE(WaitUntil([&] { return m_frame->PlayState().Paused(); }));
    EXPECT_TRUE(m_frame->PlayState().StartEnabled());
    post(new CMsgStop(), true);
    ASSERT_TRUE(WaitUntil([&] { return !m_frame->PlayState().StopEnabled(); }));
    post(new CMsgStart(), true);
    ASSERT_TRUE(WaitUntil([&] { return !m_frame->PlayState().StartEnabled(); }));
    EXPECT_FALSE(m_frame->PlayState().Paused());

    CCmdUI ui;
    ui.id = ID_LS_FIND;
    EXPECT_TRUE(m_frame->OnUpdateCommand(ui));
    EXPECT_TRUE(ui.enabled) << "offline";
}

} // namespace

int main(int argc, char** argv) {
    // Must be set before the QApplication is built, as its constructor loads the platform plugin.
    // The application object then outlives all tests, which create widgets.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
