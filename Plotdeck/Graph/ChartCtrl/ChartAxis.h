// Axes of a chart: the base with its span limits and value-to-pixel rules, and the standard,
// date-time, logarithmic, elapsed-time and wall-clock-time kinds. The header and the maths are
// free of Qt; drawing and measuring are in ChartAxisDraw.cpp.
#pragma once

#include "Plotdeck/Graph/ChartCtrl/ChartTypes.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class CChartSerie;
class CChartAxis;

// What an axis asks of the chart that holds it.
class IChartAxisHost {
public:
    virtual ~IChartAxisHost() = default;
    virtual void RefreshCtrl() = 0;
    virtual void RefreshScrollBar(CChartAxis& axis) = 0;
    virtual void RefreshScreenAutoAxes() = 0;
};

// Axis title.
struct CChartAxisLabel {
    bool visible = true;
    std::string text;
    COLORREF colour = 0;
    bool horizontal = true;
    SChartFont font{"Microsoft Sans Serif", 100};
    void SetText(const std::string& t) { text = t; }
};

struct CChartGrid {
    COLORREF colour = RGB(128, 128, 128);
    bool visible = true;
    int lineStyle = 0;      // 1: 3-pixel dashes and gaps from 4 pixels inside the plot edge
    std::vector<int> ticks; // tick pixels of the last draw
};

class CChartAxis {
public:
    enum EKind { kStandard = 0, kDateTime = 1, kLogarithmic = 2, kTime = 4, kSysTime = 5 };
    enum EAutoMode { kNotAutomatic = 0, kFullAutomatic = 1, kScreenAutomatic = 2 };
    using CChartAxisUserData = ::CChartAxisUserData;
    // Screen coordinates are clamped to this before any conversion.
    static constexpr double kScreenLimit = 16777216.0;

    CChartAxis();
    virtual ~CChartAxis();
    CChartAxis(const CChartAxis&) = delete;
    CChartAxis& operator=(const CChartAxis&) = delete;

    virtual void BeginTickLabelFont() {}
    virtual void EndTickLabelFont() {}
    virtual void SetZoomMinMax(double minimum, double maximum);
    virtual void SetDiscrete(bool discrete) { m_discrete = discrete; }
    virtual double ScreenToValue(long pixel) const;
    virtual double GetFirstTickValue() const;
    // False when there is no next tick.
    virtual bool GetNextTickValue(double current, double& next) const;
    virtual long GetTickPos(double value) const { return ValueToScreen(value); }
    virtual long ValueToScreenDiscrete(double value) const;
    virtual long ValueToScreenStandard(double value) const;
    virtual std::string GetValueText(double value, int decimals);
    virtual std::string GetTickLabel(double value);
    virtual void RefreshTickIncrement();
    virtual void RefreshFirstTick();
    virtual void GetScrollbarSteps(int& steps, int& current) const;
    virtual void SetAxisToScrollStep(int previous, int current, bool inverted);
    virtual void PanAxis(long fromPixel, long toPixel);

    EKind GetKind() const { return m_kind; }
    void Attach(IChartAxisHost* host, int position);
    int GetPosition() const { return m_position; }
    IChartAxisHost* GetHost() const { return m_host; }

    // Span clamp, then the scroll bar and the chart are refreshed.
    void SetMinMax(double minimum, double maximum);
    void GetMinMax(double& minimum, double& maximum) const {
        minimum = m_min;
        maximum = m_max;
    }
    double GetMin() const { return m_min; }
    double GetMax() const { return m_max; }
    // The maximum the span clamp makes of minimum .. maximum.
    double ClampedMax(double minimum, double maximum) const;
    void SetMinSpan(double span) { m_minSpan = span; }
    void SetMaxSpan(double span) { m_maxSpan = span; }
    double GetMinSpan() const { return m_minSpan; }
    double GetMaxSpan() const { return m_maxSpan; }
    bool IsDegenerate() const;
    // False for an axis without pixel extent: it ignores drags, pans, wheel and scroll.
    bool HasExtent() const;

    long ValueToScreen(double value) const;
    // Linear kinds map with MapLinear, which callers may use for many values at once.
    bool IsLinear() const { return !m_discrete && m_kind != kLogarithmic; }
    long MapLinear(double value) const { return LinearMap().Map(value); }
    // A copy of what the linear rule needs, so loops over many values keep it in registers.
    struct SLinearMap {
        double min, range, extent;
        long start, end;
        bool horizontal, inverted, degenerate;
        long Map(double value) const {
            if (degenerate)
                return (start + end) / 2;
            double q = extent * (value - min) / range;
            // Clamped first (the limits are whole numbers), then floored by a cast.
            q = q != q
                    ? 0
                    : (q < -kScreenLimit ? -kScreenLimit : (q > kScreenLimit ? kScreenLimit : q));
            long offset = static_cast<long>(q);
            if (static_cast<double>(offset) > q)
                --offset;
            long pixel;
            if (horizontal)
                pixel = inverted ? end - offset : start + offset;
            else
                pixel = inverted ? end + offset : start - offset;
            const long limit = static_cast<long>(kScreenLimit);
            return pixel < -limit ? -limit : (pixel > limit ? limit : pixel);
        }
    };
    SLinearMap LinearMap() const {
        return SLinearMap{m_min,
                          m_max - m_min,
                          static_cast<double>(m_endPos > m_startPos ? m_endPos - m_startPos
                                                                    : m_startPos - m_endPos),
                          m_startPos,
                          m_endPos,
                          m_horizontal,
                          m_inverted,
                          IsDegenerate()};
    }
    void SetAxisSize(int start, int end) {
        m_startPos = start;
        m_endPos = end;
        RefreshTickIncrement();
        RefreshFirstTick();
    }
    int GetStartPos() const { return m_startPos; }
    int GetEndPos() const { return m_endPos; }

