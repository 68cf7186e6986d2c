// The trace viewer's list control.
#include "Tracelens/LogViewListCtrl.h"

#include "Cores/common/TextWidth.h"
#include "Cores/messaging/Imc.h"
#include "Cores/services/XmlConfig.h"
#include "Platform/UserNotifier.h"
#include "Tracelens/ListOwner.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <algorithm>
#include <fstream>

// Shows the rows of a CTraceListModel and keeps a selection of single cells beside Qt's row
// selection. Mouse events are turned into a row and column and handed to m_selection;
// CCellDelegate then asks the list for each cell's colours, which combine both selections with the
// row's own colours. After a change of the columns UpdateColumnOrder tells m_selection their order
// on screen, and the owner hears of moved, added and removed ones. Copying and saving read the
// cells through TextReader. Row marks have a mutex of their own.
const QColor CLogViewListCtrl::kGridColor(60, 67, 85);
const QColor CLogViewListCtrl::kSelectedCell(80, 80, 251);
const QColor CLogViewListCtrl::kSelectedRowKey(0, 0, 64);
const QColor CLogViewListCtrl::kMarkColor(194, 125, 26);
const QColor CLogViewListCtrl::kBackground(71, 85, 105);
const QColor CLogViewListCtrl::kText(210, 210, 210);

namespace {

// Paints one cell as the list decides its colours; the text is drawn on one line.
class CCellDelegate : public QStyledItemDelegate {
public:
    explicit CCellDelegate(CLogViewListCtrl* list) : QStyledItemDelegate(list), m_list(list) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int row = index.row(), column = index.column();
        const QRect rect = option.rect;
        painter->save();
        painter->fillRect(rect, m_list->CellBackground(row, column));
        painter->setPen(CLogViewListCtrl::kGridColor);
        painter->drawRect(rect.adjusted(0, 0, -1, -1));
        if (m_list->HasMark(row)) {
            // The row's outline, drawn piece by piece in every cell of the row.
            QPen pen(m_list->MarkOf(row));
            pen.setWidth(1);
            painter->setPen(pen);
            // Two nested outlines make a border two pixels thick. In a cell of 100 by 27 the first
            // covers x 1 to 98 and y 0 to 25, the second x 2 to 97 and y 1 to 24, so the frame's
            // left, right and bottom lines stay visible.
            painter->drawRect(rect.adjusted(1, 0, -2, -2));
            painter->drawRect(rect.adjusted(2, 1, -3, -3));
        }
        QRect textRect = rect;
        // The wider indent belongs to whichever column stands first on screen, so it passes to
        // another one when columns are dragged.
        if (m_list->horizontalHeader()->visualIndex(column) == 0)
            textRect.adjust(20, 0, -10, -1);
        textRect.adjust(3, 3, -3, -3);
        painter->setPen(m_list->CellTextColor(row, column));
        painter->setFont(m_list->font());
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data(Qt::DisplayRole).toString());
        painter->restore();
    }

private:
    CLogViewListCtrl* m_list;
};

} // namespace

CLogViewListCtrl::CLogViewListCtrl(QWidget* parent)
    : QTableView(parent), m_model(new CTraceListModel(this)) {
    setModel(m_model);
    setItemDelegate(new CCellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The delegate draws the cell frames, so Qt's grid would only double them.
    setShowGrid(false);
    setWordWrap(false);
    // Move events then come only while a button is held, which is all the drag in mouseMoveEvent
    // needs.
    setMouseTracking(false);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setMinimumSectionSize(0); // a width below 1 is mended to 10 below
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, kBackground);
    palette.setColor(QPalette::Text, kText);
    setPalette(palette);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            &CLogViewListCtrl::OnSectionResized);
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this,
            [this](int, int, int) { OnSectionMoved(); });
    connect(horizontalHeader(), &QHeaderView::sectionHandleDoubleClicked, this,
            &CLogViewListCtrl::AutoFitColumn);
}

CLogViewListCtrl::~CLogViewListCtrl() = default;

