// Module panes: hosting, the close that returns the window to its plug-in, and the last
// activated pane, found from mouse presses anywhere inside a pane.
#include "ORVA/ModulePane.h"

#include "Platform/ui/WindowMessage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QMainWindow>

namespace {

int g_nPaneCounter = 0;
QPointer<CModulePane> g_pLastActivated;

// One filter for the whole application: a press in a pane's child never reaches the pane.
class CPanePressFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
            for (QObject* o = watched; o; o = o->parent())
                if (auto* pane = qobject_cast<CModulePane*>(o)) {
                    CModulePane::SetLastActivated(pane);
                    break;
                }
            break;
        default:
            break;
        }
        return false;
    }
};

void InstallPressFilter() {
    static CPanePressFilter* filter = nullptr;
    if (!filter && qApp) {
        filter = new CPanePressFilter;
        filter->setParent(qApp);
        qApp->installEventFilter(filter);
    }
}

} // namespace

CModulePane::CModulePane(const std::string& name, int id, QWidget* frame)
    : QDockWidget(QString::fromStdString(name), frame), m_strName(name), m_nId(id) {
    // The bar state saved by the frame finds the pane again by this name.
    setObjectName(QStringLiteral("ModulePane_") + QString::fromStdString(name));
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                QDockWidget::DockWidgetFloatable);
    setAllowedAreas(Qt::AllDockWidgetAreas);
    InstallPressFilter();
    if (auto* window = qobject_cast<QMainWindow*>(frame))
        connect(window, &QMainWindow::tabifiedDockWidgetActivated, this, [this](QDockWidget* d) {
            if (d == this)
                SetLastActivated(this);
        });
}

CModulePane::~CModulePane() {
    // Whatever still sits inside is the plug-in's: it leaves before the pane goes.
    if (m_pHosted && m_pHosted->parent() == this) {
        setWidget(nullptr);
        m_pHosted->hide();
        m_pHosted->setParent(nullptr);
    }
}

int CModulePane::NextPaneId() {
    return 30300 + ++g_nPaneCounter;
}

void CModulePane::AttachWindow(QWidget* window, bool keepOpen) {
    m_pHosted = window;
    setWidget(window); // the layout keeps the window at the pane's size
    if (window)
        window->show();
    m_bKeepOpen = keepOpen;
    m_bHosting = window != nullptr;
}

void CModulePane::DetachHostedWindow() {
    QPointer<QWidget> window = m_pHosted;
    m_pHosted = nullptr;
    m_bHosting = false;
    if (!window)
        return;
    if (widget() == window)
        setWidget(nullptr);
    window->hide();
    window->setParent(nullptr);
    // A window the plug-in registered gets the message, any other a plain close.
    if (const Platform::WindowHandle handle = Platform::WindowHandleOf(window))
        Platform::SendWindowMessage(handle, Platform::WM_CLOSE, 0, 0);
    else
        window->close();
}

void CModulePane::ClosePane() {
    m_bClosing = true;
    DetachHostedWindow();
    if (g_pLastActivated == this)
        g_pLastActivated = nullptr;
    hide();
    deleteLater();
}

void CModulePane::closeEvent(QCloseEvent* event) {
    if (m_bClosing) {
        QDockWidget::closeEvent(event);
        return;
    }
    event->ignore();
    Q_EMIT closeRequested(this);
}

CModulePane* CModulePane::LastActivated() {
    return g_pLastActivated.data();
}

void CModulePane::SetLastActivated(CModulePane* pane) {
    g_pLastActivated = pane;
}
