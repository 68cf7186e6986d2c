// Series maths: points, extremes, visible ranges, hit tests, labels and teardown.
#include "Plotdeck/Graph/ChartCtrl/ChartSerie.h"

#include "Cores/services/logging/Logging.h"
#include "Plotdeck/Graph/ChartCtrl/ChartAxis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

namespace {
// Ties a series' stored points to its axes, its host and its mouse listener. Adding or removing
// points updates the array first, then the axis ranges, then asks the host to draw. Drawing and
// range queries find the visible part by binary search along the ordered coordinate, and hit tests
// narrow the points by pixel column before they compare positions. Labels are keyed by m_labelBase
// plus the point index, so dropping old points moves the base and not the keys. The atomic counter
// below gives each new series its id.
std::atomic<unsigned> g_nextSerieId{0};
} // namespace

CChartSerie::CChartSerie(IChartSerieHost* host, EKind kind)
    : m_host(host), m_kind(kind), m_id(g_nextSerieId++) {}

CChartSerie::~CChartSerie() {
    // An exception leaving a destructor would end the program, so it is caught and logged. The
    // axes are told first, while the series still has its data.
    try {
        if (m_vertical)
            m_vertical->UnregisterSeries(this);
        if (m_horizontal)
            m_horizontal->UnregisterSeries(this);
        ReleaseOwned();
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CChartSerie", "~CChartSerie"),
                     "Exception thrown from ~CChartSerie");
    }
}

// The pointer is cleared before the delete, so a second call finds nothing to free. That matters
// because a CChartPointsSerie calls this in its own destructor and the base destructor calls it
// again.
void CChartSerie::ReleaseOwned() {
    m_labels.clear();
    SChartSerieUserData* data = m_userData;
    m_userData = nullptr;
    delete data;
}

CChartPointsSerie::~CChartPointsSerie() {
    try {
        ReleaseOwned();
    } catch (...) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CChartPointsSerie", "~CChartPointsSerie"),
                     "Exception thrown from ~CChartPointsSerie");
    }
}
CChartLineSerie::~CChartLineSerie() = default;
CChartBarSerie::~CChartBarSerie() = default;
CChartPointsPlusLineSerie::~CChartPointsPlusLineSerie() = default;

void CChartSerie::SetUserData(SChartSerieUserData* data) {
    // Without this test, setting the same pointer again would delete the data that is still in
    // use. The series owns whatever is passed in.
    if (data == m_userData)
        return;
    SChartSerieUserData* old = m_userData;
    m_userData = data;
    delete old;
}

void CChartSerie::SetVisible(bool visible) {
    m_visible = visible;
    if (m_host)
        m_host->RefreshCtrl();
}

void CChartSerie::SetColor(COLORREF c) {
    m_colour = c;
    if (m_host)
        m_host->RefreshCtrl();
}

void CChartSerie::RefreshAxesAuto() {
    for (CChartAxis* axis : {m_vertical, m_horizontal})
        if (axis) {
            axis->RefreshAutoAxis();
            axis->RefreshScreenAutoAxis();
        }
}

