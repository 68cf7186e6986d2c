// The online-instance lock file.
#include "ORVA/SingleInstanceGuard.h"

#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Lets one process at a time hold a home folder, by means of an flock on a file in its temp
// folder. Acquire makes the folder, opens the file, checks and restricts it, and then tries the
// lock without waiting. The open descriptor is the lock: m_fd is set only on success, and closing
// it in the destructor gives the lock up. The file itself stays on disk, so its mere presence
// means nothing.
constexpr const char* kTempFolder = "temp";
constexpr const char* kLockName = "ORVA-Online.lock";

std::string Reason(int error) {
    return std::strerror(error);
}
} // namespace

CSingleInstanceGuard::~CSingleInstanceGuard() {
    if (m_fd >= 0)
        close(m_fd);
}

std::string CSingleInstanceGuard::LockPathFor(const std::string& home) {
    return Platform::JoinPath(Platform::JoinPath(home, kTempFolder), kLockName);
}

CSingleInstanceGuard::EResult CSingleInstanceGuard::Acquire(const std::string& home) {
    // A repeated call keeps the lock already held and does not look at home again.
    if (m_fd >= 0)
        return EResult::ACQUIRED;
    m_error.clear();
    const std::string folder = Platform::JoinPath(home, kTempFolder);
    const std::string path = LockPathFor(home);
    auto fail = [&](const std::string& reason) {
        m_error = "Cannot create the lock file " + path + ": " + reason;
        Logging::Log(LOG_ERROR, LOG_LOCATION("CSingleInstanceGuard", "Acquire"), "%s",
                     m_error.c_str());
        return EResult::FAILED;
    };
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return fail(Reason(errno));
    // O_NONBLOCK: a FIFO planted under the name must not hang the start.
    const int fd =
        open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    // O_CLOEXEC keeps the descriptor out of programs started later, which could otherwise hold the
    // lock after this process ends.
    if (fd < 0)
        return fail(Reason(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return fail("not a regular file");
    }
    // A file left readable by others would let any local user hold the lock.
    if ((info.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        close(fd);
        return fail(Reason(error));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        // Another holder is an expected outcome, so it is neither logged nor given an error text.
        if (error == EWOULDBLOCK)
            return EResult::HELD_ELSEWHERE;
        return fail(Reason(error));
    }
    m_fd = fd;
    return EResult::ACQUIRED;
}
