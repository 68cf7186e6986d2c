// Axis maths: span clamp, value and pixel conversions, ticks and their labels, panning, scrolling
// and the automatic range.
#include "Plotdeck/Graph/ChartCtrl/ChartAxis.h"

#include "Platform/Format.h"
#include "Platform/Time.h"
#include "Plotdeck/Graph/ChartCtrl/ChartSerie.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
// Converts between values and pixels for a chart axis and derives its ticks, labels, scroll
// position and automatic range from the current limits. Limits normally come in through SetMinMax,
// a zoom, a pan or a scroll step; each passes the new pair through ClampedMax, then recomputes the
// tick increment and after it the first tick, which depends on it. TickValues then walks the ticks
// through virtual calls, so the logarithmic and time axes change spacing and text without a loop
// of their own. The host is told afterwards, so it reads finished limits.
constexpr double kTiny = 1e-6;

// Keeps pixels within 2^24 either way, so later casts to long or int and sums with axis positions
// stay in range.
double ClampScreen(double pixel) {
    return std::clamp(pixel, -CChartAxis::kScreenLimit, CChartAxis::kScreenLimit);
}
long ToPixel(double value) {
    return static_cast<long>(ClampScreen(value));
}
} // namespace

CChartAxis::CChartAxis() : CChartAxis(kStandard) {}
CChartAxis::CChartAxis(EKind kind) : m_kind(kind) {}
CChartAxis::~CChartAxis() = default;

// Positions 1 and 3 are horizontal, 2 and 3 secondary. The title takes its direction from the same
// flag, so both change together.
void CChartAxis::Attach(IChartAxisHost* host, int position) {
    m_host = host;
    m_position = position;
    m_secondary = position == 2 || position == 3;
    m_horizontal = position == 1 || position == 3;
    m_label.horizontal = m_horizontal;
    m_label.font.vertical = !m_horizontal;
}

void CChartAxis::RefreshChart() {
    if (m_host)
        m_host->RefreshCtrl();
}

// The minimum stays fixed and the maximum gives way. With the default spans of 0.001 and 10000,
// 0..20000 becomes 0..10000 and 5..5 becomes 5..5.001. A maximum below the minimum counts as too
// small a span, so the result is ordered as long as the minimum span is positive.
double CChartAxis::ClampedMax(double minimum, double maximum) const {
    const double span = maximum - minimum;
    if (span < m_minSpan)
        return minimum + m_minSpan;
    if (span > m_maxSpan)
        return minimum + m_maxSpan;
    return maximum;
}

// True for the initial 0..0 range as well. The conversions test this before dividing by the span.
bool CChartAxis::IsDegenerate() const {
    return std::fabs(m_max - m_min) < kTiny;
}
bool CChartAxis::HasExtent() const {
    return std::abs(m_endPos - m_startPos) >= 1;
}

// Non-finite limits are dropped whole, leaving the old range in place, since a NaN would spread
// into each later pixel and tick.
void CChartAxis::SetMinMax(double minimum, double maximum) {
    if (!std::isfinite(minimum) || !std::isfinite(maximum))
        return;
    m_min = minimum;
    m_max = ClampedMax(minimum, maximum);
    RefreshTickIncrement();
    RefreshFirstTick();
    if (m_host)
        m_host->RefreshScrollBar(*this);
    RefreshChart();
}

// Differs from SetMinMax in three ways: it obeys the zoom switch, refuses to start from a
// degenerate range, and asks for no redraw, which is left to the caller.
void CChartAxis::SetZoomMinMax(double minimum, double maximum) {
    if (!m_zoomEnabled || IsDegenerate() || !std::isfinite(minimum) || !std::isfinite(maximum))
        return;
    m_min = minimum;
    m_max = ClampedMax(minimum, maximum);
    RefreshTickIncrement();
    RefreshFirstTick();
    if (m_host)
        m_host->RefreshScrollBar(*this);
}

