/*
 * Builds the state pane for device 0 and the modem information dialog that it opens. Bus messages
 * arrive in OnMessageReceived, which filters them and posts them to the pane's own window;
 * OnWindowMessage then updates the rows and the database pane, so no widget is touched inside the
 * bus callback. OnInitDialog must run before OnTimer has any effect, because it fetches the
 * logger. It registers the bus receiver last, once the database pane that the messages feed has
 * been created.
 */
#include "Logger/LoggerUIOnline.h"

#include "Cores/common/UseCustomResource.h"
#include "Cores/logfile/DevInf.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/SystemInfo.h"
#include "Cores/services/logging/Logging.h"
#include "Logger/DeviceDBPane.h"
#include "Logger/Logger.h"
#include "Logger/LoggerPaneLogic.h"
#include "Logger/LoggerSettingsDlg.h"
#include "ORVA/ButtonST.h"
#include "Platform/Paths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cinttypes>

namespace {

constexpr const char* kModuleFile = "libLogger.so";

// Stores the numeric control id as the Qt object name, so the widget can be found by that number,
// and hands the widget back so that creating and naming it fit in one expression.
template <typename T> T* Named(T* widget, unsigned id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

} // namespace

// --- The modem's information
// ----------------------------------------------------------------------------------

CUEInformationDialog::CUEInformationDialog(QWidget* parent) : CThemedDialog(IDD, parent) {
    setWindowTitle(QStringLiteral("UE Information"));
    auto* form = new QFormLayout(this);
    m_pDevice = Named(new QComboBox(this), 10162);
    form->addRow(QStringLiteral("Device ID:"), m_pDevice);
    // The row order decides the index in m_pFields, and OnSelChange writes texts by that same
    // index. Moving a row here would put a value beside the wrong label.
    static const struct {
        const char* label;
        unsigned id;
    } fields[8] = {{"RAT mode:", 10157},        {"SIM type:", 10161},      {"CP Version:", 10158},
                   {"MSA Version:", 10159},     {"Board Version:", 10160}, {"Platform Stream:", 10163},
                   {"Protocol Stream:", 10164}, {"MSA Stream:", 10165}};
    for (int i = 0; i < 8; ++i) {
        m_pFields[i] = Named(new QLineEdit(this), fields[i].id);
        m_pFields[i]->setReadOnly(true);
        form->addRow(QString::fromLatin1(fields[i].label), m_pFields[i]);
    }
    connect(m_pDevice, &QComboBox::currentIndexChanged, this, [this] { OnSelChange(); });
}

bool CUEInformationDialog::OnInitDialog() {
    // Clearing and refilling the box changes its current index, and each change would run a query
    // through OnSelChange. Signals stay blocked so that only the explicit call below asks, once,
    // for device 0.
    const QSignalBlocker block(m_pDevice);
    m_pDevice->clear();
    for (int i = 0; i <= 4; ++i)
        m_pDevice->addItem(QString::number(i));
    m_pDevice->setCurrentIndex(0);
    OnSelChange();
    return true;
}

void CUEInformationDialog::OnSelChange() {
    // Cleared before the query, so a device that does not answer cannot show the values of the one
    // selected before it.
    for (QLineEdit* field : m_pFields)
        field->clear();
    CUeCpInfo info;
    if (!CImc().GetUeCpInfo(m_pDevice->currentIndex(), info, "Logger"))
        return; // unanswered: the fields stay empty
    // Texts 0 to 4 go to RAT mode through Board Version; the three stream fields keep the empty
    // text set above.
    for (int i = 0; i < 5; ++i)
        m_pFields[i]->setText(QString::fromStdString(info.m_texts[static_cast<size_t>(i)]));
}

// --- The pane
// ----------------------------------------------------------------------------------

CLoggerUIOnline::CLoggerUIOnline(QWidget* parent) : CThemedDialog(IDD, parent) {
    setWindowTitle(QStringLiteral("State"));
    // Makes the pane a top-level window of its own even when it is given a parent widget.
    setWindowFlags(Qt::Window);
    auto* layout = new QVBoxLayout(this);

    // Kept hidden, with their commands wired.
    auto* info = new QGroupBox(QStringLiteral("Logger Information"), this);
    auto* infoLayout = new QVBoxLayout(info);
    m_pList = Named(new QTableWidget(7, 2, info), 10113);
    m_pList->setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    m_pList->setColumnWidth(0, 90);
    m_pList->horizontalHeader()->setStretchLastSection(true);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setShowGrid(true);
    m_pList->verticalHeader()->hide();
    // The order must match ERow, whose values SetRow and RowText use directly as row numbers:
    // kThroughput is 4, and so is the "Throughput" label.
    static const char* rows[7] = {"File name",     "File size",       "File count",
                                  "Message count", "Throughput",      "Free disk space",
                                  "Dropped message"};
    for (int row = 0; row < 7; ++row) {
        m_pList->setItem(row, 0, new QTableWidgetItem(QString::fromLatin1(rows[row])));
        // SetRow writes only to items that exist, so without these empty ones every value would be
        // dropped silently.
        m_pList->setItem(row, 1, new QTableWidgetItem);
    }
    infoLayout->addWidget(m_pList);
    m_pSettings = Named(new QPushButton(QStringLiteral("Settings"), info), 10111);
    m_pUeInfo = Named(new QPushButton(QStringLiteral("UE Information"), info), 10155);
    m_pAliveOnly = Named(new QCheckBox(QStringLiteral("Show Alive Device only"), info), 10132);
    infoLayout->addWidget(m_pSettings);
    infoLayout->addWidget(m_pUeInfo);
    infoLayout->addWidget(m_pAliveOnly);
    info->hide();
    layout->addWidget(info);

    auto* dbGroup = Named(new QGroupBox(QStringLiteral("Database"), this), 10129);
    m_pDbGroupLayout = new QVBoxLayout(dbGroup);
    // Carries no command. Layout() reads its position as the place for the database pane.
    m_pAnchor = Named(new QPushButton(QStringLiteral("Anchor"), dbGroup), 10153);
    m_pAnchor->setEnabled(false);
    m_pAnchor->setFixedSize(1, 1);
    m_pAnchor->hide();
    m_pDbGroupLayout->addWidget(m_pAnchor);
    // Only constructed here; OnInitDialog calls its Create and adds it to the group's layout.
    m_pDbPane = new CDeviceDBPane(0, dbGroup);
    layout->addWidget(dbGroup);
    m_pClose = Named(new CButtonST(this), 10177);
    m_pClose->setText(QStringLiteral("&Close"));
    layout->addWidget(m_pClose, 0, Qt::AlignRight);

    // Hides the pane instead of destroying it, as OnOK and OnCancel do, so the bus receiver stays
    // registered and the contents keep following the device.
    connect(m_pClose, &QPushButton::clicked, this, [this] { hide(); });
    // The flag is set before the message is posted, so Layout() sees the new choice when the
    // message is handled.
    connect(m_pAliveOnly, &QCheckBox::toggled, this, [this](bool on) {
        m_bAliveOnly = on;
        Platform::PostWindowMessage(Handle(), WM_LAYOUT, 0, 0);
    });
    connect(m_pSettings, &QPushButton::clicked, this, [this] {
        // Declared before the dialog so that it outlives it: locals are destroyed in reverse
        // order.
        CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
        CLoggerSettingsDlg dialog(this);
        dialog.DoModal();
    });
    connect(m_pUeInfo, &QPushButton::clicked, this, [this] {
        CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
        CUEInformationDialog dialog(this);
        dialog.DoModal();
    });
}

// The receiver goes first, so that no bus message is posted to a handle already released. Left to
// member destruction the order would be the opposite, as m_window is declared after m_receiver and
// would be destroyed before it.
CLoggerUIOnline::~CLoggerUIOnline() {
    m_receiver.Unregister();
    m_window.Release();
}

bool CLoggerUIOnline::OnInitDialog() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    m_pLogger = CLogger::Instance();
    std::string name;
    int logId = 0;
    m_pLogger->GetCurrentFilename(name, logId);
    SetRow(kFileName, QString::fromStdString(name));
    SetRow(kFileCount, QString::number(logId));
    m_bAliveOnly = false;
    // The result of the query is not checked. Starting from -1 means the device counts as not
    // alive unless the call stores 1.
    int status = -1;
    int protocol = 0;
    int commType = 0;
    CImc().GetCommInfo(0, status, protocol, commType);
    m_pDbPane->Create(CDeviceDBPane::IDD, m_pDbPane->parentWidget());
    m_pDbGroupLayout->addWidget(m_pDbPane);
    // Stays hidden until the WM_LAYOUT posted below decides, from m_bAlive and the check box,
    // whether to show it.
    m_pDbPane->hide();
    m_pDbPane->m_bAlive = status == 1;
    Platform::PostWindowMessage(Handle(), WM_LAYOUT, 0, 0);
    // The ids are given before the receiver is registered. OnMessageReceived has a case for each
    // of these four, and a new id needs one there too.
    for (uint32_t id : {IMC_DEVICE_CHANGED, IMC_DATABASE_CHANGED, IMC_NEWLOG_OPENED, IMC_UEVERSION})
        m_receiver.Listen(id);
    m_receiver.Register(this);
    return true;
}

