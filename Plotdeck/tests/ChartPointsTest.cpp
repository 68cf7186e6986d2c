// The point store and the series' point rules: growth, ordering, front removal, shared user data,
// the packed word, allocation failure, bad coordinates, hit tests and labels.
#include "Plotdeck/Graph/ChartCtrl/ChartAxis.h"
#include "Plotdeck/Graph/ChartCtrl/ChartPointsArray.h"
#include "Plotdeck/Graph/ChartCtrl/ChartSerie.h"
#include "Plotdeck/Graph/ChartCtrl/ChartServices.h"
#include "Plotdeck/Graph/GraphUserData.h"
#include "Plotdeck/tests/ChartTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>

namespace {
// Adds one to an outside counter when it is destroyed, so a test can tell when the last reference
// went. The counter must outlive each object that points to it.
struct CCountedData : SChartPointUserData {
    explicit CCountedData(int* deleted) : m_deleted(deleted) {}
    ~CCountedData() override { ++*m_deleted; }
    int* m_deleted;
};
} // namespace

TEST(ChartPoints, CapacityDoublesThenGrowsByTenThousand) {
    CChartPointsArray points;
    EXPECT_EQ(points.GetCapacity(), 1000u);
    // Starts with the initial capacity and gets an entry only when the capacity changes, so it
    // lists each growth step once.
    std::vector<unsigned> seen{points.GetCapacity()};
    // A step comes with the first point that no longer fits: point 1001 gives 2000, point 16001
    // gives 26000, and point 36001, the last one here, gives 46000.
    for (int i = 0; i < 36001; ++i) {
        points.AddPoint(SChartXYPoint(i, i));
        if (points.GetCapacity() != seen.back())
            seen.push_back(points.GetCapacity());
    }
    EXPECT_EQ(seen, (std::vector<unsigned>{1000, 2000, 4000, 8000, 16000, 26000, 36000, 46000}));
    points.Clear();
    EXPECT_EQ(points.GetCapacity(), 1000u);
    EXPECT_EQ(points.GetPointsCount(), 0u);
}

TEST(ChartPoints, OrderedInsertionAndExtremes) {
    CChartPointsArray points;
    // The red part of the colour tags a point's origin: 1 for the first four, then 2, 3 and 4.
    // That tells the two points at X 3 apart.
    for (double x : {1.0, 2.0, 3.0, 5.0})
        points.AddPoint(SChartXYPoint(x, x * 10, RGB(1, 0, 0)));
    points.AddPoint(SChartXYPoint(4, -7, RGB(2, 0, 0))); // before the first larger X
    points.AddPoint(SChartXYPoint(3, 99, RGB(3, 0, 0))); // after the equal one
    points.AddPoint(SChartXYPoint(6, 0, RGB(4, 0, 0)));  // appended
    std::vector<double> xs;
    for (unsigned i = 0; i < points.GetPointsCount(); ++i)
        xs.push_back(points.GetX(i));
    EXPECT_EQ(xs, (std::vector<double>{1, 2, 3, 3, 4, 5, 6}));
    // Indices 2 and 3 both hold X 3. Colour 3 at index 3 shows that a new point goes behind an
    // equal one already stored.
    EXPECT_EQ(points.GetColour(3), RGB(3, 0, 0));
    EXPECT_EQ(points.GetColour(4), RGB(2, 0, 0));
    double lo, hi;
    // Both extremes came in with points inserted in the middle, so insertion has to update them
    // just as appending does.
    ASSERT_TRUE(points.GetMinMaxY(lo, hi));
    EXPECT_EQ(lo, -7);
    EXPECT_EQ(hi, 99);
    // A new ordering applies to the points already stored. The point with Y -7 moves from index 4
    // to index 0 and takes its colour along.
    points.SetOrdering(CChartPointsArray::kOrderByY);
    EXPECT_EQ(points.GetY(0), -7);
    EXPECT_EQ(points.GetColour(0), RGB(2, 0, 0));
}

