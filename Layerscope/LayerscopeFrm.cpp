// The signalling viewer's frame: settings, the receive, loading and bus threads, the timer that
// moves queued rows into the list, play state, commands, find, copy, ASN.1 detail and exports.
#include "Layerscope/LayerscopeFrm.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/decoding/MessageReaderEx.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcIds.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

using namespace Layerscope;

namespace {

// Rows reach the list in one batch per tick, however fast the worker threads queue them.
constexpr int kTimerMs = 200;
// Used by position together with m_widths. The names are also keys in the settings file, so
// renaming or reordering them loses or swaps saved widths.
constexpr const char* kAttributeNames[5] = {"Index", "UETimeStamp", "Message", "SignalName",
                                            "PCTimeStamp"};

// A Windows colour keeps red in the low byte: 0x00FF8000 is red 0, green 128, blue 255. The top
// byte is ignored.
QColor FromWindowsColour(uint32_t c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Counts the detached threads of ShowAsn1Data. It is raised before a thread starts and lowered by
// a guard inside the thread, on whichever path it leaves.
std::atomic<int> g_asn1Workers{0};
std::mutex g_framesLock;
// Frames in order of construction, not owned. The constructor adds and the destructor removes,
// both under g_framesLock.
std::vector<CLayerscopeFrm*> g_frames;

// Uses the steady clock, so a change of the system time cannot upset the interval in OnTimer. The
// value is only good for differences.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Detached threads cannot be joined, so this count is how a caller learns whether one is still at
// work.
int LayerscopeAsn1Workers() {
    return g_asn1Workers.load();
}

// --- Model and list ----------------------------------------------------------------------------

int CLayerscopeListModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children in a table, so a valid parent gets 0.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CLayerscopeListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

QVariant CLayerscopeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<size_t>(index.row()) >= m_rows.size())
        return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return Q(row.Column(index.column()));
    case Qt::ForegroundRole:
        // Colour 0 means that none is set, and the text then takes the style sheet's colour. A row
        // therefore cannot ask for pure black.
        if (row.colour != 0)
            return FromWindowsColour(row.colour);
        return {};
    case Qt::BackgroundRole:
        return FromWindowsColour(kBackground);
    default:
        return {};
    }
}

QVariant CLayerscopeListModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    static const char* kNames[4] = {"Index", "UE Time", "Message", "PC Time"};
    if (role == Qt::DisplayRole && orientation == Qt::Horizontal && section >= 0 && section < 4)
        return QString::fromLatin1(kNames[section]);
    return {};
}

// Qt wants the inclusive range of new rows before they are added: 3 rows after 10 existing ones
// are 10 to 12. An empty batch would give a range that ends before it begins, hence the early
// return.
void CLayerscopeListModel::Append(std::vector<Row>&& rows) {
    if (rows.empty())
        return;
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
    for (Row& r : rows)
        m_rows.push_back(std::move(r));
    // rows still has its full size, because only its elements were moved from. The counter is not
    // lowered by RemoveFront or Clear, so it counts appended rows and not those present.
    m_appended += rows.size();
    endInsertRows();
}

void CLayerscopeListModel::RemoveFront(size_t count) {
    // Asking for more rows than there are empties the list, and the range below stays inside the
    // model.
    count = std::min(count, m_rows.size());
    if (count == 0)
        return;
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(count) - 1);
    m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(count));
    endRemoveRows();
}

void CLayerscopeListModel::Clear() {
    // A model reset makes the view drop its selection and current index together with the rows.
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

CLayerscopeList::CLayerscopeList(QWidget* parent)
    : QTableView(parent), m_model(new CLayerscopeListModel(this)) {
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    verticalHeader()->hide();
    // A fixed height spares the view from measuring rows by their content. The 24 pixels leave
    // room for the 20-pixel font below.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(24);
    horizontalHeader()->setStretchLastSection(false);
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    // Qt tries the families in turn, so a system without the first one still gets a font with
    // Chinese characters if one of the next two is installed.
    font.setFamilies({QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(20);
    setFont(font);
    setStyleSheet(QStringLiteral("QTableView { background-color: #1E1E1E; color: #E6E6E6; }"
                                 "QToolTip { max-width: 500px; }"));
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this] { Q_EMIT ColumnsResized(); });
}

// Qt gives the selected rows in no fixed order. The sort lets callers take front() as the topmost
// row, and makes CopyText follow the list from top to bottom.
std::vector<int> CLayerscopeList::SelectedRows() const {
    std::vector<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// A row outside the list just clears the selection. Otherwise one cell is selected, and the Rows
// flag widens that to the whole row.
void CLayerscopeList::SelectOnly(int row) {
    clearSelection();
    if (row < 0 || row >= m_model->rowCount())
        return;
    selectionModel()->select(m_model->index(row, 0),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Without a selection change: a modifier still held would toggle the row off again.
    selectionModel()->setCurrentIndex(m_model->index(row, 0), QItemSelectionModel::NoUpdate);
}

bool CLayerscopeList::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString text = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index), 30000);
        // Returning true ends the event here, so the view's own tool tip handling does not run as
        // well. The tip stays for at most 30 seconds and goes away when the mouse leaves the
        // cell's rectangle.
        return true;
    }
    return QTableView::viewportEvent(event);
}

// --- Document and view -------------------------------------------------------------------------

bool CLayerscopeDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument())
        return false;
    // The plain module name stands until SetDocTitle adds the name of a loaded log.
    SetTitle(kModuleName);
    return true;
}

CLayerscopeView::CLayerscopeView(QWidget* parent)
    : CView(parent), m_list(new CLayerscopeList(this)) {
    auto* layout = new QVBoxLayout(this);
    // No margins, because ApplyColumnWidths takes the view's width for the list's.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
}

// The frame does its real start-up in AttachView, since it needs the list; the constructor only
// prepares. Under a parent frame of another type the view stays an empty list.
void CLayerscopeView::OnInitialUpdate() {
    if (auto* frame = dynamic_cast<CLayerscopeFrm*>(GetParentFrame()))
        frame->AttachView(this);
}

// The widths are percentages of the view's width without the scroll bar: 6 percent of 1000 pixels
// is 60. They are kept so that resizeEvent can work out the pixels again. The fifth value has no
// column in the list.
void CLayerscopeView::ApplyColumnWidths(const int widths[5]) {
    std::copy(widths, widths + 5, m_widths);
    // The list fills the view; its own viewport may not have its new size yet.
    const int client = width() - m_list->verticalScrollBar()->sizeHint().width();
    // The header stays silent while code sets the widths. Otherwise each change would send
    // ColumnsResized and make the frame write its settings file.
    const QSignalBlocker block(m_list->horizontalHeader());
    for (int i = 0; i < 4; ++i)
        m_list->setColumnWidth(i, client * m_widths[i] / 100);
}

void CLayerscopeView::resizeEvent(QResizeEvent* event) {
    CView::resizeEvent(event);
    ApplyColumnWidths(m_widths);
}

// --- Frame -------------------------------------------------------------------------------------

