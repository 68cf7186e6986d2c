// The chart window: layout and drawing into the memory surface, factories, mouse rules, printing.
#include "Plotdeck/Graph/ChartCtrl/ChartCtrl.h"

#include "Cores/services/logging/Logging.h"
#include "Plotdeck/Graph/ChartCtrl/ChartPaint.h"
#include "Plotdeck/Graph/ChartCtrl/ChartServices.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <mutex>

namespace {
// Colours of new series, by the number of series in the chart.
constexpr COLORREF kSerieColours[10] = {
    RGB(255, 0, 0),   RGB(0, 150, 0),   RGB(0, 0, 255),   RGB(255, 255, 0), RGB(0, 255, 255),
    RGB(255, 128, 0), RGB(128, 0, 128), RGB(128, 128, 0), RGB(255, 0, 255), RGB(64, 128, 128)};

// Alpha is dropped, because a COLORREF holds only the red, green and blue channels.
COLORREF FromQColor(const QColor& c) {
    return RGB(c.red(), c.green(), c.blue());
}

// Guards g_chooser, which all charts of the process share; Print copies the chooser under this
// lock and calls the copy after releasing it.
std::mutex g_chooserLock;
CChartCtrl::PrinterChooser g_chooser;

// Boxes of the engine open after the current drain, on the UI thread.
void InstallPoster() {
    // The poster is process-wide, so the first chart constructed installs it and later charts find
    // it in place.
    static std::once_flag once;
    std::call_once(once, [] {
        ChartServices::SetPoster([](ChartServices::Call call) {
            // Queued delivery runs the call from the application's event loop, after the current
            // handler has returned. Without an application object there is no loop to queue on, so
            // the call runs at once.
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
            else
                call();
        });
    });
}
} // namespace

// The gradient colours start as copies of the background, so all three agree with the palette's
// button colour until a setter changes them.
CChartCtrl::CChartCtrl(QWidget* parent)
    : QWidget(parent), m_background(FromQColor(palette().color(QPalette::Button))),
      m_gradient1(m_background), m_gradient2(m_background) {
    InstallPoster();
    // Without tracking, Qt reports moves only while a button is held, and neither the tooltip nor
    // the listener would hear of plain hovering.
    setMouseTracking(true);
    // Tells Qt not to erase the widget before painting, which avoids flicker but obliges
    // paintEvent to fill the whole exposed rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Series go first because they refer to axes by plain pointer, then the axes, then the user data.
// The scroll bars are child widgets and are deleted later by the QWidget base. An exception must
// not leave a destructor, so one caught here is logged and dropped.
CChartCtrl::~CChartCtrl() {
    try {
        m_series.clear();
        for (auto& axis : m_axes)
            axis.reset();
        CChartChartUserData* data = m_userData;
        m_userData = nullptr;
        delete data;
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CChartCtrl", "~CChartCtrl"),
                     "Exception thrown from ~CChartCtrl");
    }
}

// Changing the parent hides a Qt widget, hence the explicit show. The result is that of the
// tooltip window alone; the chart itself is already placed and visible when it returns false.
bool CChartCtrl::Create(QWidget* parent, const QRect& rect, unsigned id) {
    setParent(parent);
    setGeometry(rect);
    m_id = id;
    show();
    RefreshCtrl();
    return m_toolTip.Create(this);
}

// Redraws the entire surface and schedules a repaint, unless refreshing is held back: then only
// the pending flag is set, however many calls arrive, and EnableRefresh does the work once.
void CChartCtrl::RefreshCtrl() {
    if (m_refreshCounter <= 0) {
        m_pendingRefresh = true;
        return;
    }
    if (width() <= 0 || height() <= 0) {
        // No pixels: no plot area, and axes without extent ignore the mouse.
        m_surface = QImage();
        m_plot = CChartRect{};
        for (auto& axis : m_axes)
            if (axis)
                axis->SetAxisSize(0, 0);
        update();
        return;
    }
    // The surface is kept between refreshes and allocated anew only when the widget's size has
    // changed.
    if (m_surface.size() != size())
        m_surface = QImage(size(), QImage::Format_RGB32);
    // QImage is null when its memory could not be allocated, and a painter must not be opened on
    // it.
    if (!m_surface.isNull()) {
        QPainter painter(&m_surface);
        Draw(painter);
    }
    update();
}

