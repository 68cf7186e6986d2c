// The graph view's chart object offscreen: routing of points to series, time corrections, the
// point limit, following the newest point, centring on a message, series and axis set-up.
#include "Plotdeck/Graph/Graph1.h"
#include "Plotdeck/Graph/GraphUserData.h"
#include "Plotdeck/tests/ChartTestSupport.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {
// The span limits are set very wide so that they don't interfere with the ranges the tests ask
// for. The last parameter is the axis kind: further down, 3 and 4 are accepted and 5 is refused.
AxisConfig Axis(std::u16string title, double min = 0, double max = 100, uint32_t kind = 0) {
    AxisConfig a;
    a.kind = kind;
    a.initialMin = min;
    a.initialMax = max;
    a.minSpan = 0.001;
    a.maxSpan = 1e12;
    a.title = std::move(title);
    return a;
}

// The X title matters here, because the graph picks the treatment of incoming X values by it. The
// default title turns on the time correction, so tests that want X stored as sent pass "Value".
SerieConfig Config(std::u16string name, std::u16string xTitle = u"Time Stamp", uint32_t kind = 3,
                   double yMin = -140, double yMax = -40) {
    SerieConfig c;
    c.kind = kind;
    c.name = name;
    c.displayName = name;
    c.x = Axis(std::move(xTitle));
    c.y = Axis(u"dBm", yMin, yMax);
    c.pointShape = 0;
    c.pointWidth = 5;
    c.pointHeight = 5;
    c.lineWidth = 1;
    c.colour = 0x00FFFF;
    return c;
}

// Routing goes by nEnum: a point carrying the name "S" also reaches a series "T" that listens to
// the same number. The fixed y of -90 lies inside the default -140 .. -40 range.
GraphPoint Point(int32_t nEnum, double x, uint64_t number = 0, std::u16string serie = u"S") {
    GraphPoint p;
    p.nEnum = nEnum;
    p.x = x;
    p.y = -90;
    p.messageNumber = number;
    p.serie = std::move(serie);
    return p;
}

// Returns the X values in stored order, which is ascending X and not the order of arrival.
std::vector<double> Xs(const CChartSerie& s) {
    std::vector<double> xs;
    for (unsigned i = 0; i < s.GetPointsCount(); ++i)
        xs.push_back(s.Points().GetX(i));
    return xs;
}

// The chart has to exist before its axes are set up, since SetupAxes fails on a graph without a
// chart. The view gets its size first because its rectangle is handed to the graph.
struct Fixture {
    explicit Fixture(const std::u16string& xTitle = u"Time Stamp") {
        view.resize(600, 400);
        graph = std::make_unique<CGraph1>(&view, 0, view.rect());
        EXPECT_TRUE(graph->AddChart(0, 0, ""));
        const SerieConfig c = Config(u"S", xTitle);
        EXPECT_TRUE(graph->SetupAxes(0, 0, c.x, c.y));
        id = graph->AddSerie(7, 0, 0, c);
        EXPECT_GE(id, 0);
    }
    // Looks the series up by id on each call and dereferences the result unchecked, so it is only
    // for use while the series is still in the chart.
    CChartSerie& Serie() { return *Chart().GetSerie(static_cast<unsigned>(id)); }
    CChartCtrl& Chart() { return *graph->GetChart(0, 0); }
    // Declared before the graph so that it is destroyed after it; the graph is built on a pointer
    // to this widget.
    QWidget view;
    std::unique_ptr<CGraph1> graph;
    int id = -1;
};
} // namespace

