// The shell that feeds the trace list from a logic.
#include "Tracelens/TraceShellCtrl.h"

#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcMessages.h"
#include "Platform/ui/WindowMessage.h"
#include "Tracelens/ColumnData.h"
#include "Tracelens/LogViewListCtrl.h"
#include "Tracelens/MessageParser.h"
#include "Tracelens/NetworkAgent.h"
#include "Tracelens/OfflineLogic.h"
#include "Tracelens/OnlineLogic.h"
#include "Tracelens/TracelensLog.h"

#include <QMetaObject>

#include <cstddef>
#include <iterator>

// Connects one logic, online or offline, to the list and its model. Start puts the columns into
// the list, then creates the logic and registers this object as its sink. From then on the logic's
// events drive the list: OnShowPage replaces the rows, OnAppendRows adds live ones, and
// OnLoadingNewLog empties it. In online mode a timer calls the logic to process parsed messages,
// but it runs only once StartLive has started it.
CTraceShellCtrl::CTraceShellCtrl(CLogViewListCtrl* list, QObject* parent)
    : QObject(parent), m_list(list) {
    m_timer.setInterval(kLiveTimerMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_online)
            m_online->ProcessParsedMessage();
    });
}

CTraceShellCtrl::~CTraceShellCtrl() {
    // The order matters: the timer stops first so that no tick reaches a logic being freed, and
    // this object leaves the sink list before its logic goes, so it gets no events while it is
    // being destroyed.
    m_timer.stop();
    if (m_online) {
        m_online->RemoveSink(this);
        m_online.reset();
    }
    if (m_offline) {
        m_offline->RemoveSink(this);
        m_offline.reset();
    }
    // One viewer at a time: the next one builds the agent and the log again.
    CNetworkAgent::DestroyInstance();
    TracelensLog::Close();
}

void CTraceShellCtrl::Start(bool online) {
    CColumnData* columns = CColumnData::Instance();
    columns->LoadColumns();
    columns->Build();
    m_list->SetOwner(this);
    m_list->SetColumns(columns->GetShownColumns());
    if (online) {
        m_online = std::make_unique<COnlineLogic>();
        m_online->AddSink(this);
        // m_online is already set at this point, which matters because the callback may lead to
        // StartLive, and that uses it unchecked.
        m_online->InitOnlineLogic([this] {
            if (CImc().GetPlayState() == PLAYSTATE_STARTED)
                StartLive();
        });
        return;
    }
    m_offline = std::make_unique<COfflineLogic>();
    m_offline->AddSink(this);
    // If the logic cannot be set up, no page is asked for and the list stays empty with its
    // columns in place.
    if (m_offline->InitOfflineLogic())
        m_offline->LoadFirstPage();
}

// Needs the online logic to exist. Each timer tick then processes what the parser has made ready.
void CTraceShellCtrl::StartLive() {
    m_online->GetParser()->StartParsingThread();
    m_timer.start();
}

void CTraceShellCtrl::OnShowPage(RowMap* rows, bool) {
    CTraceListModel* model = m_list->Model();
    std::vector<CTraceListModel::SRow> page;
    page.reserve(rows->size());
    for (auto& [number, row] : *rows)
        page.push_back(model->MakeRow(number, std::move(row)));
    // The row contents were moved out above, so the map is cleared rather than handed back with
    // hollow entries.
    rows->clear();
    m_list->ResetRowData();
    model->ReplacePage(std::move(page));
}

// The arguments are ignored and the numbers are read from the model, so the page must be in place
// before this event. An empty list reports 0 rows, first 0 and last 0.
void CTraceShellCtrl::OnPageLoadEnd(uint64_t, bool) {
    const CTraceListModel* model = m_list->Model();
    const int rows = model->rowCount();
    const uint64_t first = rows ? model->Row(0)->number : 0;
    const uint64_t last = rows ? model->Row(rows - 1)->number : 0;
    if (m_pageShown)
        m_pageShown(rows, first, last);
}

void CTraceShellCtrl::OnGotoIndexLoaded(uint64_t index) {
    const CTraceListModel* model = m_list->Model();
    // Searches the loaded rows by message number, since a row's place says nothing about its
    // number. If the index is not among them, selection and scroll position stay as they were.
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->Row(r)->number == index) {
            m_list->selectRow(r);
            m_list->scrollTo(model->index(r, 0));
            m_list->SetCurrentCell(r, 0);
            break;
        }
}

void CTraceShellCtrl::OnAppendRows(RowMap* rows) {
    CTraceListModel* model = m_list->Model();
    // Past the wrap only the newest rows stay: the others are never made into list rows.
    const size_t count = rows->size();
    // For 1500 rows this gives 500, for 800 it gives 0. Comparing first avoids an unsigned
    // subtraction that would wrap. The callback below is still told the full 1500.
    const size_t skip = count > static_cast<size_t>(CTraceListModel::kWrapRows)
                            ? count - static_cast<size_t>(CTraceListModel::kWrapRows)
                            : 0;
    std::vector<CTraceListModel::SRow> batch;
    batch.reserve(count - skip);
    auto it = rows->begin();
    std::advance(it, static_cast<std::ptrdiff_t>(skip));
    for (; it != rows->end(); ++it)
        batch.push_back(model->MakeRow(it->first, std::move(it->second)));
    // The rows are left to the logic, which frees them off this thread.
    if (m_rowsAppended)
        m_rowsAppended(count);
    // Painting is held back because AppendRows may both remove and insert; the view then repaints
    // once for the whole batch.
    m_list->setUpdatesEnabled(false);
    model->AppendRows(std::move(batch));
    m_list->setUpdatesEnabled(true);
    m_list->scrollToBottom();
}

// When raised on another thread the call is queued, so the list may still hold its rows when this
// returns. Qt drops the queued call if this object is destroyed first.
void CTraceShellCtrl::OnLoadingNewLog() {
    // Raised on the bus thread: the list empties on its own thread.
    QMetaObject::invokeMethod(this, [this] {
        m_list->ResetRowData();
        m_list->Model()->Clear();
    });
}

void CTraceShellCtrl::OnColumnLayoutChanged() {
    CColumnData::Instance()->ApplyHeaderLayout(m_list->HeaderLayout());
}

bool CTraceShellCtrl::CanSyncMessage() {
    // Offline this is true without asking for the play state; online it is true only while play is
    // not in the started state.
    return !m_online || CImc().GetPlayState() != PLAYSTATE_STARTED;
}
