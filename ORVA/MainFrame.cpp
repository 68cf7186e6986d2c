// The main window: bars and menus, command routing, the start-up request and the shutdown.
#include "ORVA/MainFrame.h"

#include "Cores/common/Document.h"
#include "Cores/common/KVTDocTemplate.h"
#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/ModuleExports.h"
#include "Cores/common/ModuleMessages.h"
#include "Cores/common/ModuleResources.h"
#include "Cores/common/UseCustomResource.h"
#include "Cores/common/View.h"
#include "Cores/database/ConverterManager.h"
#include "Cores/device/CommInterface.h"
#include "Cores/device/InternalServiceManager.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/messaging/Imc.h"
#include "Cores/services/CommSettings.h"
#include "Cores/services/LibraryLoadManager.h"
#include "Cores/services/Process.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "ORVA/Icons.h"
#include "ORVA/OpenConfigDlg.h"
#include "ORVA/PreferenceDlg.h"
#include "ORVA/Resources.h"
#include "ORVA/TabGroupArea.h"
#include "ORVA/Theme.h"
#include "ORVA/WindowsDlg.h"
#include "Platform/CrashGuard.h"
#include "Platform/Paths.h"
#include "Platform/Time.h"
#include "Platform/UserNotifier.h"
#include "Platform/ui/Profile.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <cstring>
#include <strings.h>

// Runs the main window from creation to teardown. LoadFrame stores the menu, OnCreate builds the
// bars and posts a start-up request, and its handler settles the mode, opens the modules and
// restores the workspace. Commands and their state queries travel one route: active view, its
// document, its frame, this window, then the application target. Requests from elsewhere arrive as
// window messages in OnWindowMessage. Closing has two steps: OnClose saves the workspace and
// closes the documents, then DestroyWindow detaches the bars and PostNcDestroy shuts the modules
// down in a fixed order.
std::atomic<int32_t> CMainFrame::ms_nDevice0Status{-1};
std::atomic<int32_t> CMainFrame::ms_nDevice0Protocol{1};

namespace {

// The look id of the profile; every id selects the same dark-blue look.
int g_nAppLook = 207;

const char* const kProfileSection = "Workspace";

// Keeps the low 32 bits for a "%08x" in a log line; on a 64-bit system the result cannot be turned
// back into a pointer.
unsigned Address32(const void* p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// Keeps the frame from repainting until released; every way out releases it.
class CWindowUpdateLock {
public:
    // The window must outlive the lock. Qt does not count these switches, so where two locks nest,
    // the first one released turns painting on again.
    explicit CWindowUpdateLock(QWidget* window) : m_pWindow(window) {
        m_pWindow->setUpdatesEnabled(false);
    }
    ~CWindowUpdateLock() { Release(); }
    // The cleared pointer marks the lock as released, so an explicit call followed by the
    // destructor switches painting on just once.
    void Release() {
        if (m_pWindow) {
            m_pWindow->setUpdatesEnabled(true);
            m_pWindow = nullptr;
        }
    }

private:
    QWidget* m_pWindow;
};

std::string ProgramFile(const char* module) {
    return Platform::JoinPath(Platform::ProgramFolder(), Platform::Library::FileName(module));
}

} // namespace

CMainFrame::CMainFrame() : m_registration(this, this), m_linked(Platform::ProgramFolder()) {
    setObjectName(QStringLiteral("MainFrame"));
    g_nAppLook =
        Platform::CProfile::GetProfileInt(kProfileSection, QStringLiteral("ApplicationLook"), 207);
    m_pModuleHost = std::make_unique<CModuleHost>(Platform::ProgramFolder(), m_loader, *this);
    m_pModuleHost->SetUtilityLauncher([](const std::string& path) {
        PROCESS_INFORMATION process; // released at once; the child is reaped when it ends
        return LaunchProcess(process, path, std::vector<std::string>{});
    });
    Platform::SetMainWindow(m_registration.Handle());
    // CDocManager now reaches this object both as frame host and through the sink's captured
    // pointer, so both have to be taken back before the frame goes away.
    CDocManager::SetFrameHost(this);
    CDocManager::SetCommandSink([this](uint32_t id) { DispatchCommand(id); });
}

// Repeats part of DestroyWindow for a frame that did not go through it. The host is cleared only
// while it is still this frame, but the command sink is cleared regardless.
CMainFrame::~CMainFrame() {
    m_registration.Release();
    if (CDocManager::GetFrameHost() == this)
        CDocManager::SetFrameHost(nullptr);
    CDocManager::SetCommandSink({});
}

// The menu has to be stored before OnCreate, which builds the menu bar from it. A missing menu
// resource or a non-zero result of OnCreate makes the whole call fail.
bool CMainFrame::LoadFrame(unsigned resourceId) {
    CMenu menu;
    if (!CModuleResources::FindMenu(CModuleResources::ProgramModuleName(), resourceId, menu))
        return false;
    m_defaultMenu = std::move(menu);
    setWindowTitle(QStringLiteral("ORVA"));
    setWindowIcon(Icons::Get(Icons::APP));
    return OnCreate() == 0;
}

// ---- creation ----

int CMainFrame::OnCreate() {
    ApplyLook();

    m_pTabArea = new CTabGroupArea(this);
    setCentralWidget(m_pTabArea);
    connect(m_pTabArea, &CTabGroupArea::activeFrameChanged, this,
            &CMainFrame::OnActiveFrameChanged);

    BuildCommandTable();
    if (!BuildMenuBar(m_defaultMenu))
        return -1;
    // Remembers which menu the bar shows, so that OnActiveFrameChanged rebuilds it only for a
    // different one.
    m_pShownMenu = &m_defaultMenu;

    // High-colour icons are on, so the toolbar is resource 129.
    m_pMainToolBar = CreateToolBar(Res::IDR_MAINFRAME_256, QStringLiteral("MainToolBar"));
    if (!m_pMainToolBar)
        return -1;
    m_pMainToolBar->setAllowedAreas(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, m_pMainToolBar);

    if (!CreateStatusBar())
        return -1;

    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks |
                   QMainWindow::AllowNestedDocks);
    // The accelerator of the open command.
    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    connect(open, &QShortcut::activated, this, [this] { DispatchCommand(Res::ID_LOG_OPEN); });
    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    // Posted, so the save runs from the message loop after the key event has returned. The Save
    // command posts the same message with the same arguments.
    connect(save, &QShortcut::activated, this,
            [this] { Platform::PostWindowMessage(Handle(), WM_SAVE_LOG, 0, 1); });

