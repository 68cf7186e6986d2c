/*
 * Builds one chart and feeds it points. AddChart comes first, then SetupAxes and AddSerie, which
 * files each new series under its id in three tables: its configuration, its cell and the nEnum it
 * listens to. AddPoints looks up each point's nEnum, hands the point to AddPoint for every
 * listening series, and then lets AutoScroll move the bottom axis once for the whole batch. The
 * tables and m_latestX are shared by nearly all of this, so series have to be removed through
 * RemoveSerie, which keeps them in step with the chart.
 */
#include "Plotdeck/Graph/Graph1.h"

#include "Cores/services/logging/Logging.h"
#include "Platform/Text.h"
#include "Plotdeck/Graph/ChartCtrl/ChartCtrl.h"
#include "Plotdeck/Graph/GraphUserData.h"

#include <QWidget>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <exception>
#include <new>

using Platform::Text::Utf16ToUtf8;

namespace {
// The comparison is exact, and it is this title, not the axis kind, that switches on the time
// handling in AddPoint.
bool IsTimeTitle(const std::u16string& title) {
    return title == u"UE Time Stamp" || title == u"Time Stamp";
}
} // namespace

// Only the side axes get vertical label fonts. AddAxis turns the flag into label.horizontal =
// false, so bottom and top titles stay horizontal.
SChartStyle::SChartStyle() {
    titleFont.bold = true;
    axes[CChartCtrl::kLeft].labelFont.vertical = true;
    axes[CChartCtrl::kRight].labelFont.vertical = true;
}

// The listeners keep a bare pointer to this object, and AddChart and AddSerie hand them to the
// chart and its series. No chart exists yet, so until AddChart succeeds the lookups return null or
// false.
CGraph1::CGraph1(QWidget* view, Platform::WindowHandle viewWindow, const QRect& rect)
    : m_view(view), m_viewWindow(viewWindow), m_rect(rect),
      m_chartListener(std::make_unique<CCustomMouseListener>(this)),
      m_serieListener(std::make_unique<CSeriesMouseListener>(this)) {}

CGraph1::~CGraph1() {
    // An exception leaving a destructor would end the program, so failures in the logging or the
    // teardown stop here. The counts and listeners are logged before Destroy because Destroy
    // empties both tables.
    try {
        if (m_pointsAdded.empty())
            Logging::Log(LOG_INFO, LOG_LOCATION("CGraph1", "~CGraph1"), "No Point added to Graph");
        for (const auto& [nEnum, count] : m_pointsAdded)
            Logging::Log(LOG_INFO, LOG_LOCATION("CGraph1", "~CGraph1"), "nEnum:%d, nAdded2Graph:%u",
                         nEnum, count);
        for (const auto& entry : m_listeners)
            Logging::Log(LOG_INFO, LOG_LOCATION("CGraph1", "~CGraph1"), "Graph's Listen Enum:%d",
                         entry.first);
        Destroy();
    } catch (...) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CGraph1", "~CGraph1"),
                     "Exception thrown from ~CGraph1");
    }
}

void CGraph1::Destroy() {
    // The chart goes first because removing its series still needs the tables. If the view has
    // already deleted the chart, RemoveChart returns at once and the clears below do the remaining
    // work. The destructor body runs before the members are destroyed, so the listeners outlive
    // the chart.
    RemoveChart(0, 0);
    m_configs.clear();
    m_cells.clear();
    m_listeners.clear();
    m_pointsAdded.clear();
}

