/*
 * Turns plain values into decisions and display texts, keeping no state between calls. Results
 * depend on the arguments alone, except in SdlFolder, which also reads the local clock.
 * SplitDroppedPaths yields the list that DecideDrop takes, and DecideDrop compares extensions in
 * upper case, so "a.vtq" and "A.VTQ" act alike. The number texts are formatted into fixed local
 * buffers with snprintf, which cuts a long text instead of overrunning.
 */
#include "Logger/LoggerPaneLogic.h"

#include "Cores/messaging/ImcMessages.h"
#include "Platform/Time.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace LoggerPane {

namespace {

std::string UpperExtension(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    // A dot before the last slash belongs to a folder: "/logs.old/run" has no extension, while
    // "/logs.old/run.vtq" gives "VTQ".
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext = path.substr(dot + 1);
    // The lambda takes unsigned char because toupper is undefined for negative char values, which
    // UTF-8 bytes can be.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return ext;
}

} // namespace

// "a\nb\n" and "a\nb" both give two paths, while "a\n\nb" stops at the empty piece and gives only
// "a". Null gives an empty list.
std::vector<std::string> SplitDroppedPaths(const char* text) {
    std::vector<std::string> paths;
    if (!text)
        return paths;
    const char* at = text;
    for (;;) {
        const char* end = std::strchr(at, '\n');
        const std::string piece = end ? std::string(at, end) : std::string(at);
        if (piece.empty())
            break;
        paths.push_back(piece);
        if (!end)
            break;
        at = end + 1;
    }
    return paths;
}

// A log opens only when it is dropped alone. SDL is looked for at any count, so a single SDL file,
// or one among logs, selects the converter.
DropAction DecideDrop(const std::vector<std::string>& paths) {
    if (paths.size() == 1) {
        const std::string ext = UpperExtension(paths.front());
        if (ext == "VTQ" || ext == "ZIP")
            return DropAction::OpenLog;
    }
    const bool anySdl = std::any_of(paths.begin(), paths.end(), [](const std::string& path) {
        return UpperExtension(path) == "SDL";
    });
    return anySdl ? DropAction::Converter : DropAction::None;
}

uint64_t RangeElement(uint32_t lastElement, int position) {
    // The clamp keeps the result within 0 to lastElement. With lastElement 3 and position 5000, (3
    // x 5000 x 2 + 10000) / 20000 is 2, the exact 1.5 rounded up.
    const uint64_t p = static_cast<uint64_t>(std::clamp(position, 0, kSliderMax));
    // c x p / 10000 to the nearest integer, halves upward; 64 bits, as c x p passes 2^32.
    return (static_cast<uint64_t>(lastElement) * p * 2 + kSliderMax) / (2 * kSliderMax);
}

DbState DbStateOf(uint32_t ueVersion, uint32_t pcVersion) {
    // Zero is tested first, so two zero versions count as unknown and not as a match.
    if (ueVersion == 0)
        return {kIconUnknown, 2};
    if (ueVersion == pcVersion)
        return {kIconMatch, 0};
    return {kIconMismatch, 1};
}

std::string DeviceCaption(int device) {
    std::string caption = "Device X";
    // Index 7 is the X. The double remainder keeps the digit within 0 to 9 for negatives too: 12
    // gives 2 and -3 gives 7.
    caption[7] = static_cast<char>('0' + (device % 10 + 10) % 10);
    return caption;
}

std::string VersionText(uint32_t version) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", version);
    return text;
}

int AnswerLoadedLogQuery(bool loading, const CMsgNewLogLoaded& loaded,
                         CMsgGetLoadedLogInf& request) {
    // A running load is tested before the record, so a path already in it is not reported
    // meanwhile. Both error returns change only the error code and the loaded flag.
    if (loading) {
        request.m_nErrCode = 1;
        request.m_bLoaded = false;
        return 1;
    }
    if (loaded.m_strLogPath.empty()) {
        request.m_nErrCode = 2;
        request.m_bLoaded = false;
        return 2;
    }
    // The version lists and the size stay the loader's.
    request.m_arrDevices = loaded.m_arrDevices;
    request.m_arrFlags = loaded.m_arrFlags;
    request.m_arrCpChanged = loaded.m_arrCpChanged;
    request.m_nFirstMsgNumber = loaded.m_nFirstMsgNumber;
    request.m_nLastMsgNumber = loaded.m_nLastMsgNumber;
    request.m_strLogPath = loaded.m_strLogPath;
    request.m_strDatabasePath = loaded.m_strDatabasePath;
    request.m_strDescription = loaded.m_strDescription;
    request.m_mapUeInfo = loaded.m_mapUeInfo;
    request.m_bLoaded = true;
    request.m_nErrCode = 0;
    return 0;
}

std::string SizeInMbText(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1024 / 1024);
    return text;
}

std::string ThroughputText(uint64_t count, uint64_t previousCount) {
    // Ticks are taken as 500 ms apart; the low 32 bits of both counts, as the pane always did.
    const uint32_t delta = static_cast<uint32_t>(count) - static_cast<uint32_t>(previousCount);
    char text[32];
    std::snprintf(text, sizeof text, "%d / second", static_cast<int>(delta * 2u));
    return text;
}

std::string FileSizeText(uint64_t position) {
    char text[32];
    // The integer division drops a partial kilobyte first: 1023 bytes show as 0.00 MB, 1572864 as
    // 1.50 MB.
    std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(position / 1024) / 1024.0);
    return text;
}

std::string FreeDiskText(double gigabytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", gigabytes);
    return text;
}

// Only builds the name and creates nothing. The stamp has one-second resolution, so two calls
// within a second return the same folder.
std::string SdlFolder(const std::string& unzippedFolder) {
    SYSTEMTIME now{};
    Platform::GetLocalTime(now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u_%02u%02u%02u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    std::string folder = unzippedFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + "MergedLog_" + stamp;
}

} // namespace LoggerPane