// Calls nest, and the counter starts at 1. Two disables take it to 0 and -1; the first enable
// brings it back to 0 and still draws nothing, the second reaches 1 and runs the one pending
// refresh. Each disable therefore needs its own enable, or the chart stops updating.
void CChartCtrl::EnableRefresh(bool enable) {
    m_refreshCounter += enable ? 1 : -1;
    if (enable && m_refreshCounter > 0 && m_pendingRefresh) {
        m_pendingRefresh = false;
        RefreshCtrl();
    }
}

// Puts a new axis at a position and takes ownership; an axis for a position outside 0 to 3 is
// destroyed and null returned. Nothing is redrawn here, so the caller refreshes once the axis is
// set up.
template <class T> T* CChartCtrl::AttachAxis(std::unique_ptr<T> axis, int position, int) {
    if (position < 0 || position > 3)
        return nullptr;
    T* raw = axis.get();
    // Attached before use, so the axis knows its position when IsHorizontal is asked for the
    // scroll bar below.
    raw->Attach(this, position);
    // The replaced axis stays alive until the function returns, because the series are matched
    // against its address and must have let go of it before it is destroyed.
    std::unique_ptr<CChartAxis> old = std::move(m_axes[position]);
    m_axes[position] = std::move(axis);
    if (old)
        for (auto& [id, serie] : m_series) {
            // Series drawn against the replaced axis move to the new one.
            if (serie->GetVerticalAxis() == old.get())
                serie->SetAxes(raw, serie->GetHorizontalAxis());
            if (serie->GetHorizontalAxis() == old.get())
                serie->SetAxes(serie->GetVerticalAxis(), raw);
            if (serie->GetVerticalAxis() == raw || serie->GetHorizontalAxis() == raw)
                raw->RegisterSeries(serie.get());
        }
    // The bar belongs to the position, not to the axis: it is made once and survives a replaced
    // axis.
    if (!m_scrollBars[position]) {
        auto* bar = new QScrollBar(raw->IsHorizontal() ? Qt::Horizontal : Qt::Vertical, this);
        bar->hide(); // shown only where a user turns it on
        m_scrollBars[position] = bar;
        connect(bar, &QScrollBar::valueChanged, this, [this, position](int value) {
            // Looked up on each change instead of captured, since the axis at this position may
            // have been replaced after the connection was made.
            CChartAxis* axis = GetAxis(position);
            // The axis is given both the old and the new step, so the new one is stored before the
            // call for the next change to start from.
            const int previous = m_scrollStep[position];
            m_scrollStep[position] = value;
            if (axis)
                axis->SetAxisToScrollStep(previous, value, axis->IsInverted());
        });
    }
    return raw;
}

CChartStandardAxis* CChartCtrl::CreateStandardAxis(int position) {
    return AttachAxis(std::make_unique<CChartStandardAxis>(), position, CChartAxis::kStandard);
}
CChartDateTimeAxis* CChartCtrl::CreateDateTimeAxis(int position) {
    return AttachAxis(std::make_unique<CChartDateTimeAxis>(), position, CChartAxis::kDateTime);
}
CChartLogarithmicAxis* CChartCtrl::CreateLogarithmicAxis(int position) {
    return AttachAxis(std::make_unique<CChartLogarithmicAxis>(), position,
                      CChartAxis::kLogarithmic);
}
CChartTimeAxis* CChartCtrl::CreateTimeAxis(int position) {
    return AttachAxis(std::make_unique<CChartTimeAxis>(), position, CChartAxis::kTime);
}
CChartSysTimeAxis* CChartCtrl::CreateSysTimeAxis(int position) {
    return AttachAxis(std::make_unique<CChartSysTimeAxis>(), position, CChartAxis::kSysTime);
}

