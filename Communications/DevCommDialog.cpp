// The device panel of device 0. Opening and closing the device can take seconds (the port
// watch, the reader's stop), so they run on a panel worker while the enable box is disabled.
#include "Communications/DevCommDialog.h"

#include "Communications/CommLog.h"
#include "Communications/DevCommSettingsDialog.h"
#include "Communications/SessionManager.h"
#include "Cores/common/UseCustomResource.h"
#include "ORVA/ButtonST.h"
#include "Platform/UserNotifier.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
// Shows and controls the link of device 0. The interface thread owns m_Settings and the widgets; a
// job for the worker gets a copy of the settings and talks to the session manager alone. Opening
// follows a fixed order there: SetSettings, InitDevice, StartAutoDetect. News comes back by two
// ways, the settings function registered with the session manager and the window messages sent by
// the module object, and both update the texts and the enable box.
constexpr const char* kModuleFile = "libCommunications.so";
} // namespace

CDevCommDialog::CDevCommDialog(QWidget* parent) : CThemedDialog(IDD, parent) {
    setWindowTitle(QStringLiteral("Device"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("4006"));
    auto* grid = new QGridLayout(group);
    m_pCheck = new CCheckDevEnable(group);
    m_pCheck->setObjectName(QStringLiteral("4004"));
    m_pCheck->setText(QStringLiteral("Device 0"));
    m_pCaption = new CLableDevName(group);
    m_pCaption->setObjectName(QStringLiteral("4005"));
    m_pLinkType = new QLineEdit(group);
    m_pLinkType->setObjectName(QStringLiteral("4000"));
    m_pLinkType->setReadOnly(true);
    m_pBaudRate = new QLineEdit(group);
    m_pBaudRate->setObjectName(QStringLiteral("4001"));
    m_pBaudRate->setReadOnly(true);
    grid->addWidget(m_pCheck, 0, 0);
    grid->addWidget(m_pCaption, 0, 1, 1, 2);
    grid->addWidget(m_pLinkType, 1, 1);
    grid->addWidget(m_pBaudRate, 1, 2);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    m_pSettingsButton = new CButtonST(QStringLiteral("Settings"), this);
    m_pSettingsButton->setObjectName(QStringLiteral("4042"));
    auto* ok = new CButtonST(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->SetDefault(true);
    buttons->addWidget(m_pSettingsButton);
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // The box is wired to clicked, which Qt emits for user clicks but not for setChecked. Code
    // here can thus tick the box to show a state without opening or closing the device again.
    connect(m_pCheck, &QCheckBox::clicked, this, [this] { OnBnClickedDevEnableCheck(); });
    connect(m_pSettingsButton, &QPushButton::clicked, this, [this] { DoSettings(); });
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    resize(340, 140);

    m_Settings.LoadSettings(0);
    ShowTexts();
    // The session manager keeps this panel as the user pointer and hands it back to SettingsFunc.
    // The result is remembered so that the destructor unregisters only a registration that
    // succeeded.
    m_bRegisteredSettingsFunc =
        CSessionManager::Instance()->RegisterSettingsFunc(this, &CDevCommDialog::SettingsFunc);
}

// The sources of new calls are cut first, the window registration and then the settings function,
// and the worker is joined last. The join is required: destroying a std::thread that is still
// joinable ends the process.
CDevCommDialog::~CDevCommDialog() {
    m_window.Release();
    if (m_bRegisteredSettingsFunc)
        CSessionManager::Instance()->UnregisterSettingsFunc();
    WaitForWorker();
}

std::string CDevCommDialog::LinkTypeText(const CCommSettings& settings) {
    return settings.m_bFramedLink ? "R_Serial" : "Serial";
}

std::string CDevCommDialog::CaptionText(const CCommSettings& settings) {
    if (settings.m_sComPath.empty())
        return settings.m_sComName;
    if (settings.m_sComName.empty())
        return settings.m_sComPath;
    return settings.m_sComName + " (" + settings.m_sComPath + ")";
}

// For a link type other than serial the three fields keep the text they had.
void CDevCommDialog::ShowTexts() {
    if (m_Settings.m_eCommType != COMM_TYPE_SERIAL)
        return;
    m_pLinkType->setText(QString::fromStdString(LinkTypeText(m_Settings)));
    m_pBaudRate->setText(QString::number(m_Settings.m_nBaudRate));
    m_pCaption->setText(QString::fromStdString(CaptionText(m_Settings)));
}

// Blocks the calling thread until the job ends. Before the first job and after an earlier join the
// thread is not joinable, so repeated calls return at once.
void CDevCommDialog::WaitForWorker() {
    if (m_worker.joinable())
        m_worker.join();
}

// Joining first keeps the jobs in sequence, one at a time, and is also needed because assigning to
// a joinable std::thread ends the process. A caller that starts a second job while one runs waits
// here for the first.
void CDevCommDialog::RunOnWorker(std::function<void()> work) {
    WaitForWorker();
    m_pCheck->setEnabled(false);
    m_worker = std::thread([this, work = std::move(work)] {
        // Widgets may be touched only on the interface thread, so enabling the box is queued to
        // the panel's event loop instead of being done from the worker.
        work();
        // The destructor joins this thread, so the panel outlives the post.
        QMetaObject::invokeMethod(
            this, [this] { m_pCheck->setEnabled(true); }, Qt::QueuedConnection);
    });
}

bool CDevCommDialog::OnInitDialog() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    ShowTexts();
    CSessionManager* session = CSessionManager::Instance();
    const std::string driver = session->GetCurrDrvName(m_Settings);
    // An empty result means no driver name was found, and the configured one stays.
    if (!driver.empty())
        m_Settings.m_sDriverName = driver;
    ShowTexts();
    if (m_Settings.IsEnabled()) {
        // The job captures this copy by value. Reading m_Settings from the worker would race with
        // the interface thread, which may change it while the device opens.
        const CCommSettings settings = m_Settings;
        // Ticking the box does not emit clicked, so the open has to be started explicitly below.
        m_pCheck->setChecked(true);
        RunOnWorker([session, settings] {
            session->SetSettings(settings);
            session->InitDevice(settings);
            session->StartAutoDetect(settings);
        });
        Logging::Log(LOG_INFO, LOG_LOCATION("CDevCommDialog", "OnInitDialog"),
                     "Enabled by config file.%s", m_Settings.SettingsToLog().c_str());
    }
    return true;
}

// Qt has already toggled the box when clicked arrives, so isChecked gives the state the user asked
// for. The flag is updated before the settings are copied, so the job sees m_bEnabled as 1 when
// opening.
void CDevCommDialog::OnBnClickedDevEnableCheck() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    const bool enable = m_pCheck->isChecked();
    m_Settings.m_bEnabled = enable ? 1 : 0;
    m_Settings.SetEnabled(m_Settings.m_bEnabled);
    CSessionManager* session = CSessionManager::Instance();
    if (enable) {
        const CCommSettings settings = m_Settings;
        RunOnWorker([session, settings] {
            session->SetSettings(settings);
            session->InitDevice(settings);
            session->StartAutoDetect(settings);
        });
        m_Settings.SaveSettings();
        Logging::Log(LOG_INFO, LOG_LOCATION("CDevCommDialog", "OnBnClickedDevEnableCheck"),
                     "Enabled by Communication panel.%s", m_Settings.SettingsToLog().c_str());
    } else {
        RunOnWorker([session] { session->Disable(0); });
        Logging::Log(LOG_INFO, LOG_LOCATION("CDevCommDialog", "OnBnClickedDevEnableCheck"),
                     "Dev %i is disabled by Communication panel.", 0);
    }
}

