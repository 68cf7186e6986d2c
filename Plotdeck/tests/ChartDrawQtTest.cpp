// Pictures of the chart: the reduced redraw equals every point drawn, incremental draws equal a
// full redraw, highlight, grid, balloon labels, clipping, margins and the records the engine logs.
#include "Plotdeck/Graph/ChartCtrl/ChartCtrl.h"
#include "Plotdeck/Graph/ChartCtrl/ChartPaint.h"
#include "Plotdeck/Graph/GraphUserData.h"
#include "Plotdeck/tests/ChartTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPrinter>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {
// A COLORREF keeps red in its lowest byte and a QRgb keeps blue there, so the pixel checks below
// spell this colour again with qRgb instead of comparing with the constant.
constexpr COLORREF kBackground = RGB(26, 31, 38);

// Shapes that strain the column reduction in different ways: a wandering line in one colour, long
// level runs, unrelated values crowded into each pixel column, and a colour that changes at every
// point.
enum class EData { Walk, Steps, DenseColumns, Alternating };

std::vector<SChartXYPoint> MakePoints(EData kind, size_t n, COLORREF a, COLORREF b) {
    // The fixed seed gives the same points for the same arguments on each run, so a picture that
    // differs can be reproduced.
    std::mt19937 rng(42);
    std::normal_distribution<double> step(0, 1);
    std::vector<SChartXYPoint> points;
    points.reserve(n);
    double y = 50;
    for (size_t i = 0; i < n; ++i) {
        // Spreads x evenly over 0..100, the last point exactly on 100. Counting at least two
        // points avoids a division by zero when n is 1.
        const double x =
            100.0 * static_cast<double>(i) / static_cast<double>(std::max<size_t>(n, 2) - 1);
        COLORREF c = a;
        switch (kind) {
        case EData::Walk:
            y = std::clamp(y + step(rng) * 2, 0.0, 100.0);
            break;
        case EData::Steps:
            // Level and colour change at different places: with 400 points the level flips every
            // 50 and the colour every 80, so colour changes also fall inside a level run.
            y = (i / std::max<size_t>(n / 8, 1)) % 2 ? 80 : 20;
            c = (i / std::max<size_t>(n / 5, 1)) % 2 ? b : a;
            break;
        case EData::DenseColumns:
            // With 20000 points on a chart 400 pixels wide, at least 50 points share a pixel
            // column on average, in no order of height and with about a third in the second
            // colour.
            y = static_cast<double>(rng() % 100);
            c = rng() % 3 ? a : b;
            break;
        case EData::Alternating:
            y = std::clamp(y + step(rng), 0.0, 100.0);
            c = i % 2 ? b : a;
            break;
        }
        points.emplace_back(x, y, c);
    }
    return points;
}

// A chart window of its own, not shown: everything happens on its memory surface.
struct CTestChart {
    explicit CTestChart(int w = 400, int h = 300) {
        chart.resize(w, h);
        chart.SetBackColor(kBackground);
        chart.SetEdgeType(CChartCtrl::kEdgeNone);
        chart.GetTitle().visible = false;
        bottom = chart.CreateStandardAxis(CChartCtrl::kBottom);
        left = chart.CreateStandardAxis(CChartCtrl::kLeft);
        for (CChartAxis* axis : {bottom, left}) {
            axis->SetMinSpan(1e-6);
            axis->SetMaxSpan(1e9);
        }
        // The data of MakePoints lies in 0..100, so these ranges leave a margin on each side and
        // the first and last markers are not cut by the plot's edge.
        bottom->SetMinMax(-2, 102);
        left->SetMinMax(-5, 105);
    }
    // The kinds are 0 points, 1 line, 2 bar and anything else points plus line; marker is ignored
    // for lines and bars. The chart owns the series, so the pointer is good only while the chart
    // lives.
    CChartSerie* Create(int kind, int marker) {
        CChartSerie* s = nullptr;
        if (kind == 0) {
            auto* p = chart.CreatePointsSerie();
            p->SetPointType(marker);
            s = p;
        } else if (kind == 1) {
            s = chart.CreateLineSerie();
        } else if (kind == 2) {
            auto* b = chart.CreateBarSerie();
            b->SetBarWidth(6);
            s = b;
        } else {
            auto* p = chart.CreatePointsPlusLineSerie();
            p->SetPointType(marker);
            s = p;
        }
        return s;
    }
    CChartCtrl chart;
    CChartAxis* bottom;
    CChartAxis* left;
};

