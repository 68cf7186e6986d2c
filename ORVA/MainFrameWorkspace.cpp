// Module panes, the tab groups and the workspace section of the settings file.
#include "ORVA/MainFrame.h"

#include "Cores/common/DocManager.h"
#include "Cores/common/Document.h"
#include "Cores/common/KVTDocTemplate.h"
#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/ModuleExports.h"
#include "Cores/common/ModuleMessages.h"
#include "Cores/common/View.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "ORVA/ModulePane.h"
#include "ORVA/TabGroupArea.h"
#include "ORVA/WorkspaceXml.h"
#include "Platform/Time.h"

#include <QAction>
#include <QDockWidget>
#include <QTimer>
#include <QToolBar>

#include <cstring>
#include <strings.h>

namespace {

// Docks plug-in windows as panes and saves and restores the open tabs through the settings file.
// Plug-in requests arrive with a struct or a name packed into message parameters, and panes are
// looked up by name in two maps, right and bottom. Auto-hiding goes through SetPaneAutoHide, so
// the pane's flag, its side-bar button and its visibility change together. Restoring tabs and
// adding graphs depend on m_pLastOpenedView, which is cleared before a module is opened and read
// straight after. Saving walks the tab groups, writes a node per kept tab and lets the view add
// its own attributes there.
constexpr uint32_t WM_ADD_GRAPH_SERIES = Platform::WM_USER + 500;
constexpr uint32_t WM_SAVE_VIEW_WORKSPACE = Platform::WM_USER + 501;

const char* const kTabbedView = "Workspace\\TabbedView";

// Auto-hidden panes wait as buttons on a bar at the side they were docked at.
QToolBar* AutoHideBar(QMainWindow* frame, bool bottom) {
    // The object name is the bar's only key: AutoHideAction searches for the same two strings, so
    // a change here has to be made there too.
    const QString name =
        bottom ? QStringLiteral("AutoHideBar_Bottom") : QStringLiteral("AutoHideBar_Right");
    if (auto* bar = frame->findChild<QToolBar*>(name, Qt::FindDirectChildrenOnly))
        return bar;
    auto* bar = new QToolBar(frame);
    bar->setObjectName(name);
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    frame->addToolBar(bottom ? Qt::BottomToolBarArea : Qt::RightToolBarArea, bar);
    return bar;
}

// Matches the pane pointer kept in the button's "pane" property, not the text, so panes with equal
// titles stay apart. Both bars are searched because nothing records which one took the button, and
// a bar that was never made is skipped, not created.
QAction* AutoHideAction(QMainWindow* frame, CModulePane* pane) {
    for (bool bottom : {false, true})
        if (auto* bar = frame->findChild<QToolBar*>(bottom ? QStringLiteral("AutoHideBar_Bottom")
                                                           : QStringLiteral("AutoHideBar_Right"),
                                                    Qt::FindDirectChildrenOnly))
            for (QAction* action : bar->actions())
                if (action->property("pane").value<QObject*>() == pane)
                    return action;
    return nullptr;
}

} // namespace

// ---- module panes ----

CModulePane* CMainFrame::FindPane(const std::string& name) const {
    // The right map wins if both hold the name. The match is exact, case included, unlike the
    // module lookup in the plug-in table.
    auto right = m_rightPanes.find(name);
    if (right != m_rightPanes.end())
        return right->second;
    auto bottom = m_bottomPanes.find(name);
    return bottom != m_bottomPanes.end() ? bottom->second : nullptr;
}

