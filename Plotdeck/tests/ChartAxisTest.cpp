// Axis maths: span clamp, degenerate ranges, the floor rule, conversions, panning, scrolling,
// tick steps and the time labels.
#include "Plotdeck/Graph/ChartCtrl/ChartAxis.h"
#include "Plotdeck/Graph/ChartCtrl/ChartSerie.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {
// An axis at a position with a pixel extent, as a chart's layout leaves it.
template <class T = CChartStandardAxis>
std::unique_ptr<T> MakeAxis(int position, int start, int end, double min, double max) {
    auto axis = std::make_unique<T>();
    axis->Attach(nullptr, position);
    axis->SetAxisSize(start, end);
    // The tiny minimum span has to be set before the range, because SetMinMax clamps as it stores.
    // Position 0 is a vertical axis, whose start is the lower end and so the larger pixel;
    // position 1 is horizontal.
    axis->SetMinSpan(1e-9);
    axis->SetMinMax(min, max);
    return axis;
}
} // namespace

TEST(ChartAxis, SpanClampKeepsTheMinimum) {
    // A fresh axis allows spans from 0.001 to 10000. Outside these limits only the maximum moves:
    // 5..5 becomes 5..5.001 and 0..20000 becomes 0..10000, while -3..7 passes unchanged.
    CChartStandardAxis axis;
    axis.SetMinMax(5, 5);
    EXPECT_DOUBLE_EQ(axis.GetMin(), 5);
    EXPECT_DOUBLE_EQ(axis.GetMax(), 5.001);
    axis.SetMinMax(0, 20000);
    EXPECT_DOUBLE_EQ(axis.GetMin(), 0);
    EXPECT_DOUBLE_EQ(axis.GetMax(), 10000);
    axis.SetMinMax(-3, 7);
    EXPECT_DOUBLE_EQ(axis.GetMax(), 7);
}

TEST(ChartAxis, DegenerateRangeMapsToTheMiddleAndIgnoresZoom) {
    auto axis = MakeAxis(1, 100, 300, 0, 0);
    // MakeAxis leaves a minimum span of 1e-9, which would stretch 4..4 a little. Only a minimum of
    // 0 lets both ends be equal; each value then maps to pixel 200, halfway between 100 and 300.
    axis->SetMinSpan(0);
    axis->SetMinMax(4, 4);
    ASSERT_TRUE(axis->IsDegenerate());
    EXPECT_EQ(axis->ValueToScreen(-1e9), 200);
    EXPECT_EQ(axis->ValueToScreen(4), 200);
    EXPECT_DOUBLE_EQ(axis->ScreenToValue(123), 4);
    EXPECT_EQ(axis->TickValues(), std::vector<double>{4});
    axis->SetZoomMinMax(0, 10);
    EXPECT_DOUBLE_EQ(axis->GetMax(), 4);
}

TEST(ChartAxis, FloorRuleInFourOrientations) {
    struct Case {
        int position;
        bool inverted;
        int start, end;
        double value;
        long pixel;
    } cases[] = {
        {1, false, 100, 200, 2.57, 125},  // 100 * 0.257 = 25.7
        {1, true, 100, 200, 2.57, 175},   // from the end
        {0, false, 300, 100, 2.57, 249},  // 200 * 0.257 = 51.4, upwards
        {0, true, 300, 100, 2.57, 151},   // downwards from the end
        {1, false, 100, 200, -0.01, 99},  // floor, not truncation: -0.1 -> -1
        {0, false, 300, 100, -0.01, 301}, // below the start of a vertical axis
    };
    for (const Case& c : cases) {
        // The distance from the start is floored before the direction is applied. For the upright
        // vertical case that gives 300 - floor(51.4) = 249, where flooring the finished 248.6
        // would give 248.
        auto axis = MakeAxis(c.position, c.start, c.end, 0, 10);
        axis->SetInverted(c.inverted);
        EXPECT_EQ(axis->ValueToScreen(c.value), c.pixel)
            << "position " << c.position << " inverted " << c.inverted << " value " << c.value;
    }
}