CLayerscopeFrm::CLayerscopeFrm() : m_registration(this, this) {
    // The timer is only prepared here. AttachView starts it once there is a list to fill.
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CLayerscopeFrm::OnTimer);
    std::lock_guard<std::mutex> lock(g_framesLock);
    g_frames.push_back(this);
}

// Returns the oldest living frame or null. The lock covers the lookup, not what the caller does
// with the pointer afterwards.
CLayerscopeFrm* CLayerscopeFrm::FirstFrame() {
    std::lock_guard<std::mutex> lock(g_framesLock);
    return g_frames.empty() ? nullptr : g_frames.front();
}

// The order matters. The frame leaves g_frames first, so FirstFrame no longer returns it, and
// m_destroying makes OnMessageReceived turn new messages away. The threads stop next, because they
// use the queues, the receiver and the events of this object. After that come the settings, the
// receivers, the dialogs, and last the references still held by the queue.
CLayerscopeFrm::~CLayerscopeFrm() {
    {
        std::lock_guard<std::mutex> lock(g_framesLock);
        g_frames.erase(std::remove(g_frames.begin(), g_frames.end(), this), g_frames.end());
    }
    m_destroying = true;
    m_registration.Release();
    m_timer->stop();
    StopLoadThread(5000);
    StopThreads();
    SaveCfgFile();
    m_imcReceiver.Unregister();
    if (m_receiver)
        m_receiver->Unregister();
    // These dialogs are created without a Qt parent, so nothing else deletes the ones still open.
    for (CAsn1Dlg* dialog : m_asn1Dialogs)
        delete dialog;
    m_asn1Dialogs.clear();
    delete m_search;
    {
        std::lock_guard<std::mutex> lock(m_imcLock);
        // Each queued message holds one reference, which the bus thread would have dropped after
        // handling it.
        for (CMessage* message : m_imcQueue)
            message->DecRef();
        m_imcQueue.clear();
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CLayerscopeFrm", "OnDestroy"),
                 "Destroy minivewer frame! ");
}

void CLayerscopeFrm::LoadConfigFile() {
    CXmlConfig* settings = CXmlConfig::Instance();
    if (!settings) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "LoadConfigFile"),
                     "reading config file error");
        return;
    }
    // Without the setting the viewer counts as offline. StartThreads, the trimming in OnTimer and
    // several commands depend on this flag.
    m_offline = !settings->GetAttributeBool("Common\\IsOnline", false);
    m_triggerDuplicate = settings->GetAttributeBool("Common\\TriggerDuplicate", false);
    m_atCommands = settings->GetAttributeBool("Layerscope\\ATCommands", false);
    m_reportLevel = settings->GetAttributeInt("Layerscope\\ReportLevel", 5);
    m_currentDevice = settings->GetAttributeInt("Layerscope\\CurrentDeviceID", 0);
    for (int i = 0; i < 5; ++i) {
        bool found = false;
        const int value = settings->GetAttributeInt(
            std::string("Layerscope\\columnwidth\\") + kAttributeNames[i], -1, &found);
        // Accepts 6 to 1999 and keeps the default width otherwise. SaveCfgFile writes 0 when it
        // has no width to give, and this check stops such a 0 from coming back as a column width.
        if (found && value >= 6 && value < 2000)
            m_widths[i] = value;
    }
    // SaveCfgFile writes widths only after this point, so a start without settings does not
    // overwrite stored ones.
    m_settingsLoaded = true;
}

void CLayerscopeFrm::SaveCfgFile() {
    CXmlConfig* settings = CXmlConfig::Instance();
    if (!settings)
        return;
    settings->SetAttributeBool("Layerscope\\ATCommands", m_atCommands);
    settings->SetAttributeInt("Layerscope\\ReportLevel", m_reportLevel);
    settings->SetAttributeInt("Layerscope\\CurrentDeviceID", m_currentDevice);
    if (m_settingsLoaded && m_list) {
        const int client = m_list->viewport()->width();
        for (int i = 0; i < 5; ++i) {
            int value = 0;
            // Turns pixels back into a rounded percentage: 333 of 1000 pixels give 33.3 + 0.5, cut
            // to 33. The fifth name has no column in the list and is written as 0, as are the
            // others while the viewport has no width.
            if (i < 4 && client > 0)
                value = static_cast<int>(m_list->columnWidth(i) * 100.0 / client + 0.5);
            settings->SetAttributeInt(std::string("Layerscope\\columnwidth\\") + kAttributeNames[i],
                                      value);
        }
    }
    if (!settings->Save())
        Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "SaveCfgFile"),
                     "encounter a error when saving config file !");
}

// Takes the first view only; a second one or null is ignored. The settings are read first because
// they decide which threads run, then come the bus and the receiver, then the threads, and then
// the state that was reached before this viewer opened.
void CLayerscopeFrm::AttachView(CLayerscopeView* view) {
    if (m_list || !view)
        return;
    m_view = view;
    m_list = view->List();
    Logging::Log(LOG_INFO, LOG_LOCATION("CLayerscopeFrm", "SetParamString"),
                 "Start parsing parameters ...");
    LoadConfigFile();
    view->ApplyColumnWidths(m_widths);
    m_list->installEventFilter(this);
    connect(m_list, &CLayerscopeList::ColumnsResized, this, [this] { SaveCfgFile(); });
    // The end row stands for no message, so a double click on it sends nothing. For other rows the
    // number goes out on the bus under this module's name, by which TranslateMessage knows its own
    // request again.
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!index.isValid())
            return;
        const Row& row = m_list->Model()->At(static_cast<size_t>(index.row()));
        if (!row.endRow)
            CImc().ShowMessage(row.number, kModuleName, 0);
    });

    for (uint32_t id :
         {IMC_NEWLOG_LOADED, IMC_DEVICE_CHANGED, IMC_DATABASE_CHANGED, IMC_LOADING_NEWLOG,
          IMC_SHOW_MESSAGE, IMC_START, IMC_PAUSE, IMC_STOP, IMC_CLEAR, IMC_UEVERSION})
        m_imcReceiver.Listen(id);
    // From here on OnMessageReceived may be called. Apart from IMC_LOADING_NEWLOG it only queues,
    // so a message that comes before StartThreads waits for the bus thread.
    m_imcReceiver.Register(this);
    m_receiver = std::make_unique<CKEVOMessageReceiver>();
    m_receiver->SetReceiverName(kModuleName);
    m_receiver->SetFifoOwnerName(kModuleName);
    m_receiver->Register(true);
    m_receiver->SetFIFOSize(3000);
    // A set m_pause means paused. The receive thread therefore starts idle and takes messages only
    // once the event is reset.
    m_pause.Set();
    StartThreads();

    const int state = CImc().GetPlayState();
    // State 0 is the start state in the coding of WM_LS_PLAY_STATE, so only a pause or stop that
    // happened earlier has to be applied.
    if (state != 0)
        OnWindowMessage(WM_LS_PLAY_STATE, static_cast<Platform::WPARAM>(state), 0);
    if (m_offline) {
        // A log may have been loaded before this viewer opened. The answered query joins the queue
        // and is handled like a new-log message. AddRef gives the queue its own reference, and the
        // DecRef below drops the creation reference in both cases, so a failed query frees itself.
        auto* query = new CMsgGetLoadedLogInf();
        if (CImc().GetLoadedLogInf(query, kModuleName)) {
            query->AddRef();
            std::lock_guard<std::mutex> lock(m_imcLock);
            m_imcQueue.push_back(query);
            m_imcNotEmpty.Set();
        }
        query->DecRef();
    } else {
        int status = 0;
        int protocol = 0;
        int commType = 0;
        if (CImc().GetCommInfo(0, status, protocol, commType)) {
            {
                std::lock_guard<std::mutex> lock(m_deviceLock);
                m_deviceStatus = status;
                m_deviceFlag = protocol;
            }
            if (status == 1) {
                // The device was connected before this viewer could hear of it, so the news is
                // made up here and takes the same path as a real one.
                auto* changed = new CMsgDeviceChanged();
                changed->m_nDevice = 0;
                changed->m_nStatus = 1;
                changed->m_nProtocol = protocol;
                std::lock_guard<std::mutex> lock(m_imcLock);
                m_imcQueue.push_back(changed); // its creation reference
                m_imcNotEmpty.Set();
            }
        }
    }
    m_timer->start(kTimerMs);
}

