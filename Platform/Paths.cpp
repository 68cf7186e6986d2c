// The program folder and the home folder.
#include "Platform/Paths.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace Platform {

// Finds the folder of the running executable and derives from it, the environment and the user's
// account where data is kept. HomeFolder gathers these inputs and leaves the decision to
// ChooseHomeFolder, which reads no environment and touches no disk. When the executable's link
// cannot be read, the current folder stands in for the program folder.
std::string ProgramFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path(ec).string();
    return exe.parent_path().string();
}

namespace {

// Stops at one character so that the root stays "/"; "/data//" becomes "/data".
std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

const char* UserHome() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/tmp";
}

} // namespace

// With no override, an unwritable program folder, xdgDataHome "data" and userHome "/home/u/", the
// relative path is passed over and the answer is "/home/u/.local/share/ORVA".
std::string ChooseHomeFolder(const char* orvaHome, const std::string& programFolder,
                             bool programWritable, const char* xdgDataHome, const char* userHome) {
    if (orvaHome && *orvaHome)
        return WithoutTrailingSlash(orvaHome);
    if (programWritable)
        return programFolder;
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules ask.
    std::string data;
    if (xdgDataHome && *xdgDataHome == '/')
        data = WithoutTrailingSlash(xdgDataHome);
    else
        data = JoinPath(WithoutTrailingSlash(userHome && *userHome ? userHome : "/tmp"),
                        ".local/share");
    return JoinPath(data, "ORVA");
}

std::string HomeFolder() {
    const std::string program = ProgramFolder();
    const char* orvaHome = std::getenv("ORVA_HOME");
    const bool writable = access(program.c_str(), W_OK) == 0;
    const std::string home =
        ChooseHomeFolder(orvaHome, program, writable, std::getenv("XDG_DATA_HOME"), UserHome());
    // Just the per-user folder is created here; a folder named by ORVA_HOME is taken as it is.
    if (home != program && !(orvaHome && *orvaHome)) {
        std::error_code ec; // a folder that cannot be made fails later where it is written
        std::filesystem::create_directories(home, ec);
    }
    return home;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    std::string n = name;
    // Leading separators of either kind are dropped, so "/a" and "\b" give "/a/b". With an empty
    // folder the name has already been returned unchanged.
    while (!n.empty() && (n.front() == '/' || n.front() == '\\'))
        n.erase(0, 1);
    if (folder.back() == '/')
        return folder + n;
    return folder + "/" + n;
}

} // namespace Platform
