// Window 302: its place, its bar over 64-bit ranges, its box on a failed end, and a real save it
// follows until it hides.
#include "Cores/tests/TextDbTestSupport.h"
#include "Tracelens/LogConvertProgressWnd.h"
#include "Tracelens/LogfileProcesser.h"
#include "Tracelens/tests/TracelensTestSupport.h"

#include <QLabel>
#include <QProgressBar>

#include <climits>
#include <csignal>
#include <sys/resource.h>

namespace {

// The main window has a fixed size so that the expected position can be computed. The progress
// window is declared after it and therefore destroyed first, and m_boxes collects the message
// texts the tests compare.
class LogConvertProgressQtTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_main.resize(1000, 700);
        m_main.show();
        m_wnd.Create();
    }
    QWidget m_main;
    CLogConvertProgressWnd m_wnd{&m_main};
    CNotifierCapture m_boxes;
};

TEST_F(LogConvertProgressQtTest, StartsHiddenAtTheMainWindowsBottomRight) {
    EXPECT_FALSE(m_wnd.isVisible());
    EXPECT_TRUE(m_wnd.windowFlags() & Qt::FramelessWindowHint);
    m_wnd.SetFilePath("/home/user/20240517_120000.csv");
    m_wnd.show();
    EXPECT_EQ(m_wnd.findChild<QLabel*>("304")->text().toStdString(),
              "/home/user/20240517_120000.csv");
    // The window sits 20 pixels in from the right edge and flush with the bottom, in global
    // coordinates.
    EXPECT_EQ(m_wnd.pos(), m_main.mapToGlobal(QPoint(1000 - m_wnd.width() - 20,
                                                     700 - m_wnd.height())));
    m_wnd.reject(); // Esc: only the save's end hides it
    EXPECT_TRUE(m_wnd.isVisible());
}

TEST_F(LogConvertProgressQtTest, TheBarFollowsBeginProgressAndEnd) {
    // This is 2^32, so the message numbers no longer fit 32 bits while the bar counts in int. The
    // bar therefore has to work with distances from the first number.
    const uint64_t first = 4294967296ull;
    struct SCase {
        const char* name;
        uint64_t last;
        uint64_t progress;
        int max;
        int value;
    };
    // For first + 10 the bar runs from 0 to 10, and progress first + 4 gives 4. A distance of 4 *
    // INT_MAX does not fit, so the maximum becomes INT_MAX and progress halfway along gives
    // INT_MAX / 2.
    const std::vector<SCase> cases = {
        {"below the first: nothing", first + 10, first - 1, 10, 0},
        {"inside", first + 10, first + 4, 10, 4},
        {"past the last: held at the end", first + 10, first + 99, 10, 10},
        {"a range longer than the bar counts, by its share", first + 4 * uint64_t{INT_MAX},
         first + 2 * uint64_t{INT_MAX}, INT_MAX, INT_MAX / 2},
        {"an empty range", first, first, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_wnd.show();
        m_wnd.OnSaveBegin(first, c.last);
        m_wnd.OnSaveProgress(c.progress);
        EXPECT_EQ(m_wnd.Bar()->maximum(), c.max);
        // One step of tolerance allows for rounding when a long range is scaled.
        EXPECT_NEAR(m_wnd.Bar()->value(), c.value, 1);
        // A successful end fills the bar wherever progress stood, hides the window and shows no
        // box.
        m_wnd.OnSaveEnd(c.last, true);
        EXPECT_EQ(m_wnd.Bar()->value(), c.max);
        EXPECT_FALSE(m_wnd.isVisible());
    }
    EXPECT_TRUE(m_boxes.Texts().empty());
    m_wnd.show();
    // A failed end names the message it was given, 4294967296 + 5, and still hides the window.
    m_wnd.OnSaveEnd(first + 5, false);
    EXPECT_EQ(m_boxes.Texts(),
              std::vector<std::string>{"Tracelens:\nRead message=[4294967301] from log file error!"});
    EXPECT_FALSE(m_wnd.isVisible());
}

// The frame's order: window made hidden and subscribed, shown with the path, then the save.
TEST_F(LogConvertProgressQtTest, FollowsARealSaveUntilItHides) {
    CTracelensHome home;
    CSaveLogLogic logic;
    logic.AddSink(&m_wnd);
    // Both passes use the same window and logic, so the second also shows that nothing of the
    // first save lingers.
    for (bool indexMissing : {false, true}) {
        SCOPED_TRACE(indexMissing);
        LogGenerator::Result r;
        const std::string log = home.MakeLog(indexMissing ? "b.vtq" : "a.vtq", 20000, 100, false,
                                             &r);
        // The range is read before the index file is removed below, so both passes start from a
        // known first and last number.
        uint64_t first = 0, last = 0;
        ASSERT_TRUE(ToolHelp::GetLogRange(log, first, last));
        logic.SetLogFileInfo(log, first, last);
        if (indexMissing)
            std::filesystem::remove(std::filesystem::path(log).replace_extension("lif"));
        logic.SetSaveRange(first, last);
        logic.SetColumnNames({"Index", "Message"});
        const std::string out = home.Home() / "saved.csv";
        m_wnd.SetFilePath(out);
        m_wnd.show();
        ASSERT_TRUE(logic.SaveLogToTextOrCSV(CSaveLogLogic::kCsv, out));
        // The save carries on after the call returns, so events are pumped until the window hides,
        // which marks its end.
        ASSERT_TRUE(PumpUntil([&] { return !m_wnd.isVisible(); }, 60000));
        EXPECT_FALSE(logic.IsSaving());
        EXPECT_EQ(m_wnd.Bar()->value(), m_wnd.Bar()->maximum());
        // Without the index the very first message, number 100, cannot be read. The bar is at its
        // maximum even then.
        if (indexMissing) {
            EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{
                                           "Tracelens:\nRead message=[100] from log file error!"});
        } else {
            // The maximum is the distance and not the count: 20000 messages from 100 to 20099 give
            // 19999.
            EXPECT_EQ(m_wnd.Bar()->maximum(), static_cast<int>(last - first));
            EXPECT_TRUE(m_boxes.Texts().empty());
        }
    }
    logic.RemoveSink(&m_wnd);
}

// A write that fails gets the logic's box alone, not also the window's read error.
TEST_F(LogConvertProgressQtTest, AFailedWriteIsToldOnce) {
    CTracelensHome home;
    CSaveLogLogic logic;
    logic.AddSink(&m_wnd);
    LogGenerator::Result r;
    const std::string log = home.MakeLog("big.vtq", 20000, 0, false, &r);
    logic.SetLogFileInfo(log, r.firstNumber, r.lastNumber);
    logic.SetSaveRange(r.firstNumber, r.lastNumber);
    logic.SetColumnNames(CColumnData::DefinedNames());
    const std::string out = home.Home() / "saved.txt";
    // The size limit applies to the whole process, so it is lowered only after the log has been
    // made.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process; ignored, the write past the limit fails with an error
    // that the logic can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit changes, so it can be raised again afterwards without special rights.
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    m_wnd.SetFilePath(out);
    m_wnd.show();
    // Results are kept in variables because a failing ASSERT returns at once and would leave the
    // limit and the signal handler changed for later tests.
    const bool started = logic.SaveLogToTextOrCSV(CSaveLogLogic::kText, out);
    const bool hidden = started && PumpUntil([&] { return !m_wnd.isVisible(); }, 60000);
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(m_boxes.Texts(),
              std::vector<std::string>{"Tracelens:\nCannot write " + out + ": File too large"});
    logic.RemoveSink(&m_wnd);
}

} // namespace