// The receive thread runs only online. Offline the rows come from the load thread, which
// WM_LS_LOAD starts. The bus thread runs in both modes.
void CLayerscopeFrm::StartThreads() {
    if (!m_offline) {
        m_receiveThread = Platform::Thread::Start(
            "LayerscopeReceive", kModuleName, [this](Platform::Event& stop) -> unsigned {
                Logging::Log(LOG_NOTICE, LOG_LOCATION("CLayerscopeFrm", "ReceiveThread"),
                             "Enter receive thread:0x%x", Platform::CurrentThreadId());
                // The reader and the history belong to this thread alone and last as long as it
                // does, so they need no lock and the duplicate check can look back across
                // messages.
                CMessageReaderEx reader;
                CDuplicateHistory history;
                const std::string folder = Platform::ProgramFolder();
                while (!stop.IsSet()) {
                    // The try sits inside the loop, so an exception ends one round and not the
                    // thread.
                    try {
                        // The branches below depend on this order: 0 is stop, 1 is paused, 2 is a
                        // waiting message. Another result, such as a timeout after a second, goes
                        // back to the stop check.
                        const int which = Platform::Event::WaitAny(
                            {&stop, &m_pause, &m_receiver->GetNotEmptyEvent()}, 1000);
                        if (which == 0)
                            break;
                        if (which == 1) {
                            // m_pause stays set for the whole pause, so the wait returns at once
                            // each time. Without the sleep this loop would use a full core.
                            std::this_thread::sleep_for(std::chrono::milliseconds(15));
                            continue;
                        }
                        if (which != 2)
                            continue;
                        CKEVOMessage* message = m_receiver->RemoveHead();
                        if (!message)
                            continue;
                        // A duplicate is reported and the device disabled, but the message still
                        // goes on to become a row. A negative length is raised to 0 first, since
                        // as a size_t it would be huge.
                        if (m_triggerDuplicate &&
                            history.CheckAndAdd(message->GetTargetTs(), message->GetPayload(),
                                                static_cast<size_t>(std::max(
                                                    0, static_cast<int>(message->GetLength()))))) {
                            DisableDeviceForDuplicate(
                                folder, message->m_Device, message->m_MessageNumber,
                                [this](const std::string& text) { PostBox(text); });
                        }
                        const auto begin = std::chrono::steady_clock::now();
                        Row row;
                        // Not each message gives a row. Those that do go into the queue and not
                        // into the list, because the model belongs to the UI thread and is filled
                        // in OnTimer.
                        if (BuildRow(*message, reader, m_atCommands, row))
                            m_rows.Push(std::move(row), false);
                        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - begin)
                                               .count();
                        if (spent > 300)
                            Logging::Log(LOG_WARN,
                                         LOG_LOCATION("CLayerscopeFrm", "ReceiveMessageFromServer"),
                                         "HandleMessage time: %u ms, Index:%llu",
                                         static_cast<unsigned>(spent),
                                         static_cast<unsigned long long>(message->m_MessageNumber));
                        message->Delete(kModuleName);
                    } catch (const std::exception&) {
                        Logging::Log(LOG_ERROR,
                                     LOG_LOCATION("CLayerscopeFrm", "ReceiveMessageFromServer"),
                                     "ReceiveMessageFromServer error:%d, restart this proc!", 0);
                    }
                }
                Logging::Log(LOG_NOTICE, LOG_LOCATION("CLayerscopeFrm", "ReceiveThread"),
                             "exit receive thread:0x%x", Platform::CurrentThreadId());
                return 0;
            });
    }
    // Handles bus messages one after another, so that the sender in OnMessageReceived is not held
    // up and two database reloads cannot overlap.
    m_imcThread = Platform::Thread::Start(
        "LayerscopeImc", kModuleName, [this](Platform::Event& stop) -> unsigned {
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CLayerscopeFrm", "MessageMainThread"),
                         "Enter Message thread:0x%x", Platform::CurrentThreadId());
            while (!stop.IsSet()) {
                if (Platform::Event::WaitAny({&stop, &m_imcNotEmpty}, 1000) != 1)
                    continue;
                CMessage* message = nullptr;
                {
                    std::lock_guard<std::mutex> lock(m_imcLock);
                    if (m_imcQueue.empty()) {
                        // The event is reset only under the lock and only when the queue is empty.
                        // Senders push and set it under the same lock, so a message cannot slip in
                        // between and be left without a wake-up.
                        m_imcNotEmpty.Reset();
                        continue;
                    }
                    message = m_imcQueue.front();
                    // The message leaves the queue under the lock but is handled after it is
                    // released, so a slow database reload does not block OnMessageReceived.
                    m_imcQueue.pop_front();
                }
                try {
                    TranslateMessage(message);
                } catch (const std::exception&) {
                    Logging::Log(LOG_ERROR, LOG_LOCATION("CLayerscopeFrm", "TranslateAllMessage"),
                                 "Error occur in TranslateAllMessage, reason is %d", 0);
                }
                // Placed after the catch, so the queue's reference is dropped whether or not the
                // handling threw.
                message->DecRef();
            }
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CLayerscopeFrm", "MessageMainThread"),
                         "Exit Message thread:0x%x", Platform::CurrentThreadId());
            return 0;
        });
}

// Pausing first keeps the receive thread from taking more messages during the wait of up to 15
// seconds for the bus thread. The bus thread goes first because it can reset m_pause.
void CLayerscopeFrm::StopThreads() {
    m_pause.Set();
    if (m_imcThread.IsValid() &&
        !m_imcThread.Stop(15000, LOG_LOCATION("CLayerscopeFrm", "StopIdleThread"),
                          "Wait Main Message timeout, Terminated Thread."))
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLayerscopeFrm", "StopIdleThread"),
                     "Wait Main Message timeout, Terminated Thread.");
    if (m_receiveThread.IsValid())
        m_receiveThread.Stop(2000, LOG_LOCATION("CLayerscopeFrm", "StopIdleThread"),
                             "Wait ReceiveThread timeout. ");
    // The queue is cleared after the threads that fill it have been told to stop, so rows pushed
    // during the wait go too.
    m_rows.Clear();
    Logging::Log(LOG_INFO, LOG_LOCATION("CLayerscopeFrm", "StopIdleThread"),
                 "Stop all Thread and clear data queue");
}