bool CChartSerie::AddPoint(const SChartXYPoint& point) {
    // A NaN would break the ordered searches, and an infinity would stretch the extremes without
    // limit. The warning is logged once per series, so a bad feed does not flood the log.
    if (!std::isfinite(point.X) || !std::isfinite(point.Y)) {
        if (!m_warnedBadPoint) {
            m_warnedBadPoint = true;
            Logging::Log(LOG_WARN, LOG_LOCATION("CChartSerie", "AddPoint"),
                         "Point not stored: coordinate not finite, serie %u", m_id);
        }
        return false;
    }
    const unsigned before = m_points.GetPointsCount();
    const auto ordering = m_points.GetOrdering();
    // Repeats the array's own test for an out-of-order point, and must do so before the add, while
    // the last stored point is still the old one. An equal coordinate counts as an append.
    const bool inserted =
        before > 0 &&
        ((ordering == CChartPointsArray::kOrderByX && point.X < m_points.GetX(before - 1)) ||
         (ordering == CChartPointsArray::kOrderByY && point.Y < m_points.GetY(before - 1)));
    m_points.AddPoint(point); // throws std::bad_alloc with the points unchanged
    if (inserted) {
        // Labels keep their points; the picture is redrawn whole.
        unsigned at = 0;
        while (at < m_points.GetPointsCount() &&
               (ordering == CChartPointsArray::kOrderByX ? m_points.GetX(at) <= point.X
                                                         : m_points.GetY(at) <= point.Y))
            ++at;
        // The scan stops one past the new point, which sits after its equals. Adding 3 to 1, 3, 5
        // stores 1, 3, 3, 5; the scan ends at 3 and the new point is at 2.
        at = at > 0 ? at - 1 : 0;
        // Labels from the new point's position on move up by one, with base 10 and position 2
        // turning key 12 into 13 while 11 stays. A second map avoids collisions while the keys
        // change.
        std::map<uint64_t, std::unique_ptr<CChartBalloonLabel>> moved;
        for (auto& [key, label] : m_labels)
            moved.emplace(key >= m_labelBase + at ? key + 1 : key, std::move(label));
        m_labels = std::move(moved);
        RefreshAxesAuto();
        if (m_host)
            m_host->RefreshCtrl();
        return true;
    }
    // The ranges are updated before drawing, so that the new point is placed on the current scale.
    RefreshAxesAuto();
    if (m_host)
        m_host->DrawSerieLast(*this);
    return true;
}

void CChartSerie::RemovePointsFromBegin(unsigned count) {
    count = std::min(count, m_points.GetPointsCount());
    m_points.RemovePointsFromBegin(count);
    // Removes the labels of the dropped points. The others keep their keys as the base advances:
    // with base 0 and 3 points removed, the label with key 7 then belongs to index 4.
    m_labels.erase(m_labels.begin(), m_labels.lower_bound(m_labelBase + count));
    m_labelBase += count;
    // Shifted like the point indices, and held at zero when the last drawn point was itself
    // removed.
    m_lastDrawn = m_lastDrawn > count ? m_lastDrawn - count : 0;
    // Refreshing is held off until the points, labels and axes agree again.
    if (m_host)
        m_host->EnableRefresh(false);
    RefreshAxesAuto();
    if (m_host) {
        m_host->RefreshCtrl();
        m_host->EnableRefresh(true);
    }
}

void CChartSerie::ClearSerie() {
    if (m_host)
        m_host->EnableRefresh(false);
    m_points.Clear();
    // The label base is left as it is; creating and listing labels both apply it, so indices still
    // start at zero.
    m_labels.clear();
    m_lastDrawn = 0;
    RefreshAxesAuto();
    if (m_host) {
        m_host->RefreshCtrl();
        m_host->EnableRefresh(true);
    }
}

// The casts drop the fraction, so 12.9 becomes pixel 12. Without an axis, that coordinate keeps
// its default.
CChartPoint CChartSerie::GetPointScreenCoord(unsigned index) const {
    CChartPoint p;
    if (m_horizontal)
        p.x = static_cast<int>(m_horizontal->ValueToScreen(m_points.GetX(index)));
    if (m_vertical)
        p.y = static_cast<int>(m_vertical->ValueToScreen(m_points.GetY(index)));
    return p;
}

void CChartSerie::CollectScreen(unsigned first, unsigned last, bool perPoint,
                                std::vector<ChartReduce::SScreenPoint>& out) const {
    out.clear();
    // An inverted or out-of-range request leaves out empty. This also covers a series without
    // points, whose count of zero fails the second test.
    if (last < first || last >= m_points.GetPointsCount())
        return;
    out.resize(last - first + 1);
    // With two linear axes the mapping is fetched once and applied in the loop, which spares axis
    // calls for each point. The results are cast to int as in GetPointScreenCoord.
    if (m_horizontal && m_vertical && m_horizontal->IsLinear() && m_vertical->IsLinear()) {
        const CChartAxis::SLinearMap mx = m_horizontal->LinearMap();
        const CChartAxis::SLinearMap my = m_vertical->LinearMap();
        const bool own = perPoint && m_perPointColour;
        for (unsigned i = first; i <= last; ++i) {
            ChartReduce::SScreenPoint& p = out[i - first];
            p.x = static_cast<int>(mx.Map(m_points.GetX(i)));
            p.y = static_cast<int>(my.Map(m_points.GetY(i)));
            p.colour = own ? m_points.GetColour(i) : m_colour;
        }
        return;
    }
    for (unsigned i = first; i <= last; ++i) {
        ChartReduce::SScreenPoint& p = out[i - first];
        const CChartPoint s = GetPointScreenCoord(i);
        p.x = s.x;
        p.y = s.y;
        p.colour = perPoint && m_perPointColour ? m_points.GetColour(i) : m_colour;
    }
}

