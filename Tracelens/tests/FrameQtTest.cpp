// The real trace-viewer frame on a 2,500-message offline log: command states by mode and play
// state, keys and paging, go to, bookmarks, the events of other threads, filters that hide every
// kind, and the toolbar following the frame.
#include "Cores/common/ModuleManager.h"
#include "Cores/tests/TextDbTestSupport.h"
#include "Tracelens/BookmarkViewerDlg.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/DlgSearch.h"
#include "Tracelens/LogConvertProgressWnd.h"
#include "Tracelens/LogViewListCtrl.h"
#include "Tracelens/SaveLogLogic.h"
#include "Tracelens/SelectColumnsDlg.h"
#include "Tracelens/OfflineLogic.h"
#include "Tracelens/TracelensDlg.h"
#include "Tracelens/TracelensFrm.h"
#include "Tracelens/tests/TracelensTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

namespace {

// Runs the trace-viewer frame as a user would over a generated log and checks what it shows,
// enables and asks. Open sets the mode, then builds and shows the frame; the tests send keys,
// commands or posted frame messages and wait with PumpUntil, because page loads and posted
// messages finish while the event loop runs. Installed choosers answer modal dialogs and file
// choices, and CNotifierCapture collects message boxes. The modal chooser is static, so TearDown
// resets it, or it would reach into the next test.
constexpr uint64_t kMessages = 2500;

// Keeps the toolbar requests of the frames.
class CToolBarLog : public CModuleManager {
public:
    // The pointer is ignored and must stay so: the tool bar test passes one that is not a real
    // tool bar.
    void ShowToolBar(QToolBar*, int show) override { shown.push_back(show); }
    void ActivateFrame(CMDIChildWnd*) override { ++activated; }
    std::vector<int> shown;
    int activated = 0;
};

// Binary, so the bytes are compared as stored. A missing file reads as empty text, which lets a
// wait poll for a file that is yet to be written.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FrameQtTest : public ::testing::Test {
protected:
    // Makes no frame: the mode differs between tests and has to be chosen first, through Open.
    void SetUp() override {
        m_log = m_home.MakeLog("frame.vtq", kMessages, 0, false);
        m_bus.SetLoadedLog(m_log);
    }
    void TearDown() override {
        // Deleted here, while the document and the temporary home, which are fixture members,
        // still exist. Deleting null does nothing, so a test that deletes the frame itself has to
        // set m_frame to null.
        delete m_frame;
        m_frame = nullptr;
        CThemedDialog::SetModalChooser({});
        CTracelensFrm::SetModule(nullptr, nullptr);
    }

    // Opens the frame as the template does; offline waits for the first page.
    void Open(bool online) {
        // Set before the frame is constructed, so that it starts in the wanted mode.
        CXmlConfig::Instance()->SetAttributeBool("Common\\IsOnline", online);
        m_frame = new CTracelensFrm;
        ASSERT_TRUE(m_frame->LoadFrame(&m_doc, [] { return new CTracelensView; }));
        m_frame->InitialUpdateFrame(&m_doc, false);
        m_frame->resize(900, 700);
        m_frame->show();
        ASSERT_NE(m_frame->List(), nullptr);
        // Online there is no first page to wait for: rows arrive through OnAppendRows.
        if (!online) {
            ASSERT_TRUE(WaitPage(0));
        }
    }
    CLogViewListCtrl* List() { return m_frame->List(); }
    int Rows() { return List()->Model()->rowCount(); }
    // Needs a valid row, so callers check Rows() or Selected() first.
    uint64_t NumberAt(int row) { return List()->Model()->Row(row)->number; }
    // Gives the row within the page, not the message number, and -1 without a selection.
    int Selected() {
        const QModelIndexList rows = List()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.front().row();
    }
    // The page that starts at first is shown and the load is over.
    bool WaitPage(uint64_t first) {
        return PumpUntil([&] {
            // The order matters: during a load the model may be empty, and NumberAt(0) needs a
            // row.
            return Rows() > 0 && NumberAt(0) == first && !m_frame->IsBusy();
        });
    }
    // Asks the frame through a CCmdUI instead of looking at an action, so the state is worked out
    // at the moment of the call.
    bool Enabled(uint32_t id) {
        CCmdUI ui;
        ui.id = id;
        m_frame->OnUpdateCommand(ui);
        return ui.enabled;
    }
    // Sends the key straight to the list, so the test does not depend on the keyboard focus.
    // Events that the key posts run before the return, but a page load may take longer and needs
    // WaitPage.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(List(), &press);
        QApplication::processEvents();
    }
    // For checks without a condition to wait for, such as that nothing more happens: 20 rounds of
    // events with a pause of 2 ms, so at least 40 ms.
    void Settle() {
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    CTracelensHome m_home;
    CBusAnswers m_bus;
    std::string m_log;
    CTracelensDoc m_doc;
    CTracelensFrm* m_frame = nullptr;
};

