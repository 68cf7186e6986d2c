// The search dialog over a frame of the test's own and the real engine on generated logs with
// planted texts: input refusals, the keyword history, the in-page search first, single and
// list-all searches both ways, the row limit; the found rows, their commands and their CSV.
#include "Cores/tests/TextDbTestSupport.h"
#include "ORVA/ButtonST.h"
#include "Platform/File.h"
#include "Tracelens/Bookmark.h"
#include "Tracelens/DlgFoundResults.h"
#include "Tracelens/DlgSearch.h"
#include "Tracelens/ListColor/ListColor.h"
#include "Tracelens/LogfileProcesser.h"
#include "Tracelens/SearchFrame.h"
#include "Tracelens/tests/TracelensTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

#ifdef MATCHLOOM_LIBRARY
// The build passes the engine's path in through the macro. Without it the file still compiles, but
// the strategy gets a placeholder path, so the tests that search a log need the macro.
const std::string kLibrary = MATCHLOOM_LIBRARY;
#else
const std::string kLibrary = "/nonexistent/libMatchloom.so";
#endif

// PlantedLog writes this text only at the numbers a test names, so a search for it has a known
// answer.
constexpr const char* kPlant = "ATTACH_REQ";

// Stands in for the frame on both sides of the interface: a test sets the plain fields to choose
// what the dialog is told, then reads the vectors and the counter to see what the dialog asked
// for. Nothing clears the records between searches, so expectations within one test cover all
// calls since it began.
class CFakeFrame : public ISearchFrame {
public:
    bool IsReviewable() const override { return reviewable; }
    bool GetPageRange(uint64_t& first, uint64_t& last) const override {
        first = pageFirst;
        last = pageLast;
        return hasPage;
    }
    void SetFindCursor(uint64_t number) override { cursors.push_back(number); }
    // Both in-page searches log their arguments before answering, so a test can tell a search that
    // found nothing from one never asked for. The restart flag is the dialog's decision and is
    // only recorded here.
    int64_t FindInPageForward(bool restart, const std::string& column) override {
        inPage.push_back({"next", restart, column});
        return inPageAnswer;
    }
    int64_t FindInPageBackward(bool restart, const std::string& column) override {
        inPage.push_back({"prev", restart, column});
        return inPageAnswer;
    }
    bool GetClickedMessage(uint64_t& number) const override {
        number = clicked;
        return hasClicked;
    }
    void EmptyTraceList() override { ++emptied; }
    void PostGotoIndex(uint64_t number) override { gotos.push_back(number); }
    void ShowLogEdgePage(bool last) override { edges.push_back(last); }
    CBookmark* Bookmarks() const override { return bookmarks; }

    // The defaulted comparison lets a whole vector of calls be checked in one expectation, order
    // included.
    struct SCall {
        std::string direction;
        bool restart = false;
        std::string column;
        bool operator==(const SCall&) const = default;
    };
    bool reviewable = true;
    bool hasPage = true;
    uint64_t pageFirst = 0, pageLast = 0;
    // A negative answer means no hit on the page and sends the dialog on to the log file. Zero is
    // already a hit, which is why tests that want a search to end at once set it to 0.
    int64_t inPageAnswer = -1;
    bool hasClicked = false;
    uint64_t clicked = 0;
    int emptied = 0;
    std::vector<SCall> inPage;
    std::vector<uint64_t> cursors, gotos;
    std::vector<bool> edges;
    // Borrowed, not owned: the test that needs bookmarks keeps the store and puts its address
    // here.
    CBookmark* bookmarks = nullptr;
};