void Fill(CChartCtrl& chart, CChartSerie* serie, const std::vector<SChartXYPoint>& points) {
    chart.EnableRefresh(false);
    chart.RefreshCtrl(); // pending: the points are not drawn one by one
    for (const auto& p : points)
        serie->AddPoint(p);
    chart.EnableRefresh(true);
    // Draws everything once more, so the picture compared afterwards is that of a full redraw.
    chart.RefreshCtrl();
}
} // namespace

TEST(ChartDraw, CosmeticLinesCoverBothEnds) {
    // The column reduction relies on it.
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        p.setPen(ChartPaint::Pen(RGB(255, 255, 255)));
        p.drawLine(5, 3, 5, 9);
        // The same column from bottom to top. Both directions must paint rows 3 to 9 and nothing
        // beyond, or one vertical line could not stand for a column of points between its lowest
        // and highest.
        p.drawLine(10, 9, 10, 3);
        p.drawLine(12, 4, 17, 6);
    }
    for (int x : {5, 10}) {
        EXPECT_EQ(image.pixel(x, 3), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(x, 9), qRgb(255, 255, 255));
        EXPECT_EQ(image.pixel(x, 2), qRgb(0, 0, 0));
        EXPECT_EQ(image.pixel(x, 10), qRgb(0, 0, 0));
    }
    EXPECT_EQ(image.pixel(12, 4), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(17, 6), qRgb(255, 255, 255));
}

TEST(ChartDraw, ReducedRedrawEqualsEveryPointDrawn) {
    // The sizes run from 10 points, where columns hold at most a few, to a million, where each
    // holds thousands. Kinds, markers and colour patterns are mixed because each changes what may
    // be left out of a column.
    struct Case {
        int kind; // 0 points, 1 line, 2 bar, 3 points plus line
        int marker;
        EData data;
        size_t n;
    } cases[] = {
        {3, 3, EData::Walk, 10},
        {3, 3, EData::Walk, 1000},
        {3, 3, EData::Walk, 1000000},
        {3, 3, EData::Alternating, 100000},
        {3, 0, EData::Steps, 5000},
        {3, 2, EData::DenseColumns, 20000},
        {3, 1, EData::DenseColumns, 3000},
        {3, 7, EData::Walk, 2000},
        {1, 0, EData::Walk, 100000},
        {1, 0, EData::DenseColumns, 20000},
        {1, 0, EData::Steps, 50},
        {0, 0, EData::Walk, 50000},
        {0, 3, EData::DenseColumns, 20000},
        {0, 1, EData::Alternating, 10},
        {2, 0, EData::Walk, 3000},
        {2, 0, EData::Steps, 400},
    };
    for (const Case& c : cases) {
        const auto points = MakePoints(c.data, c.n, RGB(0, 255, 255), RGB(127, 255, 212));
        CTestChart reduced, full;
        CChartSerie* r = reduced.Create(c.kind, c.marker);
        CChartSerie* f = full.Create(c.kind, c.marker);
        // Only this chart draws every point and so serves as the reference. The other keeps the
        // default, and the two surfaces must agree in each pixel.
        f->SetReducedDrawing(false);
        Fill(reduced.chart, r, points);
        Fill(full.chart, f, points);
        EXPECT_TRUE(reduced.chart.Surface() == full.chart.Surface())
            << "kind " << c.kind << " marker " << c.marker << " data " << static_cast<int>(c.data)
            << " points " << c.n;
    }
}