TEST_F(FrameQtTest, CommandsFollowTheModeAndThePlayState) {
    using Ids = std::set<uint32_t>;
    const Ids play = {ID_TL_START, ID_TL_PAUSE, ID_TL_STOP};
    // The commands that work on a log at rest: on offline, paused and stopped, off while
    // capturing.
    const Ids review = {ID_TL_FILE_START, ID_TL_PREV_PAGE, ID_TL_NEXT_PAGE, ID_TL_FILE_END,
                        ID_TL_FIND,       ID_TL_GOTO_INDEX, ID_TL_INSERT_BOOKMARK,
                        ID_TL_SAVE_ALL_TEXT, ID_TL_SHOW_ASN1, ID_TL_BOOKMARK_SAME};
    const Ids always = {ID_TL_CLEAR, ID_TL_SHOW_FILTER, ID_TL_COPY, ID_TL_COLUMN_FIRST};
    const Ids files = {ID_TL_PREV_FILE, ID_TL_NEXT_FILE};
    struct SCase {
        const char* name;
        bool online;
        uint32_t state; // the frame message that sets the play state, 0 for none
        Ids on;
    };
    auto join = [](std::initializer_list<Ids> parts) {
        Ids all;
        for (const Ids& p : parts)
            all.insert(p.begin(), p.end());
        return all;
    };
    // Previous and next file are on in the paused and stopped states alone, and offline has none
    // of the play commands. Of these, capturing leaves Start off, paused leaves Pause off and
    // stopped leaves just Start on.
    const SCase cases[] = {
        {"offline", false, 0, join({review, always})},
        {"online capturing", true, WM_FRAME_START, join({always, {ID_TL_PAUSE, ID_TL_STOP}})},
        {"online paused", true, WM_FRAME_PAUSE,
         join({review, always, files, {ID_TL_START, ID_TL_STOP}})},
        {"online stopped", true, WM_FRAME_STOP, join({review, always, files, {ID_TL_START}})},
    };
    // Each state is checked against the union, so a command that is on by mistake fails the test
    // as well as one that is missing.
    const Ids all = join({play, review, always, files});
    for (const SCase& c : cases) {
        Open(c.online);
        if (c.state) {
            // The state change is a posted message and takes effect once events are processed,
            // hence the Settle.
            m_frame->Post(c.state);
            Settle();
        }
        for (uint32_t id : all)
            EXPECT_EQ(Enabled(id), c.on.count(id) > 0) << c.name << " command " << id;
        // Without a bookmark the bookmark list commands stay off.
        EXPECT_FALSE(Enabled(ID_TL_VIEW_BOOKMARKS)) << c.name;
        EXPECT_FALSE(Enabled(ID_TL_NEXT_BOOKMARK)) << c.name;
        // The action the menus show agrees with the table.
        EXPECT_EQ(m_frame->Action(ID_TL_FILE_START)->isEnabled(), Enabled(ID_TL_FILE_START));
        // The next case opens a frame of its own; null keeps TearDown from deleting this one
        // again.
        delete m_frame;
        m_frame = nullptr;
    }
}

