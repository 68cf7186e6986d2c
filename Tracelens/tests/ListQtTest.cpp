// The trace list offscreen: the model through replace, append and wrap, the painted colours,
// mouse selection, copy, column show/hide/move and long cells.
#include "Cores/database/ViewerColumnsDB.h"
#include "Cores/tests/TempHome.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/ListOwner.h"
#include "Tracelens/LogViewListCtrl.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Records what the list reports and writes each layout change through to CColumnData, which lets
// the column test below read the result from the stored file. It holds a plain reference, so the
// list has to exist before it.
class COwner : public IListOwner {
public:
    explicit COwner(CLogViewListCtrl& list) : m_list(list) {}
    void OnColumnLayoutChanged() override {
        ++layoutChanges;
        CColumnData::Instance()->ApplyHeaderLayout(m_list.HeaderLayout());
    }
    // Keeps the message number alone; the two ints are dropped.
    void OnCellClicked(int, int, uint64_t number) override { clicked.push_back(number); }
    bool CanSyncMessage() override { return true; }
    int layoutChanges = 0;
    std::vector<uint64_t> clicked;

private:
    CLogViewListCtrl& m_list;
};

// "BKColor" is set only when bk is not empty, so an uncoloured row has no such field at all rather
// than an empty one.
EventRow Fields(uint64_t n, const std::string& bk = "") {
    EventRow row;
    row.Set("Index", std::to_string(n));
    row.Set("Message", "message " + std::to_string(n));
    row.Set("ModuleName", "MOD");
    if (!bk.empty())
        row.Set("BKColor", bk);
    return row;
}

class ListQtTest : public ::testing::Test {
protected:
    // CColumnData is a singleton, so what an earlier test left is dropped before the columns are
    // loaded and built; SetColumns needs that result. The window must really be exposed, or the
    // pixel and mouse tests would have nothing to work on.
    void SetUp() override {
        CColumnData::DestroyInstance();
        CColumnData::Instance()->LoadColumns();
        CColumnData::Instance()->Build();
        m_list.InitFont();
        m_list.SetOwner(&m_owner);
        m_list.SetColumns(CColumnData::Instance()->GetShownColumns());
        m_list.resize(1400, 600);
        m_list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_list));
    }
    void TearDown() override { CColumnData::DestroyInstance(); }
    // Numbers the rows first, first + 1 and so on, and gives only the second row a colour. With
    // Fill(10) the row index equals the message number and row 1 is the coloured one.
    void Fill(int count, uint64_t first = 0) {
        std::vector<CTraceListModel::SRow> rows;
        for (int i = 0; i < count; ++i)
            rows.push_back(m_list.Model()->MakeRow(first + i, Fields(first + i, i == 1 ? "255" : "")));
        m_list.Model()->ReplacePage(std::move(rows));
    }
    // Pending events run first so that the grab shows the latest state. The sample is taken 4
    // pixels below the cell's top, clear of the bookmark outline that PaintedColours finds at 1
    // pixel. The column is the logical one, so it names the same cell after a header move.
    QColor Pixel(int row, int column) {
        QApplication::processEvents();
        const QImage image = m_list.viewport()->grab().toImage();
        const QRect r = m_list.GetCellRect(row, column);
        return image.pixelColor(r.center().x(), r.top() + 4);
    }
    void Click(int row, int column, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QPoint at = m_list.GetCellRect(row, column).center();
        QTest::mouseClick(m_list.viewport(), Qt::LeftButton, modifiers, at);
    }

    // Members are built in this order: the home exists before the list, and the list before the
    // owner that refers to it.
    CTempHome m_home;
    CLogViewListCtrl m_list;
    COwner m_owner{m_list};
};