// A hidden series reports no extremes, just like an empty one.
bool CChartSerie::GetSerieXMinMax(double& min, double& max) const {
    return m_visible && m_points.GetMinMaxX(min, max);
}

bool CChartSerie::GetSerieYMinMax(double& min, double& max) const {
    return m_visible && m_points.GetMinMaxY(min, max);
}

bool CChartSerie::GetSerieXScreenMinMax(double& min, double& max) const {
    // The visible window lies along the ordered coordinate, so X extremes within it make sense for
    // a series ordered by Y. GetSerieYScreenMinMax is the mirror case for ordering by X.
    if (!m_visible || m_points.GetOrdering() != CChartPointsArray::kOrderByY || !m_vertical)
        return false;
    unsigned first, last;
    if (!GetVisiblePoints(first, last))
        return false;
    min = max = m_points.GetX(first);
    for (unsigned i = first; i <= last; ++i) {
        min = std::min(min, m_points.GetX(i));
        max = std::max(max, m_points.GetX(i));
    }
    return true;
}

bool CChartSerie::GetSerieYScreenMinMax(double& min, double& max) const {
    if (!m_visible || m_points.GetOrdering() != CChartPointsArray::kOrderByX || !m_horizontal)
        return false;
    unsigned first, last;
    if (!GetVisiblePoints(first, last))
        return false;
    min = max = m_points.GetY(first);
    for (unsigned i = first; i <= last; ++i) {
        min = std::min(min, m_points.GetY(i));
        max = std::max(max, m_points.GetY(i));
    }
    return true;
}

bool CChartSerie::GetVisiblePoints(unsigned& first, unsigned& last) const {
    const unsigned n = m_points.GetPointsCount();
    if (n == 0)
        return false;
    first = 0;
    last = n - 1;
    const auto ordering = m_points.GetOrdering();
    // The axis that matches the ordering defines the window. Without an ordering, or without that
    // axis, no search is possible and the whole series counts as visible.
    const CChartAxis* axis = ordering == CChartPointsArray::kOrderByX   ? m_horizontal
                             : ordering == CChartPointsArray::kOrderByY ? m_vertical
                                                                        : nullptr;
    if (!axis)
        return true;
    const bool byX = ordering == CChartPointsArray::kOrderByX;
    auto key = [&](unsigned i) { return byX ? m_points.GetX(i) : m_points.GetY(i); };
    // First index with key >= minimum, last with key <= maximum.
    unsigned lo = 0, hi = n;
    // For keys 1, 2, 4, 6, 9 and a window from 3 to 7, this search ends at index 2, the key 4.
    while (lo < hi) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (key(mid) < axis->GetMin())
            lo = mid + 1;
        else
            hi = mid;
    }
    first = lo;
    lo = 0;
    hi = n;
    // Finds the first key above the maximum: index 4 in the same example, so the last visible
    // index becomes 3.
    while (lo < hi) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (key(mid) <= axis->GetMax())
            lo = mid + 1;
        else
            hi = mid;
    }
    // With the same keys, a window from 4.5 to 5.5 ends both searches at 3 and yields point 3
    // alone. A window from 10 to 12 ends them at 5, which is clamped to 4.
    if (first >= lo) {
        // Nothing inside: the point next to where the window lies, widened later.
        first = std::min(first, n - 1);
        last = first;
    } else {
        last = lo - 1;
    }
    return true;
}

