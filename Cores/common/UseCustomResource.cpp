// The resource switch and its failure box.
#include "Cores/common/UseCustomResource.h"

#include "Cores/common/ModuleResources.h"
#include "Platform/UserNotifier.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Makes a named module the current resource module on construction and puts the former one back on
// destruction. If the module is not loaded, the constructor shows an error box with the caller's
// file and line, and the destructor then restores nothing.
CUseCustomResource::CUseCustomResource(const std::string& moduleFile, const char* sourceFile,
                                       int sourceLine)
    : m_strModule(moduleFile) {
    if (CModuleResources::IsModuleLoaded(moduleFile)) {
        // Read before the switch: afterwards the former name could not be asked for.
        m_strSaved = CModuleResources::GetResourceModule();
        m_bSaved = true;
        CModuleResources::SetResourceModule(moduleFile);
        return;
    }
    char text[2048];
    std::snprintf(text, sizeof text,
                  "Failed to change resource handle\n(System error: %s )\nMudule name: %s\n"
                  "Source Files:%s, %i",
                  std::strerror(ENOENT), moduleFile.c_str(), sourceFile ? sourceFile : "",
                  sourceLine);
    Platform::ShowMessage(text, "Error in - Use Custom Resource", Platform::MB_ICONERROR);
}

CUseCustomResource::~CUseCustomResource() {
    if (m_bSaved)
        CModuleResources::SetResourceModule(m_strSaved);
}
