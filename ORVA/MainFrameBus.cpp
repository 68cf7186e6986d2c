// The main window on the bus, its plug-in toolbars and the files dropped on it.
#include "ORVA/MainFrame.h"

#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/ModuleExports.h"
#include "Cores/common/ModuleMessages.h"
#include "Cores/common/View.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/RemotePaths.h"
#include "Cores/services/logging/Logging.h"
#include "ORVA/Icons.h"
#include "ORVA/Resources.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <array>
#include <filesystem>

namespace {
// The ids the frame listens to, in the order it subscribes them.
const uint32_t kFrameIds[] = {6024, 6027, 6028, 6026, 6036, 6037, 6039, 6040,
                              6041, 6042, 6043, 6044, 6045, 6053, 6057, 6035,
                              6065, 6066, 6075, 6077, 6079, 6080, 6082, 6083};
} // namespace

// OnMessageReceived can run on other threads once the frame is registered, so the members it reads
// must be ready before this call. A message handled there also needs its id in the list above.
void CMainFrame::SubscribeBus() {
    for (uint32_t id : kFrameIds)
        m_receiver.Listen(id);
    m_receiver.Register(this);
}

namespace {

// Posts a held bus message to the frame; the reference goes back when it is never delivered.
void PostHeld(Platform::WindowHandle frame, uint32_t message, CMessage* pMsg) {
    // Taken before posting, because the UI thread may handle the message and release it before the
    // post call returns. Either the handler or the callback gives this reference back, never both.
    pMsg->AddRef();
    Platform::PostWindowMessage(frame, message, 0, reinterpret_cast<Platform::LPARAM>(pMsg),
                                [pMsg] { pMsg->DecRef(); });
}

} // namespace

