// The resources of each module (menus and toolbars by resource id), registered by the module
// itself when it is loaded, the current resource module of the UI thread that resource lookups
// use, as CUseCustomResource switches it, and the filling of a toolbar from its buttons.
#pragma once

#include "Cores/common/Menu.h"

#include <QIcon>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QObject;
class QToolBar;

// One toolbar button; id 0 is a separator.
struct CToolBarButton {
    uint32_t id = 0;
    QString text; // tooltip text; a "\n" separates the status prompt from the tip
    QIcon icon;
};

// Adds the buttons to toolbar; pressing one calls command with its id while context lives.
void AddToolBarButtons(QToolBar* toolbar, const std::vector<CToolBarButton>& buttons,
                       QObject* context, std::function<void(uint32_t)> command);

class CModuleResources {
public:
    // Modules are named by their file name ("libTracelens.so", the program's "ORVA").
    static void AddMenu(const std::string& module, unsigned id, const CMenu& menu);
    static void AddToolBar(const std::string& module, unsigned id,
                           std::vector<CToolBarButton> buttons);
    static void RemoveModule(const std::string& module);

    // Lookups in the given module; false when it has no such resource.
    static bool FindMenu(const std::string& module, unsigned id, CMenu& menu);
    static bool FindToolBar(const std::string& module, unsigned id,
                            std::vector<CToolBarButton>& buttons);

    // The current resource module; the program's own until a guard switches it.
    static std::string GetResourceModule();
    static void SetResourceModule(const std::string& module);

    // File name of the running executable.
    static std::string ProgramModuleName();
    // File name of the module that holds address (a function of that module); empty when none.
    static std::string ModuleNameOf(const void* address);
    // True when a module of that file name is mapped in the process (the executable included).
    static bool IsModuleLoaded(const std::string& module);
};

// Registers a module's resources from a static object in that module.
class CResourceRegistration {
public:
    using Filler = void (*)(const std::string& module);
    CResourceRegistration(const char* module, Filler filler) { filler(module); }
};