bool CGraph1::AddChart(int row, int column, const std::string& title) {
    // A second chart is refused until RemoveChart has run or the view has deleted the first one.
    if (!IsCell(row, column) || m_chart)
        return false;
    auto* chart = new CChartCtrl();
    // The id advances with each chart made, so a chart added after a removal gets 1003 where the
    // first had 1002.
    chart->Create(m_view, m_rect, m_nextControlId++);
    m_chart = chart;
    // Drawing stays off until the style, the listener and the geometry are set, so the half-built
    // chart is not redrawn at each step.
    chart->EnableRefresh(false);
    chart->GetTitle().visible = true;
    chart->GetTitle().text = title;
    // Group -1 marks a chart outside the linked group. SetChartGroup changes it later, and
    // AddPoints looks charts up by this value.
    chart->SetUserData(new CChartUserData(row, column, -1));

    // AddAxis reads its fonts and colours from this object, so it has to exist before SetupAxes is
    // called.
    m_style = std::make_unique<SChartStyle>();
    chart->SetBackColor(m_style->background);
    chart->SetBackGradient(false, m_style->background, m_style->background);
    chart->SetBorderColor(m_style->border);
    chart->SetEdgeType(m_style->edge);
    chart->GetTitle().font = m_style->titleFont;
    chart->GetTitle().colour = m_style->titleColour;
    chart->GetTitle().visible = m_style->titleVisible;
    CChartLegend& legend = chart->GetLegend();
    legend.visible = false;
    legend.transparent = m_style->legendTransparent;
    legend.horizontal = m_style->legendHorizontal;
    legend.background = m_style->legendBackground;
    legend.font = m_style->legendFont;
    legend.docked = false;

    chart->SetPanEnabled(false, true);
    chart->SetMouseListener(m_chartListener.get());
    chart->SetHighlighted(true);
    Layout();
    chart->EnableRefresh(true);
    return true;
}

void CGraph1::RemoveChart(int row, int column) {
    if (!IsCell(row, column) || !m_chart)
        return;
    // This must come before the delete: it walks the chart's own series list to find which ids to
    // drop from the tables.
    RemoveAllSeries(row, column);
    // The chart is a child of the view: deleting it takes it out of the view's children.
    delete m_chart.data();
    m_chart = nullptr;
    // Without these resets a new chart would follow the old chart's newest point, and SetupAxes
    // would refuse to run because m_axisConfig would still be set.
    m_latestX = kNoX;
    m_style.reset();
    m_axisConfig.reset();
}

void CGraph1::SetChartGroup(int row, int column) {
    CChartCtrl* chart = GetChart(row, column);
    if (!chart)
        return;
    // Existing user data is changed in place. New data is made only when the chart carries none of
    // this type.
    if (auto* data = dynamic_cast<CChartUserData*>(chart->GetUserData()))
        data->group = kChartGroupLinked;
    else
        chart->SetUserData(new CChartUserData(row, column, kChartGroupLinked));
}

// Divides the view by the grid size, which is one by one here, so the chart fills the view and the
// rectangle given at creation no longer counts.
void CGraph1::Layout() {
    if (!m_chart || !m_view)
        return;
    const QRect client = m_view->rect();
    const int w = client.width() / m_columns;
    const int h = client.height() / m_rows;
    m_chart->setGeometry(client.left(), client.top(), w, h);
}

void CGraph1::UpdateTitle(int row, int column) {
    CChartCtrl* chart = GetChart(row, column);
    if (!chart)
        return;
    std::string text;
    for (const auto& [id, serie] : chart->Series()) {
        // The separator is added only once there is text before it, so series named A and B give
        // "A, B".
        if (!text.empty())
            text += ", ";
        text += serie->GetName();
    }
    chart->GetTitle().text = text;
    chart->GetTitle().visible = chart->Series().empty();
    chart->RefreshCtrl();
}

// Needs both m_chart and m_style, which it uses unchecked; SetupAxes makes sure of the chart
// first. Returns false for an unknown kind or when the chart makes no axis.
bool CGraph1::AddAxis(int position, const AxisConfig& config) {
    CChartAxis* axis = nullptr;
    switch (config.kind) {
    case 0:
        axis = m_chart->CreateStandardAxis(position);
        break;
    case 1:
        axis = m_chart->CreateDateTimeAxis(position);
        break;
    case 2:
        axis = m_chart->CreateLogarithmicAxis(position);
        break;
    case 3:
        axis = m_chart->CreateTimeAxis(position);
        break;
    case 4:
        axis = m_chart->CreateSysTimeAxis(position);
        break;
    default:
        return false;
    }
    if (!axis)
        return false;
    axis->SetUserData(new CAxisUserData(0, 0, position));
    const SChartStyle::SAxis& style = m_style->axes[position];
    axis->SetVisible(style.visible);
    axis->SetFont(style.tickFont.size, style.tickFont.face);
    axis->SetAxisColor(style.axisColour);
    axis->SetTextColor(style.textColour);
    CChartAxisLabel& label = axis->GetLabel();
    label.font = style.labelFont;
    label.horizontal = !style.labelFont.vertical;
    label.colour = style.labelColour;
    // Automatic ranging is turned off so that the visible range is the one set below and later
    // moved by AutoScroll and CenterPoint.
    axis->SetAutomaticMode(CChartAxis::kNotAutomatic);
    label.SetText(Utf16ToUtf8(config.title));
    CChartGrid& grid = axis->GetGrid();
    grid.visible = !config.gridHidden;
    grid.colour = config.gridColour;
    grid.lineStyle = static_cast<int>(config.gridStyle);
    axis->SetMinMax(config.initialMin, axis->ClampedMax(config.initialMin, config.initialMax));
    axis->SetMinSpan(config.minSpan);
    axis->SetMaxSpan(config.maxSpan);
    return true;
}