void CLayerscopeFrm::StopLoadThread(uint32_t ms) {
    if (m_loadThread.IsValid())
        m_loadThread.Stop(ms, LOG_LOCATION("CLayerscopeFrm", "StopLoadKVRThread"),
                          "Wait LoadKVRThread timeout. ");
}

void CLayerscopeFrm::StartLoadThread() {
    // Ends a load still under way, since two loaders would mix their rows in one queue.
    StopLoadThread(1000);
    m_pause.Reset();
    std::string path;
    uint64_t first = 0;
    uint64_t last = 0;
    {
        // Path and range are copied under the lock and captured by value, because the bus thread
        // may store another log while this load runs.
        std::lock_guard<std::mutex> lock(m_logLock);
        path = m_logPath;
        first = m_first;
        last = m_last;
    }
    const bool atRows = m_atCommands;
    m_loadThread = Platform::Thread::Start(
        "LayerscopeLoad", kModuleName,
        [this, path, first, last, atRows](Platform::Event& stop) -> unsigned {
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CLayerscopeFrm", "LoadKVRThread"),
                         "Enter LoadKVR thread:0x%x", Platform::CurrentThreadId());
            const auto stopped = [&stop] { return stop.IsSet(); };
            bool readError = false;
            // The stop check goes both to LoadLogRows and to Push, so a stop request is noticed
            // while reading and also while a row waits to enter the queue.
            LoadLogRows(
                path, first, last, atRows,
                [this, &stopped](Row&& row) { return m_rows.Push(std::move(row), true, stopped); },
                stopped, readError);
            if (readError)
                PostBox("Error reading log file");
            Logging::Log(LOG_NOTICE, LOG_LOCATION("CLayerscopeFrm", "LoadKVRThread"),
                         "exit LoadKVR thread:0x%x", Platform::CurrentThreadId());
            return 0;
        });
}

void CLayerscopeFrm::PostBox(const std::string& text) {
    // The worker goes on; the UI thread shows the box.
    auto* copy = new std::string(text);
    Platform::PostWindowMessage(Handle(), Platform::WM_USER + 3000, 0,
                                reinterpret_cast<Platform::LPARAM>(copy), [copy] { delete copy; });
}

// Before AttachView there is no receiver, and the answer is 0.
uint32_t CLayerscopeFrm::ReceiverDrops() const {
    return m_receiver ? m_receiver->GetDroppedCount() : 0;
}

// The swap hands over the measured times and leaves an empty vector, so each call returns the
// ticks since the one before. There is no lock: OnTimer fills the vector on the UI thread, and the
// caller must be there too.
std::vector<double> CLayerscopeFrm::TakeTickTimesMs() {
    std::vector<double> times;
    times.swap(m_tickMs);
    return times;
}

// Moves all that the threads have queued into the list. Rows are gathered into a batch, and a
// clear marker first flushes that batch and then empties the model. A queue of A, B, clear, C ends
// with just C in the list, and the order in which the threads queued things is kept.
void CLayerscopeFrm::OnTimer() {
    if (!m_list)
        return;
    const auto began = std::chrono::steady_clock::now();
    std::vector<CRowQueue::Entry> entries = m_rows.TakeAll();
    CLayerscopeListModel* model = m_list->Model();
    std::vector<Row> batch;
    const auto flush = [&] {
        if (batch.empty())
            return;
        model->Append(std::move(batch));
        // Append moves the rows out but leaves the vector at its size. Without this clear the
        // hollow rows would be appended again with the next batch.
        batch.clear();
        // Online the list drops its oldest rows so that it cannot grow without end. Offline it
        // keeps the whole log.
        if (!m_offline)
            model->RemoveFront(RowsToTrim(model->Size()));
    };
    for (CRowQueue::Entry& e : entries) {
        if (e.clear) {
            flush();
            model->Clear();
        } else {
            batch.push_back(std::move(e.row));
        }
    }
    flush();
    // Online the view follows the newest row. Offline it stays where the user is reading while the
    // log loads.
    if (!entries.empty() && !m_offline)
        m_list->scrollToBottom();
    // The cap keeps the samples from piling up when nobody collects them with TakeTickTimesMs.
    if (m_tickMs.size() < 100000)
        m_tickMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count());
    const uint64_t dropped = m_rows.TakeDropped();
    m_dropped += dropped;
    const int64_t now = NowMs();
    // Writes at most one warning per minute. Drops in between add up in m_dropped, and exchange(0)
    // reports the sum and starts a new count in one step.
    if (m_dropped != 0 && now - m_lastDropLog >= 60000) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "OnTimer"),
                     "%llu rows dropped from the full row queue",
                     static_cast<unsigned long long>(m_dropped.exchange(0)));
        m_lastDropLog = now;
    }
}

// Queues a marker instead of emptying the model. Rows queued before it vanish and rows queued
// after it stay, which a direct clear could not ensure while threads are pushing.
void CLayerscopeFrm::ClearList() {
    // Rows still queued belong to the list being cleared too.
    if (m_list && (m_list->Model()->Size() != 0 || m_rows.Size() != 0))
        m_rows.PushClear();
}

// Carries out what CPlayState decided. The receiver and the list are emptied before the receiver
// starts, so old messages do not turn up in a new run, and the pause is set before the receiver
// stops. If both pause flags were given, the reset would win because it comes last.
void CLayerscopeFrm::ApplyPlayActions(const CPlayState::Actions& a) {
    if (a.clearReceiver && m_receiver)
        m_receiver->RemoveAll();
    if (a.clearList)
        ClearList();
    if (a.startReceiver && m_receiver)
        m_receiver->StartReceiver();
    if (a.setPause)
        m_pause.Set();
    if (a.stopReceiver && m_receiver)
        m_receiver->StopReceiver();
    if (a.resetPause)
        m_pause.Reset();
    switch (a.timer) {
    case CPlayState::ETimer::Run:
        m_timer->start(kTimerMs);
        break;
    case CPlayState::ETimer::Idle:
    case CPlayState::ETimer::Kill:
        // Both cases stop the timer. Rows still queued stay in m_rows until the timer runs again.
        m_timer->stop();
        break;
    }
}

void CLayerscopeFrm::SetDocTitle() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        path = m_logPath;
    }
    // Online there is no file to name, and without a loaded log the plain title stays.
    if (!m_offline || path.empty())
        return;
    CDocument* document = GetActiveDocument();
    if (!document) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLayerscopeFrm", "SetDocTitle"),
                     "m_pMiniLogDoc is empty!");
        return;
    }
    // Looks for both kinds of separator: "/logs/day/a.bin" gives "a.bin", and a path without one
    // is used whole.
    const size_t slash = path.find_last_of("/\\");
    const std::string title = std::string(kModuleName) + " - " +
                              (slash == std::string::npos ? path : path.substr(slash + 1));
    Logging::Log(LOG_INFO, LOG_LOCATION("CLayerscopeFrm", "SetDocTitle"), "SetDocTitle :%s ",
                 title.c_str());
    document->SetTitle(title);
}