TEST(ChartAxis, ScreenToValueInvertsAndClampsHugePixels) {
    struct Case {
        int position;
        bool inverted;
        long pixel;
        double value;
    } cases[] = {
        {1, false, 150, 5}, {1, true, 150, 5},    {1, false, 120, 2},
        {1, true, 120, 8},  {0, false, 250, 2.5}, {0, true, 250, 7.5},
    };
    for (const Case& c : cases) {
        // The vertical axis counts from its lower end: pixel 250 on 300..100 is 50 of 200 pixels,
        // so 2.5 of the 10 units, or 7.5 when inverted.
        auto axis = c.position == 1 ? MakeAxis(1, 100, 200, 0, 10) : MakeAxis(0, 300, 100, 0, 10);
        axis->SetInverted(c.inverted);
        EXPECT_NEAR(axis->ScreenToValue(c.pixel), c.value, 1e-12)
            << "position " << c.position << " inverted " << c.inverted;
    }
    auto axis = MakeAxis(1, 100, 200, 0, 10);
    // Pixels are limited to plus or minus 16777216 (2^24) before the conversion, so LONG_MAX
    // yields 1677711.6. The other direction has the same limit, which keeps 1e300 from overflowing
    // an integer.
    EXPECT_DOUBLE_EQ(axis->ScreenToValue(LONG_MAX), (16777216.0 - 100) / 100 * 10);
    EXPECT_DOUBLE_EQ(axis->ScreenToValue(LONG_MIN), (-16777216.0 - 100) / 100 * 10);
    EXPECT_EQ(axis->ValueToScreen(1e300), 16777216);
}

TEST(ChartAxis, PanAxisMovesByTheValueDistance) {
    auto axis = MakeAxis(1, 100, 200, 0, 100);
    axis->PanAxis(150, 160); // 10 pixels right: the window moves 10 units left
    EXPECT_NEAR(axis->GetMin(), -10, 1e-9);
    EXPECT_NEAR(axis->GetMax(), 90, 1e-9);
    auto vertical = MakeAxis(0, 300, 100, 0, 100);
    // The range shifts by the value at the first pixel less the value at the second: 50 - 60 =
    // -10.
    vertical->PanAxis(200, 180); // 20 pixels up
    EXPECT_NEAR(vertical->GetMin(), -10, 1e-9);
    EXPECT_NEAR(vertical->GetMax(), 90, 1e-9);
}

TEST(ChartAxis, AxisWithoutExtentIgnoresPanAndScroll) {
    // Start and end are the same pixel, so there is no scale to divide by. Moves leave the range
    // alone and each pixel reads as the minimum.
    auto axis = MakeAxis(1, 100, 100, 0, 100);
    ASSERT_FALSE(axis->HasExtent());
    axis->PanAxis(150, 10);
    axis->SetAxisToScrollStep(0, 5, false);
    EXPECT_DOUBLE_EQ(axis->GetMin(), 0);
    EXPECT_DOUBLE_EQ(axis->GetMax(), 100);
    EXPECT_DOUBLE_EQ(axis->ScreenToValue(1000), 0);
}

