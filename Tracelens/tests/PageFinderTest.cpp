// The in-page search's walk on a 5 x 3 page: where it starts, the order each way, going on after
// a hit or from a moved selection, and giving up at the page's edge.
#include "Tracelens/PageFinder.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

// Each case runs one Find from a given last hit and selection. Restarting begins beside the
// selected row and wraps at the edge; going on from a hit does not wrap and ends with -1.
TEST(PageFinder, StartsContinuesAndGivesUpAsTheSearchDialogExpects) {
    // Hits at (row, column): two in row 1, one in row 3, one in row 4 (the last row).
    const std::set<std::pair<int, int>> hits = {{1, 0}, {1, 2}, {3, 1}, {4, 0}};
    constexpr int kAll = CPageFinder::kAllColumns;
    // findRow and findColumn are the last hit, -1 for none, and selected is -1 without a
    // selection. afterRow and afterColumn are what Find must leave for the next call: the new hit,
    // or -1 in both when it gives up.
    struct SCase {
        const char* name;
        bool forward;
        bool restart;
        int only;
        int selected;
        int64_t findRow, findColumn; // before
        int64_t found;               // the answer
        int64_t afterRow, afterColumn;
    };
    // With row 4 selected, a forward restart tries 4 + 1 = 5, which is off the page, and begins at
    // row 0; the first hit is then (1, 0). In a one-column search the column stays -1 even after a
    // hit.
    const std::vector<SCase> cases = {
        {"restart without a selection", true, true, kAll, -1, 3, 1, 1, 1, 0},
        {"restart after the selected row", true, true, kAll, 1, -1, -1, 3, 3, 1},
        {"restart from the last row wraps to 0", true, true, kAll, 4, -1, -1, 1, 1, 0},
        {"no hit yet restarts too", true, false, kAll, 0, -1, -1, 1, 1, 0},
        {"on along the same row", true, false, kAll, 1, 1, 0, 1, 1, 2},
        {"after the row's last column, the next row", true, false, kAll, 1, 1, 2, 3, 3, 1},
        {"from a selection the user moved", true, false, kAll, 2, 1, 0, 3, 3, 1},
        {"a hit on the last row ends it", true, false, kAll, 4, 4, 0, -1, -1, -1},
        {"a selection off the page ends it", true, false, kAll, -1, 1, 0, -1, -1, -1},
        {"a bad last hit ends it", true, false, kAll, 1, -2, 0, -1, -1, -1},
        {"one column, from the next row", true, false, 0, 1, 1, -1, 4, 4, -1},
        {"one column, restart", true, true, 1, -1, -1, -1, 3, 3, -1},
        {"one column without a hit", true, true, 2, 1, -1, -1, -1, -1, -1},
        {"backward restart before the selection", false, true, kAll, 3, -1, -1, 1, 1, 2},
        {"backward restart from row 0 takes the last", false, true, kAll, 0, -1, -1, 4, 4, 0},
        {"backward along the row, right to left", false, false, kAll, 1, 1, 2, 1, 1, 0},
        {"backward, the row above", false, false, kAll, 3, 3, 1, 1, 1, 2},
        {"backward, a hit on the first row ends it", false, false, kAll, 0, 0, 0, -1, -1, -1},
        {"backward one column", false, false, 0, 4, 4, -1, 1, 1, -1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Find changes both in place, so it gets copies and the table stays as written.
        int64_t row = c.findRow, column = c.findColumn;
        std::vector<std::pair<int, int>> tested;
        const int64_t found = CPageFinder::Find(
            5, 3, c.only, c.selected, c.forward, c.restart, row, column, [&](int r, int k) {
                tested.emplace_back(r, k);
                return hits.count({r, k}) > 0;
            });
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(row, c.afterRow);
        EXPECT_EQ(column, c.afterColumn);
        // The result alone would not show a test of other cells, so those visited are checked
        // against the chosen column.
        for (const auto& cell : tested) {
            if (c.only != kAll) {
                EXPECT_EQ(cell.second, c.only) << "only the chosen column is tested";
            }
        }
    }
}

TEST(PageFinder, AnEmptyPageOrAMissingColumnFindsNothing) {
    int64_t row = 2, column = 1;
    // This accepts any cell, so an answer of -1 proves that no cell was tested.
    const auto any = [](int, int) { return true; };
    EXPECT_EQ(CPageFinder::Find(0, 3, CPageFinder::kAllColumns, -1, true, true, row, column, any),
              -1);
    // The old hit in row 2 must be forgotten, or the next search would go on from a row that the
    // page no longer has.
    EXPECT_EQ(row, -1);
    // Columns count from 0, so 3 is one past the last of three.
    EXPECT_EQ(CPageFinder::Find(5, 3, 3, -1, true, true, row, column, any), -1);
    EXPECT_EQ(CPageFinder::Find(5, 0, CPageFinder::kAllColumns, -1, true, true, row, column, any),
              -1);
}

} // namespace
