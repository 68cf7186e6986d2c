// The colours of the dark-blue look, the application palette and style sheet built from them.
#pragma once

#include <QColor>
#include <QString>

class QApplication;

namespace Theme {

// Owner-drawn button pairs.
inline QColor ButtonInBack() {
    return QColor(41, 49, 61);
} // hovered or pressed
inline QColor ButtonOutBack() {
    return QColor(119, 138, 169);
} // resting
inline QColor ButtonFocusBack() {
    return QColor(34, 41, 51);
} // focused
inline QColor LightText() {
    return QColor(245, 245, 245);
}
// The framework's global button face: the dialog background and the brush of its labels.
inline QColor Face() {
    return QColor(58, 71, 92);
}
// Classic 3-D edge colours of the system.
inline QColor Highlight3D() {
    return QColor(255, 255, 255);
}
inline QColor Light3D() {
    return QColor(227, 227, 227);
}
inline QColor Shadow3D() {
    return QColor(160, 160, 160);
}
inline QColor DarkShadow3D() {
    return QColor(105, 105, 105);
}

// The main window's chrome.
inline QColor FrameBack() {
    return QColor(30, 38, 51);
}
inline QColor BarBack() {
    return QColor(44, 58, 80);
}
inline QColor BarEdge() {
    return QColor(74, 90, 115);
}

// Fusion style, the dark palette and the main window's style sheet.
void Apply(QApplication& app);
QString StyleSheet();

} // namespace Theme
