// Exact pixel drawing of lines and markers.
#include "Plotdeck/Graph/ChartCtrl/ChartPaint.h"

#include <QImage>
#include <QPainterPath>
#include <QPolygon>

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace ChartPaint {

// Turns reduced line segments and marker positions into exact pixels. DrawSegments strokes lines
// with the pen made here. StampMarkers copies a marker's pixels straight into a 32-bit image: Mask
// renders the shape once through DrawShape, then keeps the pixel list in a cache guarded by a
// mutex. On other devices, formats or transforms it calls DrawShape for each stamp instead.
QPen Pen(COLORREF c, int width, int style) {
    QPen pen(Colour(c));
    pen.setWidth(width <= 1 ? 1 : width);
    pen.setCosmetic(width <= 1);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    static const Qt::PenStyle styles[] = {Qt::SolidLine,   Qt::DashLine,       Qt::DotLine,
                                          Qt::DashDotLine, Qt::DashDotDotLine, Qt::NoPen};
    pen.setStyle(style >= 0 && style < 6 ? styles[style] : Qt::SolidLine);
    return pen;
}

QFont Font(const SChartFont& font) {
    QFont f(QString::fromUtf8(font.face));
    // The size is in tenths of a point, so 95 gives 9.5 points; zero or a negative size falls back
    // to 8 points.
    f.setPointSizeF(font.size > 0 ? font.size / 10.0 : 8.0);
    f.setItalic(font.italic);
    f.setBold(font.bold);
    f.setUnderline(font.underline);
    return f;
}

namespace {
// The marker outline as a polygon, or an empty one for the ellipse and unknown types.
QPolygon Shape(int type, int left, int top, int width, int height) {
    // Right and bottom are the last covered pixels, not one past them: left 10 with width 5 gives
    // right 14 and centre 12.
    const int right = left + width - 1, bottom = top + height - 1;
    const int cx = left + (width - 1) / 2, cy = top + (height - 1) / 2;
    QPolygon p;
    if (type == 2)
        p << QPoint(left, bottom) << QPoint(right, bottom) << QPoint(cx, top);
    else if (type == 3)
        p << QPoint(left, cy) << QPoint(cx, top) << QPoint(right, cy) << QPoint(cx, bottom);
    else if (type == 1)
        p << QPoint(left, top) << QPoint(right, top) << QPoint(right, bottom)
          << QPoint(left, bottom);
    return p;
}

void DrawShape(QPainter& painter, int type, int left, int top, int width, int height,
               const QColor& colour) {
    // Pen(0) supplies the one-pixel geometry and is then recoloured, so outline and fill share one
    // colour and leave no visible border.
    painter.setPen(Pen(0));
    QPen pen = painter.pen();
    pen.setColor(colour);
    painter.setPen(pen);
    painter.setBrush(colour);
    // The ellipse gets one pixel less each way because the outline pen adds one to the drawn size.
    if (type == 0)
        painter.drawEllipse(QRect(left, top, width - 1, height - 1));
    else
        painter.drawPolygon(Shape(type, left, top, width, height));
}

// The pixels a marker covers, relative to its centre, rendered once per shape.
const std::vector<QPoint>& Mask(int type, int width, int height) {
    // The lock covers lookup and rendering. The returned reference stays valid after it is
    // released, because map nodes do not move and entries are not erased.
    static std::mutex lock;
    static std::map<std::tuple<int, int, int>, std::vector<QPoint>> masks;
    std::lock_guard<std::mutex> guard(lock);
    auto key = std::make_tuple(type, width, height);
    auto found = masks.find(key);
    if (found != masks.end())
        return found->second;
    // A margin around the shape, so that outline pixels falling just outside the nominal box are
    // still recorded.
    const int pad = 2;
    QImage image(width + 2 * pad, height + 2 * pad, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        // The painter lives in its own scope so that it has finished with the image before the
        // pixels are read.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        DrawShape(p, type, pad, pad, width, height, Qt::white);
    }
    std::vector<QPoint> mask;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(0, 0, 0))
                mask.push_back(QPoint(x - pad - width / 2, y - pad - height / 2));
    return masks.emplace(key, std::move(mask)).first->second;
}
} // namespace

void StampMarkers(QPainter& painter, int type, int width, int height,
                  const std::vector<ChartReduce::SScreenPoint>& stamps, const CChartRect& clip) {
    if (type < 0 || type > 3 || width <= 0 || height <= 0 || stamps.empty())
        return;
    QPaintDevice* device = painter.device();
    if (device && device->devType() == QInternal::Image && painter.transform().isIdentity()) {
        QImage* image = static_cast<QImage*>(device);
        // Clipping to the image as well as to clip keeps the write index below inside the pixel
        // buffer.
        const QRect bounds = ToQRect(clip).intersected(image->rect());
        if (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32) {
            const std::vector<QPoint>& mask = Mask(type, width, height);
            // Row stride in pixels, taken from the image rather than from its width.
            const int bpl = static_cast<int>(image->bytesPerLine() / 4);
            QRgb* bits = reinterpret_cast<QRgb*>(image->bits());
            for (const auto& s : stamps) {
                const QRgb rgb = 0xFF000000u | (GetRValue(s.colour) << 16) |
                                 (GetGValue(s.colour) << 8) | GetBValue(s.colour);
                for (const QPoint& m : mask) {
                    const int x = s.x + m.x(), y = s.y + m.y();
                    if (x >= bounds.left() && x <= bounds.right() && y >= bounds.top() &&
                        y <= bounds.bottom())
                        bits[y * bpl + x] = rgb;
                }
            }
            return;
        }
    }
    // The slower route through the painter. Its top left corner uses the same halved width and
    // height as Mask, so both routes centre a marker alike; save and restore keep the clip from
    // leaking to the caller.
    painter.save();
    painter.setClipRect(ToQRect(clip));
    for (const auto& s : stamps)
        DrawShape(painter, type, s.x - width / 2, s.y - height / 2, width, height,
                  Colour(s.colour));
    painter.restore();
}

void DrawSegments(QPainter& painter, const std::vector<ChartReduce::SSegment>& segments) {
    std::vector<QLine> lines;
    size_t i = 0;
    QPen pen = Pen(0);
    // Each run of equal colour becomes one drawLines call. Runs are not merged across other
    // colours, since later lines must paint over earlier ones: colours A, A, B, A give three
    // calls.
    while (i < segments.size()) {
        const COLORREF colour = segments[i].colour;
        lines.clear();
        while (i < segments.size() && segments[i].colour == colour) {
            const auto& s = segments[i];
            lines.emplace_back(s.x1, s.y1, s.x2, s.y2);
            ++i;
        }
        pen.setColor(Colour(colour));
        painter.setPen(pen);
        painter.drawLines(lines.data(), static_cast<int>(lines.size()));
    }
}

} // namespace ChartPaint
