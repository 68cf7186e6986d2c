/*
 * Shows the UE and PC database versions of one device and reloads its database when they differ or
 * when asked. Window messages come in at OnWindowMessage; a refresh updates the texts, the icon
 * and the bus state, and may start an update through the updater library that OnInitDialog opens.
 * An update confirmed by the library and a finished automatic pull both end in StartLoadThread,
 * which allows one load at a time. The load runs on a worker and announces its result on the bus.
 * The two version fields are not written here: they must be set before a refresh is requested.
 */
#include "Logger/DeviceDBPane.h"

#include "Cores/common/UseCustomResource.h"
#include "Cores/database/ConverterManager.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/XmlConfig.h"
#include "Cores/services/logging/Logging.h"
#include "Logger/LoggerPaneLogic.h"
#include "Logger/WaitDialog.h"
#include "ORVA/ButtonST.h"
#include "Platform/Paths.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <memory>
#include <mutex>

namespace {

constexpr const char* kModuleFile = "libLogger.so";
constexpr const char* kUpdaterFile = "libSyncwell.so";
// The longest time the destructor waits for a running load.
constexpr uint32_t kLoadStopMs = 3000;

using PFN_UpdateDatabase = int (*)(int, int, int*, int*, int);
using PFN_SetUeAutoUpdateDir = void (*)(const char*);
using PFN_AutoPullDatabase = int (*)(int, int, uint32_t, Platform::WindowHandle, uint32_t);

// Guards the path below, which is shared by the panes of all devices.
std::mutex g_updaterPathLock;
std::string g_updaterPath; // empty: the program folder's

// The pane's own status icons: a disc in the state's colour.
QPixmap StateIcon(int icon) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = icon == LoggerPane::kIconMatch      ? QColor(60, 180, 75)
                          : icon == LoggerPane::kIconMismatch ? QColor(220, 50, 47)
                                                              : QColor(150, 150, 150);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 1, 14, 14);
    return pixmap;
}

// Stores the control number as the object name, so 10122 becomes "10122" and the control can be
// looked up by it. Returns its argument, so it can wrap a new expression.
template <typename T> T* Named(T* widget, unsigned id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

} // namespace

// Affects only panes initialised afterwards, because the path is read once in OnInitDialog.
void CDeviceDBPane::SetUpdaterLibraryPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_updaterPathLock);
    g_updaterPath = path;
}

// Builds the controls only. The library, the wait dialog and the online mode come with
// OnInitDialog, which must run before an update can work.
CDeviceDBPane::CDeviceDBPane(int device, QWidget* parent)
    : CThemedDialog(IDD, parent), m_nDevice(device) {
    setWindowFlags(Qt::Widget); // a child window without a caption
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pGroup = Named(new QGroupBox(QStringLiteral("Device X"), this), 10128);
    auto* grid = new QGridLayout(m_pGroup);
    grid->addWidget(new QLabel(QStringLiteral("UE:"), m_pGroup), 0, 0);
    m_pUeText = Named(new QLineEdit(m_pGroup), 10124);
    m_pUeText->setReadOnly(true);
    grid->addWidget(m_pUeText, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("PC:"), m_pGroup), 1, 0);
    m_pPcText = Named(new QLineEdit(m_pGroup), 10126);
    m_pPcText->setReadOnly(true);
    grid->addWidget(m_pPcText, 1, 1);
    m_pIcon = new QLabel(m_pGroup);
    m_pIcon->setFixedSize(16, 16);
    // The icon spans both version rows, since it shows how the two compare.
    grid->addWidget(m_pIcon, 0, 2, 2, 1);
    m_pUpdate = Named(new CButtonST(m_pGroup), 10122);
    m_pUpdate->setText(QStringLiteral("Update"));
    grid->addWidget(m_pUpdate, 2, 0, 1, 3);
    layout->addWidget(m_pGroup);
    connect(m_pUpdate, &QPushButton::clicked, this, [this] {
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CDeviceDBPane", "OnBnClickedUpdate"),
                     "ButtonClickedUpdate Database");
        UpdateDatabase();
    });
}

