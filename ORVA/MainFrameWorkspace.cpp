// Module panes, the tab groups and the workspace section of the settings file.
#include "ORVA/MainFrame.h"

#include "Cores/common/MDIChildWnd.h"
#include "ORVA/TabGroupArea.h"

#include <QDockWidget>

Platform::LRESULT CMainFrame::OnRegisterModulePane(Platform::WPARAM) {
    return 1; // no module pane can be made yet
}

Platform::LRESULT CMainFrame::OnUnregisterModulePane(Platform::LPARAM) {
    return -1;
}

Platform::LRESULT CMainFrame::OnModulePaneCommand(Platform::WPARAM, Platform::LPARAM) {
    return -1;
}

Platform::LRESULT CMainFrame::OnGetActivePaneWindow() {
    return 0;
}

Platform::LRESULT CMainFrame::OnActivateTabbedView(Platform::LPARAM lParam) {
    auto* frame = reinterpret_cast<CMDIChildWnd*>(lParam);
    for (CMDIChildWnd* open : m_pTabArea->AllFrames()) {
        if (open == frame) {
            m_pTabArea->ActivateFrame(frame);
            return 0;
        }
    }
    return -1;
}

// The plug-ins' windows inside panes stay theirs: they leave the docks before the docks go.
void CMainFrame::DetachModulePanes() {
    for (QDockWidget* dock : findChildren<QDockWidget*>()) {
        if (QWidget* window = dock->widget()) {
            dock->setWidget(nullptr);
            window->hide();
            window->setParent(nullptr);
        }
    }
    m_bottomPanes.clear();
    m_rightPanes.clear();
}

void CMainFrame::LoadWorkspace() {}

void CMainFrame::RestoreTabbedViews() {}

void CMainFrame::ResetWorkspaceNode() {}

void CMainFrame::EnumTabbedView() {}

void CMainFrame::EnumDockablePane() {}