CChartAxis* CChartCtrl::GetAxis(int position) const {
    return position >= 0 && position < 4 ? m_axes[position].get() : nullptr;
}

// Common path of the series factories: colour, area and axes are set before the chart takes
// ownership, then the axes learn of the series. The returned pointer stays owned by m_series and
// is valid until the series is removed.
template <class T> T* CChartCtrl::AddSerie(std::unique_ptr<T> serie) {
    // Refreshes caused by the steps below collapse into a single redraw at the closing
    // EnableRefresh(true).
    EnableRefresh(false);
    T* raw = serie.get();
    // Uses the count before insertion: the first series takes entry 0, the tenth entry 9, and the
    // eleventh starts again at entry 0.
    raw->SetColor(kSerieColours[m_series.size() % 10]);
    raw->SetPlottingRect(SerieRect());
    // Either axis may be null when the chart has none on that side yet; the loop below skips it.
    raw->SetAxes(GetLeftAxis(), GetBottomAxis());
    m_series.emplace(raw->GetSerieId(), std::move(serie));
    for (CChartAxis* axis : {GetLeftAxis(), GetBottomAxis()})
        if (axis) {
            // Registration precedes the automatic range, so that the range can take the new series
            // into account.
            axis->RegisterSeries(raw);
            axis->RefreshAutoAxis();
        }
    RefreshCtrl();
    EnableRefresh(true);
    return raw;
}

CChartPointsSerie* CChartCtrl::CreatePointsSerie() {
    return AddSerie(std::make_unique<CChartPointsSerie>(this));
}
CChartLineSerie* CChartCtrl::CreateLineSerie() {
    return AddSerie(std::make_unique<CChartLineSerie>(this));
}
CChartBarSerie* CChartCtrl::CreateBarSerie() {
    return AddSerie(std::make_unique<CChartBarSerie>(this));
}
CChartPointsPlusLineSerie* CChartCtrl::CreatePointsPlusLineSerie() {
    return AddSerie(std::make_unique<CChartPointsPlusLineSerie>(this));
}

CChartSerie* CChartCtrl::GetSerie(unsigned id) const {
    auto found = m_series.find(id);
    return found == m_series.end() ? nullptr : found->second.get();
}

// Takes the series out of the map first, then unregisters it from its axes, and only then lets
// them recompute their automatic ranges, so the removed points no longer count. Pointers to the
// series are invalid afterwards; an unknown id is ignored.
void CChartCtrl::RemoveSerie(unsigned id) {
    auto found = m_series.find(id);
    if (found == m_series.end())
        return;
    std::unique_ptr<CChartSerie> serie = std::move(found->second);
    m_series.erase(found);
    for (CChartAxis* axis : {serie->GetVerticalAxis(), serie->GetHorizontalAxis()})
        if (axis) {
            axis->UnregisterSeries(serie.get());
            axis->RefreshAutoAxis();
        }
    // Destroyed before the refresh, while its axes still exist and nothing in the map refers to
    // it.
    serie.reset();
    RefreshCtrl();
}

// RemoveSerie asks for a refresh every time; holding them back gives one redraw for the lot, and
// none if there were no series.
void CChartCtrl::RemoveAllSeries() {
    EnableRefresh(false);
    while (!m_series.empty())
        RemoveSerie(m_series.begin()->first);
    EnableRefresh(true);
}

// Takes ownership of the data and deletes the previous object. Passing the pointer already held is
// a no-op, as deleting it would leave the chart with a dangling pointer. The member is switched
// before the delete, so GetUserData never returns the object being destroyed.
void CChartCtrl::SetUserData(CChartChartUserData* data) {
    if (data == m_userData)
        return;
    CChartChartUserData* old = m_userData;
    m_userData = data;
    delete old;
}