// A pane already in the wanted state is left alone, so callers need not check first and hiding
// twice adds no second button.
void CMainFrame::SetPaneAutoHide(CModulePane* pane, bool autoHide) {
    if (!pane || pane->IsAutoHidden() == autoHide)
        return;
    pane->SetAutoHidden(autoHide);
    if (autoHide) {
        // The bar is chosen from where the pane is docked at this moment: the bottom area goes to
        // the bottom bar, and left, top and right all go to the right bar.
        QToolBar* bar = AutoHideBar(this, dockWidgetArea(pane) == Qt::BottomDockWidgetArea);
        QAction* action = bar->addAction(pane->windowTitle());
        action->setProperty("pane", QVariant::fromValue<QObject*>(pane));
        // The button can outlive the pane. QPointer turns null when the pane is deleted, so a late
        // click does nothing.
        QPointer<CModulePane> target = pane;
        connect(action, &QAction::triggered, this, [this, target] {
            if (target) {
                SetPaneAutoHide(target, false);
                target->raise();
            }
        });
        bar->show();
        pane->hide();
        return;
    }
    if (QAction* action = AutoHideAction(this, pane)) {
        auto* bar = qobject_cast<QToolBar*>(action->parent());
        if (bar)
            bar->removeAction(action);
        // This may be running inside the button's own triggered signal, through the lambda above.
        // Deleting the action at once would destroy the sender while it is still emitting.
        action->deleteLater();
        // An empty bar is hidden, not deleted; AutoHideBar finds it again by name and the next
        // hidden pane shows it.
        if (bar && bar->actions().isEmpty())
            bar->hide();
    }
    pane->show();
}

// Adds a new pane as a tab beside one of the same alignment. False means nothing was changed: the
// alignment is neither right nor bottom, there is no earlier pane, or the chosen one hosts no
// window or floats. The caller then docks the pane itself.
bool CMainFrame::AttachPane(CModulePane* pane, uint32_t alignment) {
    const std::map<std::string, CModulePane*>* panes = alignment == PANE_ALIGN_RIGHT ? &m_rightPanes
                                                       : alignment == PANE_ALIGN_BOTTOM
                                                           ? &m_bottomPanes
                                                           : nullptr;
    if (!panes || panes->empty())
        return false;
    // The map is sorted by name, so this is the last name in order, not the newest pane. If
    // "Alpha" is added after "Beta", the next pane still joins "Beta".
    CModulePane* previous = panes->rbegin()->second;
    if (!previous || !previous->GetHostedWindow() || previous->isFloating())
        return false;
    Logging::Log(LOG_DEBUG, LOG_LOCATION("CMainFrame", "AttachPane"),
                 "Attach Pane %s to Previous Pane %s", pane->GetName().c_str(),
                 previous->GetName().c_str());
    // Bringing the pane out clears its flag, so the state is kept here to be put back once the
    // tabs are joined.
    const bool wasAutoHidden = previous->IsAutoHidden();
    if (wasAutoHidden)
        SetPaneAutoHide(previous, false);
    addDockWidget(dockWidgetArea(previous), pane);
    tabifyDockWidget(previous, pane);
    pane->show();
    pane->raise();
    if (wasAutoHidden) {
        // The container goes back to the side bar, the new tab with it.
        SetPaneAutoHide(previous, true);
        SetPaneAutoHide(pane, true);
    }
    Logging::Log(LOG_DEBUG, LOG_LOCATION("CMainFrame", "AttachPane"),
                 "Attach Pane %s to Previous Pane %s Success.", pane->GetName().c_str(),
                 previous->GetName().c_str());
    return true;
}