bool CGraph1::SetupAxes(int row, int column, const AxisConfig& x, const AxisConfig& y) {
    // Axes are made once per chart. A further call fails until ResetAxisConfig or RemoveChart
    // clears the stored pair.
    if (!GetChart(row, column) || m_axisConfig)
        return false;
    // A kind the chart cannot make leaves the chart without either axis.
    if (x.kind > 4 || y.kind > 4)
        return false;
    if (!AddAxis(CChartCtrl::kBottom, x) || !AddAxis(CChartCtrl::kLeft, y))
        return false;
    // Stored only after both axes were made, so HasAxisConfig does not report true for a failed
    // setup.
    m_axisConfig = std::make_unique<std::pair<AxisConfig, AxisConfig>>(x, y);
    return true;
}

// Creates the series by kind, enters it in the tables, then refits the left axis. The checks that
// return -1 come before any table is touched, so a refused call leaves no entry behind.
int CGraph1::AddSerie(int32_t nEnum, int row, int column, const SerieConfig& config) {
    CChartCtrl* chart = GetChart(row, column);
    if (!chart)
        return -1;
    CChartSerie* serie = nullptr;
    switch (config.kind) {
    case 0: {
        auto* s = chart->CreatePointsSerie();
        s->SetReferenceLevel(config.baseValue);
        s->SetShowReferenceLine(false);
        s->SetPointType(static_cast<int>(config.pointShape));
        s->SetPointSize(static_cast<int>(config.pointWidth), static_cast<int>(config.pointHeight));
        s->SetColor(config.colour);
        serie = s;
        break;
    }
    case 1: {
        auto* s = chart->CreateLineSerie();
        s->SetReferenceLevel(config.baseValue);
        s->SetShowReferenceLine(false);
        s->SetWidth(static_cast<int>(config.lineWidth));
        s->SetColor(config.colour);
        s->SetSmooth(config.smooth);
        serie = s;
        break;
    }
    case 2: {
        auto* s = chart->CreateBarSerie();
        s->SetBaseLine(false, config.baseValue);
        s->SetBarWidth(static_cast<int>(config.barWidth));
        s->SetBorderWidth(1);
        s->SetColor(config.colour);
        s->SetBorderColor(config.colour >> 1);
        serie = s;
        break;
    }
    case 3: {
        auto* s = chart->CreatePointsPlusLineSerie();
        s->SetReferenceLevel(config.baseValue);
        s->SetShowReferenceLine(false);
        s->SetPointType(static_cast<int>(config.pointShape));
        s->SetPointSize(static_cast<int>(config.pointWidth), static_cast<int>(config.pointHeight));
        s->SetColor(config.colour);
        s->SetLegendLine(static_cast<int>(config.lineWidth), 0);
        s->SetSmooth(config.smooth);
        serie = s;
        break;
    }
    default:
        return -1;
    }
    serie->SetName(Utf16ToUtf8(config.displayName));
    const unsigned id = serie->GetSerieId();
    // These entries must precede the range loop below, which skips series without a configuration.
    // Several series may listen to one nEnum, and each of them then gets its own copy of every
    // such point.
    m_configs[id] = config;
    m_cells[id] = {row, column};
    m_listeners[nEnum].insert(id);
    serie->SetUserData(new CSerieUserData());
    serie->RegisterMouseListener(m_serieListener.get());
    serie->EnableMouseNotifications(true, true);

    // The left axis is set to span the initial y ranges of all configured series. Ranges of 0 to
    // 100 and -20 to 50 give -20 to 100. Adding a series therefore also replaces whatever y range
    // was showing.
    bool any = false;
    double low = 0, high = 0;
    for (const auto& [otherId, other] : chart->Series()) {
        auto found = m_configs.find(otherId);
        if (found == m_configs.end())
            continue;
        const AxisConfig& yc = found->second.y;
        low = any ? std::min(low, yc.initialMin) : yc.initialMin;
        high = any ? std::max(high, yc.initialMax) : yc.initialMax;
        any = true;
    }
    // An empty or reversed range is not applied, and a chart without a left axis is left alone.
    if (any && low < high && chart->GetLeftAxis())
        chart->GetLeftAxis()->SetMinMax(low, high);
    // Every series starts again from the raw time of its next point. If that lies behind what is
    // already drawn, AddPoint works out a new offset.
    ResetTimeOffsets();
    return static_cast<int>(id);
}