TEST(ChartPoints, InsertionIntoAFullBufferGrowsByOne) {
    CChartPointsArray points;
    // Fills the initial capacity of 1000 exactly, so the next point cannot go in without a new
    // buffer.
    for (int i = 1; i <= 1000; ++i)
        points.AddPoint(SChartXYPoint(i, 0));
    points.AddPoint(SChartXYPoint(0.5, 0));
    // Appending to a full buffer of 1000 would give 2000; an insertion before existing points
    // gives just 1001.
    EXPECT_EQ(points.GetCapacity(), 1001u);
    EXPECT_EQ(points.GetX(0), 0.5);
    EXPECT_EQ(points.GetX(1000), 1000);
}

TEST(ChartPoints, FrontRemovalMovesSideDataAndExtremes) {
    CChartPointsArray points;
    // Point 0 holds the maximum, 100. Once it is removed the extremes must be found again among
    // the points left, Y 2 to 9.
    for (int i = 0; i < 10; ++i)
        points.AddPoint(SChartXYPoint(i, i == 0 ? 100 : i));
    points.SetUserData(5, new CPointUserData(55, "five"));
    points.SetUserData(1, new CPointUserData(11, "one"));
    points.RemovePointsFromBegin(2);
    EXPECT_EQ(points.GetPointsCount(), 8u);
    double lo, hi;
    points.GetMinMaxY(lo, hi);
    EXPECT_EQ(lo, 2);
    EXPECT_EQ(hi, 9);
    // The point set at index 5 is now at 5 - 2 = 3. The data of index 1 went with its point, so
    // the new index 0, formerly 2, has none.
    SChartXYPoint moved = points.GetAt(3);
    auto* data = dynamic_cast<CPointUserData*>(moved.userData);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->messageNumber, 55u);
    EXPECT_EQ(data->text, "five");
    EXPECT_EQ(points.GetAt(0).userData, nullptr);
    points.RemovePointsFromBegin(100); // more than the count: all of them
    EXPECT_EQ(points.GetPointsCount(), 0u);
}

TEST(ChartPoints, SharedUserDataIsFreedOnce) {
    int deleted = 0;
    {
        CChartPointsArray points;
        auto* data = new CCountedData(&deleted);
        {
            SChartXYPoint point(1, 2, 0, data); // holds the creator's reference
            points.AddPoint(point);
            SChartXYPoint copy = points.GetAt(0);
            SChartXYPoint another;
            // Assigns to an existing point instead of constructing from one, so that copy
            // assignment has to count its reference too.
            another = copy;
            EXPECT_EQ(another.userData, data);
            // One reference each for point, the store, copy and another. The end of the block
            // drops three of them and leaves the store's.
            EXPECT_EQ(data->m_refCount, 4);
        }
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(data->m_refCount, 1);
        points.RemovePointsFromBegin(1);
        EXPECT_EQ(deleted, 1);
    }
    // The store is destroyed after its point was removed, and the counter stays at 1: no second
    // release.
    EXPECT_EQ(deleted, 1);
    {
        CChartPointsArray points;
        points.AddPoint(SChartXYPoint(1, 2));
        points.SetUserData(0, new CCountedData(&deleted)); // the point takes the reference
        // Replacing the data with null releases the old object at once, which takes the counter
        // from 1 to 2.
        points.SetUserData(0, nullptr);
        EXPECT_EQ(deleted, 2);
    }
}