TEST(ChartAxis, ScrollStepsFollowTheSeriesRange) {
    auto axis = MakeAxis(1, 0, 500, 0, 100);
    auto vertical = MakeAxis(0, 300, 0, 0, 10);
    CChartPointsSerie serie(nullptr);
    serie.SetAxes(vertical.get(), axis.get());
    // The scroll steps come from the data of the registered series, here 0 to 1000, and not from
    // the visible range alone.
    axis->RegisterSeries(&serie);
    for (int x = 0; x <= 1000; x += 10)
        serie.AddPoint(SChartXYPoint(x, 1));
    int steps = 0, current = 0;
    axis->GetScrollbarSteps(steps, current);
    EXPECT_EQ(steps, 100); // 1000 / (100 / 10)
    EXPECT_EQ(current, 0);
    // One step is a tenth of the visible 100 units, so a minimum of 250 is step 25.
    axis->SetMinMax(250, 350);
    axis->GetScrollbarSteps(steps, current);
    EXPECT_EQ(current, 25);
    // Two steps forward add 2 * 10 to the minimum, 250 to 270. With true as the last argument the
    // direction turns round, so going from 27 back to 25 adds another 20.
    axis->SetAxisToScrollStep(25, 27, false);
    EXPECT_NEAR(axis->GetMin(), 270, 1e-9);
    axis->SetAxisToScrollStep(27, 25, true);
    EXPECT_NEAR(axis->GetMin(), 290, 1e-9);
    // Without a series there is no data range left, and both numbers fall back to 1.
    axis->UnregisterSeries(&serie);
    axis->GetScrollbarSteps(steps, current);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(current, 1);
}

TEST(ChartAxis, TimeAxisTickSteps) {
    struct Case {
        int position;
        int start, end;
        double min, max;
        double step;
        int decimals;
    } cases[] = {
        {1, 0, 500, 0, 100, 10, 0},  // raw 10
        {1, 0, 500, 0, 37, 5, 0},    // raw 3.7
        {1, 0, 500, 0, 0.8, 0.1, 1}, // raw 0.08: ten times 0.01 drops a decimal
        {1, 0, 500, 0, 0.15, 0.02, 2}, {0, 250, 0, 0, 100, 10, 0}, // 25 pixels a tick up: raw 10
    };
    for (const Case& c : cases) {
        // The raw step allows 50 pixels a tick across and 25 upwards, and is then rounded up to 1,
        // 2, 5 or 10 times a power of ten. For 0..37 over 500 pixels: 37 / 10 = 3.7, which becomes
        // 5.
        auto axis = MakeAxis<CChartTimeAxis>(c.position, c.start, c.end, c.min, c.max);
        EXPECT_NEAR(axis->GetTickIncrement(), c.step, c.step * 1e-9) << c.max;
        EXPECT_EQ(axis->GetDecimals(), c.decimals) << c.max;
    }
    CChartTimeAxis same;
    same.Attach(nullptr, 1);
    same.SetAxisSize(0, 500);
    same.RefreshTickIncrement(); // minimum and maximum both 0
    // A caller that walks the ticks by this increment has to check for 0, or it would never
    // advance.
    EXPECT_EQ(same.GetTickIncrement(), 0);
}

TEST(ChartAxis, SysTimeFirstTickAndTicks) {
    auto axis = MakeAxis<CChartSysTimeAxis>(1, 0, 500, 1000.3, 1004.3);
    EXPECT_DOUBLE_EQ(axis->GetTickIncrement(), 0.5);
    // The first tick is the minimum rounded up to a multiple of the step: 1000.3 becomes 1000.5.
    // Eight ticks follow up to 1004, since 1004.5 lies past the maximum.
    EXPECT_DOUBLE_EQ(axis->GetFirstTickValue(), 1000.5);
    const std::vector<double> ticks = axis->TickValues();
    ASSERT_EQ(ticks.size(), 8u);
    EXPECT_DOUBLE_EQ(ticks.back(), 1004);
    auto zero = MakeAxis<CChartSysTimeAxis>(1, 0, 500, 0, 4);
    EXPECT_EQ(zero->GetFirstTickValue(), 0);
}

