// Mouse handling offscreen with synthetic events: drags, wheel zoom, linked charts, the axis hint,
// point tooltips and the reports posted to the view.
#include "Platform/ui/WindowMessage.h"
#include "Plotdeck/Graph/ChartCtrl/ChartCtrl.h"
#include "Plotdeck/Graph/ChartMouseListeners.h"
#include "Plotdeck/Graph/GraphMouseEventMessage.h"
#include "Plotdeck/Graph/GraphUserData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QObject>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
// The view: counts the reports it gets and drops its reference.
class CTestView : public QObject, public Platform::IWindowMessageHandler {
public:
    // A plain copy of a message's values, so that tests can read them after the message has been
    // released. The series fields stay zero for plot area and axis reports.
    struct SReport {
        int kind, event;
        unsigned serie, index;
        uint64_t number;
        double x, y;
    };
    CTestView() : m_registration(this, this) {}
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM,
                                      Platform::LPARAM lParam) override {
        // Has to come before the cast: only for this message is lParam known to be a pointer to a
        // report.
        if (message != WM_GRAPH_MOUSE_EVENT)
            return 0;
        auto* m = reinterpret_cast<CGraphMouseEventMessage*>(lParam);
        SReport r{m->m_kind, m->m_event, 0, 0, 0, 0, 0};
        if (auto* s = dynamic_cast<CSerieMouseEventMessage*>(m)) {
            r.serie = s->m_serieId;
            r.index = s->m_pointIndex;
            r.number = s->m_messageNumber;
            r.x = s->m_pointX;
            r.y = s->m_pointY;
        }
        reports.push_back(r);
        // Gives up the reference that came with the message. Everything needed has been copied by
        // now, and m must not be read afterwards.
        m->Release();
        return 0;
    }
    Platform::WindowHandle Handle() const { return m_registration.Handle(); }
    // Gives back the window handle while the object lives on, so a test can make the view vanish
    // with reports still queued.
    void Unregister() { m_registration.Release(); }
    std::vector<SReport> reports;

private:
    Platform::CWindowRegistration m_registration;
};

// The owner of one or two charts in cells (0, 0) and (0, 1).
class CTestOwner : public IChartOwner {
public:
    // Any cell outside row 0 or past the last chart yields nullptr instead of an out-of-range
    // access.
    CChartCtrl* GetChart(int row, int column) override {
        return row == 0 && column >= 0 && column < static_cast<int>(charts.size()) ? charts[column]
                                                                                   : nullptr;
    }
    std::vector<CChartCtrl*> GetChartsOfGroup(int group) override {
        std::vector<CChartCtrl*> found;
        for (CChartCtrl* c : charts)
            if (auto* d = dynamic_cast<CChartUserData*>(c->GetUserData()); d && d->group == group)
                found.push_back(c);
        return found;
    }
    // On failure row and column are left as the caller set them, so they may be read only after a
    // true result.
    bool GetSerieCell(unsigned serieId, int& row, int& column) override {
        for (size_t i = 0; i < charts.size(); ++i)
            if (charts[i]->GetSerie(serieId)) {
                row = 0;
                column = static_cast<int>(i);
                return true;
            }
        return false;
    }
    Platform::WindowHandle GetViewWindow() override { return view; }
    // Borrowed pointers, added by each CMouseChart and not taken out again. Tests declare the
    // owner first because the listeners hold its address.
    std::vector<CChartCtrl*> charts;
    Platform::WindowHandle view = 0;
};