// Wires one strategy, one logic and one dialog together as the program does, with the fake frame
// answering the dialog and m_boxes collecting the message texts. The tests reach into the dialog's
// own controls, then either check the immediate result or wait for the engine with WaitIdle.
class SearchDialogQtTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home.MakeLog("base.vtq", 1, 0, false); // loads the database
        MakeDialog();
    }
    // The dialog is taken off the logic's sink list before it is destroyed, since the logic would
    // otherwise keep a pointer to a dead object.
    void TearDown() override {
        if (m_dialog)
            m_logic.RemoveSink(m_dialog.get());
        m_dialog.reset();
        // The chooser is set through the class, not on one dialog, so it outlives a test. The
        // lambda one test installs refers to that test's locals and must not stay behind for the
        // next test.
        CFoundListDlg::SetFileChooser({});
    }
    // May be called again within a test: the old dialog is unregistered and destroyed first, so
    // there is one sink at a time. The history test uses this to see what a fresh dialog reads
    // from the settings.
    void MakeDialog() {
        if (m_dialog)
            m_logic.RemoveSink(m_dialog.get());
        // Made as the frame makes it: over the frame's window.
        m_dialog.reset();
        m_dialog = std::make_unique<CDlgSearch>(&m_frame, &m_logic, &m_frameWindow, &m_strategy);
        m_logic.AddSink(m_dialog.get());
        m_dialog->Create(CDlgSearch::IDD, &m_frameWindow);
        m_dialog->FillLookIn({"Index", "Message"});
        m_dialog->hide();
    }
    // count messages numbered from first, the planted text at the given numbers.
    std::string PlantedLog(const std::string& name, uint64_t count, uint64_t first,
                           const std::vector<uint64_t>& at) {
        // The numbers run on from first without a gap, so 300 messages from 100 end at 399.
        LogGenerator::Options o;
        o.logPath = m_home.Home() / name;
        o.reportsPath = m_home.Home() / "reports.txt";
        o.count = count;
        o.first = first;
        o.plantText = kPlant;
        o.plantAt = at;
        LogGenerator::Result result;
        std::string error;
        // The helper returns a value, and the fatal ASSERT macros work only in void functions, so
        // failures here are reported and the test carries on.
        EXPECT_TRUE(LogGenerator::Generate(o, result, error)) << error;
        uint64_t f = 0, l = 0;
        // The range is read back from the file just written, not worked out from count and first,
        // so the dialog works with what the log really holds.
        EXPECT_TRUE(ToolHelp::GetLogRange(o.logPath, f, l));
        // Logic and dialog each keep their own idea of the log, so both must be told. A test that
        // makes a second log switches both over by calling this helper again.
        m_logic.SetLogFileInfo(o.logPath, f, l);
        m_dialog->SetLogRange(f, l);
        return o.logPath;
    }
    // Sets the controls directly, without key events. List-all is written on every call, so
    // leaving the argument out switches it off again; the pattern check box is not touched and
    // keeps its last state.
    void Type(const std::string& keyword, const std::string& column = "AllColumns",
              bool listAll = false) {
        m_dialog->m_pKeyword->setEditText(QString::fromStdString(keyword));
        m_dialog->m_pLookIn->setCurrentText(QString::fromStdString(column));
        m_dialog->m_pListAll->setChecked(listAll);
    }
    // Pumps until the dialog is idle and, when asked, a box more has come.
    void WaitIdle(size_t boxes = 0) {
        // The count is the total of boxes since the test began, not the number still to come. The
        // second box of a test is therefore awaited with 2, and a loop passes the count it saw
        // before the search plus one.
        EXPECT_TRUE(PumpUntil(
            [&] { return !m_dialog->IsSearching() && m_boxes.Texts().size() >= boxes; }, 60000));
        // The condition is never true, so this simply pumps events for the whole time. Its result
        // is ignored on purpose.
        PumpUntil([] { return false; }, 30); // late posts would show
    }
    // With no box yet it gives an empty string, so a comparison fails readably where back() on an
    // empty vector would be undefined.
    std::string LastBox() {
        const auto texts = m_boxes.Texts();
        return texts.empty() ? std::string() : texts.back();
    }
    // Reads the rows in model order, so comparing the result checks the sorting as well as the
    // contents.
    std::vector<uint64_t> FoundNumbers() const {
        std::vector<uint64_t> numbers;
        CFoundResultsModel* model = m_dialog->FoundResults()->Model();
        for (size_t i = 0; i < model->Count(); ++i)
            numbers.push_back(model->NumberOf(static_cast<int>(i)));
        return numbers;
    }
    std::string Setting(const std::string& key) {
        // The instance is fetched on each call because the history test deletes it and loads
        // another; a kept pointer would dangle.
        return CXmlConfig::Instance()->GetChildText("Tracelens\\SearchKeywords\\" + key);
    }

    CTracelensHome m_home;
    CNotifierCapture m_boxes;
    // Declared before the logic, which takes its address, and so destroyed after it.
    CSearchStrategy m_strategy{kLibrary};
    CSearchLogic m_logic{&m_strategy};
    CFakeFrame m_frame;
    QWidget m_frameWindow;
    // The window above is the dialog's Qt parent and would delete a child still alive, while this
    // pointer owns the dialog too. The dialog must therefore go first, which TearDown sees to and
    // the declaration order backs up.
    std::unique_ptr<CDlgSearch> m_dialog;
};

