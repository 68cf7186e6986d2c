// Series of a chart on the 24-byte point: the base with its points, labels and hit tests, and the
// points, line, bar and points-plus-line kinds. The header and the maths are free of Qt; drawing
// is in ChartSerieDraw.cpp.
#pragma once

#include "Plotdeck/Graph/ChartCtrl/ChartPointsArray.h"
#include "Plotdeck/Graph/ChartCtrl/ChartReduce.h"
#include "Plotdeck/Graph/ChartCtrl/ChartTypes.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class QPainter;
class CChartAxis;
class CChartSerie;
class CChartBalloonLabel;

// What a series asks of the chart that holds it.
class IChartSerieHost {
public:
    virtual ~IChartSerieHost() = default;
    virtual void RefreshCtrl() = 0;
    virtual void EnableRefresh(bool enable) = 0;
    // Draws what the series added since its last draw into the surface and shows it.
    virtual void DrawSerieLast(CChartSerie& serie) = 0;
};

// Receives the mouse events of series (not owned by them).
class CChartSeriesMouseListener {
public:
    virtual ~CChartSeriesMouseListener() = default;
    virtual void OnMouseEventSeries(int event, int x, int y, CChartSerie* serie, int pointIndex) {
        (void)event, (void)x, (void)y, (void)serie, (void)pointIndex;
    }
};

class CChartSerie {
public:
    enum EKind { kPointsSerie = 0, kLineSerie = 1, kBarSerie = 2, kPointsPlusLineSerie = 3 };
    // Marker shapes; any other value draws none.
    enum EMarker { kEllipse = 0, kRectangle = 1, kTriangle = 2, kDiamond = 3 };
    static constexpr int kMarkerHit = 5;  // pixels in x and y
    static constexpr int kSegmentHit = 3; // pixels in x and y from the projected point

    CChartSerie(IChartSerieHost* host, EKind kind);
    virtual ~CChartSerie();
    CChartSerie(const CChartSerie&) = delete;
    CChartSerie& operator=(const CChartSerie&) = delete;

    EKind GetKind() const { return m_kind; }
    unsigned GetSerieId() const { return m_id; }
    void SetAxes(CChartAxis* vertical, CChartAxis* horizontal) {
        m_vertical = vertical;
        m_horizontal = horizontal;
    }
    CChartAxis* GetVerticalAxis() const { return m_vertical; }
    CChartAxis* GetHorizontalAxis() const { return m_horizontal; }

    void SetName(const std::string& name) { m_name = name; }
    const std::string& GetName() const { return m_name; }
    void SetVisible(bool visible);
    bool IsVisible() const { return m_visible; }
    void SetColor(COLORREF c);
    COLORREF GetColor() const { return m_colour; }
    void SetPerPointColour(bool on) { m_perPointColour = on; }
    bool GetPerPointColour() const { return m_perPointColour; }
    void SetShadow(bool on) { m_shadow = on; }
    void SetPlottingRect(const CChartRect& r) { m_plot = r; }
    const CChartRect& GetPlottingRect() const { return m_plot; }
    void EnableMouseNotifications(bool click, bool move) {
        m_clickNotify = click;
        m_moveNotify = move;
    }
    void SetUserData(SChartSerieUserData* data);
    SChartSerieUserData* GetUserData() const { return m_userData; }
    void RegisterMouseListener(CChartSeriesMouseListener* l) { m_listener = l; }
    CChartSeriesMouseListener* GetMouseListener() const { return m_listener; }
    void SetShowReferenceLine(bool show) { m_showReference = show; }
    void SetReferenceLevel(double level) { m_referenceLevel = level; }

    // Points. A point with a NaN or infinite coordinate is not stored (one warning a series).
    bool AddPoint(const SChartXYPoint& point);
    void SetPointUserData(unsigned index, SChartPointUserData* data) {
        m_points.SetUserData(index, data);
    }
    SChartXYPoint GetPoint(unsigned index) const { return m_points.GetAt(index); }
    const CChartPointsArray& Points() const { return m_points; }
    void RemovePointsFromBegin(unsigned count);
    void ClearSerie();

