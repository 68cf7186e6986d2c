// The main window: the host of the plug-in views and panes, a listener on the bus, and the owner
// of the start-up request and the fixed shutdown order.
#pragma once

#include "Cores/common/CmdUI.h"
#include "Cores/common/DocManager.h"
#include "Cores/common/Menu.h"
#include "Cores/messaging/Message.h"
#include "ORVA/LinkedModules.h"
#include "ORVA/ModuleHost.h"
#include "ORVA/SingleInstanceGuard.h"
#include "Platform/Library.h"
#include "Platform/ui/WindowMessage.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CModulePane;
class CMsgAutoSaveLog;
class CMsgNewLogLoaded;
class CMsgOpenNvmMessage;
class CMsgOpenViewer;
class CMDIChildWnd;
class CTabGroupArea;
class CView;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;

// Window messages of the main window beyond the module manager's.
constexpr uint32_t WM_NEWLOG_LOADED = Platform::WM_USER + 10;
constexpr uint32_t WM_GET_MENU_BAR = Platform::WM_USER + 101;
constexpr uint32_t WM_STARTUP = Platform::WM_USER + 300;
constexpr uint32_t WM_LOAD_DATABASE = Platform::WM_USER + 500;
constexpr uint32_t WM_UPDATE_DEVICE_STATUS = Platform::WM_USER + 501;
constexpr uint32_t WM_DATABASE_LOADING = Platform::WM_USER + 502;
constexpr uint32_t WM_OPEN_KEELPAD = Platform::WM_USER + 503;
constexpr uint32_t WM_SAVE_TABBED_VIEWS = Platform::WM_USER + 504;
constexpr uint32_t WM_OPEN_VIEWER = Platform::WM_USER + 505;
constexpr uint32_t WM_DATABASE_STATE_SYNC = Platform::WM_USER + 506;
constexpr uint32_t WM_RAM_DUMP_FILE_READY = Platform::WM_USER + 507;
constexpr uint32_t WM_SAVING_LOG_STATUS = Platform::WM_USER + 508;
constexpr uint32_t WM_SAVE_LOG = Platform::WM_USER + 509;
constexpr uint32_t WM_AUTOSAVE_LOG = Platform::WM_USER + 510;
constexpr uint32_t WM_VIRTUAL_ACTION = Platform::WM_USER + 511;
constexpr uint32_t WM_AUTOSAVE_STATUS = Platform::WM_USER + 512;
constexpr uint32_t WM_RPC_SAVE_LOG = Platform::WM_USER + 513;

