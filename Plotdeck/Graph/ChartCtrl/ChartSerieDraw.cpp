// Drawing of the series kinds and balloon labels: full redraws reduce pixel columns, incremental
// draws add what came since the last draw.
#include "Cores/services/logging/Logging.h"
#include "Plotdeck/Graph/ChartCtrl/ChartAxis.h"
#include "Plotdeck/Graph/ChartCtrl/ChartPaint.h"
#include "Plotdeck/Graph/ChartCtrl/ChartReduce.h"
#include "Plotdeck/Graph/ChartCtrl/ChartSerie.h"

#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainterPath>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

using ChartPaint::Colour;
using ChartReduce::SScreenPoint;
using ChartReduce::SSegment;

namespace {
// Reused between draws: a redraw of a million points allocates nothing.
thread_local std::vector<SScreenPoint> t_points;
// The contents hold only until the next draw on the same thread overwrites them. What an
// incremental draw must still know later is copied to the series, as RememberStamps does with
// m_recent.
thread_local std::vector<SScreenPoint> t_stamps;
thread_local std::vector<SSegment> t_segments;

// Brackets one draw. The constructor saves the painter's state and limits drawing to the
// rectangle, and the destructor restores it, so early returns and pens or brushes set meanwhile
// leave no trace on the caller's painter.
class CClipGuard {
public:
    CClipGuard(QPainter& painter, const CChartRect& clip) : m_painter(painter) {
        m_painter.save();
        m_painter.setRenderHint(QPainter::Antialiasing, false);
        m_painter.setClipRect(ChartPaint::ToQRect(clip));
        m_painter.setBackgroundMode(Qt::TransparentMode);
    }
    ~CClipGuard() { m_painter.restore(); }

private:
    QPainter& m_painter;
};

// Control points of a smooth cubic curve through the knots (the tridiagonal solution).
QPainterPath SmoothPath(const std::vector<SScreenPoint>& k) {
    QPainterPath path;
    const size_t n = k.size();
    if (n == 0)
        return path;
    path.moveTo(k[0].x, k[0].y);
    if (n == 1)
        return path;
    // Two knots make a single segment, in which the first and the last row of the system below
    // would be the same row, so a straight line is drawn instead.
    if (n == 2) {
        path.lineTo(k[1].x, k[1].y);
        return path;
    }
    // n knots give m cubic segments, and the unknowns are the first control point of each. Rows
    // hold a, b, c around the diagonal and rx, ry on the right. For x knots 0, 3, 6 the rows are
    // 2p0 + p1 = 6 and 2p0 + 7p1 = 30.
    const size_t m = n - 1;
    std::vector<double> a(m), b(m), c(m), rx(m), ry(m);
    for (size_t i = 0; i < m; ++i) {
        a[i] = i == 0 ? 0 : (i == m - 1 ? 2 : 1);
        b[i] = i == 0 ? 2 : (i == m - 1 ? 7 : 4);
        c[i] = i == m - 1 ? 0 : 1;
        if (i == 0) {
            rx[i] = k[0].x + 2.0 * k[1].x;
            ry[i] = k[0].y + 2.0 * k[1].y;
        } else if (i == m - 1) {
            rx[i] = 8.0 * k[i].x + k[i + 1].x;
            ry[i] = 8.0 * k[i].y + k[i + 1].y;
        } else {
            rx[i] = 4.0 * k[i].x + 2.0 * k[i + 1].x;
            ry[i] = 4.0 * k[i].y + 2.0 * k[i + 1].y;
        }
    }
    // Forward elimination removes the a column. In the example w = 1, which leaves b[1] = 6 and
    // rx[1] = 24. The pivots stay well above zero (2, then 3.5 or more), so no division here can
    // fail, even with coinciding knots.
    for (size_t i = 1; i < m; ++i) {
        const double w = a[i] / b[i - 1];
        b[i] -= w * c[i - 1];
        rx[i] -= w * rx[i - 1];
        ry[i] -= w * ry[i - 1];
    }
    std::vector<double> p1x(m), p1y(m);
    p1x[m - 1] = rx[m - 1] / b[m - 1];
    p1y[m - 1] = ry[m - 1] / b[m - 1];
    // Back substitution from the last segment but one down to 0. The test decrements after
    // comparing, so the unsigned index ends the loop at 0 without wrapping. The example gives p1x
    // = 1 and 4.
    for (size_t i = m - 1; i-- > 0;) {
        p1x[i] = (rx[i] - c[i] * p1x[i + 1]) / b[i];
        p1y[i] = (ry[i] - c[i] * p1y[i + 1]) / b[i];
    }
    for (size_t i = 0; i < m; ++i) {
        // The second control point mirrors the next segment's first one through the shared knot,
        // which keeps the direction continuous there. The last segment has no successor and takes
        // the midpoint to the end knot. The example gives 2 and 5, so evenly spaced knots yield a
        // straight, even curve.
        const double p2x = i < m - 1 ? 2.0 * k[i + 1].x - p1x[i + 1] : (k[m].x + p1x[m - 1]) / 2;
        const double p2y = i < m - 1 ? 2.0 * k[i + 1].y - p1y[i + 1] : (k[m].y + p1y[m - 1]) / 2;
        path.cubicTo(p1x[i], p1y[i], p2x, p2y, k[i + 1].x, k[i + 1].y);
    }
    return path;
}

void ReferenceLine(QPainter& painter, const CChartSerie& serie, bool show, double level) {
    if (!show || !serie.GetHorizontalAxis() || !serie.GetVerticalAxis())
        return;
    const int y = static_cast<int>(serie.GetVerticalAxis()->ValueToScreen(level));
    // This pen stays on the painter after the call. The smooth curve of the points-plus-line kind
    // sets no pen, so with a reference line shown it is drawn with this one.
    painter.setPen(ChartPaint::Pen(serie.GetColor()));
    painter.drawLine(serie.GetHorizontalAxis()->GetStartPos(), y,
                     serie.GetHorizontalAxis()->GetEndPos(), y);
}
} // namespace

