// Time conversions; the local offset is read once at load time.
#include "Cores/services/TimeUtil.h"

namespace {

constexpr int64_t kFileTimeEpochOffset = 116444736000000000LL; // 1601 to 1970 in 100 ns
constexpr int64_t kFileTimeUnitsPerSecond = 10000000LL;

} // namespace

int64_t TimeUtil::s_timezoneBiasSec = TimeUtil::GetTimezoneBiasSec();

int64_t TimeUtil::GetTimezoneBiasSec() {
    // One reading of one clock: two separate readings of UTC and local time could straddle a
    // second and be one off.
    return Platform::CurrentUtcOffsetSeconds();
}

void TimeUtil::TimetToSystemTime(int64_t seconds, SYSTEMTIME* out) {
    if (out != nullptr)
        Platform::SecondsToUtc(seconds, *out);
}

void TimeUtil::TimetToLocalTime(int64_t seconds, SYSTEMTIME& out) {
    TimetToSystemTime(seconds + s_timezoneBiasSec, &out);
}

void TimeUtil::SystemTimeToTimet(const SYSTEMTIME& utc, int64_t* seconds) {
    if (seconds != nullptr)
        *seconds = Platform::UtcToSeconds(utc);
}

void TimeUtil::SystemTimeToLocalTime(const SYSTEMTIME& utc, SYSTEMTIME& out) {
    out = SYSTEMTIME{};
    SYSTEMTIME local{};
    if (Platform::UtcToLocal(utc, local))
        out = local;
}

void TimeUtil::SystemTimeToLocalTime2(const SYSTEMTIME& utc, SYSTEMTIME& out) {
    int64_t seconds = 0;
    SystemTimeToTimet(utc, &seconds);
    TimetToSystemTime(seconds + s_timezoneBiasSec, &out);
    out.wMilliseconds = utc.wMilliseconds;
}

int64_t TimeUtil::UTCTime_tToLocalTime_t(int64_t seconds) {
    return seconds + s_timezoneBiasSec;
}

void TimeUtil::TimetToFileTime(int64_t seconds, FILETIME* out) {
    if (out == nullptr)
        return;
    // Unsigned arithmetic: two's complement wrap instead of overflow for absurd inputs.
    const uint64_t value = static_cast<uint64_t>(seconds) * kFileTimeUnitsPerSecond +
                           static_cast<uint64_t>(kFileTimeEpochOffset);
    out->dwLowDateTime = static_cast<uint32_t>(value);
    out->dwHighDateTime = static_cast<uint32_t>(value >> 32);
}

void TimeUtil::FileTimeToTimet(const FILETIME& fileTime, int64_t* seconds) {
    if (seconds == nullptr)
        return;
    const uint64_t units =
        (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    const int64_t sinceEpoch =
        static_cast<int64_t>(units - static_cast<uint64_t>(kFileTimeEpochOffset));
    // Truncated towards zero, as the 100-ns value has always been cut to seconds.
    *seconds = sinceEpoch / kFileTimeUnitsPerSecond;
}

extern "C" void SystemTimeToLocalTime(int64_t seconds, SYSTEMTIME& out) {
    TimeUtil::TimetToLocalTime(seconds, out);
}