// Answers 0 when the pane was made or already existed, 1 when the request is incomplete. For a
// known name the window in the new request is not looked at.
Platform::LRESULT CMainFrame::OnRegisterModulePane(Platform::WPARAM wParam) {
    const auto* info = reinterpret_cast<const ModulePaneInfo*>(wParam);
    if (!info || !info->name)
        return 1;
    const std::string name = info->name;
    if (CModulePane* existing = FindPane(name)) {
        // A repeated registration raises a pane that is out, but leaves an auto-hidden one on its
        // bar.
        if (!existing->IsAutoHidden()) {
            existing->show();
            existing->raise();
        }
        return 0;
    }
    if (!info->window)
        return 1; // nothing to host: the plug-in's request fails as a failed creation
    auto* pane = new CModulePane(name, CModulePane::NextPaneId(), this);
    pane->resize(280, 220);
    pane->AttachWindow(info->window, info->keepOpen);
    connect(pane, &CModulePane::closeRequested, this, &CMainFrame::OnClosePane);

    const uint32_t alignment = info->alignment;
    // The saved place has to be tried before AttachPane, which would otherwise tab the pane
    // somewhere else and lose the user's arrangement.
    if (restoreDockWidget(pane)) {
        // Where the user left it in the last run; a pane auto-hidden then is shown now.
        Logging::Log(LOG_DEBUG, LOG_LOCATION("CMainFrame", "OnRegisterModulePane"),
                     "Pane %s placed as saved", name.c_str());
        pane->show();
    } else if (!AttachPane(pane, alignment)) {
        if (alignment == PANE_ALIGN_BOTTOM) {
            addDockWidget(Qt::BottomDockWidgetArea, pane);
        } else if (alignment == PANE_ALIGN_RIGHT) {
            addDockWidget(Qt::RightDockWidgetArea, pane);
        } else {
            // Any alignment other than bottom or right gives a floating pane. Docking it first can
            // change the size set earlier, so the size is set again once it floats.
            addDockWidget(Qt::RightDockWidgetArea, pane);
            pane->setFloating(true);
            pane->resize(280, 220);
        }
        pane->show();
    }
    // The map follows the requested alignment, not the place restored above: a pane registered for
    // the right that the user left at the bottom is still kept in the right map.
    if (alignment == PANE_ALIGN_RIGHT)
        m_rightPanes[name] = pane;
    else if (alignment == PANE_ALIGN_BOTTOM)
        m_bottomPanes[name] = pane;
    return 0;
}

Platform::LRESULT CMainFrame::OnUnregisterModulePane(Platform::LPARAM lParam) {
    const char* name = reinterpret_cast<const char*>(lParam);
    CModulePane* pane = name ? FindPane(name) : nullptr;
    if (!pane) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMainFrame", "OnUnregisterModulePane"),
                     "Pane %s is not registered or has been removed.", name ? name : "");
        return -1;
    }
    // The pane may be in either map, and erasing an absent name does nothing, so both are cleared
    // without asking which.
    m_rightPanes.erase(pane->GetName());
    m_bottomPanes.erase(pane->GetName());
    // Bringing the pane out removes its side-bar button, which would otherwise stay behind with no
    // pane to show.
    SetPaneAutoHide(pane, false);
    removeDockWidget(pane);
    pane->ClosePane();
    return 0;
}

// The command comes in wParam and the pane's name in lParam. An unknown name and an unknown
// command both give -1.
Platform::LRESULT CMainFrame::OnModulePaneCommand(Platform::WPARAM wParam,
                                                  Platform::LPARAM lParam) {
    const char* name = reinterpret_cast<const char*>(lParam);
    CModulePane* pane = name ? FindPane(name) : nullptr;
    if (!pane)
        return -1;
    switch (static_cast<int>(wParam)) {
    case MODULE_PANE_SHOW:
        // SetPaneAutoHide returns early for a pane that is not auto-hidden, so show() is still
        // needed for one hidden in another way.
        SetPaneAutoHide(pane, false);
        pane->show();
        pane->raise();
        return 0;
    case MODULE_PANE_AUTOHIDE:
        SetPaneAutoHide(pane, true);
        return 0;
    case MODULE_PANE_ACTIVATE:
        SetPaneAutoHide(pane, false);
        pane->raise(); // its tab becomes the active one
        return 0;
    default:
        return -1;
    }
}

Platform::LRESULT CMainFrame::OnGetActivePaneWindow() {
    CModulePane* pane = CModulePane::LastActivated();
    return reinterpret_cast<Platform::LRESULT>(pane ? pane->GetHostedWindow() : nullptr);
}