TEST_F(ListQtTest, ModelStaysConsistentThroughReplaceAppendAndWrap) {
    // The tester follows the model's signals from here on, and in Fatal mode an inconsistent
    // insert, removal or reset ends the run at once.
    QAbstractItemModelTester tester(m_list.Model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    Fill(300);
    std::vector<CTraceListModel::SRow> more;
    for (int i = 0; i < 600; ++i)
        more.push_back(m_list.Model()->MakeRow(300 + i, Fields(300 + i)));
    m_list.Model()->AppendRows(std::move(more));
    EXPECT_EQ(m_list.Model()->rowCount(), 900);
    std::vector<CTraceListModel::SRow> wrap;
    for (int i = 0; i < 250; ++i)
        wrap.push_back(m_list.Model()->MakeRow(900 + i, Fields(900 + i)));
    // 900 + 250 makes 1150 rows, 150 over the limit of 1000, so numbers 0 to 149 drop off the
    // front and 150 to 1149 remain.
    m_list.Model()->AppendRows(std::move(wrap));
    // The newest 1000 stay, in order.
    ASSERT_EQ(m_list.Model()->rowCount(), 1000);
    EXPECT_EQ(m_list.Model()->Row(0)->number, 150u);
    EXPECT_EQ(m_list.Model()->Row(999)->number, 1149u);
    // One batch larger than the whole limit: of its 1200 rows the first 200 are dropped as well as
    // all the old ones. The numbers exceed 32 bits, and Row()->number comes from MakeRow's first
    // argument, not from the "Index" text, which here starts at 0.
    std::vector<CTraceListModel::SRow> huge;
    for (int i = 0; i < 1200; ++i)
        huge.push_back(m_list.Model()->MakeRow(5000000000ull + i, Fields(i)));
    m_list.Model()->AppendRows(std::move(huge));
    EXPECT_EQ(m_list.Model()->Row(0)->number, 5000000200ull);
    m_list.Model()->Clear();
    EXPECT_EQ(m_list.Model()->rowCount(), 0);
}

TEST_F(ListQtTest, PaintedColours) {
    Fill(10);
    EXPECT_EQ(Pixel(1, 2), QColor(255, 0, 0)); // "BKColor" 255 is red
    EXPECT_EQ(Pixel(3, 2), CLogViewListCtrl::kBackground);
    // One click colours two cells: the clicked one, and the leftmost of its row as the row's key.
    Click(4, 3);
    EXPECT_EQ(Pixel(4, 3), CLogViewListCtrl::kSelectedCell);
    EXPECT_EQ(Pixel(4, 0), CLogViewListCtrl::kSelectedRowKey);
    // After a header move the leftmost displayed cell carries the row's mark colour.
    m_list.horizontalHeader()->moveSection(m_list.horizontalHeader()->visualIndex(5), 0);
    EXPECT_EQ(Pixel(4, 5), CLogViewListCtrl::kSelectedRowKey);
    // Logical column 0 is now second from the left and loses the mark colour, as the mark belongs
    // to the displayed place and not to the column.
    EXPECT_EQ(Pixel(4, 0), CLogViewListCtrl::kBackground);
    // The bookmark outline sits just inside the cell's frame.
    m_list.SetRowMark(6, CLogViewListCtrl::kMarkColor);
    QApplication::processEvents();
    // Pixel() samples too low to meet the outline, so this check grabs its own image and reads 1
    // pixel below the top.
    const QImage image = m_list.viewport()->grab().toImage();
    const QRect r = m_list.GetCellRect(6, 2);
    EXPECT_EQ(image.pixelColor(r.center().x(), r.top() + 1), CLogViewListCtrl::kMarkColor);
    m_list.ResetRowData();
    EXPECT_FALSE(m_list.HasMark(6));
    EXPECT_EQ(m_list.Selection().CurrentCell(), (ViewCell{0, 0, 0}));
}

TEST_F(ListQtTest, MouseSelectionAndCopy) {
    Fill(10);
    Click(1, 1);
    EXPECT_EQ(m_owner.clicked.back(), 1u);
    // Shift extends from the cell clicked before, (1, 1), to (2, 2): two rows by two columns, 4
    // cells. The Ctrl click then adds a single cell to them.
    Click(2, 2, Qt::ShiftModifier);
    EXPECT_EQ(m_list.Selection().SelectedCells().size(), 4u);
    Click(5, 5, Qt::ControlModifier);
    EXPECT_EQ(m_list.Selection().SelectedCells().size(), 5u);
    // A drag from (0, 0) to (1, 1).
    QTest::mousePress(m_list.viewport(), Qt::LeftButton, {}, m_list.GetCellRect(0, 0).center());
    // A move has no button of its own, hence NoButton, but the left button must be listed as held
    // for this to count as a drag.
    QMouseEvent move(QEvent::MouseMove, m_list.GetCellRect(1, 1).center(),
                     m_list.viewport()->mapToGlobal(m_list.GetCellRect(1, 1).center()),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_list.viewport(), &move);
    QTest::mouseRelease(m_list.viewport(), Qt::LeftButton, {}, m_list.GetCellRect(1, 1).center());
    // A drag without modifiers replaces the earlier five cells with its own 2 by 2 block.
    EXPECT_EQ(m_list.Selection().SelectedCells().size(), 4u);
    QTest::keyClick(&m_list, Qt::Key_C, Qt::ControlModifier);
    const QString text = QApplication::clipboard()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("0\t")));
    // Two rows give one newline, so it separates rows and does not end the last one. Cells are
    // separated by tabs, and the text starts with the "Index" of row 0.
    EXPECT_EQ(text.count('\n'), 1);
}