bool CGraph1::RemoveSerie(unsigned id) {
    auto cell = m_cells.find(id);
    if (cell == m_cells.end())
        return false;
    m_cells.erase(cell);
    m_configs.erase(id);
    // AddSerie enters an id under a single nEnum, so the search can stop at the first hit. The set
    // itself stays even when empty, and AddPoints then simply finds no ids in it.
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it)
        if (it->second.erase(id))
            break;
    if (m_chart) {
        // The series being removed is still in the chart at this moment, so it is left out by id.
        // The newest x may drop, down to kNoX when no other series has points.
        m_latestX = LargestX(id, true);
        m_chart->RemoveSerie(id);
    }
    return true;
}

bool CGraph1::RemoveSerieByName(int row, int column, const std::string& name) {
    CChartSerie* serie = FindSerieByName(row, column, name);
    return serie && RemoveSerie(serie->GetSerieId());
}

void CGraph1::RemoveAllSeries(int row, int column) {
    CChartCtrl* chart = GetChart(row, column);
    if (!chart)
        return;
    // The ids are copied first because removing a series changes the map being walked.
    std::vector<unsigned> ids;
    for (const auto& entry : chart->Series())
        ids.push_back(entry.first);
    chart->EnableRefresh(false);
    // RemoveSerie refuses an id that is not in m_cells, so such a series is taken out of the chart
    // directly.
    for (unsigned id : ids)
        if (!RemoveSerie(id))
            chart->RemoveSerie(id);
    chart->EnableRefresh(true);
}

double CGraph1::LargestX(unsigned except, bool haveExcept) const {
    double largest = kNoX;
    if (!m_chart)
        return largest;
    for (const auto& [id, serie] : m_chart->Series()) {
        double lo, hi;
        // A series that reports no x range is passed over, so lo and hi are read only after they
        // were filled in.
        if ((haveExcept && id == except) || !serie->GetSerieXMinMax(lo, hi))
            continue;
        largest = std::max(largest, hi);
    }
    return largest;
}

// The pointers refer to the caller's elements and are used only during this call.
bool CGraph1::AddPoints(const std::vector<GraphPoint>& points) {
    std::vector<const GraphPoint*> list;
    list.reserve(points.size());
    for (const GraphPoint& p : points)
        list.push_back(&p);
    return AddPoints(list);
}

bool CGraph1::AddPoints(const std::vector<const GraphPoint*>& points) {
    // Without a chart the batch is dropped uncounted, yet the result is still true.
    if (!m_chart)
        return true;
    m_chart->EnableRefresh(false);
    bool touched = false;
    for (const GraphPoint* point : points) {
        auto listeners = m_listeners.find(point->nEnum);
        if (listeners == m_listeners.end())
            continue;
        // A copy: clearing a series by name inside AddPoint does not change the set, but stay safe.
        const std::set<unsigned> ids = listeners->second;
        for (unsigned id : ids) {
            if (!m_cells.count(id))
                continue;
            touched = true;
            // Counts deliveries, not points: one point heard by three series adds 3. A point that
            // AddPoint then refuses is counted too.
            ++m_pointsAdded[point->nEnum];
            AddPoint(id, *point);
        }
    }
    if (touched) {
        std::set<int> groups;
        auto* data = dynamic_cast<CChartUserData*>(m_chart->GetUserData());
        groups.insert(data ? data->group : -1);
        std::set<CChartCtrl*> scrolled;
        // The scroll waits until the whole batch is in, so the axis moves once to the final
        // m_latestX. A chart without user data is found by no group lookup, which is why it is
        // added by hand.
        for (int group : groups) {
            std::vector<CChartCtrl*> charts = GetChartsOfGroup(group);
            if (group == -1 && !data)
                charts.push_back(m_chart);
            for (CChartCtrl* chart : charts)
                if (scrolled.insert(chart).second)
                    AutoScroll(*chart);
        }
    }
    m_chart->EnableRefresh(true);
    return true;
}

