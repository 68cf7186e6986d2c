// Receiver of a chart's mouse events (not owned by the chart); the base does nothing. No Qt.
#pragma once

#include <cstdint>

// Callback interface for mouse activity on a chart's title, axes, legend and plot area. Each
// handler has an empty virtual body instead of being pure, so a receiver overrides just the areas
// it cares about.
class CChartCtrl;
class CChartAxis;

class CChartMouseListener {
public:
    // Virtual, so that deleting a receiver through a pointer to this base also runs the derived
    // destructor.
    virtual ~CChartMouseListener() = default;
    virtual void OnMouseEventTitle(CChartCtrl* chart, int event, int x, int y) {
        (void)chart, (void)event, (void)x, (void)y;
    }
    virtual void OnMouseEventWheelAxis(CChartCtrl* chart, int event, int delta, int x, int y,
                                       CChartAxis* axis) {
        (void)chart, (void)event, (void)delta, (void)x, (void)y, (void)axis;
    }
    // The axis under the mouse comes as the last argument, so one receiver can serve several axes.
    virtual void OnMouseEventAxis(CChartCtrl* chart, int event, int x, int y, CChartAxis* axis) {
        (void)chart, (void)event, (void)x, (void)y, (void)axis;
    }
    virtual void OnMouseEventLegend(CChartCtrl* chart, int event, int x, int y) {
        (void)chart, (void)event, (void)x, (void)y;
    }
    virtual void OnMouseEventPlotArea(CChartCtrl* chart, int event, uint8_t flag1, uint8_t flag2,
                                      uint8_t flag3, uint32_t value, int x, int y) {
        (void)chart, (void)event, (void)flag1, (void)flag2, (void)flag3, (void)value, (void)x,
            (void)y;
    }
};