// Called by the bus, so it must return soon: it takes a reference, queues the message and leaves
// the work to TranslateMessage. The exception is IMC_LOADING_NEWLOG, which has to be finished
// before the return.
long CLayerscopeFrm::OnMessageReceived(CMessage* message) {
    if (!message || m_destroying)
        return 0;
    Logging::Log(LOG_DEBUG, LOG_LOCATION("CLayerscopeFrm", "OnMessageReceived"),
                 "start message receive:%d", static_cast<int>(message->GetMsgId()));
    if (message->GetMsgId() == IMC_LOADING_NEWLOG) {
        // The loader replaces the log once this returns: nothing of the old one may be read then.
        StopLoadThread(1000);
        {
            std::lock_guard<std::mutex> lock(m_deviceLock);
            m_deviceStatus = 0;
            m_deviceFlag = 0;
        }
        {
            std::lock_guard<std::mutex> lock(m_logLock);
            m_logPath.clear();
        }
        // Drops the rows of the old log still waiting, then queues a marker that empties the
        // visible list at the next tick.
        m_rows.Clear();
        m_rows.PushClear();
        // ShowAsn1Data looks this data up by message number, so what is left from the old log
        // could answer for a message of the new one.
        if (CConverterManager* manager = CConverterManager::Instance(0))
            manager->ClearASN1Data();
        return 0;
    }
    // The queue keeps its own reference, because the sender may drop its own as soon as this
    // returns.
    message->AddRef();
    std::lock_guard<std::mutex> lock(m_imcLock);
    m_imcQueue.push_back(message);
    m_imcNotEmpty.Set();
    return 0;
}

// Runs on the bus thread, so it changes the list and the title through posted messages. The
// receive thread is paused while the version is read. The list is cleared only if the version
// differs from the last one seen; without a manager the version counts as 0.
void CLayerscopeFrm::ReloadDatabase(bool fromLog) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CLayerscopeFrm", "OnMessageChangeDatabase"),
                 "Enter function OnMessageChangeDatabase");
    m_pause.Set();
    CConverterManager* manager = CConverterManager::Instance(0);
    const uint32_t version = manager ? manager->GetCpVersionFromFile() : 0;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_deviceLock);
        changed = version != m_deviceVersion;
        m_deviceVersion = version;
    }
    if (changed)
        Platform::PostWindowMessage(Handle(), WM_LS_CLEAR, 0, 0);
    Platform::PostWindowMessage(Handle(), WM_LS_TITLE, 0, 0);
    // Start is disabled while play is running, and only then does receiving go on. A viewer that
    // is paused or stopped stays so.
    if (!m_play.StartEnabled())
        m_pause.Reset();
    // With fromLog set, the caller posts WM_LS_LOAD itself after this returns, and a second post
    // here would load the log twice. Otherwise wParam 1 asks for a reload from the start, so that
    // rows already shown are decoded anew.
    if (m_offline && !fromLog) {
        std::lock_guard<std::mutex> lock(m_logLock);
        if (!m_logPath.empty())
            Platform::PostWindowMessage(Handle(), WM_LS_LOAD, 1, 0);
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CLayerscopeFrm", "OnMessageChangeDatabase"),
                 "Exit OnMessageChangeDatabase!");
}

// Runs on the bus thread. It picks the branch by the message's class, writes shared fields under
// their locks, and hands work on widgets to the UI thread by posting.
void CLayerscopeFrm::TranslateMessage(CMessage* message) {
    const uint32_t id = message->GetMsgId();
    Logging::Log(LOG_DEBUG, LOG_LOCATION("CLayerscopeFrm", "TranslateAllMessage"),
                 "Parsing message %d", static_cast<int>(id));
    if (auto* changed = dynamic_cast<CMsgDeviceChanged*>(message)) {
        // This viewer follows device 0 and ignores changes of the others.
        if (changed->m_nDevice == 0) {
            {
                std::lock_guard<std::mutex> lock(m_deviceLock);
                m_deviceStatus = changed->m_nStatus;
                m_deviceFlag = changed->m_nProtocol;
            }
            if (changed->m_nStatus == 1) {
                // Protocol 1 needs the database read again, and ReloadDatabase ends the pause
                // itself. For other protocols lifting the pause is enough.
                if (changed->m_nProtocol == 1)
                    ReloadDatabase(false);
                else if (!m_play.StartEnabled())
                    m_pause.Reset();
            }
        }
    } else if (auto* loaded = dynamic_cast<CMsgNewLogLoaded*>(message)) {
        auto* query = dynamic_cast<CMsgGetLoadedLogInf*>(message);
        // The answer to the frame's own query may say that no log is loaded and is then ignored. A
        // plain new-log message carries no such flag and is taken as it is.
        if (m_offline && (!query || query->m_bLoaded)) {
            {
                std::lock_guard<std::mutex> lock(m_logLock);
                m_logPath = loaded->m_strLogPath;
                m_first = loaded->m_nFirstMsgNumber;
                m_last = loaded->m_nLastMsgNumber;
            }
            bool reload = false;
            // Looks for device 0; the flag at the same position belongs to it. With devices {1, 0}
            // and flags {0, 1} it is found at position 1, its flag is 1, and the database is
            // reloaded. A missing flag counts as 0.
            for (size_t i = 0; i < loaded->m_arrDevices.size(); ++i) {
                if (loaded->m_arrDevices[i] != 0)
                    continue;
                std::lock_guard<std::mutex> lock(m_deviceLock);
                m_deviceStatus = 1;
                m_deviceFlag = i < loaded->m_arrFlags.size() ? loaded->m_arrFlags[i] : 0;
                reload = m_deviceFlag == 1;
            }
            // The reload finishes before WM_LS_LOAD is posted, so the load thread starts with the
            // new database in place.
            if (reload)
                ReloadDatabase(true);
            Platform::PostWindowMessage(Handle(), WM_LS_LOAD, 0, 0);
            Platform::PostWindowMessage(Handle(), WM_LS_TITLE, 0, 0);
        }
    } else if (auto* database = dynamic_cast<CMsgDatabaseChanged*>(message)) {
        if (database->m_nDevice == 0 && database->m_nOldVersion != database->m_nNewVersion)
            ReloadDatabase(false);
    } else if (auto* show = dynamic_cast<CMsgShowMessage*>(message)) {
        // Skips requests this viewer sent itself on a double click: that row is already in front
        // of the user.
        if (show->m_strModuleName != kModuleName)
            Platform::PostWindowMessage(Handle(), WM_LS_SHOW_MESSAGE,
                                        static_cast<Platform::WPARAM>(show->m_nMsgNumber), 0);
    } else if (auto* play = dynamic_cast<CMsgPlayControl*>(message)) {
        // A play command takes effect only in its forwarded form. OnCommand just sends the
        // request, so this viewer changes state when the bus passes it on, by the same path as a
        // command given elsewhere.
        if (play->m_bForwarded) {
            const int state = id == IMC_START ? 0 : id == IMC_PAUSE ? 1 : 2;
            Platform::PostWindowMessage(Handle(), WM_LS_PLAY_STATE,
                                        static_cast<Platform::WPARAM>(state), 0);
        }
    } else if (auto* clear = dynamic_cast<CMsgClear*>(message)) {
        if (clear->m_bForwarded)
            Platform::PostWindowMessage(Handle(), WM_LS_CLEAR, 0, 0);
    }
    Logging::Log(LOG_DEBUG, LOG_LOCATION("CLayerscopeFrm", "TranslateAllMessage"),
                 "parsing message done!");
}