// Fast path for appended data: the series draws its newest part over the existing surface, with no
// layout, background or axis drawing. It relies on the plot area of the last full refresh, so a
// missing or wrongly sized surface makes it do nothing.
void CChartCtrl::DrawSerieLast(CChartSerie& serie) {
    // A full redraw is waiting for the refresh to come back: drawing now would be thrown away.
    if (m_surface.isNull() || m_surface.size() != size() ||
        (m_refreshCounter <= 0 && m_pendingRefresh))
        return;
    QPainter painter(&m_surface);
    serie.SetPlottingRect(SerieRect());
    serie.DrawLast(painter);
    update();
}

// Ignored where there is no axis. The bar's range is set first, then the refresh lays the chart
// out again, since an enabled bar takes space from the plot.
void CChartCtrl::EnableScrollBar(int position, bool enable) {
    if (position < 0 || position > 3 || !m_axes[position])
        return;
    m_scrollEnabled[position] = enable;
    RefreshScrollBar(*m_axes[position]);
    RefreshCtrl();
}

// Brings the bar in line with the axis, the opposite direction to the valueChanged handler that
// moves the axis.
void CChartCtrl::RefreshScrollBar(CChartAxis& axis) {
    const int position = axis.GetPosition();
    QScrollBar* bar = m_scrollBars[position];
    if (!bar)
        return;
    bar->setVisible(m_scrollEnabled[position] && width() > 0 && height() > 0);
    if (!m_scrollEnabled[position])
        return;
    int steps = 1, current = 1;
    axis.GetScrollbarSteps(steps, current);
    // setRange and setValue would otherwise emit valueChanged, and its handler would move the axis
    // in answer to its own update.
    const QSignalBlocker block(bar);
    bar->setRange(0, steps);
    bar->setValue(current);
    // Read back from the bar, which clamps to its range: with 8 steps and a current step of 9 the
    // bar holds 8, and the next user change must be measured from 8.
    m_scrollStep[position] = bar->value();
}

void CChartCtrl::RefreshScreenAutoAxes() {
    for (auto& axis : m_axes)
        if (axis)
            axis->RefreshScreenAutoAxis();
}

// Drawing.

void CChartCtrl::DrawBackground(QPainter& painter) {
    const QRect client = rect();
    if (m_gradient) {
        QLinearGradient g(client.topLeft(), client.bottomLeft());
        g.setColorAt(0, ChartPaint::Colour(m_gradient1));
        g.setColorAt(1, ChartPaint::Colour(m_gradient2));
        painter.fillRect(client, g);
    } else {
        painter.fillRect(client, ChartPaint::Colour(m_background));
    }
    if (m_edge == kEdgeRaised || m_edge == kEdgeBump) {
        // Two one-pixel frames in light and dark.
        const QColor light = palette().color(QPalette::Light);
        const QColor dark = palette().color(QPalette::Dark);
        // The four strips are filled in turn, so the bottom and right ones win at the corners they
        // share with the top and left ones. QRect's right and bottom name the last pixel inside,
        // which keeps each strip within the rectangle.
        auto frame = [&](const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
            painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
            painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
            painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
            painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
        };
        // Raised repeats the same light and dark sides on both rings; bump swaps them on the inner
        // ring, which reads as a ridge.
        frame(client, light, dark);
        if (m_edge == kEdgeRaised)
            frame(client.adjusted(1, 1, -1, -1), light, dark);
        else
            frame(client.adjusted(1, 1, -1, -1), dark, light);
    }
}