// The three dialogs are windows of their own, hidden until needed.
TEST_F(SearchDialogQtTest, TheDialogsAreWindowsOverTheFrame) {
    // A widget with a parent is normally drawn inside it; being a window as well as a child is
    // what lets the dialog float over the frame.
    EXPECT_TRUE(m_dialog->isWindow());
    EXPECT_EQ(m_dialog->parentWidget(), &m_frameWindow);
    EXPECT_FALSE(m_dialog->isVisible());
    ASSERT_NE(m_dialog->FoundResults(), nullptr);
    EXPECT_TRUE(m_dialog->FoundResults()->isWindow());
    EXPECT_FALSE(m_dialog->FoundResults()->isVisible());
    ASSERT_NE(m_dialog->FoundResults()->SearchInResults(), nullptr);
    EXPECT_TRUE(m_dialog->FoundResults()->SearchInResults()->isWindow());
    EXPECT_FALSE(m_dialog->FoundResults()->SearchInResults()->isVisible());
    m_frameWindow.resize(1000, 800);
    m_frameWindow.show();
    // A hit on the page ends both searches at once. Only the two keywords they leave in the
    // history matter here.
    m_frame.inPageAnswer = 0;
    Type("older");
    ASSERT_TRUE(m_dialog->SearchNext(true));
    Type("newest");
    ASSERT_TRUE(m_dialog->SearchNext(true));
    // This text is never searched for, so it is not in the history, and ShowForFind must replace
    // it with the last keyword that was.
    m_dialog->m_pKeyword->setEditText(QStringLiteral("half typed"));
    m_dialog->ShowForFind();
    EXPECT_TRUE(m_dialog->isVisible());
    // The newest keyword, selected so that typing replaces it.
    EXPECT_EQ(m_dialog->m_pKeyword->currentText(), QStringLiteral("newest"));
    EXPECT_EQ(m_dialog->m_pKeyword->lineEdit()->selectedText(), QStringLiteral("newest"));
    // What is typed is the keyword: no older, longer keyword is completed into it.
    m_dialog->activateWindow();
    // Simulated typing depends on keyboard focus, which a window gets only once it is active, so
    // the test stops here if activation fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
    m_dialog->m_pKeyword->lineEdit()->setFocus();
    m_dialog->m_pKeyword->lineEdit()->selectAll();
    // The letters begin the stored keyword \"older\", so a combo box with inline completion would
    // turn them into that word.
    QTest::keyClicks(m_dialog->m_pKeyword->lineEdit(), QStringLiteral("old"));
    EXPECT_EQ(m_dialog->m_pKeyword->currentText(), QStringLiteral("old"));
    // With list-all on, the found rows come up with it.
    m_dialog->hide();
    m_dialog->m_pListAll->setChecked(true);
    m_dialog->ShowForFind();
    EXPECT_TRUE(m_dialog->FoundResults()->isVisible());
}

// In the keyword box, Return is Find Next (the default button) and Escape closes the dialog;
// the box's own key handling kept both from the dialog.
TEST_F(SearchDialogQtTest, ReturnInTheKeywordBoxFindsNextAndEscapeCloses) {
    m_frameWindow.show();
    m_frame.inPageAnswer = 3;
    Type("needle", "Message");
    m_dialog->show();
    m_dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
    QLineEdit* edit = m_dialog->m_pKeyword->lineEdit();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    // The size is asserted first because the next lines index the vector.
    ASSERT_EQ(m_frame.inPage.size(), 1u);
    EXPECT_EQ(m_frame.inPage[0].direction, "next");
    EXPECT_EQ(m_frame.inPage[0].column, "Message");
    EXPECT_TRUE(m_dialog->isVisible());
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(m_dialog->isVisible());
    // Still the one call from Return: Escape closed the dialog without starting another search.
    EXPECT_EQ(m_frame.inPage.size(), 1u);
}

TEST_F(SearchDialogQtTest, BadInputIsRefusedWithItsBoxAndStartsNothing) {
    struct SCase {
        const char* name;
        std::string keyword;
        std::string column;
        bool listAll;
        bool regex;
        std::string box; // empty: the strategy's own box
    };
    // The long pattern has 2049 characters, one over the limit of 2048. An unclosed bracket is a
    // pattern error whose text comes from the strategy, so there only the number of boxes is
    // checked.
    const std::vector<SCase> cases = {
        {"no keyword", "", "AllColumns", false, false,
         "Tracelens:\nPlease enter keywords or select column you want to search!"},
        {"no column", "x", "", false, false,
         "Tracelens:\nPlease enter keywords or select column you want to search!"},
        {"blank keyword", " \n ", "AllColumns", false, false,
         "Tracelens:\nPlease enter a string to search."},
        {"list-all without a clicked row", "x", "AllColumns", true, false,
         "Tracelens:\nYou have not select any message in viewer.\nPlease click one message as "
         "begining index to start search operation."},
        {"pattern too long", std::string(2049, 'a'), "AllColumns", false, true,
         "Tracelens:\nSearch content is bigger than 2048 charactors!\nPlease make it less than "
         "2048 charactors!"},
        {"bad pattern", "(", "AllColumns", false, true, ""},
    };
    // The log and the page are valid, with a planted text at 120 beyond the page 100 to 109. A
    // refusal can then come only from the input, not from a lack of anything to search.
    PlantedLog("refused.vtq", 50, 100, {120});
    m_frame.pageFirst = 100;
    m_frame.pageLast = 109;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = m_boxes.Texts().size();
        Type(c.keyword, c.column, c.listAll);
        m_dialog->m_pRegex->setChecked(c.regex);
        bool changed = true;
        // The check is run once directly and once through SearchNext, and each must refuse and
        // show a box. That is why two more boxes are expected below.
        EXPECT_FALSE(m_dialog->PrepareSearch(changed, false));
        EXPECT_FALSE(m_dialog->SearchNext(false));
        ASSERT_EQ(m_boxes.Texts().size(), before + 2);
        if (!c.box.empty()) {
            EXPECT_EQ(LastBox(), c.box);
        }
        EXPECT_FALSE(m_dialog->IsSearching());
        EXPECT_TRUE(m_frame.inPage.empty());
        // A refused keyword must not enter the stored history.
        EXPECT_EQ(Setting("keyword_1"), "");
    }
    // With list-all on, even F4 needs a clicked row.
    Type("x", "AllColumns", true);
    // The last case left the pattern box checked and Type does not clear it.
    m_dialog->m_pRegex->setChecked(false);
    EXPECT_FALSE(m_dialog->SearchNext(true));
    EXPECT_TRUE(m_frame.inPage.empty());
}