// Runs on the UI thread, where the bus, load and ASN.1 threads post their requests. AttachView
// also calls it directly to apply the play state.
Platform::LRESULT CLayerscopeFrm::OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                                  Platform::LPARAM lParam) {
    switch (message) {
    case WM_LS_TITLE:
        SetDocTitle();
        return 0;
    case WM_LS_CLEAR:
        ClearList();
        return 0;
    case WM_LS_LOAD:
        if (wParam == 1) {
            // A database change reloads the log from its start.
            m_pause.Set();
            // The old loader stops before the queue is cleared, or it could push more old rows
            // behind the clear. With wParam 0 none of this is needed, since IMC_LOADING_NEWLOG has
            // already emptied the list.
            StopLoadThread(1000);
            m_rows.Clear();
            ClearList();
        }
        StartLoadThread();
        return 0;
    case WM_LS_DELETE:
        if (m_list) {
            if (wParam == 1)
                m_list->Model()->Clear();
            else if (wParam == 2)
                m_list->Model()->RemoveFront(kTrimStep);
        }
        return 0;
    case WM_LS_SHOW_MESSAGE:
        // Online the list is scrolled to the end with each batch of rows, so the jump is made only
        // offline.
        if (m_offline)
            ShowMessage(static_cast<uint64_t>(wParam));
        return 0;
    case WM_LS_PLAY_STATE:
        ApplyPlayActions(m_play.Apply(static_cast<int>(wParam)));
        return 0;
    case WM_LS_ASN1_CLOSED: {
        // The pointer is only compared until it is found in m_asn1Dialogs, so a second close
        // message for the same dialog does nothing.
        auto* dialog = reinterpret_cast<CAsn1Dlg*>(lParam);
        const auto it = std::find(m_asn1Dialogs.begin(), m_asn1Dialogs.end(), dialog);
        if (it != m_asn1Dialogs.end()) {
            m_asn1Dialogs.erase(it);
            dialog->deleteLater();
        }
        return 0;
    }
    case Platform::WM_USER + 3001: {
        // Takes ownership before the first return, so the text is freed also when the frame is
        // going away.
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
        if (!text || m_destroying)
            return 0;
        auto* dialog = new CAsn1Dlg(this, Q(*text));
        // Remembered until WM_LS_ASN1_CLOSED comes, so that the destructor can delete the dialogs
        // still open.
        m_asn1Dialogs.push_back(dialog);
        dialog->show();
        return 0;
    }
    case Platform::WM_USER + 3000: {
        std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
        if (text)
            Platform::ShowMessage(*text, kModuleName);
        return 0;
    }
    default:
        return 0;
    }
}

// Answers true only for the viewer's own commands. Find, ASN.1 data and the pcap export are
// offered offline only; clear, save and copy are offered in both modes.
bool CLayerscopeFrm::OnUpdateCommand(CCmdUI& ui) {
    switch (ui.id) {
    case ID_LS_START:
        ui.Enable(m_play.StartEnabled());
        return true;
    case ID_LS_PAUSE:
        ui.Enable(m_play.PauseEnabled());
        return true;
    case ID_LS_STOP:
        ui.Enable(m_play.StopEnabled());
        return true;
    case ID_LS_FIND:
    case ID_LS_SHOW_ASN1:
    case ID_LS_EXPORT_PCAP:
        ui.Enable(m_offline);
        return true;
    case ID_LS_CLEAR:
    case ID_LS_SAVE_TEXT:
    case ID_LS_COPY:
        ui.Enable(true);
        return true;
    default:
        return false;
    }
}

// The play and clear commands only go out on the bus; nothing changes here until they come back
// forwarded. The offline checks repeat those of OnUpdateCommand, so a command that arrives in some
// other way has no effect online.
bool CLayerscopeFrm::OnCommand(uint32_t id) {
    switch (id) {
    case ID_LS_START:
        CImc().Start(kModuleName);
        return true;
    case ID_LS_PAUSE:
        CImc().Pause(kModuleName);
        return true;
    case ID_LS_STOP:
        CImc().Stop(kModuleName);
        return true;
    case ID_LS_CLEAR:
        CImc().Clear(kModuleName);
        return true;
    case ID_LS_FIND:
        if (m_offline)
            OpenFind();
        return true;
    case ID_LS_SHOW_ASN1:
        if (m_offline)
            ShowAsn1Data();
        return true;
    case ID_LS_COPY:
        Copy();
        return true;
    case ID_LS_SAVE_TEXT:
        SaveAsText();
        return true;
    case ID_LS_EXPORT_PCAP:
        if (m_offline)
            ExportPcap();
        return true;
    default:
        return false;
    }
}

// Qt first asks with ShortcutOverride whether a widget wants the key; accepting it makes the key
// arrive as a plain KeyPress. Both events are caught, but the action runs on KeyPress only, or it
// would run twice. Only Ctrl alone counts, so Ctrl+Shift+C passes through. Online the three keys
// are swallowed without an action.
bool CLayerscopeFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::ControlModifier) {
            const int k = key->key();
            if (k == Qt::Key_S || k == Qt::Key_F || k == Qt::Key_C) {
                // Taken here, so that the main window's shortcuts (Ctrl+S packs the log) do not
                // run.
                event->accept();
                if (event->type() == QEvent::KeyPress) {
                    if (k == Qt::Key_F && m_offline)
                        OpenFind();
                    else if (k == Qt::Key_C && m_offline)
                        Copy();
                }
                return true;
            }
        }
    }
    return CMDIChildWnd::eventFilter(watched, event);
}

void CLayerscopeFrm::showEvent(QShowEvent* event) {
    CMDIChildWnd::showEvent(event);
    // The tool bar follows the frame's visibility; hideEvent takes it away again.
    LayerscopeShowToolBar(true);
}

void CLayerscopeFrm::hideEvent(QHideEvent* event) {
    CMDIChildWnd::hideEvent(event);
    LayerscopeShowToolBar(false);
}

