// The trace viewer's document, view and child frame.
#include "Tracelens/TracelensFrm.h"

#include "Cores/common/ModuleManager.h"
#include "Cores/database/ConverterManager.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/UserNotifier.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/DeviceIDFilter.h"
#include "Tracelens/DlgSearch.h"
#include "Tracelens/FilterMgr.h"
#include "Tracelens/LogConvertProgressWnd.h"
#include "Tracelens/LogViewListCtrl.h"
#include "Tracelens/LogfileProcesser.h"
#include "Tracelens/NetworkAgent.h"
#include "Tracelens/OfflineLogic.h"
#include "Tracelens/OnlineLogic.h"
#include "Tracelens/SaveLogLogic.h"
#include "Tracelens/SearchLogic.h"
#include "Tracelens/SelectColumnsDlg.h"
#include "Tracelens/TracelensDlg.h"
#include "Tracelens/TracelensLog.h"
#include "Tracelens/VantraceFilterDlg.h"
#include "Tracelens/BookmarkViewerDlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

namespace {

// Runs the trace viewer's window: a command or key is checked against the present state and handed
// to the online or the offline logic, and the page that comes back is put into the list. Events
// from the logics and the worker threads mostly travel as posted window messages, with larger data
// waiting in members under m_keptLock. OnWindowMessage then changes the state on the UI thread.
// AttachList has to run first, since it leads to InitLogViewer, which builds the logics, dialogs
// and bookmarks. The play state (0 started, 1 paused, 2 stopped) and the enable flags decide what
// is allowed.
constexpr const char* kModuleName = "Tracelens";

// Guards the manager, the toolbar and the frame list below. Readers copy what they need under the
// lock and use the copy after releasing it, so a call into the manager that comes back here cannot
// deadlock.
std::mutex g_moduleLock;
CModuleManager* g_manager = nullptr;
QToolBar* g_toolBar = nullptr;
// Not owned: the constructor adds the frame and the destructor takes it out again.
std::vector<CTracelensFrm*> g_frames;

// The function-local static is built on first use, so callers do not depend on the order of static
// initialization. While it is empty, ChooseFile shows the Qt dialogs.
CTracelensFrm::FileChooser& Chooser() {
    static CTracelensFrm::FileChooser chooser;
    return chooser;
}

// Takes the bytes as UTF-8 and passes the length along, so a null character inside the text does
// not cut it short.
QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // vsnprintf never writes past the buffer and terminates it, so a text of more than 1023 bytes
    // comes back cut, not as an error. Long paths in a message are the likely case.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

using ull = unsigned long long;

// The command table: id, text (menu and tool tip).
struct SCommand {
    uint32_t id;
    const char* text;
};
// A tab splits caption from shortcut: "Next Bookmark\tF2" becomes the caption "Next Bookmark" with
// the key F2. "Search(Ctrl+F)" has no tab, so it is all caption and its action gets no shortcut.
// An id needs an entry here, or in the column range, to have an action in the menus.
constexpr SCommand kCommands[] = {
    {ID_TL_START, "Start"},
    {ID_TL_PAUSE, "Pause"},
    {ID_TL_STOP, "Stop"},
    {ID_TL_CLEAR, "Clear Log"},
    {ID_TL_FIND, "Search(Ctrl+F)"},
    {ID_TL_SHOW_FILTER, "Open Message Filter"},
    {ID_TL_FILE_START, "File Start"},
    {ID_TL_PREV_PAGE, "Previous Page"},
    {ID_TL_NEXT_PAGE, "Next Page"},
    {ID_TL_FILE_END, "File End"},
    {ID_TL_PREV_FILE, "Previous File"},
    {ID_TL_NEXT_FILE, "Next File"},
    {ID_TL_COPY, "Copy"},
    {ID_TL_PASTE, "Paste"},
    {ID_TL_SAVE_PAGE_TEXT, "Save Page As Text"},
    {ID_TL_SAVE_ALL_TEXT, "Save All As Text"},
    {ID_TL_SAVE_ALL_CSV, "Save All As CSV"},
    {ID_TL_SAVE_PAGE_TAB, "Save As Text"},
    {ID_TL_SAVE_PAGE_COMMA, "Save As CSV"},
    {ID_TL_GOTO_INDEX, "Index"},
    {ID_TL_INSERT_BOOKMARK, "Insert/Remove Bookmark\tCtrl+F2"},
    {ID_TL_VIEW_BOOKMARKS, "View All Bookmarks\tCtrl+B"},
    {ID_TL_NEXT_BOOKMARK, "Next Bookmark\tF2"},
    {ID_TL_PREV_BOOKMARK, "Previous Bookmark\tShift+F2"},
    {ID_TL_REMOVE_ALL_BOOKMARKS, "Remove All Bookmarks"},
    {ID_TL_IMPORT_BOOKMARKS, "Import Bookmarks"},
    {ID_TL_EXPORT_BOOKMARKS, "Export Bookmarks"},
    {ID_TL_BOOKMARK_SAME, "Bookmark All Same Messages"},
    {ID_TL_SHOW_ASN1, "Show ASN1 Data"},
};

} // namespace

// --- Document and view -------------------------------------------------------------------------

bool CTracelensDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument())
        return false;
    // The bare module name stands until WM_FRAME_UPDATE_TITLE adds the file name of a loaded log.
    SetTitle(kModuleName);
    return true;
}

// The list is created with this view as its parent and so lives as long as the view, which
// outlasts the frame's own members. That is why the frame detaches itself from the list in its
// destructor.
CTracelensView::CTracelensView(QWidget* parent) : CView(parent), m_list(new CLogViewListCtrl(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    m_list->InitFont();
}

CTracelensView::~CTracelensView() = default;

void CTracelensView::OnInitialUpdate() {
    // The parent frame is looked up here and not in the constructor, because the view must already
    // sit in its frame. Under a frame of another type the cast gives null and the list stays
    // unattached.
    if (auto* frame = dynamic_cast<CTracelensFrm*>(GetParentFrame()))
        frame->AttachList(m_list);
}

// --- Module, construction and destruction ------------------------------------------------------

void CTracelensFrm::SetModule(CModuleManager* manager, QToolBar* toolBar) {
    std::lock_guard<std::mutex> lock(g_moduleLock);
    g_manager = manager;
    g_toolBar = toolBar;
}

// Returns a copy, so the caller can walk it without holding the lock. The pointers are not owned
// and hold good only as long as their frames exist.
std::vector<CTracelensFrm*> CTracelensFrm::Frames() {
    std::lock_guard<std::mutex> lock(g_moduleLock);
    return g_frames;
}

// Replaces the file dialogs by a callback. Passing an empty function brings the Qt dialogs back.
void CTracelensFrm::SetFileChooser(FileChooser chooser) { Chooser() = std::move(chooser); }

// Builds what needs no list: the timer, the status bar and the actions. Whatever depends on the
// list waits for AttachList. The timer is set up but not running; StartTimer starts it when online
// parsing begins.
CTracelensFrm::CTracelensFrm() : m_registration(this, this) {
    m_timer = new QTimer(this);
    m_timer->setInterval(kLiveTimerMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // The parser collects rows on its own thread, and this tick brings them to the list on the
        // UI thread. Both tests are needed because the timer exists before any logic does, and in
        // offline mode too.
        if (m_bOnline && m_pOnlineLogic)
            m_pOnlineLogic->ProcessParsedMessage();
    });
    m_wndStatusBar = new QStatusBar(this);
    m_wndStatusBar->setObjectName(QStringLiteral("59393"));
    m_wndStatusBar->setSizeGripEnabled(false);
    m_statusLabel = new QLabel(m_wndStatusBar);
    m_wndStatusBar->addWidget(m_statusLabel, 1);
    CreateActions();
    // Registered last, so Frames does not hand out a frame whose status bar and actions are still
    // missing.
    std::lock_guard<std::mutex> lock(g_moduleLock);
    g_frames.push_back(this);
}

CTracelensFrm::~CTracelensFrm() {
    // Goes first, before the members that the message handler uses are deleted.
    m_registration.Release();
    {
        std::lock_guard<std::mutex> lock(g_moduleLock);
        g_frames.erase(std::remove(g_frames.begin(), g_frames.end(), this), g_frames.end());
    }
    // An exception leaving a destructor would end the program, so the teardown is wrapped and a
    // standard exception is only logged. The steps after the one that threw are then skipped, but
    // the agent and the log below are still closed.
    try {
        m_timer->stop();
        // The view and its list go after this frame's members: they must not call it then.
        if (m_pListCtrl) {
            m_pListCtrl->SetOwner(nullptr);
            m_pListCtrl->removeEventFilter(this);
            m_pListCtrl->viewport()->removeEventFilter(this);
            // The lambda connected in AttachList uses the frame and its list pointer. Without
            // this, the list's own teardown could still call it through the selection model.
            if (m_pListCtrl->selectionModel())
                disconnect(m_pListCtrl->selectionModel(), nullptr, this, nullptr);
        }
        // The viewer holds a plain pointer to the bookmark store, so it is deleted before the
        // store is.
        delete m_pBookmarkViewerDlg;
        m_pBookmarkViewerDlg = nullptr;
        m_pBookmark.reset();
        m_pBkSameMsgTask.reset();
        if (m_pOnlineLogic) {
            // The sink is removed before the logic is destroyed, so events raised while it shuts
            // down do not reach a frame that is partly torn down.
            m_pOnlineLogic->RemoveSink(this);
            m_pOnlineLogic.reset();
        }
        if (m_pOfflineLogic) {
            m_pOfflineLogic->RemoveSink(this);
            m_pOfflineLogic.reset();
        }
        // The save logic goes before the progress window that listens to it, and the search logic
        // before the search dialog. In the other order an event could be delivered to a deleted
        // window.
        delete m_pSaveLogLogic;
        m_pSaveLogLogic = nullptr;
        delete m_pSearchLogic;
        m_pSearchLogic = nullptr;
        delete m_pConvertProgressWnd;
        m_pConvertProgressWnd = nullptr;
        // The column data is shared through its singleton but lives no longer than the frame;
        // InitLogViewer loads it again for the next one.
        CColumnData::DestroyInstance();
        delete m_pSearchDlg;
        m_pSearchDlg = nullptr;
        delete m_pFilterDlg;
        m_pFilterDlg = nullptr;
        delete m_wndProgress;
        m_wndProgress = nullptr;
        // Only dialogs still open are left here: WM_FRAME_ASN1_CLOSED takes a closed one out of
        // the vector before it schedules its deletion, so none is deleted twice.
        for (CASN1DataDlg* dialog : m_vecAsn1Dlgs)
            delete dialog;
        m_vecAsn1Dlgs.clear();
    } catch (const std::exception&) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CTracelensFrm", "~CTracelensFrm"),
                     "Exception thrown from ~CTracelensFrm");
    }
    // One viewer at a time: the next one builds the agent and the log again.
    CNetworkAgent::DestroyInstance();
    TracelensLog::Close();
}

void CTracelensFrm::AttachList(CLogViewListCtrl* list) {
    // The first list wins. A second call would run InitLogViewer again and replace its raw
    // pointers without deleting the old objects, so it is ignored, as is a null list.
    if (m_pListCtrl || !list)
        return;
    m_pListCtrl = list;
    // The status bar sits below the view.
    if (QLayout* layout = this->layout())
        layout->addWidget(m_wndStatusBar);
    // Keys are delivered to the list itself, context menu and mouse events to its viewport. The
    // filter goes on both, and eventFilter treats them alike.
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    list->setContextMenuPolicy(Qt::DefaultContextMenu);
    // Keeps the position in the status bar in step when the current row changes by key or by code.
    // A change to no row, as when the list is emptied, yields no SRow and leaves the old text
    // standing.
    connect(list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex&) {
                if (const CTraceListModel::SRow* r = m_pListCtrl->Model()->Row(current.row()))
                    ShowPosition(static_cast<int64_t>(r->number));
            });
    InitLogViewer();
}

// --- Start -------------------------------------------------------------------------------------

