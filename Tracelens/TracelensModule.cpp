// The plug-in's entry points: the module singleton registers the document template and the
// toolbar with the main window.
#include "Cores/common/KVTDocTemplate.h"
#include "Cores/common/ModuleManager.h"
#include "Cores/common/ModuleResources.h"
#include "Cores/common/UseCustomResource.h"
#include "Tracelens/TracelensFrm.h"

#include <QToolBar>

#include <memory>
#include <mutex>
#include <string>

// Loading the library constructs g_resources, which ties FillResources to the library's name; Init
// then creates the singleton, registers the template and the toolbar, and hands the manager and
// toolbar to the frame class. The template holds three factories, so document, frame and view are
// built only when it is used. Term takes the steps back and deletes the singleton, so a later Init
// starts with a new one. Resources and registrations must agree on kModuleFile, kTemplateId and
// kToolBarId.
#define TRACELENS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kModuleFile = "libTracelens.so";
constexpr unsigned kTemplateId = 324;
constexpr unsigned kToolBarId = 301;
constexpr int kIconResourceId = 128;

// Menu 324 (merged into the main menu while a viewer is active) and toolbar 301; the tool tips
// are the command texts.
void FillResources(const std::string& module) {
    // The inner menu is built first because it is moved into the popup below and must not be used
    // after that.
    CMenu go;
    go.Command(ID_TL_GOTO_INDEX, "&Index\tCtrl+G");
    CMenu popup;
    popup.Command(ID_TL_START, "&Start")
        .Command(ID_TL_PAUSE, "&Pause")
        .Command(ID_TL_STOP, "S&top")
        .Command(ID_TL_CLEAR, "&Clear Log")
        .Separator()
        .Command(ID_TL_FILE_START, "File Start")
        .Command(ID_TL_PREV_PAGE, "Previous Page")
        .Command(ID_TL_NEXT_PAGE, "Next Page")
        .Command(ID_TL_FILE_END, "File End")
        .Command(ID_TL_PREV_FILE, "Previous File")
        .Command(ID_TL_NEXT_FILE, "Next File")
        .Separator()
        .Command(ID_TL_FIND, "&Find\tCtrl+F")
        .Command(ID_TL_SHOW_FILTER, "Show &Filter")
        .Popup("&Go To", std::move(go))
        .Separator()
        .Command(ID_TL_INSERT_BOOKMARK, "Insert/Remove Bookmark\tCtrl+F2")
        .Command(ID_TL_VIEW_BOOKMARKS, "View All Bookmarks\tCtrl+B")
        .Command(ID_TL_NEXT_BOOKMARK, "Next Bookmark\tF2")
        .Command(ID_TL_PREV_BOOKMARK, "Previous Bookmark\tShift+F2")
        .Command(ID_TL_BOOKMARK_SAME, "Bookmark All Same Messages")
        .Separator()
        .Command(ID_TL_SAVE_PAGE_TEXT, "Save Page As Text")
        .Command(ID_TL_SAVE_ALL_TEXT, "Save All As Text")
        .Command(ID_TL_SAVE_ALL_CSV, "Save All As CSV")
        .Separator()
        .Command(ID_TL_SHOW_ASN1, "Show ASN1 Data");
    CMenu menu;
    menu.Popup("&Tracelens", std::move(popup));
    CModuleResources::AddMenu(module, kTemplateId, menu);
    // Entries with id 0 carry no text and divide the buttons into groups. The ids are those of the
    // menu commands, so a button and its menu entry send the same command.
    CModuleResources::AddToolBar(module, kToolBarId,
                                 {{ID_TL_START, QStringLiteral("Start"), {}},
                                  {ID_TL_PAUSE, QStringLiteral("Pause"), {}},
                                  {ID_TL_STOP, QStringLiteral("Stop"), {}},
                                  {0, {}, {}},
                                  {ID_TL_CLEAR, QStringLiteral("Clear Log"), {}},
                                  {0, {}, {}},
                                  {ID_TL_FILE_START, QStringLiteral("File Start"), {}},
                                  {ID_TL_PREV_PAGE, QStringLiteral("Previous Page"), {}},
                                  {ID_TL_NEXT_PAGE, QStringLiteral("Next Page"), {}},
                                  {ID_TL_FILE_END, QStringLiteral("File End"), {}},
                                  {0, {}, {}},
                                  {ID_TL_SHOW_FILTER, QStringLiteral("Open Message Filter"), {}}});
}

// A namespace-scope object, so its constructor runs while the library loads, before the main
// program can call Init.
const CResourceRegistration g_resources(kModuleFile, FillResources);

class TracelensManager {
public:
    // The lock covers both the test and the creation, so two threads cannot each make an instance.
    // It does not cover use of the returned pointer.
    static TracelensManager* Instance() {
        std::lock_guard<std::mutex> lock(ms_lock);
        if (!ms_instance)
            ms_instance = new TracelensManager();
        return ms_instance;
    }
    // Deleting null does nothing, so a call without an instance is harmless. Clearing the pointer
    // lets the next Instance create a new object.
    static void DestroyInstance() {
        std::lock_guard<std::mutex> lock(ms_lock);
        delete ms_instance;
        ms_instance = nullptr;
    }

    // Returns 1 when there is a toolbar after the registration and 0 when there is none; the
    // template is registered in both cases.
    int Init() {
        m_manager->RegisterDocTemplate(std::make_unique<CKVTDocTemplate>(
            kTemplateId, [] { return std::make_unique<CTracelensDoc>(); },
            [] { return new CTracelensFrm; }, [] { return new CTracelensView; }, kModuleFile,
            "Tracelens"));
        // A toolbar kept from an earlier Init is not registered a second time.
        if (!m_toolBar)
            m_manager->RegisterToolBar(kToolBarId, m_toolBar);
        CTracelensFrm::SetModule(m_manager.get(), m_toolBar);
        return m_toolBar ? 1 : 0;
    }
    // The frame class gives up its pointers first, so it does not keep a toolbar and a manager
    // that are about to go.
    void Term() {
        CTracelensFrm::SetModule(nullptr, nullptr);
        if (m_toolBar)
            m_manager->RemoveToolBar(m_toolBar);
        m_toolBar = nullptr;
        m_manager->Terminate();
    }

private:
    std::unique_ptr<CModuleManager> m_manager = std::make_unique<CModuleManager>();
    // Removed through the manager, not deleted here.
    QToolBar* m_toolBar = nullptr;
    static std::mutex ms_lock;
    static TracelensManager* ms_instance;
};

std::mutex TracelensManager::ms_lock;
TracelensManager* TracelensManager::ms_instance = nullptr;

} // namespace

TRACELENS_EXPORT int Init(int) {
    // A local guard: it lasts until the return value has been computed, so the whole registration
    // runs under it.
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    return TracelensManager::Instance()->Init();
}

TRACELENS_EXPORT void Term(int) {
    CUseCustomResource resource(kModuleFile, __FILE__, __LINE__);
    // Instance makes a manager when Init never ran; Term then finds no toolbar and skips its
    // removal.
    TracelensManager::Instance()->Term();
    TracelensManager::DestroyInstance();
}

TRACELENS_EXPORT int CanClose(std::string&) { return 1; }

TRACELENS_EXPORT int GetIconResourceID(int* id) {
    // A null pointer is accepted and the result is 1 either way.
    if (id)
        *id = kIconResourceId;
    return 1;
}