void CLogViewListCtrl::InitFont() {
    CXmlConfig* settings = CXmlConfig::Instance();
    m_fontSize = settings ? settings->GetAttributeInt("Tracelens\\FontSize", 17) : 17;
    // A pixel size must be above zero, so a zero or negative setting falls back to 17.
    if (m_fontSize <= 0)
        m_fontSize = 17;
    m_font = QFont(QStringLiteral("Arial")); // fontconfig's substitute where Arial is absent
    m_font.setPixelSize(m_fontSize);
    setFont(m_font);
    // paintEvent uses the same sum as its pitch below the last row, so the two must change
    // together. A font of 17 gives rows of 27, and the fixed mode keeps the user from resizing
    // them.
    verticalHeader()->setDefaultSectionSize(m_fontSize + 10);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

void CLogViewListCtrl::SetColumns(const std::vector<COneField>& columns) {
    QStringList headers;
    for (const COneField& f : columns)
        headers.push_back(QString::fromStdString(f.m_strKey));
    // The model gets its columns first, because a width can be set only on a column that exists.
    m_model->SetColumns(headers);
    // A stored width below 10 is raised to 10, so that no column comes up too narrow to grasp.
    for (size_t j = 0; j < columns.size(); ++j)
        setColumnWidth(static_cast<int>(j), std::max<int>(columns[j].m_nWidth, 10));
    m_selection.SetKeyColumns(static_cast<int>(CColumnData::DefinedNames().size()) + 21);
    UpdateColumnOrder();
}

// Items come in the model's order, each with its place on screen and its width. When the third of
// three columns is dragged to the front, the places read 1, 2, 0.
std::vector<CColumnData::SHeaderItem> CLogViewListCtrl::HeaderLayout() const {
    std::vector<CColumnData::SHeaderItem> items;
    const QHeaderView* header = horizontalHeader();
    for (int j = 0; j < m_model->columnCount(); ++j)
        items.push_back({m_model->Columns()[j].toStdString(), header->visualIndex(j),
                         header->sectionSize(j)});
    return items;
}

// The inverse of the places in HeaderLayout: the model column at each place on screen. For the
// third of three columns dragged to the front it is 2, 0, 1.
void CLogViewListCtrl::UpdateColumnOrder() {
    std::vector<int> order;
    for (int v = 0; v < m_model->columnCount(); ++v)
        order.push_back(horizontalHeader()->logicalIndex(v));
    m_selection.SetColumnOrder(order);
}

void CLogViewListCtrl::OnSectionResized(int column, int, int newSize) {
    // resizeSection raises the same signal again; that second call arrives with 10 and ends here,
    // so there is no endless loop.
    if (newSize < 1)
        horizontalHeader()->resizeSection(column, 10);
}

void CLogViewListCtrl::OnSectionMoved() {
    // The new order is in place before the owner is called, so whatever the owner asks of the list
    // already matches the screen.
    UpdateColumnOrder();
    viewport()->update();
    if (m_owner)
        m_owner->OnColumnLayoutChanged();
}

void CLogViewListCtrl::SetRowMark(int row, const QColor& color) {
    {
        std::lock_guard<std::mutex> lock(m_marksLock);
        m_marks[row] = color;
    }
    viewport()->update();
}

void CLogViewListCtrl::ClearRowMark(int row) {
    {
        std::lock_guard<std::mutex> lock(m_marksLock);
        m_marks.erase(row);
    }
    viewport()->update();
}

bool CLogViewListCtrl::HasMark(int row) const {
    std::lock_guard<std::mutex> lock(m_marksLock);
    return m_marks.count(row) > 0;
}

QColor CLogViewListCtrl::MarkOf(int row) const {
    std::lock_guard<std::mutex> lock(m_marksLock);
    auto it = m_marks.find(row);
    // The delegate calls HasMark and MarkOf under separate locks, so a mark may be erased between
    // them; the default colour then serves for that one paint.
    return it == m_marks.end() ? kMarkColor : it->second;
}

// Clears what is kept by row number, the marks and the cell selection; the model's rows and Qt's
// row selection are not touched here.
void CLogViewListCtrl::ResetRowData() {
    {
        std::lock_guard<std::mutex> lock(m_marksLock);
        m_marks.clear();
    }
    m_selection.Reset();
    viewport()->update();
}

void CLogViewListCtrl::SetCurrentCell(int row, int column) {
    m_selection.SetCurrentCell(row, column);
    viewport()->update();
}

QColor CLogViewListCtrl::CellBackground(int row, int column) const {
    // The order decides which colour wins. In a selected row the first cell on screen is dark even
    // when it is itself a selected cell; elsewhere a selected cell hides the row's own background,
    // which in turn stands before the list's.
    if (selectionModel() && selectionModel()->isRowSelected(row, QModelIndex()) &&
        horizontalHeader()->visualIndex(column) == 0)
        return kSelectedRowKey;
    if (m_selection.IsSelected(row, column))
        return kSelectedCell;
    const CTraceListModel::SRow* r = m_model->Row(row);
    return r && r->background.isValid() ? r->background : kBackground;
}

QColor CLogViewListCtrl::CellTextColor(int row, int column) const {
    // Only the first cell of a selected row changes its text colour; a selected cell elsewhere
    // keeps the row's.
    if (selectionModel() && selectionModel()->isRowSelected(row, QModelIndex()) &&
        horizontalHeader()->visualIndex(column) == 0)
        return Qt::white;
    const CTraceListModel::SRow* r = m_model->Row(row);
    return r && r->text.isValid() ? r->text : kText;
}

QRect CLogViewListCtrl::GetCellRect(int row, int column) const {
    return visualRect(m_model->index(row, column));
}

int CLogViewListCtrl::HitTestCell(const QPoint& point, int& column) const {
    const QModelIndex at = indexAt(point);
    // A point beside the cells sets both row and column to -1, so callers need to test the row
    // only.
    if (!at.isValid()) {
        column = -1;
        return -1;
    }
    column = at.column();
    return at.row();
}

void CLogViewListCtrl::ToggleColumn(const std::string& name) {
    const QString text = QString::fromStdString(name);
    // The name must match exactly, case included, or the column is added instead of removed.
    const int shown = static_cast<int>(m_model->Columns().indexOf(text));
    if (shown >= 0) {
        m_model->RemoveColumn(shown);
        // The list never stays without a column: removing the last one puts "Index" in its place,
        // and toggling "Index" while it stands alone brings it back with a width of 75.
        if (m_model->columnCount() == 0) {
            m_model->AppendColumn(QStringLiteral("Index"));
            setColumnWidth(0, 75);
        }
    } else {
        m_model->AppendColumn(text);
        // The appended column is the model's last, hence the count less one.
        setColumnWidth(m_model->columnCount() - 1, 75);
    }
    UpdateColumnOrder();
    if (m_owner)
        m_owner->OnColumnLayoutChanged();
}

void CLogViewListCtrl::AutoFitColumn(int column) {
    if (column < 0 || column >= m_model->columnCount())
        return;
    setUpdatesEnabled(false);
    int width = GetActualTextWidth(parentWidget() ? parentWidget() : this,
                                   m_model->Columns()[column], font());
    // Every row of the model is measured, not only the visible ones, so the time grows with the
    // list. The result is the widest of the header and the cells' Shown texts.
    for (int r = 0; r < m_model->rowCount(); ++r)
        width = std::max(width, GetActualTextWidth(horizontalHeader(),
                                                   CTraceListModel::Shown(m_model->CellText(r, column)),
                                                   horizontalHeader()->font()));
    setColumnWidth(column, width);
    setUpdatesEnabled(true);
}

CCellSelection::CellText CLogViewListCtrl::TextReader() const {
    // Copies and saves get CellText as the model gives it, without the Shown step that
    // AutoFitColumn applies. The function holds this, so it must not outlive the list.
    return [this](int row, int column) { return m_model->CellText(row, column).toStdString(); };
}

QString CLogViewListCtrl::CopySelection() {
    const QString text = QString::fromStdString(m_selection.CopyText(TextReader()));
    // The text is returned even when there is no clipboard to put it on.
    if (QClipboard* clipboard = QApplication::clipboard())
        clipboard->setText(text);
    return text;
}

void CLogViewListCtrl::PasteToCell() {
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard)
        return;
    const ViewCell cell = m_selection.CurrentCell();
    m_model->SetCellText(cell.row, cell.column, clipboard->text());
}

