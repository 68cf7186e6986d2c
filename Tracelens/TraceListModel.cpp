// The trace list's table model.
#include "Tracelens/TraceListModel.h"

#include <cstdlib>

// Holds the rows of the trace list and answers a Qt view's questions about text, colours and
// message numbers. Rows are made by MakeRow, which works out their colours once, and enter through
// ReplacePage or AppendRows; the latter keeps at most kWrapRows. Cells are not stored by column:
// CellText looks a field up by the column's key, so m_headers and m_keys must change together and
// keep the same order. Changes to rows or columns sit between Qt's matching begin and end calls,
// without which an attached view would hold stale indexes.
const QString& CTraceListModel::AttentionText() {
    static const QString text =
        QStringLiteral("...Attention:[data] string is too big to be truncated, not completed!");
    return text;
}

// A text of exactly 2000 characters is returned whole. One of 2001 is cut to 2000 and gets the
// notice, so the result is longer than kMaxCellText.
QString CTraceListModel::Shown(const QString& text) {
    if (text.size() <= kMaxCellText)
        return text;
    return text.left(kMaxCellText) + AttentionText();
}

QColor CTraceListModel::ColorOf(const std::string& text) {
    if (text.empty())
        return {};
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // Trailing text such as "12x" or a value above 24 bits gives an invalid colour, which data()
    // turns into no colour at all.
    if (!end || *end != '\0' || value > 0xFFFFFFul)
        return {};
    // Red is in the lowest byte: "255" (0x0000FF) is pure red and "16711680" (0xFF0000) is pure
    // blue.
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

CTraceListModel::CTraceListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The rows are left alone. They keep all their fields, so a new set of columns finds its texts
// without loading the page again.
void CTraceListModel::SetColumns(const QStringList& headers) {
    beginResetModel();
    m_headers = headers;
    m_keys.clear();
    for (const QString& h : headers)
        m_keys.push_back(h.toStdString());
    endResetModel();
}

CTraceListModel::SRow CTraceListModel::MakeRow(uint64_t number, EventRow fields) const {
    SRow row;
    row.number = number;
    if (const std::string* color = fields.Find("Color"))
        row.text = ColorOf(*color);
    if (const std::string* color = fields.Find("BKColor"))
        row.background = ColorOf(*color);
    // The move comes last because both colour lookups above read from fields.
    row.fields = std::move(fields);
    return row;
}

void CTraceListModel::ReplacePage(std::vector<SRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// Takes one of two paths: a plain insert while everything fits, or a removal at the top followed
// by an insert at the end.
void CTraceListModel::AppendRows(std::vector<SRow> rows) {
    // An empty batch must stop here, since beginInsertRows would otherwise get a last row before
    // its first.
    if (rows.empty())
        return;
    // A batch of 1200 loses its first 200 rows. This also ensures that the number dropped below
    // never exceeds the rows already held.
    if (rows.size() > static_cast<size_t>(kWrapRows))
        rows.erase(rows.begin(), rows.end() - kWrapRows);
    const size_t total = m_rows.size() + rows.size();
    if (total <= static_cast<size_t>(kWrapRows)) {
        const int first = static_cast<int>(m_rows.size());
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
        for (SRow& row : rows)
            m_rows.push_back(std::move(row));
        endInsertRows();
        return;
    }
    // The oldest rows go and the new ones follow, as a removal and an insert: a reset would make
    // the view lay out and repaint every row again on each wrap.
    const int drop = static_cast<int>(total - static_cast<size_t>(kWrapRows));
    // With 900 rows held and 300 new ones the total is 1200, so rows 0 to 199 go, 700 remain, and
    // the new rows take places 700 to 999.
    beginRemoveRows(QModelIndex(), 0, drop - 1);
    m_rows.erase(m_rows.begin(), m_rows.begin() + drop);
    endRemoveRows();
    // Counted after the removal; the size from before it would announce the wrong places to the
    // view.
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    for (SRow& row : rows)
        m_rows.push_back(std::move(row));
    endInsertRows();
}

void CTraceListModel::Clear() { ReplacePage({}); }

// Only the header and its key go. The rows keep the field, so appending a column of the same name
// shows its texts again.
void CTraceListModel::RemoveColumn(int column) {
    if (column < 0 || column >= m_headers.size())
        return;
    beginRemoveColumns(QModelIndex(), column, column);
    m_headers.removeAt(column);
    m_keys.erase(m_keys.begin() + column);
    endRemoveColumns();
}

void CTraceListModel::AppendColumn(const QString& header) {
    const int column = static_cast<int>(m_headers.size());
    beginInsertColumns(QModelIndex(), column, column);
    m_headers.push_back(header);
    m_keys.push_back(header.toStdString());
    endInsertColumns();
}

// The pointer is into m_rows and holds only until the rows next change. Null means out of range.
const CTraceListModel::SRow* CTraceListModel::Row(int row) const {
    return row >= 0 && static_cast<size_t>(row) < m_rows.size() ? &m_rows[row] : nullptr;
}

// A row without the field and a position outside the table both give an empty text, so callers
// cannot tell them apart.
QString CTraceListModel::CellText(int row, int column) const {
    const SRow* r = Row(row);
    if (!r || column < 0 || static_cast<size_t>(column) >= m_keys.size())
        return {};
    const std::string* text = r->fields.Find(m_keys[column]);
    return text ? QString::fromStdString(*text) : QString();
}

void CTraceListModel::SetCellText(int row, int column, const QString& text) {
    if (row < 0 || static_cast<size_t>(row) >= m_rows.size() || column < 0 ||
        static_cast<size_t>(column) >= m_keys.size())
        return;
    m_rows[row].fields.Set(m_keys[column], text.toStdString());
    const QModelIndex at = index(row, column);
    // No roles are named, which tells views that any role of this cell may have changed.
    Q_EMIT dataChanged(at, at);
}

// The table is flat: a valid parent is a cell, and cells have no children.
int CTraceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CTraceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_headers.size());
}

QVariant CTraceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const SRow* row = Row(index.row());
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return Shown(CellText(index.row(), index.column()));
    case Qt::ForegroundRole:
        // An empty variant leaves the view its own colour; an invalid QColor must not be handed
        // over as if it were one.
        return row->text.isValid() ? QVariant(row->text) : QVariant();
    case Qt::BackgroundRole:
        return row->background.isValid() ? QVariant(row->background) : QVariant();
    case Qt::UserRole:
        // The message number belongs to the row, so every column gives the same answer.
        return QVariant::fromValue<qulonglong>(row->number);
    default:
        return {};
    }
}

QVariant CTraceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_headers.size())
        return m_headers[section];
    return {};
}
