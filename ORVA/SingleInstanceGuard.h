// Keeps a second online copy from recording into the same home: a lock file named from a hash
// of the home folder, held with flock and released by the kernel when the process ends.
#pragma once

#include <string>

class CSingleInstanceGuard {
public:
    CSingleInstanceGuard() = default;
    ~CSingleInstanceGuard();
    CSingleInstanceGuard(const CSingleInstanceGuard&) = delete;
    CSingleInstanceGuard& operator=(const CSingleInstanceGuard&) = delete;

    // The lock file of a home; two spellings of one folder give one name.
    static std::string LockPathFor(const std::string& home);
    // True when this process holds the home's lock now; false when another process holds it.
    // A lock file that cannot be opened at all guards nothing and answers true.
    bool Acquire(const std::string& home);
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
