// Searching as a user does in the real trace-viewer frame on a 2,500-message offline log: Find
// Next from the first page to a message on page 3, F4 and F3 inside that page, and list-all both
// ways from a clicked row, the found rows ascending.
#include "Cores/tests/TextDbTestSupport.h"
#include "ORVA/ButtonST.h"
#include "Tracelens/DlgFoundResults.h"
#include "Tracelens/DlgSearch.h"
#include "Tracelens/ListColor/ListColor.h"
#include "Tracelens/LogViewListCtrl.h"
#include "Tracelens/TracelensFrm.h"
#include "Tracelens/tests/TracelensTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QTest>

namespace {

constexpr uint64_t kMessages = 2500;
constexpr const char* kPlant = "ATTACH_REQ";
const std::vector<uint64_t> kPlanted = {2100, 2400};

class FrameFindQtTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home.MakeLog("base.vtq", 1, 0, false); // loads the database
        LogGenerator::Options o;
        o.logPath = m_home.Home() / "find.vtq";
        o.reportsPath = m_home.Home() / "reports.txt";
        o.count = kMessages;
        o.plantText = kPlant;
        o.plantAt = kPlanted;
        o.first = 0;
        LogGenerator::Result result;
        std::string error;
        ASSERT_TRUE(LogGenerator::Generate(o, result, error)) << error;
        m_bus.SetLoadedLog(o.logPath);
        CXmlConfig::Instance()->SetAttributeBool("Common\\IsOnline", false);
        m_frame = new CTracelensFrm;
        ASSERT_TRUE(m_frame->LoadFrame(&m_doc, [] { return new CTracelensView; }));
        m_frame->InitialUpdateFrame(&m_doc, false);
        m_frame->resize(900, 700);
        m_frame->show();
        ASSERT_TRUE(PumpUntil([&] { return Rows() > 0 && !m_frame->IsBusy(); }));
        ASSERT_NE(m_frame->SearchDialog(), nullptr);
    }
    void TearDown() override {
        delete m_frame;
        m_frame = nullptr;
    }
    CLogViewListCtrl* List() { return m_frame->List(); }
    CDlgSearch* Dialog() { return m_frame->SearchDialog(); }
    int Rows() { return List()->Model()->rowCount(); }
    uint64_t NumberAt(int row) { return List()->Model()->Row(row)->number; }
    // The message of the selected row, -1 without one.
    int64_t SelectedNumber() {
        const QModelIndexList rows = List()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : static_cast<int64_t>(NumberAt(rows.front().row()));
    }
    void Key(int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(List(), &press);
        QApplication::processEvents();
    }
    // Clicks the row of the shown page that holds number.
    void ClickNumber(uint64_t number) {
        for (int row = 0; row < Rows(); ++row) {
            if (NumberAt(row) != number)
                continue;
            const QModelIndex index = List()->Model()->index(row, 0);
            List()->scrollTo(index);
            QApplication::processEvents();
            const QRect cell = List()->visualRect(index);
            QTest::mouseClick(List()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
            QApplication::processEvents();
            return;
        }
        ADD_FAILURE() << number << " is not shown";
    }
    bool WaitSelected(int64_t number) {
        return PumpUntil([&] {
            return SelectedNumber() == number && !m_frame->IsBusy() && !Dialog()->IsSearching();
        }, 30000);
    }
    std::vector<uint64_t> Found() {
        std::vector<uint64_t> numbers;
        CFoundResultsModel* model = Dialog()->FoundResults()->Model();
        for (size_t i = 0; i < model->Count(); ++i)
            numbers.push_back(model->NumberOf(static_cast<int>(i)));
        return numbers;
    }

    CTracelensHome m_home;
    CBusAnswers m_bus;
    CNotifierCapture m_boxes;
    CTracelensDoc m_doc;
    CTracelensFrm* m_frame = nullptr;
};

TEST_F(FrameFindQtTest, FindNextReachesPageThreeAndTheKeysGoOnInThePage) {
    ASSERT_EQ(NumberAt(0), 0u);
    m_frame->OnCommand(ID_TL_FIND);
    ASSERT_TRUE(Dialog()->isVisible());
    Dialog()->m_pKeyword->setEditText(QString::fromLatin1(kPlant));
    Dialog()->m_pLookIn->setCurrentText(QStringLiteral("Message"));
    Dialog()->m_pListAll->setChecked(false);
    Dialog()->m_pNext->click();
    ASSERT_TRUE(WaitSelected(2100)) << SelectedNumber();
    EXPECT_NE(m_frame->StatusText().indexOf(QStringLiteral("Page:3/3")), -1)
        << m_frame->StatusText().toStdString();
    // F4: the next hit is on this page; F3 goes back to the first.
    Key(Qt::Key_F4);
    ASSERT_TRUE(WaitSelected(2400)) << SelectedNumber();
    Key(Qt::Key_F3);
    ASSERT_TRUE(WaitSelected(2100)) << SelectedNumber();
    // Backward past the page: nothing before 2100, the first page is shown at the end.
    Key(Qt::Key_F3);
    ASSERT_TRUE(PumpUntil([&] { return !m_boxes.Texts().empty() && !Dialog()->IsSearching(); },
                          30000));
    EXPECT_EQ(m_boxes.Texts().back(),
              "Tracelens:\nReach log file begin and no matched message found!");
    EXPECT_TRUE(PumpUntil([&] { return Rows() > 0 && NumberAt(0) == 0 && !m_frame->IsBusy(); }));
}

TEST_F(FrameFindQtTest, ListAllFromAClickedRowListsAscendingBothWays) {
    m_frame->OnCommand(ID_TL_FIND);
    Dialog()->m_pKeyword->setEditText(QString::fromLatin1(kPlant));
    Dialog()->m_pLookIn->setCurrentText(QStringLiteral("Message"));
    Dialog()->m_pListAll->setChecked(true);
    ClickNumber(5);
    Dialog()->m_pNext->click();
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.Texts().size() == 1; }, 30000));
    EXPECT_EQ(m_boxes.Texts().back(), "Tracelens:\nReach log file end!");
    EXPECT_EQ(Found(), kPlanted);
    EXPECT_TRUE(Dialog()->FoundResults()->isVisible());
    // Backward from a row of page 3 down to the log's first message.
    m_frame->Post(WM_FRAME_GOTO_INDEX, 2450);
    ASSERT_TRUE(PumpUntil([&] {
        return Rows() > 0 && NumberAt(Rows() - 1) >= 2450 && !m_frame->IsBusy();
    }));
    ClickNumber(2450);
    Dialog()->m_pPrev->click();
    ASSERT_TRUE(PumpUntil([&] { return m_boxes.Texts().size() == 2; }, 30000));
    EXPECT_EQ(m_boxes.Texts().back(), "Tracelens:\nSearch end");
    EXPECT_EQ(Found(), kPlanted);
    // Double click on a found row shows its message in the frame.
    CFoundListDlg* found = Dialog()->FoundResults();
    found->List()->selectionModel()->select(
        found->Model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    found->GoIndex();
    EXPECT_TRUE(WaitSelected(2100)) << SelectedNumber();
}

} // namespace