TEST(ChartDraw, IncrementalBatchesEqualAFullRedraw) {
    for (int kind : {0, 1, 3}) {
        const auto points = MakePoints(EData::Alternating, 3000, RGB(255, 0, 0), RGB(0, 0, 255));
        CTestChart batched, whole;
        CChartSerie* b = batched.Create(kind, 3);
        CChartSerie* w = whole.Create(kind, 3);
        // Gets the first full draw out of the way. With none pending, each later batch is painted
        // on top of the existing picture.
        batched.chart.RefreshCtrl();
        for (size_t i = 0; i < points.size(); i += 250) {
            // Unlike in Fill, no RefreshCtrl is called while drawing is held back, so enabling it
            // again draws just the 250 new points. The line must also join them to the last point
            // of the batch before, or a gap would show against the full redraw.
            batched.chart.EnableRefresh(false);
            for (size_t k = i; k < std::min(points.size(), i + 250); ++k)
                b->AddPoint(points[k]);
            batched.chart.EnableRefresh(true);
        }
        Fill(whole.chart, w, points);
        EXPECT_TRUE(batched.chart.Surface() == whole.chart.Surface()) << "kind " << kind;
    }
}

TEST(ChartDraw, RepeatedPositionShowsTheLastMarker) {
    // Red, red, blue on one pixel: the refresh keeps the blue marker the live draw left.
    CTestChart live, refreshed;
    CChartSerie* l = live.Create(3, 1);
    CChartSerie* r = refreshed.Create(3, 1);
    // From here on this chart draws each point as it is added, while the other draws nothing until
    // its single refresh.
    live.chart.RefreshCtrl();
    for (COLORREF c : {RGB(255, 0, 0), RGB(255, 0, 0), RGB(0, 0, 255)}) {
        l->AddPoint(SChartXYPoint(50, 50, c));
        r->AddPoint(SChartXYPoint(50, 50, c));
    }
    refreshed.chart.RefreshCtrl();
    // All three points share this pixel. A reduction that kept the first of several points on one
    // spot would leave it red.
    const CChartPoint at = r->GetPointScreenCoord(0);
    EXPECT_EQ(refreshed.chart.Surface().pixel(at.x, at.y), qRgb(0, 0, 255));
    EXPECT_TRUE(live.chart.Surface() == refreshed.chart.Surface());
}

TEST(ChartDraw, HighlightFrameAndBackground) {
    CTestChart t;
    t.chart.SetHighlighted(true);
    t.chart.RefreshCtrl();
    // The frame is one pixel wide: the two opposite corners have its colour and (1, 1) already
    // shows the background. After highlighting ends, the corner must lose that colour.
    EXPECT_EQ(t.chart.Surface().pixel(0, 0), qRgb(59, 68, 83));
    EXPECT_EQ(t.chart.Surface().pixel(399, 299), qRgb(59, 68, 83));
    EXPECT_EQ(t.chart.Surface().pixel(1, 1), qRgb(26, 31, 38));
    t.chart.SetHighlighted(false);
    t.chart.RefreshCtrl();
    EXPECT_EQ(t.chart.Surface().pixel(1, 1), qRgb(26, 31, 38));
    EXPECT_NE(t.chart.Surface().pixel(0, 0), qRgb(59, 68, 83));
}

TEST(ChartDraw, GridStyleOneDashes) {
    CTestChart t;
    t.bottom->GetGrid().lineStyle = 1;
    t.bottom->GetGrid().colour = RGB(200, 0, 0);
    // Horizontal grid lines would cross the column of pixels read below.
    t.left->GetGrid().visible = false;
    t.chart.RefreshCtrl();
    const CChartRect plot = t.chart.GetPlottingRect();
    const std::vector<int>& ticks = t.bottom->GetGrid().ticks;
    ASSERT_FALSE(ticks.empty());
    int x = -1;
    // Takes a tick clear of the plot's left and right border, whose pixels would be mistaken for
    // the grid line or hide it.
    for (int tick : ticks)
        if (tick > plot.left + 2 && tick < plot.right - 2) {
            x = tick;
            break;
        }
    ASSERT_NE(x, -1);
    const QImage& s = t.chart.Surface();
    const QRgb grid = qRgb(200, 0, 0);
    // The line begins with a gap of three pixels below the plot's top edge. From plot.top + 4 on,
    // three painted and three empty pixels alternate, a period of six.
    for (int y = plot.top + 1; y < plot.top + 4; ++y)
        EXPECT_NE(s.pixel(x, y), grid) << y;
    for (int k = 0; k < 3; ++k) {
        const int y0 = plot.top + 4 + 6 * k;
        for (int d = 0; d < 3; ++d)
            EXPECT_EQ(s.pixel(x, y0 + d), grid) << y0 + d;
        for (int d = 3; d < 6; ++d)
            EXPECT_NE(s.pixel(x, y0 + d), grid) << y0 + d;
    }
}