void CTracelensFrm::InitLogViewer() {
    // Columns come first: the list header is set from them, and FillSearchColumns further down
    // reads that header to fill the search dialog.
    CColumnData* columns = CColumnData::Instance();
    columns->LoadColumns();
    columns->Build();
    m_pListCtrl->SetOwner(this);
    m_pListCtrl->SetColumns(columns->GetShownColumns());

    // Each logic gets its window as a sink right away, before a save or a search can be started.
    // The windows are created now and kept hidden, so they have handles that messages can be
    // posted to.
    m_pSaveLogLogic = new CSaveLogLogic();
    m_pConvertProgressWnd = new CLogConvertProgressWnd(this);
    m_pSaveLogLogic->AddSink(m_pConvertProgressWnd);
    m_pConvertProgressWnd->Create();
    m_pConvertProgressWnd->hide();
    m_pSearchLogic = new CSearchLogic();
    m_pSearchDlg = new CDlgSearch(this, m_pSearchLogic, this);
    m_pSearchLogic->AddSink(m_pSearchDlg);
    // A window of its own over the frame, not a child widget of it.
    m_pSearchDlg->Create(CDlgSearch::IDD, nullptr);
    FillSearchColumns();
    m_pSearchDlg->hide();
    m_pBookmarkViewerDlg = new CBookmarkViewerDlg(this);
    m_pBookmarkViewerDlg->CreateViewer();
    m_pBookmarkViewerDlg->hide();

    CXmlConfig* settings = CXmlConfig::Instance();
    // Read once, here. It decides which of the two logics is created; the other pointer stays
    // null, and many methods below choose their path by that. Without settings the viewer runs
    // offline.
    m_bOnline = settings ? settings->GetAttributeBool("Common\\IsOnline", false) : false;
    if (m_bOnline) {
        m_pOnlineLogic = std::make_unique<COnlineLogic>();
        m_pOnlineLogic->AddSink(this);
        // Sampled before the logic is set up. The callback also looks at m_nPlayState again, so a
        // pause or stop that came in meanwhile keeps the parsing thread and the timer from being
        // started.
        const bool started = CImc().GetPlayState() == PLAYSTATE_STARTED;
        m_pOnlineLogic->InitOnlineLogic([this, started] {
            if (started && m_nPlayState == 0 && m_pOnlineLogic) {
                m_pOnlineLogic->GetParser()->StartParsingThread();
                StartTimer();
            }
        });
        // The buttons take over the state that the bus is already in, since the viewer may be
        // opened in the middle of a capture. Started gives Pause and Stop, paused gives Start and
        // Stop, and any other state counts as stopped and gives Start alone.
        switch (CImc().GetPlayState()) {
        case PLAYSTATE_STARTED:
            m_nPlayState = 0;
            m_bStart = false;
            m_bPause = m_bStop = true;
            break;
        case PLAYSTATE_PAUSED:
            m_nPlayState = 1;
            m_bStart = true;
            m_bPause = false;
            m_bStop = true;
            break;
        default:
            m_nPlayState = 2;
            m_bStart = true;
            m_bPause = m_bStop = false;
            break;
        }
    } else {
        m_pOfflineLogic = std::make_unique<COfflineLogic>();
        m_pOfflineLogic->AddSink(this);
        // Bookmarks and the search both need a log that could be opened, so they are set up only
        // on success. Otherwise m_pBookmark stays null, which the bookmark commands test for.
        if (m_pOfflineLogic->InitOfflineLogic()) {
            m_pOfflineLogic->LoadFirstPage();
            InitBookmark(m_pOfflineLogic->GetLoader()->GetLogPath());
            m_pSearchLogic->InitOfflineLogInfo();
            uint64_t first = 0, last = 0;
            // A range that cannot be read, or that ends at 0, is sent to the search dialog as 0 to
            // 0.
            if (!m_pOfflineLogic->GetLogRange(first, last) || last == 0)
                first = last = 0;
            PostToSearchDialog(WM_SEARCH_LOG_RANGE, first, last);
        }
    }
    m_wndProgress = new CProgressWnd(this);
    m_wndProgress->SetOwnerFrame(Handle());
    m_bInitDone = true;
    // The actions were made in the constructor, before the list, the mode and the play state were
    // known. This brings their look in line with what has been set up above.
    UpdateActions();
}

// Starts over with a new store and a new same-message task for the log at logPath. Replacing the
// unique_ptr destroys the earlier store, so the viewer is given the new pointer before anything
// else happens.
void CTracelensFrm::InitBookmark(const std::string& logPath) {
    m_pBookmark = std::make_unique<CBookmark>();
    m_pBookmark->AddEventSink(this);
    if (m_pBookmarkViewerDlg) {
        m_pBookmark->AddEventSink(m_pBookmarkViewerDlg);
        m_pBookmarkViewerDlg->SetBookmark(m_pBookmark.get());
    }
    // The sinks are attached before this call, so they hear whatever loading the saved bookmarks
    // raises.
    m_pBookmark->CacheBookmarks(logPath);
    m_pBkSameMsgTask = std::make_unique<CBkSameMsgTask>();
    m_pBkSameMsgTask->SetEventSink(this);
    m_pBkSameMsgTask->SetLogFileName(logPath);
    uint64_t first = 0, last = 0;
    // The task gets a range only when one can be read from the log.
    if (ToolHelp::GetLogRange(logPath, first, last))
        m_pBkSameMsgTask->SetLogRange(first, last);
    // A page may already be in the list. Its rows get marks for the new store, and marks left from
    // an earlier one are cleared.
    MarkPageBookmarks();
}

// --- Commands ----------------------------------------------------------------------------------

void CTracelensFrm::CreateActions() {
    for (const SCommand& c : kCommands) {
        // Takes the part before the tab as caption; section 1 below takes the part after it, which
        // is empty for entries without a tab.
        auto* action = new QAction(QString::fromLatin1(c.text).section(QLatin1Char('\t'), 0, 0), this);
        action->setData(c.id);
        action->setToolTip(action->text());
        const QString keys = QString::fromLatin1(c.text).section(QLatin1Char('\t'), 1);
        if (!keys.isEmpty())
            action->setShortcut(QKeySequence(keys));
        // The keys are the event filter's: the shortcut is shown only.
        action->setShortcutContext(Qt::WidgetShortcut);
        const uint32_t id = c.id;
        // A click ends in OnCommand like the keys and the commands sent by other code, so the same
        // enable check applies to all of them.
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_actions[id] = action;
    }
    const std::vector<std::string>& names = CColumnData::DefinedNames();
    for (uint32_t id = ID_TL_COLUMN_FIRST; id <= ID_TL_COLUMN_LAST; ++id) {
        // A column command is its name's position added to ID_TL_COLUMN_FIRST, so
        // ID_TL_COLUMN_FIRST + 2 belongs to names[2]. The id range may be longer than the name
        // list; the ids beyond it get an action without text.
        const size_t i = id - ID_TL_COLUMN_FIRST;
        auto* action = new QAction(i < names.size() ? Q(names[i]) : QString(), this);
        action->setData(id);
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_actions[id] = action;
    }
    // An id of 0 stands for a separator. The other ids must have been given an action above,
    // because operator[] would silently insert a null one for an unknown id.
    auto add = [this](QMenu* menu, std::initializer_list<uint32_t> ids) {
        for (uint32_t id : ids) {
            if (id == 0)
                menu->addSeparator();
            else
                menu->addAction(m_actions[id]);
        }
    };
    // 308: the list's context menu.
    m_contextMenu = new QMenu(this);
    add(m_contextMenu, {ID_TL_COPY, 0, ID_TL_FIND, ID_TL_SHOW_ASN1, 0});
    QMenu* go = m_contextMenu->addMenu(QStringLiteral("Go To"));
    go->addAction(m_actions[ID_TL_GOTO_INDEX]);
    add(m_contextMenu, {0, ID_TL_INSERT_BOOKMARK, ID_TL_VIEW_BOOKMARKS, ID_TL_NEXT_BOOKMARK,
                        ID_TL_PREV_BOOKMARK, ID_TL_BOOKMARK_SAME, 0, ID_TL_SAVE_PAGE_TEXT,
                        ID_TL_SAVE_ALL_TEXT, ID_TL_SAVE_ALL_CSV, 0});
    QMenu* columns = m_contextMenu->addMenu(QStringLiteral("Columns"));
    for (uint32_t id = ID_TL_COLUMN_FIRST; id <= ID_TL_COLUMN_LAST; ++id)
        columns->addAction(m_actions[id]);
    // 324: the viewer's menu.
    m_viewerMenu = new QMenu(QStringLiteral("&Tracelens"), this);
    add(m_viewerMenu, {ID_TL_START, ID_TL_PAUSE, ID_TL_STOP, ID_TL_CLEAR, 0, ID_TL_FILE_START,
                       ID_TL_PREV_PAGE, ID_TL_NEXT_PAGE, ID_TL_FILE_END, ID_TL_PREV_FILE,
                       ID_TL_NEXT_FILE, 0, ID_TL_FIND, ID_TL_SHOW_FILTER, ID_TL_GOTO_INDEX, 0,
                       ID_TL_INSERT_BOOKMARK, ID_TL_VIEW_BOOKMARKS, ID_TL_NEXT_BOOKMARK,
                       ID_TL_PREV_BOOKMARK, 0, ID_TL_SAVE_PAGE_TEXT, ID_TL_SAVE_ALL_TEXT,
                       ID_TL_SAVE_ALL_CSV});
    // Refreshed as the menu opens, because not every change of state refreshes the actions itself:
    // dropping the bookmark store for a new log, for one, does not.
    for (QMenu* menu : {m_contextMenu, m_viewerMenu})
        connect(menu, &QMenu::aboutToShow, this, &CTracelensFrm::UpdateActions);
}