void CChartSerie::DrawLabels(QPainter& painter) {
    if (!m_labelsVisible || !m_visible || m_labels.empty())
        return;
    unsigned first = 0, last = 0;
    if (!GetVisiblePoints(first, last))
        return;
    CClipGuard clip(painter, m_plot);
    const unsigned count = m_points.GetPointsCount();
    // A copied balloon overwrites its pixels, so the same balloon again at the same spot right
    // after it changes nothing: thousands of labels fall on a few hundred pixel columns.
    const CChartBalloonLabel* copied = nullptr;
    CChartPoint copiedAt;
    // Keys are m_labelBase plus the point index: with a base of 100 and a first visible point of 5
    // the walk starts at key 105, and key 107 is point 7. It goes on to the last stored point and
    // leaves balloons beyond the plot to the clip.
    for (auto it = m_labels.lower_bound(m_labelBase + first);
         it != m_labels.end() && it->first - m_labelBase < count; ++it) {
        const CChartBalloonLabel& label = *it->second;
        const CChartPoint at = GetPointScreenCoord(it->first - m_labelBase);
        if (copied && at == copiedAt && label.DrawsLike(*copied))
            continue;
        // Only a copied balloon may stand for its successor. One that was painted can have blended
        // edges, which a second painting would change, so it resets the comparison.
        copied = it->second->DrawAt(painter, at) ? &label : nullptr;
        copiedAt = at;
    }
}

