// The trace viewer's document, view and child frame.
#include "Tracelens/TracelensFrm.h"

#include "Cores/common/ModuleManager.h"
#include "Cores/services/XmlConfig.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/LogViewListCtrl.h"
#include "Tracelens/NetworkAgent.h"
#include "Tracelens/OfflineLogic.h"
#include "Tracelens/OnlineLogic.h"
#include "Tracelens/TracelensLog.h"

#include <QVBoxLayout>

#include <algorithm>

namespace {

std::mutex g_moduleLock;
CModuleManager* g_manager = nullptr;
QToolBar* g_toolBar = nullptr;
std::vector<CTracelensFrm*> g_frames;

} // namespace

bool CTracelensDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument())
        return false;
    SetTitle("Tracelens");
    return true;
}

CTracelensView::CTracelensView(QWidget* parent) : CView(parent), m_list(new CLogViewListCtrl(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    m_list->InitFont();
}

CTracelensView::~CTracelensView() = default;

void CTracelensView::OnInitialUpdate() {
    if (auto* frame = dynamic_cast<CTracelensFrm*>(GetParentFrame()))
        frame->AttachList(m_list);
}

void CTracelensFrm::SetModule(CModuleManager* manager, QToolBar* toolBar) {
    std::lock_guard<std::mutex> lock(g_moduleLock);
    g_manager = manager;
    g_toolBar = toolBar;
}

std::vector<CTracelensFrm*> CTracelensFrm::Frames() {
    std::lock_guard<std::mutex> lock(g_moduleLock);
    return g_frames;
}

CTracelensFrm::CTracelensFrm() : m_registration(this, this) {
    std::lock_guard<std::mutex> lock(g_moduleLock);
    g_frames.push_back(this);
}

CTracelensFrm::~CTracelensFrm() {
    m_registration.Release();
    {
        std::lock_guard<std::mutex> lock(g_moduleLock);
        g_frames.erase(std::remove(g_frames.begin(), g_frames.end(), this), g_frames.end());
    }
    if (m_pOnlineLogic)
        m_pOnlineLogic->RemoveSink(this);
    m_pOnlineLogic.reset();
    if (m_pOfflineLogic)
        m_pOfflineLogic->RemoveSink(this);
    m_pOfflineLogic.reset();
    CColumnData::DestroyInstance();
    CNetworkAgent::DestroyInstance();
    TracelensLog::Close();
}

void CTracelensFrm::AttachList(CLogViewListCtrl* list) {
    if (m_pListCtrl || !list)
        return;
    m_pListCtrl = list;
    InitLogViewer();
}

void CTracelensFrm::InitLogViewer() {
    CColumnData* columns = CColumnData::Instance();
    columns->LoadColumns();
    columns->Build();
    m_pListCtrl->SetOwner(this);
    m_pListCtrl->SetColumns(columns->GetShownColumns());
    CXmlConfig* settings = CXmlConfig::Instance();
    m_bOnline = settings ? settings->GetAttributeBool("Common\\IsOnline", false) : false;
    if (m_bOnline) {
        m_pOnlineLogic = std::make_unique<COnlineLogic>();
        m_pOnlineLogic->AddSink(this);
        m_pOnlineLogic->InitOnlineLogic();
        return;
    }
    m_pOfflineLogic = std::make_unique<COfflineLogic>();
    m_pOfflineLogic->AddSink(this);
    if (m_pOfflineLogic->InitOfflineLogic())
        m_pOfflineLogic->LoadFirstPage();
}
void CTracelensFrm::InitBookmark(const std::string&) {}
bool CTracelensFrm::OnCommand(uint32_t) { return false; }
bool CTracelensFrm::OnUpdateCommand(CCmdUI&) { return false; }
QAction* CTracelensFrm::Action(uint32_t) const { return nullptr; }
void CTracelensFrm::UpdateActions() {}
Platform::LRESULT CTracelensFrm::OnWindowMessage(uint32_t, Platform::WPARAM, Platform::LPARAM) {
    return 0;
}
bool CTracelensFrm::Post(uint32_t message, Platform::WPARAM wParam, Platform::LPARAM lParam) {
    return Platform::PostWindowMessage(Handle(), message, wParam, lParam);
}
void CTracelensFrm::ShowPosition(int64_t) {}
void CTracelensFrm::SyncShowMessage(uint64_t) {}
void CTracelensFrm::SetSearchColumn(const std::string&, bool) {}
void CTracelensFrm::UpdateColumnsFromList(bool, bool) {}
bool CTracelensFrm::GetPageRange(uint64_t&, uint64_t&) const { return false; }
void CTracelensFrm::SetFindCursor(uint64_t) {}
void CTracelensFrm::BeginBusy() {}
void CTracelensFrm::EndBusy() {}
void CTracelensFrm::ShowASN1Data(uint64_t) {}
void CTracelensFrm::OnInsertBookmark() {}
std::string CTracelensFrm::GetMessageColumnText(int) const { return {}; }
void CTracelensFrm::SelectRow(int, int) {}
bool CTracelensFrm::IsReviewable() const { return !m_bOnline || m_nPlayState == 1 || m_nPlayState == 2; }
QString CTracelensFrm::StatusText() const { return {}; }
void CTracelensFrm::OnPageLoadBegin() {}
void CTracelensFrm::OnPageLoadEnd(uint64_t, bool) {}
void CTracelensFrm::OnNothingToShow() {}
void CTracelensFrm::OnShowPage(RowMap* rows, bool) {
    CTraceListModel* model = m_pListCtrl->Model();
    std::vector<CTraceListModel::SRow> page;
    page.reserve(rows->size());
    for (auto& [number, row] : *rows)
        page.push_back(model->MakeRow(number, std::move(row)));
    rows->clear();
    m_pListCtrl->ResetRowData();
    model->ReplacePage(std::move(page));
}
void CTracelensFrm::OnShowMessageNumber(uint64_t) {}
void CTracelensFrm::OnGotoIndexLoaded(uint64_t) {}
void CTracelensFrm::OnLogFileChanged(const std::string&) {}
void CTracelensFrm::OnRequestPrevFile() {}
void CTracelensFrm::OnRequestNextFile() {}
void CTracelensFrm::OnIndexOutOfRange() {}
void CTracelensFrm::OnAppendRows(RowMap*) {}
void CTracelensFrm::OnDatabaseChanged(int) {}
void CTracelensFrm::OnDeviceConnected(int) {}
void CTracelensFrm::OnStart() {}
void CTracelensFrm::OnPause() {}
void CTracelensFrm::OnStop() {}
void CTracelensFrm::OnClear() {}
void CTracelensFrm::OnReachLogBegin() {}
void CTracelensFrm::OnReachLogEnd() {}
void CTracelensFrm::OnLoadingNewLog() {}
void CTracelensFrm::OnNewLogLoaded(const std::string&, uint64_t, uint64_t) {}
void CTracelensFrm::OnAuxLists(const SAuxLists&) {}
void CTracelensFrm::OnBookmarkAdded(uint64_t) {}
void CTracelensFrm::OnBookmarkDescriptionChanged(uint64_t, const std::string&) {}
void CTracelensFrm::OnBookmarkRemoved(uint64_t) {}
void CTracelensFrm::OnAllBookmarksRemoved() {}
void CTracelensFrm::OnGotoBookmark(uint64_t) {}
void CTracelensFrm::OnBookmarksReloaded() {}
void CTracelensFrm::OnBookmarksAdded(const std::vector<uint64_t>&) {}
void CTracelensFrm::OnBookmarksRemoved(const std::vector<uint64_t>&) {}
void CTracelensFrm::OnBkSameProgress(uint64_t) {}
void CTracelensFrm::OnBkSameBegin(uint64_t, uint64_t) {}
void CTracelensFrm::OnBkSameEnd(uint64_t, bool) {}
void CTracelensFrm::OnBkSameFound(const std::vector<uint64_t>&) {}
void CTracelensFrm::OnColumnLayoutChanged() {}
void CTracelensFrm::OnCellClicked(int, int, uint64_t) {}
bool CTracelensFrm::CanSyncMessage() { return IsReviewable(); }
bool CTracelensFrm::eventFilter(QObject* watched, QEvent* event) {
    return CMDIChildWnd::eventFilter(watched, event);
}
void CTracelensFrm::showEvent(QShowEvent* event) { CMDIChildWnd::showEvent(event); }
void CTracelensFrm::hideEvent(QHideEvent* event) { CMDIChildWnd::hideEvent(event); }