// A close request has two outcomes. A keep-open pane is only auto-hidden and stays registered; any
// other leaves the docks and both maps now and is closed from the event loop.
void CMainFrame::OnClosePane(CModulePane* pane) {
    if (!pane)
        return;
    if (pane->IsKeepOpen()) {
        // The pane stays: it and the tabs it shares a container with go to the side bar.
        if (!pane->IsAutoHidden()) {
            // The list is a copy, so hiding panes in the loop does not disturb it. It leaves out
            // the pane itself, which is hidden separately afterwards.
            for (QDockWidget* tab : tabifiedDockWidgets(pane))
                if (auto* other = qobject_cast<CModulePane*>(tab); other && other->isVisible())
                    SetPaneAutoHide(other, true);
            SetPaneAutoHide(pane, true);
        }
        Logging::Log(LOG_TRACE, LOG_LOCATION("CMainFrame", "OnClosePane"), "%s",
                     pane->windowTitle().toUtf8().constData());
        return;
    }
    SetPaneAutoHide(pane, false);
    pane->hide();
    removeDockWidget(pane);
    // The name is freed before the posted close runs, so a registration arriving in between makes
    // a new pane instead of raising the one that is going away.
    m_rightPanes.erase(pane->GetName());
    m_bottomPanes.erase(pane->GetName());
    // Posted: the close button's own handling is still on the stack.
    QPointer<CModulePane> target = pane;
    // Having the frame as context drops the call if the frame is destroyed first, and the QPointer
    // covers a pane deleted in the meantime.
    QTimer::singleShot(0, this, [target] {
        if (target)
            target->ClosePane();
    });
}

// The pointer from the message is only compared with the open frames until one matches, so a frame
// closed in the meantime gives -1 and is not dereferenced.
Platform::LRESULT CMainFrame::OnActivateTabbedView(Platform::LPARAM lParam) {
    auto* frame = reinterpret_cast<CMDIChildWnd*>(lParam);
    for (CMDIChildWnd* open : m_pTabArea->AllFrames()) {
        if (open == frame) {
            m_pTabArea->ActivateFrame(frame);
            Logging::Log(LOG_TRACE, LOG_LOCATION("CMainFrame", "OnActivateTabbedView"), "%s",
                         frame->GetTitle().toUtf8().constData());
            return 0;
        }
    }
    return -1;
}

// The plug-ins' windows inside panes stay theirs: they leave the docks before the docks go.
void CMainFrame::DetachModulePanes() {
    // The search goes through the child widgets, not the two maps, so floating panes that were
    // entered in neither are covered too.
    for (QDockWidget* dock : findChildren<QDockWidget*>()) {
        if (QWidget* window = dock->widget()) {
            dock->setWidget(nullptr);
            window->hide();
            // Without a parent the window is outside the frame's ownership tree. Left inside the
            // dock, it would be deleted along with it.
            window->setParent(nullptr);
        }
    }
    m_bottomPanes.clear();
    m_rightPanes.clear();
}

// ---- module frames and graph series ----

bool CMainFrame::ActivateModuleFrames(const std::string& name, const std::string& text) {
    for (CDocTemplate* docTemplate : CDocManager::Templates()) {
        // The cast below is unchecked, so the class name is compared first to make sure the
        // template is of that type.
        if (std::strcmp(docTemplate->GetRuntimeClassName(), "CKVTDocTemplate") != 0)
            continue;
        auto* kvt = static_cast<CKVTDocTemplate*>(docTemplate);
        if (strcasecmp(kvt->GetModuleName().c_str(), name.c_str()) != 0)
            continue;
        for (const auto& document : kvt->Documents()) {
            // A part of the title is enough, and an empty text matches every document of the
            // module.
            if (document->GetTitle().find(text) == std::string::npos)
                continue;
            if (CView* view = document->GetFirstView())
                if (CMDIChildWnd* frame = view->GetParentFrame())
                    frame->ActivateFrame();
        }
        break;
    }
    return true;
}

