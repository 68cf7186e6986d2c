// Automatic saving of the live log.
#include "ORVA/MainFrame.h"

#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/logging/Logging.h"

void CMainFrame::ApplyAutoSaveSettings() {}

// Entry points the bus and the commands reach; the saving itself comes with the export.
Platform::LRESULT CMainFrame::OnSaveLog(Platform::LPARAM) {
    Logging::Log(LOG_WARN, LOG_LOCATION("CMainFrame", "OnSaveLog"), "Save Log is not available");
    return 0;
}

Platform::LRESULT CMainFrame::OnAutoSaveLog(CMsgAutoSaveLog* pMsg) {
    Logging::Log(LOG_WARN, LOG_LOCATION("CMainFrame", "OnAutoSaveLog"),
                 "AutoSave settings ignored: Enabled:%d MaxSize:%d", pMsg->m_nEnabled,
                 pMsg->m_nMaxFileSize);
    pMsg->DecRef();
    return 0;
}

Platform::LRESULT CMainFrame::OnRPCSaveLog(Platform::WPARAM mode,
                                           std::unique_ptr<std::string> path) {
    Logging::Log(LOG_WARN, LOG_LOCATION("CMainFrame", "OnRPCSaveLog"),
                 "Remote Save Log is not available: mode %u, %s", static_cast<unsigned>(mode),
                 path ? path->c_str() : "");
    return 0;
}
