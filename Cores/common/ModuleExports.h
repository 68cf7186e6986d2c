// The C exports of the plug-in libraries as the main program calls them. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "Cores/device/DevCommApi.h"

#include <rapidxml/rapidxml.hpp>

extern "C" {
// Every view plug-in (Tracelens, Logger, Layerscope, Plotdeck) and Communications.
using PFN_Init = int (*)(int);
using PFN_Term = void (*)(int);
using PFN_CanClose = int (*)(std::string& reason); // FALSE refuses the shutdown
using PFN_LoadModulePane = int (*)(int);
using PFN_GetIconResourceID = int (*)(int* id);
using PFN_GetPanesWorkspace = int (*)(rapidxml::xml_node<char>* node);

// Logger.
using PFN_ImportLog = void (*)();
using PFN_GetActiveDlg = void (*)();
using PFN_OnOpenDragDropFiles = void (*)(const char* paths); // each path followed by "\n"
using PFN_OpenOptionsDialog = int (*)(int); // the settings dialog of the current mode

// Layerscope: saves the first open viewer's rows to a new file (UTF-8 path); true when none is
// open.
using PFN_SaveMiniviewerAsTextDirect = bool (*)(const char* path);

// Communications.
using PFN_ActiveDevDlg = int (*)();
using PFN_DevCom_GetStoredDumpSize = uint64_t (*)();

// Steerhub.
using PFN_InitServices = int (*)();
using PFN_TermServices = void (*)(); // stops and joins the engine's threads before the unload

// The singletons the main program reaches in Logger and Communications.
using PFN_CLogger_Instance = void* (*)();
using PFN_CLogger_DestroyInstance = void (*)();
using PFN_CRamDumpManager_Instance = void* (*)();
using PFN_CRamDumpManager_DestroyInstance = void (*)();
}