TEST(ChartDraw, BalloonLabelColours) {
    // The point sits low in a tall chart, at 20 on an axis of -5 to 105, so the whole balloon fits
    // above it without being cut.
    CTestChart t(400, 400);
    auto* serie = t.chart.CreatePointsPlusLineSerie();
    serie->AddPoint(SChartXYPoint(50, 20, RGB(255, 255, 0)));
    serie->CreateBalloonLabel(0, "Label");
    t.chart.RefreshCtrl();
    const CChartPoint anchor = serie->GetPointScreenCoord(0);
    const QImage& s = t.chart.Surface();
    const QFontMetrics metrics(ChartPaint::Font(SChartFont{"Microsoft Sans Serif", 100}));
    // The box ends 50 pixels above the point and is the text height plus 4 tall, hence 54. The
    // font is measured here, so the check holds with whatever font the machine supplies.
    const int top = anchor.y - metrics.height() - 54;
    EXPECT_EQ(s.pixel(anchor.x, anchor.y - 50), qRgb(46, 52, 64)); // box bottom border
    EXPECT_EQ(s.pixel(anchor.x, anchor.y - 51), qRgb(78, 90, 110));
    // The box is centred on the point and 4 pixels wider than the text. Reading one row below the
    // top keeps the top border out of the check.
    EXPECT_EQ(s.pixel(anchor.x - (metrics.horizontalAdvance("Label") + 4) / 2, top + 1),
              qRgb(46, 52, 64)); // left border
    EXPECT_EQ(s.pixel(anchor.x - (metrics.horizontalAdvance("Label") + 4) / 2 + 1, top + 1),
              qRgb(78, 90, 110)); // inside the box
    int line = 0;
    // Counts line pixels over the 44 rows between box and point, stopping short of the marker. A
    // solid line would give about 44 and a missing one 0; the bounds leave the exact dot pattern
    // open.
    for (int y = anchor.y - 49; y < anchor.y - 5; ++y)
        line += s.pixel(anchor.x, y) == qRgb(196, 196, 196);
    EXPECT_GT(line, 10); // dotted
    EXPECT_LT(line, 40);
}

