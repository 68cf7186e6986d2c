// The online-instance lock file.
#include "ORVA/SingleInstanceGuard.h"

#include "Cores/services/logging/Logging.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// FNV-1a: stable across builds and runs, unlike std::hash.
uint64_t Fnv1a(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}
} // namespace

CSingleInstanceGuard::~CSingleInstanceGuard() {
    if (m_fd >= 0)
        close(m_fd);
}

std::string CSingleInstanceGuard::LockPathFor(const std::string& home) {
    char resolved[PATH_MAX];
    const std::string folder = realpath(home.c_str(), resolved) ? resolved : home;
    char name[64];
    std::snprintf(name, sizeof name, "/tmp/ORVA-Online-%016llx.lock",
                  static_cast<unsigned long long>(Fnv1a(folder)));
    return name;
}

bool CSingleInstanceGuard::Acquire(const std::string& home) {
    if (m_fd >= 0)
        return true;
    const std::string path = LockPathFor(home);
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        Logging::Log(LOG_WARN, "CSingleInstanceGuard::Acquire :", "Cannot open %s: %s",
                     path.c_str(), std::strerror(errno));
        return true;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}
