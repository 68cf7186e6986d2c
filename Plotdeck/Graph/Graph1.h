// One chart of the graph view: the chart window, its axes and series made from the plug-in's
// series configurations, the routing of queued points to the series of their number, monotonic
// time per series, the point limit, the time axis following the newest point, and the two mouse
// listeners. UI thread only. The grid is one cell: every row and column but 0, 0 fails.
#pragma once

#include "Plotdeck/BufferReader.h"
#include "Plotdeck/Graph/ChartCtrl/ChartCtrl.h"
#include "Plotdeck/Graph/ChartMouseListeners.h"
#include "Plotdeck/GraphPoint.h"

#include <QPointer>
#include <QRect>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QWidget;
class CChartAxis;
class CChartSerie;

// Colours and fonts every chart of the view is made with.
struct SChartStyle {
    struct SAxis {
        bool visible = true;
        COLORREF axisColour = RGB(255, 255, 255);
        COLORREF textColour = RGB(255, 255, 255);
        COLORREF labelColour = RGB(255, 255, 255);
        SChartFont tickFont{"Arial", 100};
        SChartFont labelFont{"Arial", 130};
    };
    SChartStyle();
    bool titleVisible = true;
    COLORREF titleColour = RGB(255, 255, 255);
    SChartFont titleFont{"Calibri", 110};
    COLORREF border = RGB(200, 200, 200);
    COLORREF background = RGB(26, 31, 38);
    int edge = 9;
    std::array<SAxis, 4> axes; // left, bottom, right, top
    bool legendTransparent = false;
    bool legendHorizontal = false;
    COLORREF legendBackground = RGB(255, 255, 255);
    SChartFont legendFont{"Tahoma", 80};
};

class CGraph1 : public IChartOwner {
public:
    static constexpr double kNoX = -1.7e308;
    static constexpr unsigned kDefaultPointLimit = 1000000;
    static constexpr unsigned kFirstControlId = 1002;
    static constexpr float kFollowThreshold = 0.875f;
    static constexpr float kFollowPosition = 0.375f;

    // view: the parent of the chart; viewWindow: the receiver of the mouse reports.
    CGraph1(QWidget* view, Platform::WindowHandle viewWindow, const QRect& rect);
    ~CGraph1() override;
    CGraph1(const CGraph1&) = delete;
    CGraph1& operator=(const CGraph1&) = delete;

    bool AddChart(int row, int column, const std::string& title);
    void RemoveChart(int row, int column);
    void SetChartGroup(int row, int column);
    void Layout();
    void UpdateTitle(int row, int column);
    bool SetupAxes(int row, int column, const AxisConfig& x, const AxisConfig& y);
    // The new series' id, or -1.
    int AddSerie(int32_t nEnum, int row, int column, const SerieConfig& config);
    bool RemoveSerie(unsigned id);
    bool RemoveSerieByName(int row, int column, const std::string& name);
    void RemoveAllSeries(int row, int column);

    // The drain's batch, in order; one refresh for all of it.
    bool AddPoints(const std::vector<const GraphPoint*>& points);
    bool AddPoints(const std::vector<GraphPoint>& points);

    void ClearSeriePoints(unsigned id);
    void ClearAllSeriesPoints();
    void ClearSerieByName(const std::string& name);
    void ShowSerieLabels(unsigned id, bool show);
    void ShowSerieLabelsByName(int row, int column, const std::string& name, bool show);
    void ShowAllSerieLabels(int row, int column, bool show);
    bool AreAllSerieLabelsShown(int row, int column);

    CChartSerie* FindSerieByName(int row, int column, const std::string& name);
    bool GetSerieIdByName(int row, int column, const std::string& name, unsigned& id);
    bool GetSerieName(unsigned id, std::string& name);
    CChartSerie* GetFirstSerie(int row, int column);
    bool GetFirstSerieName(int row, int column, std::string& name);
    bool GetNextSerieName(std::string& name);

    // Centres the time axis on the point of the message (or the nearest candidate).
    bool CenterPoint(uint64_t messageNumber);
    void ResetTimeOffsets();

    void SetPointLimit(unsigned limit) { m_pointLimit = limit; }
    unsigned GetPointLimit() const { return m_pointLimit; }
    double GetLatestX() const { return m_latestX; }
    const std::map<int32_t, unsigned>& PointsAdded() const { return m_pointsAdded; }
    const std::map<int32_t, std::set<unsigned>>& Listeners() const { return m_listeners; }
    const SerieConfig* GetSerieConfig(unsigned id) const;
    bool HasAxisConfig() const { return m_axisConfig != nullptr; }
    // The x and y blocks the chart's axes were made from; null before SetupAxes.
    const std::pair<AxisConfig, AxisConfig>* GetAxisConfig() const { return m_axisConfig.get(); }
    // Lets the next SetupAxes make new axes.
    void ResetAxisConfig() { m_axisConfig.reset(); }
    CCustomMouseListener& ChartListener() { return *m_chartListener; }
    CSeriesMouseListener& SerieListener() { return *m_serieListener; }

    // IChartOwner
    CChartCtrl* GetChart(int row, int column) override;
    std::vector<CChartCtrl*> GetChartsOfGroup(int group) override;
    bool GetSerieCell(unsigned serieId, int& row, int& column) override;
    Platform::WindowHandle GetViewWindow() override { return m_viewWindow; }

private:
    static bool IsCell(int row, int column) { return row == 0 && column == 0; }
    bool AddPoint(unsigned id, const GraphPoint& point);
    bool AddAxis(int position, const AxisConfig& config);
    void AutoScroll(CChartCtrl& chart);
    // Largest X over the chart's non-empty series but one (kNoX when none).
    double LargestX(unsigned except, bool haveExcept) const;
    void Destroy();

    // Owned; a child of the view, so a view that goes first takes it along.
    QPointer<CChartCtrl> m_chart;
    double m_latestX = kNoX;
    std::unique_ptr<SChartStyle> m_style;
    int m_rows = 1;
    int m_columns = 1;
    QWidget* m_view;
    Platform::WindowHandle m_viewWindow;
    QRect m_rect;
    unsigned m_pointLimit = kDefaultPointLimit;
    std::unique_ptr<CCustomMouseListener> m_chartListener;
    std::unique_ptr<CSeriesMouseListener> m_serieListener;
    std::map<unsigned, SerieConfig> m_configs;
    std::map<unsigned, std::pair<int, int>> m_cells;
    std::map<int32_t, std::set<unsigned>> m_listeners;
    std::unique_ptr<std::pair<AxisConfig, AxisConfig>> m_axisConfig;
    bool m_iterating = false;
    unsigned m_iterId = 0;
    unsigned m_nextControlId = kFirstControlId;
    std::map<int32_t, unsigned> m_pointsAdded;
};