CDeviceDBPane::~CDeviceDBPane() {
    // Released before anything else is torn down, so window messages no longer go to a pane that
    // is being destroyed.
    m_window.Release();
    // A load still running past the wait keeps the wait dialog: it is left, never freed under it.
    if (!WaitForLoad(kLoadStopMs) && m_pWaitDialog)
        m_pWaitDialog->setParent(nullptr);
    else
        delete m_pWaitDialog;
}

bool CDeviceDBPane::OnInitDialog() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    // Created without a parent, so Qt does not delete it along with the pane; the destructor
    // decides its fate. It stays hidden until a load shows it.
    m_pWaitDialog = new CWaitDialog(nullptr);
    m_pWaitDialog->Create(CWaitDialog::IDD, nullptr);
    m_pWaitDialog->hide();
    // Read once; a later change of the setting does not reach this pane.
    m_bOnline = CXmlConfig::Instance()->GetAttributeBool("Common\\IsOnline", false);
    std::string path;
    {
        // The lock covers just the copy of the path, not the opening of the library.
        std::lock_guard<std::mutex> lock(g_updaterPathLock);
        path = g_updaterPath.empty() ? Platform::ProgramFolder() + "/" + kUpdaterFile
                                     : g_updaterPath;
    }
    // A failed open is logged and the dialog still comes up: it can show versions without the
    // updater, and each library function is tested for null before it is called.
    if (m_syncwell.Open(path, true))
        Logging::Log(LOG_INFO, LOG_LOCATION("CDeviceDBPane", "OnInitDialog"),
                     "CDeviceDBPane::OnInitDialog (line 98) : Condition (m_hDll != 0) is true.");
    else
        Logging::Log(LOG_FATAL, LOG_LOCATION("CDeviceDBPane", "OnInitDialog"),
                     ">CDeviceDBPane::OnInitDialog (line 98) : Condition (m_hDll != 0) is false.");
    m_pGroup->setTitle(QString::fromStdString(LoggerPane::DeviceCaption(m_nDevice)));
    return true;
}

Platform::LRESULT CDeviceDBPane::OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                                 Platform::LPARAM lParam) {
    switch (message) {
    case WM_UPDATE_DIALOG:
        OnUpdateDialog(static_cast<int>(wParam));
        return 0;
    case WM_DB_FETCHED: {
        // Takes ownership of the string, so the sender must allocate it with new and not free it.
        // It is released even when the flags make OnDatabaseFetched return early; a null pointer
        // counts as an empty folder.
        std::unique_ptr<std::string> folder(reinterpret_cast<std::string*>(lParam));
        OnDatabaseFetched(wParam, folder ? *folder : std::string());
        return 0;
    }
    case WM_UPDATE_DB:
        OnUpdateDatabaseInformMsg();
        return 0;
    default:
        return 0;
    }
}

