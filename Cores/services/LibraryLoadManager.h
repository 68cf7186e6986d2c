// Libraries loaded on behalf of several users: a library stays loaded while any of its users
// still holds it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

class CLibraryLoadManager {
public:
    static CLibraryLoadManager* Instance();
    // Frees every library still held and destroys the manager.
    static void DestroyInstance();

    // Loads the library (each call one more loader reference) and records user as one of its
    // users. Answers the module handle, or null when it did not load.
    void* LoadSpecificLibraryForUser(const std::string& path, const void* user);
    // Removes user from every library; a library without users is unloaded.
    void UnloadAllLibrariesForUser(const void* user);

    // Diagnostics: the users a module has, none when it is not held.
    std::vector<const void*> UsersOf(void* module) const;

    CLibraryLoadManager(const CLibraryLoadManager&) = delete;
    CLibraryLoadManager& operator=(const CLibraryLoadManager&) = delete;
    ~CLibraryLoadManager();

private:
    CLibraryLoadManager() = default;

    struct SModule {
        int references = 0; // loader references taken for this module
        std::vector<const void*> users;
    };
    static void Free(void* module, const SModule& entry);

    std::map<void*, SModule> m_modules; // under s_lock

    static CLibraryLoadManager* s_instance;
    static std::recursive_mutex s_lock;
};
