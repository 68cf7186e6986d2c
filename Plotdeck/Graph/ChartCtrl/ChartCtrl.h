// The chart window: axes by position, series by id, title, legend, a memory surface that
// RefreshCtrl redraws and painting copies, the mouse rules and the tooltip window.
#pragma once

#include "Plotdeck/Graph/ChartCtrl/ChartAxis.h"
#include "Plotdeck/Graph/ChartCtrl/ChartMouseListener.h"
#include "Plotdeck/Graph/ChartCtrl/ChartSerie.h"
#include "Plotdeck/Graph/ChartCtrl/ToolTipWnd.h"

#include <QImage>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QPrinter;
class QScrollBar;

// Callers set the text and look; rect is a result, rewritten by every layout and empty while the
// title is hidden or has no text.
struct CChartTitle {
    bool visible = true;
    std::string text;
    COLORREF colour = 0;
    SChartFont font{"Microsoft Sans Serif", 100};
    CChartRect rect;
};

// Shown only when visible is set and the chart has at least one series. As with the title, rect is
// written by the layout and read for drawing and hit tests.
struct CChartLegend {
    bool visible = false;
    bool transparent = false;
    bool horizontal = false;
    bool docked = true;
    COLORREF background = RGB(255, 255, 255);
    SChartFont font{"Microsoft Sans Serif", 100};
    CChartRect rect;
};

// A widget that draws its chart into an image and paints by copying that image. Axes and series
// reach back through the two host interfaces to ask for a full refresh, a quick drawing of new
// points or a scroll bar update. The chart owns its axes and series; the factories hand out plain
// pointers that end with removal, replacement or the chart. Changes made through setters show
// after the next RefreshCtrl, and several can be grouped between EnableRefresh(false) and
// EnableRefresh(true).
class CChartCtrl : public QWidget, public IChartAxisHost, public IChartSerieHost {
    Q_OBJECT
public:
    using CChartChartUserData = ::CChartChartUserData;
    enum EPosition { kLeft = 0, kBottom = 1, kRight = 2, kTop = 3 };
    enum EEdge { kEdgeNone = 0, kEdgeRaised = 5, kEdgeBump = 9 };
    static constexpr COLORREF kHighlight = RGB(59, 68, 83);
    // Chooses the printer for Print without one; the default shows the print dialog.
    using PrinterChooser = std::function<bool(QPrinter& printer, QWidget* parent)>;

    explicit CChartCtrl(QWidget* parent = nullptr);
    ~CChartCtrl() override;

    bool Create(QWidget* parent, const QRect& rect, unsigned id);
    unsigned GetControlId() const { return m_id; }

    void RefreshCtrl() override;
    // Calls must be balanced; the refresh returns only when every disable has been matched.
    void EnableRefresh(bool enable) override;
    bool IsRefreshPending() const { return m_pendingRefresh; }

    CChartStandardAxis* CreateStandardAxis(int position);
    CChartDateTimeAxis* CreateDateTimeAxis(int position);
    CChartLogarithmicAxis* CreateLogarithmicAxis(int position);
    CChartTimeAxis* CreateTimeAxis(int position);
    CChartSysTimeAxis* CreateSysTimeAxis(int position);
    CChartAxis* GetAxis(int position) const;
    CChartAxis* GetLeftAxis() const { return GetAxis(kLeft); }
    CChartAxis* GetBottomAxis() const { return GetAxis(kBottom); }

    CChartPointsSerie* CreatePointsSerie();
    CChartLineSerie* CreateLineSerie();
    CChartBarSerie* CreateBarSerie();
    CChartPointsPlusLineSerie* CreatePointsPlusLineSerie();
    CChartSerie* GetSerie(unsigned id) const;
    void RemoveSerie(unsigned id);
    void RemoveAllSeries();
    // Ordered by id, which is also the order of drawing and of the legend rows.
    const std::map<unsigned, std::unique_ptr<CChartSerie>>& Series() const { return m_series; }

    // The listener is not owned: it must outlive the chart or be reset to null before it goes.
    void SetMouseListener(CChartMouseListener* listener) { m_listener = listener; }
    CChartMouseListener* GetMouseListener() const { return m_listener; }
    // The chart takes ownership and deletes the data when it is replaced or the chart is
    // destroyed.
    void SetUserData(CChartChartUserData* data);
    CChartChartUserData* GetUserData() const { return m_userData; }