// The discrete flag wins over the axis kind, so a discrete logarithmic axis also uses equal cells.
long CChartAxis::ValueToScreen(double value) const {
    return m_discrete ? ValueToScreenDiscrete(value) : ValueToScreenStandard(value);
}

long CChartAxis::ValueToScreenStandard(double value) const {
    return MapLinear(value);
}

long CChartAxis::ValueToScreenDiscrete(double value) const {
    // A discrete value owns one cell of the extent; it is drawn at the cell's middle.
    if (IsDegenerate())
        return (m_startPos + m_endPos) / 2;
    // Both end values own a cell, hence the added one. For 0..4 over 100 pixels there are 5 cells
    // of 20, and value 2 lands at 2 * 20 + 10 = 50.
    const double cells = std::floor(m_max - m_min) + 1;
    const double cell = std::abs(m_endPos - m_startPos) / cells;
    const double offset = ClampScreen(std::floor((std::round(value) - m_min) * cell + cell / 2));
    double pixel;
    // A horizontal axis grows rightwards from its start, a vertical one upwards, which means
    // falling pixel numbers. Inverted axes measure from the end position instead.
    if (m_horizontal)
        pixel = m_inverted ? m_endPos - offset : m_startPos + offset;
    else
        pixel = m_inverted ? m_endPos + offset : m_startPos - offset;
    return ToPixel(pixel);
}

// Inverse of the linear mapping. With 0..100 on pixels 50 to 250, pixel 100 gives 50 / 200 * 100 =
// 25. Pixels outside the axis extrapolate, and without a span or extent the answer is the minimum.
double CChartAxis::ScreenToValue(long pixel) const {
    const double extent = std::abs(m_endPos - m_startPos);
    if (IsDegenerate() || extent < 1)
        return m_min;
    const double p = ClampScreen(static_cast<double>(pixel));
    double distance;
    if (m_horizontal)
        distance = m_inverted ? m_endPos - p : p - m_startPos;
    else
        distance = m_inverted ? p - m_endPos : m_startPos - p;
    return distance / extent * (m_max - m_min) + m_min;
}

void CChartAxis::PanAxis(long fromPixel, long toPixel) {
    if (!HasExtent())
        return;
    // The value under the pointer follows the drag. With 0..100 on pixels 50 to 250, dragging from
    // 100 to 120 gives 25 - 35 = -10, so the range becomes -10..90. The delta has to be taken
    // before either limit changes, because ScreenToValue reads both.
    const double delta = ScreenToValue(fromPixel) - ScreenToValue(toPixel);
    const double minimum = m_min + delta;
    m_max = ClampedMax(minimum, m_max + delta);
    m_min = minimum;
    RefreshTickIncrement();
    RefreshFirstTick();
    if (m_host)
        m_host->RefreshScrollBar(*this);
    RefreshChart();
}

// Picks a step of 1, 2 or 5 times a power of ten, no smaller than the value span of 50 pixels
// across or 25 up. 0..100 over 400 horizontal pixels gives raw 12.5 and base 10, so the step is
// 20.
void CChartAxis::PixelTickIncrement() {
    m_decimals = 0;
    const double extent = std::abs(m_endPos - m_startPos);
    // Without this exit, log10 would get zero or the division would have no extent. An increment
    // of 0 tells the other methods that there is no step.
    if (m_max == m_min || extent < 1) {
        m_tickIncrement = 0;
        return;
    }
    const double raw = (m_max - m_min) / (extent / (m_horizontal ? 50.0 : 25.0));
    const int p = static_cast<int>(std::floor(std::log10(raw)));
    const double base = std::pow(10.0, p);
    int decimals = p < 0 ? -p : 0;
    double step;
    if (base >= raw)
        step = base;
    else if (2 * base >= raw)
        step = 2 * base;
    else if (5 * base >= raw)
        step = 5 * base;
    else {
        // Rounding up to the next power of ten saves a decimal: raw 0.075 has base 0.01 and two
        // decimals, but the step 0.1 needs one.
        step = 10 * base;
        if (decimals > 0)
            --decimals;
    }
    m_tickIncrement = step;
    m_decimals = decimals;
}