    m_pUpdateTimer = new QTimer(this);
    connect(m_pUpdateTimer, &QTimer::timeout, this, &CMainFrame::UpdateToolBars);
    // Menus refresh their items just before they open, but toolbars have no such moment, so their
    // state is polled. Every button sends an update through the command route each 300 ms, so
    // update handlers have to be quick.
    m_pUpdateTimer->start(300);

    // Device 0 starts as not connected.
    DeviceStatusFunc(this, 0, -1, 1, 0);
    // Runs once the message loop runs, after the plug-in libraries are loaded.
    Platform::PostWindowMessage(Handle(), WM_STARTUP, 0, 0);
    return 0;
}

// The style sheet does not depend on the look id; the id is stored so that the menu mark survives
// a restart.
void CMainFrame::ApplyLook() {
    Platform::BeginWaitCursor();
    setStyleSheet(Theme::StyleSheet());
    Platform::CProfile::WriteProfileInt(kProfileSection, QStringLiteral("ApplicationLook"),
                                        g_nAppLook);
    Platform::EndWaitCursor();
}

// Returns null when the resource is missing and otherwise leaves it to the caller to add the bar
// to the window. The object name is needed because Qt's saveState identifies toolbars by it.
QToolBar* CMainFrame::CreateToolBar(unsigned resourceId, const QString& objectName) {
    std::vector<CToolBarButton> buttons;
    if (!CModuleResources::FindToolBar(CModuleResources::ProgramModuleName(), resourceId, buttons))
        return nullptr;
    auto* toolbar = new QToolBar(this);
    toolbar->setObjectName(objectName);
    toolbar->setIconSize(QSize(24, 24));
    toolbar->setMovable(true);
    AddToolBarButtons(toolbar, buttons, this, [this](uint32_t id) { DispatchCommand(id); });
    return toolbar;
}

bool CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(true);
    m_pMessagePane = new QLabel(QStringLiteral("Ready"), bar);
    bar->addWidget(m_pMessagePane, 1);

    m_pAutoSavePane = new QLabel(bar);
    // Reserves the width of this text plus 16 pixels, so the neighbouring panes do not shift when
    // it appears.
    m_pAutoSavePane->setMinimumWidth(
        m_pAutoSavePane->fontMetrics().horizontalAdvance(QStringLiteral("AutoSaving: ON")) + 16);
    bar->addPermanentWidget(m_pAutoSavePane);

    auto* device = new QWidget(bar);
    auto* layout = new QHBoxLayout(device);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(4);
    m_pDeviceIcon = new QLabel(device);
    m_pDeviceIcon->setFixedSize(16, 16);
    m_pDeviceIcon->setStyleSheet(QStringLiteral("padding: 0px;")); // the pane's text padding
    m_pDevicePane = new QLabel(device);
    m_pDevicePane->setMinimumWidth(
        m_pDevicePane->fontMetrics().horizontalAdvance(QStringLiteral("Device 0 ")) + 12);
    layout->addWidget(m_pDeviceIcon);
    layout->addWidget(m_pDevicePane);
    bar->addPermanentWidget(device);
    return true;
}

// Pane 0 is the message, 1 the auto-save state and 2 the device. Other numbers are ignored, and so
// are panes that do not exist yet or were cleared by DestroyWindow.
void CMainFrame::SetPaneText(int pane, const QString& text) {
    QLabel* labels[] = {m_pMessagePane, m_pAutoSavePane, m_pDevicePane};
    if (pane >= 0 && pane < 3 && labels[pane])
        labels[pane]->setText(text);
}

QString CMainFrame::GetPaneText(int pane) const {
    const QLabel* labels[] = {m_pMessagePane, m_pAutoSavePane, m_pDevicePane};
    return pane >= 0 && pane < 3 && labels[pane] ? labels[pane]->text() : QString();
}

// ---- menus and commands ----