// The balloons copied from their first rendering give the picture of each one drawn afresh:
// fonts and colours of every kind, rounded corners, overlaps, balloons cut by the plot's edges,
// the same text in other colours, and a label restyled after it was drawn.
TEST(ChartDraw, CopiedBalloonsEqualDrawnOnes) {
    struct SStyle {
        SChartFont font;
        COLORREF line, background, border, text;
        bool rounded;
    };
    const SStyle styles[] = {
        {{"Microsoft Sans Serif", 100},
         RGB(196, 196, 196),
         RGB(78, 90, 110),
         RGB(46, 52, 64),
         RGB(196, 196, 196),
         false},
        {{"Microsoft Sans Serif", 80, true, true, true},
         RGB(255, 0, 0),
         RGB(255, 255, 255),
         RGB(0, 0, 0),
         RGB(0, 0, 0),
         true},
        {{"Courier New", 140, false, true},
         RGB(0, 255, 0),
         RGB(0, 0, 0),
         RGB(255, 255, 255),
         RGB(255, 255, 0),
         true},
        {{"Arial", 60, true},
         RGB(1, 2, 3),
         RGB(26, 31, 38),
         RGB(26, 31, 38),
         RGB(250, 250, 250),
         false},
    };
    // Short and long texts, one with characters beyond ASCII and one with descenders, so a sprite
    // measured too small would cut something off.
    const char* texts[] = {"IDLE",
                           "CONNECTED",
                           "x",
                           "a much longer balloon text, 12345",
                           "\xc3\xa9t\xc3\xa9 \xe2\x86\x92 \xe4\xb8\xad",
                           "gjpqy|"};
    auto build = [&](CTestChart& t) {
        auto* serie = t.Create(3, 0);
        // Seeded inside the builder, so both charts get the same points and labels.
        std::mt19937 rng(7);
        for (unsigned i = 0; i < 240; ++i) {
            // Crowded in the middle, and out to the edges where the plot cuts the balloons.
            const double x = i < 200 ? 30 + (rng() % 4000) / 100.0 : (i % 2 ? -1.5 : 101.5);
            const double y = i < 200 ? static_cast<double>(rng() % 100) : 104.0 - (i % 5);
            serie->AddPoint(SChartXYPoint(x, y, RGB(255, 255, 0)));
            serie->CreateBalloonLabel(i, texts[i % std::size(texts)]);
            CChartBalloonLabel& label = *serie->Labels().at(i);
            // The text changes with each point and the style after every six, so 24 points pair
            // each text with each style and 240 points repeat that ten times.
            const SStyle& style = styles[(i / std::size(texts)) % std::size(styles)];
            label.m_font = style.font;
            label.m_lineColour = style.line;
            label.m_background = style.background;
            label.m_border = style.border;
            label.m_textColour = style.text;
            label.m_rounded = style.rounded;
        }
        return serie;
    };
    auto restyle = [](CChartSerie* serie) {
        // Changes every third label through its fields alone, with no call that announces it. A
        // cached sprite therefore has to be matched against the label's present look, not just its
        // text or index.
        for (auto& [index, label] : serie->Labels())
            if (index % 3 == 0) {
                label->m_background = RGB(200, 10, 10);
                label->m_font.size = 120;
                label->m_rounded = !label->m_rounded;
            }
    };
    CTestChart drawn(500, 400), copied(500, 400);
    CChartSerie* drawnSerie = build(drawn);
    CChartSerie* copiedSerie = build(copied);
    // The switch is static and applies to all charts, so both reference pictures are finished
    // before it is turned on again for the other chart.
    CChartBalloonLabel::SetSpriteCache(false);
    drawn.chart.RefreshCtrl();
    // A copy of its own, because the next refresh paints into the same surface.
    const QImage first = drawn.chart.Surface().copy();
    restyle(drawnSerie);
    drawn.chart.RefreshCtrl();
    const QImage restyled = drawn.chart.Surface().copy();
    CChartBalloonLabel::SetSpriteCache(true);
    auto same = [](const QImage& a, const QImage& b, const char* what) {
        ASSERT_EQ(a.size(), b.size());
        int differ = 0, fx = -1, fy = -1;
        // Counts all differing pixels but remembers only the first, which the message reports; a
        // test that stopped there would not show how far the pictures differ.
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y) && differ++ == 0)
                    fx = x, fy = y;
        EXPECT_EQ(differ, 0) << what << ": first at " << fx << "," << fy;
    };
    copied.chart.RefreshCtrl(); // renders the sprites
    same(first, copied.chart.Surface(), "first draw");
    copied.chart.RefreshCtrl(); // copies them
    same(first, copied.chart.Surface(), "redraw");
    // The sprites of the old look are cached by now, so one reused by mistake would show in the
    // next picture.
    restyle(copiedSerie);
    copied.chart.RefreshCtrl();
    same(restyled, copied.chart.Surface(), "restyled");
    // Two pictures without balloons would also be equal. White is the background of the second
    // style, so enough white pixels prove that balloons were painted.
    int balloon = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            balloon += first.pixel(x, y) == qRgb(255, 255, 255);
    EXPECT_GT(balloon, 1000); // the balloons were drawn at all
}

