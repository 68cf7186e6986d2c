// Scope guard that makes a named module the current resource module for its lifetime. Every
// plug-in export and every handler that uses a module's resources runs inside one.
#pragma once

#include <string>

class CUseCustomResource {
public:
    // A module that is not loaded leaves the current module as it is (and tells the user).
    CUseCustomResource(const std::string& moduleFile, const char* sourceFile, int sourceLine);
    ~CUseCustomResource();
    CUseCustomResource(const CUseCustomResource&) = delete;
    CUseCustomResource& operator=(const CUseCustomResource&) = delete;

    bool IsSwitched() const { return m_bSaved; }

private:
    std::string m_strModule;
    std::string m_strSaved;
    bool m_bSaved = false;
};
