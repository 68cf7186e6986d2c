// The trace list's cell cursor and multi-cell selection, and the texts its copy and save
// commands make. Qt-free: the list hands in clicks and a way to read cells.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct ViewCell {
    int row = 0;
    int column = 0;
    int64_t key = 0;
    bool operator==(const ViewCell&) const = default;
};

class CCellSelection {
public:
    using CellText = std::function<std::string(int row, int column)>;

    // key = row * keyColumns + column.
    void SetKeyColumns(int count) { m_keyColumns = count > 0 ? count : 1; }
    int KeyColumns() const { return m_keyColumns; }
    // Display order of each list column, and the column at each order (after header moves).
    void SetColumnOrder(const std::vector<int>& columnAtOrder);

    void SetCurrentCell(int row, int column);
    ViewCell CurrentCell() const { return m_current; }
    bool IsMulti() const { return m_multi; }
    bool IsDragging() const { return m_dragging; }
    bool IsSelected(int row, int column) const;
    // The selected cells in key order (the current cell alone without a multi selection).
    std::vector<ViewCell> SelectedCells() const;

    void CtrlClick(int row, int column);
    void ShiftClick(int row, int column);
    void PlainClick(int row, int column);
    // While dragging: the rectangle from the current cell to this one. True when it changed.
    bool DragTo(int row, int column);
    void ButtonUp();
    // No selection, current cell (0, 0).
    void Reset();

    // Tabs within a row, "\n" between rows.
    std::string CopyText(const CellText& text) const;
    // What SaveAll writes: the headers each followed by the separator, a blank line, then every
    // row's cells each followed by the separator. With "," a field holding a comma, quote, CR or
    // LF is quoted with its quotes doubled. Lines end in CRLF.
    static std::string AllText(const std::vector<std::string>& headers, int rows,
                               const CellText& text, const std::string& separator);
    // What SaveSelection writes: the distinct header texts of the selected cells' columns in text
    // order, a blank line, then the selected cells in key order, a new line at each new row.
    std::string SelectionText(const std::vector<std::string>& headers, const CellText& text,
                              const std::string& separator) const;
    static std::string Field(const std::string& text, const std::string& separator);

private:
    ViewCell Make(int row, int column) const;
    void Add(const ViewCell& cell);
    void SelectRectangle(int row, int column);
    int OrderOf(int column) const;

    int m_keyColumns = 32;
    ViewCell m_current;
    std::vector<ViewCell> m_cells; // sorted by key
    std::map<int64_t, size_t> m_keyToPosition;
    bool m_multi = false;
    bool m_dragging = false;
    ViewCell m_lastDrag{-1, -1, -1};
    std::vector<int> m_columnAtOrder;
};
