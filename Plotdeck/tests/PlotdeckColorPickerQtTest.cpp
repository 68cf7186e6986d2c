// The series property dialog offscreen: groups per series name, colours that reach the drawn
// chart, marker shapes, and the expand button.
#include "Plotdeck/ColorPickerDialog.h"
#include "Plotdeck/Graph/ChartCtrl/ChartCtrl.h"
#include "Plotdeck/Graph/Graph1.h"

#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

namespace {
// Both directions of every chart here use this range. The test's y values, 2 and 8, lie inside 0
// to 10.
AxisConfig Axis() {
    AxisConfig a;
    a.initialMin = 0;
    a.initialMax = 10;
    a.minSpan = 0.001;
    a.maxSpan = 1e9;
    return a;
}
SerieConfig Config(std::u16string name, uint32_t kind) {
    SerieConfig c;
    c.kind = kind;
    c.name = c.displayName = std::move(name);
    c.x = c.y = Axis();
    c.lineWidth = 3;
    c.pointWidth = c.pointHeight = 7;
    c.colour = RGB(0, 255, 255);
    return c;
}
// Counts exact matches only, so blended edge pixels are left out. The colour is rebuilt from its
// parts because COLORREF keeps red in the low byte and QRgb keeps blue there. The mask drops
// alpha, which COLORREF does not carry.
int CountPixels(const CChartCtrl& chart, COLORREF c) {
    const QImage& surface = chart.Surface();
    const QRgb want = qRgb(static_cast<int>(GetRValue(c)), static_cast<int>(GetGValue(c)),
                           static_cast<int>(GetBValue(c)));
    int n = 0;
    for (int y = 0; y < surface.height(); ++y)
        for (int x = 0; x < surface.width(); ++x)
            n += (surface.pixel(x, y) & 0xFFFFFF) == (want & 0xFFFFFF);
    return n;
}
} // namespace

TEST(ColorPicker, GroupsColoursShapesAndTheExpandButton) {
    QWidget view;
    view.resize(400, 300);
    CGraph1 graph(&view, 0, view.rect());
    ASSERT_TRUE(graph.AddChart(0, 0, ""));
    ASSERT_TRUE(graph.SetupAxes(0, 0, Axis(), Axis()));
    // The first argument is the number that a point's nEnum is matched against, while the returned
    // id is what GetSerie takes. Number 3 gets no points in this test, so the twin is there only
    // for its name.
    const int line = graph.AddSerie(1, 0, 0, Config(u"Line", 1));
    const int twin = graph.AddSerie(3, 0, 0, Config(u"Line", 1));
    const int points = graph.AddSerie(2, 0, 0, Config(u"Points", 0));
    ASSERT_GE(line, 0);
    ASSERT_GE(twin, 0);
    ASSERT_GE(points, 0);
    // Points carrying their own colour, and a line.
    std::vector<GraphPoint> batch;
    // Even i goes to series 1 at y 8 and odd i to series 2 at y 2: i = 4 gives (4, 8) on the line,
    // i = 5 gives (5, 2) on the markers. Each series gets ten points.
    for (int i = 0; i < 20; ++i) {
        GraphPoint p;
        p.nEnum = 1 + i % 2;
        p.x = i;
        p.y = i % 2 ? 2 : 8;
        p.colour = RGB(255, 0, 0);
        batch.push_back(p);
    }
    CChartCtrl* chart = graph.GetChart(0, 0);
    // Only the marker series honours the red its points carry. The line ignores it, so the red
    // pixels counted below come from the markers alone.
    chart->GetSerie(static_cast<unsigned>(points))->SetPerPointColour(true);
    graph.AddPoints(batch);
    chart->RefreshCtrl();
    const COLORREF chosen = RGB(12, 200, 34);
    EXPECT_EQ(CountPixels(*chart, chosen), 0);
    EXPECT_GT(CountPixels(*chart, RGB(255, 0, 0)), 20);

    CColorPickerDialog dialog;
    dialog.Setup(&graph, 0, 0);
    ASSERT_TRUE(dialog.OnInitDialog());
    QTreeWidget* grid = dialog.Grid();
    ASSERT_EQ(grid->topLevelItemCount(), 2); // the two "Line" series share one group
    EXPECT_EQ(grid->topLevelItem(0)->text(0), "Line");
    EXPECT_EQ(grid->topLevelItem(0)->childCount(), 1); // a line series: only its colour
    EXPECT_EQ(grid->topLevelItem(1)->childCount(), 2);
    EXPECT_EQ(dialog.ShapeCombo("Line"), nullptr);
    ASSERT_NE(dialog.ShapeCombo("Points"), nullptr);
    EXPECT_EQ(dialog.ShapeCombo("Points")->itemText(3), "Diamond");

    // The expand button: twice returns to expanded.
    dialog.ToggleExpand();
    EXPECT_FALSE(grid->topLevelItem(0)->isExpanded());
    EXPECT_EQ(dialog.ExpandButton()->text(), "Expand &All");
    dialog.ToggleExpand();
    EXPECT_TRUE(grid->topLevelItem(0)->isExpanded());
    EXPECT_EQ(dialog.ExpandButton()->text(), "Collapse &All");

    QColor next(12, 200, 34);
    // The chooser is static and stands in for the colour window of every dialog. It reads next by
    // reference, so assigning next before each PickColour decides what that pick returns; true
    // means the user accepted.
    CColorPickerDialog::SetColourChooser([&](QColor& c, QWidget*) {
        c = next;
        return true;
    });
    dialog.PickColour("Points");
    next = QColor(0, 0, 255);
    dialog.PickColour("Line");
    dialog.ShapeCombo("Points")->setCurrentIndex(2);
    // Nothing changes before OK.
    EXPECT_EQ(chart->GetSerie(static_cast<unsigned>(points))->GetColor(), RGB(0, 255, 255));
    dialog.OnOK();
    EXPECT_EQ(chart->GetSerie(static_cast<unsigned>(line))->GetColor(), RGB(0, 0, 255));
    // Two series share the group "Line", but the pick reaches the first one added and the twin
    // keeps its cyan.
    EXPECT_EQ(chart->GetSerie(static_cast<unsigned>(twin))->GetColor(), RGB(0, 255, 255));
    CChartSerie* marked = chart->GetSerie(static_cast<unsigned>(points));
    EXPECT_EQ(marked->GetColor(), chosen);
    // Applying a picked colour also turns per-point colours off; otherwise the markers would still
    // be drawn in red and the pixel counts below would fail.
    EXPECT_FALSE(marked->GetPerPointColour());
    EXPECT_EQ(static_cast<CChartPointsSerie*>(chart->GetSerie(static_cast<unsigned>(points)))
                  ->GetPointType(),
              2);
    // The points that had their own red are drawn in the chosen colour now.
    EXPECT_GT(CountPixels(*chart, chosen), 20);
    EXPECT_EQ(CountPixels(*chart, RGB(255, 0, 0)), 0);
    // The chooser refers to the local variable next, so it has to be removed before the test
    // returns.
    CColorPickerDialog::SetColourChooser(nullptr);
}