void CChartAxis::RefreshTickIncrement() {
    if (m_autoTicks)
        PixelTickIncrement();
}

void CChartAxis::RefreshFirstTick() {
    if (m_tickIncrement < kTiny) {
        m_firstTick = m_min;
        return;
    }
    // Ticks sit on multiples of the increment, so they stay on round values while the range moves.
    // Truncation goes towards zero: with step 5, a minimum of 7 gives 5 and the loop lifts it to
    // 10, while -7 gives -5, already inside.
    double first = std::trunc(m_min / m_tickIncrement) * m_tickIncrement;
    while (first < m_min)
        first += m_tickIncrement;
    m_firstTick = first;
}

double CChartAxis::GetFirstTickValue() const {
    return IsDegenerate() ? m_min : m_firstTick;
}

// Written as a negated comparison so that a NaN increment ends the walk too.
bool CChartAxis::GetNextTickValue(double current, double& next) const {
    if (IsDegenerate() || !(m_tickIncrement > 0))
        return false;
    next = current + m_tickIncrement;
    return true;
}

std::vector<double> CChartAxis::TickValues() const {
    std::vector<double> ticks;
    double t = GetFirstTickValue();
    if (IsDegenerate()) {
        ticks.push_back(t);
        return ticks;
    }
    // Repeated addition drifts: three steps of 0.1 end slightly above 0.3. The slack keeps such a
    // last tick on the maximum.
    const double slack = std::fabs(m_max - m_min) * 1e-9;
    // Bounded: a pathological step never yields more than a tick a pixel.
    const size_t limit = static_cast<size_t>(std::abs(m_endPos - m_startPos)) + 2;
    while (t <= m_max + slack && ticks.size() < limit) {
        ticks.push_back(t);
        double next;
        // At large values a tiny step can vanish in rounding and leave next equal to t; the walk
        // stops there rather than repeating one tick.
        if (!GetNextTickValue(t, next) || !(next > t))
            break;
        t = next;
    }
    return ticks;
}

std::string CChartAxis::GetValueText(double value, int decimals) {
    return Platform::FormatText("%.*f", std::clamp(decimals, 0, 20), value);
}

std::string CChartAxis::GetTickLabel(double value) {
    return GetValueText(value, m_decimals);
}

// One scroll step is a tenth of the visible span. With data 0..100 and a view of 20..40, there are
// 100 / 2 = 50 steps and the current one is 10. The position turns negative when the view starts
// before the data, and both results stay 1 when no series has a range.
void CChartAxis::GetScrollbarSteps(int& steps, int& current) const {
    steps = 1;
    current = 1;
    double seriesMin = 0, seriesMax = 0;
    bool any = false;
    for (CChartSerie* s : m_series) {
        double lo, hi;
        const bool has = m_horizontal ? s->GetSerieXMinMax(lo, hi) : s->GetSerieYMinMax(lo, hi);
        if (!has)
            continue;
        // The first series with data seeds the limits; starting from 0 would pull zero into the
        // range of data that lies far from it.
        seriesMin = any ? std::min(seriesMin, lo) : lo;
        seriesMax = any ? std::max(seriesMax, hi) : hi;
        any = true;
    }
    const double span = m_max - m_min;
    const double range = seriesMax - seriesMin;
    if (!any || std::fabs(span) < kTiny || std::fabs(range) < kTiny)
        return;
    const double total = std::ceil(range / (span / 10));
    steps = static_cast<int>(std::clamp(total, 1.0, 1e9));
    current = static_cast<int>(std::clamp((m_min - seriesMin) / range * total, -1e9, 1e9));
}

