// The library's plug-in entry points, its application object and the module object behind
// them, which keeps the state pane of the mode the program runs in.
#include "Cores/common/ModuleManager.h"
#include "Cores/common/UseCustomResource.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/services/XmlConfig.h"
#include "Logger/LogExtractDialog.h"
#include "Logger/LogLoader.h"
#include "Logger/Logger.h"
#include "Logger/LoggerLog.h"
#include "Logger/LoggerSettingsDlg.h"
#include "Logger/LoggerUIOffline.h"
#include "Logger/LoggerUIOnline.h"
#include "Logger/WaitDialog.h"
#include "Platform/ui/WindowMessage.h"

#include <QPointer>
#include <QWidget>

#include <mutex>
#include <string>

#define LOGGER_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr const char* kModuleFile = "libLogger.so";
constexpr int kIconResourceId = 104;
} // namespace

// One per library: at unload it ends a recorder the main program left running.
class CLoggerApp {
public:
    CLoggerApp() { InitInstance(); }
    ~CLoggerApp() { ExitInstance(); }
    bool InitInstance() { return true; }
    // Runs from the library's static destruction: with the dispatcher already gone the
    // recorder's receiver has nothing left to leave, and its thread may be gone with it.
    void ExitInstance() {
        if (CDispatcher::GetInstance() == nullptr)
            return;
        CLogger::DestroyInstance();
    }
};

static CLoggerApp theApp;

class LoggerModuleManager {
public:
    static LoggerModuleManager* Instance() {
        static LoggerModuleManager* manager = new LoggerModuleManager; // never deleted
        return manager;
    }

    LoggerModuleManager() {
        LoggerLog::Open();
        CXmlConfig* settings = CXmlConfig::Instance();
        m_bOnline = settings ? settings->GetAttributeBool("Common\\IsOnline", true) : true;
        CWaitDialog::InstallProgressCallback();
        Logging::Log(LOG_INFO, LOG_LOCATION("LoggerModuleManager", "LoggerModuleManager"),
                     "Logger module ready (%s)", m_bOnline ? "online" : "offline");
    }

    bool IsOnline() const { return m_bOnline; }

    // The pane of the mode, built whole and hidden: its initialisation runs, the database pane
    // is made and the updater library opened. A parentless pop-up, shown by GetActiveDlg.
    int LoadPane() {
        if (m_pPane)
            return 1;
        if (m_bOnline) {
            auto* pane = new CLoggerUIOnline(nullptr);
            m_pPane = pane;
            pane->Create(CLoggerUIOnline::IDD, nullptr);
        } else {
            auto* pane = new CLoggerUIOffline(nullptr);
            m_pPane = pane;
            m_pOffline = pane;
            pane->Create(CLoggerUIOffline::IDD, nullptr);
        }
        m_pPane->hide();
        return 1;
    }
    void ShowPane() {
        if (!m_pPane)
            LoadPane();
        m_pPane->show();
        m_pPane->raise();
        m_pPane->activateWindow();
    }
    void ImportLog() {
        if (!m_pPane)
            LoadPane();
        if (m_pOffline)
            m_pOffline->OnOpenLogFile();
    }
    void OnDrop(const char* text) {
        if (!m_pPane)
            LoadPane();
        if (m_pOffline)
            m_pOffline->OnDragDropOpenFile(text);
    }
    void DestroyPane() {
        delete m_pPane.data();
        m_pOffline = nullptr;
    }

    int OpenOptionsDialog() {
        QWidget* main = qobject_cast<QWidget*>(Platform::WindowObject(Platform::GetMainWindow()));
        if (m_bOnline) {
            CLoggerSettingsDlg dialog(main);
            return dialog.DoModal();
        }
        CLoggerOfflineSettingsDlg dialog(main);
        return dialog.DoModal();
    }

private:
    bool m_bOnline = true;
    QPointer<CThemedDialog> m_pPane;
    QPointer<CLoggerUIOffline> m_pOffline;
    CModuleManager m_manager; // the module registers nothing
};

LOGGER_MODULE_EXPORT int Init(int) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    return LoggerModuleManager::Instance()->LoadPane();
}

LOGGER_MODULE_EXPORT int LoadModulePane(int) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    return LoggerModuleManager::Instance()->LoadPane();
}

LOGGER_MODULE_EXPORT void Term(int) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    LoggerModuleManager::Instance()->DestroyPane();
}

LOGGER_MODULE_EXPORT int CanClose(std::string&) {
    return 1;
}

LOGGER_MODULE_EXPORT int GetIconResourceID(int* id) {
    if (id)
        *id = kIconResourceId;
    return 0;
}

LOGGER_MODULE_EXPORT void ImportLog() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    LoggerModuleManager::Instance()->ImportLog();
}

LOGGER_MODULE_EXPORT void OnOpenDragDropFiles(const char* paths) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    LoggerModuleManager::Instance()->OnDrop(paths);
}

LOGGER_MODULE_EXPORT void GetActiveDlg() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    LoggerModuleManager::Instance()->ShowPane();
}

LOGGER_MODULE_EXPORT int OpenOptionsDialog(int) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    return LoggerModuleManager::Instance()->OpenOptionsDialog();
}
