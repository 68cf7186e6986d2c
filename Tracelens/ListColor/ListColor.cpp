// The simpler custom-drawn list.
#include "Tracelens/ListColor/ListColor.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>

const QColor CListColor::kGridColor(60, 67, 85);
const QColor CListColor::kSelectedRow(80, 80, 251);

namespace {

class CColorDelegate : public QStyledItemDelegate {
public:
    explicit CColorDelegate(CListColor* list) : QStyledItemDelegate(list), m_list(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selected = m_list->selectionModel() &&
                              m_list->selectionModel()->isRowSelected(index.row(), QModelIndex());
        painter->save();
        painter->fillRect(option.rect, selected ? CListColor::kSelectedRow
                                                : m_list->OnGetCellBkColor(index.row(), index.column()));
        painter->setPen(CListColor::kGridColor);
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        QRect text = option.rect;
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
    CListColor* m_list;
};

} // namespace

CListColor::CListColor(QWidget* parent) : QTableWidget(parent) {
    setItemDelegate(new CColorDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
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
    QTableWidget::paintEvent(event);
    const int rows = rowCount();
    const int top = rows > 0 ? rowViewportPosition(rows - 1) + rowHeight(rows - 1) : 0;
    if (top >= viewport()->height())
        return;
    QPainter painter(viewport());
    painter.setPen(QPen(kGridColor, 1));
    for (int v = 0; v < columnCount(); ++v) {
        const int j = horizontalHeader()->logicalIndex(v);
        const int x = columnViewportPosition(j) + columnWidth(j);
        if (x > viewport()->width())
            break;
        painter.drawLine(x, top, x, viewport()->height());
    }
    for (int y = top + 17; y < viewport()->height(); y += 17)
        painter.drawLine(0, y, viewport()->width(), y);
}
