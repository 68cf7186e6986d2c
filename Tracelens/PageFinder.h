// The walk of the in-page search over the rows a page shows: where it starts (after the
// selection, or after the last hit), the order of rows and columns each way, and when it gives
// up so that the log is searched instead. Qt-free: the frame hands in how a cell is tested.
#pragma once

#include <cstdint>
#include <functional>

class CPageFinder {
public:
    static constexpr int kAllColumns = -1;
    // match(row, column): column is a position in the shown columns, left to right.
    using Match = std::function<bool(int row, int column)>;

    // rows x columns shown; only: the one column tested, or kAllColumns; selected: the selected
    // row (-1 none). findRow and findColumn keep the last hit (-1 none) and are updated: a hit
    // sets them, a miss resets both. The row found, or -1.
    static int64_t Find(int rows, int columns, int only, int selected, bool forward, bool restart,
                        int64_t& findRow, int64_t& findColumn, const Match& match);
};
