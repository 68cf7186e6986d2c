// The dark-blue look as a palette and a style sheet.
#include "ORVA/Theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace Theme {

// Gives the program its dark-blue look in two separate parts. Apply sets the Fusion style and a
// palette on the application, which colours widgets in general. StyleSheet only returns text with
// the finer rules for menus, bars, tabs and docks, and its caller has to install it. The two are
// linked by nothing but matching colour values, so a change of colour usually has to be made in
// both.
void Apply(QApplication& app) {
    // Fusion draws from the palette, whereas native styles may ignore much of it. The application
    // takes ownership of the style object.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p;
    p.setColor(QPalette::Window, Face());
    p.setColor(QPalette::WindowText, LightText());
    p.setColor(QPalette::Base, QColor(40, 50, 66));
    p.setColor(QPalette::AlternateBase, QColor(48, 60, 79));
    p.setColor(QPalette::Text, LightText());
    p.setColor(QPalette::Button, ButtonOutBack());
    p.setColor(QPalette::ButtonText, LightText());
    // Tool tips break with the dark scheme: dark text on pale yellow, so both roles must be set
    // together.
    p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    p.setColor(QPalette::ToolTipText, QColor(20, 20, 20));
    // The selection has the same colour as a resting button, so changing ButtonOutBack alters
    // both.
    p.setColor(QPalette::Highlight, ButtonOutBack());
    p.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    p.setColor(QPalette::PlaceholderText, QColor(170, 180, 195));
    p.setColor(QPalette::Light, Light3D());
    p.setColor(QPalette::Midlight, QColor(140, 156, 182));
    p.setColor(QPalette::Mid, Shadow3D());
    p.setColor(QPalette::Dark, DarkShadow3D());
    p.setColor(QPalette::Shadow, QColor(20, 24, 30));
    // A colour set without a group applies to the active, inactive and disabled states alike. The
    // disabled greys therefore have to follow the general settings, which would otherwise
    // overwrite them.
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(150, 160, 176));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(150, 160, 176));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(150, 160, 176));
    app.setPalette(p);
}

QString StyleSheet() {
    // The hex values repeat colours of Theme.h by hand: #1e2633 is FrameBack (30, 38, 51), #2c3a50
    // BarBack, #4a5a73 BarEdge and #778aa9 ButtonOutBack. Editing those functions does not change
    // this text. Order matters between rules of equal weight: a pressed tool button is usually
    // hovered too, and the pressed rule wins because it comes later.
    return QStringLiteral(R"(
QMainWindow { background: #1e2633; }
QMainWindow::separator { background: #2c3a50; width: 4px; height: 4px; }
QMenuBar {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3f5170, stop:1 #2c3a50);
    color: #f5f5f5; border-bottom: 1px solid #1e2633; padding: 1px;
}
QMenuBar::item { background: transparent; padding: 4px 10px; border-radius: 3px; }
QMenuBar::item:selected { background: #778aa9; }
QMenuBar::item:pressed { background: #29313d; }
QMenu { background: #2c3a50; color: #f5f5f5; border: 1px solid #778aa9; padding: 3px; }
QMenu::item { padding: 4px 28px 4px 24px; border-radius: 2px; }
QMenu::item:selected { background: #778aa9; }
QMenu::item:disabled { color: #8794a8; }
QMenu::separator { height: 1px; background: #4a5a73; margin: 3px 6px; }
QToolBar {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a4a66, stop:1 #2c3a50);
    border: none; border-bottom: 1px solid #1e2633; spacing: 3px; padding: 2px;
}
QToolBar::handle { width: 8px; image: none; border-left: 2px dotted #778aa9; margin: 4px 2px; }
QToolBar::separator { width: 1px; background: #4a5a73; margin: 4px 4px; }
QToolButton { border: 1px solid transparent; border-radius: 3px; padding: 3px; color: #f5f5f5; }
QToolButton:hover { background: #4c5f80; border: 1px solid #778aa9; }
QToolButton:pressed { background: #29313d; border: 1px solid #778aa9; }
QToolButton:disabled { color: #8794a8; }
QStatusBar { background: #2c3a50; color: #f5f5f5; border-top: 1px solid #1e2633; }
QStatusBar::item { border: 1px solid #4a5a73; border-radius: 2px; margin: 1px 2px; }
QStatusBar QLabel { color: #f5f5f5; padding: 0px 6px; }
QTabWidget::pane { border: 1px solid #4a5a73; background: #1e2633; top: -1px; }
QTabBar { background: transparent; }
QTabBar::tab {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4a5d7d, stop:1 #3a4a66);
    color: #dfe5ee; border: 1px solid #4a5a73; border-bottom: none;
    border-top-left-radius: 7px; border-top-right-radius: 7px;
    padding: 5px 14px; margin-right: 2px; min-width: 60px;
}
QTabBar::tab:selected {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #8ea2c2, stop:1 #778aa9);
    color: #ffffff;
}
QTabBar::tab:hover:!selected { background: #56698a; }
QDockWidget { color: #f5f5f5; }
QDockWidget::title { background: #3a4a66; padding: 4px 6px; border-bottom: 1px solid #1e2633; }
QSplitter::handle { background: #2c3a50; }
)");
}

} // namespace Theme