QAction* CTracelensFrm::Action(uint32_t id) const {
    // Uses find because operator[] would add an entry for an unknown id. Callers get null for such
    // an id.
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

void CTracelensFrm::UpdateActions() {
    // Puts the same question to OnUpdateCommand that OnCommand asks before it runs anything, so an
    // action's look matches what a click would do.
    for (auto& [id, action] : m_actions) {
        CCmdUI ui;
        ui.id = id;
        OnUpdateCommand(ui);
        action->setEnabled(ui.enabled);
        // setChecked emits toggled but not triggered, so setting the tick here does not run the
        // column command.
        if (action->isCheckable())
            action->setChecked(ui.checked);
    }
}

bool CTracelensFrm::IsReviewable() const {
    // Pages can be browsed offline at any time, and online only when paused or stopped. During a
    // running capture the timer appends live rows, and a loaded page would replace them.
    return !m_bOnline || m_nPlayState == 1 || m_nPlayState == 2;
}

// The return value tells whether the id is known; whether it may run is in ui.enabled. OnCommand
// needs the two apart: it returns false for an unknown id, but swallows a known one that is
// disabled.
bool CTracelensFrm::OnUpdateCommand(CCmdUI& ui) {
    const bool reviewable = IsReviewable();
    const bool marks = m_pBookmark && !m_pBookmark->Bookmarks().empty() && reviewable;
    // Unlike reviewable, this is false offline, which keeps Previous File and Next File disabled
    // there: stepping between files belongs to the online logic.
    const bool stopped = m_bOnline && (m_nPlayState == 1 || m_nPlayState == 2);
    // Offline the flag alone decides, reviewable being true there anyway. Online a started capture
    // turns paging off even where the flag is still set.
    auto paging = [&](bool flag) { return m_bOnline ? reviewable && flag : flag; };
    switch (ui.id) {
    case ID_TL_START:
        ui.Enable(m_bOnline && m_bStart);
        return true;
    case ID_TL_PAUSE:
        ui.Enable(m_bOnline && m_bPause);
        return true;
    case ID_TL_STOP:
        ui.Enable(m_bOnline && m_bStop);
        return true;
    case ID_TL_CLEAR:
    case ID_TL_SHOW_FILTER:
    case ID_TL_COPY:
    case ID_TL_PASTE:
    case ID_TL_SAVE_PAGE_TAB:
    case ID_TL_SAVE_PAGE_COMMA:
        ui.Enable(true);
        return true;
    case ID_TL_FIND:
    case ID_TL_SAVE_PAGE_TEXT:
    case ID_TL_SAVE_ALL_TEXT:
    case ID_TL_SAVE_ALL_CSV:
    case ID_TL_GOTO_INDEX:
    case ID_TL_INSERT_BOOKMARK:
    case ID_TL_IMPORT_BOOKMARKS:
    case ID_TL_BOOKMARK_SAME:
    case ID_TL_SHOW_ASN1:
        ui.Enable(reviewable);
        return true;
    case ID_TL_FILE_START:
        ui.Enable(paging(m_bFileStart));
        return true;
    case ID_TL_PREV_PAGE:
        ui.Enable(paging(m_bPrevPage));
        return true;
    case ID_TL_NEXT_PAGE:
        ui.Enable(paging(m_bNextPage));
        return true;
    case ID_TL_FILE_END:
        ui.Enable(paging(m_bFileEnd));
        return true;
    case ID_TL_PREV_FILE:
        ui.Enable(stopped && m_bPrevFile);
        return true;
    case ID_TL_NEXT_FILE:
        ui.Enable(stopped && m_bNextFile);
        return true;
    case ID_TL_VIEW_BOOKMARKS:
    case ID_TL_NEXT_BOOKMARK:
    case ID_TL_PREV_BOOKMARK:
    case ID_TL_REMOVE_ALL_BOOKMARKS:
    case ID_TL_EXPORT_BOOKMARKS:
        ui.Enable(marks);
        return true;
    default:
        break;
    }
    if (ui.id >= ID_TL_COLUMN_FIRST && ui.id <= ID_TL_COLUMN_LAST) {
        const size_t i = ui.id - ID_TL_COLUMN_FIRST;
        const std::vector<std::string>& names = CColumnData::DefinedNames();
        ui.Enable(true);
        // Ticked when the list shows a column of that name. Before a list is attached nothing is
        // ticked. An id past the names stays unticked, and OnCommand does nothing for it.
        ui.SetCheck(m_pListCtrl && i < names.size() &&
                    m_pListCtrl->Model()->Columns().contains(Q(names[i])));
        return true;
    }
    return false;
}

bool CTracelensFrm::OnCommand(uint32_t id) {
    CCmdUI ui;
    ui.id = id;
    // Asked afresh on each call instead of trusting the action's look, since keys, posted messages
    // and other code come in here without going through an action.
    if (!OnUpdateCommand(ui))
        return false;
    // A disabled command does nothing, whoever sends it.
    if (!ui.enabled)
        return true;
    switch (id) {
    case ID_TL_START:
        OnStartCmd();
        break;
    case ID_TL_PAUSE:
        OnPauseCmd();
        break;
    case ID_TL_STOP:
        OnStopCmd();
        break;
    case ID_TL_CLEAR:
        OnClearCmd();
        break;
    case ID_TL_FIND:
        OnFind();
        break;
    case ID_TL_SHOW_FILTER:
        OnShowFilter();
        break;
    case ID_TL_FILE_START:
        OnFileStart();
        break;
    case ID_TL_PREV_PAGE:
        OnPrevPage();
        break;
    case ID_TL_NEXT_PAGE:
        OnNextPage();
        break;
    case ID_TL_FILE_END:
        OnFileEnd();
        break;
    case ID_TL_PREV_FILE:
        OnPrevFile();
        break;
    case ID_TL_NEXT_FILE:
        OnNextFile();
        break;
    case ID_TL_COPY:
        if (m_pListCtrl)
            m_pListCtrl->CopySelection();
        break;
    case ID_TL_PASTE:
        if (m_pListCtrl)
            m_pListCtrl->PasteToCell();
        break;
    case ID_TL_SAVE_PAGE_TEXT:
        OnSavePage("Save Page As Text", "\t");
        break;
    case ID_TL_SAVE_PAGE_TAB:
        OnSavePage("Save As Text", "\t");
        break;
    case ID_TL_SAVE_PAGE_COMMA:
        OnSavePage("Save As CSV", ",");
        break;
    case ID_TL_SAVE_ALL_TEXT:
        OnSaveLogAsText();
        break;
    case ID_TL_SAVE_ALL_CSV:
        OnSaveLogAsCSV();
        break;
    case ID_TL_GOTO_INDEX:
        OnGotoIndexDlg();
        break;
    case ID_TL_INSERT_BOOKMARK:
        OnInsertBookmark();
        break;
    case ID_TL_VIEW_BOOKMARKS:
        OnViewBookmarks();
        break;
    case ID_TL_NEXT_BOOKMARK:
        OnNextBookmark();
        break;
    case ID_TL_PREV_BOOKMARK:
        OnPrevBookmark();
        break;
    case ID_TL_REMOVE_ALL_BOOKMARKS:
        if (m_pBookmark)
            m_pBookmark->RemoveAllBookmarks();
        break;
    case ID_TL_IMPORT_BOOKMARKS:
        OnImportBookmarks();
        break;
    case ID_TL_EXPORT_BOOKMARKS:
        OnExportBookmarks();
        break;
    case ID_TL_BOOKMARK_SAME:
        OnBookmarkSame();
        break;
    case ID_TL_SHOW_ASN1:
        OnShowASN1();
        break;
    default:
        if (id >= ID_TL_COLUMN_FIRST && id <= ID_TL_COLUMN_LAST && m_pListCtrl) {
            const std::vector<std::string>& names = CColumnData::DefinedNames();
            const size_t i = id - ID_TL_COLUMN_FIRST;
            if (i < names.size())
                m_pListCtrl->ToggleColumn(names[i]);
        }
        break;
    }
    // Handlers such as OnPauseCmd set the flags directly, so the actions are brought in line once
    // the command is done.
    UpdateActions();
    return true;
}

void CTracelensFrm::OnStartCmd() {
    // The list is emptied before the bus is told, so rows of the coming capture are not wiped. The
    // flags change at once, while m_nPlayState becomes 0 only in WM_FRAME_START, which also starts
    // the parsing thread and the timer.
    EmptyList();
    m_bStart = false;
    m_bPause = m_bStop = true;
    CImc().Start(kModuleName, false);
}

// The play state changes here already, so review commands open up without waiting for an event.
// Stopping the parser and bringing in its last rows is left to WM_FRAME_PAUSE.
void CTracelensFrm::OnPauseCmd() {
    CImc().Pause(kModuleName, false);
    m_bStart = true;
    m_bPause = false;
    m_bStop = true;
    m_nPlayState = 1;
}

void CTracelensFrm::OnStopCmd() {
    CImc().Stop(kModuleName, false);
    // From the stopped state only Start leads on, so both other buttons go off. As with pausing,
    // the parser is stopped in WM_FRAME_STOP.
    m_bStart = true;
    m_bPause = m_bStop = false;
    m_nPlayState = 2;
}

void CTracelensFrm::OnClearCmd() {
    CImc().Clear(kModuleName, false);
    // The viewer's own list is emptied directly and does not depend on a clear event coming back.
    EmptyList();
}

void CTracelensFrm::OnFind() {
    if (m_pSearchDlg)
        m_pSearchDlg->ShowForFind();
}

void CTracelensFrm::FillSearchColumns() {
    if (!m_pSearchDlg || !m_pListCtrl)
        return;
    // In the order the header shows them.
    const std::vector<CColumnData::SHeaderItem> items = m_pListCtrl->HeaderLayout();
    // Puts each header text at its visual position: items ("Time", order 1) and ("Index", order 0)
    // give {"Index", "Time"}. An order outside the range is skipped, so it cannot write past the
    // vector.
    std::vector<std::string> shown(items.size());
    for (const CColumnData::SHeaderItem& item : items)
        if (item.order >= 0 && static_cast<size_t>(item.order) < shown.size())
            shown[static_cast<size_t>(item.order)] = item.text;
    m_pSearchDlg->FillLookIn(shown);
}

void CTracelensFrm::OnFileStart() {
    // OnCommand has already tested this by way of the enable state. The test here covers a direct
    // call.
    if (!IsReviewable())
        return;
    // Turns the paging commands off before the load is requested, so a second request cannot be
    // started from the menu while the first is under way. The end-of-load message turns them on
    // again.
    BeginBusy();
    // Only one of the logics exists, depending on the mode chosen in InitLogViewer, so the order
    // of the tests does not matter.
    if (m_pOfflineLogic)
        m_pOfflineLogic->LoadFirstPage();
    else if (m_pOnlineLogic)
        m_pOnlineLogic->LoadFirstPage();
}

void CTracelensFrm::OnPrevPage() {
    if (!IsReviewable())
        return;
    // The busy state also ends when there is no earlier page: WM_FRAME_REACH_BEGIN ends it before
    // telling the user.
    BeginBusy();
    if (m_pOfflineLogic)
        m_pOfflineLogic->LoadPrevPage();
    else if (m_pOnlineLogic)
        m_pOnlineLogic->LoadPrevPage();
}

void CTracelensFrm::OnNextPage() {
    if (!IsReviewable())
        return;
    // The counterpart at the other end is WM_FRAME_REACH_END, which likewise ends the busy state
    // before its box.
    BeginBusy();
    if (m_pOfflineLogic)
        m_pOfflineLogic->LoadNextPage();
    else if (m_pOnlineLogic)
        m_pOnlineLogic->LoadNextPage();
}

void CTracelensFrm::OnFileEnd() {
    if (!IsReviewable())
        return;
    BeginBusy();
    if (m_pOfflineLogic)
        m_pOfflineLogic->LoadLastPage();
    else if (m_pOnlineLogic)
        m_pOnlineLogic->LoadLastPage();
}

void CTracelensFrm::OnPrevFile() {
    if (!m_pOnlineLogic || !(m_nPlayState == 1 || m_nPlayState == 2))
        return;
    // Tested before BeginBusy: with no file to go to, no load follows, and nothing would bring the
    // cursor and the paging flags back.
    if (!m_pOnlineLogic->GotoPrevFile())
        return;
    BeginBusy();
    uint64_t first = 0, last = 0;
    m_pOnlineLogic->GetFileRange(first, last);
    // The search dialog gets the new range only if it spans at least two numbers. With 0 to 0, or
    // a single message, it keeps the range it had.
    if (last > first)
        PostToSearchDialog(WM_SEARCH_LOG_RANGE, first, last);
}

void CTracelensFrm::OnNextFile() {
    if (!m_pOnlineLogic || !(m_nPlayState == 1 || m_nPlayState == 2))
        return;
    // As in OnPrevFile, the busy state begins only after the switch has succeeded.
    if (!m_pOnlineLogic->GotoNextFile())
        return;
    BeginBusy();
    uint64_t first = 0, last = 0;
    m_pOnlineLogic->GetFileRange(first, last);
    if (last > first)
        PostToSearchDialog(WM_SEARCH_LOG_RANGE, first, last);
}

std::string CTracelensFrm::ChooseFile(const SFileRequest& request) {
    // An installed chooser replaces the dialog altogether. Its answer is returned as it is,
    // without the default extension being added.
    if (Chooser())
        return Chooser()(this, request);
    QString start = Q(request.proposedName);
    // The folder is put in front only of a bare name: "a.csv" with folder "/data" starts the
    // dialog at "/data/a.csv", while "/logs/b.csv" already says where it belongs and is used
    // unchanged.
    if (!request.folder.empty() && request.proposedName.find('/') == std::string::npos)
        start = Q(request.folder) + QLatin1Char('/') + start;
    const QString path =
        request.save ? QFileDialog::getSaveFileName(this, Q(request.title), start, Q(request.filter))
                     : QFileDialog::getOpenFileName(this, Q(request.title), start, Q(request.filter));
    std::string chosen = path.toStdString();
    // Only the last part of the path is searched for a dot: "/my.dir/log" has none after its last
    // slash and becomes "/my.dir/log.txt". Without a slash, npos + 1 wraps to 0 and the whole name
    // is searched. An empty result means cancelled and must stay empty.
    if (!chosen.empty() && !request.defaultExtension.empty() &&
        chosen.find('.', chosen.find_last_of('/') + 1) == std::string::npos)
        chosen += "." + request.defaultExtension;
    return chosen;
}

namespace {

// "%Y%m%d_%H%M%S" of the local time, then the extension.
std::string ProposedName(const char* extension) {
    // The formatted time takes 15 characters, well within the buffer. localtime_r fills the
    // caller's own tm rather than a shared one, so another thread's call cannot change it in
    // between.
    char name[64];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(name, sizeof name, "%Y%m%d_%H%M%S", &local);
    return std::string(name) + "." + extension;
}

} // namespace

// Writes the rows now in the list, with separator between the columns. The whole log is the
// business of SaveLog.
void CTracelensFrm::OnSavePage(const char* title, const std::string& separator) {
    SFileRequest request;
    request.title = title;
    request.filter = "Text Files (*.txt)";
    request.defaultExtension = "txt";
    request.proposedName = ProposedName("txt");
    request.folder = QDir::homePath().toStdString();
    const std::string path = ChooseFile(request);
    // An empty path means that the user cancelled.
    if (!path.empty() && m_pListCtrl)
        m_pListCtrl->SaveAll(path, separator);
}

void CTracelensFrm::OnSaveLogAsText() { SaveLog(CSaveLogLogic::kText); }

void CTracelensFrm::OnSaveLogAsCSV() { SaveLog(CSaveLogLogic::kCsv); }

// The tests run before the dialogs, so nobody is asked for a path when a save cannot begin.
// Cancelling either the file or the column dialog returns before the progress window is shown.
void CTracelensFrm::SaveLog(int format) {
    const bool csv = format == CSaveLogLogic::kCsv;
    if (!m_pSaveLogLogic) {
        Logging::Log(LOG_ERROR,
                     csv ? LOG_LOCATION("CTracelensFrm", "OnSaveLogAsCSV")
                         : LOG_LOCATION("CTracelensFrm", "OnSaveLogAsText"),
                     "Save log logic is NULL");
        return;
    }
    // The logic handles one conversion at a time, and the progress window shows just that one.
    if (m_pSaveLogLogic->IsSaving()) {
        ShowBox("Tracelens:\nA file is currently being converted!");
        return;
    }
    if (!m_pSaveLogLogic->PrepareSave(m_bOnline))
        return;
    SFileRequest request;
    request.title = csv ? "Save As CSV" : "Save As Text";
    request.filter = csv ? "CSV Files (*.csv)" : "Text Files (*.txt)";
    request.defaultExtension = csv ? "csv" : "txt";
    request.proposedName = ProposedName(csv ? "csv" : "txt");
    request.folder = QDir::homePath().toStdString();
    const std::string path = ChooseFile(request);
    if (path.empty())
        return;
    CSelectColumnsDlg columns(m_pSaveLogLogic, this);
    if (columns.DoModal() != CThemedDialog::IDOK)
        return;
    if (m_pConvertProgressWnd) {
        // The window gets its path and is shown before the save starts, so it is in place for the
        // first progress event.
        m_pConvertProgressWnd->SetFilePath(path);
        m_pConvertProgressWnd->PlaceAtMainWindow();
        m_pConvertProgressWnd->show();
    }
    // A save refused at its start told the user why and sends no end that would hide the window.
    if (!m_pSaveLogLogic->SaveLogToTextOrCSV(format, path) && m_pConvertProgressWnd)
        m_pConvertProgressWnd->hide();
}

void CTracelensFrm::OnGotoIndexDlg() {
    CGotoIndexDlg dialog(this);
    if (dialog.DoModal() != CThemedDialog::IDOK)
        return;
    // The number is signed because -1 marks that no message is being looked for;
    // WM_FRAME_SHOW_GOTO_ROW tests for that.
    m_nGotoIndex = dialog.GetIndex();
    if (m_nGotoIndex < 0) {
        // No message has a negative number.
        ShowBox("Tracelens:\nYou entered message number is out of range!");
        m_nGotoIndex = -1;
        return;
    }
    const uint64_t number = static_cast<uint64_t>(m_nGotoIndex);
    // This only starts the search for the page. The row is selected later, in
    // WM_FRAME_SHOW_GOTO_ROW, once the logic reports the index as loaded. While a capture is
    // running neither branch applies and nothing happens.
    if (m_bOnline && m_pOnlineLogic && (m_nPlayState == 1 || m_nPlayState == 2))
        m_pOnlineLogic->GotoIndex(number);
    else if (!m_bOnline && m_pOfflineLogic)
        m_pOfflineLogic->GotoIndex(number);
}

// Works as a toggle on the selected row: a message that has a bookmark loses it without a
// question, and any other gets one after the user has entered a description.
void CTracelensFrm::OnInsertBookmark() {
    const int row = SelectedRow();
    if (row < 0) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CTracelensFrm", "OnInsertBookmark"),
                     "HitItem = %d < 0 !", row);
        return;
    }
    if (!m_pBookmark) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CTracelensFrm", "OnInsertBookmark"),
                     "m_pBookmark = NULL!");
        return;
    }
    const CTraceListModel::SRow* r = m_pListCtrl->Model()->Row(row);
    if (!r)
        return;
    const uint64_t number = r->number;
    if (m_pBookmark->IsBookmarkExisted(number)) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CTracelensFrm", "OnInsertBookmark"),
                     "nMsgNumber = %llu already exist!Delete it!", static_cast<ull>(number));
        m_pBookmark->RemoveBookmark(number);
        return;
    }
    CInsertBookmarkDlg dialog(this);
    if (dialog.DoModal() != CThemedDialog::IDOK)
        return;
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CTracelensFrm", "OnInsertBookmark"),
                 "Bookmark MsgNumber = %lld, bookmark' name = %s", static_cast<long long>(number),
                 dialog.GetDescription().c_str());
    m_pBookmark->AddOneBookmark(number, dialog.GetDescription(), GetMessageColumnText(row), true);
}