    // This and the setters below only store values; nothing is redrawn until the next refresh.
    void SetBackColor(COLORREF c) { m_background = c; }
    COLORREF GetBackColor() const { return m_background; }
    void SetBackGradient(bool on, COLORREF c1, COLORREF c2) {
        m_gradient = on;
        m_gradient1 = c1;
        m_gradient2 = c2;
    }
    void SetBorderColor(COLORREF c) { m_border = c; }
    // Values other than kEdgeRaised and kEdgeBump are accepted and draw no frame.
    void SetEdgeType(int edge) { m_edge = edge; }
    void SetHighlighted(bool on) { m_highlighted = on; }
    bool IsHighlighted() const { return m_highlighted; }
    // The right button comes first in the argument list. A pan already under way goes on until its
    // button is released.
    void SetPanEnabled(bool right, bool left) {
        m_rightPan = right;
        m_leftPan = left;
    }
    // A mutable reference: changes to text, font or visibility need a refresh, which also
    // recomputes rect.
    CChartTitle& GetTitle() { return m_title; }
    CChartLegend& GetLegend() { return m_legend; }
    CToolTipWnd& GetToolTip() { return m_toolTip; }
    // Null before the first refresh, and while the window has no area.
    const QImage& Surface() const { return m_surface; }
    const CChartRect& GetPlottingRect() const { return m_plot; }

    // One page with the chart scaled to it; asks for a printer unless one is given.
    bool Print(QPrinter* printer = nullptr);
    static void SetPrinterChooser(PrinterChooser chooser);

    // The axis's scroll bar (hidden until enabled): steps of a tenth of the span over the
    // related series' range.
    void EnableScrollBar(int position, bool enable);
    QScrollBar* GetScrollBar(int position) const {
        return position >= 0 && position < 4 ? m_scrollBars[position] : nullptr;
    }

    void DrawSerieLast(CChartSerie& serie) override;
    void RefreshScrollBar(CChartAxis& axis) override;
    void RefreshScreenAutoAxes() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    template <class T> T* AttachAxis(std::unique_ptr<T> axis, int position, int kindCode);
    template <class T> T* AddSerie(std::unique_ptr<T> serie);
    void Draw(QPainter& painter);
    void Layout(QPainter& painter);
    void DrawBackground(QPainter& painter);
    void DrawLegend(QPainter& painter);
    void DispatchEvent(int event, const QPoint& pos);
    void DispatchWheel(int delta, const QPoint& pos);
    // Series draw inside the plot-area border.
    CChartRect SerieRect() const {
        return m_plot.Width() > 2 && m_plot.Height() > 2
                   ? CChartRect{m_plot.left + 1, m_plot.top + 1, m_plot.right - 1,
                                m_plot.bottom - 1}
                   : CChartRect{m_plot.left, m_plot.top, m_plot.left, m_plot.top};
    }
    bool HasExtent(const CChartAxis* axis) const { return axis && axis->HasExtent(); }

    unsigned m_id = 0;
    std::array<std::unique_ptr<CChartAxis>, 4> m_axes;
    // Child widgets, deleted by Qt together with the chart, so these are plain pointers; null
    // until an axis is first attached at that position.
    std::array<QScrollBar*, 4> m_scrollBars{};
    std::array<bool, 4> m_scrollEnabled{};
    // The last step known for each bar; a change of the bar is passed to its axis as a move from
    // this step to the new one.
    std::array<int, 4> m_scrollStep{};
    // Sole owner of the series; the axes are only told of them and must be told again when one is
    // removed.
    std::map<unsigned, std::unique_ptr<CChartSerie>> m_series;
    CChartTitle m_title;
    CChartLegend m_legend;
    // Must stay declared above the gradient colours: members are initialised in declaration order,
    // and the constructor copies this one into them.
    COLORREF m_background;
    bool m_gradient = false;
    COLORREF m_gradient1;
    COLORREF m_gradient2;
    COLORREF m_border = 0;
    int m_edge = kEdgeRaised;
    // Refreshing is on while this is above zero. It starts at 1, so a single disable is enough to
    // hold it back.
    int m_refreshCounter = 1;
    // Set by a refresh that was asked for while held back, and cleared by the enable that carries
    // it out.
    bool m_pendingRefresh = false;
    // Valid for painting only while its size equals the widget's; a resize drops it and the next
    // refresh makes it again.
    QImage m_surface;
    bool m_rightPan = true;
    bool m_leftPan = true;
    bool m_leftDown = false;
    bool m_rightDown = false;
    // Where the pointer was at the last press or move, in widget coordinates; the base from which
    // drag distances are measured.
    QPoint m_lastPos;
    CChartMouseListener* m_listener = nullptr;
    CToolTipWnd m_toolTip;
    bool m_highlighted = false;
    // Whether the pointer was over each axis strip at the last dispatched event, which is how
    // leaving one is noticed. Updated only while a listener is set.
    std::array<bool, 4> m_mouseInAxis{};
    CChartChartUserData* m_userData = nullptr; // owned
    // The plot area of the last layout, with right and bottom just past the last pixel. While it
    // is empty, mouse input is ignored.
    CChartRect m_plot;
};
