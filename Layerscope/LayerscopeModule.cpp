// The plug-in's entry points, its menu and toolbar, and the module singleton that registers the
// document template and the toolbar with the main window.
#include "Cores/common/KVTDocTemplate.h"
#include "Cores/common/ModuleManager.h"
#include "Cores/common/ModuleResources.h"
#include "Cores/common/UseCustomResource.h"
#include "Cores/messaging/Imc.h"
#include "Layerscope/LayerscopeFrm.h"
#include "Platform/ui/WindowMessage.h"

#include <QToolBar>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Registers the viewer with the host and takes it down again through exported C functions. Loading
// the library sets up the resource registration; Init then creates the singleton and registers the
// document template and toolbar under the same module name. Term waits for the detail workers,
// removes the toolbar and deletes the singleton, in that order. The singleton pointer is the
// shared state: a mutex guards its creation, lookup and deletion, while calls on the object itself
// run outside that lock.
#define LAYERSCOPE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kModuleFile = "libLayerscope.so";
// Names both the menu added in FillResources and the document template registered in Init, so the
// two stay paired.
constexpr unsigned kTemplateId = 128;
constexpr unsigned kToolBarId = 32001;
constexpr int kIconResourceId = 128;

void FillResources(const std::string& module) {
    CMenu popup;
    popup.Command(ID_LS_EXPORT_PCAP, "&Export As pcap file")
        .Separator()
        .Command(ID_LS_FIND, "&Find\tCtrl+F")
        .Separator()
        .Command(ID_LS_START, "&Start Record")
        .Command(ID_LS_PAUSE, "&Pause Record")
        .Command(ID_LS_STOP, "S&top Record")
        .Command(ID_LS_CLEAR, "&Clear Viewer")
        .Separator()
        .Command(ID_LS_SAVE_TEXT, "Save As Text");
    CMenu menu;
    menu.Popup("&Layerscope", std::move(popup));
    CModuleResources::AddMenu(module, kTemplateId, menu);
    // The buttons reuse the menu's command IDs, so a button and its menu entry raise the same
    // command.
    CModuleResources::AddToolBar(module, kToolBarId,
                                 {{ID_LS_START, QStringLiteral("Start Record"), {}},
                                  {ID_LS_PAUSE, QStringLiteral("Pause Record"), {}},
                                  {ID_LS_STOP, QStringLiteral("Stop Record"), {}},
                                  {ID_LS_CLEAR, QStringLiteral("Clear Viewer"), {}},
                                  {0, {}, {}},
                                  {ID_LS_FIND, QStringLiteral("Find"), {}}});
}

// Constructed when the library is loaded, hence before the host can call Init.
const CResourceRegistration g_resources(kModuleFile, FillResources);

class LayerscopeManager {
public:
    // The lock is released on return, so a caller's use of the pointer must not overlap
    // DestroyInstance.
    static LayerscopeManager* Instance() {
        std::lock_guard<std::mutex> lock(ms_lock);
        if (!ms_instance)
            ms_instance = new LayerscopeManager();
        return ms_instance;
    }
    // Looks up without creating, so showing or hiding the toolbar before Init or after Term does
    // nothing.
    static LayerscopeManager* Existing() {
        std::lock_guard<std::mutex> lock(ms_lock);
        return ms_instance;
    }
    static void DestroyInstance() {
        std::lock_guard<std::mutex> lock(ms_lock);
        delete ms_instance;
        ms_instance = nullptr;
    }

    int Init() {
        m_manager->RegisterDocTemplate(std::make_unique<CKVTDocTemplate>(
            kTemplateId, [] { return std::make_unique<CLayerscopeDoc>(); },
            [] { return new CLayerscopeFrm; }, [] { return new CLayerscopeView; }, kModuleFile,
            "Layerscope"));
        // A toolbar that is already set is not registered a second time; the result is 1 when
        // m_toolBar is set afterwards, else 0.
        if (!m_toolBar)
            m_manager->RegisterToolBar(kToolBarId, m_toolBar);
        return m_toolBar ? 1 : 0;
    }
    void Term() {
        if (m_toolBar)
            m_manager->RemoveToolBar(m_toolBar);
        // Cleared before Terminate, so a later ShowToolBar finds no toolbar to touch.
        m_toolBar = nullptr;
        m_manager->Terminate();
    }
    void ShowToolBar(bool show) {
        if (m_toolBar)
            m_manager->ShowToolBar(m_toolBar, show ? 1 : 0);
    }

private:
    std::unique_ptr<CModuleManager> m_manager = std::make_unique<CModuleManager>();
    QToolBar* m_toolBar = nullptr;
    static std::mutex ms_lock;
    static LayerscopeManager* ms_instance;
};

std::mutex LayerscopeManager::ms_lock;
LayerscopeManager* LayerscopeManager::ms_instance = nullptr;

} // namespace

void LayerscopeShowToolBar(bool show) {
    if (LayerscopeManager* manager = LayerscopeManager::Existing())
        manager->ShowToolBar(show);
}

LAYERSCOPE_EXPORT int Init(int) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    return LayerscopeManager::Instance()->Init();
}

LAYERSCOPE_EXPORT void Term(int) {
    // The local object lives until the function returns, so it spans the wait and the whole
    // teardown.
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    // A detail worker runs this library's code: the library is freed after Term.
    for (int i = 0; i < 300 && LayerscopeAsn1Workers() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    LayerscopeManager::Instance()->Term();
    LayerscopeManager::DestroyInstance();
}

LAYERSCOPE_EXPORT int CanClose(std::string&) {
    return 1;
}

// A null id is accepted and still answers 1.
LAYERSCOPE_EXPORT int GetIconResourceID(int* id) {
    if (id)
        *id = kIconResourceId;
    return 1;
}

LAYERSCOPE_EXPORT bool SaveMiniviewerAsTextDirect(const char* path) {
    // Having no open frame counts as success, and a null path is passed on as an empty string.
    CLayerscopeFrm* frame = CLayerscopeFrm::FirstFrame();
    if (!frame)
        return true;
    return frame->SaveAsTextDir(path ? path : "");
}