// Runs on the bus thread or on a sender's thread: answers queries from the message itself and
// hands window work to the UI thread.
long CMainFrame::OnMessageReceived(CMessage* pMsg) {
    switch (pMsg->GetMsgId()) {
    case IMC_DEVICE_CHANGED: {
        auto* changed = static_cast<CMsgDeviceChanged*>(pMsg);
        // Status and protocol are copied to the heap since the sender's message may be gone when
        // the UI thread gets there. OnUpdateDeviceIndicator takes ownership of the pair; the
        // callback deletes it if it is not delivered.
        auto* status = std::make_unique<std::array<int, 2>>(
                           std::array<int, 2>{changed->m_nStatus, changed->m_nProtocol})
                           .release();
        Platform::PostWindowMessage(
            Handle(), WM_UPDATE_DEVICE_STATUS, static_cast<Platform::WPARAM>(changed->m_nDevice),
            reinterpret_cast<Platform::LPARAM>(status), [status] { delete status; });
        return 0;
    }
    case IMC_NEWLOG_LOADED:
        PostHeld(Handle(), WM_NEWLOG_LOADED, pMsg);
        return 0;
    // Accepted without action, which keeps these two out of the default branch and its error log.
    case IMC_CHANGING_DATABSE:
    case IMC_UEVERSION:
        return 0;
    case IMC_DATABASE_CHANGED: {
        auto* changed = static_cast<CMsgDatabaseChanged*>(pMsg);
        // Only device 0 counts. Its new version doubles as the "loaded" flag: 0 means no database,
        // and IMC_GET_ISDATABSELOADED below tests for exactly that.
        if (changed->m_nDevice == 0)
            m_nDatabaseLoaded = static_cast<int32_t>(changed->m_nNewVersion);
        return 0;
    }
    case IMC_GET_LOGGINGPATH:
        // Queries like this one are answered by writing into the sender's message before
        // returning, so they cannot be posted to the UI thread.
        static_cast<CMsgGetLoggingPath*>(pMsg)->m_strPath = m_strRunFolder;
        return 0;
    case IMC_SHOW_NVM_MESSAGE:
        // OnOpenKeelpad posts a copy with m_nForwarded set, and that copy arrives here as well.
        // Skipping it keeps the frame from reopening the module and reposting without end.
        if (!static_cast<CMsgOpenNvmMessage*>(pMsg)->m_nForwarded)
            PostHeld(Handle(), WM_OPEN_KEELPAD, pMsg);
        return 0;
    case IMC_AUTOPULLDATABSE_RESULT:
        Logging::Log(LOG_INFO, LOG_LOCATION("CMainFrame", "OnMessageReceived"), "AutoPullResult:%s",
                     static_cast<CMsgAutoPullDatabaseResult*>(pMsg)->m_strResult.c_str());
        return 0;
    case IMC_GET_ISDATABSELOADED: {
        auto* query = static_cast<CMsgIsDatabaseLoaded*>(pMsg);
        // Only true is ever written; otherwise the field keeps the value the sender gave it.
        if (query->m_nDevice == 0 && m_nDatabaseLoaded.load() != 0)
            query->m_bLoaded = true;
        return 0;
    }
    case IMC_START:
    case IMC_PAUSE:
    case IMC_STOP:
    case IMC_CLEAR:
        return RelayPlayControl(pMsg);
    case IMC_GET_PLAYSTATE:
        static_cast<CMsgGetPlayState*>(pMsg)->m_nState = m_nPlayState.load();
        return 0;
    case IMC_GET_ISAUTOUPDATEDB: {
        auto* query = static_cast<CMsgGetIsAutoUpdateDB*>(pMsg);
        // A fixed answer: no setting is consulted.
        query->m_bEnabled = true;
        query->m_nError = 0;
        return 0;
    }
    case IMC_GET_ACTIVEVIEW:
        static_cast<CMsgGetActiveView*>(pMsg)->m_pView = m_pActiveView.load();
        return 0;
    case IMC_OPEN_VIEWER:
        // Posted: a sender waiting on the UI thread under the bus lock would deadlock a UI
        // thread that is registering a listener.
        PostHeld(Handle(), WM_OPEN_VIEWER, pMsg);
        return 0;
    case IMC_CLOSE_VIEWER:
        // Queued even for a sender on the UI thread: the frame closes as its tab's close
        // button closes it, never inside the sender's call.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The member is cleared before OnClose, so a second close request finds nothing to
                // do. If the viewer frame was already destroyed, the QPointer is null, the cast
                // gives null and nothing happens.
                QPointer<QWidget> frame = m_pViewerFrame;
                m_pViewerFrame = nullptr;
                if (auto* child = qobject_cast<CMDIChildWnd*>(frame.data()))
                    child->OnClose();
            },
            Qt::QueuedConnection);
        return 0;
    case IMC_DATABASE_STATE_SYNC:
        // The state travels as a plain number in the first parameter, so no message is held and no
        // cleanup callback is needed.
        Platform::PostWindowMessage(
            Handle(), WM_DATABASE_STATE_SYNC,
            static_cast<Platform::WPARAM>(static_cast<CMsgDatabaseStateSync*>(pMsg)->m_eState), 0);
        return 0;
    case IMC_RAM_DUMP_FILE_READY:
        PostHeld(Handle(), WM_RAM_DUMP_FILE_READY, pMsg);
        return 0;
    case IMC_ENABLE_AUTOSAVE_LOG:
        PostHeld(Handle(), WM_AUTOSAVE_LOG, pMsg);
        return 0;
    case IMC_CLOSING_GRAPH: {
        // Copied out of the message, because the work may be queued and run after the message is
        // released.
        const std::string name = static_cast<CMsgClosingGraph*>(pMsg)->m_strGraphName;
        if (!name.empty())
            RunOnUiThread([this, name] { m_graphSeries.erase(name); });
        return 0;
    }
    case IMC_IPC_SAVE_LOG:
        // The path check and the creation of the folder happen here on the sender's thread; only
        // the export request goes to the UI thread.
        OnRemoteSaveLog(static_cast<CMsgSaveLog*>(pMsg)->m_strPath);
        return 0;
    case IMC_IPC_UPDATE_DATABASE:
        // Runs on the sender's thread to the end, reload included, so the sender waits for the
        // whole load.
        UpdateDatabaseFile(static_cast<CMsgUpdateDatabaseFile*>(pMsg)->m_strPath);
        return 0;
    case IMC_LOG_OPERATIONS_ENABLE:
        // Gates RelayPlayControl: while it is false, start, pause, stop and clear are neither
        // forwarded nor noted in the play state.
        m_bLogOperations = true;
        return 0;
    case IMC_LOG_OPERATIONS_DISABLE:
        m_bLogOperations = false;
        return 0;
    default:
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "OnMessageReceived"),
                     "IMC Handler not found, MID:%d", static_cast<int>(pMsg->GetMsgId()));
        return -1;
    }
}

