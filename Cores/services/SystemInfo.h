// Facts about the machine and this process: memory, free disk space, the process's memory
// figures and the processor clock rate.
#pragma once

#include <cstdint>
#include <string>

class CSystemInfo {
public:
    // Built once, also when several threads ask at once.
    static CSystemInfo& Instance();

    CSystemInfo(const CSystemInfo&) = default;
    CSystemInfo& operator=(const CSystemInfo&) = default;

    // Bytes; 0 when the query fails. Figures beyond the signed 64-bit range read as its maximum.
    int64_t PhysicalMemory() const;
    int64_t AvailableMemory() const;
    int64_t PhysicalMemoryMB() const;
    int64_t AvailableMemoryMB() const;

    // Bytes free for the caller on the folder's volume; -1 when the query fails.
    static int64_t GetFreeDiskSpace(const std::string& folder);
    // Free whole MiB / 1024; a null folder is the current one; 0 when the query fails.
    static float GetFreeDiskSpaceGB(const char* folder);
    static float GetFreeDiskSpaceGB(const std::string& folder) {
        return GetFreeDiskSpaceGB(folder.c_str());
    }

    // This process; 0 when the query fails.
    static int64_t PageFaultCount();
    static int64_t WorkingSetSize();
    static int64_t PeakWorkingSetSize();
    static int64_t WorkingSetSizeMB();

    // The time-stamp counter's rate in Hz, measured over a sleep of ms; 0 where the processor
    // has none.
    static int64_t GetFrequency(uint32_t ms);
    static int64_t GetCPUFrequencyMHz(uint32_t ms);

    // The local date and time in the user's locale.
    std::string SystemTime() const;

private:
    CSystemInfo() = default;
};