TEST_F(FrameQtTest, PagesKeysAndTheStatusText) {
    Open(false);
    // A page holds 1,000 messages, so the 2,500 make pages of 1,000, 1,000 and 500, the "1/3"
    // below.
    EXPECT_EQ(Rows(), 1000);
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(m_frame->StatusText(), QStringLiteral("    Log Position: 0.0%  |  Page:1/3"));
    EXPECT_EQ(List()->Model()->columnCount(), static_cast<int>(List()->HeaderLayout().size()));

    // The frame moves the row itself: the table must not move it a second time.
    m_frame->SelectRow(5);
    // From row 5 one step gives 6; a 7 would mean that the table had handled the key too.
    Key(Qt::Key_Down);
    EXPECT_EQ(Selected(), 6);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(Selected(), 0) << "Page Up at row 6 stops at row 0";
    Key(Qt::Key_End);
    // End stops at the last row of the page and does not go to the end of the log.
    EXPECT_EQ(Selected(), 999);
    Key(Qt::Key_PageDown); // at the last row: the next page
    ASSERT_TRUE(WaitPage(1000));
    EXPECT_EQ(Selected(), 0);
    // The position is that of the selected message: 1000 of 2500 is 40.0%.
    EXPECT_EQ(m_frame->StatusText(), QStringLiteral("    Log Position: 40.0%  |  Page:2/3"));
    Key(Qt::Key_PageUp); // at row 0: the previous page, its last row selected
    ASSERT_TRUE(WaitPage(0));
    EXPECT_EQ(Selected(), 999);
    // On the first page row and message number are the same, which other tests rely on when they
    // name rows.
    EXPECT_EQ(NumberAt(999), 999u);

    CNotifierCapture boxes;
    Key(Qt::Key_Home);
    EXPECT_EQ(Selected(), 0);
    Key(Qt::Key_Home); // at row 0 of the first page
    // The box comes through the event loop, so it has to be waited for.
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Texts().empty(); }));
    EXPECT_EQ(boxes.Texts()[0], "Tracelens:\nReach log file begin!");
    EXPECT_FALSE(m_frame->IsBusy());
}

TEST_F(FrameQtTest, CtrlGGoesToTheMessageOnItsPage) {
    Open(false);
    std::vector<std::string> asked;
    // Installed before the key, since the dialog asks for its answer as it opens. Another dialog
    // is recorded as "other" and cancelled, so it fails the comparison below instead of blocking
    // the test.
    CThemedDialog::SetModalChooser([&](CThemedDialog& dialog) {
        auto* prompt = dynamic_cast<CGotoIndexDlg*>(&dialog);
        asked.push_back(prompt ? "goto" : "other");
        if (!prompt)
            return int(CThemedDialog::IDCANCEL);
        prompt->SetText(QStringLiteral("2100"));
        prompt->OnOK();
        return prompt->result();
    });
    Key(Qt::Key_G, Qt::ControlModifier);
    // Selected() is -1 while nothing is selected and has to be checked before it is used as a row.
    ASSERT_TRUE(PumpUntil([&] { return Selected() >= 0 && NumberAt(Selected()) == 2100; }));
    EXPECT_EQ(asked, std::vector<std::string>{"goto"});
    // 2100 of 2500 is 84.0%, and 2100 / 1000 = 2 counted from zero is the third page.
    EXPECT_EQ(m_frame->StatusText(), QStringLiteral("    Log Position: 84.0%  |  Page:3/3"));

    // A number outside the log is told, the page stays.
    CNotifierCapture boxes;
    CThemedDialog::SetModalChooser([&](CThemedDialog& dialog) {
        auto& prompt = dynamic_cast<CGotoIndexDlg&>(dialog);
        prompt.SetText(QStringLiteral("-4"));
        prompt.OnOK();
        return prompt.result();
    });
    // Remembered to show that a refused number leaves the page alone.
    const uint64_t shown = NumberAt(0);
    Key(Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Texts().empty(); }));
    EXPECT_EQ(boxes.Texts()[0], "Tracelens:\nYou entered message number is out of range!");
    EXPECT_EQ(NumberAt(0), shown);
}