void CMainFrame::BuildCommandTable() {
    // Reads m_bOnline at each update and not when the table is built, because the mode is settled
    // later, in OnStartupRequest.
    auto onlineOnly = [this](CCmdUI& ui) { ui.Enable(m_bOnline); };
    // Each entry pairs a handler with an optional state function. With an empty second part,
    // OnUpdateCommand still reports the command as handled.
    m_commands[Res::ID_APP_EXIT] = {[this] { close(); }, {}};
    m_commands[Res::ID_LOG_OPEN] = {[this] { OnLogOpen(); },
                                    [this](CCmdUI& ui) { ui.Enable(!m_bOnline); }};
    m_commands[Res::ID_DATABASE_STATE] = {[this] { OnDatabaseState(); }, {}};
    m_commands[Res::ID_LOG_SAVE] = {
        [this] { Platform::PostWindowMessage(Handle(), WM_SAVE_LOG, 0, 1); }, {}};
    m_commands[Res::ID_DEVICE_COMM] = {[this] { OnDeviceComm(); }, {}};
    m_commands[Res::ID_PREFERENCE] = {[this] { OnPreference(); }, onlineOnly};
    m_commands[Res::ID_VIEW_VANTRACE] = {[this] { OnViewModule("Tracelens"); }, {}};
    m_commands[Res::ID_VIEW_LAYERSCOPE] = {[this] { OnViewModule("Layerscope"); }, {}};
    const std::pair<uint32_t, const char*> graphs[] = {
        {Res::ID_GRAPH_SCELL_RSRP, "SCELL_RSRP"},
        {Res::ID_GRAPH_SCELL_SNR, "SCELL_SNR"},
        {Res::ID_GRAPH_PHY_PSM_STATE, "PHY_PSM_STATE"},
        {Res::ID_GRAPH_HW_TASK, "HW_TASK"},
        {Res::ID_GRAPH_TXPOWER, "TXPOWER"}};
    // The series name is copied into the handler, which outlives the local table.
    for (const auto& [id, series] : graphs)
        m_commands[id] = {[this, name = std::string(series)] { AddGraphSeries(name); }, {}};
    m_commands[Res::ID_WINDOW_MANAGER] = {[this] { OnWindowManager(); }, {}};
    m_commands[Res::ID_RAMDUMP] = {[this] { OnRamDump(); }, {}};
    m_commands[Res::ID_VIEW_TOOLBAR] = {
        [this] { m_pMainToolBar->setVisible(!m_pMainToolBar->isVisible()); },
        [this](CCmdUI& ui) { ui.SetCheck(m_pMainToolBar && m_pMainToolBar->isVisible()); }};
    m_commands[Res::ID_VIEW_STATUS_BAR] = {
        [this] { statusBar()->setVisible(!statusBar()->isVisible()); },
        [this](CCmdUI& ui) { ui.SetCheck(statusBar()->isVisible()); }};
    // The looks: every id selects the same dark-blue look; the mark follows the stored id.
    for (uint32_t id = 205; id <= 218; ++id)
        m_commands[id] = {[this, id] {
                              g_nAppLook = static_cast<int>(id);
                              ApplyLook();
                          },
                          [id](CCmdUI& ui) { ui.SetCheck(g_nAppLook == static_cast<int>(id)); }};
    // The diagnostic log threshold, from OFF to TRACE.
    static const int kThresholds[] = {LOG_OFF,  LOG_FATAL, LOG_ERROR, LOG_WARN, LOG_NOTICE,
                                      LOG_INFO, LOG_TEST,  LOG_DEBUG, LOG_TRACE};
    // Ids follow the order of the thresholds: 33001 sets LOG_OFF, 33005 LOG_NOTICE and 33009
    // LOG_TRACE. A level added to the array needs the loop bound raised and a free id after these.
    for (uint32_t i = 0; i < 9; ++i) {
        const int level = kThresholds[i];
        m_commands[33001 + i] = {[level] { Logging::SetLevel(level); },
                                 [level](CCmdUI& ui) { ui.SetCheck(Logging::GetLevel() == level); }};
    }
}

// Replaces the whole bar. m_menuActions is emptied together with it, so that it does not keep
// actions of the previous menu.
bool CMainFrame::BuildMenuBar(const CMenu& menu) {
    QMenuBar* bar = menuBar();
    if (!bar)
        return false;
    bar->clear();
    m_menuActions.clear();
    for (int i = 0; i < menu.GetMenuItemCount(); ++i) {
        const QString text = QString::fromStdString(menu.GetMenuString(i));
        // An entry with a submenu becomes a popup, one without becomes a direct action, and an
        // entry with neither submenu nor id is dropped.
        if (const CMenu* popup = menu.GetSubMenu(i)) {
            QMenu* target = bar->addMenu(text);
            FillMenu(target, *popup);
        } else if (const uint32_t id = menu.GetMenuItemID(i)) {
            QAction* action = bar->addAction(text);
            action->setData(id);
            m_menuActions[id].push_back(action);
            connect(action, &QAction::triggered, this, [this, id] { DispatchCommand(id); });
        }
    }
    return true;
}

// Calls itself for submenus. Each level connects its own aboutToShow, so the states of a submenu
// are worked out when that submenu opens and not together with its parent.
void CMainFrame::FillMenu(QMenu* target, const CMenu& source) {
    connect(target, &QMenu::aboutToShow, this, [this, target] { UpdateMenu(target); });
    for (int i = 0; i < source.GetMenuItemCount(); ++i) {
        const uint32_t id = source.GetMenuItemID(i);
        const QString text = QString::fromStdString(source.GetMenuString(i));
        // The id is tested before the submenu, so 0 means a separator and a submenu entry must
        // report another value to be shown.
        if (id == 0) {
            target->addSeparator();
        } else if (const CMenu* popup = source.GetSubMenu(i)) {
            FillMenu(target->addMenu(text), *popup);
        } else {
            QAction* action = target->addAction(text);
            action->setData(id);
            m_menuActions[id].push_back(action);
            connect(action, &QAction::triggered, this, [this, id] { DispatchCommand(id); });
        }
    }
}

