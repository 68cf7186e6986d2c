// The graph view's two mouse listeners: the chart's (wheel zoom about the mouse, the axis hint,
// the active chart, plot-area and axis reports) and the series' (point tooltip, reports of double
// and right clicks on points). They reach the chart's owner through IChartOwner.
#pragma once

#include "Platform/ui/WindowMessage.h"
#include "Plotdeck/Graph/ChartCtrl/ChartMouseListener.h"
#include "Plotdeck/Graph/ChartCtrl/ChartSerie.h"

#include <vector>

class CChartCtrl;

// What the listeners need of the object that owns the charts.
class IChartOwner {
public:
    virtual ~IChartOwner() = default;
    // The chart of a cell, null when there is none; cell 0, 0 is the first chart.
    virtual CChartCtrl* GetChart(int row, int column) = 0;
    // Every chart whose user data carries the group.
    virtual std::vector<CChartCtrl*> GetChartsOfGroup(int group) = 0;
    virtual bool GetSerieCell(unsigned serieId, int& row, int& column) = 0;
    // The view that receives the mouse reports.
    virtual Platform::WindowHandle GetViewWindow() = 0;
};

// Events 2, 3, 5 and 6 make the event's chart the active one.
void ApplyActiveChart(IChartOwner& owner, CChartCtrl* chart, int event);

class CCustomMouseListener : public CChartMouseListener {
public:
    static constexpr double kZoomIn = 0.9;
    explicit CCustomMouseListener(IChartOwner* owner) : m_owner(owner) {}
    void OnMouseEventWheelAxis(CChartCtrl* chart, int event, int delta, int x, int y,
                               CChartAxis* axis) override;
    void OnMouseEventAxis(CChartCtrl* chart, int event, int x, int y, CChartAxis* axis) override;
    void OnMouseEventLegend(CChartCtrl* chart, int event, int x, int y) override;
    void OnMouseEventPlotArea(CChartCtrl* chart, int event, uint8_t flag1, uint8_t flag2,
                              uint8_t flag3, uint32_t value, int x, int y) override;
    bool IsHintShown() const { return m_hintShown; }

private:
    IChartOwner* m_owner;
    bool m_hintShown = false;
};

class CSeriesMouseListener : public CChartSeriesMouseListener {
public:
    explicit CSeriesMouseListener(IChartOwner* owner) : m_owner(owner) {}
    void OnMouseEventSeries(int event, int x, int y, CChartSerie* serie, int pointIndex) override;
    bool IsTipShown() const { return m_tipShown; }

private:
    IChartOwner* m_owner;
    bool m_tipShown = false;
    int m_shownSerie = -1;
    int m_shownPoint = -1;
};