struct CMouseChart {
    explicit CMouseChart(CTestOwner& owner, int column = 0, int width = 0)
        : chartListener(&owner), serieListener(&owner) {
        chart.resize(460, 300);
        chart.GetTitle().visible = false;
        bottom = chart.CreateStandardAxis(CChartCtrl::kBottom);
        left = chart.CreateStandardAxis(CChartCtrl::kLeft);
        right = chart.CreateStandardAxis(CChartCtrl::kRight);
        top = chart.CreateStandardAxis(CChartCtrl::kTop);
        for (CChartAxis* a : {bottom, left, right, top})
            a->SetMinMax(0, 100);
        // The group set here is what GetChartsOfGroup compares, so charts made with the same owner
        // are linked by default.
        chart.SetUserData(new CChartUserData(0, column, kChartGroupLinked));
        chart.SetMouseListener(&chartListener);
        chart.RefreshCtrl();
        // A bottom extent of a multiple of four pixels puts the value 25 on a pixel.
        const int extent = bottom->GetEndPos() - bottom->GetStartPos();
        // Makes the bottom axis 400 pixels long: if 460 gives an extent of 380, the width becomes
        // 480. That is why the layout is refreshed before measuring and again after resizing. A
        // nonzero width argument skips the adjustment.
        chart.resize(width ? width : 460 + (400 - extent), 300);
        chart.RefreshCtrl();
        owner.charts.push_back(&chart);
    }
    // A series reports to the view and shows tooltips through its listener, so it is registered
    // here for every test. The name is what the tooltip shows as its title.
    CChartPointsPlusLineSerie* AddSerie() {
        auto* s = chart.CreatePointsPlusLineSerie();
        s->SetName("RSRP");
        s->RegisterMouseListener(&serieListener);
        s->EnableMouseNotifications(true, true);
        return s;
    }
    // Treats the axis as 0 .. 100 whatever its current range is, so the argument is really a
    // percentage of the axis length. On 400 pixels, 25 is 100 pixels from the start.
    int BottomPixel(double value) const {
        return static_cast<int>(bottom->GetStartPos() +
                                value / 100 * (bottom->GetEndPos() - bottom->GetStartPos()));
    }
    CChartCtrl chart;
    CCustomMouseListener chartListener;
    CSeriesMouseListener serieListener;
    CChartAxis *bottom, *left, *right, *top;
};