std::string CTracelensFrm::GetMessageColumnText(int row) const {
    if (!m_pListCtrl)
        return {};
    const CTraceListModel* model = m_pListCtrl->Model();
    // The column is found by its header text, because the user can hide and move columns. When
    // Message is not shown, the result is empty.
    const int column = static_cast<int>(model->Columns().indexOf(QStringLiteral("Message")));
    if (column < 0)
        return {};
    return model->CellText(row, column).toStdString();
}

void CTracelensFrm::OnViewBookmarks() {
    if (!m_pBookmarkViewerDlg)
        return;
    // show() alone would leave a minimized window minimized, hence showNormal. raise() then brings
    // the viewer above the windows that cover it.
    if (m_pBookmarkViewerDlg->isMinimized())
        m_pBookmarkViewerDlg->showNormal();
    else
        m_pBookmarkViewerDlg->show();
    m_pBookmarkViewerDlg->raise();
}

void CTracelensFrm::OnNextBookmark() {
    bool found = false;
    const uint64_t number = SelectedNumber(found);
    // The search starts from the selected message, so nothing happens without a selection. The
    // store answers through OnGotoBookmark, which posts a go-to, so a bookmark on another page can
    // be reached as well.
    if (found && m_pBookmark)
        m_pBookmark->GotoNextBookmark(number);
}

void CTracelensFrm::OnPrevBookmark() {
    bool found = false;
    const uint64_t number = SelectedNumber(found);
    if (found && m_pBookmark)
        m_pBookmark->GotoPrevBookmark(number);
}

void CTracelensFrm::OnImportBookmarks() {
    SFileRequest request;
    // Selects the dialog for opening an existing file; the other requests in the frame keep the
    // default and ask for a file to save to.
    request.save = false;
    request.title = "Import bookmark .csv file";
    request.filter = "CSV (bookmark file)(*.csv)";
    request.defaultExtension = "csv";
    request.folder = QDir::homePath().toStdString();
    const std::string path = ChooseFile(request);
    if (path.empty() || !m_pBookmark)
        return;
    // Preset to a code for which the switch below has no box, so a failure that sets no code of
    // its own stays silent.
    int error = CBookmark::kImportOtherLog;
    if (m_pBookmark->ImportBookmarks(path, error))
        return;
    switch (error) {
    case CBookmark::kImportOpenFailed:
        ShowBox("Tracelens:\nOpen file failed.");
        break;
    case CBookmark::kImportEmptyPath:
        ShowBox("Tracelens:\nYou select nothing!");
        break;
    case CBookmark::kImportNotBookmarkFile:
        ShowBox("Tracelens:\nThe *.csv file type is not bookmark file!");
        break;
    default:
        break;
    }
}

void CTracelensFrm::OnExportBookmarks() {
    if (!m_pBookmark)
        return;
    // The store's own file is both the source of the copy and the proposed name. When that name
    // holds a slash, ChooseFile uses it without adding the home folder.
    const std::string source = m_pBookmark->GetBookmarkFileName();
    if (m_pBookmark->Bookmarks().empty()) {
        ShowBox("Tracelens:\nThere is no bookmark of this .vtq log file.");
        return;
    }
    SFileRequest request;
    request.title = "Save As Bookmark file";
    request.filter = "Text Files (*.csv)";
    request.defaultExtension = "csv";
    request.proposedName = source;
    request.folder = QDir::homePath().toStdString();
    const std::string path = ChooseFile(request);
    if (path.empty())
        return;
    std::error_code ec;
    // Exporting a file onto itself is quietly skipped. equivalent compares the files and not the
    // text of the paths, so it also sees through links and relative paths. A target that does not
    // exist yet gives false, and the error it leaves in ec is overwritten by copy_file.
    if (std::filesystem::equivalent(path, source, ec))
        return;
    // Brings the file up to date first, as the copy is made from disk and not from the bookmarks
    // in memory.
    m_pBookmark->FlushToFile();
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (ec) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CTracelensFrm", "OnExportBookmarks"),
                     "Copy [%s] to [%s] failed: %s", source.c_str(), path.c_str(),
                     ec.message().c_str());
        ShowBox(Format("Tracelens:\nCopy bookmark file failed:[%s]is being opened!Please close it "
                       "and retry.",
                       source.c_str()));
    }
}

void CTracelensFrm::OnBookmarkSame() {
    if (!m_pBkSameMsgTask)
        return;
    // One scan at a time: the frame has one progress window and one set of kept results for it.
    if (m_pBkSameMsgTask->IsRunning()) {
        ShowBox("Tracelens:\nOne operation of bookmark all same messages is on going!");
        return;
    }
    bool found = false;
    const uint64_t number = SelectedNumber(found);
    // The scan runs on its own thread and reports through the OnBkSame methods. The numbers it
    // finds become bookmarks in HandleListsReady.
    if (found)
        m_pBkSameMsgTask->StartBKAllSameThread(static_cast<int64_t>(number));
}

void CTracelensFrm::OnShowASN1() {
    if (!IsReviewable())
        return;
    bool found = false;
    const uint64_t number = SelectedNumber(found);
    if (found)
        ShowASN1Data(number);
}

void CTracelensFrm::ShowASN1Data(uint64_t number) {
    // The thread gets the message number and the window handle by value, but not this, so the
    // frame may be destroyed while the decoder is still at work.
    const Platform::WindowHandle self = Handle();
    // The decoder may take its time: the UI thread never waits for it.
    std::thread([number, self] {
        CConverterManager* manager = CConverterManager::Instance(0);
        // Every step that fails ends the thread without a word: a message without ASN1 data, or
        // one that cannot be decoded, simply opens no dialog. A result of 0 counts as failure in
        // both calls below.
        if (!manager)
            return;
        const ASN1PKGPtr package = manager->GetASN1Data(number);
        if (!package)
            return;
        std::string protocol;
        if (manager->GetProtString(package->m_name, protocol) == 0)
            return;
        auto text = std::make_unique<std::string>();
        if (manager->DecodeASN1Message(protocol, package->m_data.data(), package->m_length,
                                       *text) == 0)
            return;
        // From here the text is owned by the posted message. WM_FRAME_ASN1_TEXT puts it into a
        // unique_ptr again, and the deleter passed along is for a message that is not delivered.
        std::string* raw = text.release();
        Platform::PostWindowMessage(self, WM_FRAME_ASN1_TEXT, 0,
                                    reinterpret_cast<Platform::LPARAM>(raw), [raw] { delete raw; });
    }).detach();
}

std::vector<int> CTracelensFrm::GetTraceDevices() const {
    std::vector<int> devices;
    // Only device 0 is looked at, so the result is either {0} or empty.
    if (CDeviceIDFilter::Instance()->GetProtocol(0) == 1)
        devices.push_back(0);
    return devices;
}