class CMainFrame : public QMainWindow,
                   public ImcListener,
                   public Platform::IWindowMessageHandler,
                   public IMDIFrameHost,
                   public IModuleViewHost,
                   public ICommandTarget {
    Q_OBJECT

public:
    CMainFrame();
    ~CMainFrame() override;

    // The start's --open-log: the path goes to the loader as a drop of it does (offline only),
    // and the trace viewer opens when none is open.
    void OpenLogAtStart(const std::string& path);

    // Builds the window (OnCreate); false when a bar cannot be made.
    bool LoadFrame(unsigned resourceId);
    void SetRunFolder(const std::string& folder) { m_strRunFolder = folder; }
    const std::string& GetRunFolder() const { return m_strRunFolder; }
    // The plug-in table and its libraries; after the window is shown.
    void LoadModuleLibraries();
    // After the message loop: the child windows go, then the modules in their fixed order.
    void DestroyWindow();

    Platform::WindowHandle Handle() const { return m_registration.Handle(); }
    bool IsOnline() const { return m_bOnline; }
    CModuleHost& ModuleHost() { return *m_pModuleHost; }
    CTabGroupArea* TabArea() const { return m_pTabArea; }
    // True when a plug-in refused to close, so its threads may still run.
    bool PluginsStillRunning() const { return m_pModuleHost->CloseRefused(); }

    // Commands by id: routed through the active view, its document, its frame, this window and
    // the application; an exception in a handler is logged and the command counts as handled.
    void DispatchCommand(uint32_t id);
    // Enabled state of a command as its handler sees it; unhandled commands are disabled.
    CCmdUI UpdateCommand(uint32_t id);
    // Where commands no window handles go last (the application).
    void SetAppCommandTarget(ICommandTarget* target) { m_pAppTarget = target; }

    // The status bar's panes: 0 messages, 1 auto-save, 2 device 0.
    void SetPaneText(int pane, const QString& text);
    QString GetPaneText(int pane) const;

    // The load every database load runs; tests put one that blocks or throws. Empty: the
    // device's converter manager loads.
    using DatabaseLoader = std::function<void(int device)>;
    static void SetDatabaseLoader(DatabaseLoader loader);

    // The dropped paths the loader is given: those whose last part has an extension, each
    // followed by "\n".
    static std::string DroppedLogPaths(const std::vector<std::string>& paths);

    // Activates every open frame of the module whose document title contains text.
    bool ActivateModuleFrames(const std::string& name, const std::string& text);
    // Shows a graph series: a new graph the first time, the graph already showing it after.
    void AddGraphSeries(const std::string& series);

    // Device 0's status reports (first on the UI thread, later on the device reader thread).
    static void DeviceStatusFunc(void* user, int device, int status, int protocol, int textMode);

    // ImcListener
    long OnMessageReceived(CMessage* pMsg) override;
    // IWindowMessageHandler
    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;
    // IMDIFrameHost
    void AddChildFrame(CMDIChildWnd* frame) override;
    void ActivateChildFrame(CMDIChildWnd* frame) override;
    void RemoveChildFrame(CMDIChildWnd* frame) override;
    void OnChildFrameTitleChanged(CMDIChildWnd* frame) override;
    // IModuleViewHost
    void* OpenModuleView(const std::string& name, bool reuse) override;
    void OnModuleViewOpened(void* view, const std::string& name) override;
    void SaveTabLayout() override;
    void WithModuleResources(const std::string& file, int line,
                             const std::function<void()>& body) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    // ICommandTarget: this window's own commands.
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(CCmdUI& ui) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Command {
        std::function<void()> run;
        std::function<void(CCmdUI&)> update; // empty: always enabled
    };

    int OnCreate();
    void ApplyLook();
    void BuildCommandTable();
    bool BuildMenuBar(const CMenu& menu);
    void FillMenu(QMenu* target, const CMenu& source);
    void UpdateMenu(QMenu* menu);
    void UpdateToolBars();
    QToolBar* CreateToolBar(unsigned resourceId, const QString& objectName);
    bool CreateStatusBar();
    void OnActiveFrameChanged(CMDIChildWnd* frame);
    void UpdateFrameTitle();
    bool RouteCommand(uint32_t id);
    bool RouteUpdate(CCmdUI& ui);

    // Start-up and shutdown.
    Platform::LRESULT OnStartupRequest();
    void OpenStartupModules();
    bool OpenDevCommModule();
    void CloseDevCommModule();
    void OnClose();
    void PostNcDestroy();
    void OpenSteerhub();

    // Module panes, tab groups and the workspace.
    Platform::LRESULT OnRegisterModulePane(Platform::WPARAM wParam);
    Platform::LRESULT OnUnregisterModulePane(Platform::LPARAM lParam);
    Platform::LRESULT OnModulePaneCommand(Platform::WPARAM wParam, Platform::LPARAM lParam);
    Platform::LRESULT OnGetActivePaneWindow();
    Platform::LRESULT OnActivateTabbedView(Platform::LPARAM lParam);
    Platform::LRESULT OnModuleToolBar(Platform::WPARAM wParam, Platform::LPARAM lParam);
    void DetachModulePanes();
    bool AttachPane(CModulePane* pane, uint32_t alignment);
    void OnClosePane(CModulePane* pane);
    void SetPaneAutoHide(CModulePane* pane, bool autoHide);
    CModulePane* FindPane(const std::string& name) const;
    void LoadWorkspace();
    void RestoreTabbedViews();
    void ResetWorkspaceNode();
    void EnumTabbedView();
    void EnumDockablePane();

    // Bus handling, database loading, automatic saving.
    void SubscribeBus();
    void StartLoadDatabaseThread(int device);
    void ApplyAutoSaveSettings();
    void OnDropFiles(const std::vector<std::string>& paths);
    long RelayPlayControl(CMessage* pMsg);
    void OnRemoteSaveLog(const std::string& path);
    void RunOnUiThread(std::function<void()> work);
    void UpdateDatabaseFile(const std::string& path);
    void LoadDatabase(int device);
    static void LoadDatabaseThread(void* block);
    static void LoadDatabaseThreadFromNewDevice(void* block);
    // Blocks until every load thread has ended or timeoutMs passed; false when one still runs.
    static bool WaitForLoadThreads(uint32_t timeoutMs);
    Platform::LRESULT OnNewLogLoaded(CMsgNewLogLoaded* pMsg);
    Platform::LRESULT OnLoadDatabaseRequest(Platform::WPARAM wParam);
    Platform::LRESULT OnUpdateDeviceIndicator(Platform::WPARAM wParam, Platform::LPARAM lParam);
    Platform::LRESULT OnDatabaseLoading(Platform::LPARAM lParam);
    Platform::LRESULT OnOpenKeelpad(CMsgOpenNvmMessage* pMsg);
    Platform::LRESULT OnOpenViewer(CMsgOpenViewer* pMsg);
    Platform::LRESULT OnDatabaseStateSync(Platform::WPARAM wParam);
    // The export and automatic-save side; each frees what its message carries.
    Platform::LRESULT OnSaveLog(Platform::LPARAM lParam);
    Platform::LRESULT OnAutoSaveLog(CMsgAutoSaveLog* pMsg);
    Platform::LRESULT OnRPCSaveLog(Platform::WPARAM mode, std::unique_ptr<std::string> path);

    // Commands of this window.
    void OnViewModule(const char* name);
    void OnLogOpen();
    void OnDatabaseState();
    void OnDeviceComm();
    void OnPreference();
    void OnWindowManager();
    // The RAM-dump dialog: from the menu with the home's last dump, after an assert with the
    // announced one (the posted message is freed here).
    void OnRamDump();
    Platform::LRESULT OnRamDumpFileReady(CMessage* pMsg);

    Platform::CWindowRegistration m_registration;
    CDynamicModuleLoader m_loader;
    std::unique_ptr<CModuleHost> m_pModuleHost;
    std::map<std::string, CModulePane*> m_bottomPanes;
    std::map<std::string, CModulePane*> m_rightPanes;
    std::vector<QToolBar*> m_pluginToolBars;
    std::vector<std::string> m_startupModules;
    CMenu m_defaultMenu; // the frame's menu, which the plug-in templates merge with
    const CMenu* m_pShownMenu = nullptr;
    std::map<uint32_t, std::vector<QAction*>> m_menuActions;
    QToolBar* m_pMainToolBar = nullptr;
    QToolBar* m_pOnlineToolBar = nullptr;
    QLabel* m_pMessagePane = nullptr;
    QLabel* m_pAutoSavePane = nullptr;
    QLabel* m_pDeviceIcon = nullptr;
    QLabel* m_pDevicePane = nullptr;
    CTabGroupArea* m_pTabArea = nullptr;
    QTimer* m_pUpdateTimer = nullptr;
    std::map<uint32_t, Command> m_commands;
    ICommandTarget* m_pAppTarget = nullptr;

    std::string m_strRunFolder;
    bool m_bOnline = false;
    bool m_bWorkspaceRestored = false;   // only a restored workspace is saved again
    bool m_bOnlineModulesOpened = false; // the online singletons exist and must be taken down
    Platform::Library m_hCommunications;
    Platform::Library m_hLogger;
    Platform::Library m_hSteerhub;
    CLinkedModules m_linked;
    std::atomic<int32_t> m_nDatabaseLoaded{0};
    bool m_bAutoSave = false;
    uint32_t m_nAutoSaveTimer = 0;
    int64_t m_nAutoSaveMaxSize = 100;
    std::string m_strAutoSaveFolder;
    CMessageReceiver m_receiver;
    CSingleInstanceGuard m_singleInstance;
    std::map<void*, std::string> m_viewToModule;
    void* m_pLastOpenedView = nullptr;
    std::atomic<CView*> m_pActiveView{nullptr};
    std::atomic<int32_t> m_nPlayState{0};
    std::atomic<bool> m_bLogOperations{true};
    std::map<std::string, int> m_graphSeries;
    QPointer<QWidget> m_pViewerFrame; // UI thread only
    int m_nWaitCursor = 0;
    int m_nDatabaseLoading = 0; // loads in progress, UI thread
    QString m_strLoadedLogName; // the last loaded log, named in the title

    // Device 0 only.
    static std::atomic<int32_t> ms_nDevice0Status;
    static std::atomic<int32_t> ms_nDevice0Protocol;
};
