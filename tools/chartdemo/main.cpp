// chartdemo [--points N] [--size WxH] [--wheel] [--grab file.ppm] [--exit]: a chart with a
// wall-clock bottom axis and one points-plus-line series of N random-walk points; prints the time
// of a full redraw and, with --wheel, the bottom range before and after one wheel step forward at
// the plot centre; writes the surface as a PPM file.
#include "Plotdeck/Graph/ChartCtrl/ChartCtrl.h"
#include "Plotdeck/Graph/ChartMouseListeners.h"
#include "Plotdeck/Graph/GraphUserData.h"

#include <QApplication>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {
// Stands in for a grid of charts with a single cell at row 0, column 0. The mouse listener is
// built on it; with no chart set, the chart lookups answer null, empty or false.
class CDemoOwner : public IChartOwner {
public:
    CChartCtrl* GetChart(int row, int column) override {
        return row == 0 && column == 0 ? chart : nullptr;
    }
    // The group is read from the user data hung on the chart. If that is absent or of another
    // type, the dynamic_cast gives null and the chart counts as in no group.
    std::vector<CChartCtrl*> GetChartsOfGroup(int group) override {
        auto* data = chart ? dynamic_cast<CChartUserData*>(chart->GetUserData()) : nullptr;
        return data && data->group == group ? std::vector<CChartCtrl*>{chart}
                                            : std::vector<CChartCtrl*>{};
    }
    // Row and column are set to 0 even when the series is unknown, so only the return value tells
    // whether it was found.
    bool GetSerieCell(unsigned id, int& row, int& column) override {
        row = column = 0;
        return chart && chart->GetSerie(id);
    }
    Platform::WindowHandle GetViewWindow() override { return 0; }
    CChartCtrl* chart = nullptr;
};

// Binary PPM: a text header, then rows from the top down, three bytes a pixel without padding, so
// 1600 pixels make 4800 bytes a row. The fclose result counts because buffered bytes may be
// written only then.
bool WritePpm(const QImage& image, const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%d %d\n255\n", image.width(), image.height());
    std::vector<unsigned char> row(static_cast<size_t>(image.width()) * 3);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            row[3 * x] = static_cast<unsigned char>(qRed(p));
            row[3 * x + 1] = static_cast<unsigned char>(qGreen(p));
            row[3 * x + 2] = static_cast<unsigned char>(qBlue(p));
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

void Usage() {
    std::fprintf(
        stderr,
        "usage: chartdemo [--points N] [--size WxH] [--wheel] [--grab file.ppm] [--exit]\n");
}
} // namespace

int main(int argc, char** argv) {
    // Qt takes its own options out of argc and argv here, so the loop below must come after it.
    QApplication app(argc, argv);
    long points = 100000;
    int width = 1600, height = 900;
    bool wheel = false, quit = false;
    const char* grab = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without its value fails the i + 1 test and ends in the usage
        // branch.
        if (a == "--points" && i + 1 < argc)
            points = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) {
                Usage();
                return 2;
            }
        } else if (a == "--wheel")
            wheel = true;
        else if (a == "--grab" && i + 1 < argc)
            grab = argv[++i];
        else if (a == "--exit")
            quit = true;
        else {
            Usage();
            return 2;
        }
    }
    // Zero points is accepted and gives an empty series.
    if (points < 0 || width <= 0 || height <= 0) {
        Usage();
        return 2;
    }

    // Locals are destroyed in reverse order, so the chart outlives the owner and the listener that
    // point to it.
    CChartCtrl chart;
    CDemoOwner owner;
    owner.chart = &chart;
    CCustomMouseListener listener(&owner);
    chart.setWindowTitle("chartdemo");
    chart.resize(width, height);
    chart.SetBackColor(RGB(26, 31, 38));
    chart.SetBorderColor(RGB(200, 200, 200));
    chart.SetEdgeType(CChartCtrl::kEdgeBump);
    chart.GetTitle().visible = false;
    chart.SetUserData(new CChartUserData(0, 0, -1));
    chart.SetMouseListener(&listener);
    // Refresh stays off until the points and both ranges are in place.
    chart.EnableRefresh(false);
    CChartAxis* bottom = chart.CreateSysTimeAxis(CChartCtrl::kBottom);
    CChartAxis* left = chart.CreateStandardAxis(CChartCtrl::kLeft);
    for (CChartAxis* axis : {bottom, left}) {
        axis->SetAxisColor(RGB(255, 255, 255));
        axis->SetTextColor(RGB(255, 255, 255));
        axis->GetLabel().colour = RGB(255, 255, 255);
        axis->SetFont(100, "Arial");
        axis->SetMaxSpan(1e12);
    }
    bottom->GetLabel().SetText("PC Time");
    left->GetLabel().SetText("RSRP (dBm)");
    auto* serie = chart.CreatePointsPlusLineSerie();
    serie->SetName("SCELL_RSRP");
    serie->SetPointType(CChartSerie::kDiamond);
    serie->SetPointSize(5, 5);
    // A random walk starting now, 20 points a second; the colour switches every 1000 points.
    const double start = static_cast<double>(std::time(nullptr));
    // The fixed seed repeats the same walk on each run with the same standard library; only the
    // start time differs.
    std::mt19937 rng(1);
    std::normal_distribution<double> step(0, 0.5);
    double y = -90;
    for (long i = 0; i < points; ++i) {
        // The clamp keeps the walk 5 inside each end of the left range set below.
        y = std::clamp(y + step(rng), -140.0, -40.0);
        serie->AddPoint(SChartXYPoint(start + i * 0.05, y, (i / 1000) % 2 ? 0x7FFFD4u : 0x00FFFFu));
    }
    // With no points the range is still 0.05 s wide; the default 100000 points span 5000 s.
    bottom->SetMinMax(start, start + std::max(1L, points) * 0.05);
    left->SetMinMax(-145, -35);
    chart.EnableRefresh(true);
    chart.show();

    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        chart.RefreshCtrl();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    // The median of five, times[2] after sorting, keeps one slow redraw from skewing the figure.
    std::sort(times.begin(), times.end());
    std::printf("redraw %.1f\n", times[times.size() / 2]);
    if (wheel) {
        std::printf("bottom %.6f %.6f\n", bottom->GetMin(), bottom->GetMax());
        const CChartRect plot = chart.GetPlottingRect();
        const QPointF centre((plot.left + plot.right) / 2, (plot.top + plot.bottom) / 2);
        // Qt counts wheel turns in eighths of a degree, so 120 is one 15-degree notch.
        QWheelEvent event(centre, chart.mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent returns after the chart has handled the event, so the event can live on the
        // stack and the next line reads the resulting range.
        QApplication::sendEvent(&chart, &event);
        std::printf("bottom %.6f %.6f\n", bottom->GetMin(), bottom->GetMax());
    }
    // Piped output is block-buffered, and without this flush the figures could stay unseen while
    // the event loop runs.
    std::fflush(stdout);
    if (grab && !WritePpm(chart.Surface(), grab)) {
        std::fprintf(stderr, "chartdemo: cannot write %s\n", grab);
        return 1;
    }
    if (quit)
        return 0;
    return app.exec();
}