namespace {
// The balloon as drawn straight on the target: a dotted stem up from the anchor, the box above it
// and the text inside.
void PaintBalloon(QPainter& painter, const CChartBalloonLabel& label, int x, int y,
                  const QFont& font, const QString& text, int width, int height) {
    QPen dotted = ChartPaint::Pen(label.m_lineColour);
    dotted.setStyle(Qt::DotLine);
    painter.setPen(dotted);
    painter.drawLine(x, y, x, y - 50);
    // For a text of 40 by 12 at anchor (x, y) the box starts at x - 22, y - 66 and is 44 by 16.
    // Its lower border falls on y - 50, where the stem ends. MakeSprite sizes its images from the
    // same numbers, so the two must change together.
    const int left = x - (width + 4) / 2;
    const QRect box(left, y - height - 54, width + 4, height + 4);
    painter.setPen(ChartPaint::Pen(label.m_border));
    painter.setBrush(Colour(label.m_background));
    if (label.m_rounded)
        painter.drawRoundedRect(box, 5, 5);
    else
        painter.drawRect(box);
    // The text is inset by two pixels on each side, which is where the 4 added to the box's width
    // and height goes.
    painter.setFont(font);
    painter.setPen(Colour(label.m_textColour));
    painter.drawText(QRect(left + 2, box.top() + 2, width, height), Qt::AlignLeft | Qt::AlignTop,
                     text);
}

// A balloon rendered once and then copied pixel for pixel: laying out the text of thousands of
// labels on every full redraw blocked the UI far longer than a frame.
struct SBalloonSprite {
    // A horizontal stretch of covered pixels in one row, so that copying takes one memcpy a run.
    // Both y and x can be negative, as the box lies above the anchor and extends to its left.
    struct SRun {
        int y, x, length; // relative to the anchor
        size_t offset;    // into pixels
    };
    std::vector<SRun> runs;
    std::vector<QRgb> pixels;
    bool direct = false; // not exactly copyable (blended edges): drawn each time
    size_t Bytes() const { return pixels.size() * sizeof(QRgb) + runs.size() * sizeof(SRun); }
};

// When off, CopyTarget answers null and DrawAt paints each balloon. The sprites already held are
// kept and serve again once it is back on.
bool g_balloonCache = true;

// Everything of the label its balloon's pixels depend on.
auto Look(const CChartBalloonLabel& label) {
    // The tuple holds views into the label's text and face name, so it must not outlive the label.
    // The face is compared by its characters, and a null face counts as empty. A new attribute
    // that changes the picture has to be added here, or DrawsLike and the cache would take
    // different balloons for the same one.
    const SChartFont& f = label.m_font;
    return std::make_tuple(std::string_view(label.m_text), std::string_view(f.face ? f.face : ""),
                           f.size, f.italic, f.bold, f.underline, f.vertical, label.m_rounded,
                           label.m_lineColour, label.m_background, label.m_border,
                           label.m_textColour);
}

// The key of everything the balloon's pixels depend on but its position, written into key.
void BalloonKey(const CChartBalloonLabel& label, const QPainter& painter, const QImage& target,
                std::string& key) {
    // Text and face each end in a zero byte, so "ab" with "c" and "a" with "bc" give different
    // keys. The numbers follow as raw bytes. Render hints and resolution belong to the key because
    // they change how the text comes out.
    std::apply(
        [&](std::string_view text, std::string_view face, auto... look) {
            key.assign(text);
            key += '\0';
            key.append(face);
            key += '\0';
            const int numbers[] = {static_cast<int>(look)...,
                                   static_cast<int>(painter.renderHints()), target.dotsPerMeterX(),
                                   target.dotsPerMeterY()};
            key.append(reinterpret_cast<const char*>(numbers), sizeof(numbers));
        },
        Look(label));
}

// Builds the runs DrawAt copies, or marks the sprite direct when copying could not reproduce the
// painting. The images take the target's format, resolution and hints so that the text is rendered
// as it would be on the target.
SBalloonSprite MakeSprite(const CChartBalloonLabel& label, const QPainter& painter,
                          const QImage& target, const QFont& font, const QString& text, int width,
                          int height) {
    // The balloon is painted on black and on white: a pixel it covers reads the same on both,
    // one it leaves alone reads black and white; anything else is a blend that cannot be copied.
    const int pad = 4;
    // The extra 5 and 55 hold the box with its border and the stem down to the anchor row. A text
    // of 40 by 12 gives an image of 53 by 75 with the anchor at (26, 70), so the box starts at (4,
    // 4) and the stem ends 4 rows above the lower edge.
    const int w = width + 5 + 2 * pad, h = height + 55 + 2 * pad;
    const int ax = pad + (width + 4) / 2, ay = pad + height + 54;
    QImage dark(w, h, target.format()), light(w, h, target.format());
    SBalloonSprite sprite;
    for (QImage* image : {&dark, &light}) {
        image->setDotsPerMeterX(target.dotsPerMeterX());
        image->setDotsPerMeterY(target.dotsPerMeterY());
        image->fill(image == &dark ? Qt::black : Qt::white);
        QPainter p(image);
        p.setRenderHints(painter.renderHints());
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setBackgroundMode(Qt::TransparentMode);
        PaintBalloon(p, label, ax, ay, font, text, width, height);
    }
    // CopyTarget admits only RGB32, so each scan line can be read as QRgb. The top byte carries no
    // colour in that format and is forced to FF before each comparison.
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
    for (int y = 0; y < h; ++y) {
        const QRgb* d = reinterpret_cast<const QRgb*>(dark.constScanLine(y));
        const QRgb* l = reinterpret_cast<const QRgb*>(light.constScanLine(y));
        int x = 0;
        while (x < w) {
            if ((d[x] | 0xFF000000u) != (l[x] | 0xFF000000u)) {
                // Where the two images differ, only pure black against pure white means untouched.
                // A half-transparent pixel reads as some mix on both, and one such pixel rules out
                // copying for the whole balloon.
                if ((d[x] | 0xFF000000u) != black || (l[x] | 0xFF000000u) != white)
                    sprite.direct = true;
                ++x;
                continue;
            }
            // A covered pixel at the edge may have been cut off by the pad.
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                sprite.direct = true;
            const int start = x;
            const size_t offset = sprite.pixels.size();
            while (x < w && (d[x] | 0xFF000000u) == (l[x] | 0xFF000000u))
                sprite.pixels.push_back(d[x++] | 0xFF000000u);
            // The edge test above sees only the pixel a run starts on. A run that starts further
            // in and reaches the right edge is caught here.
            if (x == w)
                sprite.direct = true;
            // Stored from the anchor: in the 40 by 12 example a run starting at image pixel (4, 4)
            // becomes x = -22, y = -66.
            sprite.runs.push_back({y - ay, start - ax, x - start, offset});
        }
    }
    // A direct sprite is cached too, without pixels, so that later draws of the same balloon learn
    // at once that it must be painted and do not render the two test images again.
    if (sprite.direct) {
        sprite.runs.clear();
        sprite.pixels.clear();
    }
    return sprite;
}

// Bounded in bytes; emptied whole when full, as the labels in view change slowly.
class CBalloonCache {
public:
    // The pointer stays valid until an Add empties the map. Growth of the map does not move its
    // elements.
    const SBalloonSprite* Find(const std::string& key) const {
        auto found = m_sprites.find(key);
        return found == m_sprites.end() ? nullptr : &found->second;
    }
    const SBalloonSprite& Add(const std::string& key, SBalloonSprite sprite) {
        // Room is made before the insertion, so the sprite just made is kept in any case, even if
        // it exceeds the budget alone, and the returned reference can be used at once.
        if (m_bytes + sprite.Bytes() > kBudget) {
            m_sprites.clear();
            m_bytes = 0;
        }
        // The sum assumes a key that is not yet present. DrawAt keeps to this by calling Add only
        // after Find has missed.
        m_bytes += sprite.Bytes() + key.size();
        return m_sprites.insert_or_assign(key, std::move(sprite)).first->second;
    }

private:
    // 32 MiB, or 33554432 bytes, for each thread that draws, as the cache below is thread-local.
    static constexpr size_t kBudget = 32u << 20;
    std::unordered_map<std::string, SBalloonSprite> m_sprites;
    size_t m_bytes = 0;
};

// With a cache for each thread, lookups need no lock and a sprite cannot be dropped by another
// thread while it is being copied.
thread_local CBalloonCache t_balloons;
thread_local std::string t_balloonKey;

// The sprite can stand for the drawing only on a plain RGB32 surface, clipped to the plot alone.
QImage* CopyTarget(QPainter& painter) {
    QPaintDevice* device = painter.device();
    // Copying bypasses the painter, so a transform, an opacity below 1 or another composition mode
    // would be ignored and the picture would differ from the painted one. The device type is
    // tested before the cast below relies on it. The painter's clip is not examined; DrawAt limits
    // the copy itself.
    if (!g_balloonCache || !device || device->devType() != QInternal::Image ||
        !painter.transform().isIdentity() || painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    QImage* image = static_cast<QImage*>(device);
    if (image->format() != QImage::Format_RGB32 || image->devicePixelRatio() != 1.0)
        return nullptr;
    return image;
}
} // namespace

void CChartBalloonLabel::SetSpriteCache(bool enabled) {
    g_balloonCache = enabled;
}

void CChartBalloonLabel::Draw(QPainter& painter, unsigned pointIndex) {
    DrawAt(painter, m_serie->GetPointScreenCoord(pointIndex));
}

bool CChartBalloonLabel::DrawsLike(const CChartBalloonLabel& other) const {
    return Look(*this) == Look(other);
}

// Tries the cached sprite first and lays out the text only when the key is new. Without a suitable
// target, or with a direct sprite, it falls through to painting. An empty text draws nothing and
// answers false.
bool CChartBalloonLabel::DrawAt(QPainter& painter, const CChartPoint& anchor) {
    if (m_text.empty())
        return false;
    QImage* target = CopyTarget(painter);
    if (target) {
        BalloonKey(*this, painter, *target, t_balloonKey);
        const SBalloonSprite* found = t_balloons.Find(t_balloonKey);
        if (!found) {
            const QFont font = ChartPaint::Font(m_font);
            const QFontMetrics metrics(font);
            const QString text = QString::fromUtf8(m_text);
            found = &t_balloons.Add(t_balloonKey,
                                    MakeSprite(*this, painter, *target, font, text,
                                               metrics.horizontalAdvance(text), metrics.height()));
        }
        const SBalloonSprite& sprite = *found;
        if (!sprite.direct) {
            // Writing into the image's memory knows no clip, so the plot is cut to the image here
            // and each run to the result. Without this a balloon at the border would write outside
            // the rows or the buffer.
            const QRect bounds =
                ChartPaint::ToQRect(m_serie->GetPlottingRect()).intersected(target->rect());
            // The row step in pixels, from bytesPerLine because rows may be padded beyond the
            // visible width. RGB32 takes four bytes a pixel.
            const qsizetype bpl = target->bytesPerLine() / 4;
            QRgb* bits = reinterpret_cast<QRgb*>(target->bits());
            for (const auto& run : sprite.runs) {
                // Added in 64 bits, so an anchor far outside the plot cannot overflow before the
                // bounds test rejects the row.
                const long long y = static_cast<long long>(anchor.y) + run.y;
                if (y < bounds.top() || y > bounds.bottom())
                    continue;
                long long x0 = static_cast<long long>(anchor.x) + run.x;
                long long x1 = x0 + run.length; // past the end
                const long long from = std::max<long long>(x0, bounds.left());
                // QRect::right() is the last pixel inside, hence the 1 added. With bounds starting
                // at 10, a run of 8 pixels from x0 = 7 ends before 15: from is 10, and 5 pixels
                // are copied, starting 3 into the run.
                x1 = std::min<long long>(x1, bounds.right() + 1L);
                if (from >= x1)
                    continue;
                std::memcpy(bits + y * bpl + from, sprite.pixels.data() + run.offset + (from - x0),
                            static_cast<size_t>(x1 - from) * sizeof(QRgb));
            }
            return true;
        }
    }
    const QFont font = ChartPaint::Font(m_font);
    const QFontMetrics metrics(font);
    const QString text = QString::fromUtf8(m_text);
    PaintBalloon(painter, *this, anchor.x, anchor.y, font, text, metrics.horizontalAdvance(text),
                 metrics.height());
    return false;
}

// Points.
void CChartPointsSerie::DrawAll(QPainter& painter) {
    if (!m_visible)
        return;
    CClipGuard clip(painter, m_plot);
    ReferenceLine(painter, *this, m_showReference, m_referenceLevel);
    unsigned first, last;
    if (!GetVisiblePoints(first, last)) {
        // Zero makes the next DrawLast start from the first point, as nothing of the series is on
        // the surface.
        m_lastDrawn = 0;
        return;
    }
    CollectScreen(first, last, true, t_points);
    ChartReduce::MarkerStamps(t_points, m_reduced, m_plot,
                              std::max(m_markerWidth, m_markerHeight) + 1, t_stamps);
    ChartPaint::StampMarkers(painter, m_markerType, m_markerWidth, m_markerHeight, t_stamps,
                             m_plot);
    // Points past the visible range count as not yet drawn. With 200 to 499 visible this becomes
    // 500, and the next DrawLast goes on from there.
    m_lastDrawn = last + 1;
}

void CChartPointsSerie::DrawLast(QPainter& painter) {
    const unsigned n = m_points.GetPointsCount();
    // An empty series also returns here, since 0 >= 0, so n - 1 below cannot wrap around.
    if (!m_visible || m_lastDrawn >= n)
        return;
    CClipGuard clip(painter, m_plot);
    // Markers stand alone, so only the new points are needed. The line kinds go back one point to
    // join their segments.
    CollectScreen(m_lastDrawn, n - 1, true, t_points);
    ChartPaint::StampMarkers(painter, m_markerType, m_markerWidth, m_markerHeight, t_points,
                             m_plot);
    m_lastDrawn = n;
}

void CChartPointsSerie::DrawLegend(QPainter& painter, const CChartRect& cell) {
    // The marker is limited to the cell, so a large point size does not spill into the rest of the
    // legend.
    const int w = std::min(m_markerWidth + 1, cell.Width());
    const int h = std::min(m_markerHeight + 1, cell.Height());
    std::vector<SScreenPoint> one{
        {(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2, m_colour}};
    ChartPaint::StampMarkers(painter, m_markerType, w, h, one, cell);
}

// Line.
void CChartLineSerie::DrawAll(QPainter& painter) {
    if (!m_visible)
        return;
    CClipGuard clip(painter, m_plot);
    ReferenceLine(painter, *this, m_showReference, m_referenceLevel);
    unsigned first, last;
    // The widened range takes in the neighbour on each side, so that the segments which enter and
    // leave the plot are drawn. The clip cuts them at the border.
    if (!GetWidenedPoints(first, last)) {
        m_lastDrawn = 0;
        return;
    }
    CollectScreen(first, last, false, t_points);
    // Only a solid line of at most one pixel goes through DrawSegments and may have its pixel
    // columns reduced. Wider or patterned lines keep all their segments and are drawn with a Qt
    // pen.
    const bool exact = m_lineWidth <= 1 && m_penStyle == 0;
    auto draw = [&](COLORREF colour, int dx, int dy) {
        if (m_smooth) {
            painter.setPen(ChartPaint::Pen(colour, m_lineWidth, m_penStyle));
            painter.setBrush(Qt::NoBrush);
            painter.translate(dx, dy);
            painter.drawPath(SmoothPath(t_points));
            painter.translate(-dx, -dy);
            return;
        }
        // Built anew for each pass: the exact branch shifts and recolours t_segments in place, and
        // the line would otherwise inherit the shadow's offset.
        ChartReduce::LineSegments(t_points, m_reduced && exact, t_segments);
        if (exact) {
            for (auto& s : t_segments) {
                s.colour = colour;
                s.x1 += dx, s.x2 += dx, s.y1 += dy, s.y2 += dy;
            }
            ChartPaint::DrawSegments(painter, t_segments);
        } else {
            painter.setPen(ChartPaint::Pen(colour, m_lineWidth, m_penStyle));
            for (const auto& s : t_segments)
                painter.drawLine(s.x1 + dx, s.y1 + dy, s.x2 + dx, s.y2 + dy);
        }
    };
    // The shadow goes first so that the line covers it. With the default depth of 2 a point at
    // (10, 20) casts its shadow at (12, 22).
    if (m_shadow)
        draw(m_shadowColour, m_shadowDepth, m_shadowDepth);
    draw(m_colour, 0, 0);
    m_lastDrawn = last + 1;
}

void CChartLineSerie::DrawLast(QPainter& painter) {
    const unsigned n = m_points.GetPointsCount();
    if (!m_visible || m_lastDrawn >= n)
        return;
    // These two cannot be extended piece by piece. A new shadow segment could fall on the line
    // already drawn, and a new knot changes the control points of the whole curve, because
    // SmoothPath solves for all of them together.
    if (m_shadow || m_smooth)
        return DrawAll(painter);
    CClipGuard clip(painter, m_plot);
    // Starts at the last point drawn to join the new ones to it. With m_lastDrawn = 10 and 12
    // points, points 9, 10 and 11 give the segments 9-10 and 10-11.
    const unsigned from = m_lastDrawn > 0 ? m_lastDrawn - 1 : 0;
    CollectScreen(from, n - 1, false, t_points);
    ChartReduce::LineSegments(t_points, false, t_segments);
    if (m_lineWidth <= 1 && m_penStyle == 0) {
        ChartPaint::DrawSegments(painter, t_segments);
    } else {
        painter.setPen(ChartPaint::Pen(m_colour, m_lineWidth, m_penStyle));
        for (const auto& s : t_segments)
            painter.drawLine(s.x1, s.y1, s.x2, s.y2);
    }
    m_lastDrawn = n;
}

void CChartLineSerie::DrawLegend(QPainter& painter, const CChartRect& cell) {
    painter.setPen(ChartPaint::Pen(m_colour, m_lineWidth, m_penStyle));
    const int y = (cell.top + cell.bottom) / 2;
    // Ends one pixel before cell.right because drawLine also paints its end point.
    painter.drawLine(cell.left, y, cell.right - 1, y);
}

// Points plus line.
void CChartPointsPlusLineSerie::DrawAll(QPainter& painter) {
    if (!m_visible)
        return;
    CClipGuard clip(painter, m_plot);
    ReferenceLine(painter, *this, m_showReference, m_referenceLevel);
    unsigned first, last;
    if (!GetWidenedPoints(first, last)) {
        // Nothing is on the surface now, so there are no markers for a later DrawLast to restore.
        m_recent.clear();
        m_lastDrawn = 0;
        return;
    }
    CollectScreen(first, last, true, t_points);
    if (m_smooth) {
        // No pen of its own: the curve takes the pen the painter holds.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(SmoothPath(t_points));
    } else {
        ChartReduce::LineSegments(t_points, m_reduced, t_segments);
        ChartPaint::DrawSegments(painter, t_segments);
    }
    ChartReduce::MarkerStamps(t_points, m_reduced, m_plot,
                              std::max(m_markerWidth, m_markerHeight) + 1, t_stamps);
    ChartPaint::StampMarkers(painter, m_markerType, m_markerWidth, m_markerHeight, t_stamps,
                             m_plot);
    // Remembered for DrawLast, which draws its lines over this picture and has to put the markers
    // they cross back on top.
    RememberStamps(t_stamps, true);
    m_lastDrawn = last + 1;
}

// Works in a fixed order: new lines, then old markers the lines may have crossed, then new
// markers. Stamping any marker before the lines would leave a line on top of it.
void CChartPointsPlusLineSerie::DrawLast(QPainter& painter) {
    const unsigned n = m_points.GetPointsCount();
    if (!m_visible || m_lastDrawn >= n)
        return;
    if (m_smooth)
        return DrawAll(painter);
    CClipGuard clip(painter, m_plot);
    const unsigned from = m_lastDrawn > 0 ? m_lastDrawn - 1 : 0;
    CollectScreen(from, n - 1, true, t_points);
    ChartReduce::LineSegments(t_points, false, t_segments);
    ChartPaint::DrawSegments(painter, t_segments);
    // The new lines may cross markers drawn before: from the first of them that the lines reach,
    // the remembered markers are stamped again in their order, so the picture stays the one a
    // full redraw makes (lines under every marker).
    const int reach = std::max(m_markerWidth, m_markerHeight) + 1;
    // A box around the new points and the one they join to, widened by the marker reach. With 5 by
    // 5 markers the reach is 6, so points (100, 50) and (110, 40) give 94 to 116 across and 34 to
    // 56 down.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const auto& p : t_points) {
        left = std::min(left, p.x - reach);
        right = std::max(right, p.x + reach);
        top = std::min(top, p.y - reach);
        bottom = std::max(bottom, p.y + reach);
    }
    // The size stands for no marker touched and makes the copy below empty.
    size_t touched = m_recent.size();
    for (size_t i = 0; i < m_recent.size(); ++i)
        if (m_recent[i].x >= left && m_recent[i].x <= right && m_recent[i].y >= top &&
            m_recent[i].y <= bottom) {
            touched = i;
            break;
        }
    // All markers from the first touched one on are repeated, not just those in the box: a later
    // marker may overlap a repeated one and has to end up above it again.
    t_stamps.assign(m_recent.begin() + static_cast<std::ptrdiff_t>(touched), m_recent.end());
    ChartPaint::StampMarkers(painter, m_markerType, m_markerWidth, m_markerHeight, t_stamps,
                             m_plot);
    // When something was drawn before, the first collected point is only the joint, whose marker
    // was stamped by the earlier draw, so it is left out.
    t_stamps.assign(t_points.begin() + (m_lastDrawn > 0 ? 1 : 0), t_points.end());
    ChartPaint::StampMarkers(painter, m_markerType, m_markerWidth, m_markerHeight, t_stamps,
                             m_plot);
    RememberStamps(t_stamps, false);
    m_lastDrawn = n;
}

// With reset the list is rebuilt from a full redraw's stamps; without it the new stamps are merged
// in. Both ways leave the same order, because DrawLast repeats the list as it stands.
void CChartPointsPlusLineSerie::RememberStamps(const std::vector<SScreenPoint>& stamps,
                                               bool reset) {
    // Markers left of every new line cannot be reached again (points come in X order).
    const int keep = 2 * (std::max(m_markerWidth, m_markerHeight) + 1);
    // Packs a position into one number. Going through uint32_t keeps a negative y from spreading
    // its sign bits over the half that holds x.
    auto key = [](const SScreenPoint& p) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(p.x)) << 32) |
               static_cast<uint32_t>(p.y);
    };
    if (reset) {
        m_recent.clear();
        // Without stamps it stays at INT_MIN, and the loop that subtracts keep from it does not
        // run, so the subtraction cannot overflow.
        m_recentMaxX = INT_MIN;
        for (const auto& st : stamps)
            m_recentMaxX = std::max(m_recentMaxX, st.x);
        // The last stamp at each position, in the order of those last stamps.
        std::unordered_set<uint64_t> seen;
        // Walking backwards, the first sight of a position is its last stamp. Stamps A, B, A are
        // collected as A, B and reversed to B, A. With 5 by 5 markers keep is 12, so for a
        // rightmost stamp at 300 those from 288 on are held.
        for (size_t i = stamps.size(); i-- > 0;)
            if (stamps[i].x >= m_recentMaxX - keep && seen.insert(key(stamps[i])).second)
                m_recent.push_back(stamps[i]);
        std::reverse(m_recent.begin(), m_recent.end());
        return;
    }
    for (const auto& st : stamps) {
        // The maximum is raised before anything is measured against it, and the markers that have
        // fallen behind the new limit are dropped at once, which keeps the list short for the
        // searches below.
        if (st.x > m_recentMaxX) {
            m_recentMaxX = st.x;
            const int limit = m_recentMaxX - keep;
            m_recent.erase(std::remove_if(m_recent.begin(), m_recent.end(),
                                          [&](const SScreenPoint& r) { return r.x < limit; }),
                           m_recent.end());
        }
        if (st.x < m_recentMaxX - keep)
            continue;
        // A repeated position moves to the end, so A, B followed by another A leaves B, A, just as
        // the rebuild above does.
        auto same = std::find_if(m_recent.begin(), m_recent.end(),
                                 [&](const SScreenPoint& r) { return r.x == st.x && r.y == st.y; });
        if (same != m_recent.end())
            m_recent.erase(same);
        m_recent.push_back(st);
    }
}

