// The users of each loaded library, and unloading once the last one has let go.
#include "Cores/services/LibraryLoadManager.h"

#include <algorithm>
#include <dlfcn.h>
#include <memory>

// Counts, for each dlopen handle, the loader references taken and the distinct users holding it.
// Loading adds to both; dropping a user closes a module once its user list is empty, and
// destroying the manager closes whatever remains. One recursive lock guards the single instance
// and its map.
CLibraryLoadManager* CLibraryLoadManager::s_instance = nullptr;
std::recursive_mutex CLibraryLoadManager::s_lock;

namespace {
std::unique_ptr<CLibraryLoadManager> g_owner; // under s_lock
}

CLibraryLoadManager* CLibraryLoadManager::Instance() {
    std::lock_guard<std::recursive_mutex> lock(s_lock);
    if (s_instance == nullptr) {
        g_owner.reset(new CLibraryLoadManager());
        s_instance = g_owner.get();
    }
    return s_instance;
}

// Pointers handed out by Instance dangle afterwards; the next Instance call builds a fresh
// manager.
void CLibraryLoadManager::DestroyInstance() {
    std::lock_guard<std::recursive_mutex> lock(s_lock);
    g_owner.reset();
    s_instance = nullptr;
}

CLibraryLoadManager::~CLibraryLoadManager() {
    for (const auto& [module, entry] : m_modules)
        Free(module, entry);
}

// Every loader reference taken for the module goes, so the library really unloads.
void CLibraryLoadManager::Free(void* module, const SModule& entry) {
    for (int i = 0; i < entry.references; ++i)
        ::dlclose(module);
}

void* CLibraryLoadManager::LoadSpecificLibraryForUser(const std::string& path, const void* user) {
    std::lock_guard<std::recursive_mutex> lock(s_lock);
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return nullptr;
    // dlopen gives the same handle for a library already loaded, so a repeat load finds the old
    // entry. If user A loads twice and B once, references is 3 and users holds 2; A leaving closes
    // nothing, B leaving closes 3 times.
    SModule& entry = m_modules[module];
    ++entry.references;
    if (std::find(entry.users.begin(), entry.users.end(), user) == entry.users.end())
        entry.users.push_back(user);
    return module;
}

void CLibraryLoadManager::UnloadAllLibrariesForUser(const void* user) {
    std::lock_guard<std::recursive_mutex> lock(s_lock);
    for (auto it = m_modules.begin(); it != m_modules.end();) {
        std::vector<const void*>& users = it->second.users;
        auto found = std::find(users.begin(), users.end(), user);
        if (found != users.end())
            users.erase(found);
        if (users.empty()) {
            Free(it->first, it->second);
            // erase hands back the next iterator, as the old one is no longer valid.
            it = m_modules.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<const void*> CLibraryLoadManager::UsersOf(void* module) const {
    std::lock_guard<std::recursive_mutex> lock(s_lock);
    auto it = m_modules.find(module);
    return it == m_modules.end() ? std::vector<const void*>() : it->second.users;
}
