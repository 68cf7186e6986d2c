// The trace viewer's document, view and child frame. The frame owns one window's logic (online
// or offline), bookmarks, search, save and dialogs; it turns commands and keys into actions and
// moves the events of other threads to the UI thread as window messages.
#pragma once

#include "Cores/common/Document.h"
#include "Cores/common/MDIChildWnd.h"
#include "Cores/common/View.h"
#include "Platform/ui/WindowMessage.h"
#include "Tracelens/BkSameMsgTask.h"
#include "Tracelens/Bookmark.h"
#include "Tracelens/ListOwner.h"
#include "Tracelens/SearchFrame.h"
#include "Tracelens/TracelensEvents.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLogViewListCtrl;
class CModuleManager;
class COfflineLogic;
class COnlineLogic;
class CSaveLogLogic;
class CLogConvertProgressWnd;
class CSearchLogic;
class CDlgSearch;
class CBookmarkViewerDlg;
class CBkSameMsgTask;
class CVantraceFilterDlg;
class CProgressWnd;
class CASN1DataDlg;
class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QTimer;
class QToolBar;

// The frame's window messages.
enum : uint32_t {
    WM_FRAME_KEY_UP = 1134,
    WM_FRAME_KEY_DOWN = 1135,
    WM_FRAME_KEY_PAGEUP = 1136,
    WM_FRAME_KEY_PAGEDOWN = 1137,
    WM_FRAME_KEY_HOME = 1138,
    WM_FRAME_KEY_END = 1139,
    WM_FRAME_SET_STATUS = 1224,
    WM_FRAME_GOTO_INDEX = 1244,
    WM_FRAME_SHOW_GOTO_ROW = 1245,
    WM_FRAME_INSERT_BOOKMARK = 1246,
    WM_FRAME_GOTO_DIALOG = 1247,
    WM_FRAME_OUT_OF_RANGE = 1248,
    WM_FRAME_CLEAR_LIST = 1249,
    WM_FRAME_REFRESH_PAGE = 1250,
    WM_FRAME_LISTS_READY = 1252,
    WM_FRAME_LOAD_BEGIN = 1253,
    WM_FRAME_LOAD_END = 1254,
    WM_FRAME_REACH_BEGIN = 1255,
    WM_FRAME_REACH_END = 1256,
    WM_FRAME_PREV_FILE = 1257,
    WM_FRAME_NEXT_FILE = 1258,
    WM_FRAME_NOTHING_TO_SHOW = 1259,
    WM_FRAME_START = 1334,
    WM_FRAME_PAUSE = 1335,
    WM_FRAME_STOP = 1336,
    WM_FRAME_CLEAR = 1338,
    WM_FRAME_LOG_RESET = 1374,
    WM_FRAME_DB_CHANGED = 1375,
    WM_FRAME_DEVICE_UP = 1376,
    WM_FRAME_CREATE_FILTER_SETS = 1377,
    WM_FRAME_BKSAME_ABORT = 1394,
    WM_FRAME_BKSAME_BEGIN = 1398,
    WM_FRAME_BKSAME_PROGRESS = 1399,
    WM_FRAME_BKSAME_END = 1400,
    WM_FRAME_APPLY_FILTERS = 1402,
    WM_FRAME_UPDATE_TITLE = 1425,
    WM_FRAME_ASN1_CLOSED = 1426,
    // Work of the bus thread queued to the UI thread.
    WM_FRAME_LOADING_NEW_LOG = 1427,
    WM_FRAME_NEW_LOG_LOADED = 1428,
    WM_FRAME_AUX_LISTS = 1429,
    WM_FRAME_ASN1_TEXT = 1430, // lParam: the decoded text (std::string*)
    WM_FRAME_BOX = 1431,       // lParam: a message box's text (std::string*)
};
// Posted to the search dialog with the log's first and last message numbers.
inline constexpr uint32_t WM_SEARCH_LOG_RANGE = 2027;

