// The module manager's requests to the main window; all of them run on the UI thread.
#include "Cores/common/ModuleManager.h"

#include "Cores/common/CoresUiLogging.h"
#include "Cores/common/DocManager.h"
#include "Cores/common/KVTDocTemplate.h"
#include "Cores/common/ModuleResources.h"
#include "Cores/services/logging/Logging.h"

#include <QMainWindow>
#include <QToolBar>

namespace {

// The main window of the UI thread; 0 on another thread or before the window exists.
Platform::WindowHandle MainWindow() {
    // The thread check comes first, so a call from another thread gets 0 without the window being
    // looked up.
    if (!Platform::IsUiThread())
        return 0;
    const Platform::WindowHandle window = Platform::GetMainWindow();
    return Platform::IsWindow(window) ? window : 0;
}

Platform::LRESULT SendToMain(uint32_t message, Platform::WPARAM wParam, Platform::LPARAM lParam,
                             bool& sent) {
    const Platform::WindowHandle window = MainWindow();
    // The flag separates a message that was not sent from a handler that itself answered -1.
    sent = window != 0;
    return sent ? Platform::SendWindowMessage(window, message, wParam, lParam) : -1;
}

} // namespace

int CModuleManager::RegisterDocTemplate(std::unique_ptr<CKVTDocTemplate> docTemplate) {
    if (!docTemplate)
        return 0;
    // Once a template is registered, further calls also answer 1, but the template passed in is
    // deleted with the parameter.
    if (m_bDocTemplateRegistered)
        return 1;
    CDocManager::AddDocTemplate(std::move(docTemplate));
    m_bDocTemplateRegistered = true;
    return 1;
}

QToolBar* CModuleManager::CreateToolbar(unsigned resourceId) {
    const Platform::WindowHandle window = MainWindow();
    auto* mainWindow = qobject_cast<QMainWindow*>(Platform::WindowObject(window));
    // Also taken when the object behind the handle is not a QMainWindow, since qobject_cast then
    // gives null.
    if (!mainWindow)
        return nullptr;
    std::vector<CToolBarButton> buttons;
    // The buttons are looked up before the toolbar is made, so a missing resource leaves no empty
    // toolbar on the main window.
    if (!CModuleResources::FindToolBar(CModuleResources::GetResourceModule(), resourceId, buttons))
        return nullptr;
    // The main window is the Qt parent and deletes the toolbar with itself unless it is deleted
    // earlier.
    auto* toolbar = new QToolBar(mainWindow);
    // QMainWindow uses object names to recognise toolbars when saving and restoring its layout.
    // Resource id 130 gives "ModuleToolBar130".
    toolbar->setObjectName(QStringLiteral("ModuleToolBar%1").arg(resourceId));
    toolbar->setMovable(true);
    toolbar->setFloatable(true);
    AddToolBarButtons(toolbar, buttons, toolbar, [](uint32_t id) { CDocManager::SendCommand(id); });
    return toolbar;
}

int CModuleManager::RegisterToolBar(unsigned resourceId, QToolBar*& toolbar) {
    // The caller's pointer is written before registration, so a result of 0 can come with a
    // non-null toolbar when the main window refuses it.
    toolbar = CreateToolbar(resourceId);
    if (!toolbar)
        return 0;
    return RegisterToolBar(toolbar);
}

int CModuleManager::RegisterToolBar(QToolBar* toolbar) {
    if (!toolbar)
        return 0;
    bool sent = false;
    const Platform::LRESULT r = SendToMain(
        WM_MODULE_TOOLBAR, reinterpret_cast<Platform::WPARAM>(toolbar), MODULE_TOOLBAR_ADD, sent);
    // The main window answers 0 for success, which is turned round here into 1 for the caller.
    return sent && r == 0 ? 1 : 0;
}

void CModuleManager::RemoveToolBar(QToolBar* toolbar) {
    bool sent = false;
    // The reply is dropped, so the caller does not learn whether the message was delivered.
    SendToMain(WM_MODULE_TOOLBAR, reinterpret_cast<Platform::WPARAM>(toolbar),
               MODULE_TOOLBAR_REMOVE, sent);
}

void CModuleManager::ShowToolBar(QToolBar* toolbar, int show) {
    bool sent = false;
    SendToMain(WM_MODULE_TOOLBAR, reinterpret_cast<Platform::WPARAM>(toolbar),
               show ? MODULE_TOOLBAR_SHOW : MODULE_TOOLBAR_HIDE, sent);
}

