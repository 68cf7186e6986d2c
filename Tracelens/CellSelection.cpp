// Cell selection of the trace list.
#include "Tracelens/CellSelection.h"

#include <algorithm>
#include <cstddef>
#include <set>

// Tracks a list's current cell and an optional set of selected cells, and turns them into text for
// copy and save. Clicks and drags change m_current and m_cells; the set counts only while m_multi
// is on, otherwise SelectedCells falls back to the current cell. A key puts row before column, so
// with 32 key columns row 2, column 5 gets 69; keys are unique only for columns from 0 to
// m_keyColumns - 1.
ViewCell CCellSelection::Make(int row, int column) const {
    return ViewCell{row, column, static_cast<int64_t>(row) * m_keyColumns + column};
}

void CCellSelection::SetColumnOrder(const std::vector<int>& columnAtOrder) {
    m_columnAtOrder = columnAtOrder;
}

// A column absent from the order stands at its own number, so selecting works before
// SetColumnOrder is called.
int CCellSelection::OrderOf(int column) const {
    for (size_t i = 0; i < m_columnAtOrder.size(); ++i)
        if (m_columnAtOrder[i] == column)
            return static_cast<int>(i);
    return column;
}

void CCellSelection::SetCurrentCell(int row, int column) { m_current = Make(row, column); }

bool CCellSelection::IsSelected(int row, int column) const {
    // Tested apart from the map, since a plain click leaves the map empty.
    if (m_current.row == row && m_current.column == column)
        return true;
    return m_keyToPosition.count(Make(row, column).key) > 0;
}

std::vector<ViewCell> CCellSelection::SelectedCells() const {
    if (!m_multi || m_cells.empty())
        return {m_current};
    return m_cells;
}

void CCellSelection::Add(const ViewCell& cell) {
    if (m_keyToPosition.count(cell.key))
        return;
    auto at = std::lower_bound(m_cells.begin(), m_cells.end(), cell,
                               [](const ViewCell& a, const ViewCell& b) { return a.key < b.key; });
    m_cells.insert(at, cell);
    // An insert moves each later cell up by one, so positions are numbered anew: adding key 7 to 5
    // and 9 moves 9 from position 1 to 2.
    m_keyToPosition.clear();
    for (size_t i = 0; i < m_cells.size(); ++i)
        m_keyToPosition[m_cells[i].key] = i;
    m_multi = true;
}

void CCellSelection::CtrlClick(int row, int column) {
    const ViewCell cell = Make(row, column);
    // The first Ctrl click starts the set with the current cell, so it stays selected beside the
    // clicked one.
    if (!m_multi || m_cells.empty()) {
        m_cells.clear();
        m_keyToPosition.clear();
        Add(m_current);
    }
    auto found = m_keyToPosition.find(cell.key);
    if (found != m_keyToPosition.end()) {
        if (m_cells.size() == 1)
            return; // the only selected cell stays
        // Copied out before the map is cleared, which invalidates found.
        const size_t position = found->second;
        const bool wasCurrent = m_cells[position].key == m_current.key;
        m_cells.erase(m_cells.begin() + static_cast<std::ptrdiff_t>(position));
        m_keyToPosition.clear();
        for (size_t i = 0; i < m_cells.size(); ++i)
            m_keyToPosition[m_cells[i].key] = i;
        // The cell moving into the gap becomes current, or else the new last one: with keys 10,
        // 20, 30, removing 30 at position 2 gives min(2, 1) = 1, key 20.
        if (wasCurrent)
            m_current = m_cells[std::min(position, m_cells.size() - 1)];
        return;
    }
    Add(cell);
    m_current = cell;
}

