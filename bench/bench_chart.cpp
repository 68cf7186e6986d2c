// Chart engine speed: a full refresh of a 1600x900 chart with one points-plus-line series drawn as
// the RSRP series is (diamond 5x5), and the memory of the point store.
#include "Plotdeck/Graph/ChartCtrl/ChartCtrl.h"
#include "Plotdeck/Graph/ChartCtrl/ChartPointsArray.h"
#include "Plotdeck/Graph/GraphUserData.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <malloc.h>
#include <random>
#include <vector>

namespace {
// COLORREF keeps red in the lowest byte, so this is full red and full green.
constexpr COLORREF kYellow = 0x00FFFF;
constexpr COLORREF kAquamarine = 0x7FFFD4;

// A chart with n random-walk points; alternating gives every second point the other colour, as
// the power-saving series has it.
struct CBenchChart {
    CBenchChart(size_t n, bool alternating) {
        chart.resize(1600, 900);
        chart.SetBackColor(RGB(26, 31, 38));
        chart.GetTitle().visible = false;
        bottom = chart.CreateStandardAxis(CChartCtrl::kBottom);
        left = chart.CreateStandardAxis(CChartCtrl::kLeft);
        // The limit is far above what the largest case needs: a million points at 0.05 apart span
        // 50000.
        bottom->SetMaxSpan(1e12);
        left->SetMaxSpan(1e12);
        serie = chart.CreatePointsPlusLineSerie();
        serie->SetPointType(CChartSerie::kDiamond);
        serie->SetPointSize(5, 5);
        // The fixed seed gives the same walk in every run, so timings can be compared.
        std::mt19937 rng(7);
        std::normal_distribution<double> step(0, 0.5);
        double y = -90;
        // Refreshing is off while points are added and the axes set, so that filling the chart
        // does not draw it again and again.
        chart.EnableRefresh(false);
        for (size_t i = 0; i < n; ++i) {
            // The walk stays between -140 and -40. The left axis shows -145 to -35, so every point
            // lies in view with 5 units to spare and none is skipped for being outside.
            y = std::clamp(y + step(rng), -140.0, -40.0);
            serie->AddPoint(SChartXYPoint(static_cast<double>(i) * 0.05, y,
                                          alternating && (i % 2) ? kAquamarine : kYellow));
        }
        bottom->SetMinMax(0, static_cast<double>(n) * 0.05);
        left->SetMinMax(-145, -35);
        chart.EnableRefresh(true);
    }
    CChartCtrl chart;
    // These pointers come from the chart and are not freed here; they must not be used after it is
    // gone.
    CChartAxis* bottom;
    CChartAxis* left;
    CChartPointsPlusLineSerie* serie;
};

// Takes a copy because sorting reorders it. An even count gives the upper of the two middle
// values, so 1, 2, 3, 4 yields 3; an empty list gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Calls the refresh directly, so the time covers the drawing itself and no wait for the event
// loop.
double RefreshMs(CChartCtrl& chart) {
    const auto start = std::chrono::steady_clock::now();
    chart.RefreshCtrl();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}
} // namespace

// /1000000: one colour. /100000: two alternating colours, with the time of drawing every point.
static void BM_FullRedraw(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    // The point count also selects the colouring, so a new Arg gets one colour unless it is
    // exactly 100000.
    const bool alternating = n == 100000;
    CBenchChart bench(n, alternating);
    std::vector<double> times;
    for (auto _ : state)
        times.push_back(RefreshMs(bench.chart));
    // The median keeps a single slow redraw, such as a first one, from shifting the figure.
    state.counters["redraw_ms"] = Median(times);
    if (alternating) {
        // Switched only after the timed loop, so redraw_ms is measured with the series' default
        // drawing. The five extra redraws go into their own counter.
        bench.serie->SetReducedDrawing(false);
        std::vector<double> every;
        for (int i = 0; i < 5; ++i)
            every.push_back(RefreshMs(bench.chart));
        state.counters["every_point_ms"] = Median(every);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_FullRedraw)->Arg(1000000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Heap growth of a full array of 1,006,000 points with message numbers and two colours.
static void BM_PointStore(benchmark::State& state) {
    constexpr unsigned kPoints = 1006000;
    double perPoint = 0;
    for (auto _ : state) {
        const struct mallinfo2 before = mallinfo2();
        {
            // The inner scope destroys the array before the next iteration takes its starting
            // figure; the second reading is made while the array is still alive.
            auto points = std::make_unique<CChartPointsArray>();
            for (unsigned i = 0; i < kPoints; ++i) {
                points->AddPoint(
                    SChartXYPoint(i * 0.05, -90 + (i % 50), i % 2 ? kAquamarine : kYellow));
                // The point must be added first, since user data is attached by its index. These
                // objects are part of the measured growth.
                points->SetUserData(i, new CPointUserData(1000000000ull + i, ""));
            }
            const struct mallinfo2 after = mallinfo2();
            // uordblks counts bytes in use in the ordinary heap and hblkhd those in blocks mapped
            // separately. Large arrays usually land in the second, so either figure alone would
            // miss part of the store.
            const double grown = static_cast<double>((after.uordblks + after.hblkhd) -
                                                     (before.uordblks + before.hblkhd));
            perPoint = grown / kPoints;
            benchmark::DoNotOptimize(points->GetCapacity());
        }
    }
    // Rounds to one decimal: 47.26 becomes 473 / 10 = 47.3.
    state.counters["bytes_per_point"] = std::round(perPoint * 10) / 10;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}
// Three iterations are enough because the result is a size, not a time; the counter shows the last
// one.
BENCHMARK(BM_PointStore)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    // Must be set before QApplication is built, which picks its platform then. The offscreen
    // platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need a living QApplication, so this main creates one before the benchmarks run and
    // keeps it until they are done.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
