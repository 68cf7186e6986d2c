// "Bookmark All Same Messages" through the real frame on a 2,500-message offline log: the scan's
// numbers become bookmarks, the viewer lists them, and its Go and Remove reach the frame's list.
#include "Cores/tests/TextDbTestSupport.h"
#include "ORVA/ButtonST.h"
#include "Tracelens/BkSameMsgTask.h"
#include "Tracelens/BookmarkViewerDlg.h"
#include "Tracelens/ListColor/ListColor.h"
#include "Tracelens/LogViewListCtrl.h"
#include "Tracelens/TracelensFrm.h"
#include "Tracelens/tests/TracelensTestSupport.h"

#include <QApplication>

namespace {

constexpr uint64_t kMessages = 2500;
constexpr uint64_t kCycle = 56; // generated message i and i + 56 have the same id

class BookmarkAllQtTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_log = m_home.MakeLog("all.vtq", kMessages, 0, false);
        m_bus.SetLoadedLog(m_log);
        CXmlConfig::Instance()->SetAttributeBool("Common\\IsOnline", false);
        m_frame = new CTracelensFrm;
        ASSERT_TRUE(m_frame->LoadFrame(&m_doc, [] { return new CTracelensView; }));
        m_frame->InitialUpdateFrame(&m_doc, false);
        m_frame->resize(900, 700);
        m_frame->show();
        ASSERT_NE(m_frame->List(), nullptr);
        ASSERT_TRUE(WaitPage(0));
    }
    void TearDown() override {
        delete m_frame;
        m_frame = nullptr;
        CThemedDialog::SetModalChooser({});
    }
    CLogViewListCtrl* List() { return m_frame->List(); }
    uint64_t NumberAt(int row) { return List()->Model()->Row(row)->number; }
    bool WaitPage(uint64_t first) {
        return PumpUntil([&] {
            return List()->Model()->rowCount() > 0 && NumberAt(0) == first && !m_frame->IsBusy();
        });
    }
    int Selected() {
        const QModelIndexList rows = List()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.front().row();
    }

    CTracelensHome m_home;
    CBusAnswers m_bus;
    CNotifierCapture m_boxes;
    std::string m_log;
    CTracelensDoc m_doc;
    CTracelensFrm* m_frame = nullptr;
};

TEST_F(BookmarkAllQtTest, BookmarkAllFromTheFirstMessageShownInTheViewer) {
    std::vector<uint64_t> expected;
    for (uint64_t n = 0; n < kMessages; n += kCycle)
        expected.push_back(n);
    m_frame->SelectRow(0); // message 0 is a message like any other
    ASSERT_TRUE(m_frame->OnCommand(ID_TL_BOOKMARK_SAME));
    ASSERT_TRUE(PumpUntil([&] {
        return m_frame->Bookmarks()->Bookmarks().size() == expected.size() &&
               !m_frame->BkSameTask()->IsRunning();
    }));
    for (uint64_t n : expected)
        EXPECT_TRUE(m_frame->Bookmarks()->Bookmarks().count(n)) << n;
    EXPECT_TRUE(List()->HasMark(static_cast<int>(kCycle)));
    EXPECT_FALSE(List()->HasMark(1));

    ASSERT_TRUE(m_frame->OnCommand(ID_TL_VIEW_BOOKMARKS));
    CBookmarkViewerDlg* viewer = m_frame->BookmarkViewer();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(PumpUntil([&] {
        return viewer->isVisible() && viewer->GetRowCount() == static_cast<int>(expected.size());
    }));
    for (int row = 0; row < viewer->GetRowCount(); ++row) {
        EXPECT_EQ(viewer->GetRowNumber(row), expected[static_cast<size_t>(row)]);
        EXPECT_FALSE(viewer->GetCellText(row, 4).empty()) << row; // the decoded text
    }

    // Go shows the page that holds the bookmark, with its row selected.
    const int row = 20; // message 1120
    viewer->SelectRow(row);
    viewer->Button(CBookmarkViewerDlg::IDC_GO)->click();
    ASSERT_TRUE(PumpUntil([&] {
        return !m_frame->IsBusy() && Selected() >= 0 && NumberAt(Selected()) == 20 * kCycle;
    }));

    // Removing in the viewer takes the mark off the frame's row.
    EXPECT_TRUE(List()->HasMark(Selected()));
    viewer->Button(CBookmarkViewerDlg::IDC_REMOVE)->click();
    ASSERT_TRUE(PumpUntil(
        [&] { return viewer->GetRowCount() == static_cast<int>(expected.size()) - 1; }));
    EXPECT_FALSE(List()->HasMark(Selected()));
    EXPECT_EQ(m_frame->Bookmarks()->Bookmarks().count(20 * kCycle), 0u);
    EXPECT_TRUE(m_boxes.Texts().empty());
}

} // namespace
