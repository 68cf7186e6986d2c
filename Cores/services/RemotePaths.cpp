// Checks of the paths a remote client names for saving a log package or updating the database.
#include "Cores/services/RemotePaths.h"

#include "Cores/database/DBUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace RemotePaths {
namespace {

// A descriptor closed on every way out.
class CFd {
public:
    // May be given the negative result of a failed open; callers test Get, and the destructor then
    // has nothing to close.
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// realpath follows links and needs the whole path to exist, so an empty result stands for any
// failure and callers must test for it.
std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool IsInside(const std::string& path, const std::string& folder) {
    if (path == folder)
        return true;
    // The closing slash keeps out siblings that share a beginning: /home/abc does not start with
    // /home/ab/. The root already ends in one.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

// Remote clients may write either separator, so ".." is looked for between both.
bool HasParentComponent(const std::string& path) {
    size_t start = 0;
    // For "a/.." the first round sees "a" and the second, from 2 to 4, sees "..". The end of the
    // text closes the last component and moves start past the size, which ends the loop.
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        if (std::string_view(path).substr(start, end - start) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// The absolute form of path: a relative one goes under home, with a separator between.
bool Absolute(const std::string& path, const std::string& home, std::string& absolute,
              std::string& reason) {
    if (path.empty()) {
        reason = "empty path";
        return false;
    }
    if (HasParentComponent(path)) {
        reason = "a \"..\" component";
        return false;
    }
    // Only a forward slash makes a path absolute; a name that begins with a backslash goes under
    // home.
    if (path[0] == '/') {
        absolute = path;
    } else {
        if (home.empty()) {
            reason = "no home folder";
            return false;
        }
        absolute = home.back() == '/' ? home + path : home + "/" + path;
    }
    // Without this "logs/a.zip/" would have an empty last component and fail the test for its
    // ending. The root keeps its one slash.
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    return true;
}

bool EndsWithZip(const std::string& name) {
    if (name.size() < 4)
        return false;
    const std::string tail = name.substr(name.size() - 4);
    return strcasecmp(tail.c_str(), ".zip") == 0;
}

} // namespace

bool CheckRemoteSaveTarget(const std::string& path, const std::string& home, std::string& target,
                           std::string& reason) {
    // Cleared before the first check, so a refusal leaves no earlier path behind.
    target.clear();
    std::string absolute;
    if (!Absolute(path, home, absolute, reason))
        return false;
    const size_t slash = absolute.rfind('/');
    const std::string name = absolute.substr(slash + 1);
    if (!EndsWithZip(name)) {
        reason = "not a .zip file";
        return false;
    }
    const std::string canonicalHome = Canonical(home);
    if (canonicalHome.empty()) {
        reason = "the home folder cannot be resolved";
        return false;
    }

    // The deepest folder that exists; what lies below it is made by the saver.
    std::vector<std::string> missing{name};
    std::string folder = slash == 0 ? std::string("/") : absolute.substr(0, slash);
    struct stat info {};
    // Climbs one level at a time and keeps the names cut off, deepest first. With only /home/u
    // present, /home/u/a/b/x.zip leaves x.zip, b, a in missing and /home/u in folder. lstat also
    // finds a link that leads nowhere, so the climb stops at it and Canonical then refuses it.
    while (::lstat(folder.c_str(), &info) != 0) {
        // Only an absent name is climbed past. A parent that may not be searched, or a file used
        // as a folder, ends the check.
        if (errno != ENOENT) {
            reason = "cannot look at " + folder + ": " + std::strerror(errno);
            return false;
        }
        const size_t up = folder.rfind('/');
        missing.push_back(folder.substr(up + 1));
        folder = up == 0 ? std::string("/") : folder.substr(0, up);
    }
    const std::string canonicalFolder = Canonical(folder);
    struct stat folderInfo {};
    if (canonicalFolder.empty() || ::stat(canonicalFolder.c_str(), &folderInfo) != 0 ||
        !S_ISDIR(folderInfo.st_mode)) {
        reason = folder + " is not a folder";
        return false;
    }
    // Both sides have their links resolved, so a link inside home that leads elsewhere is judged
    // by where it leads.
    if (!IsInside(canonicalFolder, canonicalHome)) {
        reason = "outside the home folder";
        return false;
    }

    std::string resolved = canonicalFolder;
    // Read backwards because the deepest name was stored first: a, b and x.zip are added to
    // /home/u in that order.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        resolved += (resolved == "/" ? "" : "/") + *it;

    if (missing.size() == 1) { // the folder exists: look at the file itself
        struct stat file {};
        // lstat looks at the name itself; stat would follow a link and the test for one could not
        // succeed.
        if (::lstat(resolved.c_str(), &file) == 0) {
            if (S_ISLNK(file.st_mode)) {
                reason = "the target is a link";
                return false;
            }
            if (!S_ISREG(file.st_mode)) {
                reason = "the target is not a regular file";
                return false;
            }
            // The name may have changed since the lstat: O_NOFOLLOW makes a link fail to open, and
            // O_NONBLOCK keeps a pipe from holding the caller.
            CFd fd(::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            char magic[2] = {};
            // A file shorter than two bytes fails the read, so an empty file is refused as well.
            if (fd.Get() < 0 || ::read(fd.Get(), magic, 2) != 2 || magic[0] != 'P' ||
                magic[1] != 'K') {
                reason = "the target exists and is no zip archive";
                return false;
            }
        } else if (errno != ENOENT) {
            reason = "cannot look at the target: " + std::string(std::strerror(errno));
            return false;
        }
    }
    target = resolved;
    return true;
}

bool CheckRemoteDatabaseSource(const std::string& path, const std::string& home,
                               std::string& source, std::string& reason) {
    source.clear();
    std::string absolute;
    if (!Absolute(path, home, absolute, reason))
        return false;
    // Opened without blocking, so a pipe named here cannot hold the caller.
    CFd fd(::open(absolute.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0) {
        reason = "cannot be read: " + std::string(std::strerror(errno));
        return false;
    }
    struct stat info {};
    // Asks the open descriptor, so type and size belong to the file that is read below.
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    // The limit itself is allowed: 268435456 bytes pass, one more does not.
    if (static_cast<uint64_t>(info.st_size) > kMaxDatabaseSourceBytes) {
        reason = "larger than 256 MiB";
        return false;
    }
    // The version is read from the file just checked, not from whatever the path names now.
    uint32_t version = 0;
    // With descriptor 7 this is /proc/self/fd/7, which opens the file behind the descriptor. fd
    // must therefore stay open until ReadCpVersion returns.
    const std::string opened = "/proc/self/fd/" + std::to_string(fd.Get());
    if (CDBUtils::Instance(0)->ReadCpVersion(opened, version) != CDBUtils::ERR_NO_ERROR) {
        reason = "no database version in the file";
        return false;
    }
    // The answer has its links resolved; when the path no longer resolves, the unresolved absolute
    // form is given instead.
    source = Canonical(absolute);
    if (source.empty())
        source = absolute;
    return true;
}

} // namespace RemotePaths