void CMainFrame::UpdateMenu(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        // Submenu entries and separators carry no command, so there is no state to ask for.
        if (action->menu() || action->isSeparator() || !action->data().isValid())
            continue;
        const CCmdUI ui = UpdateCommand(action->data().toUInt());
        action->setEnabled(ui.enabled);
        // Checkable has to be set first, because Qt ignores setChecked(true) on an action that is
        // not checkable. An unchecked command also loses its check box and looks like a plain
        // item.
        action->setCheckable(ui.checked);
        action->setChecked(ui.checked);
    }
}

// Works on a copy of the plug-in list with the frame's own two bars added. The online bar is null
// offline and until start-up has created it, so null entries are skipped. Only the enabled state
// is set here, not check marks.
void CMainFrame::UpdateToolBars() {
    std::vector<QToolBar*> bars = m_pluginToolBars;
    bars.push_back(m_pMainToolBar);
    bars.push_back(m_pOnlineToolBar);
    for (QToolBar* bar : bars) {
        if (!bar)
            continue;
        for (QAction* action : bar->actions())
            if (!action->isSeparator() && action->data().isValid())
                action->setEnabled(UpdateCommand(action->data().toUInt()).enabled);
    }
}

// The module and utility ranges are tested first, so a table entry with an id inside them would
// not be reached. An unknown id returns false, which lets RouteCommand go on to the application
// target.
bool CMainFrame::OnCommand(uint32_t id) {
    if (id >= CModuleHost::kModuleCommandFirst && id <= CModuleHost::kModuleCommandLast) {
        CWindowUpdateLock lock(this);
        m_pModuleHost->OnModuleMenuItem(id);
        return true;
    }
    if (id >= CModuleHost::kUtilityCommandFirst && id <= CModuleHost::kUtilityCommandLast) {
        m_pModuleHost->OnUtilityMenuItem(id);
        return true;
    }
    auto it = m_commands.find(id);
    if (it == m_commands.end())
        return false;
    it->second.run();
    return true;
}

bool CMainFrame::OnUpdateCommand(CCmdUI& ui) {
    if ((ui.id >= CModuleHost::kModuleCommandFirst && ui.id <= CModuleHost::kModuleCommandLast) ||
        (ui.id >= CModuleHost::kUtilityCommandFirst && ui.id <= CModuleHost::kUtilityCommandLast)) {
        ui.Enable(true);
        return true;
    }
    auto it = m_commands.find(ui.id);
    if (it == m_commands.end())
        return false;
    // Set before the state function runs, because UpdateCommand disables a command that nobody
    // marked as handled, and entries without a state function would be greyed out.
    ui.handled = true;
    if (it->second.update)
        it->second.update(ui);
    return true;
}

// The first target that returns true ends the search, so a view can override a command of the
// window. The active view is read once, so all three of its steps refer to the same view even if
// the member changes meanwhile. Without an active view the command goes straight to this window.
bool CMainFrame::RouteCommand(uint32_t id) {
    CView* view = m_pActiveView.load();
    if (view && view->OnCommand(id))
        return true;
    if (CDocument* document = view ? view->GetDocument() : nullptr)
        if (document->OnCommand(id))
            return true;
    if (CMDIChildWnd* frame = view ? view->GetParentFrame() : nullptr)
        if (frame->OnCommand(id))
            return true;
    if (OnCommand(id))
        return true;
    return m_pAppTarget && m_pAppTarget->OnCommand(id);
}

// Must keep the same order as RouteCommand; otherwise a menu item would show the state of one
// target and run the handler of another.
bool CMainFrame::RouteUpdate(CCmdUI& ui) {
    CView* view = m_pActiveView.load();
    if (view && view->OnUpdateCommand(ui))
        return true;
    if (CDocument* document = view ? view->GetDocument() : nullptr)
        if (document->OnUpdateCommand(ui))
            return true;
    if (CMDIChildWnd* frame = view ? view->GetParentFrame() : nullptr)
        if (frame->OnUpdateCommand(ui))
            return true;
    if (OnUpdateCommand(ui))
        return true;
    return m_pAppTarget && m_pAppTarget->OnUpdateCommand(ui);
}

void CMainFrame::DispatchCommand(uint32_t id) {
    // Qt carries no exception through its signals: a failing handler ends here.
    if (!Platform::RunGuarded("ORVA", [&] { RouteCommand(id); }))
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "OnCommand"),
                     "Exception throw from OnCommand(wParam=%u, lParam=%u)", id, 0u);
}

CCmdUI CMainFrame::UpdateCommand(uint32_t id) {
    CCmdUI ui;
    ui.id = id;
    bool routed = false;
    // A state function that throws counts as no handler, so the command ends up disabled instead
    // of keeping a half-set state.
    if (!Platform::RunGuarded("ORVA", [&] { routed = RouteUpdate(ui); })) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "OnCmdMsg"),
                     "Exception throw from OnCmdMsg(UINT nID=%u, int nCode=%d, void* pExtra=%u, "
                     "HandlerInf->pCmdTarget=%u)",
                     id, -1, 0u, 0u);
        routed = false;
    }
    if (!routed || !ui.handled)
        ui.enabled = false; // no handler: the framework disables the command
    return ui;
}

// ---- child frames ----

void CMainFrame::AddChildFrame(CMDIChildWnd* frame) {
    m_pTabArea->AddFrame(frame);
}

void CMainFrame::ActivateChildFrame(CMDIChildWnd* frame) {
    m_pTabArea->ActivateFrame(frame);
}

