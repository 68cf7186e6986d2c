// The in-page search's walk.
#include "Tracelens/PageFinder.h"

// Steps through the shown cells in either direction and asks match about each, beginning beside
// the selection on a restart and beside the last hit otherwise. The caller keeps that hit in
// findRow and findColumn, so repeated calls continue one walk. A miss or unusable arguments clear
// both, and the following call begins from the selection again.
int64_t CPageFinder::Find(int rows, int columns, int only, int selected, bool forward,
                          bool restart, int64_t& findRow, int64_t& findColumn,
                          const Match& match) {
    const auto reset = [&] {
        findRow = -1;
        findColumn = -1;
        return int64_t{-1};
    };
    const bool all = only == kAllColumns;
    if (rows <= 0 || columns <= 0 || (!all && (only < 0 || only >= columns)))
        return reset();
    const int step = forward ? 1 : -1;
    const int firstColumn = forward ? 0 : columns - 1;
    int row = 0;
    int column = firstColumn;
    if (restart || findRow == -1) {
        // With 10 rows and row 3 selected, forward starts at 4 and backward at 2. From row 9
        // forward it starts at 0, and from row 0 backward at 9.
        if (forward)
            row = selected >= 0 && selected <= rows - 2 ? selected + 1 : 0;
        else
            row = selected >= 1 && selected <= rows - 1 ? selected - 1 : rows - 1;
    } else {
        if (findRow < -1)
            return reset();
        // The user may have moved the selection since the last hit: go on from there.
        const int64_t last = selected != findRow ? selected : findRow;
        // A hit off the page, or on its edge row, ends the in-page search.
        const int edge = forward ? rows - 1 : 0;
        if (last < 0 || last >= rows || last == edge)
            return reset();
        row = static_cast<int>(last);
        if (all) {
            const bool lastOfRow =
                findColumn < 0 || (forward ? findColumn >= columns - 1 : findColumn <= 0);
            if (lastOfRow)
                row += step;
            else
                column = static_cast<int>(findColumn) + step;
        } else {
            row += step;
        }
    }
    for (; row >= 0 && row < rows; row += step) {
        if (all) {
            for (; column >= 0 && column < columns; column += step) {
                if (match(row, column)) {
                    findRow = row;
                    findColumn = column;
                    return row;
                }
            }
            // Only the first row can begin in mid-row, after the last hit; later rows begin at
            // their outer column.
            column = firstColumn;
        } else if (match(row, only)) {
            findRow = row;
            return row;
        }
    }
    return reset();
}