void CLayerscopeFrm::contextMenuEvent(QContextMenuEvent* event) {
    if (!rect().contains(event->pos()))
        return;
    QMenu menu(this);
    QAction* asn1 = menu.addAction(QStringLiteral("Show ASN1 Data"));
    asn1->setEnabled(m_offline);
    menu.addSeparator();
    QAction* copy = menu.addAction(QStringLiteral("Copy"));
    // exec returns null when the menu is closed without a choice, and then neither branch below
    // matches.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == asn1)
        ShowAsn1Data();
    else if (chosen == copy)
        Copy();
}

// Builds tab-separated text from the selected rows, top to bottom. Each cell is followed by a tab,
// also the last one before the line end. Column 4 is copied too, though the list shows just
// columns 0 to 3.
std::string CLayerscopeFrm::CopyText() const {
    std::string text;
    if (!m_list)
        return text;
    for (int r : m_list->SelectedRows()) {
        const Row& row = m_list->Model()->At(static_cast<size_t>(r));
        for (int c = 0; c <= 4; ++c) {
            std::string cell = row.Column(c);
            // A tab or line break inside a cell would be taken for the end of the cell or row when
            // pasted, so it becomes a space.
            for (char& ch : cell)
                if (ch == '\t' || ch == '\n')
                    ch = ' ';
            text += cell + "\t";
        }
        text += "\n";
    }
    return text;
}

void CLayerscopeFrm::Copy() {
    const std::string text = CopyText();
    // With nothing selected the clipboard keeps what it had.
    if (!text.empty())
        QApplication::clipboard()->setText(Q(text));
}

// Finds a message by binary search, which needs the rows to be in ascending order of their
// numbers. If the number has no row, a neighbour is selected instead of nothing.
void CLayerscopeFrm::ShowMessage(uint64_t number) {
    if (!m_list)
        return;
    CLayerscopeListModel* model = m_list->Model();
    const int count = static_cast<int>(model->Size());
    if (count == 0)
        return;
    // The end row is last: it counts as above every number.
    const auto value = [&](int i) {
        const Row& r = model->At(static_cast<size_t>(i));
        return r.endRow ? kAllOnes : r.number;
    };
    int lo = 0;
    int hi = count - 1;
    int mid = hi / 2;
    // With numbers 10, 20, 30, 40 and 25 wanted, mid goes from 1 (20, too small) to 2 (30, too
    // large), then hi falls to 1 below lo and mid ends at 1, the row with 20.
    while (lo < hi && value(mid) != number) {
        if (value(mid) < number)
            lo = mid + 1;
        else
            hi = mid - 1;
        mid = (lo + hi) / 2;
    }
    mid = std::clamp(mid, 0, count - 1);
    m_list->scrollTo(model->index(mid, 0), QAbstractItemView::PositionAtCenter);
    m_list->SelectOnly(mid);
    m_list->setFocus();
    raise();
}

void CLayerscopeFrm::OpenFind() {
    // While the dialog is open, another Ctrl+F leaves the place of the running search alone.
    if (m_search && m_search->isVisible())
        return;
    if (!m_search)
        m_search = new CLayerscopeSearch(this);
    const std::vector<int> selected = m_list ? m_list->SelectedRows() : std::vector<int>();
    // A new search begins just below the topmost selected row, or at the top when nothing is
    // selected.
    m_searchNext = selected.empty() ? 0 : selected.front() + 1;
    const QSize size = m_search->sizeHint();
    // Centres the dialog across the frame and puts its bottom edge at three quarters of the
    // height. In a frame 800 wide, a dialog of 300 starts at 250.
    const QPoint at =
        mapToGlobal(QPoint((width() - size.width()) / 2, height() * 3 / 4 - size.height()));
    m_search->move(at);
    m_search->show();
}

// Searches row by row from the selection or from m_searchNext, selects the first hit and remembers
// the row after it in the search direction. It does not wrap round.
bool CLayerscopeFrm::Find(const std::string& text, bool forward, bool matchCase) {
    if (!m_list || text.empty())
        return false;
    const QString needle = Q(text);
    const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const int step = forward ? 1 : -1;
    const std::vector<int> selected = m_list->SelectedRows();
    int row = m_searchNext;
    // The selection takes precedence over the remembered place. After a forward hit in row 7
    // m_searchNext is 8, but Find Previous starts at 7 - 1 = 6. A row the user has clicked since
    // becomes the new start in the same way.
    if (!selected.empty() && selected.front() != m_searchNext)
        row = selected.front() + step;
    CLayerscopeListModel* model = m_list->Model();
    for (; row >= 0 && row < static_cast<int>(model->Size()); row += step) {
        const Row& r = model->At(static_cast<size_t>(row));
        // Goes beyond the four visible columns, so a row can match by text that the list does not
        // show.
        for (int c = 0; c <= 5; ++c) {
            if (Q(r.Column(c)).contains(needle, cs)) {
                m_list->SelectOnly(row);
                m_list->scrollTo(model->index(row, 0));
                m_list->setFocus();
                m_searchNext = row + step;
                return true;
            }
        }
    }
    // Without a hit the selection and m_searchNext stay as they were, so a search the other way
    // goes on from the same place.
    return false;
}

// Decodes the topmost selected row on a thread of its own and shows the text when it comes back.
// The end row has no message and is skipped.
void CLayerscopeFrm::ShowAsn1Data() {
    if (!m_list)
        return;
    const std::vector<int> selected = m_list->SelectedRows();
    if (selected.empty())
        return;
    const Row& row = m_list->Model()->At(static_cast<size_t>(selected.front()));
    if (row.endRow)
        return;
    const uint64_t number = row.number;
    // The thread gets the number and the window handle by value and not this, because the frame
    // may be gone before the decoding ends.
    const Platform::WindowHandle self = Handle();
    // tshark may take its start-up time or hang: the UI never waits for it.
    ++g_asn1Workers;
    std::thread([number, self] {
        // Lowers the counter on each way out of the thread, the early returns included.
        struct Done {
            ~Done() { --g_asn1Workers; }
        } done;
        CConverterManager* manager = CConverterManager::Instance(0);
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
        // Ownership passes to the posted message: the handler for WM_USER + 3001 frees the text,
        // and the last argument is there for a message that is not delivered.
        std::string* raw = text.release();
        Platform::PostWindowMessage(self, Platform::WM_USER + 3001, 0,
                                    reinterpret_cast<Platform::LPARAM>(raw), [raw] { delete raw; });
    }).detach();
}

void CLayerscopeFrm::SaveAsText() {
    // Paused before the file dialog opens, so no new rows arrive while the user chooses a name and
    // the file is written. The resume at the end also runs after a cancel.
    ApplyPlayActions(m_play.PauseForExport());
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save As Text"), QString(), QStringLiteral("Text Files (*.txt)"));
    if (!path.isEmpty()) {
        std::string file = path.toStdString();
        // Looks for a dot in the last part of the path only: "/a.b/log" becomes "/a.b/log.txt",
        // while "/a.b/log.csv" stays. Without a slash, npos + 1 is 0 and the whole name is
        // searched.
        if (file.find('.', file.find_last_of('/') + 1) == std::string::npos)
            file += ".txt";
        if (!WriteTextExport(file, m_list ? m_list->Model()->Rows() : std::vector<Row>(), false))
            Platform::ShowMessage("Failed to create file", kModuleName);
    }
    ApplyPlayActions(m_play.ResumeAfterExport());
}

