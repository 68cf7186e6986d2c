// Dialog 3037 over a real store and log: its rows follow the store's events, the selection is
// forgotten with its bookmark, and go to, edit, remove, copy and save do what the user asked.
#include "Tracelens/BookmarkViewerDlg.h"

#include "Cores/tests/TextDbTestSupport.h"
#include "ORVA/ButtonST.h"
#include "Platform/File.h"
#include "Platform/ui/WindowMessage.h"
#include "Tracelens/ListColor/ListColor.h"
#include "TracelensTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

constexpr uint64_t kHigh = (1ull << 32) + 5; // numbers past 32 bits

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The owning frame as the viewer reaches it: the go-to posts it gets.
class CFrameStandIn : public QWidget, public Platform::IWindowMessageHandler {
public:
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM) override {
        posts.emplace_back(message, static_cast<uint64_t>(wParam));
        return 0;
    }
    std::vector<std::pair<uint32_t, uint64_t>> posts;
    Platform::CWindowRegistration registration{this, this};
};

void Pump() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

class BookmarkViewerQtTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogGenerator::Result r;
        m_log = m_home.MakeLog("view.vtq", 40, kHigh, false, &r);
        m_first = r.firstNumber;
        m_last = r.lastNumber;
        m_viewer = std::make_unique<CBookmarkViewerDlg>(&m_frame);
        ASSERT_TRUE(m_viewer->CreateViewer());
    }
    void TearDown() override {
        CThemedDialog::SetModalChooser({});
        CBookmarkViewerDlg::SetFileChooser({});
        m_viewer.reset();
        m_store.reset();
    }
    // A new store bound as the frame binds it; bookmarkFile is written beside the log first.
    void Bind(const std::string& bookmarkFile = {}) {
        if (!bookmarkFile.empty()) {
            std::ofstream out(m_log.substr(0, m_log.size() - 3) + "csv", std::ios::binary);
            out << bookmarkFile;
        }
        m_store = std::make_unique<CBookmark>();
        m_store->AddEventSink(m_viewer.get());
        m_viewer->SetBookmark(m_store.get());
        m_store->CacheBookmarks(m_log);
        Pump();
    }
    std::vector<uint64_t> Rows() const {
        std::vector<uint64_t> rows;
        for (int r = 0; r < m_viewer->GetRowCount(); ++r)
            rows.push_back(m_viewer->GetRowNumber(r));
        return rows;
    }
    std::string BookmarkFileHeader() const {
        return "#Bookmark#\r\nLogStart=" + std::to_string(m_first) +
               "\r\nLogEnd=" + std::to_string(m_last) +
               "\r\nDescription,Position,Index,PC Time Stamp,UE Time,SourceModule,Data,"
               "Source Task ID, Target Task ID\r\n";
    }

    CTracelensHome m_home;
    CNotifierCapture m_boxes;
    CFrameStandIn m_frame;
    std::unique_ptr<CBookmarkViewerDlg> m_viewer;
    std::unique_ptr<CBookmark> m_store;
    std::string m_log;
    uint64_t m_first = 0, m_last = 0;
};

TEST_F(BookmarkViewerQtTest, RowsFollowTheStore) {
    // A reloaded file: the record with an empty message text is kept but not listed.
    const uint64_t hidden = m_first + 9;
    Bind(BookmarkFileHeader() + "\"kept\",0.0%," + std::to_string(m_first + 1) +
         ",t,u,,\"text one\",\r\n\"hidden\",0.0%," + std::to_string(hidden) + ",t,u,,\"\",\r\n");
    ASSERT_EQ(m_store->Bookmarks().size(), 2u);
    EXPECT_EQ(Rows(), std::vector<uint64_t>{m_first + 1});
    EXPECT_EQ(m_viewer->GetCellText(0, 0), "kept");
    EXPECT_EQ(m_viewer->GetCellText(0, 2), std::to_string(m_first + 1));
    EXPECT_EQ(m_viewer->GetCellText(0, 4), "text one");

    m_store->AddOneBookmark(m_first + 30, "one", "", false);
    EXPECT_TRUE(m_store->AddBatchBookmarks({m_first + 20, m_first + 5}, {"", ""}, {"b20"}));
    Pump();
    EXPECT_EQ(Rows(), (std::vector<uint64_t>{m_first + 1, m_first + 5, m_first + 20,
                                             m_first + 30}));
    EXPECT_EQ(m_viewer->GetCellText(2, 0), "b20");
    EXPECT_FALSE(m_viewer->GetCellText(3, 4).empty()); // the decoded message text
    EXPECT_FALSE(m_viewer->GetCellText(3, 3).empty()); // its PC time

    // A description changes its row at once.
    EXPECT_TRUE(m_store->SetBookmarkDescription(m_first + 5, "renamed"));
    EXPECT_EQ(m_viewer->GetCellText(1, 0), "renamed");

    m_store->RemoveBookmark(m_first + 20);
    m_store->RemoveBookmarks({m_first + 1});
    Pump();
    EXPECT_EQ(Rows(), (std::vector<uint64_t>{m_first + 5, m_first + 30}));

    m_store->RemoveAllBookmarks();
    EXPECT_EQ(m_viewer->GetRowCount(), 0);
    EXPECT_EQ(m_store->Bookmarks().size(), 0u);

    // The frame empties the list for a new recording file.
    m_store->AddOneBookmark(m_first, "", "", false);
    Pump();
    ASSERT_EQ(m_viewer->GetRowCount(), 1);
    Platform::PostWindowMessage(m_viewer->Handle(), CBookmarkViewerDlg::WM_BKVIEW_CLEAR, 0, 0);
    Pump();
    EXPECT_EQ(m_viewer->GetRowCount(), 0);
}