bool CLogViewListCtrl::WriteText(const std::string& path, const std::string& text) {
    // Binary mode writes the line ends just as the text has them. Opening already empties an
    // existing file, so its old content is gone before the first write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        Platform::ShowMessage("Tracelens:\nError opening file for writing", "Tracelens",
                              Platform::MB_OK | Platform::MB_ICONERROR);
        return false;
    }
    out << text;
    return static_cast<bool>(out);
}

bool CLogViewListCtrl::SaveAll(const std::string& path, const std::string& separator) {
    std::vector<std::string> headers;
    // Headers go in the model's column order, the numbering that TextReader's column argument uses
    // too.
    for (const QString& h : m_model->Columns())
        headers.push_back(h.toStdString());
    return WriteText(path, CCellSelection::AllText(headers, m_model->rowCount(), TextReader(),
                                                   separator));
}

bool CLogViewListCtrl::SaveSelection(const std::string& path, const std::string& separator) {
    std::vector<std::string> headers;
    for (const QString& h : m_model->Columns())
        headers.push_back(h.toStdString());
    return WriteText(path, m_selection.SelectionText(headers, TextReader(), separator));
}

void CLogViewListCtrl::mousePressEvent(QMouseEvent* event) {
    // Other buttons keep Qt's handling. The left one is handled here alone, so Qt's own selection
    // by dragging does not start beside the cell selection.
    if (event->button() != Qt::LeftButton) {
        QTableView::mousePressEvent(event);
        return;
    }
    int column = -1;
    const int row = HitTestCell(event->position().toPoint(), column);
    // A press beside the cells changes neither selection.
    if (row < 0)
        return;
    UpdateColumnOrder();
    // Ctrl is tested first, so Ctrl and Shift together count as Ctrl.
    if (event->modifiers() & Qt::ControlModifier)
        m_selection.CtrlClick(row, column);
    else if (event->modifiers() & Qt::ShiftModifier)
        m_selection.ShiftClick(row, column);
    else
        m_selection.PlainClick(row, column);
    // The base class did not see this press, so the row is selected by hand; CellBackground needs
    // it for the dark first cell.
    selectRow(row);
    setFocus();
    viewport()->update();
}

void CLogViewListCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selection.IsDragging())
        return;
    int column = -1;
    const int row = HitTestCell(event->position().toPoint(), column);
    // Moves that leave the rows are ignored, and a repaint is asked for only when DragTo returns
    // true.
    if (row >= 0 && m_selection.DragTo(row, column))
        viewport()->update();
}

void CLogViewListCtrl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QTableView::mouseReleaseEvent(event);
        return;
    }
    // Comes before the hit test, so a drag ends even when the button is released beside the cells.
    m_selection.ButtonUp();
    int column = -1;
    const int row = HitTestCell(event->position().toPoint(), column);
    if (row >= 0 && m_owner)
        if (const CTraceListModel::SRow* r = m_model->Row(row))
            m_owner->OnCellClicked(row, column, r->number);
    setFocus();
    viewport()->update();
}

void CLogViewListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends this event in place of the second press, so a quick second Ctrl click does not
    // reach CtrlClick.
    if (event->modifiers() & Qt::ControlModifier)
        return;
    int column = -1;
    const int row = HitTestCell(event->position().toPoint(), column);
    const CTraceListModel::SRow* r = m_model->Row(row);
    // CanSyncMessage is asked last, only when there is a row to show and an owner to ask.
    if (!r || !m_owner || !m_owner->CanSyncMessage())
        return;
    CImc().ShowMessage(r->number, "Tracelens", 0);
}

void CLogViewListCtrl::keyPressEvent(QKeyEvent* event) {
    // Caught before the base class, whose own copy would put only the current item's text on the
    // clipboard.
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    QTableView::keyPressEvent(event);
}

void CLogViewListCtrl::paintEvent(QPaintEvent* event) {
    // The base class must finish its painting first, as only one painter may be active on the
    // viewport.
    QTableView::paintEvent(event);
    // The grid goes on below the last row, as far as the window reaches.
    const int rows = m_model->rowCount();
    const int pitch = m_fontSize + 10;
    // Where the last row ends in the viewport, scrolling included. Once rows fill the height,
    // nothing is left to draw and the method returns.
    const int top = rows > 0 ? rowViewportPosition(rows - 1) + rowHeight(rows - 1) : 0;
    if (top >= viewport()->height())
        return;
    QPainter painter(viewport());
    QPen pen(kGridColor);
    pen.setWidth(2);
    painter.setPen(pen);
    // Screen order makes x grow from column to column, so the first line past the right edge ends
    // the loop.
    for (int v = 0; v < m_model->columnCount(); ++v) {
        const int j = horizontalHeader()->logicalIndex(v);
        const int x = columnViewportPosition(j) + columnWidth(j);
        if (x > viewport()->width())
            break;
        painter.drawLine(x, top, x, viewport()->height());
    }
    // Three unscrolled rows of 27 give a top of 81; in a viewport 150 high the lines fall at 108
    // and 135.
    for (int y = top + pitch; y < viewport()->height(); y += pitch)
        painter.drawLine(0, y, viewport()->width(), y);
}

bool CLogViewListCtrl::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex at = indexAt(help->pos());
        if (at.isValid()) {
            const QString text = at.data(Qt::ToolTipRole).toString();
            // The text stays for up to 30 seconds, or until the mouse leaves the cell's rectangle.
            // An empty text hides a tip that is still showing.
            QToolTip::showText(help->globalPos(), text, viewport(), visualRect(at), 30000);
        } else {
            QToolTip::hideText();
        }
        // True marks the event as handled, so Qt does not show a tip of its own as well.
        return true;
    }
    return QTableView::viewportEvent(event);
}