TEST(ChartAxis, TimeLabels) {
    // Hours and minutes are not padded and hours do not roll over into days. The last two rows
    // straddle the limit: in milliseconds, 2147483.647 s is the largest signed 32-bit number, and
    // anything above it is N/A.
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {
        {3725.5, "1:2:5.500"},
        {307.03, "0:5:7.030"},
        {360000, "100:0:0.000"},
        {0, "0:0:0.000"},
        {-1, "N/A"},
        {2147484, "N/A"},
        {2147483.647, "596:31:23.647"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CChartTimeAxis::Text(c.seconds), c.text) << c.seconds;
    CChartTimeAxis axis;
    EXPECT_EQ(axis.GetTickLabel(3725.5), axis.GetValueText(3725.5, 0));
}

TEST(ChartAxis, SysTimeTextIsTheSameInEveryZone) {
    const char* old = getenv("TZ");
    // Copied at once, because setenv may invalidate the text getenv points to. Later the pointer
    // only tells whether TZ was set at all.
    const std::string saved = old ? old : "";
    std::vector<std::string> texts;
    for (const char* zone : {"Asia/Shanghai", "Europe/Berlin", "UTC"}) {
        setenv("TZ", zone, 1);
        // Makes the C library read the changed TZ; without it the zones might not take effect.
        tzset();
        // 2020-01-01 23:30:05.250 read as UTC: after 16:00 in Shanghai the date stays.
        texts.push_back(CChartSysTimeAxis::Text(1577921405.25));
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    for (const std::string& t : texts)
        EXPECT_EQ(t, "2020-01-01\n23:30:5.250");
    EXPECT_EQ(CChartSysTimeAxis::Text(-0.5), "N/A");
}

TEST(ChartAxis, SysTimeLabelsEverySecondTickByItsNumber) {
    auto axis = MakeAxis<CChartSysTimeAxis>(1, 0, 500, 1000, 1100);
    ASSERT_DOUBLE_EQ(axis->GetTickIncrement(), 10);
    const std::string full = CChartSysTimeAxis::Text(1020);
    // The same value gives the same label however often it is asked.
    for (int i = 0; i < 3; ++i) {
        // At a step of 10, 1020 is an even multiple (102) and 1030 an odd one (103). A label that
        // depended on a toggled state would change between the rounds.
        EXPECT_EQ(axis->GetTickLabel(1020), full);
        EXPECT_EQ(axis->GetTickLabel(1030), "");
    }
    // Only tick labels are thinned out; the text of a value is given for odd ticks too.
    EXPECT_EQ(axis->GetValueText(1030, 0), CChartSysTimeAxis::Text(1030));
    // A degenerate range labels its single tick.
    auto single = MakeAxis<CChartSysTimeAxis>(1, 0, 500, 0, 0);
    single->SetMinSpan(0);
    // 1030 again, which got no label above as an odd tick.
    single->SetMinMax(1030, 1030);
    EXPECT_EQ(single->GetTickLabel(1030), CChartSysTimeAxis::Text(1030));
}

TEST(ChartAxis, LogarithmicAxisTicksADecade) {
    auto axis = MakeAxis<CChartLogarithmicAxis>(1, 0, 300, 2, 5000);
    // Only whole powers of ten inside the range are ticks; 1 and 10000 fall outside 2..5000.
    EXPECT_EQ(axis->TickValues(), (std::vector<double>{10, 100, 1000}));
    auto exact = MakeAxis<CChartLogarithmicAxis>(1, 0, 300, 1, 1000);
    // Three decades share 300 pixels, 100 each. The tolerance of one pixel absorbs a logarithm
    // that lands just below a whole pixel and is floored.
    EXPECT_NEAR(exact->ValueToScreen(10), 100, 1);
    EXPECT_NEAR(exact->ValueToScreen(100), 200, 1);
    EXPECT_NEAR(exact->ScreenToValue(200), 100, 1e-9);
}

TEST(ChartAxis, DateTimeAxisLabelsDays) {
    // The values count days, so the range spans ten of them.
    auto axis = MakeAxis<CChartDateTimeAxis>(1, 0, 500, 43831, 43841); // 2020-01-01 .. 01-11
    EXPECT_EQ(axis->GetTickLabel(43831), "2020-01-01");
}