void CChartAxis::SetAxisToScrollStep(int previous, int current, bool inverted) {
    if (!HasExtent())
        return;
    // Uses the same tenth of the span as GetScrollbarSteps: moving from step 10 to 13 shifts
    // 20..40 by 6 to 26..46.
    const double step = (m_max - m_min) / 10 * (current - previous) * (inverted ? -1 : 1);
    const double minimum = m_min + step;
    m_max = ClampedMax(minimum, m_max + step);
    m_min = minimum;
    RefreshTickIncrement();
    RefreshFirstTick();
    RefreshChart();
    // Called after the new limits are stored, so screen-automatic axes are refreshed against the
    // scrolled range. The scroll bar is not refreshed from here.
    if (m_host)
        m_host->RefreshScreenAutoAxes();
}

// The chosen mode takes effect at once; switching to kNotAutomatic keeps the present limits.
void CChartAxis::SetAutomaticMode(EAutoMode mode) {
    m_autoMode = mode;
    if (mode == kFullAutomatic)
        RefreshAutoAxis();
    else if (mode == kScreenAutomatic)
        RefreshScreenAutoAxis();
}

void CChartAxis::RefreshAutoAxis() {
    if (m_autoMode != kFullAutomatic)
        return;
    bool any = false;
    double lo = 0, hi = 0;
    for (CChartSerie* s : m_series) {
        double a, b;
        const bool has = m_horizontal ? s->GetSerieXMinMax(a, b) : s->GetSerieYMinMax(a, b);
        if (!has)
            continue;
        lo = any ? std::min(lo, a) : a;
        hi = any ? std::max(hi, b) : b;
        any = true;
    }
    // Limits equal to the current ones are skipped, which spares a scroll bar update and a redraw.
    // Without data the old range stays.
    if (any && (lo != m_min || hi != m_max))
        SetMinMax(lo, hi);
}

void CChartAxis::RefreshScreenAutoAxis() {
    if (m_autoMode != kScreenAutomatic)
        return;
    bool any = false;
    double lo = 0, hi = 0;
    for (CChartSerie* s : m_series) {
        double a, b;
        const bool has =
            m_horizontal ? s->GetSerieXScreenMinMax(a, b) : s->GetSerieYScreenMinMax(a, b);
        if (!has)
            continue;
        lo = any ? std::min(lo, a) : a;
        hi = any ? std::max(hi, b) : b;
        any = true;
    }
    if (any && (lo != m_min || hi != m_max))
        SetMinMax(lo, hi);
}

// The axis keeps plain pointers it doesn't own, and a second registration is ignored. A series
// must be unregistered before it is destroyed, as the range loops dereference each entry.
void CChartAxis::RegisterSeries(CChartSerie* serie) {
    if (std::find(m_series.begin(), m_series.end(), serie) == m_series.end())
        m_series.push_back(serie);
}

void CChartAxis::UnregisterSeries(CChartSerie* serie) {
    m_series.erase(std::remove(m_series.begin(), m_series.end(), serie), m_series.end());
}

void CChartAxis::SetInverted(bool inverted) {
    m_inverted = inverted;
    RefreshChart();
}
void CChartAxis::SetVisible(bool visible) {
    m_visible = visible;
    RefreshChart();
}
void CChartAxis::SetFont(int size, const char* face) {
    m_font.size = size;
    m_font.face = face;
    RefreshChart();
}
void CChartAxis::SetTextColor(COLORREF c) {
    m_textColour = c;
    RefreshChart();
}
void CChartAxis::SetAxisColor(COLORREF c) {
    m_axisColour = c;
    RefreshChart();
}
// Takes ownership and deletes the previous data. Passing the pointer already held must do nothing,
// because reset would delete the object and keep its address.
void CChartAxis::SetUserData(CChartAxisUserData* data) {
    if (data != m_userData.get())
        m_userData.reset(data);
}

// Date-time axis: days since 1899-12-30 (25569 days before 1970).
namespace {
constexpr double kDaysTo1970 = 25569.0;
}