    virtual unsigned GetPointsCount() const { return m_points.GetPointsCount(); }
    virtual CChartPoint GetPointScreenCoord(unsigned index) const;
    virtual bool GetSerieYMinMax(double& min, double& max) const;
    virtual bool GetSerieXMinMax(double& min, double& max) const;
    virtual bool GetSerieXScreenMinMax(double& min, double& max) const;
    virtual bool GetSerieYScreenMinMax(double& min, double& max) const;
    // A hit answers true; index is the point or -1.
    virtual bool IsPointOnSerie(const CChartPoint& point, int& index) const = 0;
    virtual bool GetVisiblePoints(unsigned& first, unsigned& last) const;
    virtual void DrawLegend(QPainter& painter, const CChartRect& cell) = 0;
    virtual void DrawLast(QPainter& painter) = 0;
    virtual void DrawAll(QPainter& painter) = 0;
    virtual void DrawLabels(QPainter& painter);
    virtual bool OnMouseEvent(int event, const CChartPoint& point);
    virtual void SetSeriesOrdering(CChartPointsArray::EOrdering ordering);

    // Balloon labels by point index.
    void CreateBalloonLabel(unsigned index, const std::string& text);
    void RemoveAllLabels();
    void SetLabelsVisible(bool visible) { m_labelsVisible = visible; }
    bool AreLabelsVisible() const { return m_labelsVisible; }
    // The labels by point index (a copy of the index, for inspection).
    std::map<unsigned, CChartBalloonLabel*> Labels() const;
    unsigned GetLastDrawn() const { return m_lastDrawn; }
    // Off draws every point as the kind's rule says, without reducing pixel columns.
    void SetReducedDrawing(bool on) { m_reduced = on; }

protected:
    COLORREF PointColour(unsigned index) const {
        return m_perPointColour ? m_points.GetColour(index) : m_colour;
    }
    // Screen positions and colours of points first .. last (series colour unless perPoint).
    void CollectScreen(unsigned first, unsigned last, bool perPoint,
                       std::vector<ChartReduce::SScreenPoint>& out) const;
    // The visible range widened by one point on each side.
    bool GetWidenedPoints(unsigned& first, unsigned& last) const;
    // Points whose X lies within the pixels x - margin .. x + margin, widened by one point.
    void CandidateRange(int x, int margin, unsigned& first, unsigned& last) const;
    bool HitMarker(const CChartPoint& p, unsigned first, unsigned last, int& index) const;
    bool HitSegment(const CChartPoint& p, unsigned first, unsigned last, int& index) const;
    void RefreshAxesAuto();
    // Deletes labels and user data; run by each kind's destructor inside its guard.
    void ReleaseOwned();

    IChartSerieHost* m_host;
    EKind m_kind;
    unsigned m_id;
    CChartAxis* m_vertical = nullptr;
    CChartAxis* m_horizontal = nullptr;
    std::string m_name;
    bool m_visible = true;
    bool m_shadow = false;
    bool m_perPointColour = true;
    COLORREF m_colour = 0;
    COLORREF m_shadowColour = RGB(150, 150, 150);
    int m_shadowDepth = 2;
    CChartRect m_plot;
    bool m_clickNotify = true;
    bool m_moveNotify = false;
    SChartSerieUserData* m_userData = nullptr; // owned
    CChartPointsArray m_points;
    unsigned m_lastDrawn = 0; // index after the last point drawn
    // Keyed by m_labelBase + point index: a trim from the front moves the base, not the labels.
    std::map<uint64_t, std::unique_ptr<CChartBalloonLabel>> m_labels;
    uint64_t m_labelBase = 0;
    bool m_labelsVisible = true;
    CChartSeriesMouseListener* m_listener = nullptr;
    bool m_showReference = false;
    double m_referenceLevel = 0;
    bool m_warnedBadPoint = false;
    bool m_reduced = true;
};

using CChartXYSerie = CChartSerie;

class CChartBalloonLabel {
public:
    CChartBalloonLabel(CChartSerie* serie, std::string text)
        : m_serie(serie), m_text(std::move(text)) {}
    void Draw(QPainter& painter, unsigned pointIndex);
    // True when the balloon was copied from its rendered picture (it then overwrites its pixels).
    bool DrawAt(QPainter& painter, const CChartPoint& anchor);
    // The same picture as other's.
    bool DrawsLike(const CChartBalloonLabel& other) const;
    const std::string& GetText() const { return m_text; }
    // Balloons are rendered once and copied afterwards; off, each one is laid out and drawn
    // again (the picture the copies must match).
    static void SetSpriteCache(bool enabled);

