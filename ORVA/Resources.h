// Resource and command ids of the program, and the registration of its menus and toolbars.
#pragma once

#include <cstdint>

namespace Res {

// Menus, toolbars, dialogs.
constexpr unsigned IDR_MAINFRAME = 128;     // main menu, accelerators, toolbar
constexpr unsigned IDR_MAINFRAME_256 = 129; // high-colour toolbar
constexpr unsigned IDR_ONLINE_TOOLBAR = 132;
constexpr unsigned IDR_POPUP_EDIT = 119;
constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDD_OPEN_CONFIG = 310;
constexpr unsigned IDD_PREFERENCE = 316;
constexpr unsigned IDD_WINDOWS = 131;

// Commands.
constexpr uint32_t ID_LOG_OPEN = 33010;
constexpr uint32_t ID_LOG_SAVE = 33011;
constexpr uint32_t ID_DATABASE_STATE = 33020;
constexpr uint32_t ID_RAMDUMP = 33021;
constexpr uint32_t ID_DEVICE_COMM = 33022;
constexpr uint32_t ID_PREFERENCE = 33023;
constexpr uint32_t ID_GRAPH_SCELL_RSRP = 33024;
constexpr uint32_t ID_GRAPH_SCELL_SNR = 33025;
constexpr uint32_t ID_GRAPH_PHY_PSM_STATE = 33026;
constexpr uint32_t ID_GRAPH_HW_TASK = 33028;
constexpr uint32_t ID_VIEW_VANTRACE = 33029;
constexpr uint32_t ID_VIEW_LAYERSCOPE = 33030;
constexpr uint32_t ID_GRAPH_TXPOWER = 33032;
constexpr uint32_t ID_WINDOW_MANAGER = 131;
constexpr uint32_t ID_FILE_PRINT_PREVIEW = 57609;
constexpr uint32_t ID_EDIT_COPY = 57634;
constexpr uint32_t ID_EDIT_CUT = 57635;
constexpr uint32_t ID_EDIT_PASTE = 57637;
constexpr uint32_t ID_APP_ABOUT = 57664;
constexpr uint32_t ID_APP_EXIT = 57665;
constexpr uint32_t ID_VIEW_TOOLBAR = 59392;
constexpr uint32_t ID_VIEW_STATUS_BAR = 59393;

// Status bar indicators and the device bitmaps.
constexpr uint32_t ID_SEPARATOR = 0;
constexpr uint32_t ID_INDICATOR_DEVICE = 401;
constexpr uint32_t ID_INDICATOR_AUTOSAVE = 438;
constexpr unsigned IDB_DEVICE_CONNECTED = 411;
constexpr unsigned IDB_DEVICE_DISCONNECTED = 412;
constexpr unsigned IDB_DEVICE_DISABLED = 413;

// Registers the program's menus and toolbars under its module name; once, at start-up.
void RegisterProgramResources();

} // namespace Res
