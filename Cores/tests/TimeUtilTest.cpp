// Time conversions across 1970 and 2038, FILETIME, the local offset taken at load time, zone
// rules with daylight saving, and the serialised form of CSystemTime.
#include "Cores/services/TimeUtil.h"
#include "Cores/services/SystemTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Checks time conversions with tables of known pairs: 64-bit seconds against calendar fields,
// FILETIME and local time, in both directions where both exist. Calendar results are compared as
// text, so a mismatch shows the whole date. The local offset is process-wide state: one test
// overwrites it and puts it back, while tests that need another time zone run in a child process,
// either this binary started again or a fork that sends its results through a pipe.
extern char** environ;

namespace {

// Takes the day of week and milliseconds last so that most cases can leave them out; the structure
// itself holds the day of week third, between month and day. Sunday is 0, so 1 January 1970, a
// Thursday, is given 4.
SYSTEMTIME Make(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                uint16_t second, uint16_t dayOfWeek = 0, uint16_t ms = 0) {
    return SYSTEMTIME{year, month, dayOfWeek, day, hour, minute, second, ms};
}

// Prints all eight fields, so comparing two texts also compares the day of week and the
// milliseconds.
std::string Text(const SYSTEMTIME& t) {
    char buf[64];
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", t.wYear, t.wMonth,
             t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    return buf;
}

struct CalendarCase {
    int64_t seconds;
    SYSTEMTIME utc; // with its day of week
};

// The pairs sit on both sides of the limits: 2147483647 is the last second a signed 32-bit count
// can hold and 2147483648 the first beyond it. In 2100, one second after 28 February 23:59:59 is 1
// March, while 2000 does have a 29 February.
const CalendarCase kCalendar[] = {
    {0, Make(1970, 1, 1, 0, 0, 0, 4)},
    {2147483647, Make(2038, 1, 19, 3, 14, 7, 2)},
    {2147483648LL, Make(2038, 1, 19, 3, 14, 8, 2)},
    {4107542399LL, Make(2100, 2, 28, 23, 59, 59, 0)}, // 2100 is no leap year
    {4107542400LL, Make(2100, 3, 1, 0, 0, 0, 1)},
    {951827445, Make(2000, 2, 29, 12, 30, 45, 2)},
    {-1, Make(1969, 12, 31, 23, 59, 59, 3)},
    {-2147483648LL, Make(1901, 12, 13, 20, 45, 52, 5)},
    {-2203891200LL, Make(1900, 3, 1, 0, 0, 0, 4)},
};

TEST(TimeUtil, SecondsAndUtcCalendarBothWays) {
    for (const auto& c : kCalendar) {
        SCOPED_TRACE(c.seconds);
        SYSTEMTIME st;
        // The filler makes a field the conversion leaves unwritten show up in the text, including
        // the milliseconds, which must come out as 0.
        memset(&st, 0xAB, sizeof st);
        TimeUtil::TimetToSystemTime(c.seconds, &st);
        EXPECT_EQ(Text(st), Text(c.utc));

        // A start value that is no expected result, so a conversion that writes nothing fails the
        // comparison.
        int64_t seconds = 12345;
        TimeUtil::SystemTimeToTimet(c.utc, &seconds);
        EXPECT_EQ(seconds, c.seconds);
    }
}

TEST(TimeUtil, SecondsOfCalendarIgnoreDayOfWeekAndMilliseconds) {
    int64_t seconds = 0;
    // 19 January 2038 is a Tuesday (2), so the 6 is deliberately wrong; neither it nor the 999 ms
    // may move the result.
    TimeUtil::SystemTimeToTimet(Make(2038, 1, 19, 3, 14, 7, 6, 999), &seconds);
    EXPECT_EQ(seconds, 2147483647);
}

TEST(TimeUtil, FileTimeBothWays) {
    struct Case {
        int64_t seconds;
        uint64_t fileTime;
    };
    // FILETIME counts 100 ns steps from 1601, which is 11644473600 seconds before 1970. For
    // 2147483647 that gives (2147483647 + 11644473600) * 10000000 = 137919572470000000.
    const Case cases[] = {
        {0, 116444736000000000ULL},
        {-11644473600LL, 0}, // 1601-01-01
        {-1, 116444735990000000ULL},
        {2147483647, 137919572470000000ULL},
        {2147483648LL, 137919572480000000ULL},
        {4107542400LL, 157520160000000000ULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        FILETIME ft{};
        TimeUtil::TimetToFileTime(c.seconds, &ft);
        EXPECT_EQ(ft.dwLowDateTime, static_cast<uint32_t>(c.fileTime));
        EXPECT_EQ(ft.dwHighDateTime, static_cast<uint32_t>(c.fileTime >> 32));

        int64_t seconds = 12345;
        TimeUtil::FileTimeToTimet(ft, &seconds);
        EXPECT_EQ(seconds, c.seconds);
    }
}

TEST(TimeUtil, FileTimeFractionsAreTruncatedTowardsZero) {
    // The cases before 1970 tell truncation from rounding down: 15000000 steps before it is -1.5 s
    // and must give -1, not -2, and half a second before it gives 0.
    const struct {
        uint64_t fileTime;
        int64_t seconds;
    } cases[] = {
        {116444736000000000ULL + 9999999, 0},
        {137919572470000000ULL + 5000000, 2147483647},
        {116444736000000000ULL - 5000000, 0},
        {116444736000000000ULL - 15000000, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileTime);
        const FILETIME ft{static_cast<uint32_t>(c.fileTime),
                          static_cast<uint32_t>(c.fileTime >> 32)};
        int64_t seconds = 12345;
        TimeUtil::FileTimeToTimet(ft, &seconds);
        EXPECT_EQ(seconds, c.seconds);
    }
}

// The offset is only read at load time, so it can be set here to see that each conversion
// adds it (east of Greenwich is positive) in 64 bits.
TEST(TimeUtil, FixedOffsetConversionsAddTheLoadTimeOffset) {
    // The checks in the loop are EXPECTs, which carry on after a failure, so the line that
    // restores this value is still reached.
    const int64_t saved = TimeUtil::s_timezoneBiasSec;
    struct Case {
        int64_t bias;
        int64_t seconds;
        SYSTEMTIME local;
    };
    // The offset is added to UTC: 19800 s is 5 h 30 min, so second 0 reads 05:30. In the last case
    // UTC is still 28 February 2100 23:30, and one hour more moves it to 1 March 00:30.
    const Case cases[] = {
        {19800, 0, Make(1970, 1, 1, 5, 30, 0, 4)},
        {19800, 2147483647, Make(2038, 1, 19, 8, 44, 7, 2)},
        {-10800, 2147483648LL + 3 * 3600, Make(2038, 1, 19, 3, 14, 8, 2)},
        {-10800, 0, Make(1969, 12, 31, 21, 0, 0, 3)},
        {3600, 4107542400LL - 1800, Make(2100, 3, 1, 0, 30, 0, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bias << " " << c.seconds);
        TimeUtil::s_timezoneBiasSec = c.bias;

        EXPECT_EQ(TimeUtil::UTCTime_tToLocalTime_t(c.seconds), c.seconds + c.bias);

        SYSTEMTIME local{};
        TimeUtil::TimetToLocalTime(c.seconds, local);
        EXPECT_EQ(Text(local), Text(c.local));

        SYSTEMTIME exported{};
        SystemTimeToLocalTime(c.seconds, exported);
        EXPECT_EQ(Text(exported), Text(c.local));

        SYSTEMTIME utc{};
        TimeUtil::TimetToSystemTime(c.seconds, &utc);
        // A count of seconds carries no milliseconds, so they are set by hand to see that the
        // conversion passes them through.
        utc.wMilliseconds = 789;
        SYSTEMTIME local2{};
        TimeUtil::SystemTimeToLocalTime2(utc, local2);
        SYSTEMTIME expected = c.local;
        expected.wMilliseconds = 789;
        EXPECT_EQ(Text(local2), Text(expected));
    }
    TimeUtil::s_timezoneBiasSec = saved;
}

// Runs this test binary again with the given environment added, only the named test selected.
int RunSelf(const std::string& filter, const std::vector<std::string>& extraEnv) {
    // The added entries go in first; inherited ones with the same name are then dropped, so each
    // added name appears once.
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // Compares up to and including the '=', so an added "TZ=..." replaces only TZ and not a
        // variable whose name merely starts with those letters.
        for (const auto& extra : extraEnv)
            replaced |= entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    // Holds pointers into the strings of env, so env must not change from here until the process
    // has been started.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filterArg = "--gtest_filter=" + filter;
    char* argv[] = {self.data(), filterArg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number directly. Failing to start, and a child ended by a
    // signal, both give -1, which cannot be mistaken for the exit code 0 of a passing run.
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs only inside RunSelf: the offset taken at load time matches the zone of the process.
TEST(TimeUtilZoneChild, OffsetTakenAtLoad) {
    // Without this variable the test skips, so an ordinary run of the whole binary does not fail
    // on it.
    const char* expected = getenv("ORVA_TEST_EXPECTED_BIAS");
    if (expected == nullptr)
        GTEST_SKIP() << "started by TimeUtil.OffsetFollowsTheZoneAtLoad";
    EXPECT_EQ(TimeUtil::s_timezoneBiasSec, std::strtoll(expected, nullptr, 10));
    EXPECT_EQ(TimeUtil::GetTimezoneBiasSec(), std::strtoll(expected, nullptr, 10));
}

TEST(TimeUtil, OffsetFollowsTheZoneAtLoad) {
    // A POSIX TZ string counts hours west of Greenwich as positive, the reverse of the offset:
    // "-5:30" means east and gives +19800, "3" means west and gives -10800.
    const struct {
        const char* tz;
        const char* bias;
    } zones[] = {
        {"UTC0", "0"},
        {"<+0530>-5:30", "19800"},
        {"<-03>3", "-10800"},
    };
    for (const auto& z : zones) {
        SCOPED_TRACE(z.tz);
        EXPECT_EQ(
            RunSelf("TimeUtilZoneChild.OffsetTakenAtLoad",
                    {std::string("TZ=") + z.tz, std::string("ORVA_TEST_EXPECTED_BIAS=") + z.bias}),
            0);
    }
}

// The zone-rule conversion follows daylight saving of the date itself. The zone is changed in
// a child process so this process keeps its own.
TEST(TimeUtil, ZoneRuleConversionAppliesDaylightSavingOfTheDate) {
    struct Case {
        SYSTEMTIME utc;
        SYSTEMTIME local;
    };
    // Central European zone: one hour ahead in winter, two in summer. In 2024 the change comes on
    // 31 March at 01:00 UTC, so 00:59:59 becomes 01:59:59 and the next second becomes 03:00:00.
    // The 2040 rows need the rules to work beyond 2038 too.
    const Case cases[] = {
        {Make(2024, 1, 15, 12, 0, 0, 1, 250), Make(2024, 1, 15, 13, 0, 0, 1, 250)},
        {Make(2024, 7, 1, 12, 0, 0, 1), Make(2024, 7, 1, 14, 0, 0, 1)},
        {Make(2024, 7, 31, 23, 30, 0, 3), Make(2024, 8, 1, 1, 30, 0, 4)},
        {Make(2024, 3, 31, 0, 59, 59, 0), Make(2024, 3, 31, 1, 59, 59, 0)},
        {Make(2024, 3, 31, 1, 0, 0, 0), Make(2024, 3, 31, 3, 0, 0, 0)},
        {Make(2040, 7, 1, 12, 0, 0, 0), Make(2040, 7, 1, 14, 0, 0, 0)},
        {Make(2040, 12, 1, 12, 0, 0, 6), Make(2040, 12, 1, 13, 0, 0, 6)},
    };
    constexpr size_t kCount = sizeof cases / sizeof cases[0];

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // The rule is spelled out, from the last Sunday in March to the last Sunday in October at
        // 03:00, so the result does not depend on an installed zone database.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        SYSTEMTIME out[kCount];
        for (size_t i = 0; i < kCount; ++i) {
            memset(&out[i], 0xAB, sizeof out[i]);
            TimeUtil::SystemTimeToLocalTime(cases[i].utc, out[i]);
        }
        const ssize_t n = write(fds[1], out, sizeof out);
        // _exit leaves without running exit handlers or flushing the stdio buffers copied from the
        // parent, so the child does not repeat output or carry on with the test run.
        _exit(n == static_cast<ssize_t>(sizeof out) ? 0 : 1);
    }
    // The parent must drop its own write end, or read would not see the end of the data if the
    // child died early.
    close(fds[1]);
    SYSTEMTIME results[kCount];
    size_t got = 0;
    // A pipe may deliver fewer bytes than asked for, so reading goes on until all results are in
    // or the child closes its end.
    while (got < sizeof results) {
        const ssize_t n =
            read(fds[0], reinterpret_cast<char*>(results) + got, sizeof results - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, sizeof results);
    for (size_t i = 0; i < kCount; ++i)
        EXPECT_EQ(Text(results[i]), Text(cases[i].local)) << "from " << Text(cases[i].utc);
}

TEST(SystemTime, DefaultIsZeroAndFormIsSixteenLittleEndianBytesInOrder) {
    // One byte longer than the serialised form; the last byte is a guard that must keep its
    // filler.
    uint8_t buf[17];
    memset(buf, 0xCC, sizeof buf);
    CSystemTime().Serialize(buf);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[16], 0xCC);

    CSystemTime time(Make(2024, 2, 29, 23, 59, 58, 4, 999));
    CSystemTime copy(time);
    CSystemTime assigned;
    assigned = copy;
    // Low byte first: 2024 is 0x07E8, written E8 07, and 999 is 0x03E7, written E7 03. The day of
    // week (4) comes before the day (29).
    const uint8_t expected[16] = {0xE8, 0x07, 2, 0, 4, 0, 29, 0, 23, 0, 59, 0, 58, 0, 0xE7, 0x03};
    for (const CSystemTime* t : {&time, &copy, &assigned}) {
        memset(buf, 0xCC, sizeof buf);
        t->Serialize(buf);
        EXPECT_EQ(memcmp(buf, expected, 16), 0);
        EXPECT_EQ(buf[16], 0xCC);
    }
}

} // namespace