TEST_F(SearchDialogQtTest, TheHistoryKeepsTenKeywordsNewestFirst) {
    m_frame.inPageAnswer = 0; // every search ends in the page
    for (int i = 1; i <= 11; ++i) {
        Type("key" + std::to_string(i));
        ASSERT_TRUE(m_dialog->SearchNext(true));
    }
    // At this point the list runs from key11 down to key1. Moving key5 up gives key5, key11, key10
    // to key6, then key4 to key1: still eleven entries, as the reused one is not doubled.
    Type("key5"); // a keyword used again moves to the top
    ASSERT_TRUE(m_dialog->SearchNext(true));
    std::vector<std::string> combo = m_dialog->History();
    ASSERT_EQ(combo.size(), 11u);
    EXPECT_EQ(combo[0], "key5");
    EXPECT_EQ(combo[1], "key11");
    EXPECT_EQ(combo[10], "key1");
    EXPECT_EQ(Setting("keyword_1"), "key5");
    // The combo box holds all eleven keywords of this session, but only ten are stored. The tenth
    // is key2, and key1 is left out.
    EXPECT_EQ(Setting("keyword_10"), "key2");
    // The chosen column is stored by its position, and 0 stands for AllColumns, used by every
    // search here.
    EXPECT_EQ(Setting("searchColumn"), "0");
    // What the file holds, read as a new dialog reads it.
    ASSERT_TRUE(CXmlConfig::Instance()->FlushData());
    // The path has to be taken before the instance is deleted. Flushing, deleting and loading
    // again in this order makes the new dialog depend on the file alone, not on values still in
    // memory.
    const std::string file = CXmlConfig::Instance()->GetFilePath();
    CXmlConfig::DeleteInstance();
    CXmlConfig::Instance(file.c_str());
    MakeDialog();
    combo = m_dialog->History();
    ASSERT_EQ(combo.size(), 10u);
    EXPECT_EQ(combo.front(), "key5");
    EXPECT_EQ(combo.back(), "key2");
    EXPECT_EQ(m_dialog->m_pKeyword->currentText(), QStringLiteral("key5"));
}

TEST_F(SearchDialogQtTest, ChangesOfKeywordColumnOrRowsRestartTheInPageSearch) {
    m_frame.pageFirst = 100;
    m_frame.pageLast = 199;
    m_frame.inPageAnswer = 3;
    using Call = CFakeFrame::SCall;
    // The dialog tells the frame to restart when keyword, column or page differs from the previous
    // search, and to go on otherwise. Each step below changes one of these, and the recorded calls
    // are compared together at the end.
    Type("attach", "AllColumns");
    ASSERT_TRUE(m_dialog->SearchNext(true));
    Type("ATTACH", "allcolumns"); // letter case alone is no change
    ASSERT_TRUE(m_dialog->SearchNext(true));
    Type("ATTACH", "Message");
    ASSERT_TRUE(m_dialog->SearchPrev(true));
    // Keyword, column and direction stay as they were, so the restart in the fourth call can come
    // only from the new page range.
    m_frame.pageFirst = 200; // another page
    m_frame.pageLast = 299;
    ASSERT_TRUE(m_dialog->SearchPrev(true));
    // "CurrentColumn" searches the column last clicked; the label shows it only then.
    m_dialog->SetCurrentColumn("Index");
    EXPECT_EQ(m_dialog->m_pCurrentColumnLabel->text(), QString());
    Type("ATTACH", "CurrentColumn");
    ASSERT_TRUE(m_dialog->SearchNext(true));
    // The column reaches the frame as typed, so the second call carries \"allcolumns\" in small
    // letters, while CurrentColumn is replaced by the clicked column's name, Index.
    EXPECT_EQ(m_frame.inPage,
              (std::vector<Call>{{"next", true, "AllColumns"},
                                 {"next", false, "allcolumns"},
                                 {"prev", true, "Message"},
                                 {"prev", true, "Message"},
                                 {"next", true, "Index"}}));
    EXPECT_EQ(m_dialog->m_pCurrentColumnLabel->text(), QStringLiteral("Index"));
    m_dialog->m_pLookIn->setCurrentText(QStringLiteral("Message"));
    EXPECT_EQ(m_dialog->m_pCurrentColumnLabel->text(), QString());
    EXPECT_FALSE(m_dialog->IsSearching());
}

