// How a plug-in reaches the main window: it registers its document template, toolbars and panes
// through its module manager, which turns each request into a window message to the main window.
#pragma once

#include "Cores/common/ModuleMessages.h"

#include <memory>
#include <string>

class CKVTDocTemplate;
class CMDIChildWnd;
class QIcon;
class QToolBar;
class QWidget;

class CModuleManager {
public:
    CModuleManager() = default;
    virtual ~CModuleManager() = default;
    CModuleManager(const CModuleManager&) = default;
    CModuleManager& operator=(const CModuleManager&) = default;

    // 0 for no template; 1 when one was registered already (this one is dropped); otherwise the
    // application takes it over, 1.
    virtual int RegisterDocTemplate(std::unique_ptr<CKVTDocTemplate> docTemplate);
    bool IsDocTemplateRegistered() const { return m_bDocTemplateRegistered; }

    // A toolbar of the main window loaded from the current resource module's toolbar id; null
    // when there is no main window or no such toolbar.
    QToolBar* CreateToolbar(unsigned resourceId);
    // toolbar receives what CreateToolbar made, also when the main window then refuses it.
    virtual int RegisterToolBar(unsigned resourceId, QToolBar*& toolbar);
    int RegisterToolBar(QToolBar* toolbar);
    virtual void RemoveToolBar(QToolBar* toolbar);
    virtual void ShowToolBar(QToolBar* toolbar, int show);

    // Texts are UTF-8. 1 when the main window made (or showed) the pane.
    virtual int RegisterModulePane(QWidget* window, const std::string& name, const QIcon* icon,
                                   EPANE_ALIGNMENT alignment, bool secondFlag, bool keepOpen);
    virtual void ActivatePane(std::string name);
    void ShowPane(std::string name);
    virtual int UnregisterModulePane(const std::string& name);
    virtual void ActivateFrame(CMDIChildWnd* frame);
    QWidget* GetWndInActivePane();
    // -1 without a main window.
    Platform::LRESULT SendMainWndMessage(uint32_t message, Platform::WPARAM wParam,
                                         Platform::LPARAM lParam);

    virtual int CanClose(std::string& reason);
    virtual void Terminate();

private:
    bool m_bDocTemplateRegistered = false;
};