void CTracelensFrm::OnShowFilter() {
    const std::vector<int> devices = GetTraceDevices();
    if (devices.size() > 1) {
        Platform::ShowMessage("There are more than one devices!", kModuleName,
                              Platform::MB_OK | Platform::MB_ICONWARNING);
        return;
    }
    // Offline there is nothing to filter without a traced device. Online the dialog opens all the
    // same, for device 0, even if that device is not there yet.
    if (devices.empty() && !m_bOnline)
        return;
    const int device = 0;
    FilterMgr::Instance()->CreateFilterSetIfAbsent(device);
    FilterSetPtr set = FilterMgr::Instance()->GetFilterSet(device);
    if (!set) {
        ShowBox("Get default filters failed when creating filter dialog!");
        return;
    }
    // The dialog is built once and then only shown and raised. WM_FRAME_DB_CHANGED deletes it, so
    // that the next opening builds it on the renewed filter set.
    if (!m_pFilterDlg) {
        const Platform::WindowHandle self = Handle();
        // Applying is posted to the frame by handle, so the page is reloaded after the dialog's
        // own handler has returned.
        m_pFilterDlg = new CVantraceFilterDlg(
            device, set, [self] { Platform::PostWindowMessage(self, WM_FRAME_APPLY_FILTERS, 0, 0); },
            this);
        m_pFilterDlg->setModal(false);
        m_pFilterDlg->OnInitDialog();
    }
    m_pFilterDlg->show();
    m_pFilterDlg->raise();
}

// --- Services ----------------------------------------------------------------------------------

bool CTracelensFrm::Post(uint32_t message, Platform::WPARAM wParam, Platform::LPARAM lParam) {
    // A post returns at once and the message is handled later on the UI thread. That lets the
    // event methods further down be called from worker threads.
    return Platform::PostWindowMessage(Handle(), message, wParam, lParam);
}

void CTracelensFrm::ShowBox(const std::string& text) {
    Platform::ShowMessage(text, kModuleName, Platform::MB_OK);
}

// Shows where a message lies in its file. For a range of 1 to 10001, number 2501 gives 100 * 2500
// / 10000 = 25.0% and page 2500 / 1000 + 1 = 3 of 10000 / 1000 + 1 = 11. Pages here are steps of
// 1000 message numbers from the first one, whatever the filters leave of them in the list. A
// negative number means no message and is ignored.
void CTracelensFrm::ShowPosition(int64_t n) {
    if (n < 0)
        return;
    const uint64_t number = static_cast<uint64_t>(n);
    uint64_t first = 0, last = 0;
    const char* label = nullptr;
    if (m_bOnline) {
        // During a running capture the status text is left alone; paused or stopped, the range of
        // the current file is used.
        if (!m_pOnlineLogic || !(m_nPlayState == 1 || m_nPlayState == 2))
            return;
        m_pOnlineLogic->GetFileRange(first, last);
        if (last <= first)
            return;
        label = "Position";
    } else {
        // Offline, a number outside the log is dropped here. This also keeps the unsigned number -
        // first below from wrapping.
        if (!m_pOfflineLogic || !m_pOfflineLogic->GetLogRange(first, last) || number < first ||
            number > last)
            return;
        label = "Log Position";
    }
    const double share =
        last > first ? 100.0 * static_cast<double>(number - first) / static_cast<double>(last - first)
                     : 0.0;
    char position[64];
    std::snprintf(position, sizeof position, "%s: %.1f%%", label, share);
    char page[64];
    std::snprintf(page, sizeof page, "Page:%llu/%llu", static_cast<ull>((number - first) / 1000 + 1),
                  static_cast<ull>((last - first) / 1000 + 1));
    std::string text = Format("    %s  |  %s", position, page);
    if (text.size() > 259)
        text.resize(259);
    // Sent and not posted: text is a local, and the handler must have copied it before this
    // function returns.
    Platform::SendWindowMessage(Handle(), WM_FRAME_SET_STATUS,
                                reinterpret_cast<Platform::WPARAM>(&text), 0);
}

QString CTracelensFrm::StatusText() const { return m_statusLabel->text(); }

void CTracelensFrm::SyncShowMessage(uint64_t number) { CImc().ShowMessage(number, kModuleName, 0); }

void CTracelensFrm::SetSearchColumn(const std::string& column, bool set) {
    if (set && m_pSearchDlg)
        m_pSearchDlg->SetCurrentColumn(column);
}

bool CTracelensFrm::GetClickedMessage(uint64_t& number) const {
    // A negative value means that no message has been clicked; number is then left as it was.
    if (m_nClickedNumber < 0)
        return false;
    number = static_cast<uint64_t>(m_nClickedNumber);
    return true;
}

void CTracelensFrm::EmptyTraceList() { EmptyList(); }

void CTracelensFrm::PostGotoIndex(uint64_t number) { Post(WM_FRAME_GOTO_INDEX, number); }

// Goes through OnCommand, so the request is ignored when that command is disabled, for instance
// during another load.
void CTracelensFrm::ShowLogEdgePage(bool last) { OnCommand(last ? ID_TL_FILE_END : ID_TL_FILE_START); }

void CTracelensFrm::UpdateColumnsFromList(bool save, bool noRefresh) {
    if (!m_pListCtrl)
        return;
    CColumnData* columns = CColumnData::Instance();
    // The header is the source here: its order and its columns are copied into the column data.
    // Saving them is a separate choice, as is the reload.
    columns->ApplyHeaderLayout(m_pListCtrl->HeaderLayout());
    if (save)
        columns->UpdateColumnsData();
    // With noRefresh the search dialog's column list is left alone as well, not just the rows.
    if (noRefresh)
        return;
    ReloadFromFirstRow();
    FillSearchColumns();
}

bool CTracelensFrm::GetPageRange(uint64_t& first, uint64_t& last) const {
    if (!m_pListCtrl)
        return false;
    const CTraceListModel* model = m_pListCtrl->Model();
    const int rows = model->rowCount();
    if (rows == 0)
        return false;
    // The rows stand in ascending number, so the first and the last give the range. Filtered
    // messages leave gaps, so a number within the range need not have a row. When there are no
    // rows both outputs stay untouched.
    first = model->Row(0)->number;
    last = model->Row(rows - 1)->number;
    return true;
}

void CTracelensFrm::SetFindCursor(uint64_t number) {
    // A number without a row on this page leaves the cursor where it was.
    const int row = RowOfNumber(number);
    if (row >= 0)
        m_nFindRow = row;
}

void CTracelensFrm::BeginBusy() {
    if (!m_bOnline)
        m_bStart = m_bPause = m_bStop = false;
    // Blocks paging and file changes until EndBusy. NavigateKey reads two of these flags as well,
    // so the keys stand still during a load.
    m_bFileStart = m_bFileEnd = m_bPrevPage = m_bNextPage = m_bPrevFile = m_bNextFile = false;
    // BeginBusy can run twice for one load, from the command and again from WM_FRAME_LOAD_BEGIN.
    // Starting the wait cursor only the first time lets a single EndBusy undo it.
    if (!m_bBusy)
        Platform::BeginWaitCursor();
    m_bBusy = true;
    UpdateActions();
}

void CTracelensFrm::EndBusy() {
    if (!m_bOnline)
        m_bStart = m_bPause = m_bStop = false;
    // All six go on, wherever the page lies in the log. At an edge the attempt to go further is
    // answered by the reach-begin or reach-end box, and online OnUpdateCommand still tests the
    // play state on top of them.
    m_bFileStart = m_bFileEnd = m_bPrevPage = m_bNextPage = m_bPrevFile = m_bNextFile = true;
    // Ends the cursor only if BeginBusy started it, since this also runs for messages that may
    // come without a load in progress.
    if (m_bBusy)
        Platform::EndWaitCursor();
    m_bBusy = false;
    UpdateActions();
}

// --- Rows --------------------------------------------------------------------------------------

int CTracelensFrm::SelectedRow() const {
    if (!m_pListCtrl || !m_pListCtrl->selectionModel())
        return -1;
    const QModelIndexList rows = m_pListCtrl->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    return rows.front().row();
}

uint64_t CTracelensFrm::SelectedNumber(bool& found) const {
    // The flag tells a missing selection from message number 0, which the return value alone could
    // not.
    found = false;
    const int row = SelectedRow();
    const CTraceListModel::SRow* r = row >= 0 ? m_pListCtrl->Model()->Row(row) : nullptr;
    if (!r)
        return 0;
    found = true;
    return r->number;
}