void CChartPointsPlusLineSerie::DrawLegend(QPainter& painter, const CChartRect& cell) {
    painter.setPen(ChartPaint::Pen(m_colour, m_legendLineWidth, m_legendPenStyle));
    const int y = (cell.top + cell.bottom) / 2;
    painter.drawLine(cell.left, y, cell.right - 1, y);
    std::vector<SScreenPoint> one{{(cell.left + cell.right) / 2, y, m_colour}};
    // Stamped after the line and at the same height, so that the sample looks like the plot, with
    // the marker on top.
    ChartPaint::StampMarkers(painter, m_markerType, m_markerWidth, m_markerHeight, one, cell);
}

// Bars.
namespace {
void DrawBar(QPainter& painter, const CChartRect& r, COLORREF colour, bool gradient,
             COLORREF gradientColour, COLORREF border, int borderWidth) {
    const QRect rect = ChartPaint::ToQRect(r);
    if (gradient) {
        QLinearGradient g(rect.topLeft(), rect.topRight());
        // The gradient runs from gradientColour at the left edge to the bar's own colour at the
        // right.
        g.setColorAt(0, Colour(gradientColour));
        g.setColorAt(1, Colour(colour));
        painter.fillRect(rect, g);
    } else {
        painter.fillRect(rect, Colour(colour));
    }
    // A width of 0 has to be tested for, as a Qt pen of width 0 still draws a one-pixel line.
    if (borderWidth > 0) {
        painter.setPen(ChartPaint::Pen(border, borderWidth));
        painter.setBrush(Qt::NoBrush);
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's size each way.
        // Shrunk by 1, the border of a 20 by 50 bar stays within its 20 by 50 pixels.
        painter.drawRect(rect.adjusted(0, 0, -1, -1));
    }
}
} // namespace