TEST(ChartPoints, MessageNumbersAndColoursInTheWord) {
    CChartPointsArray points;
    const uint64_t big = 0xFFFFFFFFFFFFull; // does not fit the 48 bits
    points.AddPoint(SChartXYPoint(0, 0, RGB(9, 9, 9)));
    // One below big, so the two points stand on either side of the limit. Both numbers must read
    // back unchanged, whichever way they are kept.
    points.SetUserData(0, new CPointUserData(0xFFFFFFFFFFFEull, ""));
    points.AddPoint(SChartXYPoint(1, 0, RGB(8, 8, 8)));
    auto* large = new CPointUserData(big, "large");
    points.SetUserData(1, large);
    uint64_t number = 0;
    ASSERT_TRUE(points.GetMessageNumber(0, number));
    EXPECT_EQ(number, 0xFFFFFFFFFFFEull);
    ASSERT_TRUE(points.GetMessageNumber(1, number));
    EXPECT_EQ(number, big);
    SChartXYPoint kept = points.GetAt(1);
    EXPECT_EQ(kept.userData, large); // held as it was
    EXPECT_EQ(points.GetColour(0), RGB(9, 9, 9));
    // Two doubles and one 8-byte word make 24 bytes a point. For the capacity of 1000 and 4096
    // bytes of extras the bound is 28096, which leaves no room for an object per point.
    EXPECT_LE(points.HeapBytes(), 24u * 1000 + 4096);
    // Colours past the table sit beside the points.
    CChartPointsArray many;
    // Each point gets a colour equal to its index: 70000 different ones, more than 16 bits can
    // number.
    for (unsigned i = 0; i < 70000; ++i)
        many.AddPoint(SChartXYPoint(i, 0, i));
    // The first, the two around 65535, and the last, so both ways of keeping a colour are read.
    for (unsigned i : {0u, 65534u, 65535u, 69999u})
        EXPECT_EQ(many.GetColour(i), i);
}