// Pointers to the frame and its active view are dropped before the tab area lets the frame go, so
// that command routing and later look-ups do not meet a view that no longer exists.
void CMainFrame::RemoveChildFrame(CMDIChildWnd* frame) {
    if (CView* view = frame->GetActiveView()) {
        m_viewToModule.erase(view);
        if (m_pLastOpenedView == view)
            m_pLastOpenedView = nullptr;
        if (m_pActiveView.load() == view)
            m_pActiveView = nullptr;
    }
    if (m_pViewerFrame == frame)
        m_pViewerFrame = nullptr;
    m_pTabArea->RemoveFrame(frame);
}

void CMainFrame::OnChildFrameTitleChanged(CMDIChildWnd* frame) {
    m_pTabArea->UpdateTitle(frame);
    UpdateFrameTitle();
}

// A null frame means that no child is active: the view is cleared and the default menu returns.
// Otherwise the shared menu of the document's template is used if it has one.
void CMainFrame::OnActiveFrameChanged(CMDIChildWnd* frame) {
    m_pActiveView = frame ? frame->GetActiveView() : nullptr;
    const CMenu* menu = &m_defaultMenu;
    if (CDocument* document = frame ? frame->GetActiveDocument() : nullptr)
        if (CDocTemplate* docTemplate = document->GetDocTemplate())
            if (docTemplate->GetSharedMenu())
                menu = docTemplate->GetSharedMenu();
    // Menus are compared by address, so switching between two documents of the same template does
    // not rebuild the bar.
    if (menu != m_pShownMenu) {
        BuildMenuBar(*menu);
        m_pShownMenu = menu;
    }
    UpdateFrameTitle();
}

// With the document "Layerscope" and the log "run.vtq" the title reads "ORVA - Layerscope -
// run.vtq"; with no active frame it is "ORVA - run.vtq".
void CMainFrame::UpdateFrameTitle() {
    CMDIChildWnd* frame = m_pTabArea ? m_pTabArea->ActiveFrame() : nullptr;
    const QString document = frame ? frame->GetTitle() : QString();
    QString title = document.isEmpty() ? QStringLiteral("ORVA")
                                       : QStringLiteral("ORVA - ") + document;
    if (!m_strLoadedLogName.isEmpty())
        title += QStringLiteral(" - ") + m_strLoadedLogName;
    setWindowTitle(title);
}

// ---- the plug-in host's side ----

void CMainFrame::LoadModuleLibraries() {
    m_pModuleHost->LoadModuleLibraries();
}

// Finds the template by module name, ignoring case, and the first match decides. With reuse set
// and a document already open, its view is activated and returned; otherwise a new document is
// opened. The result is null when no template matches or the document has no view.
void* CMainFrame::OpenModuleView(const std::string& name, bool reuse) {
    for (CDocTemplate* docTemplate : CDocManager::Templates()) {
        // The class name is checked before the static_cast below, which does no check of its own
        // and would be invalid for another template type.
        if (std::strcmp(docTemplate->GetRuntimeClassName(), "CKVTDocTemplate") != 0)
            continue;
        auto* kvt = static_cast<CKVTDocTemplate*>(docTemplate);
        if (strcasecmp(kvt->GetModuleName().c_str(), name.c_str()) != 0)
            continue;
        if (reuse && kvt->GetFirstDocument()) {
            CView* view = kvt->GetFirstDocument()->GetFirstView();
            if (view && view->GetParentFrame())
                view->GetParentFrame()->ActivateFrame();
            return view;
        }
        CDocument* document = kvt->OpenDocumentFile(nullptr, nullptr, 1);
        CView* view = document ? document->GetFirstView() : nullptr;
        update();
        return view;
    }
    return nullptr;
}

// Records which module a view belongs to. RemoveChildFrame erases the entry again, so the key does
// not outlast its view's frame. A null view clears the last opened one and adds no entry.
void CMainFrame::OnModuleViewOpened(void* view, const std::string& name) {
    m_pLastOpenedView = view;
    if (view)
        m_viewToModule[view] = name;
}

void CMainFrame::SaveTabLayout() {
    EnumTabbedView();
}

void CMainFrame::WithModuleResources(const std::string& file, int line,
                                     const std::function<void()>& body) {
    CUseCustomResource resources(file, "MainFrm.cpp", line);
    body();
}