TEST_F(FrameQtTest, CtrlF2WritesTheBookmarkFileAndASecondOneRemovesWithoutAsking) {
    Open(false);
    int prompts = 0;
    CThemedDialog::SetModalChooser([&](CThemedDialog& dialog) {
        ++prompts;
        // The cast to a reference throws if another dialog turns up.
        auto& prompt = dynamic_cast<CInsertBookmarkDlg&>(dialog);
        // The character outside ASCII makes the encoding of the file visible.
        prompt.Edit()->setText(QString::fromUtf8("planted 中"));
        prompt.OnOK();
        return prompt.result();
    });
    m_frame->SelectRow(7);
    Key(Qt::Key_F2, Qt::ControlModifier);
    ASSERT_TRUE(PumpUntil([&] { return prompts == 1; }));
    ASSERT_NE(m_frame->Bookmarks(), nullptr);
    const std::string file = m_frame->Bookmarks()->GetBookmarkFileName();
    // The prompt being answered doesn't mean that the file is written, so the file itself is
    // polled.
    ASSERT_TRUE(PumpUntil([&] { return ReadFile(file).find("planted") != std::string::npos; }));
    // D6 D0 is the planted character in code page 936; in UTF-8 it would be E4 B8 AD.
    EXPECT_NE(ReadFile(file).find("\xD6\xD0"), std::string::npos) << "code page 936";
    EXPECT_TRUE(List()->HasMark(7));
    EXPECT_TRUE(Enabled(ID_TL_VIEW_BOOKMARKS));
    Key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(m_frame->BookmarkViewer()->isVisible());
    EXPECT_TRUE(m_frame->BookmarkViewer()->isWindow());

    // F2 from the top finds it; Ctrl+F2 on it again removes it without the prompt.
    m_frame->SelectRow(0);
    Key(Qt::Key_F2);
    ASSERT_TRUE(PumpUntil([&] { return Selected() == 7; }));
    Key(Qt::Key_F2, Qt::ControlModifier);
    ASSERT_TRUE(PumpUntil([&] { return !List()->HasMark(7); }));
    // Still the one prompt of the insertion, so the removal didn't ask.
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(ReadFile(file).find("planted"), std::string::npos);
}

TEST_F(FrameQtTest, EventsOfOtherThreadsAreHandledOnTheUiThread) {
    Open(false);
    CNotifierCapture boxes;
    std::thread::id boxThread;
    // Records the thread that raises the box, to be compared with the test's own thread, which
    // runs the user interface.
    boxes.onBox = [&] { boxThread = std::this_thread::get_id(); };
    // The handlers are called from a foreign thread while the main thread waits in join. They may
    // only hand their event over: one that waited for the main thread to handle it would never
    // return.
    std::thread worker([this] {
        m_frame->OnPageLoadBegin();
        m_frame->OnReachLogEnd();
        // Three equal messages found by the same-message scan become bookmarks.
        m_frame->OnBkSameBegin(0, kMessages - 1);
        m_frame->OnBkSameProgress(1200);
        m_frame->OnBkSameFound({3, 30, 300});
        m_frame->OnBkSameEnd(kMessages, true);
    });
    worker.join();
    // The events are handled from here on, when the main thread pumps its loop again.
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Texts().empty(); }));
    EXPECT_EQ(boxes.Texts()[0], "Tracelens:\nReach log file end");
    EXPECT_EQ(boxThread, std::this_thread::get_id());
    EXPECT_FALSE(m_frame->IsBusy());
    // Messages 3, 30 and 300 all lie on the shown first page, so their numbers are also the rows
    // to check; row 4 shows that the neighbour stays unmarked.
    ASSERT_TRUE(PumpUntil([&] { return m_frame->Bookmarks()->Bookmarks().size() == 3; }));
    for (int row : {3, 30, 300})
        EXPECT_TRUE(List()->HasMark(row)) << row;
    EXPECT_FALSE(List()->HasMark(4));
    ASSERT_TRUE(PumpUntil([&] { return !m_frame->BkSameProgress()->IsWindowCreated(); }));

    // A decoded text opens a window; closing it deletes it.
    m_frame->Post(WM_FRAME_ASN1_TEXT, 0,
                  reinterpret_cast<Platform::LPARAM>(new std::string("value ::= {}")));
    ASSERT_TRUE(PumpUntil([&] { return m_frame->Asn1Dialogs().size() == 1; }));
    m_frame->Asn1Dialogs()[0]->close();
    // The window leaves the frame's list through the event loop and not within close(), so the
    // wait is needed.
    ASSERT_TRUE(PumpUntil([&] { return m_frame->Asn1Dialogs().empty(); }));
}

