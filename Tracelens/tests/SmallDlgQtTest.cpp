// The trace viewer's small windows: the go-to prompt's integer check, the ASN.1 window telling
// its frame once, the progress window's abort and its end, and the clipboard routine.
#include "Cores/tests/TextDbTestSupport.h"
#include "Tracelens/TracelensDlg.h"
#include "Tracelens/tests/TracelensTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>

#include <climits>
#include <cstdint>
#include <vector>

namespace {

// A window that keeps what is posted to it.
class CPostedLog : public QObject, public Platform::IWindowMessageHandler {
public:
    // Only the message and its lParam are kept; the handler drops the WPARAM.
    struct SPost {
        uint32_t message;
        Platform::LPARAM lParam;
    };
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM,
                                      Platform::LPARAM lParam) override {
        posts.push_back({message, lParam});
        return 0;
    }
    Platform::WindowHandle Handle() const { return m_registration.Handle(); }
    std::vector<SPost> posts;

private:
    // Declared after posts and therefore destroyed before it, so the registration ends while the
    // vector it feeds still exists.
    Platform::CWindowRegistration m_registration{this, this};
};

TEST(SmallDlgQtTest, GoToPromptTakesWholeSignedNumbersOnly) {
    struct SCase {
        const char* text;
        bool accepted;
        int64_t index;
    };
    // Spaces around a number are ignored, but "12a" is refused as a whole and not read as 12.
    // Empty text is refused too.
    const SCase cases[] = {
        {"1500", true, 1500},
        {" -3 ", true, -3},
        {"4294967296", true, 4294967296LL}, // past 32 bits
        {"12a", false, 0},
        {"", false, 0},
    };
    for (const SCase& c : cases) {
        // A new capture for each case keeps the expected count at 0 or 1, whatever the earlier
        // cases reported.
        CNotifierCapture boxes;
        CGotoIndexDlg dialog;
        dialog.SetText(QString::fromLatin1(c.text));
        dialog.OnOK();
        EXPECT_EQ(dialog.result() == CThemedDialog::IDOK, c.accepted) << c.text;
        EXPECT_EQ(boxes.Texts().size(), c.accepted ? 0u : 1u) << c.text;
        if (c.accepted) {
            EXPECT_EQ(dialog.GetIndex(), c.index) << c.text;
        }
    }
}

TEST(SmallDlgQtTest, BookmarkPromptShowsAndReturnsItsText) {
    CInsertBookmarkDlg dialog;
    dialog.SetDescription("old name");
    // The description is set before OnInitDialog, which copies it into the edit field.
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.Edit()->text(), QStringLiteral("old name"));
    // Quotes, a comma and non-Latin letters must come back unchanged: the prompt returns plain
    // text and does no escaping.
    dialog.Edit()->setText(QString::fromUtf8("新的 \"name\","));
    dialog.OnOK();
    EXPECT_EQ(dialog.GetDescription(), "新的 \"name\",");
}

TEST(SmallDlgQtTest, AsnWindowTellsItsFrameOnceWhenClosedAndKeepsItsMargin) {
    CPostedLog frame;
    // Allocated on the heap and deleted by the test at the end, because closing the window does
    // not free it and its address is still compared after that.
    auto* dialog = new CASN1DataDlg(frame.Handle());
    dialog->SetText("value ::= { 中文 }");
    dialog->show();
    dialog->resize(500, 300);
    // Lets the resize and layout events run before the geometry is read.
    QApplication::processEvents();
    const QRect edit = dialog->Edit()->geometry();
    EXPECT_EQ(edit.left(), CASN1DataDlg::kMargin);
    EXPECT_EQ(edit.top(), CASN1DataDlg::kMargin);
    // QRect::right() is left + width - 1, hence the extra 1. In a window 500 wide with margin m,
    // right() is 499 - m, and 500 - (499 - m) - 1 gives m.
    EXPECT_EQ(dialog->width() - edit.right() - 1, CASN1DataDlg::kMargin);
    EXPECT_EQ(dialog->height() - edit.bottom() - 1, CASN1DataDlg::kMargin);
    EXPECT_TRUE(dialog->Edit()->isReadOnly());
    EXPECT_EQ(dialog->GetText(), "value ::= { 中文 }");
    // Both ways of ending the window are used in a row, yet the frame may be told only once.
    dialog->close();
    dialog->DestroyWindow();
    ASSERT_TRUE(PumpUntil([&] { return !frame.posts.empty(); }));
    // One more round of events after the first post gives a second one the chance to arrive, so
    // the count of 1 below means something.
    QApplication::processEvents();
    ASSERT_EQ(frame.posts.size(), 1u);
    EXPECT_EQ(frame.posts[0].message, CASN1DataDlg::WM_FRAME_ASN1_CLOSED);
    EXPECT_EQ(frame.posts[0].lParam, reinterpret_cast<Platform::LPARAM>(dialog));
    delete dialog;
}

TEST(SmallDlgQtTest, ProgressWindowAbortsThroughItsFrameAndEndsOnItsMessage) {
    CPostedLog frame;
    CProgressWnd progress;
    progress.SetOwnerFrame(frame.Handle());
    progress.SetRangeMax(2500);
    ASSERT_TRUE(progress.Create());
    EXPECT_TRUE(progress.isVisible());
    EXPECT_EQ(progress.GetMax(), 2500);
    progress.SetPos(1200);
    EXPECT_EQ(progress.GetPos(), 1200);
    progress.OnAbort();
    // The abort is posted, not called directly, so it reaches the frame only when events are
    // pumped.
    ASSERT_TRUE(PumpUntil([&] { return !frame.posts.empty(); }));
    EXPECT_EQ(frame.posts[0].message, CProgressWnd::WM_FRAME_BKSAME_ABORT);
    // The window is ended by a message to its handle, so the test waits for it to be gone instead
    // of checking at once.
    Platform::PostWindowMessage(progress.Handle(), CProgressWnd::WM_PROGRESS_DESTROY, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !progress.IsWindowCreated(); }));
    EXPECT_FALSE(progress.isVisible());

    // A range past the bar's integers is scaled, not cut.
    progress.SetRangeMax(uint64_t{1} << 40);
    progress.Create();
    progress.SetPos(uint64_t{1} << 39);
    // 2^39 is half of 2^40, so the bar must stand near half of INT_MAX, about 1073741823; the
    // tolerance of 2 covers rounding in the scaling.
    EXPECT_NEAR(progress.GetPos(), INT_MAX / 2, 2);
    progress.DestroyWindow();

    CNotifierCapture boxes;
    // With no owner frame set, an abort has nowhere to be posted and is reported in a box.
    CProgressWnd orphan;
    orphan.OnAbort();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Tracelens:\nFrameWnd is null!"});
}

TEST(SmallDlgQtTest, ClipboardAndProgramFolder) {
    // The empty text comes second, so it must replace the first text on the clipboard and still
    // count as success.
    for (const std::string& text : {std::string("a\tb\n中"), std::string()}) {
        ASSERT_TRUE(CopyTextToClipboard(text));
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), text);
    }
    std::string folder;
    ASSERT_TRUE(GetExecutableFolder(folder));
    // The folder ends with a slash, so a file name can be appended directly.
    EXPECT_EQ(folder.back(), '/');
}

} // namespace