// Stores one point in one series, in this order: trim, correct the time, append, attach the
// message data, update m_latestX. A false result means that nothing was appended.
bool CGraph1::AddPoint(unsigned id, const GraphPoint& point) {
    if (!m_cells.count(id) || !m_chart)
        return false;
    CChartSerie* serie = m_chart->GetSerie(id);
    if (!serie)
        return false;
    // Trimming a fifth at once avoids a removal for each new point. With the default limit, a
    // series holding 1000001 points loses its oldest 200000. The lower bound of 1 keeps limits
    // under 5 trimming, since the division gives 0 there.
    if (serie->GetPointsCount() > m_pointLimit)
        serie->RemovePointsFromBegin(std::max(1u, m_pointLimit / 5));

    double x = point.x;
    auto config = m_configs.find(id);
    const std::u16string title = config != m_configs.end() ? config->second.x.title : u"";
    auto* serieData = dynamic_cast<CSerieUserData*>(serie->GetUserData());
    const bool timeAxis = IsTimeTitle(title);
    if (timeAxis && serieData)
        x += serieData->timeOffset;
    // On an ARFCN axis an x of zero acts as a clear command. It empties the series named in the
    // point, which is looked up by name and not by id, and the point itself is not drawn.
    if (title == u"ARFCN" && std::fabs(x) <= 1e-6) {
        ClearSerieByName(Utf16ToUtf8(point.serie));
        return false;
    }
    double lo, hi;
    if (timeAxis && serie->GetPointsCount() > 0 && serie->GetSerieXMinMax(lo, hi) && hi > x &&
        hi - x > 1e-6) {
        // Time that runs backwards is moved to just after the newest point, and the shift is kept
        // for later points. If the series ends at 10 and 4 arrives, the shift is 6.002 and the
        // point lands at 10.002. A following 4.5 then becomes 10.502, so the spacing survives.
        const double shift = hi - x + 0.002;
        if (serieData)
            serieData->timeOffset += shift;
        x += shift;
    }
    try {
        serie->AddPoint(SChartXYPoint(x, point.y, point.colour));
    } catch (const std::bad_alloc&) {
        // Dropping the older half of the series frees memory for a second attempt.
        serie->RemovePointsFromBegin(serie->GetPointsCount() / 2);
        x = point.x;
        serie->AddPoint(SChartXYPoint(x, point.y, point.colour));
    } catch (...) {
        // A drawing failure of one point does not stop the batch.
    }
    const unsigned count = serie->GetPointsCount();
    if (count > 0) {
        // The message number and text are attached by index to the last point, so this has to
        // happen before the next point is appended.
        serie->SetPointUserData(
            count - 1, new CPointUserData(point.messageNumber,
                                          point.third ? Utf16ToUtf8(*point.third) : std::string()));
        if (point.label && !point.label->empty())
            serie->CreateBalloonLabel(count - 1, Utf16ToUtf8(*point.label));
    }
    // Taken from the corrected x, because AutoScroll compares it with the axis range.
    m_latestX = std::max(m_latestX, x);
    return true;
}

// Keeps the newest x in view while leaving the span unchanged. Nothing moves while it lies between
// the left edge and 87.5% of the window, so the axis jumps now and then instead of creeping with
// every batch.
void CGraph1::AutoScroll(CChartCtrl& chart) {
    CChartAxis* bottom = chart.GetBottomAxis();
    if (!bottom)
        return;
    bool anyPoints = false;
    for (const auto& entry : chart.Series())
        anyPoints = anyPoints || entry.second->GetPointsCount() > 0;
    if (!anyPoints)
        return;
    const double min = bottom->GetMin();
    const double max = bottom->GetMax();
    const double span = max - min;
    const double latest = m_latestX;
    const double p = kFollowPosition;
    const double t = kFollowThreshold;
    double shift = 0;
    // Newest x left of the window: it is placed at 37.5% of the span. For a window of 0 to 100 and
    // a newest x of -10, the shift is -47.5 and the window becomes -47.5 to 52.5.
    if (min > latest)
        shift = -(p * span + (min - latest));
    else if (max <= latest)
        shift = (1 - p) * span + (latest - max);
    else if (latest > min + t * span)
        shift = (t - p) * span;
    if (std::fabs(shift) > 1e-6)
        bottom->SetMinMax(min + shift, max + shift);
}