TEST_F(FrameQtTest, EveryKindFilteredGivesOneBoxAndNoReloadLoop) {
    Open(false);
    FilterSetPtr set = FilterMgr::Instance()->GetFilterSet(0);
    ASSERT_TRUE(set);
    // Leaves no kind to show, so a load finds nothing in whichever direction it reads.
    set->GetVantraceFilter()->DisableAll();
    CNotifierCapture boxes;
    m_frame->Post(WM_FRAME_APPLY_FILTERS);
    ASSERT_TRUE(PumpUntil([&] { return !boxes.Texts().empty(); }));
    Settle();
    // Gives a reload that starts itself again time to show: it would add a second box to the exact
    // comparison below or leave the frame busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Settle();
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"Tracelens:\nReach file begin/end and get no message to be "
                                       "shown!\nMay be all messages are filtered!"});
    EXPECT_EQ(Rows(), 0);
    EXPECT_FALSE(m_frame->IsBusy());
}

TEST_F(FrameQtTest, FindAndSaveCommandsReachTheirWindows) {
    Open(false);
    // Ctrl+F shows the search dialog with the shown columns to look in.
    ASSERT_NE(m_frame->SearchDialog(), nullptr);
    EXPECT_FALSE(m_frame->SearchDialog()->isVisible());
    Key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(m_frame->SearchDialog()->isVisible());
    EXPECT_TRUE(m_frame->SearchDialog()->isWindow()) << "a window over the frame, not in it";
    QComboBox* lookIn = m_frame->SearchDialog()->m_pLookIn;
    // Two entries stand before the columns, so the first shown column is at index 2.
    ASSERT_EQ(lookIn->count(), 2 + List()->Model()->columnCount());
    EXPECT_EQ(lookIn->itemText(2), List()->Model()->Columns()[0]);

    // Save All As CSV: the file dialog, the column chooser, then the progress window follows
    // the save to its end.
    const std::string out = m_home.Home() / "all.csv";
    std::vector<std::string> titles;
    CTracelensFrm::SetFileChooser([&](QWidget*, const CTracelensFrm::SFileRequest& request) {
        titles.push_back(request.title);
        return out;
    });
    CThemedDialog::SetModalChooser([](CThemedDialog& dialog) {
        auto& chooser = dynamic_cast<CSelectColumnsDlg&>(dialog);
        chooser.OnOK();
        return chooser.result();
    });
    // Both choosers are answered before this returns, but the save runs on, hence the waits below.
    EXPECT_TRUE(m_frame->OnCommand(ID_TL_SAVE_ALL_CSV));
    EXPECT_EQ(titles, std::vector<std::string>{"Save As CSV"});
    EXPECT_EQ(m_frame->SaveProgress()->GetFilePath(), out);
    ASSERT_TRUE(PumpUntil([&] { return !m_frame->SaveLogLogic()->IsSaving(); }, 30000));
    // The window goes down by an event of its own after the save has ended, so this is a second
    // wait.
    ASSERT_TRUE(PumpUntil([&] { return !m_frame->SaveProgress()->isVisible(); }));
    const std::string text = ReadFile(out);
    // One line for each of the 2,500 messages and two more, 2,502 line ends in all.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(kMessages) + 2);

    // A save refused at its start (the output cannot be made) has its box and no window left up.
    CNotifierCapture boxes;
    const std::string unwritable = m_home.Home() / "no-such-folder/all.csv";
    CTracelensFrm::SetFileChooser([&](QWidget*, const CTracelensFrm::SFileRequest&) {
        return unwritable;
    });
    EXPECT_TRUE(m_frame->OnCommand(ID_TL_SAVE_ALL_CSV));
    // Checked without pumping: the refusal must be told before OnCommand returns.
    EXPECT_EQ(boxes.Texts().size(), 1u);
    EXPECT_FALSE(m_frame->SaveProgress()->isVisible());
    EXPECT_FALSE(m_frame->SaveLogLogic()->IsSaving());
    // The chooser is static and refers to locals of this test, and TearDown doesn't reset it, so
    // it has to be cleared before they go.
    CTracelensFrm::SetFileChooser({});
}