TEST_F(BookmarkViewerQtTest, AStoreThatGoesIsNotRead) {
    Bind();
    m_store->AddOneBookmark(m_first + 2, "gone soon", "", false);
    Pump();
    ASSERT_EQ(m_viewer->GetRowCount(), 1);
    m_viewer->show();
    // The frame deletes the store before the viewer's 3039 arrives; painting meanwhile reads
    // nothing of it.
    Platform::PostWindowMessage(m_viewer->Handle(), CBookmarkViewerDlg::WM_BKVIEW_CLEAR, 0, 0);
    m_store.reset();
    EXPECT_EQ(m_viewer->GetBookmark(), nullptr);
    EXPECT_EQ(m_viewer->GetCellText(0, 0), "");
    m_viewer->List()->viewport()->repaint();
    m_viewer->OnRemoveAll(); // no store: nothing to do
    Pump();
    EXPECT_EQ(m_viewer->GetRowCount(), 0);
    // A store bound later is listed, with what the file beside the log kept.
    Bind();
    m_store->AddOneBookmark(m_first + 3, "", "", false);
    Pump();
    EXPECT_EQ(Rows(), (std::vector<uint64_t>{m_first + 2, m_first + 3}));
}

TEST_F(BookmarkViewerQtTest, TheSelectionIsForgottenWithItsBookmark) {
    Bind();
    EXPECT_TRUE(m_store->AddBatchBookmarks({m_first + 1, m_first + 2, m_first + 3}, {"", "", ""},
                                           {}));
    Pump();
    m_viewer->SelectRow(1);
    EXPECT_EQ(m_viewer->GetSelectedRow(), 1);
    EXPECT_EQ(m_viewer->GetSelectedMsgNumber(), static_cast<int64_t>(m_first + 2));

    // Another bookmark removed: the rebuild selects the remembered message again.
    m_store->RemoveBookmark(m_first + 1);
    EXPECT_EQ(m_viewer->GetSelectedRow(), -1);
    Pump();
    EXPECT_EQ(m_viewer->GetSelectedRow(), 0);
    EXPECT_EQ(m_viewer->SelectedRows(), std::vector<int>{0});

    // The selected one removed: nothing selected after the rebuild.
    m_store->RemoveBookmarks({m_first + 2});
    EXPECT_EQ(m_viewer->GetSelectedMsgNumber(), -1);
    Pump();
    EXPECT_EQ(Rows(), std::vector<uint64_t>{m_first + 3});
    EXPECT_EQ(m_viewer->GetSelectedRow(), -1);
    EXPECT_TRUE(m_viewer->SelectedRows().empty());
}