// Messages 100..399, the text planted at 150, 160 and 390. The shown page is 200..209.
TEST_F(SearchDialogQtTest, WithoutAHitOnThePageTheLogIsSearchedFromThePageOn) {
    PlantedLog("single.vtq", 300, 100, {150, 160, 390});
    m_frame.pageFirst = 200;
    m_frame.pageLast = 209;
    // The fake frame reports no hit on the page, so the search goes on from the page's end. The
    // texts at 150 and 160 lie before the page and are passed over, which leaves 390.
    Type(kPlant, "Message");
    ASSERT_TRUE(m_dialog->SearchNext(true));
    EXPECT_TRUE(m_dialog->isVisible()) << "shown while the search runs";
    WaitIdle();
    EXPECT_EQ(m_frame.gotos, std::vector<uint64_t>{390});
    EXPECT_EQ(m_frame.emptied, 1);
    EXPECT_EQ(m_dialog->PendingFoundIndex(), 390);
    EXPECT_FALSE(m_dialog->isVisible()) << "hidden again: it was shown for the search only";
    // The same input again: the in-page search goes on after the message found; the file
    // search from the page's end finds nothing more.
    m_frame.pageFirst = 390;
    m_frame.pageLast = 398;
    ASSERT_TRUE(m_dialog->SearchNext(true));
    // The cursor is set on the second search to the message the first one found. Without it the
    // in-page search would have no place to go on from.
    EXPECT_EQ(m_frame.cursors, std::vector<uint64_t>{390});
    WaitIdle(1);
    EXPECT_EQ(LastBox(), "Tracelens:\nReach log file end and no matched message found!");
    // True asks for the log's last page, false for its first, so the user sees the end that was
    // reached.
    EXPECT_EQ(m_frame.edges, std::vector<bool>{true});
    // Backward from the page before 200: 160 first, then 150, then the beginning.
    m_frame.pageFirst = 200;
    m_frame.pageLast = 209;
    // Each search runs back from the start of the shown page. From 200 it meets 160; with the page
    // moved to 160 it meets 150. If the page stayed at 200, the same hit would come again.
    for (uint64_t expected : {160, 150}) {
        ASSERT_TRUE(m_dialog->SearchPrev(true));
        WaitIdle();
        EXPECT_EQ(m_frame.gotos.back(), expected);
        m_frame.pageFirst = expected; // the page the frame shows then starts with it
        m_frame.pageLast = expected + 9;
    }
    ASSERT_TRUE(m_dialog->SearchPrev(true));
    // This is the second box of the test, after the one for the log's end.
    WaitIdle(2);
    EXPECT_EQ(LastBox(), "Tracelens:\nReach log file begin and no matched message found!");
    EXPECT_EQ(m_frame.edges, (std::vector<bool>{true, false}));
    EXPECT_EQ(m_dialog->ProgressText(), QStringLiteral("0.0%"));
}

TEST_F(SearchDialogQtTest, AHitOnThePageALiveCaptureOrThePageAtZeroStartNoFileSearch) {
    PlantedLog("zero.vtq", 100, 0, {50});
    Type(kPlant, "Message");
    m_frame.pageFirst = 0;
    m_frame.pageLast = 9;
    // Three searches follow, each stopped for its own reason: a hit on the page, a capture still
    // running, and a page with nothing before it.
    m_frame.inPageAnswer = 4;
    ASSERT_TRUE(m_dialog->SearchNext(true));
    m_frame.inPageAnswer = -1;
    m_frame.reviewable = false; // a running capture: the shown rows only, silently
    ASSERT_TRUE(m_dialog->SearchNext(true));
    m_frame.reviewable = true;
    ASSERT_TRUE(m_dialog->SearchPrev(true));
    // Comparing the full list also proves that the first two searches showed no box.
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{"Tracelens:\nReach log file begin!"});
    // A file search started by mistake would need time to show itself, so events are pumped before
    // looking.
    PumpUntil([] { return false; }, 50);
    EXPECT_FALSE(m_dialog->IsSearching());
    EXPECT_TRUE(m_frame.gotos.empty());
    // A message found at 0 is shown too.
    PlantedLog("zero2.vtq", 100, 0, {0});
    // The page starts above 0, so the log before it is searched. The hit at 0 must not be taken
    // for the value of nothing found.
    m_frame.pageFirst = 40;
    m_frame.pageLast = 49;
    ASSERT_TRUE(m_dialog->SearchPrev(true));
    WaitIdle();
    EXPECT_EQ(m_frame.gotos, std::vector<uint64_t>{0});
}