// Calls may nest: the outermost pair sets and restores the cursor, and an extra EndWaitCursor is
// ignored. Qt keeps override cursors on a stack, so an unmatched restore could remove someone
// else's.
void CMainFrame::BeginWaitCursor() {
    if (m_nWaitCursor++ == 0)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

void CMainFrame::EndWaitCursor() {
    if (m_nWaitCursor > 0 && --m_nWaitCursor == 0)
        QApplication::restoreOverrideCursor();
}

// ---- window messages ----

Platform::LRESULT CMainFrame::OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                              Platform::LPARAM lParam) {
    // The meaning of the two parameters depends on the message. Where lParam is cast to a pointer,
    // the sender must have passed exactly that type, since nothing here can check it.
    switch (message) {
    case WM_STARTUP:
        return OnStartupRequest();
    case Platform::WM_CLOSE:
        close();
        return 0;
    case WM_GET_FRAME_MENU:
        // The address of a member goes back as an integer, so it is valid only as long as this
        // window exists.
        return reinterpret_cast<Platform::LRESULT>(&m_defaultMenu);
    case WM_GET_MENU_BAR:
        return reinterpret_cast<Platform::LRESULT>(menuBar());
    case WM_REGISTER_MODULE_PANE:
        return OnRegisterModulePane(wParam);
    case WM_UNREGISTER_MODULE_PANE:
        return OnUnregisterModulePane(lParam);
    case WM_MODULE_PANE_COMMAND:
        return OnModulePaneCommand(wParam, lParam);
    case WM_MODULE_TOOLBAR:
        return OnModuleToolBar(wParam, lParam);
    case WM_ACTIVATE_MODULE_FRAME:
        return OnActivateTabbedView(lParam);
    case WM_GET_ACTIVE_PANE_WINDOW:
        return OnGetActivePaneWindow();
    case WM_NEWLOG_LOADED:
        return OnNewLogLoaded(reinterpret_cast<CMsgNewLogLoaded*>(lParam));
    case WM_LOAD_DATABASE:
        return OnLoadDatabaseRequest(wParam);
    case WM_UPDATE_DEVICE_STATUS:
        return OnUpdateDeviceIndicator(wParam, lParam);
    case WM_DATABASE_LOADING:
        return OnDatabaseLoading(lParam);
    case WM_OPEN_KEELPAD:
        return OnOpenKeelpad(reinterpret_cast<CMsgOpenNvmMessage*>(lParam));
    case WM_SAVE_TABBED_VIEWS:
        EnumTabbedView();
        return 0;
    case WM_OPEN_VIEWER:
        return OnOpenViewer(reinterpret_cast<CMsgOpenViewer*>(lParam));
    case WM_DATABASE_STATE_SYNC:
        return OnDatabaseStateSync(wParam);
    case WM_SAVE_LOG:
        return OnSaveLog(lParam);
    case WM_AUTOSAVE_LOG:
        return OnAutoSaveLog(reinterpret_cast<CMsgAutoSaveLog*>(lParam));
    // Ownership of the string passes to this window: the sender must have allocated it with new
    // and may not free it after posting.
    case WM_RPC_SAVE_LOG:
        return OnRPCSaveLog(wParam,
                            std::unique_ptr<std::string>(reinterpret_cast<std::string*>(lParam)));
    case WM_RAM_DUMP_FILE_READY:
        return OnRamDumpFileReady(reinterpret_cast<CMessage*>(lParam));
    default:
        return 0;
    }
}

// ---- start-up ----

Platform::LRESULT CMainFrame::OnStartupRequest() {
    COpenConfigDlg dialog(Platform::JoinPath(Platform::HomeFolder(), "config/orva.xml"), this);
    if (dialog.DoModal() != CThemedDialog::IDOK) {
        // Nothing was opened, so nothing of the workspace is saved on the way out.
        Platform::PostWindowMessage(Handle(), Platform::WM_CLOSE, 0, 0);
        return 0;
    }
    // Locked only now: a window that has never painted would stay blank behind the dialog.
    CWindowUpdateLock lock(this);
    // Command states, OpenDevCommModule and PostNcDestroy all go by this member, so it has to be
    // settled before a module is opened.
    m_bOnline = CXmlConfig::Instance()->GetAttributeBool("Common\\IsOnline", false);
    if (m_bOnline) {
        m_pOnlineToolBar = CreateToolBar(Res::IDR_ONLINE_TOOLBAR, QStringLiteral("OnlineToolBar"));
        if (!m_pOnlineToolBar)
            return -1;
        m_pOnlineToolBar->setAllowedAreas(Qt::TopToolBarArea);
        addToolBar(Qt::TopToolBarArea, m_pOnlineToolBar); // after the main toolbar
        // Taken before any online module opens. On refusal the modules and workspace flags are
        // still false, so OnClose saves no workspace and PostNcDestroy skips the online teardown.
        const CSingleInstanceGuard::EResult lock = m_singleInstance.Acquire(Platform::HomeFolder());
        if (lock != CSingleInstanceGuard::EResult::ACQUIRED) {
            // Without the lock a second copy could record into this home: refuse either way.
            const std::string text =
                lock == CSingleInstanceGuard::EResult::HELD_ELSEWHERE
                    ? std::string(
                          "Another ORVA Online instance is running in current directory.\nPlease "
                          "copy 'Bin' folder to another directory and run ORVA in it.\n\nIf there "
                          "is no ORVA on taskbar, you may find it in windows task manager")
                    : "ORVA cannot start online.\n" + m_singleInstance.Error();
            Platform::ShowMessage(text, "ORVA", Platform::MB_OK | Platform::MB_ICONWARNING);
            Platform::PostWindowMessage(Handle(), Platform::WM_CLOSE, 0, 0);
            return 0;
        }
        SetPaneText(2, QStringLiteral("Device 0 "));
        m_pDeviceIcon->setPixmap(Icons::Get(Icons::DEVICE_DISABLED).pixmap(16, 16));
    }
    LoadWorkspace();
    SubscribeBus();
    OpenStartupModules();
    RestoreTabbedViews();
    // Set only after the restore. OnClose saves the workspace when this is true, so closing
    // earlier cannot replace the stored layout with an empty one.
    m_bWorkspaceRestored = true;
    // Painting resumes here, before the device client and the database load, so the restored
    // window is visible while they start.
    lock.Release();

    OpenDevCommModule();
    StartLoadDatabaseThread(0);
    ApplyAutoSaveSettings();
    if (m_bOnline)
        OpenSteerhub();
    return 0;
}

