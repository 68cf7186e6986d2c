// The window messages a plug-in's module manager sends to the main window, and the block that
// asks for a module pane.
#pragma once

#include "Platform/ui/WindowMessage.h"

#include <cstdint>

class QIcon;
class QWidget;

constexpr uint32_t WM_REGISTER_MODULE_PANE = Platform::WM_USER + 1;
constexpr uint32_t WM_MODULE_TOOLBAR = Platform::WM_USER + 2;
constexpr uint32_t WM_MODULE_PANE_COMMAND = Platform::WM_USER + 3;
constexpr uint32_t WM_UNREGISTER_MODULE_PANE = Platform::WM_USER + 4;
constexpr uint32_t WM_ACTIVATE_MODULE_FRAME = Platform::WM_USER + 12;
constexpr uint32_t WM_GET_ACTIVE_PANE_WINDOW = Platform::WM_USER + 13;
constexpr uint32_t WM_GET_FRAME_MENU = Platform::WM_USER + 100;

// lParam of WM_MODULE_TOOLBAR.
enum EModuleToolBarAction : int {
    MODULE_TOOLBAR_ADD = 0,
    MODULE_TOOLBAR_REMOVE = 1,
    MODULE_TOOLBAR_SHOW = 2,
    MODULE_TOOLBAR_HIDE = 3,
};

// wParam of WM_MODULE_PANE_COMMAND.
enum EModulePaneCommand : int {
    MODULE_PANE_SHOW = 2,
    MODULE_PANE_AUTOHIDE = 3,
    MODULE_PANE_ACTIVATE = 4,
};

// Docking side of a module pane: right, bottom, anything else floats.
enum EPANE_ALIGNMENT : uint32_t {
    PANE_ALIGN_RIGHT = 0x5000,
    PANE_ALIGN_BOTTOM = 0xA000,
    PANE_ALIGN_FLOAT = 0,
};

// wParam of WM_REGISTER_MODULE_PANE; valid only during the call. Texts are UTF-8.
struct ModulePaneInfo {
    QWidget* window = nullptr;
    uint32_t reserved = 0;
    const QIcon* icon = nullptr;
    const char* name = nullptr; // caption, and the key the pane is shown, activated, removed by
    bool keepOpen = false;      // the pane is never closed; its floating frame may not close
    bool secondFlag = false;    // passed on; the main window does not read it
    EPANE_ALIGNMENT alignment = PANE_ALIGN_FLOAT;
};
