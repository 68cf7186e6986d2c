// The plug-in's entry points: the module singleton registers the document template and the
// toolbar with the main window.
#include "Cores/common/KVTDocTemplate.h"
#include "Cores/common/ModuleManager.h"
#include "Cores/common/UseCustomResource.h"
#include "Tracelens/TracelensFrm.h"

#include <QToolBar>

#include <memory>
#include <mutex>
#include <string>

#define TRACELENS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kModuleFile = "libTracelens.so";
constexpr unsigned kTemplateId = 324;
constexpr unsigned kToolBarId = 301;
constexpr int kIconResourceId = 128;

class TracelensManager {
public:
    static TracelensManager* Instance() {
        std::lock_guard<std::mutex> lock(ms_lock);
        if (!ms_instance)
            ms_instance = new TracelensManager();
        return ms_instance;
    }
    static void DestroyInstance() {
        std::lock_guard<std::mutex> lock(ms_lock);
        delete ms_instance;
        ms_instance = nullptr;
    }

    int Init() {
        m_manager->RegisterDocTemplate(std::make_unique<CKVTDocTemplate>(
            kTemplateId, [] { return std::make_unique<CTracelensDoc>(); },
            [] { return new CTracelensFrm; }, [] { return new CTracelensView; }, kModuleFile,
            "Tracelens"));
        if (!m_toolBar)
            m_manager->RegisterToolBar(kToolBarId, m_toolBar);
        CTracelensFrm::SetModule(m_manager.get(), m_toolBar);
        return m_toolBar ? 1 : 0;
    }
    void Term() {
        CTracelensFrm::SetModule(nullptr, nullptr);
        if (m_toolBar)
            m_manager->RemoveToolBar(m_toolBar);
        m_toolBar = nullptr;
        m_manager->Terminate();
    }

private:
    std::unique_ptr<CModuleManager> m_manager = std::make_unique<CModuleManager>();
    QToolBar* m_toolBar = nullptr;
    static std::mutex ms_lock;
    static TracelensManager* ms_instance;
};

std::mutex TracelensManager::ms_lock;
TracelensManager* TracelensManager::ms_instance = nullptr;

} // namespace

TRACELENS_EXPORT int Init(int) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    return TracelensManager::Instance()->Init();
}

TRACELENS_EXPORT void Term(int) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    TracelensManager::Instance()->Term();
    TracelensManager::DestroyInstance();
}

TRACELENS_EXPORT int CanClose(std::string&) { return 1; }

TRACELENS_EXPORT int GetIconResourceID(int* id) {
    if (id)
        *id = kIconResourceId;
    return 1;
}