// The frame stamps every start, pause, stop and clear and posts one forwarded copy, which is
// what the recorder and the viewers act on.
long CMainFrame::RelayPlayControl(CMessage* pMsg) {
    // Every path of this method returns -1, whether a copy was posted or not, so the result says
    // nothing about success.
    if (!m_bLogOperations.load())
        return -1;
    const uint32_t id = pMsg->GetMsgId();
    CMessage* copy = nullptr;
    if (id == IMC_CLEAR) {
        auto* request = static_cast<CMsgClear*>(pMsg);
        // The copy comes back to the frame through the bus; the flag stops it from being copied
        // again. The same test guards the other three messages below.
        if (request->m_bForwarded)
            return -1;
        auto forwarded = std::make_unique<CMsgClear>();
        // A clear has its own message type, carries no previous play state and leaves m_nPlayState
        // as it is.
        forwarded->m_strCaller = request->m_strCaller;
        forwarded->m_nValue = request->m_nValue;
        forwarded->m_bForwarded = true;
        copy = forwarded.release();
    } else {
        auto* request = static_cast<CMsgPlayControl*>(pMsg);
        if (request->m_bForwarded)
            return -1;
        std::unique_ptr<CMsgPlayControl> forwarded;
        if (id == IMC_START)
            forwarded = std::make_unique<CMsgStart>();
        else if (id == IMC_PAUSE)
            forwarded = std::make_unique<CMsgPause>();
        else
            forwarded = std::make_unique<CMsgStop>();
        forwarded->m_strCaller = request->m_strCaller;
        forwarded->m_nValue = request->m_nValue;
        // Must be read before m_nPlayState changes below. For a pause during a running log the
        // copy carries PLAYSTATE_STARTED, while the member then becomes PLAYSTATE_PAUSED.
        forwarded->m_nPrevPlayState = m_nPlayState.load();
        forwarded->m_bForwarded = true;
        copy = forwarded.release();
    }
    // Set before the copy goes out, so that a module acting on the copy reads the new state.
    if (id == IMC_START)
        m_nPlayState = PLAYSTATE_STARTED;
    else if (id == IMC_PAUSE)
        m_nPlayState = PLAYSTATE_PAUSED;
    else if (id == IMC_STOP)
        m_nPlayState = PLAYSTATE_STOPPED;
    copy->Post();
    // Gives up the reference held since the copy was created; the copy must not be touched after
    // this.
    copy->DecRef();
    return -1;
}