void CMainFrame::AddGraphSeries(const std::string& series) {
    // A series already listed is not plotted again; its graph is brought forward, found by the
    // series name within the document title.
    if (m_graphSeries.count(series)) {
        ActivateModuleFrames("Plotdeck", series);
        return;
    }
    // With the old value cleared, a module that opens no view leaves null here, and the series
    // cannot land in a view from an earlier opening.
    m_pLastOpenedView = nullptr;
    m_pModuleHost->OpenModuleByName("Plotdeck", false);
    if (auto* view = static_cast<CView*>(m_pLastOpenedView)) {
        Platform::SendWindowMessage(view->Handle(), WM_ADD_GRAPH_SERIES, 0,
                                    reinterpret_cast<Platform::LPARAM>(series.c_str()));
        // Only the key matters for the check above. It is entered once a view has been sent the
        // series, so an opening without a view can be tried again.
        m_graphSeries[series] = 0;
    }
}

// ---- the workspace section ----

void CMainFrame::LoadWorkspace() {
    CXmlConfig* config = CXmlConfig::Instance();
    // The node belongs to the shared settings tree, so finding it and reading from it happen under
    // one lock.
    config->LockToRead();
    m_startupModules =
        WorkspaceXml::ReadStartupModules(config->FindChild("Workspace\\StartupModules"));
    config->UnLock();
}

void CMainFrame::RestoreTabbedViews() {
    CXmlConfig* config = CXmlConfig::Instance();
    // Read in one go: the lock is not held while modules open, and they may write settings.
    config->LockToRead();
    const WorkspaceXml::SavedLayout layout =
        WorkspaceXml::ReadTabbedViews(config->FindChild(kTabbedView));
    config->UnLock();

    // Alignment 1 splits the groups vertically and larger values split them the other way; at 0 or
    // below no new group is made.
    const bool vertical = layout.alignment == 1;
    for (size_t g = 0; g < layout.groups.size(); ++g) {
        bool firstTab = true;
        for (size_t t = 0; t < layout.groups[g].size(); ++t) {
            const WorkspaceXml::SavedTab& tab = layout.groups[g][t];
            // Cleared for each tab, so one that fails to open does not pass its series or its
            // group move to the view of the tab before.
            m_pLastOpenedView = nullptr;
            bool opened = false;
            if (tab.name != "Plotdeck") {
                // Passing true for startup keeps OpenModule from saving the tab layout, which
                // would store a half-restored set of tabs.
                opened = m_pModuleHost->OpenModuleByName(tab.name, true);
            } else if (!tab.series.empty()) {
                opened = m_pModuleHost->OpenModuleByName(tab.name, true);
                m_graphSeries[tab.series] = 0;
            } else {
                Logging::Log(LOG_DEBUG, LOG_LOCATION("CMainFrame", "RestoreTabbedViews"),
                             "Graph tab %zu of group %zu has no series", t, g);
            }
            if (!opened && (tab.name != "Plotdeck" || !tab.series.empty()))
                Logging::Log(LOG_WARN, LOG_LOCATION("CMainFrame", "RestoreTabbedViews"),
                             "Module %s of group %zu could not be opened", tab.name.c_str(), g);
            auto* view = static_cast<CView*>(m_pLastOpenedView);
            // Only the first tab of a later group is moved. With groups A, B and C, D, the tabs A
            // and B open in place, C is moved to a new group, and D is opened after it without a
            // move.
            if (firstTab && g > 0 && layout.alignment > 0 && view && view->GetParentFrame())
                m_pTabArea->MoveToNewGroup(view->GetParentFrame(), vertical);
            firstTab = false;
            if (view && !tab.series.empty())
                Platform::SendWindowMessage(view->Handle(), WM_ADD_GRAPH_SERIES, 0,
                                            reinterpret_cast<Platform::LPARAM>(tab.series.c_str()));
        }
    }
    if (m_pTabArea->GroupCount() >= 2)
        m_pTabArea->EqualizeGroups();
}

void CMainFrame::ResetWorkspaceNode() {
    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "ResetWorkspaceNode"), "Tickcount:%u",
                 Platform::TickCount());
    CXmlConfig* config = CXmlConfig::Instance();
    config->RemoveNode("Workspace");
    config->SetAttributeBool("Workspace", false);
}

