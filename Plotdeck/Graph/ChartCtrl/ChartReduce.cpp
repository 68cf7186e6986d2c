// Column reduction of polylines and marker stamps.
#include "Plotdeck/Graph/ChartCtrl/ChartReduce.h"

#include <algorithm>
#include <unordered_map>

namespace ChartReduce {

void LineSegments(const std::vector<SScreenPoint>& points, bool reduce,
                  std::vector<SSegment>& out) {
    out.clear();
    // Consecutive points at one position: the last one starts the next segment.
    // Reused: a redraw of a million points allocates nothing.
    thread_local std::vector<SScreenPoint> kept;
    kept.clear();
    kept.reserve(points.size());
    for (const SScreenPoint& p : points) {
        if (!kept.empty() && kept.back().x == p.x && kept.back().y == p.y)
            kept.back().colour = p.colour;
        else
            kept.push_back(p);
    }
    const size_t n = kept.size();
    // Colours are 24-bit: this value is no colour.
    constexpr COLORREF kUnpainted = 0xFFFFFFFFu;
    thread_local std::vector<SSegment> chains;
    thread_local std::vector<COLORREF> column;
    if (!reduce) {
        for (size_t i = 0; i + 1 < n; ++i)
            out.push_back({kept[i].x, kept[i].y, kept[i + 1].x, kept[i + 1].y, kept[i].colour});
        return;
    }
    size_t i = 0;
    while (i < n) {
        // The column group kept[i .. j).
        size_t j = i + 1;
        while (j < n && kept[j].x == kept[i].x)
            ++j;
        // In-column segments, merged into one stroke per run of one colour.
        chains.clear();
        size_t s = i;
        while (s + 1 < j) {
            const COLORREF colour = kept[s].colour;
            int lo = std::min(kept[s].y, kept[s + 1].y);
            int hi = std::max(kept[s].y, kept[s + 1].y);
            size_t t = s + 1;
            while (t + 1 < j && kept[t].colour == colour) {
                lo = std::min(lo, kept[t + 1].y);
                hi = std::max(hi, kept[t + 1].y);
                ++t;
            }
            chains.push_back({kept[i].x, lo, kept[i].x, hi, colour});
            s = t;
        }
        int spanLo = chains.empty() ? 0 : chains[0].y1, spanHi = spanLo;
        for (const SSegment& c : chains) {
            spanLo = std::min(spanLo, c.y1);
            spanHi = std::max(spanHi, c.y2);
        }
        // Strokes in order are exact too; a tall column (points far off the plot) keeps them.
        if (chains.size() <= 2 || spanHi - spanLo > 8192) {
            out.insert(out.end(), chains.begin(), chains.end());
        } else {
            // Several colours over one column: the last stroke over a pixel decides it, so the
            // column is painted once with the colours that stay.
            const int lo = spanLo, hi = spanHi;
            column.assign(static_cast<size_t>(hi - lo + 1), kUnpainted);
            for (const SSegment& c : chains)
                std::fill(column.begin() + (c.y1 - lo), column.begin() + (c.y2 - lo + 1), c.colour);
            size_t r = 0;
            while (r < column.size()) {
                size_t e = r + 1;
                while (e < column.size() && column[e] == column[r])
                    ++e;
                if (column[r] != kUnpainted)
                    out.push_back({kept[i].x, lo + static_cast<int>(r), kept[i].x,
                                   lo + static_cast<int>(e - 1), column[r]});
                r = e;
            }
        }
        if (j < n)
            out.push_back({kept[j - 1].x, kept[j - 1].y, kept[j].x, kept[j].y, kept[j - 1].colour});
        i = j;
    }
}

namespace {
bool Reaches(const SScreenPoint& p, const CChartRect& clip, int reach) {
    return p.x >= clip.left - reach && p.x < clip.right + reach && p.y >= clip.top - reach &&
           p.y < clip.bottom + reach;
}
} // namespace

void MarkerStamps(const std::vector<SScreenPoint>& points, bool reduce, const CChartRect& clip,
                  int reach, std::vector<SScreenPoint>& out) {
    out.clear();
    if (!reduce) {
        out = points;
        return;
    }
    const size_t n = points.size();
    bool monotonic = true;
    for (size_t i = 1; i < n && monotonic; ++i)
        monotonic = points[i].x >= points[i - 1].x;
    if (!monotonic) {
        std::unordered_map<uint64_t, size_t> last;
        for (size_t i = 0; i < n; ++i)
            if (Reaches(points[i], clip, reach))
                last[(static_cast<uint64_t>(static_cast<uint32_t>(points[i].x)) << 32) |
                     static_cast<uint32_t>(points[i].y)] = i;
        std::vector<size_t> order;
        order.reserve(last.size());
        for (const auto& [key, index] : last)
            order.push_back(index);
        std::sort(order.begin(), order.end());
        for (size_t index : order)
            out.push_back(points[index]);
        return;
    }
    // Per column: walking back, the first sight of a row is its last point; the column's stamps
    // are then reversed into the order of those last points.
    const int top = clip.top - reach;
    const int rows = std::max(0, clip.Height() + 2 * reach);
    thread_local std::vector<uint32_t> seen;
    seen.assign(static_cast<size_t>(rows), 0);
    uint32_t generation = 0;
    thread_local std::vector<SScreenPoint> column;
    size_t i = 0;
    while (i < n) {
        size_t j = i + 1;
        while (j < n && points[j].x == points[i].x)
            ++j;
        if (points[i].x >= clip.left - reach && points[i].x < clip.right + reach) {
            if (++generation == 0) {
                std::fill(seen.begin(), seen.end(), 0);
                generation = 1;
            }
            column.clear();
            for (size_t k = j; k-- > i;) {
                const int row = points[k].y - top;
                if (row < 0 || row >= rows || seen[static_cast<size_t>(row)] == generation)
                    continue;
                seen[static_cast<size_t>(row)] = generation;
                column.push_back(points[k]);
            }
            out.insert(out.end(), column.rbegin(), column.rend());
        }
        i = j;
    }
}

} // namespace ChartReduce
