// Memory figures from sysinfo and /proc, disk space from statvfs, the clock rate from the
// time-stamp counter.
#include "Cores/services/SystemInfo.h"

#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <locale.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <thread>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
// Compiles the counter reading into GetFrequency; without it the method neither sleeps nor
// measures.
#define ORVA_HAS_TSC 1
#endif

namespace {

// A plain cast of a larger value would come out negative, and GetFreeDiskSpaceGB takes a negative
// figure for a failed query.
int64_t Clamped(unsigned long long value) {
    return value > static_cast<unsigned long long>(INT64_MAX) ? INT64_MAX
                                                              : static_cast<int64_t>(value);
}

// Saturates where the product would wrap: 2^60 blocks of 4096 bytes make 2^72, whose low 64 bits
// are 0. ULLONG_MAX comes back instead, and Clamped turns it into INT64_MAX.
unsigned long long Product(unsigned long long a, unsigned long long b) {
    unsigned long long result;
    return __builtin_mul_overflow(a, b, &result) ? ULLONG_MAX : result;
}

// A "Name:   123 kB" line of a /proc file, in bytes; false when missing.
bool ReadKilobytes(const char* file, const char* name, unsigned long long& bytes) {
    std::ifstream in(file);
    std::string line;
    const size_t length = std::strlen(name);
    while (std::getline(in, line)) {
        // The colon must follow the name directly, so a longer name with the same beginning does
        // not match. The size is tested first to keep line[length] inside the text.
        if (line.compare(0, length, name) != 0 || line.size() <= length || line[length] != ':')
            continue;
        unsigned long long kb = 0;
        // The conversion skips the blanks after the colon: a line with 2048 kB gives 2097152
        // bytes. A line without a number ends the search as a failure.
        if (std::sscanf(line.c_str() + length + 1, "%llu", &kb) != 1)
            return false;
        bytes = Product(kb, 1024);
        return true;
    }
    return false;
}

} // namespace

CSystemInfo& CSystemInfo::Instance() {
    static CSystemInfo info;
    return info;
}

int64_t CSystemInfo::PhysicalMemory() const {
    struct sysinfo si;
    if (::sysinfo(&si) != 0)
        return 0;
    // totalram is counted in units of mem_unit bytes, which need not be 1.
    return Clamped(Product(si.totalram, si.mem_unit));
}

int64_t CSystemInfo::AvailableMemory() const {
    unsigned long long bytes = 0;
    return ReadKilobytes("/proc/meminfo", "MemAvailable", bytes) ? Clamped(bytes) : 0;
}

int64_t CSystemInfo::PhysicalMemoryMB() const {
    return PhysicalMemory() / 1048576;
}

int64_t CSystemInfo::AvailableMemoryMB() const {
    return AvailableMemory() / 1024 / 1024;
}

int64_t CSystemInfo::GetFreeDiskSpace(const std::string& folder) {
    struct statvfs st;
    if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0)
        return -1;
    // f_bavail leaves out the blocks reserved for privileged users and is counted in units of
    // f_frsize, not f_bsize.
    return Clamped(Product(st.f_bavail, st.f_frsize));
}

float CSystemInfo::GetFreeDiskSpaceGB(const char* folder) {
    std::string path;
    if (folder == nullptr) {
        char current[4096];
        // Also fails when the current path does not fit the buffer, which then reads as 0.
        if (::getcwd(current, sizeof current) == nullptr)
            return 0.0f;
        path = current;
    } else {
        path = folder;
    }
    const int64_t bytes = GetFreeDiskSpace(path);
    if (bytes < 0)
        return 0.0f;
    // The first division is in whole numbers and drops any part of a MiB: 1610612736 bytes are
    // 1536 MiB, which gives 1.5.
    return static_cast<float>(bytes / 1048576) / 1024.0f;
}

int64_t CSystemInfo::PageFaultCount() {
    rusage usage;
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    // Adds the faults served without disk access to those that needed it.
    return static_cast<int64_t>(usage.ru_minflt) + static_cast<int64_t>(usage.ru_majflt);
}

int64_t CSystemInfo::WorkingSetSize() {
    unsigned long long bytes = 0;
    return ReadKilobytes("/proc/self/status", "VmRSS", bytes) ? Clamped(bytes) : 0;
}

int64_t CSystemInfo::PeakWorkingSetSize() {
    unsigned long long bytes = 0;
    return ReadKilobytes("/proc/self/status", "VmHWM", bytes) ? Clamped(bytes) : 0;
}

int64_t CSystemInfo::WorkingSetSizeMB() {
    return WorkingSetSize() >> 20;
}

int64_t CSystemInfo::GetFrequency(uint32_t ms) {
#ifdef ORVA_HAS_TSC
    const auto start = std::chrono::steady_clock::now();
    const unsigned long long startTicks = __rdtsc();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const unsigned long long endTicks = __rdtsc();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    // Divides by the time that really passed, since a sleep may last longer than asked. The test
    // keeps a zero interval out of the division.
    if (elapsed <= 0)
        return 0;
    // 30000000 ticks in 10000000 ns give 3000000000 Hz. The product is formed in double because in
    // 64-bit integers it would overflow beyond about 18 billion ticks.
    return static_cast<int64_t>(static_cast<double>(endTicks - startTicks) * 1e9 /
                                static_cast<double>(elapsed));
#else
    (void)ms;
    return 0;
#endif
}

int64_t CSystemInfo::GetCPUFrequencyMHz(uint32_t ms) {
    return GetFrequency(ms) / 1000 / 1000;
}

std::string CSystemInfo::SystemTime() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[128] = {};
    // The user's locale for this one text, without changing the process's.
    locale_t user = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (user != static_cast<locale_t>(0)) {
        ::strftime_l(text, sizeof text, "%x %X", &local, user);
        ::freelocale(user);
    } else {
        // When the user's locale cannot be created, the text follows the locale the process has
        // now.
        std::strftime(text, sizeof text, "%x %X", &local);
    }
    return text;
}