void CLoggerUIOnline::SetRow(int row, const QString& text) {
    if (QTableWidgetItem* item = m_pList->item(row, 1))
        item->setText(text);
}

// Returns an empty string for a row outside the table, where the lookup gives null.
QString CLoggerUIOnline::RowText(int row) const {
    const QTableWidgetItem* item = m_pList->item(row, 1);
    return item ? item->text() : QString();
}

// Does nothing until OnInitDialog has set m_pLogger. The throughput comes from this count and that
// of the last call: with 1000 messages then and 1500 now, ThroughputText gets (1500, 1000). No
// elapsed time is passed, so what the figure means depends on how regularly the caller ticks. On
// the first tick the previous count is 0.
void CLoggerUIOnline::OnTimer() {
    if (!m_pLogger)
        return;
    const uint64_t count = m_pLogger->GetMessageCount();
    const uint64_t previous = m_nPrevCount;
    m_nPrevCount = count;
    SetRow(kThroughput, QString::fromStdString(LoggerPane::ThroughputText(count, previous)));
    // The largest 64-bit count has 20 digits, so 32 bytes hold it with its terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64, count);
    SetRow(kMessageCount, QString::fromLatin1(text));
    SetRow(kFileSize, QString::fromStdString(LoggerPane::FileSizeText(m_pLogger->GetWrittenPosition())));
    SetRow(kFreeDisk, QString::fromStdString(LoggerPane::FreeDiskText(
                          CSystemInfo::GetFreeDiskSpaceGB(Platform::HomeFolder()))));
    SetRow(kDropped, QString::number(m_pLogger->GetNumOfDroppedMsg()));
}