// Refreshes first, then decides whether to update. Online, only a changed UE version with
// automatic update enabled starts a pull. Offline, any reason but 0 runs the updater. Example: UE
// 0x20, PC 0x10 and reason 2 runs the updater offline and does nothing more online.
void CDeviceDBPane::OnUpdateDialog(int reason) {
    m_pGroup->setTitle(QString::fromStdString(LoggerPane::DeviceCaption(m_nDevice)));
    m_pUeText->setText(QString::fromStdString(LoggerPane::VersionText(m_nUeVersion)));
    bool textDatabase = false;
    // Instance is called only for a manager that is already alive, so a mere refresh does not ask
    // for one on an idle device.
    if (m_bAlive && CConverterManager::IsInstanceAlive(m_nDevice))
        textDatabase =
            CConverterManager::Instance(m_nDevice)->GetCpDatabaseFileType() == DATABASE_TEXT;
    // With equal versions and no text database the PC field keeps the text it had.
    if (m_nUeVersion != m_nPcVersion || (m_bAlive && textDatabase))
        m_pPcText->setText(QString::fromStdString(LoggerPane::VersionText(m_nPcVersion)));
    Logging::Log(LOG_INFO, LOG_LOCATION("CDeviceDBPane", "OnUpdateDialog"),
                 "UpdateDialog: iDevice%d, UE:0x%08x, PC:0x%08x", m_nDevice, m_nUeVersion,
                 m_nPcVersion);
    Transfer();
    const bool autoUpdate = CImc().IsAutoUpdateDBEnabled();
    // A zero on either side never counts as a difference, so no update starts until both versions
    // are set.
    const bool differ = m_nUeVersion != 0 && m_nPcVersion != 0 && m_nUeVersion != m_nPcVersion;
    if (m_bOnline) {
        if (reason == kReasonUeVersion && autoUpdate && differ)
            AutoFetch();
    } else if (reason != 0 && differ) {
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CDeviceDBPane", "OnUpdateDialog"),
                     "ButtonClickedUpdate Database");
        UpdateDatabase();
    }
}

void CDeviceDBPane::Transfer() {
    const LoggerPane::DbState state = LoggerPane::DbStateOf(m_nUeVersion, m_nPcVersion);
    m_nIcon = state.icon;
    m_pIcon->setPixmap(StateIcon(state.icon));
    // The cast needs the state numbers of LoggerPane to match those of DBState. The state goes out
    // on every refresh, changed or not.
    CImc().SyncDatabaseState(m_nDevice, static_cast<CMsgDatabaseStateSync::DBState>(state.state));
}

int CDeviceDBPane::UpdateDatabase() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    // Looked up by name at each call. The lookup can't check types, so the signature declared
    // above must match the library's.
    auto update = m_syncwell.Function<PFN_UpdateDatabase>("UpdateDatabase");
    if (!update)
        return 1;
    int first = 0;
    int second = 0;
    // Runs on the calling thread, so the pane waits until the updater returns. Zero is taken as a
    // cancel, and nothing is reloaded.
    if (update(m_nDevice, static_cast<int>(m_nUeVersion), &first, &second, 1)) {
        Logging::Log(LOG_INFO, LOG_LOCATION("CDeviceDBPane", "UpdateDatabase"),
                     "libSyncwell.so UpdateDatabase return TRUE, StartThread to load mdb");
        StartLoadThread();
    } else {
        Logging::Log(LOG_INFO, LOG_LOCATION("CDeviceDBPane", "UpdateDatabase"),
                     "Cancelled UpdateDatabase...");
    }
    return 1;
}

void CDeviceDBPane::OnUpdateDatabaseInformMsg() {
    Logging::Log(LOG_NOTICE, LOG_LOCATION("CDeviceDBPane", "OnUpdateDatabaseInformMsg"),
                 "ButtonClickedUpdate Database");
    UpdateDatabase();
}

// Starts a pull and returns; no load begins here. The folder is set before the pull that uses it.
// The library gets this window's handle and WM_DB_FETCHED, so its answer comes back through
// OnWindowMessage.
void CDeviceDBPane::AutoFetch() {
    const std::string folder =
        CXmlConfig::Instance()->GetAttributeValue("Logger\\UeAutoUpdateDir", "");
    if (auto setDir = m_syncwell.Function<PFN_SetUeAutoUpdateDir>("SetUeAutoUpdateDir"))
        setDir(folder.c_str());
    if (auto pull = m_syncwell.Function<PFN_AutoPullDatabase>("AutoPullDatabase"))
        pull(m_nDevice, 0, m_nUeVersion, Handle(), WM_DB_FETCHED);
}