TEST(Graph1, PointsAreCorrectedTrimmedOrDroppedByTheSeriesAxisAndLimit) {
    struct Case {
        const char* what;
        std::u16string title;
        unsigned limit;
        std::vector<double> sent;
        std::vector<double> stored; // the series keeps its points ordered by X
    };
    // A step back adds a lasting shift: 105 then 100 gives 105 - 100 + 0.002 = 5.002, so 100 is
    // stored as 105.002 and 101 as 106.002. Trimming runs before an insert, once the count is
    // above the limit, and drops a fifth of the limit but at least one point. With limit 10, the
    // twelfth point finds 11 stored, drops 1 and 2, and leaves 3 to 12.
    const std::vector<Case> cases = {
        {"time going back lands after the largest X, later points keep the shift",
         u"Time Stamp",
         1000,
         {105.0, 100.0, 101.0},
         {105.0, 105.002, 106.002}},
        {"UE time is corrected alike", u"UE Time Stamp", 1000, {10, 9, 9.5}, {10, 10.002, 10.502}},
        {"a step back within 1e-6 is no step", u"Time Stamp", 1000, {5, 5 - 5e-7}, {5 - 5e-7, 5}},
        {"other axes take x as it comes", u"Value", 1000, {105.0, 100.0}, {100.0, 105.0}},
        {"ARFCN 0 empties the series", u"ARFCN", 1000, {5, 6, 0}, {}},
        {"ARFCN near 0 empties it too", u"ARFCN", 1000, {5, 1e-7}, {}},
        {"ARFCN 0.001 is a point", u"ARFCN", 1000, {5, 0.001}, {0.001, 5}},
        {"a limit below 5 still trims one point", u"Value", 3, {1, 2, 3, 4, 5, 6}, {3, 4, 5, 6}},
        {"limit 0 keeps only the newest", u"Value", 0, {1, 2, 3}, {3}},
        {"a fifth of the limit goes at once",
         u"Value",
         10,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new graph for each case, so no time shift or stored point carries over from the
        // previous one.
        Fixture f(c.title);
        f.graph->SetPointLimit(c.limit);
        for (double x : c.sent)
            f.graph->AddPoints(std::vector<GraphPoint>{Point(7, x, 0, u"S")});
        const std::vector<double> xs = Xs(f.Serie());
        // Stops the test on a size mismatch, because the loop below indexes the expected list by
        // the stored count.
        ASSERT_EQ(xs.size(), c.stored.size());
        for (size_t i = 0; i < xs.size(); ++i)
            EXPECT_NEAR(xs[i], c.stored[i], 1e-9) << i;
    }
}

TEST(Graph1, DefaultSizedLimitTrimsTwentyThousandAtOnce) {
    Fixture f(u"Value");
    f.graph->SetPointLimit(100000);
    std::vector<GraphPoint> batch;
    for (int i = 0; i < 100001; ++i)
        batch.push_back(Point(7, i));
    f.graph->AddPoints(batch);
    // The count may stand one above the limit: when the last point of the batch arrived, exactly
    // 100000 were stored, which is not yet too many.
    ASSERT_EQ(f.Serie().GetPointsCount(), 100001u);
    f.graph->AddPoints(std::vector<GraphPoint>{Point(7, 100001)});
    // The next point finds 100001 stored, drops 100000 / 5 = 20000 and is then added: 100001 -
    // 20000 + 1 = 80002. The dropped ones are the smallest X, 0 to 19999.
    EXPECT_EQ(f.Serie().GetPointsCount(), 80002u);
    EXPECT_EQ(f.Serie().Points().GetX(0), 20000);
}

TEST(Graph1, OneNumberFeedingTwoSeriesReachesBothAndCountsTwice) {
    Fixture f(u"Value");
    const int second = f.graph->AddSerie(7, 0, 0, Config(u"T", u"Value"));
    const int other = f.graph->AddSerie(8, 0, 0, Config(u"U", u"Value"));
    GraphPoint p = Point(7, 3, 42);
    p.third = u"Real Index: 42";
    p.label = u"peak";
    f.graph->AddPoints(std::vector<GraphPoint>{p, Point(9, 4)});
    EXPECT_EQ(f.Serie().GetPointsCount(), 1u);
    EXPECT_EQ(f.Chart().GetSerie(second)->GetPointsCount(), 1u);
    EXPECT_EQ(f.Chart().GetSerie(other)->GetPointsCount(), 0u);
    // The counter goes up for each series a point is delivered to, so one point with two listening
    // series counts as 2. A number without a listener gets no entry at all, which is why 9 is
    // checked with count.
    EXPECT_EQ(f.graph->PointsAdded().at(7), 2u);
    EXPECT_EQ(f.graph->PointsAdded().count(9), 0u);
    // The point carries its message and tooltip text, and its label.
    SChartXYPoint stored = f.Serie().GetPoint(0);
    auto* data = dynamic_cast<CPointUserData*>(stored.userData);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->messageNumber, 42u);
    EXPECT_EQ(data->text, "Real Index: 42");
    ASSERT_EQ(f.Serie().Labels().count(0), 1u);
    EXPECT_EQ(f.Serie().Labels().at(0)->GetText(), "peak");
}

TEST(Graph1, TheTimeAxisFollowsTheNewestPoint) {
    struct Case {
        double latest, min, max;
    };
    // The axis starts at 0 .. 100. A point inside it but past 87.5 moves the range by half its
    // span, so 95 gives 50 .. 150. A point outside lands 37.5 above the new minimum: 200 gives
    // 162.5 and -10 gives -47.5. Exactly 87.5 still moves nothing.
    const std::vector<Case> cases = {
        {95, 50, 150}, {200, 162.5, 262.5}, {80, 0, 100}, {-10, -47.5, 52.5}, {87.5, 0, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latest);
        Fixture f(u"Value");
        f.graph->AddPoints(std::vector<GraphPoint>{Point(7, c.latest)});
        CChartAxis* bottom = f.Chart().GetBottomAxis();
        EXPECT_NEAR(bottom->GetMin(), c.min, 1e-9);
        EXPECT_NEAR(bottom->GetMax(), c.max, 1e-9);
        EXPECT_EQ(f.graph->GetLatestX(), c.latest);
    }
}