void CChartDateTimeAxis::RefreshTickIncrement() {
    PixelTickIncrement();
    // Steps below a day snap to whole seconds, minutes or hours.
    static const double steps[] = {1.0 / 86400, 5.0 / 86400, 15.0 / 86400, 30.0 / 86400, 1.0 / 1440,
                                   5.0 / 1440,  15.0 / 1440, 30.0 / 1440,  1.0 / 24,     3.0 / 24,
                                   6.0 / 24,    12.0 / 24,   1.0};
    // Rounds up to the first step that is large enough, so the table must stay ascending. Half a
    // day over 400 horizontal pixels gives 0.1 day, which becomes 3 hours. The closing 1.0
    // guarantees a match, and steps of a day or more stay decimal.
    if (m_tickIncrement > 0 && m_tickIncrement < 1)
        for (double s : steps)
            if (s >= m_tickIncrement) {
                m_tickIncrement = s;
                break;
            }
}

std::string CChartDateTimeAxis::GetTickLabel(double value) {
    // Day fractions are rarely exact in binary, so rounding to whole seconds avoids labels one
    // second short. 25569.5 gives 43200, noon on 1970-01-01.
    const double seconds = std::round((value - kDaysTo1970) * 86400.0);
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e13)
        return "N/A";
    SYSTEMTIME st{};
    Platform::SecondsToUtc(static_cast<int64_t>(seconds), st);
    // With ticks a day or more apart the time of day is left out. GetValueText shares this rule.
    if (m_tickIncrement >= 1)
        return Platform::FormatText("%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
    return Platform::FormatText("%04u-%02u-%02u\n%02u:%02u:%02u", st.wYear, st.wMonth, st.wDay,
                                st.wHour, st.wMinute, st.wSecond);
}

// Logarithmic axis.
namespace {
// Zero, negative and NaN values are treated as 1e-300, which puts them far beyond the low end
// instead of yielding a NaN.
double SafeLog(double v) {
    return std::log10(v > 0 ? v : 1e-300);
}
} // namespace

long CChartLogarithmicAxis::ValueToScreenStandard(double value) const {
    if (IsDegenerate() || m_min <= 0)
        return CChartAxis::ValueToScreenStandard(value);
    const double extent = std::abs(m_endPos - m_startPos);
    // Equal ratios take equal distances: on 1..1000 over 300 pixels, value 10 lies at 300 * 1 / 3
    // = 100. A minimum of zero or less has no logarithm, so such a range is drawn linearly.
    const double offsetValue =
        std::floor(extent * (SafeLog(value) - SafeLog(m_min)) / (SafeLog(m_max) - SafeLog(m_min)));
    const double offset = std::isfinite(offsetValue) ? ClampScreen(offsetValue) : 0;
    double pixel;
    if (m_horizontal)
        pixel = m_inverted ? m_endPos - offset : m_startPos + offset;
    else
        pixel = m_inverted ? m_endPos + offset : m_startPos - offset;
    return ToPixel(pixel);
}

double CChartLogarithmicAxis::ScreenToValue(long pixel) const {
    if (IsDegenerate() || m_min <= 0)
        return CChartAxis::ScreenToValue(pixel);
    const double extent = std::abs(m_endPos - m_startPos);
    if (extent < 1)
        return m_min;
    const double p = ClampScreen(static_cast<double>(pixel));
    double distance;
    if (m_horizontal)
        distance = m_inverted ? m_endPos - p : p - m_startPos;
    else
        distance = m_inverted ? p - m_endPos : m_startPos - p;
    return std::pow(10.0, SafeLog(m_min) + distance / extent * (SafeLog(m_max) - SafeLog(m_min)));
}

double CChartLogarithmicAxis::GetFirstTickValue() const {
    if (IsDegenerate() || m_min <= 0)
        return m_min;
    // Rounds up to the next power of ten, so a minimum of 20 starts at 100. The small subtraction
    // stops a logarithm just above a whole number from skipping that decade.
    return std::pow(10.0, std::ceil(SafeLog(m_min) - 1e-12));
}