// Many labels on one spot, as a chart of thousands of points gives: runs of one balloon broken by
// another balloon over it and by the same text in another style, each break drawn over.
TEST(ChartDraw, BalloonsPiledOnOneSpotEqualDrawnOnes) {
    // Later entries are painted over earlier ones. Repeating a balloon may be skipped only while
    // nothing else has covered it: the second IDLE changes nothing, but the one after CONNECTED
    // has to be painted again.
    const struct {
        const char* text;
        int size;
        COLORREF background;
    } pile[] = {{"IDLE", 100, RGB(78, 90, 110)},
                {"IDLE", 100, RGB(78, 90, 110)},
                {"CONNECTED", 100, RGB(78, 90, 110)},
                {"IDLE", 100, RGB(78, 90, 110)},
                {"IDLE", 100, RGB(78, 90, 110)},
                {"IDLE", 60, RGB(200, 10, 10)},
                {"x", 140, RGB(0, 0, 0)},
                {"x", 140, RGB(0, 0, 0)}};
    auto build = [&](CTestChart& t) {
        CChartSerie* serie = t.Create(0, 0);
        for (unsigned i = 0; i < std::size(pile); ++i) {
            serie->AddPoint(SChartXYPoint(50.0, 40.0));
            // The label is tied to the point just added, the last in the series; all points share
            // one position.
            const unsigned index = serie->GetPointsCount() - 1;
            serie->CreateBalloonLabel(index, pile[i].text);
            CChartBalloonLabel& label = *serie->Labels().at(index);
            label.m_font.size = pile[i].size;
            label.m_background = pile[i].background;
        }
    };
    CTestChart drawn, copied;
    build(drawn);
    build(copied);
    CChartBalloonLabel::SetSpriteCache(false);
    drawn.chart.RefreshCtrl();
    CChartBalloonLabel::SetSpriteCache(true);
    copied.chart.RefreshCtrl();
    // The first refresh may still render sprites; the second draws with them already in the cache,
    // and its picture is the one compared.
    copied.chart.RefreshCtrl();
    const QImage& a = drawn.chart.Surface();
    const QImage& b = copied.chart.Surface();
    int differ = 0, red = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            differ += a.pixel(x, y) != b.pixel(x, y);
            // This red belongs to one balloon only. It must stay visible beside the narrow x
            // balloons painted after it, which shows that the pile was drawn in order.
            red += a.pixel(x, y) == qRgb(200, 10, 10);
        }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(red, 20); // the small red balloon shows over the ones before it
}

TEST(ChartDraw, NothingOutsideThePlotArea) {
    // The chart without series shows what the area around the plot must look like.
    CTestChart empty, drawn;
    auto* serie = drawn.Create(3, 0);
    // Coordinates far beyond the range of an int, up to 1e300, have to survive the conversion to
    // pixels. The lines between these points may still cross the plot, where they are allowed to
    // show.
    serie->AddPoint(SChartXYPoint(-1e9, -1e9, RGB(255, 0, 0)));
    serie->AddPoint(SChartXYPoint(50, 1e12, RGB(255, 0, 0)));
    serie->AddPoint(SChartXYPoint(1e15, 50, RGB(255, 0, 0)));
    serie->AddPoint(SChartXYPoint(1e300, -1e300, RGB(255, 0, 0)));
    serie->CreateBalloonLabel(1, "far away");
    auto* bars = drawn.Create(2, 0);
    // A bar 6 pixels wide close to the maximum of 102, and far taller than the axis: unclipped, it
    // would run over the right and top borders.
    bars->AddPoint(SChartXYPoint(101.9, 1e6));
    drawn.chart.RefreshCtrl();
    empty.chart.RefreshCtrl();
    const CChartRect plot = drawn.chart.GetPlottingRect();
    const QImage& a = drawn.chart.Surface();
    const QImage& b = empty.chart.Surface();
    int inside = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // The border pixels count as outside, with right and bottom being one past the last
            // pixel, so the border must be untouched too.
            const bool in =
                x > plot.left && x < plot.right - 1 && y > plot.top && y < plot.bottom - 1;
            if (!in)
                ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << x << "," << y;
            else
                inside += a.pixel(x, y) != b.pixel(x, y);
        }
    // Guards against a pass where clipping removed everything.
    EXPECT_GT(inside, 0);
}