int CTracelensFrm::RowOfNumber(uint64_t number) const {
    if (!m_pListCtrl)
        return -1;
    const CTraceListModel* model = m_pListCtrl->Model();
    const int rows = model->rowCount();
    // Rows are in ascending number.
    int lo = 0, hi = rows - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const uint64_t at = model->Row(mid)->number;
        if (at == number)
            return mid;
        if (at < number)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

bool CTracelensFrm::InPage(uint64_t number) const {
    uint64_t first = 0, last = 0;
    // A range test alone, which saves the search for numbers on other pages. RowOfNumber then
    // tells whether the message really has a row.
    return GetPageRange(first, last) && number >= first && number <= last;
}

void CTracelensFrm::SelectRow(int row, int column) {
    // Rows outside the list are ignored, so callers may pass a computed row without checking it.
    if (!m_pListCtrl || row < 0 || row >= m_pListCtrl->Model()->rowCount())
        return;
    const QModelIndex index = m_pListCtrl->Model()->index(row, std::max(column, 0));
    m_pListCtrl->scrollTo(index);
    // Making the row current also raises currentRowChanged, and through it the position in the
    // status bar is updated.
    m_pListCtrl->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_pListCtrl->SetCurrentCell(row, std::max(column, 0));
}

void CTracelensFrm::EmptyList() {
    m_nRowCount = 0;
    if (!m_pListCtrl)
        return;
    // Marks are kept by row index and not by message number, so they have to go along with the
    // rows.
    m_pListCtrl->ResetRowData();
    m_pListCtrl->Model()->Clear();
}

void CTracelensFrm::MarkPageBookmarks() {
    if (!m_pListCtrl)
        return;
    CTraceListModel* model = m_pListCtrl->Model();
    // Brings the mark of each row in line with the store, clearing as well as setting. It has to
    // run after rows have been replaced or moved, as the marks stay with the row index. Without a
    // store it clears them.
    for (int r = 0; r < model->rowCount(); ++r) {
        const bool marked = m_pBookmark && m_pBookmark->Bookmarks().count(model->Row(r)->number);
        if (marked)
            m_pListCtrl->SetRowMark(r, CLogViewListCtrl::kMarkColor);
        else if (m_pListCtrl->HasMark(r))
            m_pListCtrl->ClearRowMark(r);
    }
}

void CTracelensFrm::AddRow(uint64_t number, const EventRow& row) {
    // The row is copied into a map of its own, because AddRows moves the text out of what it is
    // given.
    RowMap rows{{number, row}};
    AddRows(&rows);
}

void CTracelensFrm::AddRows(RowMap* rows) {
    if (!m_pListCtrl || rows->empty())
        return;
    CTraceListModel* model = m_pListCtrl->Model();
    // Past the wrap only the newest rows stay: the others are never made into list rows.
    const size_t count = rows->size();
    // Taking 1000 for kPageRows, a batch of 1200 skips its 200 oldest rows and makes 1000. With a
    // batch that fits, skip is 0.
    const size_t skip = count > static_cast<size_t>(kPageRows) ? count - kPageRows : 0;
    std::vector<CTraceListModel::SRow> batch;
    batch.reserve(count - skip);
    // The texts are moved out of the rows from here on, but the entries stay in the map. Freeing
    // them is left to the caller, as IOnlineEvent describes for OnAppendRows.
    auto it = rows->begin();
    std::advance(it, static_cast<std::ptrdiff_t>(skip));
    for (; it != rows->end(); ++it)
        batch.push_back(model->MakeRow(it->first, std::move(it->second)));
    const int before = model->rowCount();
    // Keeps the list from painting during the insertion, so a large batch costs one repaint.
    m_pListCtrl->setUpdatesEnabled(false);
    model->AppendRows(std::move(batch));
    m_pListCtrl->setUpdatesEnabled(true);
    m_nRowCount = model->rowCount();
    // A wrap moved the rows up: the marks go with them.
    if (m_pBookmark && !m_pBookmark->Bookmarks().empty())
        MarkPageBookmarks();
    else if (before + static_cast<int>(count - skip) > m_nRowCount)
        m_pListCtrl->ResetRowData();
}

void CTracelensFrm::ShowPage(RowMap* rows, bool selectLast) {
    if (!m_pListCtrl)
        return;
    CTraceListModel* model = m_pListCtrl->Model();
    std::vector<CTraceListModel::SRow> page;
    page.reserve(rows->size());
    // The texts are moved instead of copied, and the map is cleared afterwards, so the caller gets
    // it back empty.
    for (auto& [number, row] : *rows)
        page.push_back(model->MakeRow(number, std::move(row)));
    rows->clear();
    // Belongs to the old page's row indexes, so it goes before the new rows come in;
    // MarkPageBookmarks below sets the marks anew.
    m_pListCtrl->ResetRowData();
    m_pListCtrl->setUpdatesEnabled(false);
    model->ReplacePage(std::move(page));
    m_pListCtrl->setUpdatesEnabled(true);
    m_nRowCount = model->rowCount();
    // The find cursor points to a row of the page just replaced, so a search on this page starts
    // without one.
    m_nFindRow = m_nFindColumn = -1;
    MarkPageBookmarks();
    if (m_nRowCount > 0 || m_bOnline)
        ShowPosition(m_nRowCount > 0 ? static_cast<int64_t>(model->Row(0)->number) : -1);
    if (m_nRowCount > 0)
        SelectRow(selectLast ? m_nRowCount - 1 : 0);
}

// Reads the page again from its first message, so changed filters or columns take effect without
// the view jumping elsewhere. A list without rows, perhaps because all were filtered out, starts
// from the beginning of the log or file, so messages let through by the new filters can appear.
void CTracelensFrm::ReloadFromFirstRow() {
    if (!IsReviewable())
        return;
    uint64_t first = 0, last = 0;
    const bool rows = GetPageRange(first, last);
    if (m_pOfflineLogic) {
        CLogfileProcesser* loader = m_pOfflineLogic->GetLoader();
        if (!loader)
            return;
        uint64_t logFirst = 0, logLast = 0;
        if (rows) {
            BeginBusy();
            loader->LoadForward(first);
        } else if (loader->IsLoaded() && m_pOfflineLogic->GetLogRange(logFirst, logLast)) {
            BeginBusy();
            loader->LoadForward(logFirst);
        }
    } else if (m_pOnlineLogic) {
        CLogfileProcesser* loader = m_pOnlineLogic->GetLoader();
        if (!loader)
            return;
        uint64_t fileFirst = 0, fileLast = 0;
        m_pOnlineLogic->GetFileRange(fileFirst, fileLast);
        BeginBusy();
        // The file range serves as the fallback here in the way the log range does offline.
        loader->LoadForward(rows ? first : fileFirst);
    }
}

void CTracelensFrm::NavigateKey(uint32_t message) {
    if (!m_pListCtrl)
        return;
    const int count = m_pListCtrl->Model()->rowCount();
    if (count == 0)
        return;
    // Without a selection the keys act as if the first row were selected.
    const int row = std::max(SelectedRow(), 0);
    const bool up = message == WM_FRAME_KEY_UP || message == WM_FRAME_KEY_PAGEUP ||
                    message == WM_FRAME_KEY_HOME;
    // The paging flags are off between BeginBusy and EndBusy, so this drops keys during a load,
    // even those that would only move within the page.
    if (up && !m_bPrevPage)
        return;
    if (!up && !m_bNextPage)
        return;
    // At the edge each key of that direction turns the page, Home and End included. It goes
    // through OnCommand, which refuses it while a capture is running.
    if (up && row == 0) {
        OnCommand(ID_TL_PREV_PAGE);
        return;
    }
    if (!up && row == count - 1) {
        OnCommand(ID_TL_NEXT_PAGE);
        return;
    }
    switch (message) {
    case WM_FRAME_KEY_UP:
        SelectRow(row - 1);
        break;
    case WM_FRAME_KEY_DOWN:
        SelectRow(row + 1);
        break;
    case WM_FRAME_KEY_PAGEUP:
        // Held at the first row, so a press near the top stops at the edge and only the next one
        // turns the page. PageDown does the same at the bottom.
        SelectRow(std::max(row - kKeyPageRows, 0));
        break;
    case WM_FRAME_KEY_PAGEDOWN:
        SelectRow(std::min(row + kKeyPageRows, count - 1));
        break;
    case WM_FRAME_KEY_HOME:
        SelectRow(0);
        break;
    case WM_FRAME_KEY_END:
        SelectRow(count - 1);
        break;
    default:
        break;
    }
}

void CTracelensFrm::StartTimer() { m_timer->start(); }

void CTracelensFrm::StopTimer() { m_timer->stop(); }

void CTracelensFrm::PostToSearchDialog(uint32_t message, uint64_t first, uint64_t last) {
    // Both numbers travel in the message parameters, so nothing has to be kept alive until the
    // dialog reads them.
    if (m_pSearchDlg)
        Platform::PostWindowMessage(m_pSearchDlg->Handle(), message, first,
                                    static_cast<Platform::LPARAM>(last));
}

// --- Window messages ---------------------------------------------------------------------------

Platform::LRESULT CTracelensFrm::OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                                 Platform::LPARAM lParam) {
    switch (message) {
    case WM_FRAME_KEY_UP:
    case WM_FRAME_KEY_DOWN:
    case WM_FRAME_KEY_PAGEUP:
    case WM_FRAME_KEY_PAGEDOWN:
    case WM_FRAME_KEY_HOME:
    case WM_FRAME_KEY_END:
        NavigateKey(message);
        return 0;
    case WM_FRAME_GOTO_DIALOG:
        OnCommand(ID_TL_GOTO_INDEX);
        return 0;
    case WM_FRAME_INSERT_BOOKMARK:
        // OnInsertBookmark is called directly here and does not look at the play state itself, so
        // the test is made first.
        if (IsReviewable())
            OnInsertBookmark();
        return 0;
    case WM_FRAME_SET_STATUS:
        // The text still belongs to ShowPosition, which waits in its send until this returns; it
        // must be copied here and not kept. repaint shows it at once, even if the event loop is
        // held up by what follows.
        if (auto* text = reinterpret_cast<const std::string*>(wParam)) {
            m_statusLabel->setText(Q(*text));
            m_statusLabel->repaint();
        }
        return 0;
    case WM_FRAME_GOTO_INDEX: {
        // Remembered so that WM_FRAME_SHOW_GOTO_ROW knows which row to select when the page has
        // arrived.
        m_nGotoIndex = static_cast<int64_t>(wParam);
        if (m_bOnline && m_pOnlineLogic && (m_nPlayState == 1 || m_nPlayState == 2))
            m_pOnlineLogic->GotoIndex(wParam);
        else if (!m_bOnline && m_pOfflineLogic)
            m_pOfflineLogic->GotoIndex(wParam);
        return 1;
    }
    case WM_FRAME_SHOW_GOTO_ROW: {
        if (m_nGotoIndex < 0)
            return 1;
        CModuleManager* manager = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_moduleLock);
            manager = g_manager;
        }
        // The request may come from another window, so the viewer is brought forward before the
        // row is shown in it.
        if (manager)
            manager->ActivateFrame(this);
        const int row = RowOfNumber(static_cast<uint64_t>(m_nGotoIndex));
        if (row >= 0) {
            const int count = m_pListCtrl->Model()->rowCount();
            // Scrolling ten rows further first leaves some context below the target: for row 40 of
            // 100 it goes to row 50, and SelectRow then scrolls back only if row 40 is out of
            // sight. Near the end the last row is the limit.
            m_pListCtrl->scrollTo(m_pListCtrl->Model()->index(std::min(row + 10, count - 1), 0));
            SelectRow(row);
        } else {
            ShowBox(Format("Tracelens:\nHave not found the message=[%lld] in current page.\nMaybe "
                           "it is filtered or not in log file,please check!",
                           static_cast<long long>(m_nGotoIndex)));
        }
        return 1;
    }
    case WM_FRAME_OUT_OF_RANGE:
        ShowBox("Tracelens:\nYou entered message number is out of range!");
        return 0;
    case WM_FRAME_CLEAR_LIST:
    case WM_FRAME_CLEAR:
        EmptyList();
        return 0;
    case WM_FRAME_REFRESH_PAGE:
        // Posted when a database changes offline: the page is read again from its first message,
        // or from the start of the log when no rows are shown.
        if (!m_bOnline && m_pOfflineLogic) {
            CLogfileProcesser* loader = m_pOfflineLogic->GetLoader();
            uint64_t first = 0, last = 0;
            if (GetPageRange(first, last))
                loader->LoadForward(first);
            else if (loader->IsLoaded() && m_pOfflineLogic->GetLogRange(first, last))
                loader->LoadForward(first);
        }
        return 0;
    case WM_FRAME_APPLY_FILTERS:
        ReloadFromFirstRow();
        return 0;
    case WM_FRAME_LISTS_READY:
        HandleListsReady();
        return 0;
    case WM_FRAME_LOAD_BEGIN:
        BeginBusy();
        return 0;
    case WM_FRAME_LOAD_END:
        // Comes before the box, which runs an event loop of its own: the user would otherwise face
        // it with the wait cursor on and the commands disabled. The same order holds for the two
        // reach messages below.
        EndBusy();
        if (wParam == 0)
            ShowBox(Format("Tracelens:\nRead message = [%llu] from log file error, action stopped!",
                           static_cast<ull>(lParam)));
        return 0;
    case WM_FRAME_REACH_BEGIN:
        EndBusy();
        ShowBox("Tracelens:\nReach log file begin!");
        return 0;
    case WM_FRAME_REACH_END:
        EndBusy();
        ShowBox("Tracelens:\nReach log file end");
        return 0;
    case WM_FRAME_PREV_FILE:
    case WM_FRAME_NEXT_FILE:
        // The load that ran off the end of the file is over, so its busy state is ended before the
        // neighbouring file is opened.
        EndBusy();
        if (m_pOnlineLogic &&
            (message == WM_FRAME_PREV_FILE ? m_pOnlineLogic->GotoPrevFile()
                                           : m_pOnlineLogic->GotoNextFile())) {
            uint64_t first = 0, last = 0;
            m_pOnlineLogic->GetFileRange(first, last);
            if (last > first)
                PostToSearchDialog(WM_SEARCH_LOG_RANGE, first, last);
        }
        return 0;
    case WM_FRAME_NOTHING_TO_SHOW:
        HandleNothingToShow();
        return 0;
    case WM_FRAME_START:
        EmptyList();
        if (m_pOnlineLogic) {
            // Reset before the parsing thread starts, so the thread finds the fresh state and does
            // not run while it is being changed.
            m_pOnlineLogic->ResetLogState();
            m_pOnlineLogic->GetParser()->StartParsingThread();
            StartTimer();
        }
        m_bStart = false;
        m_bPause = m_bStop = true;
        m_nPlayState = 0;
        UpdateActions();
        return 0;
    case WM_FRAME_PAUSE:
    case WM_FRAME_STOP:
        if (m_pOnlineLogic) {
            // The order matters: once the thread has stopped, no further rows come in, and
            // ProcessParsedMessage can fetch those parsed since the last tick. Stopping the timer
            // first, without that call, would leave the list short of its latest messages.
            m_pOnlineLogic->GetParser()->StopParsingThread();
            m_pOnlineLogic->ProcessParsedMessage();
            StopTimer();
            // With an empty list both numbers stay 0 and are passed on that way.
            uint64_t first = 0, last = 0;
            GetPageRange(first, last);
            if (m_pOnlineLogic->RefreshLoadingLogWhenPaused(first, last)) {
                CLogfileProcesser* loader = m_pOnlineLogic->GetLoader();
                uint64_t fileFirst = 0, fileLast = 0;
                m_pOnlineLogic->GetFileRange(fileFirst, fileLast);
                if (loader && loader->IsLoaded())
                    loader->LoadBackward(fileLast);
            }
        }
        m_bStart = true;
        m_bPause = false;
        // A paused capture can still be stopped; a stopped one cannot.
        m_bStop = message == WM_FRAME_PAUSE;
        m_nPlayState = message == WM_FRAME_PAUSE ? 1 : 2;
        UpdateActions();
        return 0;
    case WM_FRAME_DB_CHANGED:
        if (wParam == 0) {
            FilterMgr::Instance()->ResetFilterSet(0);
            // The dialog was built on the filter set that has just been reset. It is deleted, and
            // OnShowFilter builds a new one when it is next needed.
            delete m_pFilterDlg;
            m_pFilterDlg = nullptr;
        }
        return 0;
    case WM_FRAME_DEVICE_UP:
        if (wParam == 0)
            FilterMgr::Instance()->CreateFilterSetIfAbsent(0);
        return 0;
    case WM_FRAME_CREATE_FILTER_SETS:
        for (int device : GetTraceDevices())
            FilterMgr::Instance()->CreateFilterSetIfAbsent(device);
        return 0;
    case WM_FRAME_BKSAME_ABORT:
        if (m_pBkSameMsgTask)
            m_pBkSameMsgTask->StopBKAllSameThread();
        if (m_wndProgress)
            m_wndProgress->DestroyWindow();
        return 0;
    case WM_FRAME_BKSAME_BEGIN: {
        BeginBusy();
        uint64_t range = 0;
        {
            // The worker thread writes this value in OnBkSameBegin, so it is read under the lock;
            // the lock is released before any window work.
            std::lock_guard<std::mutex> lock(m_keptLock);
            range = m_bkSameRange;
        }
        if (m_wndProgress) {
            // Clears away a window left from an earlier scan, then sets the range before the new
            // one is created.
            m_wndProgress->DestroyWindow();
            m_wndProgress->SetRangeMax(range);
            m_wndProgress->Create();
        }
        return 0;
    }
    case WM_FRAME_BKSAME_PROGRESS:
        // Progress is posted and may arrive after the window was closed by an abort or a new log,
        // hence the test.
        if (m_wndProgress && m_wndProgress->IsWindowCreated())
            m_wndProgress->SetPos(wParam);
        return 0;
    case WM_FRAME_BKSAME_END:
        EndBusy();
        if (m_wndProgress && m_wndProgress->IsWindowCreated()) {
            m_wndProgress->SetPos(wParam);
            // The window is closed by a message of its own, after its final position has been set.
            Platform::PostWindowMessage(m_wndProgress->Handle(), CProgressWnd::WM_PROGRESS_DESTROY,
                                        0, 0);
        }
        return 0;
    case WM_FRAME_UPDATE_TITLE:
        if (!m_bOnline && !m_strLogName.empty()) {
            // Only the file name goes into the title: "/logs/a.vtq" gives "Tracelens - a.vtq". A
            // path that ends in a slash leaves no name, and the title stays as it was.
            const size_t slash = m_strLogName.find_last_of('/');
            const std::string part =
                slash == std::string::npos ? m_strLogName : m_strLogName.substr(slash + 1);
            if (!part.empty())
                if (CDocument* document = GetActiveDocument()) {
                    document->SetTitle(std::string(kModuleName) + " - " + part);
                    OnUpdateFrameTitle();
                }
        }
        return 0;
    case WM_FRAME_ASN1_CLOSED: {
        auto* dialog = reinterpret_cast<CASN1DataDlg*>(lParam);
        // The pointer is looked up among the open dialogs before it is used, so a second close
        // message for the same dialog does nothing. deleteLater leaves room for code of the dialog
        // that may still be on the stack.
        auto it = std::find(m_vecAsn1Dlgs.begin(), m_vecAsn1Dlgs.end(), dialog);
        if (it != m_vecAsn1Dlgs.end()) {
            m_vecAsn1Dlgs.erase(it);
            dialog->deleteLater();
        }
        return 0;
    }
    case WM_FRAME_ASN1_TEXT: {
        // Takes over the text that the decoder thread released, so it is freed on every way out of
        // this case.
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
        if (!text)
            return 0;
        auto* dialog = new CASN1DataDlg(Handle(), this);
        // Each decoded message opens a dialog of its own, and several may be open together. The
        // vector owns them until they close or the frame goes.
        m_vecAsn1Dlgs.push_back(dialog);
        dialog->SetText(*text);
        dialog->show();
        return 0;
    }
    case WM_FRAME_LOADING_NEW_LOG:
        HandleLoadingNewLog();
        return 0;
    case WM_FRAME_NEW_LOG_LOADED: {
        std::string name;
        uint64_t first = 0, last = 0;
        {
            // Copied out under the lock, which is released before the handler runs: that one reads
            // files and raises events, and other threads should not wait on it.
            std::lock_guard<std::mutex> lock(m_keptLock);
            name = m_pendingLogName;
            first = m_pendingFirst;
            last = m_pendingLast;
        }
        HandleNewLogLoaded(name, first, last);
        return 0;
    }
    case WM_FRAME_AUX_LISTS:
        Post(WM_FRAME_LISTS_READY);
        return 0;
    case WM_FRAME_BOX: {
        // The posted text is owned by its message, as with WM_FRAME_ASN1_TEXT, and is freed here
        // after being shown.
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
        if (text)
            ShowBox(*text);
        return 0;
    }
    default:
        return 0;
    }
}