void CMainFrame::OpenStartupModules() {
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CMainFrame", "OpenStartupModules"),
                 "Open Startup Modules...");
    // Has to be set before StartLoadDatabaseThread, which OnStartupRequest calls after this
    // method.
    CConverterManager::SetDBPath(Platform::JoinPath(Platform::HomeFolder(), "DB"));
    if (m_bOnline) {
        // Set before the first singleton is created, so that PostNcDestroy also cleans up after a
        // start that broke off among the steps below.
        m_bOnlineModulesOpened = true;
        m_linked.LoggerInstance();
        CDispatcher::Instance();
        CInternalServiceManager::Instance();
        m_linked.RamDumpInstance();
    }
    // A reference of the frame's own, besides the plug-in table's.
    m_hLogger.Open(ProgramFile("Logger"), true);
    m_pModuleHost->OpenModuleByName("Logger", true);
}

// Works online only and returns false when offline or when the Communications library cannot be
// opened. The status callback is registered before the library is opened, so the device pane is
// served in either case.
bool CMainFrame::OpenDevCommModule() {
    if (!m_bOnline)
        return false;
    // Creating the client loads the device library and binds its functions.
    CCommInterface* client = CCommInterface::Instance();
    const int status = client->GetConnectionStatus(0);
    const int protocol = client->GetCommProtocol(0);
    int textMode = 0;
    // Settings are asked for only when the status is 1. Text mode becomes 1 for a serial
    // connection at 115200 and stays 0 for another type or rate, or when the settings cannot be
    // read.
    if (status == 1) {
        CCommSettings settings;
        if (client->GetCommSettings(0, settings))
            textMode = settings.m_eCommType == COMM_TYPE_SERIAL && settings.m_nBaudRate == 115200;
    }
    // The state just read is shown by calling the callback directly; the same function is then
    // registered with the client, so both go through one piece of code.
    DeviceStatusFunc(this, 0, status, protocol, textMode);
    client->RegStatusFunc(this, &CMainFrame::DeviceStatusFunc);

    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OpenDevCommModule"),
                 "Load&Open Communications...");
    if (!m_hCommunications.Open(ProgramFile("Communications"), true)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "OpenDevCommModule"), "%s",
                     m_hCommunications.Error().c_str());
        Platform::ShowMessage(Platform::Library::FileName("Communications") + " is missing", "ORVA",
                              Platform::MB_OK | Platform::MB_ICONERROR);
        return false;
    }
    void* init = m_hCommunications.Symbol("Init");
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CMainFrame", "OpenDevCommModule"),
                 "Finished Init Module Communications, pInit:0x%08x", Address32(init));
    if (auto loadPane = m_hCommunications.Function<PFN_LoadModulePane>("LoadModulePane"))
        loadPane(0);
    return true;
}

// Both the library and its InitServices function are optional. An open library is not opened
// again, but InitServices is called each time.
void CMainFrame::OpenSteerhub() {
    if (!m_hSteerhub.IsOpen())
        m_hSteerhub.Open(ProgramFile("Steerhub"), true);
    if (!m_hSteerhub.IsOpen())
        return; // remote commands are simply unavailable
    if (auto initServices = m_hSteerhub.Function<PFN_InitServices>("InitServices"))
        initServices();
}

// ---- shutdown ----

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A refused save cancels the close and leaves the window as it was. Otherwise the workspace is
    // saved while the window is still whole, and quit ends the message loop; the widgets are not
    // destroyed here.
    if (!CDocManager::SaveAllModified()) {
        event->ignore();
        return;
    }
    OnClose();
    event->accept();
    QCoreApplication::quit();
}

void CMainFrame::OnClose() {
    if (m_bWorkspaceRestored) {
        // The old node is reset before views and panes are listed again, and all of it comes
        // before the documents are closed below, because a closed view could no longer be listed.
        ResetWorkspaceNode();
        EnumTabbedView();
        EnumDockablePane();
        Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OnClose"),
                     "Completed saving workspace info. Tickcount:%u", Platform::TickCount());
    }
    // Geometry and bar state are stored even when the workspace was not restored. They describe
    // the window itself and not the open views.
    Platform::CProfile::WriteProfileBinary(kProfileSection, QStringLiteral("Geometry"),
                                           saveGeometry());
    Platform::CProfile::WriteProfileBinary(kProfileSection, QStringLiteral("BarState"),
                                           saveState());
    // The documents go first, so that plug-in views and frames are gone before Term.
    CDocManager::CloseAllDocuments();
}

// Term has to run while the library is still loaded. An exception from it is logged and dropped,
// so that the library is closed and the rest of the teardown goes on. Calling this with the
// library closed does nothing.
void CMainFrame::CloseDevCommModule() {
    if (!m_hCommunications.IsOpen())
        return;
    if (auto term = m_hCommunications.Function<PFN_Term>("Term")) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "CloseDevCommModule"),
                     "Terminating DevComm");
        try {
            term(0);
        } catch (...) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "CloseDevCommModule"),
                         "Terminate DevComm throw an exception");
        }
    }
    m_hCommunications.Close();
}