TEST(ChartPoints, AllocationFailureKeepsThePointsAndQueuesOneBox) {
    CChartLogCapture log;
    CCountingNotifier notifier;
    std::vector<ChartServices::Call> queued;
    // Calls are collected here instead of run. The former poster is kept because the setting is
    // shared by the process and must be put back.
    ChartServices::Poster previous =
        ChartServices::SetPoster([&](ChartServices::Call c) { queued.push_back(std::move(c)); });
    // Fails only the growth from 1000 to 2000; the initial buffer of 1000 is still allocated.
    ChartServices::SetAllocationFault([](size_t n) { return n == 2000; });
    CChartPointsArray points;
    for (int i = 0; i < 1000; ++i)
        points.AddPoint(SChartXYPoint(i, i));
    EXPECT_THROW(points.AddPoint(SChartXYPoint(1000, 1)), std::bad_alloc);
    ChartServices::SetAllocationFault({});
    ChartServices::SetPoster(previous);
    // The larger buffer must be obtained before anything changes: count, capacity and values are
    // as they were before the failed call.
    EXPECT_EQ(points.GetPointsCount(), 1000u);
    EXPECT_EQ(points.GetCapacity(), 1000u);
    EXPECT_EQ(points.GetY(999), 999);
    EXPECT_TRUE(notifier.texts.empty()); // nothing modal inside the caller
    ASSERT_EQ(queued.size(), 1u);
    // Running the queued call by hand is what shows the box, so the notifier has its text only
    // from here on.
    queued[0]();
    ASSERT_EQ(notifier.texts.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins this way. The address after 0x varies and is left out.
    EXPECT_EQ(notifier.texts[0].rfind("std::bad_alloc\nCChartPointsArray<T>::AddPoint: Allocation "
                                      "failed: new T[2000]. m_pPoints:0x",
                                      0),
              0u);
    // The text names the capacity that was tried, 2000, while the store itself still has 1000.
    EXPECT_NE(notifier.texts[0].find("m_iMaxPoints:2000, m_iCurrentPoints:1000"),
              std::string::npos);
    EXPECT_EQ(
        log.Matching(std::string(LOG_LOCATION("CChartPointsArray", "AddPoint")) + "std::bad_alloc",
                     LOG_ERROR)
            .size(),
        1u);
    points.AddPoint(SChartXYPoint(1000, 1)); // the next try succeeds
    EXPECT_EQ(points.GetCapacity(), 2000u);
}

namespace {
// Axes where a value is its pixel: x right from 0, y up from 1000.
struct CPixelAxes {
    CPixelAxes() {
        bottom.Attach(nullptr, 1);
        bottom.SetAxisSize(0, 1000);
        bottom.SetMinMax(0, 1000);
        left.Attach(nullptr, 0);
        // Runs from pixel 1000 down to 0, so value v lies at pixel 1000 - v. Y 500 falls on pixel
        // 500, which lets the hit tests use the same number for both.
        left.SetAxisSize(1000, 0);
        left.SetMinMax(0, 1000);
    }
    CChartStandardAxis bottom;
    CChartStandardAxis left;
};
} // namespace

TEST(ChartSeries, BadCoordinatesAreNotStoredAndWarnOnce) {
    CChartLogCapture log;
    // Declared before the series, which gets pointers to these axes, so the axes are destroyed
    // after it.
    CPixelAxes axes;
    CChartLineSerie serie(nullptr);
    serie.SetAxes(&axes.left, &axes.bottom);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(serie.AddPoint(SChartXYPoint(nan, 1)));
    EXPECT_FALSE(serie.AddPoint(SChartXYPoint(1, inf)));
    EXPECT_TRUE(serie.AddPoint(SChartXYPoint(1, 1)));
    EXPECT_EQ(serie.GetPointsCount(), 1u);
    // Two points were refused, one for its X and one for its Y, but the series warns only the
    // first time.
    EXPECT_EQ(log.Matching(LOG_LOCATION("CChartSerie", "AddPoint"), LOG_WARN).size(), 1u);
}

TEST(ChartSeries, LineHitTests) {
    CPixelAxes axes;
    CChartLineSerie line(nullptr);
    line.SetAxes(&axes.left, &axes.bottom);
    for (double x : {100.0, 200.0, 300.0})
        line.AddPoint(SChartXYPoint(x, 500));
    // The line lies on pixel row 500: a click at 503 is 3 pixels off and hits, one at 504 misses.
    // An index of -1 means that the segment was hit but neither of its ends.
    struct Case {
        int x, y;
        bool hit;
        int index;
    } cases[] = {
        {150, 503, true, -1},                       // 3 pixels off the segment, far from both ends
        {150, 504, false, -1}, {104, 502, true, 0}, // near the first end
        {196, 500, true, 1},                        // near the second end
        {200, 500, true, 1},  // both segments' shared end: the second end of the first wins
        {50, 500, false, -1}, // beyond the first point
    };
    for (const Case& c : cases) {
        // No case expects 7, so a hit that leaves the index unset fails. After a miss the index is
        // not checked.
        int index = 7;
        EXPECT_EQ(line.IsPointOnSerie(CChartPoint{c.x, c.y}, index), c.hit) << c.x << "," << c.y;
        if (c.hit) {
            EXPECT_EQ(index, c.index) << c.x << "," << c.y;
        }
    }
}

TEST(ChartSeries, MarkerHitsComeFirstAndUseFivePixels) {
    CPixelAxes axes;
    CChartPointsPlusLineSerie ppl(nullptr);
    ppl.SetAxes(&axes.left, &axes.bottom);
    ppl.AddPoint(SChartXYPoint(100, 500));
    ppl.AddPoint(SChartXYPoint(120, 500));
    int index = -1;
    // Five pixels off in both directions still hits, though the distance is about 7: each axis is
    // measured by itself.
    EXPECT_TRUE(ppl.IsPointOnSerie(CChartPoint{105, 495}, index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(ppl.IsPointOnSerie(CChartPoint{110, 502}, index)); // the segment only
    EXPECT_EQ(index, -1);                                          // 10 pixels from either end
    CChartPointsSerie points(nullptr);
    points.SetAxes(&axes.left, &axes.bottom);
    points.AddPoint(SChartXYPoint(100, 500));
    EXPECT_TRUE(points.IsPointOnSerie(CChartPoint{95, 505}, index));
    // Six pixels to the left is one too many, and this series has no line that could be hit
    // instead.
    EXPECT_FALSE(points.IsPointOnSerie(CChartPoint{94, 500}, index));
}

TEST(ChartSeries, FrontRemovalShiftsLabels) {
    CPixelAxes axes;
    CChartPointsSerie serie(nullptr);
    serie.SetAxes(&axes.left, &axes.bottom);
    for (int i = 0; i < 40; ++i)
        serie.AddPoint(SChartXYPoint(i, i));
    serie.CreateBalloonLabel(5, "five");
    serie.CreateBalloonLabel(30, "thirty");
    serie.CreateBalloonLabel(30, "again"); // replaces the label there
    // Labels go by point index: the one at 30 moves to 10, and the one at 5 goes with its point.
    serie.RemovePointsFromBegin(20);
    ASSERT_EQ(serie.Labels().size(), 1u);
    EXPECT_EQ(serie.Labels().begin()->first, 10u);
    EXPECT_EQ(serie.Labels().begin()->second->GetText(), "again");
    // After trims, labels are set and read by the new indices.
    serie.CreateBalloonLabel(15, "fifteen");
    // The label at 15 moves to 10 and "again" moves from 10 to 5, where the next label replaces
    // it.
    serie.RemovePointsFromBegin(5);
    serie.CreateBalloonLabel(5, "new five");
    const auto labels = serie.Labels();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels.at(5)->GetText(), "new five"); // replaced "again"
    EXPECT_EQ(labels.at(10)->GetText(), "fifteen");
    // Only 15 points are left, so this removes them all, and no label may stay behind.
    serie.RemovePointsFromBegin(100);
    EXPECT_TRUE(serie.Labels().empty());
    serie.AddPoint(SChartXYPoint(1, 1));
    // Index 0 means the first point again; the earlier removals must not shift labels set after
    // the series was emptied.
    serie.CreateBalloonLabel(0, "fresh");
    EXPECT_EQ(serie.Labels().at(0)->GetText(), "fresh");
    serie.ClearSerie();
    EXPECT_TRUE(serie.Labels().empty());
    EXPECT_EQ(serie.GetPointsCount(), 0u);
}

// A point ordered in before the last moves the labels after it along, after a trim as well.
TEST(ChartSeries, OrderedInsertionMovesLaterLabels) {
    CPixelAxes axes;
    CChartPointsSerie serie(nullptr);
    serie.SetAxes(&axes.left, &axes.bottom);
    serie.SetSeriesOrdering(CChartPointsArray::kOrderByX);
    for (int i = 0; i < 20; ++i)
        serie.AddPoint(SChartXYPoint(i * 10, i));
    serie.CreateBalloonLabel(12, "at 120");
    serie.CreateBalloonLabel(17, "at 170");
    serie.RemovePointsFromBegin(10); // 100..190 left; the labels at 2 and 7
    // Goes in behind 140 at index 5. The label at 2 lies before it and stays, the one at 7 moves
    // to 8.
    serie.AddPoint(SChartXYPoint(145, 0));
    const auto labels = serie.Labels();
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(labels.at(2)->GetText(), "at 120");
    EXPECT_EQ(labels.at(8)->GetText(), "at 170");
    EXPECT_EQ(serie.GetPointsCount(), 11u);
}

TEST(ChartSeries, VisiblePointsByBinarySearch) {
    CPixelAxes axes;
    // The lower limit lies between two points and the upper one on a point: the first visible is
    // 11, and 20 still counts.
    axes.bottom.SetMinMax(10.5, 20);
    CChartPointsSerie serie(nullptr);
    serie.SetAxes(&axes.left, &axes.bottom);
    unsigned first = 0, last = 0;
    // With no points there is no range to give, so the answer is false.
    EXPECT_FALSE(serie.GetVisiblePoints(first, last));
    for (int i = 0; i < 40; ++i)
        serie.AddPoint(SChartXYPoint(i, i));
    ASSERT_TRUE(serie.GetVisiblePoints(first, last));
    EXPECT_EQ(first, 11u);
    EXPECT_EQ(last, 20u);
}