// The low four bits must be non-zero, or nothing is done. Bits 8 to 15 must be zero for the file
// type to change, and bits 16 to 19 then choose it. So 0x10001 sets text, 0x1 sets Access, and
// 0x101 copies the files but leaves the type alone.
void CDeviceDBPane::OnDatabaseFetched(Platform::WPARAM flags, const std::string& folder) {
    if ((flags & 0xF) == 0)
        return;
    CConverterManager* manager = CConverterManager::Instance(m_nDevice);
    // One write lock covers both the copy and the type, so readers of the manager don't meet new
    // files with the old type. It is released before the load thread starts, which uses the same
    // manager.
    manager->LockToWrite();
    FileSys::CopyFiles(folder, CConverterManager::GetDBPath(), "*", "", true);
    if (((flags >> 8) & 0xFF) == 0)
        manager->SetCpDatabaseFileType(((flags >> 16) & 0xF) != 0 ? DATABASE_TEXT
                                                                  : DATABASE_ACCESS);
    manager->Unlock();
    StartLoadThread();
}

void CDeviceDBPane::StartLoadThread() {
    // A request during a running load is dropped, not queued. IsValid is asked first, as there is
    // no thread before the first load.
    if (m_loadThread.IsValid() && m_loadThread.IsRunning()) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CDeviceDBPane", "StartLoadThread"),
                     "A database load runs already; this one is not started");
        return;
    }
    m_loadThread = Platform::Thread::Start("LoggerDbLoad", "Logger", [this](Platform::Event&) {
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CDeviceDBPane", "ThreadProc"),
                     "Enter Thread(TID:%u)", Platform::CurrentThreadId());
        // Keeps exceptions from leaving the thread procedure, so the exit line is logged in either
        // case.
        try {
            LoadDatabases();
        } catch (...) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CDeviceDBPane", "ThreadProc"),
                         "Exception throw from ThreadFunc");
        }
        Logging::Log(LOG_NOTICE, LOG_LOCATION("CDeviceDBPane", "ThreadProc"),
                     "Exit Thread(TID:%u)", Platform::CurrentThreadId());
        return 0u;
    });
}

// Runs on the load thread, so it leaves the pane's own controls alone. The wait dialog is tested
// for null because it exists only after OnInitDialog.
void CDeviceDBPane::LoadDatabases() {
    if (m_pWaitDialog) {
        m_pWaitDialog->ShowWait("Loading database...");
        m_pWaitDialog->RestartBar(150);
    }
    Logging::Log(LOG_INFO, LOG_LOCATION("CDeviceDBPane", "ThreadFunc"), "Loading database %d ...",
                 m_nDevice);
    CConverterManager* manager = CConverterManager::Instance(m_nDevice);
    // Must be read before LoadDatabase, which replaces the version; the message below carries both
    // the old and the new one.
    const uint32_t oldVersion = static_cast<uint32_t>(manager->GetCpVersion());
    manager->LoadDatabase();
    Logging::Log(LOG_INFO, LOG_LOCATION("CDeviceDBPane", "ThreadFunc"), "Loaded database %d. ",
                 m_nDevice);
    auto* changed = new CMsgDatabaseChanged();
    changed->m_nDevice = m_nDevice;
    changed->m_nOldVersion = oldVersion;
    changed->m_nNewVersion = static_cast<uint32_t>(manager->GetCpVersion());
    changed->Post();
    // Gives up this function's own reference; the posted message must not be touched after it.
    changed->DecRef();
    if (m_pWaitDialog)
        m_pWaitDialog->HideWait();
    if (m_bOnline)
        CImc().PostMsgRefreshDBVersion(m_nDevice, m_bAlive ? 1 : 0);
}

// True when no load was ever started or the last one ended in time, false when it is still running
// after ms milliseconds. Blocks the caller meanwhile.
bool CDeviceDBPane::WaitForLoad(uint32_t ms) {
    return !m_loadThread.IsValid() || m_loadThread.WaitFor(ms);
}
