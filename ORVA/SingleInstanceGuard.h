// Keeps a second online copy from recording into the same home: a lock file inside the home,
// held with flock and released by the kernel when the process ends.
#pragma once

#include <string>

class CSingleInstanceGuard {
public:
    enum class EResult {
        ACQUIRED,       // this process holds the home's lock now
        HELD_ELSEWHERE, // another process holds it
        FAILED,         // the lock file could not be made or opened; see Error()
    };

    CSingleInstanceGuard() = default;
    ~CSingleInstanceGuard();
    CSingleInstanceGuard(const CSingleInstanceGuard&) = delete;
    CSingleInstanceGuard& operator=(const CSingleInstanceGuard&) = delete;

    // The lock file of a home: "temp/ORVA-Online.lock" in it.
    static std::string LockPathFor(const std::string& home);
    // Creates the home's temp folder when missing and the lock file (owner only, never through
    // a link). A lock that cannot be had is never taken as held.
    EResult Acquire(const std::string& home);
    bool IsHeld() const { return m_fd >= 0; }
    // After FAILED: the file and the reason, as the user is told.
    const std::string& Error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};