void CMainFrame::EnumTabbedView() {
    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "EnumTabbedView"), "Tickcount:%u",
                 Platform::TickCount());
    if (!m_pTabArea)
        return;
    CXmlConfig* config = CXmlConfig::Instance();
    // The old section is dropped first so that tabs closed since the last save leave no nodes
    // behind. Setting an attribute then makes the path exist for FindChild.
    config->RemoveNode(kTabbedView);
    config->SetAttributeBool(kTabbedView, false);
    config->LockToWrite();
    if (CXmlConfig::Node* node = config->FindChild(kTabbedView))
        WorkspaceXml::SetAttribute(*config->GetDocument(), node, "Alignment",
                                   std::to_string(static_cast<int>(m_pTabArea->Alignment())));
    config->UnLock();

    for (int g = 0; g < m_pTabArea->GroupCount(); ++g) {
        const std::vector<CMDIChildWnd*> frames = m_pTabArea->GroupFrames(g);
        for (size_t t = 0; t < frames.size(); ++t) {
            CView* view = frames[t] ? frames[t]->GetActiveView() : nullptr;
            auto known = view ? m_viewToModule.find(view) : m_viewToModule.end();
            // A frame with no active view, or with a view not recorded as belonging to a module,
            // has no name to reopen it by and is left out.
            if (known == m_viewToModule.end())
                continue;
            const std::string module = known->second;
            // A row can opt out of being saved. A module with no row at all is still written.
            if (const CMenuCommand* row = m_pModuleHost->FindRow(module); row && !row->m_bKeepTab)
                continue;
            // The numbers are live positions, so skipped tabs leave gaps: if the middle one of
            // three is not kept, Group0 holds Tab0 and Tab2.
            const std::string path = std::string(kTabbedView) + "\\Group" + std::to_string(g) +
                                     "\\Tab" + std::to_string(t);
            config->SetAttributeBool(path, false);
            // The lock stays held while the view fills in its node, because the view is handed a
            // raw pointer into the shared tree.
            config->LockToWrite();
            if (CXmlConfig::Node* node = config->FindChild(path)) {
                WorkspaceXml::SetAttribute(*config->GetDocument(), node, "Name", module);
                // The view writes its own attributes into this node only.
                Platform::SendWindowMessage(view->Handle(), WM_SAVE_VIEW_WORKSPACE, 0,
                                            reinterpret_cast<Platform::LPARAM>(node));
            }
            config->UnLock();
        }
    }
    config->FlushData();
}

void CMainFrame::EnumDockablePane() {
    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "EnumDockablePane"), "Tickcount:%u",
                 Platform::TickCount());
    CXmlConfig* config = CXmlConfig::Instance();
    const char* const section = "Workspace\\DockablePane";
    config->SetAttributeBool(section, false);
    for (const CMenuCommand& row : m_pModuleHost->Rows()) {
        // Plug-ins not opened in this run have no panes to report, and utilities are programs
        // started separately.
        if (!row.m_hModule || !row.m_bInitialised || row.m_bUtility)
            continue;
        auto getPanes = reinterpret_cast<PFN_GetPanesWorkspace>(
            m_pModuleHost->RowSymbol(row.m_strName, "GetPanesWorkspace"));
        if (!getPanes)
            continue;
        config->LockToWrite();
        CXmlConfig::Document* document = config->GetDocument();
        CXmlConfig::Node* parent = config->FindChild(section);
        CXmlConfig::Node* node = nullptr;
        if (parent) {
            // rapidxml stores pointers to names without copying them, so the name is first copied
            // into the document's own memory to last as long as the node.
            parent->append_node(document->allocate_node(
                rapidxml::node_element, document->allocate_string(row.m_strName.c_str())));
            node = config->FindChild(std::string(section) + "\\" + row.m_strName);
        }
        if (!node) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "EnumDockablePane"),
                         "%s GetPanesWorkspace return FALSE", row.m_strName.c_str());
        } else if (!getPanes(node)) {
            // A zero answer withdraws the node together with anything the plug-in had already
            // written into it.
            parent->remove_node(node);
        }
        config->UnLock();
    }
    config->FlushData();
}