int CModuleManager::RegisterModulePane(QWidget* window, const std::string& name, const QIcon* icon,
                                       EPANE_ALIGNMENT alignment, bool secondFlag, bool keepOpen) {
    CoresUi::ShareCoreLogging();
    // The structure sits on this stack frame and its name points into the caller's string. The
    // receiver must copy what it wants to keep beyond the call.
    ModulePaneInfo info;
    info.window = window;
    info.icon = icon;
    info.name = name.c_str();
    info.keepOpen = keepOpen;
    info.secondFlag = secondFlag;
    info.alignment = alignment;
    Logging::Log(LOG_INFO, LOG_LOCATION("CModuleManager", "RegisterModulePane"), "Register %s",
                 name.c_str());
    bool sent = false;
    const Platform::LRESULT r =
        SendToMain(WM_REGISTER_MODULE_PANE, reinterpret_cast<Platform::WPARAM>(&info), 0, sent);
    // A reply of 0 is logged as information and returns 1. A reply of 3 is logged as an error with
    // code 3 and returns 0, and an undelivered message does the same with code -1.
    const int code = sent ? static_cast<int>(r) : -1;
    Logging::Log(code == 0 ? LOG_INFO : LOG_ERROR,
                 LOG_LOCATION("CModuleManager", "RegisterModulePane"), "Return code %d", code);
    return code == 0 ? 1 : 0;
}

void CModuleManager::ActivatePane(std::string name) {
    bool sent = false;
    // The text belongs to the by-value parameter and is gone once this method returns, so the
    // receiver may use the pointer only during the message.
    SendToMain(WM_MODULE_PANE_COMMAND, MODULE_PANE_ACTIVATE,
               reinterpret_cast<Platform::LPARAM>(name.c_str()), sent);
}

void CModuleManager::ShowPane(std::string name) {
    bool sent = false;
    SendToMain(WM_MODULE_PANE_COMMAND, MODULE_PANE_SHOW,
               reinterpret_cast<Platform::LPARAM>(name.c_str()), sent);
}

int CModuleManager::UnregisterModulePane(const std::string& name) {
    CoresUi::ShareCoreLogging();
    Logging::Log(LOG_INFO, LOG_LOCATION("CModuleManager", "UnregisterModulePane"), "Unregister %s",
                 name.c_str());
    bool sent = false;
    const Platform::LRESULT r = SendToMain(WM_UNREGISTER_MODULE_PANE, 0,
                                           reinterpret_cast<Platform::LPARAM>(name.c_str()), sent);
    // Uses the same inverted codes as RegisterModulePane: 0 from the main window becomes 1 here,
    // and an undelivered message counts as -1.
    const int code = sent ? static_cast<int>(r) : -1;
    Logging::Log(code == 0 ? LOG_INFO : LOG_ERROR,
                 LOG_LOCATION("CModuleManager", "UnregisterModulePane"), "Return code %d", code);
    return code == 0 ? 1 : 0;
}

void CModuleManager::ActivateFrame(CMDIChildWnd* frame) {
    bool sent = false;
    // The receiver must cast the value back to CMDIChildWnd*. The class has two bases, and a cast
    // from the integer straight to one of them would skip the address adjustment.
    SendToMain(WM_ACTIVATE_MODULE_FRAME, 0, reinterpret_cast<Platform::LPARAM>(frame), sent);
}

QWidget* CModuleManager::GetWndInActivePane() {
    bool sent = false;
    const Platform::LRESULT r = SendToMain(WM_GET_ACTIVE_PANE_WINDOW, 0, 0, sent);
    // A failed send and a reply of -1 both become null, and so does a reply of 0. Other replies
    // must hold the address of a QWidget.
    return sent && r != -1 ? reinterpret_cast<QWidget*>(r) : nullptr;
}

Platform::LRESULT CModuleManager::SendMainWndMessage(uint32_t message, Platform::WPARAM wParam,
                                                     Platform::LPARAM lParam) {
    bool sent = false;
    // The sent flag is dropped, so a caller seeing -1 cannot tell an undelivered message from a
    // handler's own -1.
    return SendToMain(message, wParam, lParam, sent);
}

// Agrees to the close and leaves the reason text untouched.
int CModuleManager::CanClose(std::string&) {
    return 1;
}

void CModuleManager::Terminate() {}