bool CChartSerie::GetWidenedPoints(unsigned& first, unsigned& last) const {
    if (!GetVisiblePoints(first, last))
        return false;
    // One neighbour on each side is added so that segments crossing the window's edge are
    // included: 2 to 3 out of five points becomes 1 to 4.
    if (first > 0)
        --first;
    if (last + 1 < m_points.GetPointsCount())
        ++last;
    return true;
}

void CChartSerie::CandidateRange(int x, int margin, unsigned& first, unsigned& last) const {
    const unsigned n = m_points.GetPointsCount();
    first = 0;
    last = n ? n - 1 : 0;
    // Without ordering by X the pixel window cannot be searched, so all points stay candidates. An
    // empty series yields 0 and 0, so callers must also check the count.
    if (n == 0 || !m_horizontal || m_points.GetOrdering() != CChartPointsArray::kOrderByX)
        return;
    // Values of the pixels x - margin - 1 .. x + margin + 1 (a pixel more for the floor rule).
    double a = m_horizontal->ScreenToValue(x - margin - 1);
    double b = m_horizontal->ScreenToValue(x + margin + 1);
    // On a reversed axis a pixel further right has the smaller value.
    if (a > b)
        std::swap(a, b);
    // With X values 0, 10, 20, 30, 40 and a window from 12 to 28, the searches give first 1 and
    // last 3. The outer neighbours are kept because a segment may cross the window with neither
    // end inside it.
    unsigned lo = 0, hi = n;
    while (lo < hi) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (m_points.GetX(mid) < a)
            lo = mid + 1;
        else
            hi = mid;
    }
    first = lo > 0 ? lo - 1 : 0; // the last point left of the window
    lo = first;
    hi = n;
    while (lo < hi) {
        const unsigned mid = lo + (hi - lo) / 2;
        if (m_points.GetX(mid) <= b)
            lo = mid + 1;
        else
            hi = mid;
    }
    last = std::min(lo, n - 1); // the first point right of the window
}