// Handles a load that left no row to show, usually because of the filters. If the logic's page
// range already equals the range of the whole file or log, there is nothing more to try and the
// user is told. Otherwise the load is tried from the opposite end: after a backward load from the
// start, after a forward load from the end.
void CTracelensFrm::HandleNothingToShow() {
    if (m_bOnline) {
        if (!m_pOnlineLogic || !(m_nPlayState == 1 || m_nPlayState == 2))
            return;
        uint64_t fileFirst = 0, fileLast = 0, pageFirst = 0, pageLast = 0;
        m_pOnlineLogic->GetFileRange(fileFirst, fileLast);
        m_pOnlineLogic->GetPageRange(pageFirst, pageLast);
        // For a file of 1 to 5000, a page range of 1 to 5000 means that all of it was read in
        // vain. With 3001 to 5000 there is still something before it, so another load is made.
        if (fileFirst == pageFirst && fileLast == pageLast) {
            EndBusy();
            EmptyList();
            ShowBox("Tracelens:\nReach file begin/end and get no message to be shown!\nMay be all "
                    "messages are filtered!");
        } else if (m_pOnlineLogic->LastLoadReverse()) {
            m_pOnlineLogic->LoadFirstPage();
        } else {
            m_pOnlineLogic->LoadLastPage();
        }
        return;
    }
    if (!m_pOfflineLogic)
        return;
    uint64_t first = 0, last = 0, pageFirst = 0, pageLast = 0;
    // An unreadable or empty log counts as 0 to 0, so it matches a page range of 0 to 0 and ends
    // in the message instead of another load.
    if (!m_pOfflineLogic->GetLogRange(first, last) || last == 0)
        first = last = 0;
    m_pOfflineLogic->GetPageRange(pageFirst, pageLast);
    if (first == pageFirst && last == pageLast) {
        EndBusy();
        EmptyList();
        ShowBox("Tracelens:\nReach file begin/end and get no message to be shown!\nMay be all "
                "messages are filtered!");
        return;
    }
    CLogfileProcesser* loader = m_pOfflineLogic->GetLoader();
    if (!loader || !loader->IsLoaded())
        return;
    // Offline the loader is called directly, with the log's own first or last number as the
    // starting point.
    if (m_pOfflineLogic->LastLoadReverse())
        loader->LoadForward(first);
    else
        loader->LoadBackward(last);
}

void CTracelensFrm::HandleLoadingNewLog() {
    // A same-message scan of the old log stops first: its results would go to the new one.
    if (m_pBkSameMsgTask)
        m_pBkSameMsgTask->StopBKAllSameThread();
    {
        // Numbers found in the old log may still be waiting for WM_FRAME_LISTS_READY. Once they
        // are cleared here, that message finds none and adds nothing to the new log's bookmarks.
        std::lock_guard<std::mutex> lock(m_keptLock);
        m_keptNumbers.clear();
    }
    if (m_pBookmarkViewerDlg) {
        // The viewer lets go of the store before the reset below destroys it.
        m_pBookmarkViewerDlg->SetBookmark(nullptr);
        Platform::PostWindowMessage(m_pBookmarkViewerDlg->Handle(),
                                    CBookmarkViewerDlg::WM_BKVIEW_CLEAR, 0, 0);
    }
    m_pBookmark.reset();
    // A go-to still pending was meant for the old log. With -1, a late WM_FRAME_SHOW_GOTO_ROW does
    // nothing.
    m_nGotoIndex = -1;
    EmptyList();
    if (m_wndProgress)
        m_wndProgress->DestroyWindow();
    Post(WM_FRAME_LOG_RESET);
}

void CTracelensFrm::HandleNewLogLoaded(const std::string& name, uint64_t first, uint64_t last) {
    // Gives the new log a store and a scan task again; the store was dropped in
    // HandleLoadingNewLog.
    InitBookmark(name);
    PostToSearchDialog(WM_SEARCH_LOG_RANGE, first, last);
    Post(WM_FRAME_CREATE_FILTER_SETS);
    // Set before the title message is posted, because its handler reads the name from here.
    m_strLogName = name;
    Post(WM_FRAME_UPDATE_TITLE);
}

void CTracelensFrm::HandleListsReady() {
    std::vector<uint64_t> numbers;
    {
        std::lock_guard<std::mutex> lock(m_keptLock);
        // Swapping takes the numbers and empties the member in one step, so a second message of
        // this kind adds nothing twice. The bookmarks are added after the lock is released, as
        // that raises events that come back to this frame.
        numbers.swap(m_keptNumbers);
    }
    if (numbers.empty() || !m_pBookmark)
        return;
    // The store reads each message's text itself.
    const std::vector<std::string> texts(numbers.size());
    m_pBookmark->AddBatchBookmarks(numbers, texts, {});
}

// --- Events of the logics ----------------------------------------------------------------------

void CTracelensFrm::OnPageLoadBegin() { Post(WM_FRAME_LOAD_BEGIN); }

void CTracelensFrm::OnPageLoadEnd(uint64_t index, bool success) {
    // The index goes along for the failure case, where the handler names it in the box.
    Post(WM_FRAME_LOAD_END, success ? 1 : 0, static_cast<Platform::LPARAM>(index));
}

void CTracelensFrm::OnNothingToShow() { Post(WM_FRAME_NOTHING_TO_SHOW); }

// Called directly and not posted, since the rows belong to the caller. This makes it a call for
// the UI thread only.
void CTracelensFrm::OnShowPage(RowMap* rows, bool selectLast) { ShowPage(rows, selectLast); }

void CTracelensFrm::OnShowMessageNumber(uint64_t index) { Post(WM_FRAME_GOTO_INDEX, index); }

void CTracelensFrm::OnGotoIndexLoaded(uint64_t index) {
    // The number becomes signed here. One too large for int64_t would turn negative, the mark for
    // no target, and is not shown.
    m_nGotoIndex = static_cast<int64_t>(index);
    if (m_nGotoIndex >= 0)
        Post(WM_FRAME_SHOW_GOTO_ROW);
}

void CTracelensFrm::OnLogFileChanged(const std::string& name) {
    if (m_pOnlineLogic) {
        uint64_t first = 0, last = 0;
        m_pOnlineLogic->GetFileRange(first, last);
        // Saving and searching follow the capture to its new file once that has a usable range.
        // Otherwise both keep the file they had.
        if (last > first) {
            if (m_pSaveLogLogic)
                m_pSaveLogLogic->SetLogFileInfo(name, first, last);
            if (m_pSearchLogic)
                m_pSearchLogic->SetLogFileInfo(name, first, last);
            PostToSearchDialog(WM_SEARCH_LOG_RANGE, first, last);
        }
    }
    if (m_pBookmarkViewerDlg)
        Platform::PostWindowMessage(m_pBookmarkViewerDlg->Handle(),
                                    CBookmarkViewerDlg::WM_BKVIEW_CLEAR, 0, 0);
    // Runs even if the range is not usable yet, so the bookmarks belong to the new file from the
    // start.
    InitBookmark(name);
}