void CLoggerUIOnline::Layout() {
    m_pDbPane->move(m_pAnchor->pos());
    // Hidden only when "alive only" is on and the device is not alive. With the box off, the pane
    // shows whatever the device's state.
    m_pDbPane->setVisible(!(m_bAliveOnly && !m_pDbPane->m_bAlive.load()));
    Platform::SendWindowMessage(m_pDbPane->Handle(), CDeviceDBPane::WM_UPDATE_DIALOG,
                                CDeviceDBPane::kReasonDatabase, 0);
    update();
}

Platform::LRESULT CLoggerUIOnline::OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                                   Platform::LPARAM lParam) {
    switch (message) {
    // lParam carries a reference taken in OnMessageReceived. It is given up here, after the last
    // use of the message, and must be released on every path added to this case.
    case WM_NEW_LOG: {
        auto* opened = reinterpret_cast<CMsgNewLogOpened*>(lParam);
        SetRow(kFileName, QString::fromStdString(opened->m_strFilePath));
        SetRow(kFileCount, QString::number(opened->m_nLogId));
        opened->DecRef();
        return 0;
    }
    case WM_LAYOUT:
        Layout();
        return 0;
    case WM_BUS_DEVICE:
        // On anything but status 1 the modem's version is reset to 0 before Layout() runs, so the
        // refresh it sends to the database pane no longer finds the old version.
        m_pDbPane->m_bAlive = wParam == 1;
        if (wParam != 1)
            m_pDbPane->m_nUeVersion = 0;
        Layout();
        return 0;
    case WM_BUS_DB_CHANGED:
        m_pDbPane->m_nPcVersion = static_cast<uint32_t>(lParam);
        Platform::PostWindowMessage(m_pDbPane->Handle(), CDeviceDBPane::WM_UPDATE_DIALOG,
                                    CDeviceDBPane::kReasonDatabase, 0);
        return 0;
    case WM_BUS_UE_VERSION:
        // wParam 0 is the modem side, whose version is stored before the refresh is posted. The
        // app side posts only a refresh with its own reason, and lParam is not read.
        if (wParam == 0) {
            m_pDbPane->m_nUeVersion = static_cast<uint32_t>(lParam);
            Platform::PostWindowMessage(m_pDbPane->Handle(), CDeviceDBPane::WM_UPDATE_DIALOG,
                                        CDeviceDBPane::kReasonUeVersion, 0);
        } else {
            Platform::PostWindowMessage(m_pDbPane->Handle(), CDeviceDBPane::WM_UPDATE_DIALOG,
                                        CDeviceDBPane::kReasonAppVersion, 0);
        }
        return 0;
    default:
        return 0;
    }
}