TEST_F(FrameQtTest, AColumnCommandShowsTheColumnWithItsTextsAndSearchCanLookInIt) {
    Open(false);
    const std::vector<std::string>& names = CColumnData::DefinedNames();
    const auto at = std::find(names.begin(), names.end(), "Length");
    ASSERT_NE(at, names.end());
    // A column's command is the first column command plus the column's place in DefinedNames, so
    // the order of names and commands has to agree.
    const uint32_t id = ID_TL_COLUMN_FIRST + static_cast<uint32_t>(at - names.begin());
    // The test needs a column that is hidden at the start, or the command would hide it instead.
    ASSERT_FALSE(List()->Model()->Columns().contains(QStringLiteral("Length")));
    const QString name = QString::fromStdString(names[id - ID_TL_COLUMN_FIRST]);
    CCmdUI before;
    before.id = id;
    m_frame->OnUpdateCommand(before);
    EXPECT_FALSE(before.checked);
    const int columns = List()->Model()->columnCount();
    m_frame->SelectRow(40);
    ASSERT_TRUE(m_frame->OnCommand(id));
    ASSERT_EQ(List()->Model()->columnCount(), columns + 1);
    EXPECT_TRUE(m_frame->Action(id)->isChecked());
    // The page is read again, so the new column has its texts.
    const int added = static_cast<int>(List()->Model()->Columns().indexOf(name));
    ASSERT_GE(added, 0);
    // The new column's cells stay empty until the page has been read again.
    ASSERT_TRUE(PumpUntil([&] { return !List()->Model()->CellText(0, added).isEmpty(); }));
    EXPECT_TRUE(WaitPage(0));
    QComboBox* lookIn = m_frame->SearchDialog()->m_pLookIn;
    // Index 2 or higher is the part of the list that holds the columns.
    EXPECT_GE(lookIn->findText(name), 2);
    // And back.
    ASSERT_TRUE(m_frame->OnCommand(id));
    // The same command works as a switch: the second call takes the column away again.
    EXPECT_EQ(List()->Model()->columnCount(), columns);
    EXPECT_FALSE(m_frame->Action(id)->isChecked());
}

TEST_F(FrameQtTest, LiveRowsKeepTheNewestThousand) {
    Open(true);
    m_frame->Post(WM_FRAME_START);
    Settle();
    // Builds the rows from to from + count - 1, keyed by message number as the frame receives
    // them.
    auto batch = [](uint64_t from, uint64_t count) {
        RowMap rows;
        for (uint64_t n = from; n < from + count; ++n) {
            EventRow row;
            row.Set("Index", std::to_string(n));
            row.Set("Message", "live " + std::to_string(n));
            rows.emplace(n, std::move(row));
        }
        return rows;
    };
    RowMap first = batch(0, 600);
    m_frame->OnAppendRows(&first);
    // Below the limit all rows stay.
    EXPECT_EQ(Rows(), 600);
    // 600 and 1,500 rows are messages 0 to 2099. The newest thousand start at 2100 - 1000 = 1100,
    // so the first batch and the head of the second are dropped.
    RowMap second = batch(600, 1500); // past the wrap within one batch
    m_frame->OnAppendRows(&second);
    ASSERT_EQ(Rows(), CTracelensFrm::kPageRows);
    EXPECT_EQ(NumberAt(0), 1100u);
    EXPECT_EQ(NumberAt(Rows() - 1), 2099u);
    // While capturing the page commands and the position stay off.
    EXPECT_FALSE(Enabled(ID_TL_NEXT_PAGE));
    EXPECT_TRUE(m_frame->StatusText().isEmpty());
}

TEST_F(FrameQtTest, TheToolBarFollowsTheFrame) {
    CToolBarLog manager;
    QToolBar* toolBar = reinterpret_cast<QToolBar*>(&manager); // only passed through
    // Set before Open, because the frame asks for its tool bar while it is being shown.
    CTracelensFrm::SetModule(&manager, toolBar);
    Open(false);
    EXPECT_EQ(manager.shown, std::vector<int>{1});
    m_frame->hide();
    // The whole list is compared, so a repeated request for the same state would fail as well.
    EXPECT_EQ(manager.shown, (std::vector<int>{1, 0}));
    // Just this frame: those of earlier tests must have left the static list when they were
    // deleted.
    EXPECT_EQ(CTracelensFrm::Frames(), std::vector<CTracelensFrm*>{m_frame});
}

} // namespace
