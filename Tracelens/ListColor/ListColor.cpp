// The simpler custom-drawn list.
#include "Tracelens/ListColor/ListColor.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

// Two table widgets share one look: the delegate template paints the cells, and PaintGridBelowRows
// continues the grid under the last row. The delegate asks its list for colours through the
// virtual OnGetCell methods, so an override takes effect without a new delegate. Row colours are
// kept by row number and do not follow a row that moves; ResetRowColors drops them. The colour
// setters only store the value and ask for a repaint.
const QColor CListColor::kGridColor(60, 67, 85);
const QColor CListColor::kSelectedRow(80, 80, 251);

namespace {

// A template because the two lists have different Qt bases: TList needs a selection model and the
// two OnGetCell colour methods, nothing more.
template <class TList>
class CColorDelegate : public QStyledItemDelegate {
public:
    explicit CColorDelegate(TList* list) : QStyledItemDelegate(list), m_list(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The whole row is asked for, not the state of this one item, so the cells of a row change
        // colour together.
        const bool selected = m_list->selectionModel() &&
                              m_list->selectionModel()->isRowSelected(index.row(), QModelIndex());
        painter->save();
        painter->fillRect(option.rect, selected ? CListColor::kSelectedRow
                                                : m_list->OnGetCellBkColor(index.row(), index.column()));
        painter->setPen(CListColor::kGridColor);
        // An outline one pixel wide covers one pixel more than the rectangle's size, so the
        // rectangle is made one smaller to stay inside the cell.
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        QRect text = option.rect;
        // This goes by the model's column 0, wherever it stands on screen. With the margin below,
        // a cell 100 wide has its text start at 23 and keeps 64 for it.
        if (index.column() == 0)
            text.adjust(20, 0, -10, -1);
        text.adjust(3, 3, -3, -3);
        painter->setPen(selected ? QColor(Qt::white)
                                 : m_list->OnGetCellTextColor(index.row(), index.column()));
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

private:
    TList* m_list;
};

// The column lines and the empty rows' grid below the last row.
void PaintGridBelowRows(QTableView* list, int rows) {
    // The last row's lower edge in viewport coordinates, so it follows scrolling; without rows the
    // grid starts at the top.
    const int top = rows > 0 ? list->rowViewportPosition(rows - 1) + list->rowHeight(rows - 1) : 0;
    if (top >= list->viewport()->height())
        return;
    QPainter painter(list->viewport());
    painter.setPen(QPen(CListColor::kGridColor, 1));
    // Columns are taken in screen order, so x only grows and the loop can stop at the first line
    // beyond the right edge.
    for (int v = 0; v < list->horizontalHeader()->count(); ++v) {
        const int j = list->horizontalHeader()->logicalIndex(v);
        const int x = list->columnViewportPosition(j) + list->columnWidth(j);
        if (x > list->viewport()->width())
            break;
        painter.drawLine(x, top, x, list->viewport()->height());
    }
    // The pitch is a fixed 17 pixels, whatever the height of the real rows: with top at 54 and a
    // viewport 100 high, lines fall at 71 and 88.
    for (int y = top + 17; y < list->viewport()->height(); y += 17)
        painter.drawLine(0, y, list->viewport()->width(), y);
}

} // namespace

CListColor::CListColor(QWidget* parent) : QTableWidget(parent) {
    setItemDelegate(new CColorDelegate<CListColor>(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // The delegate frames the cells itself, so Qt's own grid is turned off.
    setShowGrid(false);
    verticalHeader()->hide();
}

void CListColor::SetRowTextColor(int row, const QColor& color) {
    m_text[row] = color;
    viewport()->update();
}

void CListColor::SetRowBkColor(int row, const QColor& color) {
    m_background[row] = color;
    viewport()->update();
}

void CListColor::ResetRowColors() {
    m_text.clear();
    m_background.clear();
    viewport()->update();
}

QColor CListColor::OnGetCellTextColor(int row, int) const {
    auto it = m_text.find(row);
    return it != m_text.end() ? it->second : palette().color(QPalette::Text);
}

QColor CListColor::OnGetCellBkColor(int row, int) const {
    auto it = m_background.find(row);
    return it != m_background.end() ? it->second : palette().color(QPalette::Base);
}

void CListColor::paintEvent(QPaintEvent* event) {
    // The base class goes first: its painter must be finished before PaintGridBelowRows opens
    // another on the same viewport.
    QTableWidget::paintEvent(event);
    PaintGridBelowRows(this, rowCount());
}

CListColorView::CListColorView(QWidget* parent) : QTableView(parent) {
    setItemDelegate(new CColorDelegate<CListColorView>(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    verticalHeader()->hide();
}

void CListColorView::SetTextColor(const QColor& color) {
    m_textColor = color;
    viewport()->update();
}

void CListColorView::SetBkColor(const QColor& color) {
    m_bkColor = color;
    QPalette p = palette();
    p.setColor(QPalette::Base, color); // the part of the viewport without rows
    setPalette(p);
    viewport()->update();
}

void CListColorView::SetRowTextColor(int row, const QColor& color) {
    m_text[row] = color;
    viewport()->update();
}

void CListColorView::SetRowBkColor(int row, const QColor& color) {
    m_background[row] = color;
    viewport()->update();
}

void CListColorView::ResetRowColors() {
    m_text.clear();
    m_background.clear();
    viewport()->update();
}

QColor CListColorView::OnGetCellTextColor(int row, int) const {
    auto it = m_text.find(row);
    if (it != m_text.end())
        return it->second;
    // A colour that was never set is an invalid QColor, so the order is the row's colour, then the
    // list's, then the palette's.
    return m_textColor.isValid() ? m_textColor : palette().color(QPalette::Text);
}

QColor CListColorView::OnGetCellBkColor(int row, int) const {
    auto it = m_background.find(row);
    if (it != m_background.end())
        return it->second;
    return m_bkColor.isValid() ? m_bkColor : palette().color(QPalette::Base);
}

void CListColorView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    // A view without a model counts as having no rows.
    PaintGridBelowRows(this, model() ? model()->rowCount() : 0);
}