void CChartBarSerie::DrawAll(QPainter& painter) {
    if (!m_visible)
        return;
    Logging::Log(LOG_INFO, LOG_LOCATION("CChartBarSerie", "DrawAll"), "Begin DrawAll");
    {
        CClipGuard clip(painter, m_plot);
        unsigned first, last;
        // Widened because a bar has width: one whose point lies just outside the plot can still
        // reach into it.
        if (GetWidenedPoints(first, last)) {
            // Of equal rectangles in a row only the last one shows.
            for (unsigned i = first; i <= last; ++i) {
                const CChartRect r = BarRect(i);
                if (m_reduced && i < last && BarRect(i + 1) == r &&
                    PointColour(i + 1) == PointColour(i))
                    continue;
                DrawBar(painter, r, m_colour, m_gradient, m_gradientColour, m_borderColour,
                        m_borderWidth);
                // DrawLast compares its first new bar with this one. A skipped bar needs no entry,
                // as its successor has the same rectangle.
                m_lastBar = r;
            }
            m_lastDrawn = last + 1;
        } else {
            m_lastDrawn = 0;
        }
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CChartBarSerie", "DrawAll"), "End DrawAll");
}

void CChartBarSerie::DrawLast(QPainter& painter) {
    const unsigned n = m_points.GetPointsCount();
    if (!m_visible || m_lastDrawn >= n)
        return;
    CClipGuard clip(painter, m_plot);
    for (unsigned i = m_lastDrawn; i < n; ++i) {
        const CChartRect r = BarRect(i);
        // Covers runs of new points that fall on the same pixels: five points with the same
        // rectangle are drawn once. The comparison is with the last bar drawn, so an equal
        // rectangle after a different one is drawn again.
        if (r == m_lastBar)
            continue;
        DrawBar(painter, r, m_colour, m_gradient, m_gradientColour, m_borderColour, m_borderWidth);
        m_lastBar = r;
    }
    m_lastDrawn = n;
}

void CChartBarSerie::DrawLegend(QPainter& painter, const CChartRect& cell) {
    // The whole cell is filled as one bar, with the same gradient and border as in the plot.
    DrawBar(painter, cell, m_colour, m_gradient, m_gradientColour, m_borderColour, m_borderWidth);
}
