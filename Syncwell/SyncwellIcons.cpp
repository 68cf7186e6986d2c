// The updater's icons, drawn at 32 x 32.
#include "Syncwell/SyncwellIcons.h"

#include "Syncwell/UpdaterLogic.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

// Paints one of three 32 x 32 icons onto a transparent pixmap and hands it back as a QIcon. The id
// picks a white tick on a green disc or a white cross on a red disc; for any other value, not just
// IDI_APP, the application's own picture is drawn, so an unknown id still gives a visible icon.
QIcon SyncwellIcon(unsigned id) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (id) {
    case UpdaterLogic::IDI_MATCH:
        painter.setBrush(QColor(0, 150, 60));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(1, 1, 30, 30);
        painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({QPointF(8, 16), QPointF(14, 22), QPointF(24, 10)}));
        break;
    case UpdaterLogic::IDI_MISMATCH:
        painter.setBrush(QColor(200, 30, 30));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(1, 1, 30, 30);
        painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(10, 10, 22, 22);
        painter.drawLine(22, 10, 10, 22);
        break;
    default: { // the application's: a database drum with an arrow
        painter.setPen(QPen(QColor(40, 60, 110), 2));
        painter.setBrush(QColor(119, 138, 169));
        painter.drawRect(5, 8, 18, 18);
        // The ellipses are centred on the rectangle's top edge (y 8) and bottom edge (y 26), and
        // must be painted after it to round them off.
        painter.drawEllipse(5, 4, 18, 8);
        painter.drawEllipse(5, 22, 18, 8);
        painter.setPen(QPen(QColor(0, 150, 60), 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(27, 6, 27, 20);
        painter.drawLine(23, 16, 27, 20);
        painter.drawLine(31, 16, 27, 20);
    }
    }
    // Ends painting before the pixmap is copied into the icon, as a pixmap should not be shared
    // while a painter is active on it.
    painter.end();
    return QIcon(pixmap);
}