// Cuts the client area down from outside to inside: title, legend, scroll bars, axis margins. What
// remains is m_plot. It also stores the title, legend and axis rectangles that the mouse dispatch
// tests later, so these match what was last drawn.
void CChartCtrl::Layout(QPainter& painter) {
    const int w = width(), h = height();
    // The maxima keep the area from turning inside out in a tiny window: at a width of 4, right
    // becomes 3 and not 1.
    CChartRect content{3, 4, std::max(3, w - 3), std::max(4, h - 3)};
    if (m_title.visible && !m_title.text.empty()) {
        const QFontMetrics metrics(ChartPaint::Font(m_title.font));
        const QSize s = metrics.size(0, QString::fromUtf8(m_title.text));
        // Centred across the whole window, before legend or bars take space: a 100 pixel title in
        // a 400 pixel window runs from 150 to 250.
        m_title.rect =
            CChartRect{(w - s.width()) / 2, 2, (w - s.width()) / 2 + s.width(), 2 + s.height()};
        content.top = m_title.rect.bottom + 2;
    } else {
        // An empty rectangle keeps a hidden title from being drawn or hit at its former place.
        m_title.rect = CChartRect{};
    }
    if (m_legend.visible && !m_series.empty()) {
        const QFontMetrics metrics(ChartPaint::Font(m_legend.font));
        int widest = 0;
        for (const auto& [id, serie] : m_series)
            widest =
                std::max(widest, metrics.horizontalAdvance(QString::fromUtf8(serie->GetName())));
        // Must agree with the offsets in DrawLegend, where names start 28 pixels in and rows are
        // the font height plus 2 apart. With a widest name of 60, two series and a font height of
        // 14, the box is 94 wide and 38 high, and the content loses 98 pixels on the right.
        const int lw = widest + 34;
        const int lh = static_cast<int>(m_series.size()) * (metrics.height() + 2) + 6;
        m_legend.rect =
            CChartRect{content.right - lw, content.top, content.right, content.top + lh};
        content.right -= lw + 4;
    } else {
        m_legend.rect = CChartRect{};
    }
    // Enabled scroll bars take the outer edge of their side.
    constexpr int kBar = 14;
    // The order decides the corners: the left bar gets the full height, the bottom bar then starts
    // to its right, and each later bar fits into what the earlier ones left.
    for (int p = 0; p < 4; ++p) {
        QScrollBar* bar = m_scrollBars[p];
        if (!bar || !m_scrollEnabled[p] || !m_axes[p])
            continue;
        switch (p) {
        case kLeft:
            bar->setGeometry(content.left, content.top, kBar, content.Height());
            content.left += kBar;
            break;
        case kBottom:
            bar->setGeometry(content.left, content.bottom - kBar, content.Width(), kBar);
            content.bottom -= kBar;
            break;
        case kRight:
            bar->setGeometry(content.right - kBar, content.top, kBar, content.Height());
            content.right -= kBar;
            break;
        default:
            bar->setGeometry(content.left, content.top, content.Width(), kBar);
            content.top += kBar;
            break;
        }
    }
    // Margins depend on tick labels, which depend on the extent: measure twice.
    std::array<int, 4> margin{};
    for (int pass = 0; pass < 2; ++pass) {
        for (int p = 0; p < 4; ++p)
            margin[p] = m_axes[p] ? m_axes[p]->Margin(painter) : 0;
        m_plot = CChartRect{content.left + margin[kLeft], content.top + margin[kTop],
                            content.right - margin[kRight], content.bottom - margin[kBottom]};
        // Margins larger than the content would give a negative size; the plot then collapses to
        // zero width or height, which the drawing and mouse code test for.
        m_plot.right = std::max(m_plot.right, m_plot.left);
        m_plot.bottom = std::max(m_plot.bottom, m_plot.top);
        for (int p = 0; p < 4; ++p) {
            CChartAxis* axis = m_axes[p].get();
            if (!axis)
                continue;
            // Positions are the first and last pixel inside the plot: one from 40 to 240 gives 40
            // and 239. A vertical axis starts at the bottom and ends at the top, so for 10 to 110
            // it gets 109 and 10.
            if (axis->IsHorizontal())
                axis->SetAxisSize(m_plot.left, std::max(m_plot.left, m_plot.right - 1));
            else
                axis->SetAxisSize(std::max(m_plot.top, m_plot.bottom - 1), m_plot.top);
        }
    }
    // The strip between the plot edge and the axis margin, using the margins of the second pass,
    // so it borders exactly on the final plot.
    auto axisRect = [&](int p) {
        switch (p) {
        case kLeft:
            return CChartRect{m_plot.left - margin[p], m_plot.top, m_plot.left, m_plot.bottom};
        case kBottom:
            return CChartRect{m_plot.left, m_plot.bottom, m_plot.right, m_plot.bottom + margin[p]};
        case kRight:
            return CChartRect{m_plot.right, m_plot.top, m_plot.right + margin[p], m_plot.bottom};
        default:
            return CChartRect{m_plot.left, m_plot.top - margin[p], m_plot.right, m_plot.top};
        }
    };
    for (int p = 0; p < 4; ++p)
        if (m_axes[p])
            m_axes[p]->SetAxisRect(axisRect(p));
}