// sendEvent is synchronous, so the chart has handled the event when this returns. The first button
// is the one that changed, the second set those held down afterwards.
void Mouse(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(at), QPointF(w.mapToGlobal(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}
void Move(QWidget& w, QPoint at, Qt::MouseButtons buttons = Qt::NoButton) {
    Mouse(w, QEvent::MouseMove, at, Qt::NoButton, buttons);
}
// The delta goes in as the angle, where 120 is one notch of a common wheel. Positive zooms in.
void Wheel(QWidget& w, QPoint at, int delta) {
    QWheelEvent e(QPointF(at), QPointF(w.mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
}
void Click(QWidget& w, QPoint at, Qt::MouseButton button) {
    Mouse(w, QEvent::MouseButtonPress, at, button, button);
    Mouse(w, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}
// Reports are posted, not sent, so they arrive only when the event loop runs. Several rounds also
// cover events posted while others are being handled.
void Drain() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}
// Three pixels under the plot's lower edge is on the bottom axis, which gets its own wheel, hint
// and click handling.
QPoint BelowPlot(const CMouseChart& c, int x) {
    return QPoint(x, c.chart.GetPlottingRect().bottom + 3);
}
} // namespace

TEST(ChartMouse, LeftDragMovesLeftAndBottomOnlyRightDragAll) {
    CTestOwner owner;
    CMouseChart c(owner);
    c.chart.SetPanEnabled(true, true);
    const QPoint from(200, 150);
    Mouse(c.chart, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    Move(c.chart, from + QPoint(40, 0), Qt::LeftButton);
    Mouse(c.chart, QEvent::MouseButtonRelease, from + QPoint(40, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_NEAR(c.bottom->GetMin(), -10, 1e-9); // 40 of 400 pixels
    EXPECT_DOUBLE_EQ(c.top->GetMin(), 0);
    EXPECT_DOUBLE_EQ(c.right->GetMin(), 0);
    EXPECT_DOUBLE_EQ(c.left->GetMin(), 0);
    // The second drag starts from where the first one left off: the bottom axis goes from -10 to
    // -20, while the top axis moves for the first time, from 0 to -10.
    Mouse(c.chart, QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
    Move(c.chart, from + QPoint(40, 0), Qt::RightButton);
    Mouse(c.chart, QEvent::MouseButtonRelease, from + QPoint(40, 0), Qt::RightButton, Qt::NoButton);
    EXPECT_NEAR(c.bottom->GetMin(), -20, 1e-9);
    EXPECT_NEAR(c.top->GetMin(), -10, 1e-9);
    EXPECT_DOUBLE_EQ(c.right->GetMin(), 0); // no vertical move
}

TEST(ChartMouse, WheelOnTheBottomAxisZoomsAboutTheMouse) {
    CTestOwner owner;
    CMouseChart c(owner);
    ASSERT_EQ((c.bottom->GetEndPos() - c.bottom->GetStartPos()) % 4, 0);
    const QPoint at = BelowPlot(c, c.BottomPixel(25));
    Wheel(c.chart, at, 120);
    // One notch scales both distances from the mouse value by 0.9: 25 - 25 * 0.9 = 2.5 and 25 + 75
    // * 0.9 = 92.5.
    EXPECT_NEAR(c.bottom->GetMin(), 2.5, 1e-9);
    EXPECT_NEAR(c.bottom->GetMax(), 92.5, 1e-9);
    EXPECT_DOUBLE_EQ(c.left->GetMax(), 100);
    c.bottom->SetMinMax(0, 100);
    Wheel(c.chart, at, -120);
    // Zooming out divides by 0.9 instead: 25 - 25 / 0.9 = -2.7778 and 25 + 75 / 0.9 = 108.3333.
    EXPECT_NEAR(c.bottom->GetMin(), -2.7778, 1e-4);
    EXPECT_NEAR(c.bottom->GetMax(), 108.3333, 1e-4);
}

TEST(ChartMouse, WheelStopsAtTheMinimumSpan) {
    CTestOwner owner;
    CMouseChart c(owner);
    c.bottom->SetMinSpan(50);
    c.bottom->SetMinMax(0, 52);
    // The pixel of 25 in 0 .. 52 is not exact: read the value the listener will take.
    const int x = c.BottomPixel(25.0 * 100 / 52);
    const double v = c.bottom->ScreenToValue(x);
    Wheel(c.chart, BelowPlot(c, x), 120);
    // A full step would leave 52 * 0.9 = 46.8, less than the minimum of 50. The lower end still
    // moves as usual, and the upper end is then placed 50 above it.
    EXPECT_NEAR(c.bottom->GetMin(), v - v * 0.9, 1e-9);
    EXPECT_NEAR(c.bottom->GetMax() - c.bottom->GetMin(), 50, 1e-9);
}

TEST(ChartMouse, WheelOverThePlotZoomsTheTimeAxis) {
    CTestOwner owner;
    CMouseChart c(owner);
    Wheel(c.chart, QPoint(c.BottomPixel(50), 150), 120);
    EXPECT_NEAR(c.bottom->GetMin(), 5, 1e-9);
    EXPECT_NEAR(c.bottom->GetMax(), 95, 1e-9);
    EXPECT_DOUBLE_EQ(c.left->GetMin(), 0);
    EXPECT_DOUBLE_EQ(c.left->GetMax(), 100);
}

TEST(ChartMouse, LinkedChartsZoomTogetherButNotTheLeftAxis) {
    CTestOwner owner;
    CMouseChart a(owner, 0), b(owner, 1);
    // The second chart gets the same zoom about 25 although no event is sent to it; the listener
    // finds it through the owner's group lookup.
    Wheel(a.chart, BelowPlot(a, a.BottomPixel(25)), 120);
    EXPECT_NEAR(b.bottom->GetMin(), 2.5, 1e-9);
    EXPECT_NEAR(b.bottom->GetMax(), 92.5, 1e-9);
    const CChartRect leftRect = a.left->GetAxisRect();
    Wheel(a.chart, QPoint(leftRect.left + 2, 150), 120);
    EXPECT_LT(a.left->GetMax() - a.left->GetMin(), 100);
    EXPECT_DOUBLE_EQ(b.left->GetMin(), 0);
    EXPECT_DOUBLE_EQ(b.left->GetMax(), 100);
}

TEST(ChartMouse, AxisHintShowsAndHides) {
    CTestOwner owner;
    CMouseChart c(owner);
    Move(c.chart, BelowPlot(c, 200));
    // Active means the hint is pending or on screen, and this holds right after the move. Being
    // shown comes later, by timer.
    EXPECT_TRUE(c.chart.GetToolTip().IsActive());
    EXPECT_EQ(c.chart.GetToolTip().GetTitle(), "Axis Re-scaling");
    EXPECT_EQ(c.chart.GetToolTip().GetDescription(), "Scroll mouse wheel");
    // Shown after the initial delay, hidden again when the mouse leaves the axis.
    QElapsedTimer timer;
    timer.start();
    // Runs the event loop so the timer can fire, and gives up after two seconds; the check that
    // follows then fails instead of the test hanging.
    while (!c.chart.GetToolTip().IsShown() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(c.chart.GetToolTip().IsShown());
    // The clock is started only after the move that began the delay, so it may read slightly less
    // than the full delay; the 20 ms allow for that.
    EXPECT_GE(timer.elapsed(), CToolTipWnd::kInitialDelayMs - 20);
    Move(c.chart, QPoint(200, 150));
    EXPECT_FALSE(c.chart.GetToolTip().IsActive());
    EXPECT_FALSE(c.chart.GetToolTip().IsShown());
    EXPECT_FALSE(c.chartListener.IsHintShown());
}

TEST(ChartMouse, TooltipLongShortLongWithAFullTime) {
    CTestOwner owner;
    CMouseChart c(owner);
    CChartSysTimeAxis* time = c.chart.CreateSysTimeAxis(CChartCtrl::kBottom);
    // The start is midnight UTC on 2020-01-01, so the points 10 and 40 seconds later read
    // 0:0:10.000 and 0:0:40.000 in the tooltip.
    time->SetMinMax(1577836800, 1577836900);
    c.chart.RefreshCtrl();
    auto* s = c.AddSerie();
    for (int i = 0; i < 2; ++i) {
        // Points on odd ticks, whose tick labels are empty.
        s->AddPoint(SChartXYPoint(1577836810 + 30 * i, 40, RGB(255, 255, 0)));
        s->SetPointUserData(i, new CPointUserData(7 + i, i ? "second" : "first"));
    }
    c.chart.RefreshCtrl();
    ASSERT_EQ(time->GetTickLabel(1577836810), "");
    auto at = [&](int i) {
        const CChartPoint p = s->GetPointScreenCoord(i);
        return QPoint(p.x, p.y);
    };
    CToolTipWnd& tip = c.chart.GetToolTip();
    Move(c.chart, at(0));
    EXPECT_TRUE(tip.IsActive());
    EXPECT_EQ(tip.GetTitle(), "RSRP");
    EXPECT_EQ(tip.GetDescription(), "Index: 7\nX: 2020-01-01\n0:0:10.000\nY: 40.00\nfirst");
    Move(c.chart, at(1));
    // Going straight from one point to another gives the short text. Leaving the series resets
    // this, so coming back to the same point gives the full text again.
    EXPECT_EQ(tip.GetDescription(), "Index:8\nsecond");
    Move(c.chart, at(1) + QPoint(0, 60)); // off the series
    EXPECT_FALSE(tip.IsActive());
    Move(c.chart, at(1));
    EXPECT_EQ(tip.GetDescription(), "Index: 8\nX: 2020-01-01\n0:0:40.000\nY: 40.00\nsecond");
}

TEST(ChartMouse, ClicksOnPointsAndThePlotAreaReachTheView) {
    CTestView view;
    CTestOwner owner;
    owner.view = view.Handle();
    CMouseChart c(owner);
    auto* s = c.AddSerie();
    s->AddPoint(SChartXYPoint(50, 50, RGB(255, 0, 0)));
    s->SetPointUserData(0, new CPointUserData(1234, ""));
    c.chart.RefreshCtrl();
    const CChartPoint p = s->GetPointScreenCoord(0);
    Click(c.chart, QPoint(p.x, p.y), Qt::RightButton);
    Drain();
    // Press and release together make one report, sent on the release for the right button over a
    // point. The list is cleared before each further step so that each count stands alone.
    ASSERT_EQ(view.reports.size(), 1u);
    EXPECT_EQ(view.reports[0].kind, CGraphMouseEventMessage::kSerie);
    EXPECT_EQ(view.reports[0].event, kRightUp);
    EXPECT_EQ(view.reports[0].number, 1234u);
    EXPECT_EQ(view.reports[0].x, 50);
    view.reports.clear();
    Mouse(c.chart, QEvent::MouseButtonDblClick, QPoint(p.x, p.y), Qt::LeftButton, Qt::LeftButton);
    Drain();
    ASSERT_EQ(view.reports.size(), 1u);
    EXPECT_EQ(view.reports[0].event, kLeftDoubleClick);
    EXPECT_TRUE(c.chart.IsHighlighted());
    view.reports.clear();
    // The offset takes the mouse well away from the only point, so the plot area gets the click.
    // Here the press is reported and the release adds nothing.
    Click(c.chart, QPoint(p.x + 60, p.y + 40), Qt::LeftButton); // plot area: left down
    Drain();
    ASSERT_EQ(view.reports.size(), 1u);
    EXPECT_EQ(view.reports[0].kind, CGraphMouseEventMessage::kPlotArea);
    EXPECT_EQ(view.reports[0].event, kLeftDown);
    view.reports.clear();
    Click(c.chart, BelowPlot(c, 200), Qt::RightButton);
    Drain();
    ASSERT_EQ(view.reports.size(), 1u);
    EXPECT_EQ(view.reports[0].kind, CGraphMouseEventMessage::kAxis);
}

TEST(ChartMouse, AReportToAGoneViewIsReleased) {
    CTestView view;
    CTestOwner owner;
    owner.view = view.Handle();
    CMouseChart c(owner);
    auto* s = c.AddSerie();
    s->AddPoint(SChartXYPoint(50, 50));
    s->SetPointUserData(0, new CPointUserData(1, ""));
    c.chart.RefreshCtrl();
    const CChartPoint p = s->GetPointScreenCoord(0);
    Click(c.chart, QPoint(p.x, p.y), Qt::RightButton); // queued, then the view goes
    // Has to happen before the event loop runs, or the first report would be delivered normally.
    // The two clicks cover both cases: a report already queued and one posted to a handle that no
    // longer exists.
    view.Unregister();
    Click(c.chart, QPoint(p.x, p.y), Qt::RightButton); // posted to a gone view
    Drain();
    EXPECT_TRUE(view.reports.empty()); // and the sanitizer finds nothing left
}

TEST(ChartMouse, AZeroWidthChartIgnoresEverything) {
    CTestView view;
    CTestOwner owner;
    owner.view = view.Handle();
    CMouseChart c(owner);
    // The chart is built at normal size and shrunk afterwards, so the axes have valid ranges that
    // each event could spoil.
    c.chart.resize(0, 300);
    c.chart.RefreshCtrl();
    Wheel(c.chart, QPoint(0, 150), 120);
    Click(c.chart, QPoint(0, 150), Qt::LeftButton);
    Mouse(c.chart, QEvent::MouseButtonPress, QPoint(0, 150), Qt::RightButton, Qt::RightButton);
    Move(c.chart, QPoint(30, 100), Qt::RightButton);
    Drain();
    EXPECT_DOUBLE_EQ(c.bottom->GetMin(), 0);
    EXPECT_DOUBLE_EQ(c.bottom->GetMax(), 100);
    // A pixel-to-value conversion over a zero extent could give infinity or NaN, which would then
    // stay in the axis range.
    EXPECT_TRUE(std::isfinite(c.left->GetMax()));
    EXPECT_TRUE(view.reports.empty());
}

TEST(ChartMouse, ScrollBarStepsATenthOfTheSpan) {
    CTestOwner owner;
    CMouseChart c(owner);
    auto* s = c.AddSerie();
    for (int x = 0; x <= 1000; x += 10)
        s->AddPoint(SChartXYPoint(x, 50));
    c.chart.EnableScrollBar(CChartCtrl::kBottom, true);
    QScrollBar* bar = c.chart.GetScrollBar(CChartCtrl::kBottom);
    ASSERT_NE(bar, nullptr);
    // One step is a tenth of the visible span, here 10, and the data runs from 0 to 1000, which
    // makes 100 steps. The bar's value is the axis minimum in steps: 25 puts it at 250, and a
    // minimum of 500 puts the bar at 50.
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_LE(c.chart.GetPlottingRect().bottom + c.bottom->GetAxisRect().Height(),
              bar->geometry().top());
    bar->setValue(25);
    EXPECT_NEAR(c.bottom->GetMin(), 250, 1e-9);
    EXPECT_NEAR(c.bottom->GetMax(), 350, 1e-9);
    c.bottom->SetMinMax(500, 600); // the bar follows the axis
    EXPECT_EQ(bar->value(), 50);
}
