// The library's plug-in entry points, its application object and the module object behind
// them. The panes of the two modes come later; until then Init makes no window and the pane
// exports do nothing.
#include "Cores/common/ModuleManager.h"
#include "Cores/common/UseCustomResource.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/services/XmlConfig.h"
#include "Logger/LogExtractDialog.h"
#include "Logger/LogLoader.h"
#include "Logger/Logger.h"
#include "Logger/LoggerLog.h"
#include "Logger/LoggerSettingsDlg.h"
#include "Logger/WaitDialog.h"
#include "Platform/ui/WindowMessage.h"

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

    // The panes of both modes are made by their own factories later.
    int LoadPane() { return 1; }
    void ShowPane() {}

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
    LoggerModuleManager::Instance(); // the offline pane's import comes with the pane
}

LOGGER_MODULE_EXPORT void OnOpenDragDropFiles(const char*) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    LoggerModuleManager::Instance();
}

LOGGER_MODULE_EXPORT void GetActiveDlg() {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    LoggerModuleManager::Instance()->ShowPane();
}

LOGGER_MODULE_EXPORT int OpenOptionsDialog(int) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    return LoggerModuleManager::Instance()->OpenOptionsDialog();
}