// The anchor is m_current, which stays put, so repeated drags or Shift clicks span from the same
// cell. Columns run in display order: with order {2, 0, 1}, going from column 2 to 0 covers orders
// 0 to 1 and leaves out column 1.
void CCellSelection::SelectRectangle(int row, int column) {
    m_cells.clear();
    m_keyToPosition.clear();
    m_multi = false;
    const int rowLow = std::min(m_current.row, row), rowHigh = std::max(m_current.row, row);
    const int a = OrderOf(m_current.column), b = OrderOf(column);
    const int orderLow = std::min(a, b), orderHigh = std::max(a, b);
    for (int r = rowLow; r <= rowHigh; ++r)
        for (int o = orderLow; o <= orderHigh; ++o) {
            const int c = o < static_cast<int>(m_columnAtOrder.size()) ? m_columnAtOrder[o] : o;
            Add(Make(r, c));
        }
}

void CCellSelection::ShiftClick(int row, int column) { SelectRectangle(row, column); }

void CCellSelection::PlainClick(int row, int column) {
    m_dragging = true;
    // Differs from every cell with non-negative numbers, so the first DragTo after a click is not
    // taken for a repeat.
    m_lastDrag = ViewCell{-1, -1, -1};
    m_cells.clear();
    m_keyToPosition.clear();
    m_multi = false;
    m_current = Make(row, column);
}

bool CCellSelection::DragTo(int row, int column) {
    if (!m_dragging)
        return false;
    const ViewCell cell = Make(row, column);
    if (cell.key == m_lastDrag.key && m_lastDrag.row == row)
        return false;
    m_lastDrag = cell;
    SelectRectangle(row, column);
    return true;
}

void CCellSelection::ButtonUp() { m_dragging = false; }

void CCellSelection::Reset() {
    m_cells.clear();
    m_keyToPosition.clear();
    m_multi = false;
    m_dragging = false;
    m_lastDrag = ViewCell{-1, -1, -1};
    m_current = Make(0, 0);
}

std::string CCellSelection::CopyText(const CellText& text) const {
    if (!m_multi || m_cells.empty())
        return text(m_current.row, m_current.column);
    std::string out;
    int row = m_cells.front().row;
    bool first = true;
    // Key order keeps a row's cells together; unselected columns between them leave no empty
    // field.
    for (const ViewCell& cell : m_cells) {
        if (!first)
            out += cell.row != row ? "\n" : "\t";
        out += text(cell.row, cell.column);
        row = cell.row;
        first = false;
    }
    return out;
}

// Quoting applies to the comma separator alone: say "hi" becomes "say ""hi""", while with a tab it
// passes unchanged.
std::string CCellSelection::Field(const std::string& text, const std::string& separator) {
    if (separator != "," || text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CCellSelection::AllText(const std::vector<std::string>& headers, int rows,
                                    const CellText& text, const std::string& separator) {
    std::string out;
    for (const std::string& header : headers)
        out += Field(header, separator) + separator;
    out += "\r\n\r\n";
    for (int r = 0; r < rows; ++r) {
        for (size_t c = 0; c < headers.size(); ++c)
            out += Field(text(r, static_cast<int>(c)), separator) + separator;
        out += "\r\n";
    }
    return out;
}

std::string CCellSelection::SelectionText(const std::vector<std::string>& headers,
                                          const CellText& text,
                                          const std::string& separator) const {
    const std::vector<ViewCell> cells = SelectedCells();
    // The set merges equal headers and sorts them by text, so their order need not be that of the
    // cells below.
    std::set<std::string> names;
    for (const ViewCell& cell : cells)
        if (cell.column >= 0 && static_cast<size_t>(cell.column) < headers.size())
            names.insert(headers[cell.column]);
    std::string out;
    for (const std::string& name : names)
        out += Field(name, separator) + separator;
    out += "\r\n\r\n";
    int row = cells.empty() ? 0 : cells.front().row;
    for (const ViewCell& cell : cells) {
        // Breaks stand between rows, so unlike in AllText the last line has no line end.
        if (cell.row != row)
            out += "\r\n";
        out += Field(text(cell.row, cell.column), separator) + separator;
        row = cell.row;
    }
    return out;
}