TEST(Graph1, CentringOnAMessageUsesTheBinarySearchCandidate) {
    CChartLogCapture log;
    Fixture f(u"Value");
    std::vector<GraphPoint> batch;
    // X equals the message number, so the expected centre shows directly which point was chosen.
    for (int i = 1; i <= 4; ++i)
        batch.push_back(Point(7, i * 10.0, static_cast<uint64_t>(i) * 10));
    f.graph->AddPoints(batch);
    CChartAxis* bottom = f.Chart().GetBottomAxis();
    // Set after the points are in, because adding them can move the axis. The span of 8 has to
    // survive each centring.
    bottom->SetMinMax(0, 8);
    struct Case {
        uint64_t number;
        double centre;
    };
    // 25 probes 20 then 30: the last probed is 30.
    for (const Case& c : std::vector<Case>{{30, 30}, {25, 30}, {5, 10}, {99, 40}, {10, 10}}) {
        SCOPED_TRACE(c.number);
        // True even for a number that no point has, as the last point probed is used instead. For
        // 5 the search probes 20 then 10; for 99 it probes 20, 30 and 40.
        EXPECT_TRUE(f.graph->CenterPoint(c.number));
        EXPECT_NEAR((bottom->GetMin() + bottom->GetMax()) / 2, c.centre, 1e-9);
        EXPECT_NEAR(bottom->GetMax() - bottom->GetMin(), 8, 1e-9);
    }
    // Without points the search has no candidate to fall back on, so centring fails and the latest
    // X returns to its "none" value.
    f.graph->ClearAllSeriesPoints();
    EXPECT_EQ(f.graph->GetLatestX(), CGraph1::kNoX);
    EXPECT_FALSE(f.graph->CenterPoint(30));
    EXPECT_EQ(
        log.Matching(LOG_LOCATION("CGraph1", "CenterPoint") "ShowMsg:30 failed, point not found",
                     20000)
            .size(),
        1u);
    // The index counts from zero: 2 is the third point, the one at X 30 that stood in for 25.
    EXPECT_EQ(
        log.Matching("ShowMsg:25 success. SerieId:" + std::to_string(f.id) + ", uPointIndex:2")
            .size(),
        1u);
}

TEST(Graph1, SeriesAndAxesOfBadConfigurationsOrCellsChangeNothing) {
    Fixture f(u"Value");
    SerieConfig bad = Config(u"B");
    bad.kind = 5;
    // Two refusals, one for the unknown kind and one for a cell without a chart. Both must happen
    // before the series or its listener is recorded, which the two counts below check.
    EXPECT_EQ(f.graph->AddSerie(3, 0, 0, bad), -1);
    EXPECT_EQ(f.graph->AddSerie(3, 0, 1, Config(u"B")), -1);
    EXPECT_EQ(f.graph->Listeners().count(3), 0u);
    EXPECT_EQ(f.Chart().Series().size(), 1u);
    // A second set-up keeps the first axes.
    EXPECT_FALSE(f.graph->SetupAxes(0, 0, Axis(u"other", 5, 6), Axis(u"y", 1, 2)));
    EXPECT_EQ(f.Chart().GetBottomAxis()->GetMin(), 0);
    EXPECT_EQ(f.Chart().GetBottomAxis()->GetLabel().text, "Value");
    EXPECT_FALSE(f.graph->AddChart(0, 0, "again"));
    EXPECT_FALSE(f.graph->AddChart(1, 0, "other cell"));
    EXPECT_FALSE(f.graph->RemoveSerie(9999));

    QWidget view;
    CGraph1 fresh(&view, 0, QRect(0, 0, 100, 100));
    EXPECT_FALSE(fresh.SetupAxes(0, 0, Axis(u"x"), Axis(u"y")));
    ASSERT_TRUE(fresh.AddChart(0, 0, ""));
    // A refused kind must leave no half-made configuration behind; otherwise the valid set-up that
    // follows would be turned away as a second one.
    EXPECT_FALSE(fresh.SetupAxes(0, 0, Axis(u"x", 0, 1, 5), Axis(u"y")));
    EXPECT_FALSE(fresh.HasAxisConfig());
    EXPECT_TRUE(fresh.SetupAxes(0, 0, Axis(u"x", 0, 1, 4), Axis(u"y", 0, 1, 3)));
    EXPECT_EQ(fresh.GetChart(0, 0)->GetBottomAxis()->GetKind(), CChartAxis::kSysTime);
    EXPECT_EQ(fresh.GetChart(0, 0)->GetLeftAxis()->GetKind(), CChartAxis::kTime);
}

