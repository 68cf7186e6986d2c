// Log files are written with plain write(2) and no user-space buffer, so every line has reached
// the kernel when Write returns and survives a crash of the process.
#include "Cores/services/logging/MfcFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

CMfcFile::~CMfcFile() {
    Close();
}

int CMfcFile::Open(const std::string& path, OldFileDeletionFlag flag) {
    Close();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return 0;
    // Another writer holding the file keeps it; truncating only after the lock spares its text.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        return 0;
    }
    if (flag == NEW_FILE) {
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return 0;
        }
    } else {
        // New text goes after the old one rather than over it.
        ::lseek(fd, 0, SEEK_END);
    }
    m_fd = fd;
    return 1;
}

void CMfcFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

size_t CMfcFile::Read(void* buffer, size_t count) {
    if (m_fd < 0)
        throw std::system_error(EBADF, std::generic_category(), "log file not open");
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::read(m_fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "log file read");
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void CMfcFile::Write(const void* data, size_t count) {
    if (m_fd < 0)
        throw std::system_error(EBADF, std::generic_category(), "log file not open");
    const auto* p = static_cast<const char*>(data);
    while (count > 0) {
        ssize_t n = ::write(m_fd, p, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "log file write");
        }
        if (n == 0)
            throw std::system_error(ENOSPC, std::generic_category(), "log file write");
        p += n;
        count -= static_cast<size_t>(n);
    }
}

uint64_t CMfcFile::GetLength() {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}
