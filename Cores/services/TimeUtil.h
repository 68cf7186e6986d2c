// Conversions between seconds since 1970 (UTC), SYSTEMTIME and FILETIME, and the local time
// offset taken once when the library is loaded.
#pragma once

#include "Platform/Time.h"

#include <cstdint>

// Seconds are 64-bit everywhere, so times before 1970 and after 2038 convert exactly.
class TimeUtil {
public:
    // Local time minus UTC in seconds (positive east of Greenwich), as the clock says now.
    static int64_t GetTimezoneBiasSec();

    // UTC calendar time of the seconds.
    static void TimetToSystemTime(int64_t seconds, SYSTEMTIME* out);
    // Calendar time of seconds + s_timezoneBiasSec.
    static void TimetToLocalTime(int64_t seconds, SYSTEMTIME& out);
    // Seconds of a UTC calendar time (day of week and milliseconds are ignored).
    static void SystemTimeToTimet(const SYSTEMTIME& utc, int64_t* seconds);
    // By the zone rules valid on that date, daylight saving included; out is cleared first.
    static void SystemTimeToLocalTime(const SYSTEMTIME& utc, SYSTEMTIME& out);
    // By the fixed offset s_timezoneBiasSec; the milliseconds are kept.
    static void SystemTimeToLocalTime2(const SYSTEMTIME& utc, SYSTEMTIME& out);
    static int64_t UTCTime_tToLocalTime_t(int64_t seconds);
    // FILETIME counts 100 ns since 1601-01-01 UTC.
    static void TimetToFileTime(int64_t seconds, FILETIME* out);
    // Seconds of the FILETIME, truncated towards zero.
    static void FileTimeToTimet(const FILETIME& fileTime, int64_t* seconds);

    // Taken when the library is loaded; a later change of zone or daylight saving is not seen.
    static int64_t s_timezoneBiasSec;
};

// TimeUtil::TimetToLocalTime under the library's exported name.
extern "C" void SystemTimeToLocalTime(int64_t seconds, SYSTEMTIME& out);