// The frame's commands (menu 324, context menu 308, toolbar 301).
enum : uint32_t {
    ID_TL_START = 31001,
    ID_TL_PAUSE = 31002,
    ID_TL_STOP = 31003,
    ID_TL_CLEAR = 31004,
    ID_TL_FIND = 31005,
    ID_TL_SHOW_FILTER = 31007,
    ID_TL_FILE_START = 31008,
    ID_TL_PREV_PAGE = 31009,
    ID_TL_NEXT_PAGE = 31010,
    ID_TL_FILE_END = 31011,
    ID_TL_PREV_FILE = 31012,
    ID_TL_NEXT_FILE = 31013,
    ID_TL_COPY = 31014,
    ID_TL_PASTE = 31015,
    ID_TL_SAVE_PAGE_TEXT = 31016,
    ID_TL_SAVE_ALL_TEXT = 31017,
    ID_TL_SAVE_ALL_CSV = 31018,
    ID_TL_SAVE_PAGE_TAB = 31019,
    ID_TL_SAVE_PAGE_COMMA = 31020,
    ID_TL_GOTO_INDEX = 31026,
    ID_TL_INSERT_BOOKMARK = 31027,
    ID_TL_VIEW_BOOKMARKS = 31028,
    ID_TL_NEXT_BOOKMARK = 31029,
    ID_TL_PREV_BOOKMARK = 31030,
    ID_TL_REMOVE_ALL_BOOKMARKS = 31031,
    ID_TL_IMPORT_BOOKMARKS = 31032,
    ID_TL_EXPORT_BOOKMARKS = 31033,
    ID_TL_BOOKMARK_SAME = 31034,
    ID_TL_COLUMN_FIRST = 31041, // 31041 .. 31051: the column set's columns
    ID_TL_COLUMN_LAST = 31051,
    ID_TL_SHOW_ASN1 = 31052,
};

class CTracelensDoc : public CDocument {
public:
    bool OnNewDocument() override;
};

class CTracelensView : public CView {
    Q_OBJECT
public:
    explicit CTracelensView(QWidget* parent = nullptr);
    ~CTracelensView() override;
    void OnInitialUpdate() override;
    CLogViewListCtrl* List() { return m_list; }

private:
    CLogViewListCtrl* m_list;
};