TEST(ChartDraw, AutomaticMargins) {
    CTestChart t;
    t.bottom->GetLabel().SetText("Time");
    t.left->GetLabel().SetText("dBm");
    t.chart.RefreshCtrl();
    // The expected sizes are measured with the axes' own fonts, so they hold on machines with
    // other fonts.
    const QFontMetrics tick(ChartPaint::Font(t.bottom->GetFont()));
    const QFontMetrics label(ChartPaint::Font(t.bottom->GetLabel().font));
    int tall = 0, wide = 0;
    // The margin has to fit the largest label, and size() also handles labels of more than one
    // line.
    for (double v : t.bottom->TickValues())
        tall = std::max(tall,
                        tick.size(0, QString::fromStdString(t.bottom->GetTickLabel(v))).height());
    for (double v : t.left->TickValues())
        wide =
            std::max(wide, tick.size(0, QString::fromStdString(t.left->GetTickLabel(v))).width());
    const CChartRect plot = t.chart.GetPlottingRect();
    EXPECT_EQ(t.bottom->GetAxisRect().Height(), tall + label.size(0, "Time").height() + 4);
    // The left title adds its height, not its width, to the horizontal space, as text turned on
    // its side does. Beyond the measured sizes, this axis gets 10 pixels and the bottom one 4.
    EXPECT_EQ(t.left->GetAxisRect().Width(), wide + label.size(0, "dBm").height() + 10);
    // Plot and axis together end 3 pixels short of the chart's edge, here at 297 of 300 and on the
    // left at 3.
    EXPECT_EQ(plot.bottom + t.bottom->GetAxisRect().Height(), 300 - 3);
    EXPECT_EQ(plot.left - t.left->GetAxisRect().Width(), 3);
}

TEST(ChartDraw, RefreshWaitsForTheLastEnable) {
    CTestChart t;
    t.chart.RefreshCtrl();
    // The image shares its pixels with the surface until one of them is painted on, so this keeps
    // the old picture.
    const QImage before = t.chart.Surface();
    t.chart.EnableRefresh(false);
    // The calls nest: after two disables, the first enable changes nothing, and only the second
    // carries out the refresh asked for in between.
    t.chart.EnableRefresh(false);
    t.chart.SetBackColor(RGB(0, 80, 0));
    t.chart.RefreshCtrl();
    t.chart.EnableRefresh(true);
    EXPECT_TRUE(t.chart.Surface() == before);
    t.chart.EnableRefresh(true);
    EXPECT_EQ(t.chart.Surface().pixel(1, 1), qRgb(0, 80, 0));
}

TEST(ChartDraw, LoggedRecordsOfBarsAndDestructors) {
    // Set up before the chart, so that it is still recording when the chart's destructor logs.
    CChartLogCapture log;
    struct CThrowing : SChartSerieUserData {
        // A destructor is noexcept by default, and a throw from it would end the program;
        // noexcept(false) lets the exception reach the chart code that deletes the data.
        ~CThrowing() noexcept(false) override { throw 1; }
    };
    struct CThrowingChart : CChartChartUserData {
        ~CThrowingChart() noexcept(false) override { throw 2; }
    };
    {
        // Lives in an inner block, so that the chart, its series and their user data are destroyed
        // before the log is read.
        CTestChart t;
        t.chart.CreateBarSerie()->AddPoint(SChartXYPoint(10, 10));
        t.chart.RefreshCtrl();
        t.chart.CreatePointsSerie()->SetUserData(new CThrowing);
        t.chart.CreateLineSerie()->SetUserData(new CThrowing);
        t.chart.SetUserData(new CThrowingChart);
    }
    // At least one, since a bar series may be drawn more than once. The destructor records further
    // down must appear exactly once.
    EXPECT_GE(
        log.Matching(LOG_LOCATION("CChartBarSerie", "DrawAll") "Begin DrawAll", LOG_INFO).size(),
        1u);
    EXPECT_GE(
        log.Matching(LOG_LOCATION("CChartBarSerie", "DrawAll") "End DrawAll", LOG_INFO).size(), 1u);
    EXPECT_EQ(
        log.Matching(LOG_LOCATION("CChartPointsSerie",
                                  "~CChartPointsSerie") "Exception thrown from ~CChartPointsSerie",
                     LOG_WARN)
            .size(),
        1u);
    // The line series' exception is logged by the base class. The count of one also shows that the
    // points series' exception, logged in its own destructor, is not reported here again.
    EXPECT_EQ(log.Matching(LOG_LOCATION("CChartSerie",
                                        "~CChartSerie") "Exception thrown from ~CChartSerie",
                           LOG_WARN)
                  .size(),
              1u);
    EXPECT_EQ(
        log.Matching(LOG_LOCATION("CChartCtrl", "~CChartCtrl") "Exception thrown from ~CChartCtrl",
                     LOG_WARN)
            .size(),
        1u);
}