bool CLayerscopeFrm::SaveAsTextDir(const std::string& path) {
    // The call may come from another thread. That thread waits until the UI thread has done the
    // work, which is why the lambda can take its locals by reference. On the UI thread itself a
    // blocking queued call would wait for ever, hence the check.
    if (!Platform::IsUiThread()) {
        // The caller holds no lock; the UI thread does the work.
        bool result = false;
        QMetaObject::invokeMethod(
            this, [this, &path, &result] { result = SaveAsTextDir(path); },
            Qt::BlockingQueuedConnection);
        return result;
    }
    ApplyPlayActions(m_play.PauseForExport());
    // The qualified name picks the free function; without it this member would call itself.
    const bool ok =
        Layerscope::SaveAsTextDir(path, m_list ? m_list->Model()->Rows() : std::vector<Row>());
    ApplyPlayActions(m_play.ResumeAfterExport());
    return ok;
}

// Reads the log file and not the list, so rows do not matter here. A worker thread does the export
// while this one keeps the progress dialog alive.
void CLayerscopeFrm::ExportPcap() {
    QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Export As pcap file"),
                                                  QString(), QStringLiteral("Pcap Files (*.pcap)"));
    if (chosen.isEmpty())
        return;
    std::string path = chosen.toStdString();
    if (path.find('.', path.find_last_of('/') + 1) == std::string::npos)
        path += ".pcap";
    std::string log;
    uint64_t first = 0;
    uint64_t last = 0;
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        log = m_logPath;
        first = m_first;
        last = m_last;
    }
    std::vector<uint32_t> ids;
    // Device 255 is looked up through manager 0. A name the manager does not know is left out of
    // ids, and without a manager ids stays empty.
    if (CConverterManager* manager =
            CConverterManager::Instance(m_currentDevice == 255 ? 0 : m_currentDevice)) {
        for (const char* name : {"PsifDumpUlPacket_1", "PsifDumpDLPacket_1"}) {
            uint32_t module = 0;
            uint32_t id = 0;
            if (manager->VantraceNameToID("PS_DUMP", name, module, id, 1))
                ids.push_back(id);
        }
    }
    QProgressDialog progress(QStringLiteral("Exporting packets..."), QStringLiteral("Cancel"), 0,
                             1000, this);
    progress.setWindowModality(Qt::WindowModal);
    std::atomic<int> done{0};
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    PcapExportResult result;
    // The worker uses locals by reference, so this function must not return before the join. Its
    // callback reports progress in thousandths, matching the dialog's range of 0 to 1000, and
    // returns false once the user has cancelled.
    std::thread worker([&] {
        result = Layerscope::ExportPcap(log, first, last, ids, path, [&](int perMille) {
            done = perMille;
            return !cancel.load();
        });
        // Set after result is complete. result itself is read only after the join.
        finished = true;
    });
    // Cancelling only raises a flag; the loop goes on until the worker has noticed it and ended.
    while (!finished) {
        progress.setValue(done);
        if (progress.wasCanceled())
            cancel = true;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    worker.join();
    progress.reset();
    if (!result.opened) {
        Platform::ShowMessage("failed to open file " + log, kModuleName);
        return;
    }
    if (result.readError)
        Platform::ShowMessage("Error reading log file", kModuleName);
    Platform::ShowMessage(result.failed != 0 ? "Export SN Trace to pcap file failed!"
                                             : "Export SN Trace to pcap file succeeded!",
                          kModuleName);
}

// --- Dialogs -----------------------------------------------------------------------------------

CAsn1Dlg::CAsn1Dlg(CLayerscopeFrm* frame, const QString& text)
    : CThemedDialog(8005, nullptr), m_frame(frame->Handle()), m_edit(new QPlainTextEdit(this)) {
    setWindowTitle(QStringLiteral("ASN1 Data"));
    setModal(false);
    m_edit->setReadOnly(true);
    m_edit->setPlainText(text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(m_edit);
    resize(640, 480);
}

CAsn1Dlg::~CAsn1Dlg() = default;

QString CAsn1Dlg::Text() const {
    return m_edit->toPlainText();
}

// Tells the frame to forget and delete this dialog. It posts to a stored window handle, so it does
// not touch the frame object, and the deletion happens after this call has returned.
void CAsn1Dlg::done(int result) {
    CThemedDialog::done(result);
    Platform::PostWindowMessage(m_frame, WM_LS_ASN1_CLOSED, 0,
                                reinterpret_cast<Platform::LPARAM>(this));
}

CLayerscopeSearch::CLayerscopeSearch(CLayerscopeFrm* frame)
    : CThemedDialog(8002, frame), m_frame(frame), m_combo(new QComboBox(this)),
      m_matchCase(new QCheckBox(QStringLiteral("Match Case"), this)) {
    setWindowTitle(QStringLiteral("Layerscope Find"));
    setModal(false);
    // A tool window stays above its parent without blocking it, so the list can be used while
    // searching.
    setWindowFlag(Qt::Tool);
    m_combo->setEditable(true);
    m_combo->setMinimumWidth(240);
    auto* previous = new QPushButton(QStringLiteral("Find Previous"), this);
    auto* next = new QPushButton(QStringLiteral("Find Next"), this);
    previous->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(QStringLiteral("Find what:"), this));
    row->addWidget(m_combo, 1);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(m_matchCase);
    buttons->addStretch();
    buttons->addWidget(previous);
    buttons->addWidget(next);
    layout->addLayout(buttons);
    connect(previous, &QPushButton::clicked, this,
            [this] { Search(m_combo->currentText(), false, m_matchCase->isChecked()); });
    connect(next, &QPushButton::clicked, this,
            [this] { Search(m_combo->currentText(), true, m_matchCase->isChecked()); });
}

// Puts the text at the head of the history and then searches. An empty text leaves the history
// alone, and since Find refuses it, the end message appears.
bool CLayerscopeSearch::Search(const QString& text, bool forward, bool matchCase) {
    if (!text.isEmpty()) {
        // MatchFixedString ignores case unless told otherwise. With the flag, "abc" and "ABC" stay
        // separate entries, and a repeated text moves to the top instead of appearing twice.
        const int existing = m_combo->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        if (existing >= 0)
            m_combo->removeItem(existing);
        // Makes room before the insert, so the history never holds more than ten entries: of ten
        // the last goes, nine remain, and the new one is the tenth.
        if (m_combo->count() >= 10)
            m_combo->removeItem(9);
        m_combo->insertItem(0, text);
        m_combo->setCurrentIndex(0);
    }
    if (m_frame->Find(text.toStdString(), forward, matchCase))
        return true;
    Platform::ShowMessage("find reached the end of the search!", kModuleName);
    return false;
}

// Returns the entries from newest to oldest, as Search inserts at the top.
QStringList CLayerscopeSearch::History() const {
    QStringList items;
    for (int i = 0; i < m_combo->count(); ++i)
        items << m_combo->itemText(i);
    return items;
}