void CChartCtrl::DrawLegend(QPainter& painter) {
    if (!m_legend.visible || m_series.empty())
        return;
    const QRect r = ChartPaint::ToQRect(m_legend.rect);
    if (!m_legend.transparent)
        painter.fillRect(r, ChartPaint::Colour(m_legend.background));
    painter.setPen(ChartPaint::Pen(0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    const QFont font = ChartPaint::Font(m_legend.font);
    const QFontMetrics metrics(font);
    int y = r.top() + 3;
    for (const auto& [id, serie] : m_series) {
        // The sample cell is 20 pixels wide and ends 4 pixels before the name.
        const CChartRect cell{r.left() + 4, y, r.left() + 24, y + metrics.height()};
        serie->DrawLegend(painter, cell);
        // Set again for every row, because the series has just used the same painter for its
        // sample.
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QRect(r.left() + 28, y, r.width() - 30, metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(serie->GetName()));
        y += metrics.height() + 2;
    }
}

// The order is the stacking order: background, title, legend, plot area, axes with their grids,
// border, series, labels. Layout must run before anything that uses a stored rectangle, and needs
// the painter to measure tick labels.
void CChartCtrl::Draw(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    DrawBackground(painter);
    const QRect client = rect();
    // Shows as a rim one pixel wide, since the next fill covers everything but the outermost
    // pixels.
    if (m_highlighted)
        painter.fillRect(client, ChartPaint::Colour(kHighlight));
    painter.fillRect(client.adjusted(1, 1, -1, -1), ChartPaint::Colour(m_background));
    Layout(painter);
    if (m_title.visible && !m_title.text.empty()) {
        painter.setFont(ChartPaint::Font(m_title.font));
        painter.setPen(ChartPaint::Colour(m_title.colour));
        painter.drawText(ChartPaint::ToQRect(m_title.rect), Qt::AlignCenter,
                         QString::fromUtf8(m_title.text));
    }
    DrawLegend(painter);
    const bool anyAxis = std::any_of(m_axes.begin(), m_axes.end(), [](auto& a) { return !!a; });
    if (anyAxis)
        painter.fillRect(ChartPaint::ToQRect(m_plot), ChartPaint::Colour(m_background));
    for (auto& axis : m_axes)
        if (axis) {
            axis->Draw(painter, m_plot);
            axis->DrawGrid(painter, m_plot);
        }
    if (m_plot.Width() > 0 && m_plot.Height() > 0) {
        painter.setPen(ChartPaint::Pen(m_border));
        painter.setBrush(Qt::NoBrush);
        // drawRect with a thin pen covers one pixel more than the given size, so a plot 200 wide
        // is outlined with 199 to stay inside it.
        painter.drawRect(QRect(m_plot.left, m_plot.top, m_plot.Width() - 1, m_plot.Height() - 1));
    }
    for (auto& [id, serie] : m_series) {
        // Layout may have moved the plot since the series last drew, so each gets the current area
        // first.
        serie->SetPlottingRect(SerieRect());
        serie->DrawAll(painter);
    }
    // A separate pass, so that no series drawn later covers the labels of an earlier one.
    for (auto& [id, serie] : m_series)
        serie->DrawLabels(painter);
}

// Copies only the exposed part of the surface and never draws the chart itself. With no surface of
// the right size, as after a resize while refreshing is held back, the area is filled with the
// background colour.
void CChartCtrl::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (m_surface.isNull() || m_surface.size() != size()) {
        painter.fillRect(event->rect(), ChartPaint::Colour(m_background));
        return;
    }
    painter.drawImage(event->rect(), m_surface, event->rect());
}

void CChartCtrl::resizeEvent(QResizeEvent*) {
    m_surface = QImage(); // made again on the next refresh
    RefreshCtrl();
}

// Mouse.

void CChartCtrl::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_plot.Width() <= 0 || m_plot.Height() <= 0)
        return;
    if (event->button() == Qt::LeftButton) {
        setFocus();
        m_lastPos = pos;
        setCursor(Qt::SizeAllCursor);
        if (m_leftPan)
            m_leftDown = true;
        m_toolTip.RelayEvent(pos);
        DispatchEvent(kLeftDown, pos);
    } else if (event->button() == Qt::RightButton) {
        m_lastPos = pos;
        if (m_rightPan)
            m_rightDown = true;
        DispatchEvent(kRightDown, pos);
    }
}