void CTracelensFrm::OnRequestPrevFile() { Post(WM_FRAME_PREV_FILE); }

void CTracelensFrm::OnRequestNextFile() { Post(WM_FRAME_NEXT_FILE); }

void CTracelensFrm::OnIndexOutOfRange() { Post(WM_FRAME_OUT_OF_RANGE); }

void CTracelensFrm::OnAppendRows(RowMap* rows) {
    AddRows(rows);
    // Follows the newest message while live rows come in.
    if (m_pListCtrl && m_pListCtrl->Model()->rowCount() > 0)
        m_pListCtrl->scrollToBottom();
}

void CTracelensFrm::OnDatabaseChanged(int device) {
    if (!m_bOnline)
        Post(WM_FRAME_REFRESH_PAGE);
    Post(WM_FRAME_DB_CHANGED, static_cast<Platform::WPARAM>(device));
}

void CTracelensFrm::OnDeviceConnected(int device) {
    Post(WM_FRAME_DEVICE_UP, static_cast<Platform::WPARAM>(device));
}

void CTracelensFrm::OnStart() { Post(WM_FRAME_START); }

void CTracelensFrm::OnPause() { Post(WM_FRAME_PAUSE); }

void CTracelensFrm::OnStop() { Post(WM_FRAME_STOP); }

void CTracelensFrm::OnClear() { Post(m_bOnline ? WM_FRAME_CLEAR : WM_FRAME_CLEAR_LIST); }

void CTracelensFrm::OnReachLogBegin() { Post(WM_FRAME_REACH_BEGIN); }

void CTracelensFrm::OnReachLogEnd() { Post(WM_FRAME_REACH_END); }

void CTracelensFrm::OnLoadingNewLog() {
    // On the UI thread the work is done at once, so when the call returns the scan, bookmarks and
    // rows of the old log are gone. Any other thread must not touch the widgets and posts instead.
    if (Platform::IsUiThread())
        HandleLoadingNewLog();
    else
        Post(WM_FRAME_LOADING_NEW_LOG);
}

void CTracelensFrm::OnNewLogLoaded(const std::string& name, uint64_t first, uint64_t last) {
    if (Platform::IsUiThread()) {
        HandleNewLogLoaded(name, first, last);
        return;
    }
    {
        // A message has no room for a string, so name and range wait here for
        // WM_FRAME_NEW_LOG_LOADED. A second log reported before that is handled overwrites the
        // first, and the newest one counts.
        std::lock_guard<std::mutex> lock(m_keptLock);
        m_pendingLogName = name;
        m_pendingFirst = first;
        m_pendingLast = last;
    }
    Post(WM_FRAME_NEW_LOG_LOADED);
}

void CTracelensFrm::OnAuxLists(const SAuxLists& lists) {
    {
        std::lock_guard<std::mutex> lock(m_keptLock);
        m_keptPairs = lists.pairs;
        m_keptTexts = lists.names;
    }
    Post(WM_FRAME_AUX_LISTS);
}

// --- Bookmark events ---------------------------------------------------------------------------

void CTracelensFrm::OnBookmarkAdded(uint64_t number) {
    // A bookmark on another page needs no mark now; MarkPageBookmarks sets it when that page is
    // shown.
    const int row = InPage(number) ? RowOfNumber(number) : -1;
    if (row >= 0)
        m_pListCtrl->SetRowMark(row, CLogViewListCtrl::kMarkColor);
    // The first bookmark enables the commands that need one, such as Next Bookmark.
    UpdateActions();
}

void CTracelensFrm::OnBookmarkDescriptionChanged(uint64_t, const std::string&) {}

void CTracelensFrm::OnBookmarkRemoved(uint64_t number) {
    const int row = InPage(number) ? RowOfNumber(number) : -1;
    if (row >= 0)
        m_pListCtrl->ClearRowMark(row);
    // With the last bookmark gone, those commands go off again.
    UpdateActions();
}

void CTracelensFrm::OnAllBookmarksRemoved() {
    // Reads the store to decide on each row, so it relies on the store being empty by the time
    // this event is raised.
    MarkPageBookmarks();
    UpdateActions();
}

// The target may be on a page not loaded yet, so this takes the way of any other go-to.
void CTracelensFrm::OnGotoBookmark(uint64_t number) { Post(WM_FRAME_GOTO_INDEX, number); }

void CTracelensFrm::OnBookmarksReloaded() {}

void CTracelensFrm::OnBookmarksAdded(const std::vector<uint64_t>& numbers) {
    for (uint64_t number : numbers) {
        const int row = InPage(number) ? RowOfNumber(number) : -1;
        if (row >= 0)
            m_pListCtrl->SetRowMark(row, CLogViewListCtrl::kMarkColor);
    }
    // Once for the whole batch, after the marks are set.
    UpdateActions();
}

void CTracelensFrm::OnBookmarksRemoved(const std::vector<uint64_t>& numbers) {
    for (uint64_t number : numbers) {
        const int row = InPage(number) ? RowOfNumber(number) : -1;
        if (row >= 0)
            m_pListCtrl->ClearRowMark(row);
    }
    UpdateActions();
}

// --- Same-message task (its worker thread) -----------------------------------------------------

void CTracelensFrm::OnBkSameProgress(uint64_t value) { Post(WM_FRAME_BKSAME_PROGRESS, value); }

void CTracelensFrm::OnBkSameBegin(uint64_t first, uint64_t last) {
    {
        // Stored before the message is posted, so the UI thread finds the range when it handles
        // it. Only the width matters to the progress window: 100 to 350 gives 250. If last lies
        // before first, 0 is used, as the unsigned difference would wrap.
        std::lock_guard<std::mutex> lock(m_keptLock);
        m_bkSameRange = last >= first ? last - first : 0;
    }
    Post(WM_FRAME_BKSAME_BEGIN);
}

void CTracelensFrm::OnBkSameEnd(uint64_t value, bool ok) {
    Post(WM_FRAME_BKSAME_END, value, ok ? 1 : 0);
}

void CTracelensFrm::OnBkSameFound(const std::vector<uint64_t>& numbers) {
    {
        std::lock_guard<std::mutex> lock(m_keptLock);
        // Each result replaces the one before it. HandleListsReady takes the numbers on the UI
        // thread, since adding bookmarks changes the list's marks.
        m_keptNumbers = numbers;
        m_keptTexts.clear();
    }
    Post(WM_FRAME_LISTS_READY);
}

// --- List owner --------------------------------------------------------------------------------

void CTracelensFrm::OnColumnLayoutChanged() { UpdateColumnsFromList(true, false); }

void CTracelensFrm::OnCellClicked(int row, int column, uint64_t number) {
    if (row < 0)
        return;
    // Kept for GetClickedMessage. A click also makes its column the one the search dialog looks
    // in, unless the column lies outside the header.
    m_nClickedNumber = static_cast<int64_t>(number);
    ShowPosition(static_cast<int64_t>(number));
    const QStringList& headers = m_pListCtrl->Model()->Columns();
    if (column >= 0 && column < headers.size())
        SetSearchColumn(headers[column].toStdString(), true);
}

bool CTracelensFrm::CanSyncMessage() { return IsReviewable(); }

// --- Keys, menus and activation ----------------------------------------------------------------

bool CTracelensFrm::eventFilter(QObject* watched, QEvent* event) {
    const bool mine = m_pListCtrl && (watched == m_pListCtrl || watched == m_pListCtrl->viewport());
    // The actions are refreshed and the frame's own menu is opened; popup returns at once.
    // Returning true keeps the list from handling the request as well.
    if (mine && event->type() == QEvent::ContextMenu) {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        UpdateActions();
        m_contextMenu->popup(menu->globalPos());
        return true;
    }
    if (!mine || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return CMDIChildWnd::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const int k = key->key();
    const bool press = event->type() == QEvent::KeyPress;
    // Keys the frame takes: the main window's shortcuts must not run them too.
    const bool consumed =
        (ctrl && (k == Qt::Key_G || k == Qt::Key_S || k == Qt::Key_F2 || k == Qt::Key_B)) ||
                          (!ctrl && (k == Qt::Key_PageUp || k == Qt::Key_PageDown ||
                                     k == Qt::Key_Home || k == Qt::Key_End || k == Qt::Key_Up ||
                                     k == Qt::Key_Down));
    // Qt sends ShortcutOverride ahead of a key press. Accepting it makes the key arrive here as a
    // normal press instead of setting off a shortcut elsewhere. Ctrl+F and F2 are accepted too,
    // although they are not in consumed: the frame acts on them but still lets the list see them.
    if (!press) {
        if (consumed || (ctrl && k == Qt::Key_F) || k == Qt::Key_F2)
            event->accept();
        return false;
    }
    if (ctrl && k == Qt::Key_F) {
        OnCommand(ID_TL_FIND);
        return false;
    }
    if (ctrl && k == Qt::Key_G) {
        // Posted, so the modal dialog opens after this key event has been dealt with and not from
        // inside the filter. Ctrl+F2 below does the same.
        Post(WM_FRAME_GOTO_DIALOG);
        return true;
    }
    // Swallowed without a command, so the list does not take it as typed input.
    if (ctrl && k == Qt::Key_S)
        return true;
    if (ctrl && k == Qt::Key_B) {
        // The menu's accelerator of View All Bookmarks.
        OnCommand(ID_TL_VIEW_BOOKMARKS);
        return true;
    }
    // Has to come before the plain F2 test, which does not look at Ctrl and would take this for
    // Next Bookmark.
    if (ctrl && k == Qt::Key_F2) {
        Post(WM_FRAME_INSERT_BOOKMARK);
        return true;
    }
    if (k == Qt::Key_F2) {
        OnCommand(shift ? ID_TL_PREV_BOOKMARK : ID_TL_NEXT_BOOKMARK);
        return false;
    }
    // F3 searches backwards and F4 forwards, without Ctrl or Shift, and only while no other search
    // is running.
    if ((k == Qt::Key_F3 || k == Qt::Key_F4) && !ctrl && !shift) {
        if (m_pSearchDlg && !m_pSearchDlg->IsSearching()) {
            if (k == Qt::Key_F3)
                m_pSearchDlg->SearchPrev(true);
            else
                m_pSearchDlg->SearchNext(true);
        }
        return false;
    }
    // Each key becomes a message for NavigateKey, which moves the selection and turns the page at
    // the edges. Returning true matters: the list would otherwise move its own current row in
    // addition.
    if (!ctrl) {
        switch (k) {
        case Qt::Key_PageUp:
            Post(WM_FRAME_KEY_PAGEUP);
            return true;
        case Qt::Key_PageDown:
            Post(WM_FRAME_KEY_PAGEDOWN);
            return true;
        case Qt::Key_Home:
            Post(WM_FRAME_KEY_HOME);
            return true;
        case Qt::Key_End:
            Post(WM_FRAME_KEY_END);
            return true;
        case Qt::Key_Up:
            Post(WM_FRAME_KEY_UP);
            return true;
        case Qt::Key_Down:
            Post(WM_FRAME_KEY_DOWN);
            return true;
        default:
            break;
        }
    }
    return false;
}

namespace {

// The frame's page is shown while its tab is the active one: the toolbar follows it.
void ShowModuleToolBar(bool show) {
    CModuleManager* manager = nullptr;
    QToolBar* toolBar = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_moduleLock);
        manager = g_manager;
        toolBar = g_toolBar;
    }
    // Before SetModule has been called both are null, and a frame can be shown or hidden without a
    // toolbar.
    if (manager && toolBar)
        manager->ShowToolBar(toolBar, show ? 1 : 0);
}

} // namespace

void CTracelensFrm::showEvent(QShowEvent* event) {
    CMDIChildWnd::showEvent(event);
    ShowModuleToolBar(true);
}

void CTracelensFrm::hideEvent(QHideEvent* event) {
    CMDIChildWnd::hideEvent(event);
    ShowModuleToolBar(false);
}