    CChartSerie* m_serie;
    std::string m_text;
    COLORREF m_lineColour = RGB(196, 196, 196);
    COLORREF m_background = RGB(78, 90, 110);
    COLORREF m_border = RGB(46, 52, 64);
    COLORREF m_textColour = RGB(196, 196, 196);
    SChartFont m_font{"Microsoft Sans Serif", 100};
    bool m_rounded = false;
};

class CChartPointsSerie : public CChartSerie {
public:
    explicit CChartPointsSerie(IChartSerieHost* host) : CChartSerie(host, kPointsSerie) {}
    ~CChartPointsSerie() override;
    void SetPointSize(int width, int height) {
        m_markerWidth = width;
        m_markerHeight = height;
    }
    void SetPointType(int type) { m_markerType = type; }
    int GetPointType() const { return m_markerType; }
    bool IsPointOnSerie(const CChartPoint& point, int& index) const override;
    void DrawLegend(QPainter& painter, const CChartRect& cell) override;
    void DrawLast(QPainter& painter) override;
    void DrawAll(QPainter& painter) override;

    int m_markerWidth = 5;
    int m_markerHeight = 5;
    int m_markerType = kEllipse;
};

class CChartLineSerie : public CChartSerie {
public:
    explicit CChartLineSerie(IChartSerieHost* host) : CChartSerie(host, kLineSerie) {}
    ~CChartLineSerie() override;
    void SetWidth(int width) { m_lineWidth = width; }
    void SetPenStyle(int style) { m_penStyle = style; }
    void SetSmooth(bool smooth) { m_smooth = smooth; }
    bool IsPointOnSerie(const CChartPoint& point, int& index) const override;
    void DrawLegend(QPainter& painter, const CChartRect& cell) override;
    void DrawLast(QPainter& painter) override;
    void DrawAll(QPainter& painter) override;

    int m_lineWidth = 1;
    int m_penStyle = 0;
    bool m_smooth = false;
};

class CChartBarSerie : public CChartSerie {
public:
    explicit CChartBarSerie(IChartSerieHost* host) : CChartSerie(host, kBarSerie) {}
    ~CChartBarSerie() override;
    void SetBarWidth(int width) { m_barWidth = width; }
    void SetBorderWidth(int width) { m_borderWidth = width; }
    void SetBorderColor(COLORREF c) { m_borderColour = c; }
    void SetBaseLine(bool automatic, double value) {
        m_autoBaseLine = automatic;
        m_baseLine = value;
    }
    void ShowGradient(bool on) { m_gradient = on; }
    bool IsPointOnSerie(const CChartPoint& point, int& index) const override;
    void DrawLegend(QPainter& painter, const CChartRect& cell) override;
    void DrawLast(QPainter& painter) override;
    void DrawAll(QPainter& painter) override;
    CChartRect BarRect(unsigned index) const;

    int m_barWidth = 20;
    int m_borderWidth = 1;
    COLORREF m_borderColour = 0;
    bool m_gradient = true;
    COLORREF m_gradientColour = RGB(255, 255, 255);
    bool m_autoBaseLine = true;
    double m_baseLine = 0;
    CChartRect m_lastBar{0, 0, -1, -1};
};

class CChartPointsPlusLineSerie : public CChartSerie {
public:
    explicit CChartPointsPlusLineSerie(IChartSerieHost* host)
        : CChartSerie(host, kPointsPlusLineSerie) {}
    ~CChartPointsPlusLineSerie() override;
    void SetPointSize(int width, int height) {
        m_markerWidth = width;
        m_markerHeight = height;
    }
    void SetPointType(int type) { m_markerType = type; }
    int GetPointType() const { return m_markerType; }
    void SetLegendLine(int width, int style) {
        m_legendLineWidth = width;
        m_legendPenStyle = style;
    }
    void SetSmooth(bool smooth) { m_smooth = smooth; }
    bool IsPointOnSerie(const CChartPoint& point, int& index) const override;
    void DrawLegend(QPainter& painter, const CChartRect& cell) override;
    void DrawLast(QPainter& painter) override;
    void DrawAll(QPainter& painter) override;

    int m_markerWidth = 5;
    int m_markerHeight = 5;
    int m_markerType = kEllipse;
    int m_legendLineWidth = 1;
    int m_legendPenStyle = 0;
    bool m_smooth = false;

private:
    // Markers a new line may cross, in the order they were stamped, one a position.
    void RememberStamps(const std::vector<ChartReduce::SScreenPoint>& stamps, bool reset);
    std::vector<ChartReduce::SScreenPoint> m_recent;
    int m_recentMaxX = 0;
};