class CTracelensFrm : public CMDIChildWnd,
                      public IOfflineEvent,
                      public IOnlineEvent,
                      public IBookmarkEvent,
                      public IBkSameTaskEvent,
                      public IListOwner,
                      public ISearchFrame,
                      public Platform::IWindowMessageHandler {
    Q_OBJECT
public:
    static constexpr int kPageRows = 1000;
    static constexpr int kKeyPageRows = 30;
    static constexpr int kLiveTimerMs = 200;

    // A file dialog's request; the answer is the chosen path, empty when cancelled.
    struct SFileRequest {
        bool save = true;
        std::string title;
        std::string filter; // "Text Files (*.txt)"
        std::string defaultExtension;
        std::string proposedName; // a full path or a name in folder
        std::string folder;
    };
    using FileChooser = std::function<std::string(QWidget* parent, const SFileRequest& request)>;
    // Tests answer the file dialogs; null restores the real ones.
    static void SetFileChooser(FileChooser chooser);

    CTracelensFrm();
    ~CTracelensFrm() override;

    // The module's manager and its toolbar 301: set by the module's Init, cleared by its Term.
    static void SetModule(CModuleManager* manager, QToolBar* toolBar);
    // The open frames, oldest first.
    static std::vector<CTracelensFrm*> Frames();

    // The view hands its list and document over once; the viewer starts then.
    void AttachList(CLogViewListCtrl* list);
    void InitLogViewer();
    void InitBookmark(const std::string& logPath);

    // Commands.
    bool OnCommand(uint32_t id) override;
    bool OnUpdateCommand(CCmdUI& ui) override;
    // The action of a command id, null when the frame has none.
    QAction* Action(uint32_t id) const;
    // Re-evaluates every action's enabled and checked state.
    void UpdateActions();
    // The list's context menu (308) and the viewer's menu (324), built from the actions.
    QMenu* ContextMenu() const { return m_contextMenu; }
    QMenu* ViewerMenu() const { return m_viewerMenu; }

    Platform::LRESULT OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                      Platform::LPARAM lParam) override;
    Platform::WindowHandle Handle() const { return m_registration.Handle(); }
    bool Post(uint32_t message, Platform::WPARAM wParam = 0, Platform::LPARAM lParam = 0);

    // Services of the list, the search dialog, the found results and the bookmark viewer.
    void ShowPosition(int64_t number);
    void SyncShowMessage(uint64_t number);
    void SetSearchColumn(const std::string& column, bool set);
    void UpdateColumnsFromList(bool save, bool noRefresh);
    bool GetPageRange(uint64_t& first, uint64_t& last) const override;
    void SetFindCursor(uint64_t number) override;
    int64_t FindInPageForward(bool restart, const std::string& column) override;
    int64_t FindInPageBackward(bool restart, const std::string& column) override;
    void BeginBusy();
    void EndBusy();
    bool GetClickedMessage(uint64_t& number) const override;
    void EmptyTraceList() override;
    void PostGotoIndex(uint64_t number) override;
    void ShowLogEdgePage(bool last) override;
    CLogConvertProgressWnd* SaveProgress() const { return m_pConvertProgressWnd; }
    void ShowASN1Data(uint64_t number);
    void OnInsertBookmark();
    // The text of row's first "Message" column, empty without one.
    std::string GetMessageColumnText(int row) const;
    // Selects a row as a page shows it: visible, current, selected and focused.
    void SelectRow(int row, int column = 0);

    // Accessors.
    CLogViewListCtrl* List() const { return m_pListCtrl; }
    COnlineLogic* OnlineLogic() const { return m_pOnlineLogic.get(); }
    COfflineLogic* OfflineLogic() const { return m_pOfflineLogic.get(); }
    CSaveLogLogic* SaveLogLogic() const { return m_pSaveLogLogic; }
    CSearchLogic* SearchLogic() const { return m_pSearchLogic; }
    CDlgSearch* SearchDialog() const { return m_pSearchDlg; }
    CBookmarkViewerDlg* BookmarkViewer() const { return m_pBookmarkViewerDlg; }
    CBookmark* Bookmarks() const override { return m_pBookmark.get(); }
    CBkSameMsgTask* BkSameTask() const { return m_pBkSameMsgTask.get(); }
    CVantraceFilterDlg* FilterDialog() const { return m_pFilterDlg; }
    CProgressWnd* BkSameProgress() const { return m_wndProgress; }
    const std::vector<CASN1DataDlg*>& Asn1Dialogs() const { return m_vecAsn1Dlgs; }
    bool IsOnline() const { return m_bOnline; }
    // Offline, or online with the capture paused or stopped.
    bool IsReviewable() const override;
    bool IsBusy() const { return m_bBusy; }
    int PlayState() const { return m_nPlayState; }
    int64_t GotoIndex() const { return m_nGotoIndex; }
    QString StatusText() const;
    int64_t FindRow() const { return m_nFindRow; }
    int64_t FindColumn() const { return m_nFindColumn; }
    void SetFindRow(int64_t row, int64_t column) {
        m_nFindRow = row;
        m_nFindColumn = column;
    }

    // IOfflineEvent and IOnlineEvent (one body where the slots share a signature).
    void OnPageLoadBegin() override;
    void OnPageLoadEnd(uint64_t index, bool success) override;
    void OnNothingToShow() override;
    void OnShowPage(RowMap* rows, bool selectLast) override;
    void OnShowMessageNumber(uint64_t index) override;
    void OnGotoIndexLoaded(uint64_t index) override;
    void OnLogFileChanged(const std::string& name) override;
    void OnRequestPrevFile() override;
    void OnRequestNextFile() override;
    void OnIndexOutOfRange() override;
    void OnAppendRows(RowMap* rows) override;
    void OnDatabaseChanged(int device) override;
    void OnDeviceConnected(int device) override;
    void OnStart() override;
    void OnPause() override;
    void OnStop() override;
    void OnClear() override;
    void OnReachLogBegin() override;
    void OnReachLogEnd() override;
    void OnLoadingNewLog() override;
    void OnNewLogLoaded(const std::string& name, uint64_t first, uint64_t last) override;
    void OnAuxLists(const SAuxLists& lists) override;

    // IBookmarkEvent.
    void OnBookmarkAdded(uint64_t number) override;
    void OnBookmarkDescriptionChanged(uint64_t number, const std::string& text) override;
    void OnBookmarkRemoved(uint64_t number) override;
    void OnAllBookmarksRemoved() override;
    void OnGotoBookmark(uint64_t number) override;
    void OnBookmarksReloaded() override;
    void OnBookmarksAdded(const std::vector<uint64_t>& numbers) override;
    void OnBookmarksRemoved(const std::vector<uint64_t>& numbers) override;

    // IBkSameTaskEvent, called on the task's worker.
    void OnBkSameProgress(uint64_t value) override;
    void OnBkSameBegin(uint64_t first, uint64_t last) override;
    void OnBkSameEnd(uint64_t value, bool ok) override;
    void OnBkSameFound(const std::vector<uint64_t>& numbers) override;

    // IListOwner.
    void OnColumnLayoutChanged() override;
    void OnCellClicked(int row, int column, uint64_t number) override;
    bool CanSyncMessage() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void CreateActions();
    void AddRow(uint64_t number, const EventRow& row);
    void AddRows(RowMap* rows);
    void ShowPage(RowMap* rows, bool selectLast);
    void EmptyList();
    bool InPage(uint64_t number) const;
    int RowOfNumber(uint64_t number) const;
    int SelectedRow() const;
    void ReloadFromFirstRow();
    void NavigateKey(uint32_t message);
    void StartTimer();
    void StopTimer();
    void ShowBox(const std::string& text);
    std::string ChooseFile(const SFileRequest& request);
    void HandleNothingToShow();
    void HandleLoadingNewLog();
    void HandleNewLogLoaded(const std::string& name, uint64_t first, uint64_t last);
    void HandleListsReady();
    void PostToSearchDialog(uint32_t message, uint64_t first, uint64_t last);
    void MarkPageBookmarks();
    uint64_t SelectedNumber(bool& found) const;
    void FillSearchColumns();

    void OnStartCmd();
    void OnPauseCmd();
    void OnStopCmd();
    void OnClearCmd();
    void OnFind();
    void OnShowFilter();
    void OnFileStart();
    void OnPrevPage();
    void OnNextPage();
    void OnFileEnd();
    void OnPrevFile();
    void OnNextFile();
    void OnSavePage(const char* title, const std::string& separator);
    void OnSaveLogAsText();
    void OnSaveLogAsCSV();
    void SaveLog(int format);
    void OnGotoIndexDlg();
    void OnViewBookmarks();
    void OnNextBookmark();
    void OnPrevBookmark();
    void OnImportBookmarks();
    void OnExportBookmarks();
    void OnBookmarkSame();
    void OnShowASN1();
    std::vector<int> GetTraceDevices() const;

    Platform::CWindowRegistration m_registration;
    QStatusBar* m_wndStatusBar = nullptr;
    QLabel* m_statusLabel = nullptr;
    CLogViewListCtrl* m_pListCtrl = nullptr;
    std::unique_ptr<COnlineLogic> m_pOnlineLogic;
    std::unique_ptr<COfflineLogic> m_pOfflineLogic;
    CSaveLogLogic* m_pSaveLogLogic = nullptr;
    CLogConvertProgressWnd* m_pConvertProgressWnd = nullptr;
    CSearchLogic* m_pSearchLogic = nullptr;
    CDlgSearch* m_pSearchDlg = nullptr;
    CBookmarkViewerDlg* m_pBookmarkViewerDlg = nullptr;
    std::unique_ptr<CBookmark> m_pBookmark;
    std::unique_ptr<CBkSameMsgTask> m_pBkSameMsgTask;
    CVantraceFilterDlg* m_pFilterDlg = nullptr;
    CProgressWnd* m_wndProgress = nullptr;
    std::vector<CASN1DataDlg*> m_vecAsn1Dlgs;
    QTimer* m_timer = nullptr;
    std::map<uint32_t, QAction*> m_actions;
    QMenu* m_contextMenu = nullptr;
    QMenu* m_viewerMenu = nullptr;

    bool m_bOnline = true;
    int m_nPlayState = -1;
    bool m_bStart = false;
    bool m_bPause = true;
    bool m_bStop = true;
    bool m_bFileStart = true;
    bool m_bFileEnd = true;
    bool m_bPrevPage = true;
    bool m_bNextPage = true;
    bool m_bPrevFile = true;
    bool m_bNextFile = true;
    bool m_bBusy = false;
    int m_nRowCount = 0;
    int64_t m_nGotoIndex = -1;
    int64_t m_nFindRow = -1;
    int64_t m_nFindColumn = -1;
    std::string m_strLogName;
    bool m_bInitDone = false;
    int64_t m_nClickedNumber = -1;

    // Written by the bus thread and the same-message worker, read on the UI thread.
    mutable std::mutex m_keptLock;
    std::vector<uint64_t> m_keptNumbers;
    std::vector<std::string> m_keptTexts;
    std::vector<std::pair<uint32_t, uint32_t>> m_keptPairs;
    std::string m_pendingLogName;
    uint64_t m_pendingFirst = 0;
    uint64_t m_pendingLast = 0;
    uint64_t m_bkSameRange = 0;
};