void CGraph1::ClearSeriePoints(unsigned id) {
    if (!m_chart || !m_cells.count(id))
        return;
    CChartSerie* serie = m_chart->GetSerie(id);
    if (!serie)
        return;
    serie->ClearSerie();
    // The cleared series no longer counts, so the newest x falls back to that of the others. The
    // minimum ensures that clearing never raises it.
    m_latestX = std::min(m_latestX, LargestX(id, true));
}

void CGraph1::ClearAllSeriesPoints() {
    if (!m_chart)
        return;
    std::vector<unsigned> ids;
    for (const auto& entry : m_chart->Series())
        ids.push_back(entry.first);
    for (unsigned id : ids)
        ClearSeriePoints(id);
}

void CGraph1::ClearSerieByName(const std::string& name) {
    if (CChartSerie* serie = FindSerieByName(0, 0, name))
        ClearSeriePoints(serie->GetSerieId());
}

void CGraph1::ShowSerieLabels(unsigned id, bool show) {
    CChartSerie* serie = m_chart && m_cells.count(id) ? m_chart->GetSerie(id) : nullptr;
    // An unchanged state returns early, which saves a redraw.
    if (!serie || serie->AreLabelsVisible() == show)
        return;
    serie->SetLabelsVisible(show);
    m_chart->RefreshCtrl();
}

void CGraph1::ShowSerieLabelsByName(int row, int column, const std::string& name, bool show) {
    if (CChartSerie* serie = FindSerieByName(row, column, name))
        ShowSerieLabels(serie->GetSerieId(), show);
}

void CGraph1::ShowAllSerieLabels(int row, int column, bool show) {
    CChartCtrl* chart = GetChart(row, column);
    if (!chart)
        return;
    bool changed = false;
    for (const auto& entry : chart->Series())
        if (entry.second->AreLabelsVisible() != show) {
            entry.second->SetLabelsVisible(show);
            changed = true;
        }
    // One redraw covers all the changed series, and none happens when every series already had the
    // wanted state.
    if (changed)
        chart->RefreshCtrl();
}

// A chart without series counts as all shown, while a missing chart gives false.
bool CGraph1::AreAllSerieLabelsShown(int row, int column) {
    CChartCtrl* chart = GetChart(row, column);
    if (!chart)
        return false;
    for (const auto& entry : chart->Series())
        if (!entry.second->AreLabelsVisible())
            return false;
    return true;
}

// Compares the UTF-8 name exactly. When several series share a name, the first in the chart's
// order is returned, and the calls by name act on that one alone.
CChartSerie* CGraph1::FindSerieByName(int row, int column, const std::string& name) {
    CChartCtrl* chart = GetChart(row, column);
    if (!chart)
        return nullptr;
    for (const auto& entry : chart->Series())
        if (entry.second->GetName() == name)
            return entry.second.get();
    return nullptr;
}

bool CGraph1::GetSerieIdByName(int row, int column, const std::string& name, unsigned& id) {
    CChartSerie* serie = FindSerieByName(row, column, name);
    if (!serie)
        return false;
    id = serie->GetSerieId();
    return true;
}

bool CGraph1::GetSerieName(unsigned id, std::string& name) {
    CChartSerie* serie = m_chart && m_cells.count(id) ? m_chart->GetSerie(id) : nullptr;
    if (!serie)
        return false;
    name = serie->GetName();
    return true;
}

CChartSerie* CGraph1::GetFirstSerie(int row, int column) {
    CChartCtrl* chart = GetChart(row, column);
    if (!chart || chart->Series().empty())
        return nullptr;
    return chart->Series().begin()->second.get();
}

// Starts the walk that GetNextSerieName continues. There is one cursor per graph, so a second walk
// restarts the first, and a failed start leaves no walk active.
bool CGraph1::GetFirstSerieName(int row, int column, std::string& name) {
    m_iterating = false;
    CChartSerie* first = GetFirstSerie(row, column);
    if (!first)
        return false;
    m_iterating = true;
    m_iterId = first->GetSerieId();
    name = first->GetName();
    return true;
}

bool CGraph1::GetNextSerieName(std::string& name) {
    if (!m_iterating || !m_chart)
        return false;
    // The cursor is an id, not an iterator, so the series last returned may be removed between
    // calls. With ids 3, 5 and 9, removing 5 after it was returned still leads on to 9.
    auto next = m_chart->Series().upper_bound(m_iterId);
    if (next == m_chart->Series().end()) {
        m_iterating = false;
        return false;
    }
    m_iterId = next->first;
    name = next->second->GetName();
    return true;
}

