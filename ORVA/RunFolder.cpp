// Run folder names and the DebugLog pruning.
#include "ORVA/RunFolder.h"

#include "Cores/services/FileSys.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

// Names and creates the log folder of one run, and deletes dated log folders that have grown too
// old. Create takes its name from BuildPath and lets mkdir settle collisions. PruneDebugLogs reads
// a date out of each folder name with ParseFolderDate, turns it and today into day numbers and
// compares those, so month and year ends need no special handling. The class keeps no state; the
// times come from the caller.
bool ParseDigits(const std::string& text, size_t position, size_t count, int& value) {
    if (position + count > text.size())
        return false;
    value = 0;
    for (size_t i = position; i < position + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    // The month must already be 1 to 12, as it indexes the table unchecked.
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a calendar date. Both dates of a comparison share the current time
// of day, so whole days compare exactly, whatever the time zone does.
int64_t DayNumber(int year, int month, int day) {
    // Years are counted from March, which puts the leap day at the end. For 1970-01-01: y 1969,
    // era 4, yoe 369, mp 10, doy 306, doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<int64_t>(era) * 146097 + doe - 719468;
}

} // namespace

std::string CRunFolder::BuildPath(const std::string& home, const SYSTEMTIME& t) {
    char name[64];
    // 5 March 2024, 07:08:09 gives "/20240305_070809". Six 16-bit values of at most five digits
    // fit the buffer easily.
    std::snprintf(name, sizeof name, "/%u%02u%02u_%02u%02u%02u", unsigned{t.wYear},
                  unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                  unsigned{t.wSecond});
    return home + "/Logs" + name;
}

std::string CRunFolder::Create(const std::string& home, const SYSTEMTIME& localStart) {
    const std::string path = BuildPath(home, localStart);
    FileSys::MkDir(home + "/Logs");
    // mkdir itself decides which of two runs started in the same second gets a name.
    for (int n = 1; n < 100; ++n) {
        const std::string candidate = n == 1 ? path : path + "_" + std::to_string(n);
        if (::mkdir(candidate.c_str(), 0777) == 0)
            return candidate;
        // Only a taken name is worth another suffix; a missing parent or a denied right would fail
        // for each of them.
        if (errno != EEXIST)
            break;
    }
    return path;
}

bool CRunFolder::ParseFolderDate(const std::string& name, int& year, int& month, int& day) {
    const size_t p = name.find("DATE");
    if (p == std::string::npos)
        return false;
    if (!ParseDigits(name, p + 4, 4, year) || !ParseDigits(name, p + 8, 2, month) ||
        !ParseDigits(name, p + 10, 2, day))
        return false;
    // The month is checked before DaysInMonth uses it. DATE20240230 fails here, because February
    // 2024 has 29 days.
    return year >= 1601 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

void CRunFolder::PruneDebugLogs(const std::string& debugLogFolder, const SYSTEMTIME& localNow) {
    try {
        FileSys::PathList folders;
        FileSys::EnumFolder(debugLogFolder, folders, false);
        const int64_t today = DayNumber(localNow.wYear, localNow.wMonth, localNow.wDay);
        for (const std::string& folder : folders) {
            int year = 0, month = 0, day = 0;
            if (!ParseFolderDate(FileSys::GetNameInPath(folder), year, month, day))
                continue;
            // On 1 March 2024 a folder of 29 February differs by 1 and stays, while one of 28
            // February differs by 2 and goes. Future dates give a negative difference and stay.
            if (today - DayNumber(year, month, day) >= 2)
                FileSys::RmDir(folder, false);
        }
    } catch (...) {
        // Pruning is housekeeping; start-up goes on.
    }
}
