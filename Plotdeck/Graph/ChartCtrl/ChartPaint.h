// Drawing helpers shared by the engine's Qt files: colours, exact 1-pixel pens, fonts, marker
// stamps written straight into the memory surface.
#pragma once

#include "Plotdeck/Graph/ChartCtrl/ChartReduce.h"
#include "Plotdeck/Graph/ChartCtrl/ChartTypes.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPen>
#include <QRect>

#include <vector>

namespace ChartPaint {

inline QColor Colour(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
inline QRect ToQRect(const CChartRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}
// A cosmetic one-pixel pen whose lines cover both of their ends.
QPen Pen(COLORREF c, int width = 1, int style = 0);
QFont Font(const SChartFont& font);
// Marker of type (0 ellipse, 1 rectangle, 2 triangle, 3 diamond) of width x height centred on
// each stamp, filled and outlined in the stamp's colour; other types draw nothing.
void StampMarkers(QPainter& painter, int type, int width, int height,
                  const std::vector<ChartReduce::SScreenPoint>& stamps, const CChartRect& clip);
// Lines in order, each in its colour.
void DrawSegments(QPainter& painter, const std::vector<ChartReduce::SSegment>& segments);

} // namespace ChartPaint