void CMainFrame::DestroyWindow() {
    // Stopped first, because UpdateToolBars would otherwise route updates through views and bars
    // that are being taken apart.
    if (m_pUpdateTimer)
        m_pUpdateTimer->stop();
    CDocManager::CloseAllDocuments();
    // Comes before the loop that deletes this window's children, so that detached panes are not
    // among them.
    DetachModulePanes();
    // The plug-ins' toolbars are theirs: they remove them in Term.
    for (QToolBar* toolbar : m_pluginToolBars)
        if (toolbar) {
            // Without a parent the toolbar escapes the deletion of direct children below, and the
            // plug-in's pointer to it stays valid until Term.
            removeToolBar(toolbar);
            toolbar->hide();
            toolbar->setParent(nullptr);
        }
    m_pluginToolBars.clear();
    // The window is gone for every message from here on.
    m_registration.Release();
    CDocManager::SetFrameHost(nullptr);
    CDocManager::SetCommandSink({});
    // findChildren returns a list of its own, so deleting while looping is possible, and taking
    // direct children only means that no widget is deleted twice through its parent. They go now,
    // while the module libraries are still loaded, and not in the base class destructor
    // afterwards.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    // The widgets are gone, so the pointers are cleared; SetPaneText, GetPaneText and
    // UpdateFrameTitle test for null.
    m_pTabArea = nullptr;
    m_pMainToolBar = m_pOnlineToolBar = nullptr;
    m_pMessagePane = m_pAutoSavePane = m_pDeviceIcon = m_pDevicePane = nullptr;
    PostNcDestroy();
}

void CMainFrame::PostNcDestroy() {
    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "PostNcDestroy"), "Tickcount:%u",
                 Platform::TickCount());
    // First of all the bus receiver is taken off, so that the steps below are not interrupted by
    // messages to a window in teardown.
    m_receiver.Unregister();
    // A start-up that stopped early (a second online copy) created none of them.
    if (m_bOnline && m_bOnlineModulesOpened) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "PostNcDestroy"),
                     "Logger Destroying... Tickcount%u", Platform::TickCount());
        // The recorder is destroyed before the frame gives up its own reference to the library,
        // since the wrapper's code lies in that library.
        m_linked.LoggerDestroyInstance();
        Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "PostNcDestroy"),
                     "Freeing %s... Tickcount%u", Platform::Library::FileName("Logger").c_str(),
                     Platform::TickCount());
        m_hLogger.Close();
        Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "PostNcDestroy"),
                     "Close DevComm... Tickcount%u", Platform::TickCount());
        CloseDevCommModule();
        Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "PostNcDestroy"),
                     "Destroying ISManager... Tickcount%u", Platform::TickCount());
        CInternalServiceManager::DestroyInstance();
        m_linked.RamDumpDestroyInstance();
        // Its threads must be gone before its code is unloaded.
        if (auto termServices = m_hSteerhub.Function<PFN_TermServices>("TermServices"))
            termServices();
        m_hSteerhub.Close();
    }
    // Runs in both modes, because the Logger module and the views are opened offline too.
    m_pModuleHost->SafeCloseModules();
    // A load still running keeps using its converter manager, which then stays alive.
    if (WaitForLoadThreads(10000)) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "PostNcDestroy"),
                     "Delete ConverterManager Instance %d", 0);
        CConverterManager::DeleteInstance(0);
    } else {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMainFrame", "PostNcDestroy"),
                     "A database load is still running; ConverterManager Instance %d kept", 0);
    }
    // The dispatcher and the library manager go after the modules have been closed, so module
    // shutdown code can still reach them.
    CDispatcher::DestroyInstance();
    CLibraryLoadManager::DestroyInstance();
    Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "PostNcDestroy"),
                 "Function return. Threads Number:%u",
                 static_cast<unsigned>(GetProcessThreadNum()));
}

// ---- commands of this window ----

void CMainFrame::OpenLogAtStart(const std::string& path) {
    // A log named at start takes the same way as a file dropped on the window.
    OnDropFiles({path});
    // The viewer's view is reused: an open one is only activated.
    if (!m_bOnline)
        OnViewModule("Tracelens");
}

void CMainFrame::OnViewModule(const char* name) {
    // Hides the steps of building the view; painting resumes when the method returns, by exception
    // as well.
    CWindowUpdateLock lock(this);
    m_pModuleHost->OpenModuleByName(name, false);
}

void CMainFrame::OnLogOpen() {
    // Checked here as well as in the state function, because Ctrl+O dispatches the command without
    // asking for its state first.
    if (m_bOnline || !m_hLogger.IsOpen())
        return;
    if (auto importLog = m_hLogger.Function<PFN_ImportLog>("ImportLog"))
        importLog();
}

void CMainFrame::OnDatabaseState() {
    // The handle is the frame's own, opened in OpenStartupModules. Until then, or if opening
    // failed, the command does nothing.
    if (!m_hLogger.IsOpen())
        return;
    if (auto activeDlg = m_hLogger.Function<PFN_GetActiveDlg>("GetActiveDlg"))
        activeDlg();
}

void CMainFrame::OnDeviceComm() {
    if (!m_hCommunications.IsOpen()) {
        Platform::ShowMessage(Platform::Library::FileName("Communications") + " is missing", "ORVA",
                              Platform::MB_OK | Platform::MB_ICONERROR);
        return;
    }
    // The function is looked up at each call; if the library does not export it, no dialog opens
    // and nothing is logged.
    if (auto activeDevDlg = m_hCommunications.Function<PFN_ActiveDevDlg>("ActiveDevDlg")) {
        activeDevDlg();
        Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OnDeviceComm"),
                     "Open connectdevice dialog");
    }
}

void CMainFrame::OnPreference() {
    CPreferenceDlg dialog(this);
    dialog.DoModal();
}

void CMainFrame::OnWindowManager() {
    CWindowsDlg dialog(m_pTabArea->AllFrames(), this);
    dialog.DoModal();
}