// A remote save names its target; a path that breaks the rules is refused here and nothing is
// posted, so the saver only ever sees a checked target inside the home.
void CMainFrame::OnRemoteSaveLog(const std::string& path) {
    if (path.empty()) {
        // Mode 2 with no path: OnRPCSaveLog picks the folder and the archive name itself.
        Platform::PostWindowMessage(Handle(), WM_RPC_SAVE_LOG, 2, 0);
        return;
    }
    std::string target, reason;
    // From here on target, the output of the check, is used for the folder and the save; the
    // sender's raw path appears only in the log.
    if (!RemotePaths::CheckRemoteSaveTarget(path, Platform::HomeFolder(), target, reason)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMainFrame", "OnMessageReceived"),
                     "Remote save to [%s] refused: %s", path.c_str(), reason.c_str());
        return;
    }
    std::error_code error;
    // This overload reports through error instead of throwing into the bus thread. A folder that
    // already exists is not an error.
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
    if (error) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMainFrame", "OnMessageReceived"),
                     "Remote save to [%s] refused: %s", path.c_str(), error.message().c_str());
        return;
    }
    // Ownership passes with the post: OnRPCSaveLog receives the string as a unique_ptr, and the
    // callback deletes it when it is not delivered.
    auto* copy = std::make_unique<std::string>(target).release();
    Platform::PostWindowMessage(Handle(), WM_RPC_SAVE_LOG, 1,
                                reinterpret_cast<Platform::LPARAM>(copy), [copy] { delete copy; });
}

// Work that touches the frame's UI-thread state: at once on the UI thread, else queued to it
// (dropped with the frame).
void CMainFrame::RunOnUiThread(std::function<void()> work) {
    // Work may run after the caller has returned, so it must own what it captures. A call made on
    // the UI thread can also overtake work queued earlier from another thread.
    if (Platform::IsUiThread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// ---- window messages the bus hands over ----

Platform::LRESULT CMainFrame::OnNewLogLoaded(CMsgNewLogLoaded* pMsg) {
    const std::string& path = pMsg->m_strLogPath;
    // Both separators count, whatever the platform: "logs\day/run.bin" gives "run.bin", and a path
    // without any is used whole.
    const size_t slash = path.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last loaded log is named.
    m_strLoadedLogName = QString::fromStdString(file);
    UpdateFrameTitle();
    // The reference path points into the message, so the release has to come last.
    pMsg->DecRef();
    return 0;
}

Platform::LRESULT CMainFrame::OnOpenKeelpad(CMsgOpenNvmMessage* pMsg) {
    // The module is opened first and the message posted again afterwards, so that a Keelpad which
    // was not open for the first message can still receive its contents.
    if (m_pModuleHost->OpenModuleByName("Keelpad", false)) {
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CMainFrame", "OnOpenKeelpad"),
                     "Open/Activate Keelpad success");
        auto copy = std::make_unique<CMsgOpenNvmMessage>();
        copy->m_strText1 = pMsg->m_strText1;
        copy->m_strText2 = pMsg->m_strText2;
        copy->m_strText3 = pMsg->m_strText3;
        copy->m_nValue1 = pMsg->m_nValue1;
        copy->m_nValue2 = pMsg->m_nValue2;
        // Marks the copy so that OnMessageReceived does not send it back to this handler.
        copy->m_nForwarded = 1;
        CMessage* posted = copy.release();
        posted->Post();
        posted->DecRef();
    } else {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "OnOpenKeelpad"),
                     "Open/Activate Keelpad failed");
    }
    pMsg->DecRef();
    return 0;
}

Platform::LRESULT CMainFrame::OnOpenViewer(CMsgOpenViewer* pMsg) {
    if (m_pModuleHost->OpenModuleByName("Tracelens", false)) {
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CMainFrame", "OnOpenViewer"),
                     "Open/Activate Log Viewer success");
        // Relies on the open call above having set m_pLastOpenedView. The view's parent frame is
        // remembered for IMC_CLOSE_VIEWER; if the open fails, the earlier value stays.
        auto* view = static_cast<CView*>(m_pLastOpenedView);
        m_pViewerFrame = view ? view->GetParentFrame() : nullptr;
    } else {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMainFrame", "OnOpenViewer"),
                     "Open/Activate Log Viewer failed");
    }
    pMsg->DecRef();
    return 0;
}