// Tests a square around each marker. The lowest matching index wins where markers overlap, and a
// miss leaves index as the caller set it.
bool CChartSerie::HitMarker(const CChartPoint& p, unsigned first, unsigned last, int& index) const {
    for (unsigned i = first; i <= last && i < m_points.GetPointsCount(); ++i) {
        const CChartPoint s = GetPointScreenCoord(i);
        if (std::abs(s.x - p.x) <= kMarkerHit && std::abs(s.y - p.y) <= kMarkerHit) {
            index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

bool CChartSerie::HitSegment(const CChartPoint& p, unsigned first, unsigned last,
                             int& index) const {
    const unsigned n = m_points.GetPointsCount();
    if (n < 2)
        return false;
    for (unsigned i = first; i < last && i + 1 < n; ++i) {
        const CChartPoint a = GetPointScreenCoord(i);
        const CChartPoint b = GetPointScreenCoord(i + 1);
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double length2 = dx * dx + dy * dy;
        // A segment whose ends share a pixel has no direction, and the division below would be by
        // zero.
        if (length2 == 0)
            continue;
        // Position of the nearest point on the line, as a fraction of the segment. From (0,0) to
        // (10,0) with the mouse at (4,2), t is 40 / 100 = 0.4 and the nearest point is (4,0).
        // Values outside 0 to 1 lie beyond the ends and do not count.
        const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2;
        if (t < 0 || t > 1)
            continue;
        const double px = a.x + t * dx, py = a.y + t * dy;
        if (std::fabs(px - p.x) > kSegmentHit || std::fabs(py - p.y) > kSegmentHit)
            continue;
        // -1 with a true result means the line was hit away from its points. The far end is tested
        // last, so it wins when both ends are near.
        index = -1;
        if (std::abs(a.x - p.x) <= kMarkerHit && std::abs(a.y - p.y) <= kMarkerHit)
            index = static_cast<int>(i);
        if (std::abs(b.x - p.x) <= kMarkerHit && std::abs(b.y - p.y) <= kMarkerHit)
            index = static_cast<int>(i + 1);
        return true;
    }
    return false;
}

bool CChartPointsSerie::IsPointOnSerie(const CChartPoint& point, int& index) const {
    index = -1;
    if (!m_visible || m_points.GetPointsCount() == 0)
        return false;
    unsigned first, last;
    CandidateRange(point.x, kMarkerHit, first, last);
    return HitMarker(point, first, last, index);
}

bool CChartLineSerie::IsPointOnSerie(const CChartPoint& point, int& index) const {
    index = -1;
    if (!m_visible || m_points.GetPointsCount() == 0)
        return false;
    unsigned first, last;
    CandidateRange(point.x, kMarkerHit, first, last);
    return HitSegment(point, first, last, index);
}

bool CChartPointsPlusLineSerie::IsPointOnSerie(const CChartPoint& point, int& index) const {
    index = -1;
    if (!m_visible || m_points.GetPointsCount() == 0)
        return false;
    unsigned first, last;
    CandidateRange(point.x, kMarkerHit, first, last);
    // Markers come first over the whole range, so that a segment met earlier cannot hide the index
    // of a marker under the mouse.
    if (HitMarker(point, first, last, index))
        return true;
    return HitSegment(point, first, last, index);
}

CChartRect CChartBarSerie::BarRect(unsigned index) const {
    const CChartPoint p = GetPointScreenCoord(index);
    int base = p.y;
    // Without a vertical axis the base stays at the point itself.
    if (m_vertical)
        base = m_autoBaseLine ? m_vertical->GetStartPos()
                              : static_cast<int>(m_vertical->ValueToScreen(m_baseLine));
    // Width 5 at x 100 gives left 98 and right 103. The extra row at the bottom keeps a bar that
    // ends on its base line one pixel tall.
    const int left = p.x - m_barWidth / 2;
    return CChartRect{left, std::min(base, p.y), left + m_barWidth, std::max(base, p.y) + 1};
}

bool CChartBarSerie::IsPointOnSerie(const CChartPoint& point, int& index) const {
    index = -1;
    if (!m_visible)
        return false;
    unsigned first, last;
    // The margin is the full bar width, more than the half by which a bar reaches from its point.
    // An empty series is handled by the count test in the loop.
    CandidateRange(point.x, m_barWidth, first, last);
    for (unsigned i = first; i <= last && i < m_points.GetPointsCount(); ++i)
        if (BarRect(i).Contains(point.x, point.y)) {
            index = static_cast<int>(i);
            return true;
        }
    return false;
}

bool CChartSerie::OnMouseEvent(int event, const CChartPoint& point) {
    if (!m_listener)
        return false;
    // Moves and the other events are switched on separately, and a disabled kind is dropped before
    // any hit test is made.
    if (event == kMouseMove ? !m_moveNotify : !m_clickNotify)
        return false;
    int index = -1;
    if (IsPointOnSerie(point, index)) {
        m_listener->OnMouseEventSeries(event, point.x, point.y, this, index);
        return true;
    }
    // Each move that misses reports a leave; whether the mouse was on the series before is not
    // tracked here, so a listener must accept repeats.
    if (event == kMouseMove)
        m_listener->OnMouseEventSeries(kLeave, point.x, point.y, this, -1);
    return false;
}

void CChartSerie::SetSeriesOrdering(CChartPointsArray::EOrdering ordering) {
    m_points.SetOrdering(ordering);
}

void CChartSerie::CreateBalloonLabel(unsigned index, const std::string& text) {
    // A label already on this point is replaced and destroyed.
    m_labels[m_labelBase + index] = std::make_unique<CChartBalloonLabel>(this, text);
}

// Turns the lasting keys back into current point indices. The pointers remain owned by the series
// and end with their labels.
std::map<unsigned, CChartBalloonLabel*> CChartSerie::Labels() const {
    std::map<unsigned, CChartBalloonLabel*> labels;
    for (const auto& [key, label] : m_labels)
        labels.emplace(static_cast<unsigned>(key - m_labelBase), label.get());
    return labels;
}

void CChartSerie::RemoveAllLabels() {
    m_labels.clear();
}
