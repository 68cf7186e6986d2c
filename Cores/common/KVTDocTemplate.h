// The document template of a plug-in: it loads its menu from the plug-in's resources, shows the
// main window's menu with the plug-in's menus merged in, and opens documents with the plug-in's
// resources current.
#pragma once

#include "Cores/common/DocTemplate.h"

#include <string>

class CKVTDocTemplate : public CMultiDocTemplate {
public:
    // resourceModule: the plug-in's library file name ("libTracelens.so"); moduleName: the
    // plug-in's name ("Tracelens"), which the host matches ignoring case.
    CKVTDocTemplate(unsigned resourceId, DocumentFactory document, FrameFactory frame,
                    ViewFactory view, std::string resourceModule, std::string moduleName);

    const char* GetRuntimeClassName() const override { return "CKVTDocTemplate"; }
    void LoadTemplate() override;
    // No default title: without a title the document keeps the one it sets itself.
    CDocument* OpenDocumentFile(const char* path, const char* title, int makeVisible) override;

    const std::string& GetResourceModule() const { return m_strResourceModule; }
    const std::string& GetModuleName() const { return m_strModuleName; }
    unsigned GetResourceIdCopy() const { return m_nResourceId; }

    // The two copy steps of LoadTemplate, public for the menu merge's own checks.
    // Of the source's popups only the first and the last two are copied, at every level.
    static void DuplicateMenu(const CMenu& source, CMenu& destination);
    // inserting: each item goes before the destination's last two items; else appended.
    static void AppendMenuW(CMenu& destination, const CMenu& source, bool inserting);

private:
    std::string m_strResourceModule;
    std::string m_strModuleName;
    unsigned m_nResourceId;
};