// Lets the user edit the link and, when the device is enabled, reopens it with the result.
// Cancelling leaves the settings and the device as they are.
void CDevCommDialog::DoSettings() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    CDEVSettingsDlg dialog(this);
    if (dialog.DoModal() != IDOK)
        return;
    if (dialog.m_nDefaultDevNum != 0) {
        Platform::ShowMessage("Error device number for SettingsDlg.m_nDefaultDevNum");
    } else {
        // The dialog does not fill m_bEnabled from the panel, so the panel's value is saved across
        // the assignment. Without this, changing the rate could also change the enabled state.
        const int enabled = m_Settings.m_bEnabled;
        m_Settings = dialog.m_Settings;
        m_Settings.m_bEnabled = enabled;
    }
    ShowTexts();
    // The old link must be closed before the new settings are set, and all four steps share one
    // job so that nothing else from the panel comes between them. With the box clear, the new
    // settings simply wait for the next enable.
    if (m_pCheck->isChecked()) {
        CSessionManager* session = CSessionManager::Instance();
        const CCommSettings settings = m_Settings;
        RunOnWorker([session, settings] {
            session->Disable(0);
            session->SetSettings(settings);
            session->InitDevice(settings);
            session->StartAutoDetect(settings);
        });
        m_Settings.m_bEnabled = 1;
        m_Settings.SetEnabled(1);
        Logging::Log(LOG_INFO, LOG_LOCATION("CDevCommDialog", "DoSettings"),
                     "Enabled by Settings Dialog. %s", m_Settings.SettingsToLog().c_str());
    }
}

// Runs on the caller's thread, so it touches no widget and only queues the update. The settings
// are copied into the queued call, which may run after this function has returned; Qt drops the
// call if the panel is destroyed first.
void CDevCommDialog::SettingsFunc(void* user, CCommSettings settings) {
    auto* panel = static_cast<CDevCommDialog*>(user);
    QMetaObject::invokeMethod(
        panel, [panel, settings] { panel->OnSettingsArrived(settings); }, Qt::QueuedConnection);
}

// Takes over the settings of the connected device but keeps the panel's own enabled flag. Ticking
// the box here only shows the state and starts no job.
void CDevCommDialog::OnSettingsArrived(const CCommSettings& settings) {
    const int enabled = m_Settings.m_bEnabled;
    m_Settings = settings;
    m_Settings.m_bEnabled = enabled;
    ShowTexts();
    if (!m_pCheck->isChecked())
        m_pCheck->setChecked(true);
}

// Returns -1 when a message does not fit device 0 and 0 otherwise, including for messages it does
// not know. Device 0 must be named twice to enable, in wParam and in the settings, and a null
// settings pointer is refused.
Platform::LRESULT CDevCommDialog::OnWindowMessage(uint32_t message, Platform::WPARAM wParam,
                                                  Platform::LPARAM lParam) {
    const int device = static_cast<int>(wParam);
    if (message == WM_DEVICE_ENABLED) {
        const auto* settings = reinterpret_cast<const CCommSettings*>(lParam);
        if (device != 0 || !settings || settings->m_nDevice != 0)
            return -1;
        m_pCheck->setEnabled(false);
        // The settings are copied at once, so the sender's object is not needed after this call.
        m_Settings = *settings;
        m_Settings.SaveSettings();
        ShowTexts();
        m_Settings.m_bEnabled = 1;
        m_Settings.SetEnabled(1);
        m_pCheck->setChecked(true);
        m_pCheck->setEnabled(true);
        return 0;
    }
    if (message == WM_DEVICE_DISABLED) {
        if (device != 0)
            return -1;
        // Only the box changes: setChecked emits no clicked, so no second close is started.
        m_pCheck->setChecked(false);
        return 0;
    }
    return 0;
}
