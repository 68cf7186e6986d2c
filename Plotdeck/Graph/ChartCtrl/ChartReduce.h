// Reduction of many points to the few drawing calls that paint the same pixels: a polyline's
// segments per pixel column become one vertical stroke per colour chain, and markers at one
// position become the last one there. No Qt.
#pragma once

#include "Plotdeck/Graph/ChartCtrl/ChartTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ChartReduce {

struct SScreenPoint {
    int x;
    int y;
    COLORREF colour;
};

struct SSegment {
    int x1, y1, x2, y2;
    COLORREF colour;
    bool operator==(const SSegment&) const = default;
};

// The segments of a polyline in drawing order. Segment i -> i+1 has the colour of point i; of
// consecutive points at one position the last one stays. With reduce, the segments inside one
// pixel column become one vertical segment per run of one colour, which paints the same pixels
// when every segment covers both of its ends.
void LineSegments(const std::vector<SScreenPoint>& points, bool reduce, std::vector<SSegment>& out);

// Marker stamps in drawing order. Without reduce every point is stamped; with reduce only the last
// point at each position, in the order of those last points, and nothing whose marker cannot
// reach clip (markers reach reach pixels from their point). Points whose x never decreases use
// a per-column pass; others a map.
void MarkerStamps(const std::vector<SScreenPoint>& points, bool reduce, const CChartRect& clip,
                  int reach, std::vector<SScreenPoint>& out);

} // namespace ChartReduce
