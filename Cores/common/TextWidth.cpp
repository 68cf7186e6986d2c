// Text width from the window's font metrics.
#include "Cores/common/TextWidth.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>

#include <algorithm>
#include <climits>

int GetActualTextWidth(const QWidget* window, const QString& text, const QFont& font) {
    (void)font; // kept for the callers' signature: the window's own font is the one drawn
    const QFontMetrics metrics(window ? window->font() : QApplication::font());
    // A negative right bearing is ink past the advance (italic, bold drawn wider).
    const long long overhang = std::max(0, -metrics.minRightBearing());
    const long long width = static_cast<long long>(text.size()) * metrics.maxWidth() + overhang;
    return static_cast<int>(std::min<long long>(width, INT_MAX));
}