// The database button: image 3 matched, 4 unmatched, 2 unknown.
Platform::LRESULT CMainFrame::OnDatabaseStateSync(Platform::WPARAM wParam) {
    QAction* button = nullptr;
    if (m_pMainToolBar)
        for (QAction* action : m_pMainToolBar->actions())
            if (action->data().isValid() && action->data().toUInt() == Res::ID_DATABASE_STATE)
                button = action;
    if (!button)
        return 0;
    // The image shown is kept as a property on the button itself. Before the first message it is
    // unset and reads as 0, which differs from 2, 3 and 4, so the first state always sets an icon.
    const int image = button->property("databaseImage").toInt();
    auto setImage = [button](int which, Icons::EIcon icon) {
        button->setIcon(Icons::Get(icon));
        button->setProperty("databaseImage", which);
    };
    if (wParam == CMsgDatabaseStateSync::DB_STATE_MATCHED) {
        setImage(3, Icons::DATABASE_MATCHED);
    } else if (wParam == CMsgDatabaseStateSync::DB_STATE_UNMATCHED) {
        // The warning belongs to the change, not to the state: a repeated "unmatched" shows no
        // second box, but matched followed by unmatched warns again. Offline only the icon
        // changes.
        if (image != 4) {
            setImage(4, Icons::DATABASE_UNMATCHED);
            if (m_bOnline)
                Platform::ShowMessage("Database is unmatched, please select corrected database "
                                      "file and update it.",
                                      "ORVA", Platform::MB_OK | Platform::MB_ICONWARNING);
        }
    } else if (image != 2) {
        setImage(2, Icons::DATABASE_UNKNOWN);
    }
    return 0;
}

Platform::LRESULT CMainFrame::OnModuleToolBar(Platform::WPARAM wParam, Platform::LPARAM lParam) {
    auto* toolbar = reinterpret_cast<QToolBar*>(wParam);
    // The search compares pointers without following them, so remove, show and hide can turn down
    // an unknown toolbar before touching it.
    const auto listed = std::find(m_pluginToolBars.begin(), m_pluginToolBars.end(), toolbar);
    switch (lParam) {
    case MODULE_TOOLBAR_ADD:
        if (!toolbar)
            return -1;
        toolbar->setParent(this);
        toolbar->setAllowedAreas(Qt::TopToolBarArea);
        addToolBar(Qt::TopToolBarArea, toolbar); // after the main toolbar
        toolbar->show();
        // Adding a toolbar a second time shows it again but does not list it twice.
        if (listed == m_pluginToolBars.end())
            m_pluginToolBars.push_back(toolbar);
        return 0;
    case MODULE_TOOLBAR_REMOVE:
        if (listed == m_pluginToolBars.end())
            return -1;
        // Qt takes the toolbar out of the layout and hides it but does not delete it; it remains a
        // child of the frame.
        removeToolBar(toolbar);
        m_pluginToolBars.erase(listed);
        return 0;
    case MODULE_TOOLBAR_SHOW:
        if (listed == m_pluginToolBars.end())
            return -1;
        // isHidden reports an explicit hide, not whether the bar is on screen, so the test also
        // holds while the frame itself is not visible.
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
    // Qt delivers the drop only if the drag was accepted here. Any URL is enough at this point;
    // dropEvent sorts out those that are not local files.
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

// Gives one path per line, each ended by a newline. The dot is looked for in the last part only:
// "/a/run.bin" is kept, while "/a.b/logs" is skipped.
std::string CMainFrame::DroppedLogPaths(const std::vector<std::string>& paths) {
    std::string joined;
    for (const std::string& path : paths) {
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name.find('.') == std::string::npos)
            continue; // a folder, or a file that names no log kind
        joined += path;
        joined += '\n';
    }
    return joined;
}

// Offline only: the loader opens the dropped logs.
void CMainFrame::OnDropFiles(const std::vector<std::string>& paths) {
    if (m_bOnline || !m_hLogger.IsOpen())
        return;
    const std::string joined = DroppedLogPaths(paths);
    if (joined.empty())
        return;
    // The text belongs to joined and lasts only until this method returns. If the library lacks
    // the function, the drop has no effect.
    if (auto open = m_hLogger.Function<PFN_OnOpenDragDropFiles>("OnOpenDragDropFiles"))
        open(joined.c_str());
}