TEST_F(BookmarkViewerQtTest, GoEditRemoveAndCopy) {
    Bind();
    EXPECT_TRUE(m_store->AddBatchBookmarks({m_first + 4, m_first + 7}, {"", "msg \"seven\""},
                                           {"four"}));
    Pump();

    // Nothing selected: Go and Edit do nothing, Remove and Copy tell the user.
    m_viewer->OnGo();
    m_viewer->OnEdit();
    m_viewer->OnRemove();
    m_viewer->OnCopy();
    Pump();
    EXPECT_TRUE(m_frame.posts.empty());
    EXPECT_EQ(m_boxes.Texts(), (std::vector<std::string>(2, "Please select at lease one message!")));
    EXPECT_EQ(m_store->Bookmarks().size(), 2u);

    // A double-click goes to the message, by its whole number.
    m_viewer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_viewer.get()));
    CListColorView* list = m_viewer->List();
    const QRect cell = list->visualRect(list->model()->index(1, 2));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    Pump();
    ASSERT_FALSE(m_frame.posts.empty());
    EXPECT_EQ(m_frame.posts.back(),
              std::make_pair(CBookmarkViewerDlg::WM_FRAME_GOTO_INDEX, m_first + 7));
    m_viewer->Button(CBookmarkViewerDlg::IDC_GO)->click();
    Pump();
    EXPECT_EQ(m_frame.posts.back().second, m_first + 7);

    // Edit offers the row's description and stores the new one.
    std::string offered;
    CThemedDialog::SetModalChooser([&](CThemedDialog& d) {
        QLineEdit* edit = d.findChild<QLineEdit*>();
        offered = edit->text().toStdString();
        edit->setText(QStringLiteral("七 seven"));
        d.OnOK();
        return d.result();
    });
    m_viewer->SelectRow(0);
    m_viewer->Button(CBookmarkViewerDlg::IDC_EDIT)->click();
    EXPECT_EQ(offered, "four");
    EXPECT_EQ(m_viewer->GetCellText(0, 0), "七 seven");
    CThemedDialog::SetModalChooser([](CThemedDialog&) { return CThemedDialog::IDCANCEL; });
    m_viewer->OnEdit();
    EXPECT_EQ(m_viewer->GetCellText(0, 0), "七 seven");

    // Copy: every cell followed by a tab, every row by a new line; Ctrl+C on the list as well.
    list->selectAll();
    const std::string both = m_viewer->SelectedRowsText();
    const std::string row1 = "\t" + m_viewer->GetCellText(1, 1) + "\t" +
                             std::to_string(m_first + 7) + "\t" +
                             m_viewer->GetCellText(1, 3) + "\tmsg \"seven\"\t\n";
    EXPECT_EQ(both.substr(both.size() - row1.size()), row1);
    QApplication::clipboard()->clear();
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), both);
    QApplication::clipboard()->clear();
    m_viewer->OnCopy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), both);

    // Remove takes the selected rows out of the store.
    m_viewer->Button(CBookmarkViewerDlg::IDC_REMOVE)->click();
    Pump();
    EXPECT_TRUE(m_store->Bookmarks().empty());
    EXPECT_EQ(m_viewer->GetRowCount(), 0);
    EXPECT_EQ(m_boxes.Texts().size(), 2u);

    // Close hides the viewer; it stays alive for the frame.
    m_viewer->Button(CBookmarkViewerDlg::IDC_CLOSE)->click();
    Pump();
    EXPECT_FALSE(m_viewer->isVisible());
}

TEST_F(BookmarkViewerQtTest, SaveSelectedAsText) {
    Bind();
    EXPECT_TRUE(m_store->AddBatchBookmarks({m_first + 1, m_first + 2, m_first + 3},
                                           {"a \"q\"", "b", "c"}, {"中", "", "three"}));
    Pump();
    const std::string path = m_home.Home() / "saved.txt";
    std::string title, defaultName;
    CBookmarkViewerDlg::SetFileChooser(
        [&](QWidget*, const std::string& t, const std::string& name) {
            title = t;
            defaultName = name;
            return path;
        });
    // Nothing selected: no file asked for.
    m_viewer->OnSaveSelectedAsText();
    EXPECT_TRUE(title.empty());

    m_viewer->List()->selectionModel()->select(
        m_viewer->List()->model()->index(0, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_viewer->List()->selectionModel()->select(
        m_viewer->List()->model()->index(2, 0),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    m_viewer->OnSaveSelectedAsText();
    EXPECT_EQ(title, "Save As Text");
    EXPECT_EQ(defaultName.rfind("Bookmarks_", 0), 0u);
    EXPECT_EQ(defaultName.substr(defaultName.size() - 4), ".txt");
    auto line = [&](int row, const std::string& description) {
        return description + "\t" + m_viewer->GetCellText(row, 1) + "\t" +
               std::to_string(m_viewer->GetRowNumber(row)) + "\t" +
               m_viewer->GetCellText(row, 3) + "\t\"" + m_viewer->GetCellText(row, 4) +
               "\"\t\r\n";
    };
    // Code page 936: "中" is D6 D0.
    const std::string expected = "Name/Description\tUE Time\tIndex\tPC Time\tMessage\t\r\n" +
                                 line(0, "\xD6\xD0") + line(2, "three");
    EXPECT_EQ(ReadBytes(path), expected);
    EXPECT_NE(expected.find("\"a \"q\"\""), std::string::npos);
    EXPECT_TRUE(m_boxes.Texts().empty());

    // Files that do not open say so, and the held one is left as it was.
    struct Case {
        std::string path;
        std::string box;
    };
    const std::string folder = m_home.Home() / "a folder";
    std::filesystem::create_directory(folder);
    Platform::File held;
    ASSERT_TRUE(held.Open(path, Platform::File::modeReadWrite | Platform::File::shareExclusive));
    const Case cases[] = {
        {folder, "Cannot write " + folder + ": Is a directory"},
        {path, "Save failed:\n[" + path + "] is being opend,please close it and retry!"},
        {m_home.Home() / "no such folder/x.txt",
         "Cannot write " + (m_home.Home() / "no such folder/x.txt") +
             ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const size_t before = m_boxes.Texts().size();
        EXPECT_FALSE(m_viewer->SaveSelectedRows(c.path));
        ASSERT_EQ(m_boxes.Texts().size(), before + 1);
        EXPECT_EQ(m_boxes.Texts().back(), c.box);
    }
    held.Close();
    EXPECT_EQ(ReadBytes(path), expected);
}

} // namespace
