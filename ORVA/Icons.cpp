// Simple vector drawings for the toolbar, the status bar and the window.
#include "ORVA/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace Icons {

namespace {

// Paints the program's icons with QPainter on transparent pixmaps. Get asks Draw for one pixmap
// per size, and Draw picks a shape function and its colours from the enum value. Coordinates are
// fractions of the side length s, so one drawing serves all the sizes, and later shapes cover
// earlier ones, which makes the order of the calls part of the picture. Pixmaps need a running
// QGuiApplication, so Get must not be called before one exists.
QPixmap Canvas(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void DrawApp(QPainter& p, int s) {
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, QColor(110, 140, 190));
    g.setColorAt(1, QColor(40, 62, 100));
    p.setBrush(g);
    // The floating-point divisor keeps thin pens proportional: the width is 0.5 at size 16 and 2
    // at size 64. Integer division would give 0 at size 16.
    p.setPen(QPen(QColor(20, 30, 50), s / 32.0));
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88), s * 0.18, s * 0.18);
    QPainterPath trace;
    trace.moveTo(s * 0.14, s * 0.58);
    trace.lineTo(s * 0.32, s * 0.58);
    trace.lineTo(s * 0.42, s * 0.26);
    trace.lineTo(s * 0.54, s * 0.78);
    trace.lineTo(s * 0.64, s * 0.44);
    trace.lineTo(s * 0.72, s * 0.58);
    trace.lineTo(s * 0.86, s * 0.58);
    // The brush has to be cleared, because Qt fills an open path as if it were closed and the
    // gradient would flood the trace.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(150, 255, 190), s / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(trace);
}

void DrawOpen(QPainter& p, int s) {
    p.setPen(QPen(QColor(120, 84, 20), s / 24.0));
    p.setBrush(QColor(230, 180, 70));
    QPainterPath back;
    back.moveTo(s * 0.08, s * 0.22);
    back.lineTo(s * 0.38, s * 0.22);
    back.lineTo(s * 0.46, s * 0.32);
    back.lineTo(s * 0.86, s * 0.32);
    back.lineTo(s * 0.86, s * 0.82);
    back.lineTo(s * 0.08, s * 0.82);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(QColor(250, 210, 110));
    // Drawn second so that the front flap covers the lower part of the back.
    QPainterPath front;
    front.moveTo(s * 0.08, s * 0.82);
    front.lineTo(s * 0.22, s * 0.46);
    front.lineTo(s * 0.96, s * 0.46);
    front.lineTo(s * 0.86, s * 0.82);
    front.closeSubpath();
    p.drawPath(front);
}

void DrawSave(QPainter& p, int s) {
    p.setPen(QPen(QColor(20, 40, 80), s / 24.0));
    p.setBrush(QColor(60, 100, 170));
    p.drawRoundedRect(QRectF(s * 0.12, s * 0.12, s * 0.76, s * 0.76), s * 0.06, s * 0.06);
    p.setBrush(QColor(235, 240, 248));
    p.drawRect(QRectF(s * 0.26, s * 0.12, s * 0.48, s * 0.30));
    p.setBrush(QColor(40, 60, 100));
    p.drawRect(QRectF(s * 0.56, s * 0.17, s * 0.10, s * 0.20));
    p.setBrush(QColor(210, 220, 235));
    p.drawRect(QRectF(s * 0.24, s * 0.56, s * 0.52, s * 0.32));
}

// An invalid mark colour leaves out the round badge at the lower right.
void DrawDatabase(QPainter& p, int s, const QColor& body, const QColor& mark) {
    const QRectF top(s * 0.18, s * 0.10, s * 0.64, s * 0.22);
    p.setPen(QPen(body.darker(170), s / 24.0));
    p.setBrush(body);
    QPainterPath cylinder;
    cylinder.moveTo(top.left(), top.center().y());
    cylinder.lineTo(top.left(), s * 0.78);
    // Angles are in degrees, counter-clockwise from three o'clock, so starting at 180 and sweeping
    // 180 runs from the left end through the bottom to the right. The rectangle starts at 0.67 and
    // is 0.22 high, which puts its centre at 0.78, exactly where the left side ends.
    cylinder.arcTo(QRectF(top.left(), s * 0.67, top.width(), top.height()), 180, 180);
    cylinder.lineTo(top.right(), top.center().y());
    p.drawPath(cylinder);
    p.setBrush(body.lighter(130));
    // The cylinder's outline is open at the top, and this ellipse covers the gap as its lid.
    p.drawEllipse(top);
    if (mark.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(mark);
        p.drawEllipse(QRectF(s * 0.56, s * 0.56, s * 0.40, s * 0.40));
    }
}

void DrawDevice(QPainter& p, int s) {
    p.setPen(QPen(QColor(190, 200, 215), s / 16.0, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        // The three pin rows lie at 0.32, 0.50 and 0.68 of the height, inside the body, which
        // spans 0.18 to 0.82.
        const double y = s * (0.32 + 0.18 * i);
        p.drawLine(QPointF(s * 0.06, y), QPointF(s * 0.22, y));
        p.drawLine(QPointF(s * 0.78, y), QPointF(s * 0.94, y));
    }
    p.setPen(QPen(QColor(20, 30, 45), s / 24.0));
    p.setBrush(QColor(50, 62, 80));
    p.drawRoundedRect(QRectF(s * 0.22, s * 0.18, s * 0.56, s * 0.64), s * 0.06, s * 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 220, 140));
    p.drawEllipse(QRectF(s * 0.40, s * 0.38, s * 0.20, s * 0.20));
}

void DrawLamp(QPainter& p, int s, const QColor& color) {
    // The bright centre sits up and left of the middle, which makes the disc look lit from above.
    QRadialGradient g(s * 0.4, s * 0.35, s * 0.5);
    g.setColorAt(0, color.lighter(160));
    g.setColorAt(1, color);
    p.setPen(QPen(color.darker(180), s / 16.0));
    p.setBrush(g);
    p.drawEllipse(QRectF(s * 0.15, s * 0.15, s * 0.70, s * 0.70));
}

QPixmap Draw(EIcon icon, int s) {
    QPixmap pixmap = Canvas(s);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (icon) {
    case APP:
        DrawApp(p, s);
        break;
    case OPEN:
        DrawOpen(p, s);
        break;
    case SAVE:
        DrawSave(p, s);
        break;
    case DATABASE_UNKNOWN:
        // The default QColor is invalid, so this state is drawn without a badge.
        DrawDatabase(p, s, QColor(150, 160, 175), QColor());
        break;
    case DATABASE_MATCHED:
        DrawDatabase(p, s, QColor(120, 160, 220), QColor(70, 190, 90));
        break;
    case DATABASE_UNMATCHED:
        DrawDatabase(p, s, QColor(120, 160, 220), QColor(220, 60, 50));
        break;
    case DEVICE_COMM:
        DrawDevice(p, s);
        break;
    case DEVICE_CONNECTED:
        DrawLamp(p, s, QColor(40, 180, 70));
        break;
    case DEVICE_DISCONNECTED:
        DrawLamp(p, s, QColor(230, 160, 30));
        break;
    case DEVICE_DISABLED:
        DrawLamp(p, s, QColor(130, 135, 145));
        break;
    }
    return pixmap;
}

} // namespace

QIcon Get(EIcon icon) {
    QIcon result;
    // QIcon picks the pixmap that suits the requested size, so a 16 by 16 request gets the one
    // drawn at 16 and not a shrunken larger one.
    for (int size : {16, 24, 32, 48, 64})
        result.addPixmap(Draw(icon, size));
    return result;
}

} // namespace Icons
