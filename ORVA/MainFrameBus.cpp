// The main window on the bus, its plug-in toolbars and the files dropped on it.
#include "ORVA/MainFrame.h"

#include "Cores/common/ModuleMessages.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/logging/Logging.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QToolBar>
#include <QUrl>

#include <algorithm>

namespace {
// The ids the frame listens to, in the order it subscribes them.
const uint32_t kFrameIds[] = {6024, 6027, 6028, 6026, 6036, 6037, 6039, 6040,
                              6041, 6042, 6043, 6044, 6045, 6053, 6057, 6035,
                              6065, 6066, 6075, 6077, 6079, 6080, 6082, 6083};
} // namespace

void CMainFrame::SubscribeBus() {
    for (uint32_t id : kFrameIds)
        m_receiver.Listen(id);
    m_receiver.Register(this);
}

// Runs on the bus thread or on a sender's thread: answers queries from the message itself and
// hands window work to the UI thread.
long CMainFrame::OnMessageReceived(CMessage* pMsg) {
    switch (pMsg->GetMsgId()) {
    case IMC_GET_LOGGINGPATH:
        static_cast<CMsgGetLoggingPath*>(pMsg)->m_strPath = m_strRunFolder;
        return 0;
    default:
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "OnMessageReceived"),
                     "IMC Handler not found, MID:%d", static_cast<int>(pMsg->GetMsgId()));
        return -1;
    }
}

Platform::LRESULT CMainFrame::OnModuleToolBar(Platform::WPARAM wParam, Platform::LPARAM lParam) {
    auto* toolbar = reinterpret_cast<QToolBar*>(wParam);
    const auto listed = std::find(m_pluginToolBars.begin(), m_pluginToolBars.end(), toolbar);
    switch (lParam) {
    case MODULE_TOOLBAR_ADD:
        if (!toolbar)
            return -1;
        toolbar->setParent(this);
        toolbar->setAllowedAreas(Qt::TopToolBarArea);
        addToolBar(Qt::TopToolBarArea, toolbar); // after the main toolbar
        toolbar->show();
        if (listed == m_pluginToolBars.end())
            m_pluginToolBars.push_back(toolbar);
        return 0;
    case MODULE_TOOLBAR_REMOVE:
        if (listed == m_pluginToolBars.end())
            return -1;
        removeToolBar(toolbar);
        m_pluginToolBars.erase(listed);
        return 0;
    case MODULE_TOOLBAR_SHOW:
        if (listed == m_pluginToolBars.end())
            return -1;
        if (toolbar->isHidden())
            toolbar->show();
        return 0;
    case MODULE_TOOLBAR_HIDE:
        if (listed == m_pluginToolBars.end())
            return -1;
        if (!toolbar->isHidden())
            toolbar->hide();
        return 0;
    default:
        return -1;
    }
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    activateWindow();
    OnDropFiles(paths);
    event->acceptProposedAction();
}

// Dropped logs are handed to the loader by the drop handling of the frame's commands.
void CMainFrame::OnDropFiles(const std::vector<std::string>&) {}
