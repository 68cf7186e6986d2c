// The program folder and the home folder.
#include "Platform/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Platform {

std::string ProgramFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path(ec).string();
    return exe.parent_path().string();
}

std::string HomeFolder() {
    const char* home = std::getenv("ORVA_HOME");
    if (home && *home) {
        std::string h(home);
        while (h.size() > 1 && h.back() == '/')
            h.pop_back();
        return h;
    }
    return ProgramFolder();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    std::string n = name;
    while (!n.empty() && (n.front() == '/' || n.front() == '\\'))
        n.erase(0, 1);
    if (folder.back() == '/')
        return folder + n;
    return folder + "/" + n;
}

} // namespace Platform
