// The library's plug-in entry points and the module object behind them: the device panel,
// the bus receiver for device-state messages and the module's own log.
#include "Communications/CommLog.h"
#include "Communications/DevCommDialog.h"
#include "Communications/SessionManager.h"
#include "Cores/common/ModuleManager.h"
#include "Cores/common/UseCustomResource.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/Message.h"
#include "Platform/ui/WindowMessage.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

// Exports the C functions a host calls on this plug-in and forwards those that need state to one
// lazily created manager. That manager starts the log, listens for device-state messages and
// passes each one on to the device panel as a window message. The panel must be loaded before it
// can be shown or receive messages: until LoadPane has run, ShowPane returns false and state
// messages are logged and dropped. Term takes the parts down in an order that depends on who still
// uses whom.
#define COMM_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr const char* kModuleFile = "libCommunications.so";
} // namespace

class CCommunicationsManager : public ImcListener {
public:
    // The manager is created on first use and never deleted, so its destructor does not run at
    // process exit. Shutdown work therefore belongs in Term.
    static CCommunicationsManager* Instance() {
        static CCommunicationsManager* manager = new CCommunicationsManager;
        return manager;
    }

    CCommunicationsManager() {
        if (!Logging::Instance())
            Logging::CreateInstance();
        const std::string path = CImc().GetLoggingPath();
        if (!path.empty())
            Logging::InitLogging(LOG_INFO,
                                 Logging::CreateTxtAppender(path + "/Communicatios.log", NEW_FILE));
        m_receiver.Listen(IMC_DEVICE_STATE_CHANGED);
        m_receiver.Register(this);
    }

    long OnMessageReceived(CMessage* pMsg) override {
        Logging::Log(LOG_INFO, LOG_LOCATION("CCommunicationsManager", "OnMessageReceived"),
                     "Receive MessageID From IMC = %d", static_cast<int>(pMsg->GetMsgId()));
        if (pMsg->GetMsgId() != IMC_DEVICE_STATE_CHANGED || !m_pPanel)
            return 0;
        auto* msg = static_cast<CMsgDeviceStateChanged*>(pMsg);
        // The device number travels in wParam and the settings pointer in lParam, and the panel
        // casts the pointer back to CCommSettings. A disable message carries 0 there because its
        // handler reads the device number alone.
        if (msg->m_bState)
            Platform::SendWindowMessage(m_pPanel->Handle(), CDevCommDialog::WM_DEVICE_ENABLED,
                                        msg->m_nDevice,
                                        reinterpret_cast<Platform::LPARAM>(msg->m_pSettings));
        else
            Platform::SendWindowMessage(m_pPanel->Handle(), CDevCommDialog::WM_DEVICE_DISABLED,
                                        msg->m_nDevice, 0);
        return 0;
    }

    void LoadPane() {
        if (m_pPanel)
            return;
        QWidget* mainWindow =
            qobject_cast<QWidget*>(Platform::WindowObject(Platform::GetMainWindow()));
        m_pPanel = new CDevCommDialog(mainWindow);
        m_pPanel->setModal(false);
        // The panel has a parent, and Qt would otherwise embed such a widget in it. The Window
        // flag keeps it a separate top-level window.
        m_pPanel->setWindowFlag(Qt::Window, true);
        m_pPanel->OnInitDialog();
    }

    bool ShowPane() {
        if (!m_pPanel)
            return false;
        m_pPanel->show();
        m_pPanel->raise();
        m_pPanel->activateWindow();
        return true;
    }

    void Term() {
        CSessionManager* session = CSessionManager::Instance();
        // An open the panel started ends first: finishing after the disable, it would leave the
        // device enabled past the end of the library.
        if (m_pPanel)
            m_pPanel->WaitForWorker();
        // The session manager must outlast the panel, whose destructor still unregisters its
        // settings function there. So the panel is deleted between Disable and the session's own
        // Term.
        session->Disable(0);
        delete m_pPanel.data();
        session->Term();
        m_receiver.Unregister();
        m_manager.Terminate();
    }

private:
    CMessageReceiver m_receiver;
    CModuleManager m_manager;
    // A QPointer turns null when the main window deletes the panel as its child, so the null
    // checks in this class also cover that case.
    QPointer<CDevCommDialog> m_pPanel;
};

COMM_MODULE_EXPORT int Init(int) {
    return 0;
}
COMM_MODULE_EXPORT void InitConfigFile() {}
COMM_MODULE_EXPORT void InitLogging() {}

COMM_MODULE_EXPORT int GetIconResourceID(int* id) {
    if (id)
        *id = 128;
    return 1;
}

COMM_MODULE_EXPORT int LoadModulePane(int) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    CCommunicationsManager::Instance()->LoadPane();
    return 1;
}

COMM_MODULE_EXPORT int ActiveDevDlg() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    return CCommunicationsManager::Instance()->ShowPane() ? 1 : 0;
}

COMM_MODULE_EXPORT int CanClose(std::string&) {
    return 1;
}

COMM_MODULE_EXPORT void Term(int) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    CCommunicationsManager::Instance()->Term();
}
