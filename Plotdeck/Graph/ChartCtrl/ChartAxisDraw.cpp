// Measuring and drawing of an axis: line, ticks, tick labels, title and grid.
#include "Plotdeck/Graph/ChartCtrl/ChartAxis.h"
#include "Plotdeck/Graph/ChartCtrl/ChartPaint.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {
// Measures the room an axis needs beside the plot area and paints its line, ticks, labels, title
// and grid. Margin and Draw both take their ticks from TickValues and their text from
// GetTickLabel, so the reserved room matches what is painted; the axis needs its range and pixel
// size set before either. Draw also stores the tick pixels in the grid, and DrawGrid reads them
// from there, so Draw has to run first for the grid to match the current range.
QSize TextSize(const QFontMetrics& metrics, const std::string& text) {
    if (text.empty())
        return QSize(0, 0);
    return metrics.size(0, QString::fromUtf8(text));
}
} // namespace

// Adds the largest tick label, the title and a fixed gap. A vertical axis with labels 30 wide and
// a title 12 high needs 30 + 12 + 10 = 52 pixels. A hidden axis takes none, and a fixed margin
// skips the measuring.
int CChartAxis::Margin(QPainter& painter) {
    (void)painter;
    if (!m_visible)
        return 0;
    if (!m_autoMargin)
        return m_marginSize;
    const QFontMetrics tickMetrics(ChartPaint::Font(m_font));
    int widest = 0, tallest = 0;
    for (double t : TickValues()) {
        const QSize s = TextSize(tickMetrics, GetTickLabel(t));
        widest = std::max(widest, s.width());
        tallest = std::max(tallest, s.height());
    }
    QSize label(0, 0);
    if (m_label.visible && !m_label.text.empty())
        label = TextSize(QFontMetrics(ChartPaint::Font(m_label.font)), m_label.text);
    if (m_horizontal)
        return tallest + label.height() + 4;
    // A vertical title is turned: its height is its width beside the axis.
    return widest + label.height() + 10;
}

void CChartAxis::Draw(QPainter& painter, const CChartRect& plot) {
    // Cleared before the visibility test, so a hidden axis leaves no old grid positions behind.
    m_grid.ticks.clear();
    if (!m_visible)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QPen axisPen = ChartPaint::Pen(m_axisColour);
    const QFont tickFont = ChartPaint::Font(m_font);
    const QFontMetrics tickMetrics(tickFont);
    painter.setFont(tickFont);
    // The line on the plot-area side of the axis rectangle.
    int line;
    // The right and bottom edges of the plot are exclusive. The axis line therefore lies just
    // outside the plot on all four sides: at bottom or right itself, or one before top or left.
    if (m_horizontal)
        line = m_secondary ? plot.top - 1 : plot.bottom;
    else
        line = m_secondary ? plot.right : plot.left - 1;
    painter.setPen(axisPen);
    if (m_horizontal)
        painter.drawLine(plot.left, line, plot.right - 1, line);
    else
        painter.drawLine(line, plot.top, line, plot.bottom - 1);
    int labelExtent = 0;
    for (double t : TickValues()) {
        const int pos = static_cast<int>(GetTickPos(t));
        // Stored before the label is looked at, so ticks with empty text still get a grid line.
        m_grid.ticks.push_back(pos);
        painter.setPen(axisPen);
        // The sign points into the plot: up from the bottom axis, down from the top, right from
        // the left axis and left from the right one.
        const int into = (m_horizontal ? (m_secondary ? 1 : -1) : (m_secondary ? -1 : 1)) * 3;
        if (m_horizontal)
            painter.drawLine(pos, line, pos, line + into);
        else
            painter.drawLine(line, pos, line + into, pos);
        const std::string text = GetTickLabel(t);
        if (text.empty())
            continue;
        const QString q = QString::fromUtf8(text);
        const QSize s = tickMetrics.size(0, q);
        QRect r;
        if (m_horizontal)
            r = QRect(pos - s.width() / 2, m_secondary ? line - 2 - s.height() : line + 2,
                      s.width(), s.height());
        else
            r = QRect(m_secondary ? line + 4 : line - 4 - s.width(), pos - s.height() / 2,
                      s.width(), s.height());
        // The title is placed beyond the largest label actually drawn, so it can't overlap the
        // tick text.
        labelExtent = std::max(labelExtent, m_horizontal ? s.height() : s.width());
        painter.setPen(ChartPaint::Colour(m_textColour));
        painter.drawText(r, Qt::AlignHCenter | Qt::AlignVCenter, q);
    }
    if (m_label.visible && !m_label.text.empty()) {
        const QFont font = ChartPaint::Font(m_label.font);
        const QFontMetrics metrics(font);
        const QString q = QString::fromUtf8(m_label.text);
        const QSize s = metrics.size(0, q);
        painter.setFont(font);
        painter.setPen(ChartPaint::Colour(m_label.colour));
        if (m_horizontal) {
            const int y =
                m_secondary ? line - 2 - labelExtent - s.height() : line + 2 + labelExtent;
            painter.drawText(
                QRect((plot.left + plot.right - s.width()) / 2, y, s.width(), s.height()),
                Qt::AlignCenter, q);
        } else {
            const int x =
                m_secondary ? line + 6 + labelExtent : line - 6 - labelExtent - s.height();
            // The origin moves to the title's centre before turning, so the rectangle centred on
            // it stays in place. The left title reads upwards, the right one downwards. The
            // restore below undoes both transformations.
            painter.translate(x + s.height() / 2, (plot.top + plot.bottom) / 2);
            painter.rotate(m_secondary ? 90 : -90);
            painter.drawText(QRect(-s.width() / 2, -s.height() / 2, s.width(), s.height()),
                             Qt::AlignCenter, q);
        }
    }
    painter.restore();
}

void CChartAxis::DrawGrid(QPainter& painter, const CChartRect& plot) {
    if (!m_visible || !m_grid.visible)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Tick pixels can fall on or past the plot edge through rounding; the clip keeps their grid
    // lines off the axis and its labels.
    painter.setClipRect(ChartPaint::ToQRect(plot));
    if (m_grid.lineStyle == 1) {
        // 3-pixel dashes and gaps, from 4 pixels inside the plot edge.
        const QColor colour = ChartPaint::Colour(m_grid.colour);
        for (int pos : m_grid.ticks) {
            if (m_horizontal) {
                // The last dash is cut at the edge: from top 0 to bottom 18, dashes start at 4, 10
                // and 16, and the last is 2 pixels long.
                for (int y = plot.top + 4; y < plot.bottom; y += 6)
                    painter.fillRect(QRect(pos, y, 1, std::min(3, plot.bottom - y)), colour);
            } else {
                for (int x = plot.left + 4; x < plot.right; x += 6)
                    painter.fillRect(QRect(x, pos, std::min(3, plot.right - x), 1), colour);
            }
        }
    } else {
        painter.setPen(ChartPaint::Pen(m_grid.colour, 1, m_grid.lineStyle));
        for (int pos : m_grid.ticks) {
            if (m_horizontal)
                painter.drawLine(pos, plot.top, pos, plot.bottom - 1);
            else
                painter.drawLine(plot.left, pos, plot.right - 1, pos);
        }
    }
    painter.restore();
}