// Picks one candidate point per series and stops at an exact match. Without one, the candidate of
// the last usable series is taken. The visible span is kept.
bool CGraph1::CenterPoint(uint64_t messageNumber) {
    bool found = false;
    unsigned foundSerie = 0, foundIndex = 0;
    if (m_chart) {
        for (const auto& [id, serie] : m_chart->Series()) {
            const CChartPointsArray& points = serie->Points();
            const unsigned count = points.GetPointsCount();
            uint64_t first, last;
            if (count == 0 || !points.GetMessageNumber(0, first) ||
                !points.GetMessageNumber(count - 1, last))
                continue;
            bool exact = false, have = true;
            unsigned candidate;
            // Numbers outside the series' range settle on its first or last point. These are not
            // exact, so the other series are still tried.
            if (messageNumber < first)
                candidate = 0;
            else if (messageNumber > last)
                candidate = count - 1;
            else {
                // A binary search, which needs message numbers that ascend with the index. Without
                // a match it ends on a neighbour of the gap: for 25 in 10, 20, 30, 40 it probes
                // 20, then 30, and keeps 30.
                long lo = 0, hi = static_cast<long>(count) - 1;
                candidate = 0;
                while (lo <= hi) {
                    const long mid = lo + (hi - lo) / 2;
                    uint64_t number;
                    if (!points.GetMessageNumber(static_cast<unsigned>(mid), number)) {
                        // A point without a readable number breaks the search, and the whole
                        // series is then passed over.
                        have = false;
                        break;
                    }
                    candidate = static_cast<unsigned>(mid);
                    if (number == messageNumber) {
                        exact = true;
                        break;
                    }
                    if (number < messageNumber)
                        lo = mid + 1;
                    else
                        hi = mid - 1;
                }
            }
            if (!have)
                continue;
            found = true;
            foundSerie = id;
            foundIndex = candidate;
            if (exact)
                break;
        }
    }
    if (!found) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CGraph1", "CenterPoint"),
                     "ShowMsg:%" PRIu64 " failed, point not found", messageNumber);
        return false;
    }
    CChartSerie* serie = m_chart->GetSerie(foundSerie);
    const double x = serie->Points().GetX(foundIndex);
    if (CChartAxis* bottom = m_chart->GetBottomAxis()) {
        const double span = bottom->GetMax() - bottom->GetMin();
        // A window of 0 to 40 centred on x = 50 becomes 30 to 70. The next batch that reaches a
        // series runs AutoScroll, which may move the window back to the newest point.
        bottom->SetMinMax(x - span / 2, x + span / 2);
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CGraph1", "CenterPoint"),
                 "ShowMsg:%" PRIu64 " success. SerieId:%u, uPointIndex:%u", messageNumber,
                 foundSerie, foundIndex);
    return true;
}

void CGraph1::ResetTimeOffsets() {
    if (!m_chart)
        return;
    for (const auto& entry : m_chart->Series())
        if (auto* data = dynamic_cast<CSerieUserData*>(entry.second->GetUserData()))
            data->timeOffset = 0;
}

// The pointer leads into m_configs and holds until that series is removed or the tables are
// cleared. Adding other series does not move it.
const SerieConfig* CGraph1::GetSerieConfig(unsigned id) const {
    auto found = m_configs.find(id);
    return found == m_configs.end() ? nullptr : &found->second;
}

// Null also when the view has deleted the chart, since m_chart is a QPointer and clears itself.
CChartCtrl* CGraph1::GetChart(int row, int column) {
    return IsCell(row, column) ? m_chart : nullptr;
}

std::vector<CChartCtrl*> CGraph1::GetChartsOfGroup(int group) {
    std::vector<CChartCtrl*> charts;
    if (m_chart)
        if (auto* data = dynamic_cast<CChartUserData*>(m_chart->GetUserData());
            data && data->group == group)
            charts.push_back(m_chart);
    return charts;
}

// On failure row and column keep the values the caller gave them.
bool CGraph1::GetSerieCell(unsigned serieId, int& row, int& column) {
    auto found = m_cells.find(serieId);
    if (found == m_cells.end())
        return false;
    row = found->second.first;
    column = found->second.second;
    return true;
}
