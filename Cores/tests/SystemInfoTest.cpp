// System information: memory and disk figures agree with each other and with the system.
#include "Cores/services/SystemInfo.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <vector>

namespace {

// Checks the figures of CSystemInfo against each other, mostly by bounds and tolerances, because
// memory and disk use move between two readings. Physical memory and the system time come from the
// one shared instance, while process, disk and clock figures are static calls.
TEST(SystemInfo, MemoryFigures) {
    const CSystemInfo& info = CSystemInfo::Instance();
    EXPECT_EQ(&CSystemInfo::Instance(), &info);
    const int64_t total = info.PhysicalMemory();
    const int64_t available = info.AvailableMemory();
    ASSERT_GT(total, 0);
    ASSERT_GT(available, 0);
    EXPECT_LE(available, total);
    EXPECT_EQ(info.PhysicalMemoryMB(), total / 1048576);
    EXPECT_NEAR(static_cast<double>(info.AvailableMemoryMB()), available / 1048576.0,
                64.0); // read again, so it may have moved
}

TEST(SystemInfo, ProcessFigures) {
    // Writing a 1 to each of the 8 << 20 = 8388608 bytes makes the pages resident; memory only
    // reserved might not count.
    std::vector<char> touched(8 << 20, 1); // resident memory this process surely has
    const int64_t working = CSystemInfo::WorkingSetSize();
    EXPECT_GE(working, static_cast<int64_t>(touched.size()));
    // The peak is read after the working set, so it cannot lie below that earlier reading.
    EXPECT_GE(CSystemInfo::PeakWorkingSetSize(), working);
    EXPECT_EQ(CSystemInfo::WorkingSetSizeMB(), CSystemInfo::WorkingSetSize() >> 20);
    EXPECT_GT(CSystemInfo::PageFaultCount(), 0);
}

TEST(SystemInfo, FreeDiskSpace) {
    struct statvfs st;
    ASSERT_EQ(statvfs("/tmp", &st), 0);
    const int64_t free = CSystemInfo::GetFreeDiskSpace("/tmp");
    EXPECT_GT(free, 0);
    const float gb = CSystemInfo::GetFreeDiskSpaceGB("/tmp");
    // Divides to whole megabytes first, then to gigabytes; the 1 GB margin absorbs disk use
    // between the two calls.
    EXPECT_NEAR(gb, static_cast<float>(free / 1048576) / 1024.0f, 1.0f);
    EXPECT_GT(CSystemInfo::GetFreeDiskSpaceGB(nullptr), 0.0f); // the current folder

    // Failure is -1 in bytes but 0 in gigabytes, so the latter looks the same as a full disk.
    EXPECT_EQ(CSystemInfo::GetFreeDiskSpace("/no/such/volume"), -1);
    EXPECT_EQ(CSystemInfo::GetFreeDiskSpace(""), -1);
    EXPECT_EQ(CSystemInfo::GetFreeDiskSpaceGB("/no/such/volume"), 0.0f);
}

TEST(SystemInfo, ClockRateAndTime) {
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_GT(CSystemInfo::GetFrequency(20), 0);
#endif
    EXPECT_EQ(CSystemInfo::GetCPUFrequencyMHz(0) >= 0, true);
    EXPECT_FALSE(CSystemInfo::Instance().SystemTime().empty());
}

} // namespace