TEST(ChartDraw, PointsPlusLineColoursAndMarkers) {
    // Red, red, blue: both segments red, markers in each point's own colour; a marker type of 7
    // draws the line only; per-point colour 0 is black whatever the series colour.
    struct Case {
        int marker;
        COLORREF colours[3];
        QRgb segment, lastMarker;
    } cases[] = {
        {1, {RGB(255, 0, 0), RGB(255, 0, 0), RGB(0, 0, 255)}, qRgb(255, 0, 0), qRgb(0, 0, 255)},
        {7, {RGB(255, 0, 0), RGB(255, 0, 0), RGB(0, 0, 255)}, qRgb(255, 0, 0), qRgb(255, 0, 0)},
        {1, {0, 0, 0}, qRgb(0, 0, 0), qRgb(0, 0, 0)},
    };
    for (const Case& c : cases) {
        CTestChart live, refreshed;
        for (CTestChart* t : {&live, &refreshed})
            for (CChartAxis* axis : {t->bottom, t->left})
                axis->GetGrid().visible = false;
        CChartSerie* l = live.Create(3, c.marker);
        CChartSerie* r = refreshed.Create(3, c.marker);
        // Green appears in none of the expected colours: each point brings its own, and a point
        // colour of 0 means black, not a fallback to the series colour.
        l->SetColor(RGB(0, 255, 0));
        r->SetColor(RGB(0, 255, 0));
        // With the first draw done, this chart paints each point as it arrives; the other draws
        // all three in one refresh. Both must end with the same picture.
        live.chart.RefreshCtrl();
        for (int i = 0; i < 3; ++i) {
            l->AddPoint(SChartXYPoint(20 + 30 * i, 50, c.colours[i]));
            r->AddPoint(SChartXYPoint(20 + 30 * i, 50, c.colours[i]));
        }
        refreshed.chart.RefreshCtrl();
        const QImage& s = refreshed.chart.Surface();
        const CChartPoint p1 = r->GetPointScreenCoord(1), p2 = r->GetPointScreenCoord(2);
        // Halfway between the second and third point, clear of both markers. The segment takes the
        // colour of the point it starts from, so it is red although it leads to a blue point.
        EXPECT_EQ(s.pixel((p1.x + p2.x) / 2, p1.y), c.segment) << c.marker;
        // The last point's own pixel: the line reaches it in the previous point's colour.
        EXPECT_EQ(s.pixel(p2.x, p2.y), c.lastMarker) << c.marker;
        // Two pixels above the point is still inside a marker but off the horizontal line, so with
        // marker 7 the background shows here.
        const QRgb aboveLast = s.pixel(p2.x, p2.y - 2);
        if (c.marker == 7)
            EXPECT_EQ(aboveLast, qRgb(26, 31, 38));
        else
            EXPECT_EQ(aboveLast, c.lastMarker);
        EXPECT_TRUE(live.chart.Surface() == s) << c.marker;
    }
}

TEST(ChartDraw, PrintAsksForAPrinterAndDrawsAPage) {
    CTestChart t;
    t.chart.RefreshCtrl();
    int asked = 0;
    // Counts the call and answers false, as a cancelled dialog would; Print must then report
    // false.
    CChartCtrl::SetPrinterChooser([&](QPrinter&, QWidget*) { return ++asked, false; });
    EXPECT_FALSE(t.chart.Print());
    EXPECT_EQ(asked, 1);
    const QString path = QDir::temp().filePath("chart-print-test.pdf");
    CChartCtrl::SetPrinterChooser([&](QPrinter& printer, QWidget*) {
        // Output goes to a PDF file, so the test needs no printer.
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        return ++asked, true;
    });
    EXPECT_TRUE(t.chart.Print());
    // The chooser is static and outlives this test, while the lambda refers to local variables;
    // left in place, it would dangle.
    CChartCtrl::SetPrinterChooser({});
    EXPECT_EQ(asked, 2);
    // A missing file has size 0, so this also checks that one was written.
    EXPECT_GT(QFileInfo(path).size(), 1000);
    QFile::remove(path);
}

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform while it is constructed. With
    // the offscreen one the tests run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
