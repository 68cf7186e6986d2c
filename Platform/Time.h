// Calendar time in the eight-word form the log files keep, local time, and monotonic ticks.
#pragma once

#include <cstdint>

struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME is eight 16-bit words");

// 100-ns intervals since 1601-01-01 UTC.
struct FILETIME {
    uint32_t dwLowDateTime;
    uint32_t dwHighDateTime;
};

namespace Platform {

// UTC calendar time of seconds since 1970 (64-bit, before 1970 and after 2038 included).
void SecondsToUtc(int64_t seconds, SYSTEMTIME& out);
// Seconds since 1970 of a UTC calendar time (day of week and milliseconds ignored).
int64_t UtcToSeconds(const SYSTEMTIME& st);
// Current time with milliseconds.
void GetSystemTime(SYSTEMTIME& out); // UTC
void GetLocalTime(SYSTEMTIME& out);  // local, by the TZ rules of the process
// UTC calendar time to local calendar time by the zone rules valid on that date.
bool UtcToLocal(const SYSTEMTIME& utc, SYSTEMTIME& local);
// Local minus UTC in seconds, now.
int64_t CurrentUtcOffsetSeconds();
// Milliseconds of a monotonic clock; only differences mean anything.
uint64_t TickCount64();
uint32_t TickCount();
void SleepMs(uint32_t ms);

} // namespace Platform