// List-all from the clicked row: forward to the log's end, backward to its beginning, rows in
// ascending order both ways, and the box of each end.
TEST_F(SearchDialogQtTest, ListAllFindsEveryMatchInAscendingOrderBothWays) {
    // The first and last texts sit on the log's very ends, 1000 and 3499, so a search that stops
    // one message short at either end loses a row.
    const std::vector<uint64_t> planted = {1000, 1001, 1500, 2222, 2999, 3499};
    PlantedLog("all.vtq", 2500, 1000, planted);
    m_frame.hasClicked = true;
    // The page stays at 1000 to 1999 throughout, while some clicked rows lie outside it. The start
    // must come from the clicked row.
    m_frame.pageFirst = 1000;
    m_frame.pageLast = 1999;
    struct SCase {
        const char* name;
        int direction;
        uint64_t clicked;
        std::vector<uint64_t> found;
        std::string box;
    };
    // Direction 0 is forward and 1 backward. The clicked row itself takes part: backward from 2222
    // gives 1000, 1001, 1500 and 2222.
    const std::vector<SCase> cases = {
        {"forward from the first", 0, 1000, planted, "Tracelens:\nReach log file end!"},
        {"forward from the middle", 0, 2000, {2222, 2999, 3499}, "Tracelens:\nReach log file end!"},
        {"backward from the last", 1, 3499, planted, "Tracelens:\nSearch end"},
        {"backward from the middle", 1, 2222, {1000, 1001, 1500, 2222}, "Tracelens:\nSearch end"},
        {"nothing found", 0, 3000, {}, "Tracelens:\nReach log file end and no message matched!"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A list left open by the case before would spoil the check that finding nothing does not
        // bring it up.
        m_dialog->FoundResults()->hide();
        m_frame.clicked = c.clicked;
        // The case whose name begins with n searches for a text that is not in the log; a new case
        // name must keep clear of that letter unless it wants the same.
        Type(c.name[0] == 'n' ? "NOTHING_LIKE_IT" : kPlant, "Message", true);
        const size_t boxes = m_boxes.Texts().size();
        ASSERT_TRUE(c.direction == 0 ? m_dialog->SearchNext(false) : m_dialog->SearchPrev(false));
        WaitIdle(boxes + 1);
        // The list holds this case's rows only, so each search must have emptied what the one
        // before it found.
        EXPECT_EQ(FoundNumbers(), c.found);
        EXPECT_EQ(LastBox(), c.box);
        EXPECT_EQ(m_dialog->FoundResults()->CountText(), QString::number(c.found.size()));
        EXPECT_EQ(m_dialog->FoundCount(), 0u) << "cleared when the end is shown";
        EXPECT_TRUE(m_frame.inPage.empty()) << "a list-all button search skips the page";
        EXPECT_EQ(m_dialog->FoundResults()->isVisible(), !c.found.empty());
    }
}

TEST_F(SearchDialogQtTest, AFullListStopsTheSearchAndSaysSo) {
    // Thirty texts are planted, at 0, 100 and so on up to 2900, far more than the limit of 5 set
    // below.
    std::vector<uint64_t> planted;
    for (uint64_t n = 0; n < 3000; n += 100)
        planted.push_back(n);
    PlantedLog("limit.vtq", 3000, 0, planted);
    m_frame.hasClicked = true;
    m_frame.clicked = 0;
    m_dialog->FoundResults()->SetRowLimit(5);
    Type(kPlant, "Message", true);
    ASSERT_TRUE(m_dialog->SearchNext(false));
    WaitIdle(1);
    // Rows or boxes still on their way when the search stopped would arrive now and break the
    // exact comparisons.
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(FoundNumbers(), (std::vector<uint64_t>{0, 100, 200, 300, 400}));
    EXPECT_EQ(m_boxes.Texts(),
              std::vector<std::string>{
                  "Tracelens:\nMore than 5 messages found; the search stopped there."});
    // Stopping at the limit must leave the dialog ready for another search.
    EXPECT_TRUE(m_dialog->m_pNext->isEnabled());
}

// Fills the found list by hand through AddRow, so the tests of rows, commands and files need no
// search by the engine.
class FoundResultsQtTest : public SearchDialogQtTest {
protected:
    CDlgFoundResults* Found() { return m_dialog->FoundResults(); }
    void Add(uint64_t number, const std::string& message, int direction,
             const std::string& extra = "") {
        EventRow row;
        row.Set("Index", std::to_string(number));
        row.Set("Message", message);
        // Every row carries a column the list does not have, so each test also exercises that such
        // values are dropped.
        row.Set("NoSuchColumn", "never shown");
        if (!extra.empty())
            row.Set("SubName", extra);
        // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
        ASSERT_TRUE(Found()->AddRow(row, direction));
    }
    void Select(const std::vector<int>& rows) {
        // The old selection is cleared first because the flags below add whole rows to it. The
        // given order has no effect on which rows end up selected.
        QItemSelectionModel* selection = Found()->List()->selectionModel();
        selection->clearSelection();
        for (int r : rows)
            selection->select(Found()->Model()->index(r, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    int Column(const std::string& name) {
        const auto& h = Found()->Model()->Headers();
        const auto it = std::find(h.begin(), h.end(), name);
        return it == h.end() ? -1 : static_cast<int>(it - h.begin());
    }
};

TEST_F(FoundResultsQtTest, RowsStayAscendingAndTakeOnlyTheShownColumns) {
    // The headers must be set up before columns are looked up or rows added.
    Found()->ResetColumns();
    ASSERT_GE(Column("Index"), 0);
    ASSERT_GE(Column("Message"), 0);
    EXPECT_EQ(Column("NoSuchColumn"), -1);
    // A backward search delivers its hits from high to low. With direction 1 these must still end
    // up ascending, as the forward order does with direction 0.
    for (uint64_t n : {30, 20, 10})
        Add(n, "m" + std::to_string(n), 1);
    EXPECT_EQ(FoundNumbers(), (std::vector<uint64_t>{10, 20, 30}));
    Found()->ClearResults();
    for (uint64_t n : {10, 20, 30})
        Add(n, "m" + std::to_string(n), 0);
    EXPECT_EQ(FoundNumbers(), (std::vector<uint64_t>{10, 20, 30}));
    EXPECT_EQ(Found()->Model()->Cell(1, Column("Message")), "m20");
    EXPECT_EQ(Found()->CountText(), QStringLiteral("3"));
    // Removing lowers the count; removing all shows 0.
    Select({0, 2});
    Found()->RemoveSelected();
    EXPECT_EQ(FoundNumbers(), std::vector<uint64_t>{20});
    EXPECT_EQ(Found()->CountText(), QStringLiteral("1"));
    // Removing rows must not pass the selection on to the row that remains, so the next command
    // has nothing to work on and says so.
    EXPECT_EQ(Found()->SelectedRow(), -1);
    Found()->GoIndex();
    EXPECT_EQ(LastBox(), "Tracelens:\nPlease select at least one message!");
    Select({0});
    Found()->GoIndex();
    EXPECT_EQ(m_frame.gotos, std::vector<uint64_t>{20});
    // The row selected for GoIndex is still selected, so this empties the list.
    Found()->RemoveSelected();
    EXPECT_EQ(Found()->CountText(), QStringLiteral("0"));
    Found()->RemoveSelected();
    EXPECT_EQ(LastBox(), "Tracelens:\nPlease select at lease one message!");
}

TEST_F(FoundResultsQtTest, BookmarksTakeTheRowsInListOrderWithTheirTexts) {
    const std::string log = PlantedLog("marks.vtq", 100, 0, {});
    CBookmark store;
    // Ties the store to this log before any bookmark is added.
    store.CacheBookmarks(log);
    m_frame.bookmarks = &store;
    Found()->ResetColumns();
    Found()->BookmarkAll();
    EXPECT_EQ(LastBox(), "Tracelens:\nThere is no message in dialog!");
    // Direction 0 appends without sorting, so the rows stand as 7, 3, 5, 9. Rows 3, 1 and 2 are
    // then the messages 9, 3 and 5.
    for (uint64_t n : {7, 3, 5, 9})
        Add(n, "text " + std::to_string(n), 0);
    Select({3, 1, 2});
    Found()->BookmarkSelected();
    std::vector<uint64_t> numbers;
    for (const auto& [number, record] : store.Bookmarks()) {
        numbers.push_back(number);
        std::string message;
        for (const auto& [name, value] : record)
            if (name == "Message")
                message = value;
        EXPECT_EQ(message, "text " + std::to_string(number));
    }
    EXPECT_EQ(numbers, (std::vector<uint64_t>{3, 5, 9}));
    // Three of the four rows are already marked. Only 7 is new, and the others must not be counted
    // twice.
    Found()->BookmarkAll();
    EXPECT_EQ(store.Bookmarks().size(), 4u);
}

// The CSV as a spreadsheet reads it: Python's csv module over the code page 936 bytes.
TEST_F(FoundResultsQtTest, TheCsvSaveQuotesWhatItMustAndReadsBack) {
    Found()->ResetColumns();
    // The number is 2 to the power of 32, which a 32-bit value would cut to 0. The text holds
    // everything that needs care in a CSV field: quotes, a comma, a line break and a character
    // outside ASCII.
    Add(4294967296ull, "中 \"quoted\", and\r\nbroken", 0, "sub,name");
    Add(4294967297ull, "plain", 0, "x");
    const std::string path = m_home.Home() / "found.csv";
    std::vector<int> rows = {0, 1};
    ASSERT_TRUE(Found()->WriteRows(path, true, rows));
    // Binary mode keeps carriage returns and the code page bytes as they were written.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    // The first two bytes are the Chinese character in code page 936. Inner quotes are doubled,
    // and the line break stays inside the quoted field.
    EXPECT_NE(text.find("\"\xD6\xD0 \"\"quoted\"\", and\r\nbroken\","), std::string::npos);
    EXPECT_NE(text.find("\"plain\","), std::string::npos) << "Message is always quoted";
    EXPECT_NE(text.find("\"sub,name\","), std::string::npos);
    EXPECT_EQ(text.find("NoSuchColumn"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

    const std::string script = m_home.Home() / "read.py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before Python starts. Every line of the CSV ends in a comma, hence the empty last header,
    // and newline='' leaves line breaks inside fields to the csv module.
    std::ofstream(script) << "import csv, sys\n"
                             "rows = list(csv.reader(open(sys.argv[1], encoding='cp936', "
                             "newline='')))\n"
                             "h = rows[0]\n"
                             "assert h[-1] == '', h\n"
                             "m, i, s = h.index('Message'), h.index('Index'), h.index('SubName')\n"
                             "assert len(rows) == 3, rows\n"
                             "assert rows[1][m] == '中 \"quoted\", and\\r\\nbroken', rows[1]\n"
                             "assert rows[1][i] == '4294967296' and rows[1][s] == 'sub,name'\n"
                             "assert rows[2][m] == 'plain' and rows[2][i] == '4294967297'\n"
                             "assert all(len(r) == len(h) for r in rows), rows\n";
    // Error output is joined to the pipe so that a failed Python assertion appears in the test's
    // message.
    const std::string command = "python3 " + script + " " + path + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[4096];
    std::string output;
    while (size_t n = fread(buffer, 1, sizeof buffer, p))
        output.append(buffer, n);
    // The exit status is 0 only if every assertion in the script held.
    EXPECT_EQ(pclose(p), 0) << output;

    // The selected rows as text: tabs, and what would break a line becomes a blank.
    ASSERT_TRUE(Found()->WriteRows(path, false, rows));
    std::ifstream again(path, std::ios::binary);
    std::stringstream tabbed;
    tabbed << again.rdbuf();
    // In this form quotes are not doubled, and carriage return and line feed become one blank
    // each, which gives the two blanks.
    EXPECT_NE(tabbed.str().find("\xD6\xD0 \"quoted\", and  broken\t"), std::string::npos);
}

TEST_F(FoundResultsQtTest, AHeldFileIsToldAndKept) {
    Found()->ResetColumns();
    Add(1, "one", 0);
    const std::string path = m_home.Home() / "held.csv";
    // This stream too is closed by the end of the statement, so it does not stand in the way of
    // the exclusive open that follows.
    std::ofstream(path) << "old";
    Platform::File holder;
    ASSERT_TRUE(holder.Open(path, Platform::File::modeReadWrite | Platform::File::shareExclusive));
    // Answers in place of the file dialog and checks what it would have been given. The middle of
    // the suggested name is left open; only its beginning and ending are fixed.
    CFoundListDlg::SetFileChooser([&](QWidget*, const std::string& title, const std::string& name,
                                      const std::string& filter) {
        EXPECT_EQ(title, "Save As CSV");
        EXPECT_EQ(name.rfind("Found_Messages_", 0), 0u);
        EXPECT_EQ(name.substr(name.size() - 4), ".csv");
        EXPECT_EQ(filter, "CSV Files (*.csv)");
        return path;
    });
    Found()->SaveAllAsCsv();
    EXPECT_EQ(LastBox(),
              "Tracelens:\nSave failed:\n[" + path + "] is being opend,please close it and retry!");
    // The exclusive hold has to end before the test can read the file. The old content shows that
    // the failed save did not truncate it.
    holder.Close();
    std::ifstream in(path);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "old");
    // A folder in the way: the reason is told.
    const std::string folder = m_home.Home() / "afolder";
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(Found()->WriteRows(folder, true, {0}));
    // The reason after the colon comes from the system, so only the beginning is compared.
    EXPECT_EQ(LastBox().rfind("Cannot write " + folder + ": ", 0), 0u) << LastBox();
}

// The search in results keeps the column choice of the last search: "CurrentColumn" on
// "Index" tests the Index cells only.
TEST_F(FoundResultsQtTest, SearchInResultsKeepsTheLastColumnChoice) {
    Found()->ResetColumns();
    // All three Message cells contain 21, so a search that looked at them as well would match
    // every row for the keyword 2.
    for (uint64_t n : {11, 12, 21})
        Add(n, "message 21", 0);
    // Plays the part of an earlier search: the strategy keeps the column choice, and the search in
    // results takes it from there.
    m_strategy.SetSearchParams("old", "CurrentColumn", "Index", 0, 0, 0, 1);
    CDlgSearchInResults* again = Found()->SearchInResults();
    ASSERT_NE(again, nullptr);
    again->Keyword()->setEditText(QStringLiteral("1"));
    again->Search();
    std::vector<uint64_t> numbers;
    for (size_t i = 0; i < again->Model()->Count(); ++i)
        numbers.push_back(again->Model()->NumberOf(static_cast<int>(i)));
    EXPECT_EQ(numbers, (std::vector<uint64_t>{11, 12, 21}));
    again->Keyword()->setEditText(QStringLiteral("message"));
    again->Search();
    EXPECT_EQ(again->Model()->Count(), 0u) << "the Message cells do not take part";
    // The new search replaces the keyword but leaves the column alone, and the keyword joins the
    // same stored history as the main dialog's.
    EXPECT_EQ(m_strategy.GetParams().keyword, "message");
    EXPECT_EQ(m_strategy.GetParams().currentColumn, "Index");
    EXPECT_EQ(Setting("keyword_1"), "message");
    // Emptying the found rows empties these too.
    again->Keyword()->setEditText(QStringLiteral("2"));
    again->Search();
    // Only 12 and 21 have a 2 in the Index cell; 11 drops out, though its message contains one.
    EXPECT_EQ(again->Model()->Count(), 2u);
    Found()->ClearSearchInResults();
    EXPECT_EQ(again->Model()->Count(), 0u);
}

} // namespace
