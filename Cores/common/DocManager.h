// The application's list of document templates, the main window's side of the child frames,
// and the sink the framework hands commands to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CDocTemplate;
class CMDIChildWnd;

// The main window's tab groups as the framework sees them.
class IMDIFrameHost {
public:
    virtual ~IMDIFrameHost() = default;
    virtual void AddChildFrame(CMDIChildWnd* frame) = 0; // adopts the widget into a tab
    virtual void ActivateChildFrame(CMDIChildWnd* frame) = 0;
    virtual void RemoveChildFrame(CMDIChildWnd* frame) = 0; // before the frame is deleted
    virtual void OnChildFrameTitleChanged(CMDIChildWnd* frame) = 0;
};

class CDocManager {
public:
    // The application owns its templates from here on; the list keeps the order of adding.
    // LoadTemplate runs first, with the resource module the caller has set.
    static CDocTemplate* AddDocTemplate(std::unique_ptr<CDocTemplate> docTemplate);
    static std::vector<CDocTemplate*> Templates();
    // Closes every document of every template (frames and views are deleted).
    static void CloseAllDocuments();
    static bool SaveAllModified();
    // Destroys the templates; at the application's exit.
    static void DestroyTemplates();

    static void SetFrameHost(IMDIFrameHost* host);
    static IMDIFrameHost* GetFrameHost();

    // Where menu and toolbar commands go (the main window's command router).
    using CommandSink = std::function<void(uint32_t id)>;
    static void SetCommandSink(CommandSink sink);
    static void SendCommand(uint32_t id);
};