void CChartCtrl::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_plot.Width() <= 0 || m_plot.Height() <= 0)
        return;
    if (event->button() == Qt::LeftButton) {
        m_leftDown = false;
        setCursor(Qt::ArrowCursor);
        DispatchEvent(kLeftUp, pos);
    } else if (event->button() == Qt::RightButton) {
        m_rightDown = false;
        DispatchEvent(kRightUp, pos);
    }
}

void CChartCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_plot.Width() <= 0 || m_plot.Height() <= 0)
        return;
    if (event->button() == Qt::LeftButton)
        DispatchEvent(kLeftDoubleClick, pos);
    else if (event->button() == Qt::RightButton)
        DispatchEvent(kRightDoubleClick, pos);
}

// A left drag shifts the left and bottom axes, a right drag pans all four; the left one wins if
// both buttons are down.
void CChartCtrl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_plot.Width() <= 0 || m_plot.Height() <= 0)
        return;
    m_toolTip.RelayEvent(pos);
    // The held button is checked as well as the flag, because a release that arrives while the
    // plot is empty returns before clearing the flag.
    if (m_leftDown && (event->buttons() & Qt::LeftButton) && pos != m_lastPos) {
        EnableRefresh(false);
        for (CChartAxis* axis : {GetLeftAxis(), GetBottomAxis()}) {
            // Also keeps the division below from meeting a missing axis or one without pixels.
            if (!HasExtent(axis))
                continue;
            const int delta =
                axis->IsHorizontal() ? pos.x() - m_lastPos.x() : pos.y() - m_lastPos.y();
            // Converts pixels to axis units. With a range of 0 to 100 over positions 40 to 240, a
            // drag of 20 to the right gives 10, and the range becomes -10 to 90, so the data
            // follows the pointer. Where the start lies below the end, the negative divisor turns
            // the sign for the downward y axis.
            const double e = delta * (axis->GetMax() - axis->GetMin()) /
                             (axis->GetEndPos() - axis->GetStartPos());
            axis->SetMinMax(axis->GetMin() - e, axis->GetMax() - e);
        }
        EnableRefresh(true);
        // Paints at once instead of waiting for the queued update, so the chart keeps up with the
        // drag.
        repaint();
    } else if (m_rightDown && (event->buttons() & Qt::RightButton) && pos != m_lastPos) {
        EnableRefresh(false);
        for (auto& axis : m_axes) {
            if (!HasExtent(axis.get()))
                continue;
            if (axis->IsHorizontal())
                axis->PanAxis(m_lastPos.x(), pos.x());
            else
                axis->PanAxis(m_lastPos.y(), pos.y());
        }
        EnableRefresh(true);
        repaint();
    }
    // Moved on every event, so each step measures only the distance since the previous one.
    m_lastPos = pos;
    DispatchEvent(kMouseMove, pos);
}

void CChartCtrl::wheelEvent(QWheelEvent* event) {
    if (m_plot.Width() <= 0 || m_plot.Height() <= 0)
        return;
    DispatchWheel(event->angleDelta().y(), event->position().toPoint());
    event->accept();
}

void CChartCtrl::leaveEvent(QEvent*) {
    unsetCursor();
}

