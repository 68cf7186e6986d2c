// Resource tables per module; the current module is kept per thread, as the framework kept its
// resource handle in the calling thread's module state.
#include "Cores/common/ModuleResources.h"

#include <QAction>
#include <QToolBar>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Keeps menus and toolbars in one process-wide map, keyed by module file name and then by resource
// id. They are copied in and out under one mutex, so a caller's copy outlives the module's entry.
// The current resource module is separate state, held per thread; the lookups do not consult it,
// so a caller passes the name in. Module names come from the executable's link or from the dynamic
// loader, cut to the last path component so that they compare equal whatever the directory.
struct ModuleTable {
    std::map<unsigned, CMenu> menus;
    std::map<unsigned, std::vector<CToolBarButton>> toolbars;
};

std::mutex g_lock;
// Built on first use, so a static object in a module can register resources before this file's
// globals have run. The reference may be used only while g_lock is held.
std::map<std::string, ModuleTable>& Tables() {
    static std::map<std::string, ModuleTable> tables;
    return tables;
}

thread_local std::string t_resourceModule;
// Tells a name not yet chosen from one deliberately set to the empty string.
thread_local bool t_resourceModuleSet = false;

std::string BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

void CModuleResources::AddMenu(const std::string& module, unsigned id, const CMenu& menu) {
    std::lock_guard<std::mutex> lock(g_lock);
    // Creates the module's table when it is missing; a second menu with the same id replaces the
    // first.
    Tables()[module].menus[id] = menu;
}

void CModuleResources::AddToolBar(const std::string& module, unsigned id,
                                  std::vector<CToolBarButton> buttons) {
    std::lock_guard<std::mutex> lock(g_lock);
    Tables()[module].toolbars[id] = std::move(buttons);
}

void CModuleResources::RemoveModule(const std::string& module) {
    std::lock_guard<std::mutex> lock(g_lock);
    Tables().erase(module);
}

bool CModuleResources::FindMenu(const std::string& module, unsigned id, CMenu& menu) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto t = Tables().find(module);
    if (t == Tables().end())
        return false;
    auto m = t->second.menus.find(id);
    if (m == t->second.menus.end())
        return false;
    menu = m->second;
    return true;
}

bool CModuleResources::FindToolBar(const std::string& module, unsigned id,
                                   std::vector<CToolBarButton>& buttons) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto t = Tables().find(module);
    if (t == Tables().end())
        return false;
    auto b = t->second.toolbars.find(id);
    if (b == t->second.toolbars.end())
        return false;
    // Copied while the lock is held; on a miss the caller's vector keeps its old contents.
    buttons = b->second;
    return true;
}

std::string CModuleResources::GetResourceModule() {
    // Resolved on a thread's first query, so a switch made in one thread is not seen in another.
    if (!t_resourceModuleSet) {
        t_resourceModule = ProgramModuleName();
        t_resourceModuleSet = true;
    }
    return t_resourceModule;
}

void CModuleResources::SetResourceModule(const std::string& module) {
    t_resourceModule = module;
    t_resourceModuleSet = true;
}

std::string CModuleResources::ProgramModuleName() {
    char path[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for the zero added below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = '\0';
    return BaseName(path);
}

std::string CModuleResources::ModuleNameOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return {};
    return BaseName(info.dli_fname);
}

bool CModuleResources::IsModuleLoaded(const std::string& module) {
    if (module.empty())
        return false;
    // The loader lists the main program under an empty name, which the walk below skips, so it is
    // compared here.
    if (module == ProgramModuleName())
        return true;
    struct Search {
        const std::string* name;
        bool found;
    } search{&module, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name && *info->dlpi_name && BaseName(info->dlpi_name) == *s->name) {
                s->found = true;
                // A non-zero result ends the walk at the first match.
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

void AddToolBarButtons(QToolBar* toolbar, const std::vector<CToolBarButton>& buttons,
                       QObject* context, std::function<void(uint32_t)> command) {
    for (const CToolBarButton& button : buttons) {
        if (button.id == 0) {
            toolbar->addSeparator();
            continue;
        }
        // The label is the part after the last line break: "Saves the file\nSave" shows "Save",
        // and a text without a break is shown whole.
        QAction* action = toolbar->addAction(button.icon, button.text.section('\n', -1));
        action->setData(button.id);
        action->setToolTip(button.text);
        const uint32_t id = button.id;
        // With context as receiver, Qt drops the connection when it is destroyed. The lambda holds
        // its own copies of command and id, as both originals are gone by the time a button is
        // pressed.
        QObject::connect(action, &QAction::triggered, context, [command, id] { command(id); });
    }
}
