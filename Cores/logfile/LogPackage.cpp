/*
 * Runs an outside archiver on a package and then tidies the folder it filled. Unpack spawns the
 * process and gathers its merged output through a pipe, while the other functions work on an
 * existing folder through Entries and Join. Entries are examined with lstat, so a link is seen as
 * a link and not as what it points to. No state is kept between calls, and only RemoveLinks goes
 * below the given folder.
 */
#include "Cores/logfile/LogPackage.h"

#include "Cores/services/FileSys.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace LogPackage {

namespace {
constexpr size_t kMaxOutput = 64 * 1024;

std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// An unreadable folder gives an empty list, the same as an empty one. The names are collected
// before the caller acts, so unlinking or renaming cannot disturb a running readdir; sorting makes
// the order independent of the file system.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}
} // namespace

UnpackResult Unpack(const std::string& archiver, const std::string& archive,
                    const std::string& target) {
    UnpackResult result;
    if (archiver.empty())
        return result;
    FileSys::MkDir(target);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Both pipe ends are close-on-exec, but the copies made by dup2 are not, so the archiver keeps
    // just descriptors 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    const std::string out = "-o" + (target.back() == '/' ? target : target + "/");
    std::vector<std::string> args = {archiver, "x", "-y", out, "--", archive};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, archiver.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before reading, or read would never report end of file.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return result;
    }
    result.started = true;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Past the cap the data is still read but dropped, so the child cannot block on a full
        // pipe. With 65000 bytes held and 4096 read, room is 536 and that many are kept.
        const size_t room = kMaxOutput - std::min(kMaxOutput, result.output.size());
        result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A process ended by a signal has no exit code and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void RemoveLinks(const std::string& folder) {
    for (const std::string& name : Entries(folder)) {
        const std::string path = Join(folder, name);
        struct stat st;
        // Since lstat does not follow links, a linked folder is unlinked and never entered.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            unlink(path.c_str());
        else if (S_ISDIR(st.st_mode))
            RemoveLinks(path);
    }
}

void NormaliseNames(const std::string& folder, const std::vector<std::string>& names) {
    for (const std::string& name : Entries(folder)) {
        for (const std::string& wanted : names) {
            // An exact match needs no rename.
            if (name == wanted || strcasecmp(name.c_str(), wanted.c_str()) != 0)
                continue;
            const std::string from = Join(folder, name);
            const std::string to = Join(folder, wanted);
            struct stat st;
            if (lstat(from.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                rename(from.c_str(), to.c_str());
        }
    }
}

std::vector<std::string> RegularFiles(const std::string& folder) {
    std::vector<std::string> files;
    for (const std::string& name : Entries(folder)) {
        const std::string path = Join(folder, name);
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files.push_back(path);
    }
    return files;
}

bool HasExtension(const std::string& path, const char* extension) {
    return strcasecmp(FileSys::GetExtension(path).c_str(), extension) == 0;
}

} // namespace LogPackage