bool CChartLogarithmicAxis::GetNextTickValue(double current, double& next) const {
    if (IsDegenerate() || m_min <= 0 || current <= 0)
        return false;
    next = current * 10;
    return true;
}

std::string CChartLogarithmicAxis::GetTickLabel(double value) {
    return Platform::FormatText("%g", value);
}

void CChartLogarithmicAxis::PanAxis(long fromPixel, long toPixel) {
    if (!HasExtent() || m_min <= 0)
        return CChartAxis::PanAxis(fromPixel, toPixel);
    // Panning multiplies both limits, which keeps the number of decades. On 1..1000 over 300
    // pixels, dragging from 200 to 100 gives 100 / 10 = 10 and the range 10..10000. SetMinMax
    // still applies the span clamp.
    const double factor = ScreenToValue(fromPixel) / ScreenToValue(toPixel);
    if (!(factor > 0) || !std::isfinite(factor))
        return;
    SetMinMax(m_min * factor, m_max * factor);
}

// Elapsed time: milliseconds in 32 bits, hours not reduced.
std::string CChartTimeAxis::Text(double seconds) {
    const double msValue = std::trunc(seconds * 1000.0);
    // Values beyond 32 bits of milliseconds, about 596 hours, become INT32_MIN and so share the
    // "N/A" path with negative times. 90000 seconds reads 25:0:0.000.
    const int32_t ms = (std::isfinite(msValue) && msValue >= INT32_MIN && msValue <= INT32_MAX)
                           ? static_cast<int32_t>(msValue)
                           : INT32_MIN;
    if (ms < 0)
        return "N/A";
    return Platform::FormatText("%d:%d:%d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                                ms % 1000);
}

// Wall-clock time: date and time of day from the value as UTC.
std::string CChartSysTimeAxis::Text(double seconds) {
    const double msValue = std::trunc(seconds * 1000.0);
    // The upper bound lies just below the int64_t maximum, so the cast that follows is defined.
    if (!std::isfinite(msValue) || msValue < 0 || msValue > 9.2e18)
        return "N/A";
    const int64_t ms = static_cast<int64_t>(msValue);
    const int64_t whole = ms / 1000;
    SYSTEMTIME st{};
    Platform::SecondsToUtc(whole, st);
    std::string date = Platform::FormatText("%04u-%02u-%02u\n", st.wYear, st.wMonth, st.wDay);
    if (date.size() > 80)
        date.resize(80);
    return date + Platform::FormatText(
                      "%lld:%lld:%lld.%03lld", static_cast<long long>(whole / 3600 % 24),
                      static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60),
                      static_cast<long long>(ms % 1000));
}

std::string CChartSysTimeAxis::GetTickLabel(double value) {
    if (m_tickIncrement < kTiny || IsDegenerate())
        return Text(value);
    // Parity comes from the tick's own number, not its place on screen, so labels stay with their
    // ticks while panning. With step 5, 10 is number 2 and gets text, 15 is number 3 and gets an
    // empty string.
    const double n = std::round(value / m_tickIncrement);
    if (std::fmod(std::fabs(n), 2.0) != 0)
        return std::string();
    return Text(value);
}

void CChartSysTimeAxis::RefreshFirstTick() {
    // A minimum within 1e-6 of zero starts exactly at 0; a tiny positive one would otherwise push
    // the first tick a whole step further.
    if (std::fabs(m_min) <= kTiny) {
        m_firstTick = 0;
        return;
    }
    if (m_tickIncrement < kTiny) {
        m_firstTick = m_min;
        return;
    }
    double first = std::trunc(m_min / m_tickIncrement) * m_tickIncrement;
    while (first < m_min)
        first += m_tickIncrement;
    m_firstTick = first;
}
