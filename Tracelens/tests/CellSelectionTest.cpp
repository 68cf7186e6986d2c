// The trace list's cell selection and the texts of copy and save.
#include "Tracelens/CellSelection.h"

#include <gtest/gtest.h>

namespace {

std::string Text(int row, int column) { return "r" + std::to_string(row) + "c" + std::to_string(column); }

std::vector<std::pair<int, int>> Cells(const CCellSelection& s) {
    std::vector<std::pair<int, int>> out;
    for (const ViewCell& c : s.SelectedCells())
        out.push_back({c.row, c.column});
    return out;
}

TEST(CellSelectionTest, CtrlShiftAndDrag) {
    CCellSelection s;
    s.SetKeyColumns(6);
    s.SetColumnOrder({0, 1, 2, 3, 4, 5});
    s.PlainClick(1, 1);
    s.ButtonUp();
    // Ctrl on the only selected cell keeps it.
    s.CtrlClick(1, 1);
    EXPECT_EQ(Cells(s), (std::vector<std::pair<int, int>>{{1, 1}}));
    s.CtrlClick(3, 0);
    EXPECT_EQ(Cells(s), (std::vector<std::pair<int, int>>{{1, 1}, {3, 0}}));
    EXPECT_EQ(s.CurrentCell().row, 3);
    // Removing the current cell moves the cursor to a remaining one.
    s.CtrlClick(3, 0);
    EXPECT_EQ(Cells(s), (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_EQ(s.CurrentCell().row, 1);

    // Shift two rows down and one display position right: six cells.
    s.PlainClick(2, 2);
    s.ButtonUp();
    s.ShiftClick(4, 3);
    EXPECT_EQ(s.SelectedCells().size(), 6u);
    EXPECT_TRUE(s.IsSelected(2, 2));
    EXPECT_TRUE(s.IsSelected(4, 3));
    EXPECT_FALSE(s.IsSelected(4, 4));

    // After a header move display order 1 is column 4: the rectangle follows the display.
    s.SetColumnOrder({0, 4, 1, 2, 3, 5});
    s.PlainClick(0, 0);
    EXPECT_TRUE(s.DragTo(1, 4));
    EXPECT_FALSE(s.DragTo(1, 4));
    s.ButtonUp();
    EXPECT_EQ(Cells(s), (std::vector<std::pair<int, int>>{{0, 0}, {0, 4}, {1, 0}, {1, 4}}));
    EXPECT_FALSE(s.DragTo(5, 5)); // not dragging any more

    s.Reset();
    EXPECT_FALSE(s.IsMulti());
    EXPECT_EQ(s.CurrentCell(), (ViewCell{0, 0, 0}));
}

TEST(CellSelectionTest, CopyAndSaveTexts) {
    CCellSelection s;
    s.SetKeyColumns(3);
    s.PlainClick(0, 0);
    s.ShiftClick(1, 1);
    EXPECT_EQ(s.CopyText(Text), "r0c0\tr0c1\nr1c0\tr1c1");
    s.PlainClick(2, 2);
    EXPECT_EQ(s.CopyText(Text), "r2c2");

    const auto quirky = [](int row, int column) -> std::string {
        if (row == 0 && column == 1)
            return "a,b \"q\"";
        if (row == 1 && column == 0)
            return "two\nlines";
        return Text(row, column);
    };
    EXPECT_EQ(CCellSelection::AllText({"Index", "Message"}, 2, quirky, ","),
              "Index,Message,\r\n\r\nr0c0,\"a,b \"\"q\"\"\",\r\n\"two\nlines\",r1c1,\r\n");
    // Another separator leaves the texts alone.
    EXPECT_EQ(CCellSelection::AllText({"I"}, 1, quirky, "\t"), "I\t\r\n\r\nr0c0\t\r\n");

    s.PlainClick(0, 1);
    s.ShiftClick(1, 0);
    EXPECT_EQ(s.SelectionText({"Z", "A", "M"}, quirky, ","),
              "A,Z,\r\n\r\nr0c0,\"a,b \"\"q\"\"\",\r\n\"two\nlines\",r1c1,");
}

} // namespace