// Picks the concrete type from the message id, so each cast is right only while an id is used with
// its own class. Every path returns 0.
long CLoggerUIOnline::OnMessageReceived(CMessage* pMsg) {
    if (!pMsg)
        return 0;
    switch (pMsg->GetMsgId()) {
    case IMC_DEVICE_CHANGED: {
        const auto* changed = static_cast<CMsgDeviceChanged*>(pMsg);
        // Only device 0 with protocol 1 goes on. This case filters before logging, while the
        // database and version cases log first and filter afterwards.
        if (changed->m_nDevice != 0 || changed->m_nProtocol != 1)
            return 0;
        Logging::Log(LOG_INFO, LOG_LOCATION("CLoggerUIOnline", "OnMessageReceived"),
                     "Received Diag MsgDeviceChanged. iDevice%d, bConnected:%d",
                     changed->m_nDevice, changed->m_nStatus == 1 ? 1 : 0);
        // Reduces the status to 1 for connected and 0 for any other value, which is what the
        // WM_BUS_DEVICE case compares against.
        Platform::PostWindowMessage(Handle(), WM_BUS_DEVICE, changed->m_nStatus == 1 ? 1 : 0, 0);
        return 0;
    }
    case IMC_DATABASE_CHANGED: {
        const auto* changed = static_cast<CMsgDatabaseChanged*>(pMsg);
        Logging::Log(LOG_INFO, LOG_LOCATION("CLoggerUIOnline", "OnMessageReceived"),
                     "Received MsgDatabaseChanged. iDevice%d, Ver:0x%08x", changed->m_nDevice,
                     changed->m_nNewVersion);
        if (changed->m_nDevice != 0)
            return 0;
        // The version travels in lParam and is cast back to uint32_t by the handler, so all 32
        // bits survive the trip.
        Platform::PostWindowMessage(Handle(), WM_BUS_DB_CHANGED, 0,
                                    static_cast<Platform::LPARAM>(changed->m_nNewVersion));
        return 0;
    }
    case IMC_NEWLOG_OPENED: {
        auto* opened = static_cast<CMsgNewLogOpened*>(pMsg);
        // The window handles the message after this call has returned, when the bus may have
        // dropped its own reference, so one is taken for the journey. The WM_NEW_LOG case releases
        // it on delivery, and the callback passed with the post is there for a message that is
        // never delivered. Exactly one of the two may run.
        opened->AddRef();
        Platform::PostWindowMessage(Handle(), WM_NEW_LOG, 0,
                                    reinterpret_cast<Platform::LPARAM>(opened),
                                    [opened] { opened->DecRef(); });
        return 0;
    }
    case IMC_UEVERSION: {
        const auto* version = static_cast<CMsgUEVersion*>(pMsg);
        Logging::Log(LOG_INFO, LOG_LOCATION("CLoggerUIOnline", "OnMessageReceived"),
                     "Received MsgUEVersion. iDevice%d, bAppSide:%d, VER:%08x", version->m_nDevice,
                     version->m_bAppSide ? 1 : 0, version->m_nVersion);
        if (version->m_nDevice != 0)
            return 0;
        Platform::PostWindowMessage(Handle(), WM_BUS_UE_VERSION, version->m_bAppSide ? 1 : 0,
                                    static_cast<Platform::LPARAM>(version->m_nVersion));
        return 0;
    }
    default:
        return 0;
    }
}
