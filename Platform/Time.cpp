// Calendar conversions on 64-bit seconds (days-from-civil), local time through the C library.
#include "Platform/Time.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace Platform {

namespace {
// Converts between a day or second count from 1970 and calendar fields by integer arithmetic, and
// reads the system clocks. UTC conversions go through DaysFromCivil and its inverse CivilFromDays,
// which work in 400-year blocks of 146097 days. Local times are left to localtime_r, with FromTm
// copying its result. Tick counts come from the steady clock instead, so changes of the calendar
// clock do not move them.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    y -= m <= 2;
    // Division truncates toward zero; subtracting 399 first makes negative years round down to the
    // right block.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year. Five months from March have 153 days, and the formula
    // spreads them: March starts at 0, April at 31, May at 61.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. For 1970-01-01 itself era is 4
    // and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of doe so that dividing by 365 gives the year of the block. Day 0
    // has doe 135080, which gives (135080 - 92 + 3 - 0) / 365 = 369, hence March-based year 1969.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // Back to January-based months: mp 10 is January, and the next line then moves the year on to
    // 1970.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Rounds toward minus infinity where C++ truncates: -1 / 86400 gives -1, not 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// tm counts years from 1900 and months from 0, and has no milliseconds, so they are passed
// separately.
void FromTm(const std::tm& tm, uint16_t ms, SYSTEMTIME& out) {
    out.wYear = static_cast<uint16_t>(tm.tm_year + 1900);
    out.wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
    out.wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    out.wDay = static_cast<uint16_t>(tm.tm_mday);
    out.wHour = static_cast<uint16_t>(tm.tm_hour);
    out.wMinute = static_cast<uint16_t>(tm.tm_min);
    out.wSecond = static_cast<uint16_t>(tm.tm_sec);
    out.wMilliseconds = ms;
}
} // namespace

void SecondsToUtc(int64_t seconds, SYSTEMTIME& out) {
    // Rounding down keeps rest within 0 to 86399 for times before 1970 as well. Second -1 becomes
    // day -1 with rest 86399, which is 1969-12-31 23:59:59.
    const int64_t days = FloorDiv(seconds, 86400);
    const int64_t rest = seconds - days * 86400;
    int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    out.wYear = static_cast<uint16_t>(y);
    out.wMonth = static_cast<uint16_t>(m);
    out.wDay = static_cast<uint16_t>(d);
    // 1970-01-01 was a Thursday (4).
    out.wDayOfWeek = static_cast<uint16_t>(((days % 7) + 11) % 7);
    out.wHour = static_cast<uint16_t>(rest / 3600);
    out.wMinute = static_cast<uint16_t>((rest / 60) % 60);
    out.wSecond = static_cast<uint16_t>(rest % 60);
    out.wMilliseconds = 0;
}

int64_t UtcToSeconds(const SYSTEMTIME& st) {
    // Fields are not range-checked: hour 24 simply counts as hour 0 of the next day.
    return DaysFromCivil(st.wYear, st.wMonth, st.wDay) * 86400 + st.wHour * 3600LL +
           st.wMinute * 60LL + st.wSecond;
}

void GetSystemTime(SYSTEMTIME& out) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    SecondsToUtc(ts.tv_sec, out);
    // Comes after SecondsToUtc, which sets the milliseconds to 0. Both parts stem from one clock
    // reading, so they belong together.
    out.wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

void GetLocalTime(SYSTEMTIME& out) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    time_t t = ts.tv_sec;
    localtime_r(&t, &tm);
    FromTm(tm, static_cast<uint16_t>(ts.tv_nsec / 1000000), out);
}

bool UtcToLocal(const SYSTEMTIME& utc, SYSTEMTIME& local) {
    const time_t t = static_cast<time_t>(UtcToSeconds(utc));
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return false;
    // The input has been read completely by now, so utc and local may be the same object. On
    // failure local is left unchanged.
    FromTm(tm, utc.wMilliseconds, local);
    return true;
}

int64_t CurrentUtcOffsetSeconds() {
    const time_t now = time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Includes daylight saving time if it is in force now, so the value need not fit other dates.
    return tm.tm_gmtoff;
}

uint64_t TickCount64() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Wraps to 0 after 2^32 ms, about 49.7 days. Unsigned subtraction still gives the right distance
// across the wrap: 0x10 - 0xFFFFFFF0 = 0x20, or 32 ms.
uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace Platform