// Title, legend and axes are reported to the listener independently and do not stop the event. The
// series are then asked from the highest id down, the reverse of drawing order, so the topmost
// gets the first chance; one that returns true ends the search and keeps the event from the
// plot-area callback.
void CChartCtrl::DispatchEvent(int event, const QPoint& pos) {
    const int x = pos.x(), y = pos.y();
    if (m_listener) {
        if (m_title.rect.Contains(x, y))
            m_listener->OnMouseEventTitle(this, event, x, y);
        if (m_legend.rect.Contains(x, y))
            m_listener->OnMouseEventLegend(this, event, x, y);
        for (int p = 0; p < 4; ++p) {
            CChartAxis* axis = m_axes[p].get();
            if (!axis)
                continue;
            const bool inside = axis->GetAxisRect().Contains(x, y);
            if (inside)
                m_listener->OnMouseEventAxis(this, event, x, y, axis);
            else if (m_mouseInAxis[p])
                m_listener->OnMouseEventAxis(this, kLeave, x, y, axis);
            m_mouseInAxis[p] = inside;
        }
    }
    bool handled = false;
    for (auto it = m_series.rbegin(); it != m_series.rend() && !handled; ++it)
        handled = it->second->OnMouseEvent(event, CChartPoint{x, y});
    if (!handled && m_listener && m_plot.Contains(x, y))
        m_listener->OnMouseEventPlotArea(this, event, 0, 0, 0, 0, x, y);
}

void CChartCtrl::DispatchWheel(int delta, const QPoint& pos) {
    const int x = pos.x(), y = pos.y();
    if (m_listener) {
        if (m_title.rect.Contains(x, y))
            m_listener->OnMouseEventTitle(this, kWheel, x, y);
        if (m_legend.rect.Contains(x, y))
            m_listener->OnMouseEventLegend(this, kWheel, x, y);
        for (auto& axis : m_axes)
            if (axis && axis->GetAxisRect().Contains(x, y))
                m_listener->OnMouseEventWheelAxis(this, kWheel, delta, x, y, axis.get());
        // Turning the wheel over the plot counts as turning it over the bottom axis, so a listener
        // needs no separate case for it.
        if (m_plot.Contains(x, y) && GetBottomAxis())
            m_listener->OnMouseEventWheelAxis(this, kWheel, delta, x, y, GetBottomAxis());
    }
    for (auto it = m_series.rbegin(); it != m_series.rend(); ++it)
        if (it->second->OnMouseEvent(kWheel, CChartPoint{x, y}))
            break;
}

// Printing.

void CChartCtrl::SetPrinterChooser(PrinterChooser chooser) {
    std::lock_guard<std::mutex> lock(g_chooserLock);
    g_chooser = std::move(chooser);
}

// Prints a scaled picture of the surface, not a fresh drawing at printer resolution. Returns false
// if the user cancels, the painter cannot start on the printer, or ending the job fails.
bool CChartCtrl::Print(QPrinter* printer) {
    // Declared before the painter, so it is destroyed after it; a QPainter must not outlive its
    // device.
    std::unique_ptr<QPrinter> own;
    if (!printer) {
        own = std::make_unique<QPrinter>(QPrinter::HighResolution);
        PrinterChooser chooser;
        {
            std::lock_guard<std::mutex> lock(g_chooserLock);
            chooser = g_chooser;
        }
        const bool chosen = chooser ? chooser(*own, this)
                                    : QPrintDialog(own.get(), this).exec() == QDialog::Accepted;
        if (!chosen)
            return false;
        printer = own.get();
    }
    RefreshCtrl();
    QPainter painter;
    if (!painter.begin(printer))
        return false;
    const QRect page = painter.viewport();
    QSize target = m_surface.size();
    // Keeps the proportions: a surface of 800 by 400 on a page of 4000 by 6000 becomes 4000 by
    // 2000, placed at the top left.
    target.scale(page.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(page.topLeft(), target), m_surface);
    painter.setFont(QFont("Arial", 10));
    return painter.end();
}