    void SetAutomaticMode(EAutoMode mode);
    EAutoMode GetAutomaticMode() const { return m_autoMode; }
    void RefreshAutoAxis();       // mode 1
    void RefreshScreenAutoAxis(); // mode 2
    void RegisterSeries(CChartSerie* serie);
    void UnregisterSeries(CChartSerie* serie);
    const std::vector<CChartSerie*>& RelatedSeries() const { return m_series; }

    bool IsHorizontal() const { return m_horizontal; }
    bool IsSecondary() const { return m_secondary; }
    void SetInverted(bool inverted);
    bool IsInverted() const { return m_inverted; }
    void SetVisible(bool visible);
    bool IsVisible() const { return m_visible; }
    void SetFont(int size, const char* face);
    const SChartFont& GetFont() const { return m_font; }
    void SetTextColor(COLORREF c);
    COLORREF GetTextColor() const { return m_textColour; }
    void SetAxisColor(COLORREF c);
    COLORREF GetAxisColor() const { return m_axisColour; }
    void SetZoomEnabled(bool enabled) { m_zoomEnabled = enabled; }
    void SetAutomaticMargin(bool automatic, int size = 0) {
        m_autoMargin = automatic;
        m_marginSize = size;
    }
    CChartAxisLabel& GetLabel() { return m_label; }
    CChartGrid& GetGrid() { return m_grid; }
    void SetUserData(CChartAxisUserData* data);
    CChartAxisUserData* GetUserData() const { return m_userData.get(); }
    double GetTickIncrement() const { return m_tickIncrement; }
    int GetDecimals() const { return m_decimals; }
    void SetAxisRect(const CChartRect& rect) { m_axisRect = rect; }
    const CChartRect& GetAxisRect() const { return m_axisRect; }

    // Ticks from the first while not above the maximum (a degenerate range has one).
    std::vector<double> TickValues() const;

    // Space outside the plot area (ChartAxisDraw.cpp): automatic margin or the fixed size.
    int Margin(QPainter& painter);
    void Draw(QPainter& painter, const CChartRect& plot);
    void DrawGrid(QPainter& painter, const CChartRect& plot);

protected:
    explicit CChartAxis(EKind kind);
    void RefreshChart();
    // Step by the time axes' rule: 50 pixels a tick across, 25 up.
    void PixelTickIncrement();

    EKind m_kind;
    IChartAxisHost* m_host = nullptr;
    int m_position = 1;
    bool m_horizontal = true;
    bool m_inverted = false;
    EAutoMode m_autoMode = kNotAutomatic;
    bool m_visible = true;
    bool m_secondary = false;
    double m_min = 0;
    double m_max = 0;
    bool m_autoTicks = true;
    bool m_discrete = false;
    int m_startPos = 0;
    int m_endPos = 0;
    CChartRect m_axisRect;
    SChartFont m_font{"Microsoft Sans Serif", 80};
    COLORREF m_textColour = 0;
    COLORREF m_axisColour = 0;
    CChartGrid m_grid;
    CChartAxisLabel m_label;
    std::vector<CChartSerie*> m_series;
    bool m_autoMargin = true;
    int m_marginSize = 0;
    bool m_zoomEnabled = true;
    double m_minSpan = 0.001;
    double m_maxSpan = 10000;
    std::unique_ptr<CChartAxisUserData> m_userData;
    double m_tickIncrement = 0;
    double m_firstTick = 0;
    int m_decimals = 0;
};

class CChartStandardAxis : public CChartAxis {
public:
    CChartStandardAxis() : CChartAxis(kStandard) {}
};

// Days since 1899-12-30.
class CChartDateTimeAxis : public CChartAxis {
public:
    CChartDateTimeAxis() : CChartAxis(kDateTime) {}
    std::string GetTickLabel(double value) override;
    std::string GetValueText(double value, int) override { return GetTickLabel(value); }
    void RefreshTickIncrement() override;
};

// A tick a decade.
class CChartLogarithmicAxis : public CChartAxis {
public:
    CChartLogarithmicAxis() : CChartAxis(kLogarithmic) {}
    double ScreenToValue(long pixel) const override;
    double GetFirstTickValue() const override;
    bool GetNextTickValue(double current, double& next) const override;
    long ValueToScreenStandard(double value) const override;
    std::string GetTickLabel(double value) override;
    void RefreshTickIncrement() override {}
    void PanAxis(long fromPixel, long toPixel) override;
};

// Elapsed time in seconds: "h:m:s.mmm".
class CChartTimeAxis : public CChartAxis {
public:
    CChartTimeAxis() : CChartAxis(kTime) {}
    std::string GetTickLabel(double value) override { return Text(value); }
    std::string GetValueText(double value, int) override { return Text(value); }
    void RefreshTickIncrement() override { PixelTickIncrement(); }
    static std::string Text(double seconds);
};

// Wall-clock time, seconds since 1970 read as UTC: "%Y-%m-%d\nh:m:s.mmm". Every second tick by its
// own number carries the label.
class CChartSysTimeAxis : public CChartAxis {
public:
    CChartSysTimeAxis() : CChartAxis(kSysTime) {}
    std::string GetTickLabel(double value) override;
    std::string GetValueText(double value, int) override { return Text(value); }
    void RefreshTickIncrement() override { PixelTickIncrement(); }
    void RefreshFirstTick() override;
    static std::string Text(double seconds);
};
