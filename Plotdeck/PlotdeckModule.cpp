// The plug-in's entry points and resources, and the module object that registers the graph
// window's document template.
#include "Cores/common/KVTDocTemplate.h"
#include "Cores/common/ModuleManager.h"
#include "Cores/common/ModuleResources.h"
#include "Cores/common/UseCustomResource.h"
#include "Plotdeck/GraphContainer.h"
#include "Plotdeck/KVTStatusBar.h"
#include "Plotdeck/PlotdeckView.h"

#include <QToolBar>

#include <memory>
#include <mutex>
#include <string>

#define PLOTDECK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kModuleFile = "libPlotdeck.so";
constexpr unsigned kTemplateId = 9002;
constexpr int kIconResourceId = 9002;
constexpr unsigned kToolBarId = 9017;

// The toolbar buttons carry the same command ids as the menu entries, so a click on either ends in
// the same case of the view's OnCommand. An id changed here must change there and in
// OnUpdateCommand too.
void FillResources(const std::string& module) {
    CMenu graph;
    graph.Command(32774, "Pl&ay")
        .Command(32775, "Pa&use")
        .Command(32776, "&Stop")
        .Command(32777, "Clear")
        .Separator()
        .Command(32780, "Save as csv");
    CMenu menu;
    menu.Popup("&Graph", std::move(graph));
    CModuleResources::AddMenu(module, kTemplateId, menu);
    CModuleResources::AddToolBar(module, kToolBarId,
                                 {{32774, QStringLiteral("Start\nStart drawing"), {}},
                                  {32775, QStringLiteral("Pause\nPause drawing"), {}},
                                  {32776, QStringLiteral("Stop\nStop drawing"), {}},
                                  {32777, QStringLiteral("Clear\nClear Log"), {}},
                                  {32780, QStringLiteral("Export\nSave series as csv"), {}}});
}

// Constructed when the library is loaded, so the registration is made before Init can be called.
const CResourceRegistration g_resources(kModuleFile, FillResources);

class PlotdeckManager {
public:
    // The lock covers only the making and reading of the pointer; the methods called on the result
    // run without it.
    static PlotdeckManager* Instance() {
        std::lock_guard<std::mutex> lock(ms_lock);
        if (!ms_instance)
            ms_instance = new PlotdeckManager();
        return ms_instance;
    }
    static void DestroyInstance() {
        std::lock_guard<std::mutex> lock(ms_lock);
        delete ms_instance;
        ms_instance = nullptr;
    }
    // A second call stops at the flag, so the template is registered once per manager. The flag
    // goes with the object: after DestroyInstance a new Init registers again.
    void Init() {
        if (m_registered)
            return;
        m_manager->RegisterDocTemplate(std::make_unique<CKVTDocTemplate>(
            kTemplateId, [] { return std::make_unique<CPlotdeckDoc>(); },
            [] { return new CPlotdeckFrame; }, [] { return new CPlotdeckView; }, kModuleFile,
            "Plotdeck"));
        m_registered = true;
        if (!m_toolBar)
            m_manager->RegisterToolBar(kToolBarId, m_toolBar);
    }
    // The toolbar is removed while the module manager still works, and the pointer is cleared so
    // that a later ShowToolBar does nothing.
    void Term() {
        if (m_toolBar)
            m_manager->RemoveToolBar(m_toolBar);
        m_toolBar = nullptr;
        m_manager->Terminate();
    }
    // Unlike Instance, this never creates the manager: it gives null before Init and after Term.
    static PlotdeckManager* Existing() {
        std::lock_guard<std::mutex> lock(ms_lock);
        return ms_instance;
    }
    void ShowToolBar(bool show) {
        if (m_toolBar)
            m_manager->ShowToolBar(m_toolBar, show ? 1 : 0);
    }

private:
    std::unique_ptr<CModuleManager> m_manager = std::make_unique<CModuleManager>();
    bool m_registered = false;
    QToolBar* m_toolBar = nullptr;
    static std::mutex ms_lock;
    static PlotdeckManager* ms_instance;
};

std::mutex PlotdeckManager::ms_lock;
PlotdeckManager* PlotdeckManager::ms_instance = nullptr;

} // namespace

// Called from the frames' show and hide events. Going through Existing keeps a frame hidden after
// Term from bringing a new manager to life.
void PlotdeckShowToolBar(bool show) {
    if (PlotdeckManager* manager = PlotdeckManager::Existing())
        manager->ShowToolBar(show);
}

PLOTDECK_EXPORT int Init(int) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    PlotdeckManager::Instance()->Init();
    PlotdeckConnectContainer(*CGraphContainer::Instance());
    return CGraphContainer::Instance()->InitInstance();
}

// Undoes Init from the other end: the container exits first, then the toolbar goes, and the
// manager is deleted last.
PLOTDECK_EXPORT void Term(int) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    CGraphContainer::Instance()->ExitInstance();
    PlotdeckManager::Instance()->Term();
    PlotdeckManager::DestroyInstance();
}

PLOTDECK_EXPORT int CanClose(std::string&) {
    return 1;
}

// A null pointer is accepted; the answer is 1 either way.
PLOTDECK_EXPORT int GetIconResourceID(int* id) {
    if (id)
        *id = kIconResourceId;
    return 1;
}
