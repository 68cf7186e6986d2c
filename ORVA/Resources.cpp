// The program's menus and toolbars.
#include "ORVA/Resources.h"

#include "Cores/common/ModuleResources.h"
#include "ORVA/Icons.h"

namespace Res {

namespace {

// Builds the program's menus and toolbars in code and hands them to CModuleResources under the
// program's module name. RegisterProgramResources is the one entry point; it calls the builders
// here and files their results under the ids of Resources.h. The texts follow the Windows menu
// convention: an ampersand marks the mnemonic letter, and a tab sets off the shortcut. That
// shortcut is display text and binds no key here.
CMenu MainMenu() {
    CMenu file;
    file.Command(ID_FILE_PRINT_PREVIEW, "Print Pre&view").Separator().Command(ID_APP_EXIT, "E&xit");
    CMenu log;
    log.Command(ID_LOG_OPEN, "&Open Zip Log-File\tCtrl+O")
        .Command(ID_LOG_SAVE, "&Save Zip Log-File\tCtrl+S")
        .Separator()
        .Command(ID_RAMDUMP, "&RamDump")
        .Command(ID_PREFERENCE, "&Preference");
    CMenu graph;
    graph.Command(ID_GRAPH_SCELL_RSRP, "SCELL RSRP")
        .Command(ID_GRAPH_SCELL_SNR, "SCELL SNR")
        .Command(ID_GRAPH_PHY_PSM_STATE, "PHY PSM STATE")
        .Command(ID_GRAPH_HW_TASK, "HW TASK")
        .Command(ID_GRAPH_TXPOWER, "TXPOWER");
    CMenu view;
    view.Command(ID_VIEW_VANTRACE, "&Vantrace")
        .Command(ID_VIEW_LAYERSCOPE, "&Layerscope")
        .Popup("&Graph", graph)
        .Separator()
        .Command(ID_VIEW_TOOLBAR, "&Toolbar")
        .Command(ID_VIEW_STATUS_BAR, "&Status Bar");
    CMenu window;
    window.Command(ID_WINDOW_MANAGER, "&Windows...");
    CMenu help;
    help.Command(ID_APP_ABOUT, "&About ORVA");
    CMenu menu;
    menu.Popup("&File", file)
        .Popup("&Log", log)
        .Popup("&View", view)
        .Popup("&Window", window)
        .Popup("&Help", help);
    return menu;
}

CMenu EditPopup() {
    CMenu edit;
    edit.Command(ID_EDIT_CUT, "Cu&t\tCtrl+X")
        .Command(ID_EDIT_COPY, "&Copy\tCtrl+C")
        .Command(ID_EDIT_PASTE, "&Paste\tCtrl+V");
    CMenu menu;
    // The commands sit one level down, so code that shows them as a context menu needs this inner
    // popup, not the outer menu.
    menu.Popup("Edit", edit);
    return menu;
}

std::vector<CToolBarButton> MainToolBar() {
    // The database button starts with the unknown icon, as nothing here looks at the database
    // before registering.
    return {{ID_LOG_OPEN, "Open(CTRL+O)\nOpen Log File", Icons::Get(Icons::OPEN)},
            {ID_LOG_SAVE, "Save(CTRL+S)\nSave Log File", Icons::Get(Icons::SAVE)},
            {ID_DATABASE_STATE, "Database state", Icons::Get(Icons::DATABASE_UNKNOWN)}};
}

} // namespace

void RegisterProgramResources() {
    const std::string program = CModuleResources::ProgramModuleName();
    CModuleResources::AddMenu(program, IDR_MAINFRAME, MainMenu());
    CModuleResources::AddMenu(program, IDR_POPUP_EDIT, EditPopup());
    CModuleResources::AddToolBar(program, IDR_MAINFRAME, MainToolBar());
    // Both main toolbar ids get the same buttons, so a change in MainToolBar reaches both.
    CModuleResources::AddToolBar(program, IDR_MAINFRAME_256, MainToolBar());
    CModuleResources::AddToolBar(
        program, IDR_ONLINE_TOOLBAR,
        {{ID_DEVICE_COMM, "Device Communication", Icons::Get(Icons::DEVICE_COMM)}});
}

} // namespace Res