TEST_F(ListQtTest, HidingTheLastColumnBringsIndexBackAndMovesAreStored) {
    Fill(3);
    // Hiding every shown column would leave an empty list; instead "Index" returns, with width 75.
    for (const COneField& f : CColumnData::Instance()->GetShownColumns())
        m_list.ToggleColumn(f.m_strKey);
    ASSERT_EQ(m_list.Model()->columnCount(), 1);
    EXPECT_EQ(m_list.Model()->Columns()[0], QStringLiteral("Index"));
    EXPECT_EQ(m_list.columnWidth(0), 75);
    m_list.ToggleColumn("Hex");
    EXPECT_EQ(m_list.Model()->Columns().back(), QStringLiteral("Hex"));
    m_list.horizontalHeader()->moveSection(1, 0);
    // Only a lower bound, since the number of toggles above depends on how many columns were
    // shown.
    EXPECT_GE(m_owner.layoutChanges, 3);
    // The file now shows Hex first, then Index.
    CViewerColumnsDB record;
    // A separate record reads the stored layout, sorted by "ColumnIndex" to get display order.
    // Entries with a negative index are skipped as hidden.
    record.SetDBName(CViewerColumnsDB::DefaultPath());
    record.SetSort("ColumnIndex");
    ASSERT_TRUE(record.Open());
    std::vector<std::string> shown;
    for (; !record.IsEOF(); record.MoveNext())
        if (record.m_nColumnIndex >= 0)
            shown.push_back(record.m_strColumnName);
    EXPECT_EQ(shown, (std::vector<std::string>{"Hex", "Index"}));
    // A divider dragged to nothing ends at 10.
    m_list.horizontalHeader()->resizeSection(0, 0);
    EXPECT_EQ(m_list.columnWidth(0), 10);
}

TEST_F(ListQtTest, LongCellsAreCutWithTheAttentionText) {
    EventRow row = Fields(1);
    row.Set("Message", std::string(2500, 'x'));
    m_list.Model()->ReplacePage({m_list.Model()->MakeRow(1, row)});
    const int column = static_cast<int>(m_list.Model()->Columns().indexOf("Message"));
    const QModelIndex at = m_list.Model()->index(0, column);
    const QString shown = at.data(Qt::DisplayRole).toString();
    // The display text is the first 2000 characters followed by the attention text, and the
    // tooltip repeats it. CellText still returns all 2500, so the cut affects what is shown and
    // not what is stored.
    EXPECT_EQ(shown, QString(2000, 'x') + CTraceListModel::AttentionText());
    EXPECT_EQ(at.data(Qt::ToolTipRole).toString(), shown);
    EXPECT_EQ(m_list.Model()->CellText(0, column).size(), 2500);
}

} // namespace

#include "Tracelens/ListColor/ListColor.h"

namespace {

// Covers three row states in one picture: row 0 untouched, row 1 with its own colour, row 2
// selected. The table takes ownership of the items given to setItem.
TEST(ListColorQtTest, RowColoursAndTheSelectedRow) {
    CListColor list;
    list.setColumnCount(2);
    list.setRowCount(3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c)
            list.setItem(r, c, new QTableWidgetItem(QStringLiteral("x")));
    list.SetRowBkColor(1, QColor(255, 0, 0));
    list.resize(400, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    list.selectRow(2);
    QApplication::processEvents();
    const QImage image = list.viewport()->grab().toImage();
    // Reads column 1 from the single image taken above, near the cell's top, so the three checks
    // describe the same moment.
    auto at = [&](int row) {
        const QRect r = list.visualRect(list.model()->index(row, 1));
        return image.pixelColor(r.center().x(), r.top() + 4);
    };
    EXPECT_EQ(at(1), QColor(255, 0, 0));
    EXPECT_EQ(at(2), CListColor::kSelectedRow);
    EXPECT_EQ(at(0), list.palette().color(QPalette::Base));
}

} // namespace