TEST(Graph1, SeriesKindsStyleTitleAndRemoval) {
    Fixture f(u"Value");
    CChartCtrl& chart = f.Chart();
    EXPECT_EQ(chart.GetBackColor(), RGB(26, 31, 38));
    EXPECT_EQ(chart.GetControlId(), CGraph1::kFirstControlId);
    EXPECT_EQ(f.Serie().GetColor(), 0x00FFFFu);
    SerieConfig bar = Config(u"Bars", u"Value", 2, -200, 10);
    bar.colour = 0x00FF00;
    const int barId = f.graph->AddSerie(8, 0, 0, bar);
    ASSERT_GE(barId, 0);
    EXPECT_EQ(chart.GetSerie(barId)->GetKind(), CChartSerie::kBarSerie);
    EXPECT_GE(f.graph->AddSerie(9, 0, 0, Config(u"Pts", u"Value", 0)), 0);
    EXPECT_GE(f.graph->AddSerie(9, 0, 0, Config(u"Line", u"Value", 1)), 0);
    // The left axis spans every series' initial range.
    EXPECT_EQ(chart.GetLeftAxis()->GetMin(), -200);
    EXPECT_EQ(chart.GetLeftAxis()->GetMax(), 10);

    f.graph->UpdateTitle(0, 0);
    // The title joins the names in the order the series were added. It stays hidden while there
    // are series and becomes visible, with empty text, once the last is gone.
    EXPECT_EQ(chart.GetTitle().text, "S, Bars, Pts, Line");
    EXPECT_FALSE(chart.GetTitle().visible);
    std::vector<std::string> names;
    std::string name;
    // The name is pushed only after a call has returned true, so the failing call that ends the
    // walk adds nothing.
    for (bool more = f.graph->GetFirstSerieName(0, 0, name); more;
         more = f.graph->GetNextSerieName(name))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"S", "Bars", "Pts", "Line"}));

    f.graph->AddPoints(std::vector<GraphPoint>{Point(7, 50), Point(8, 30)});
    EXPECT_EQ(f.graph->GetLatestX(), 50);
    EXPECT_TRUE(f.graph->RemoveSerieByName(0, 0, "S"));
    // The latest X is worked out again from the series that remain: 50 belonged to the removed
    // one, which leaves 30.
    EXPECT_EQ(f.graph->GetLatestX(), 30);
    EXPECT_FALSE(f.graph->RemoveSerieByName(0, 0, "S"));
    f.graph->ShowAllSerieLabels(0, 0, true);
    EXPECT_TRUE(f.graph->AreAllSerieLabelsShown(0, 0));
    f.graph->ShowAllSerieLabels(0, 0, false);
    EXPECT_FALSE(f.graph->AreAllSerieLabelsShown(0, 0));
    f.graph->ShowSerieLabelsByName(0, 0, "Bars", true);
    EXPECT_TRUE(chart.GetSerie(barId)->AreLabelsVisible());
    f.graph->RemoveAllSeries(0, 0);
    EXPECT_EQ(f.graph->GetLatestX(), CGraph1::kNoX);
    // With no series left the answer is true, although labels had been switched off before.
    EXPECT_TRUE(f.graph->AreAllSerieLabelsShown(0, 0));
    f.graph->UpdateTitle(0, 0);
    EXPECT_EQ(chart.GetTitle().text, "");
    EXPECT_TRUE(chart.GetTitle().visible);
}

TEST(Graph1, TimeOffsetsResetAndTheDestructorReports) {
    CChartLogCapture log;
    {
        // The scope ends the graph's life here, since the log lines checked at the end are written
        // by its destructor.
        Fixture f;
        f.graph->AddPoints(std::vector<GraphPoint>{Point(7, 10), Point(7, 5)});
        f.graph->ResetTimeOffsets();
        f.graph->AddPoints(std::vector<GraphPoint>{Point(7, 11)});
        const std::vector<double> xs = Xs(f.Serie());
        ASSERT_EQ(xs.size(), 3u);
        EXPECT_NEAR(xs[1], 10.002, 1e-9);
        // The 5 was stored as 10.002 with a shift of 5.002. Had the reset not cleared that shift,
        // 11 would come out as 16.002.
        EXPECT_EQ(xs[2], 11);
    }
    {
        QWidget view;
        CGraph1 idle(&view, 0, QRect(0, 0, 10, 10));
    }
    // The count of 3 covers points from before and after the reset, so resetting the offsets does
    // not touch the counters.
    EXPECT_EQ(log.Matching("CGraph1::~CGraph1 (L1) :nEnum:7, nAdded2Graph:3", 20000).size(), 1u);
    EXPECT_EQ(log.Matching("CGraph1::~CGraph1 (L1) :Graph's Listen Enum:7").size(), 1u);
    EXPECT_EQ(log.Matching("CGraph1::~CGraph1 (L1) :No Point added to Graph").size(), 1u);
}
