// The database updater's rules.
#include "Syncwell/UpdaterLogic.h"

#include "Cores/database/ConverterManager.h"
#include "Cores/database/DatabaseProcessor.h"
#include "Cores/services/RemotePaths.h"
#include "Cores/services/XmlConfig.h"
#include "Platform/Paths.h"

#include <cstdio>
#include <fstream>
#include <strings.h>
#include <sys/stat.h>

namespace UpdaterLogic {
namespace {

// Lines longer than this are read in part: no version line is that long, and a binary file
// without line feeds must not be held whole.
constexpr size_t kMaxLine = 4096;

// Reads byte by byte and returns false only when not one byte was left, so an empty line gives
// true and a last line without a line feed still counts. Bytes beyond kMaxLine are consumed but
// not kept, which leaves the stream at the start of the real next line.
bool NextLine(std::istream& in, std::string& line) {
    line.clear();
    if (!in.good())
        return false;
    bool any = false;
    for (int c = in.get(); c != EOF; c = in.get()) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < kMaxLine)
            line += static_cast<char>(c);
    }
    if (!any)
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back(); // written on Windows
    return true;
}

// strcasecmp stops at the first NUL, so without the second test a line of "DbVersion", a NUL and
// more bytes would count as equal.
bool EqualsNoCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0 && a.find('\0') == std::string::npos;
}

// The part before the first comma as an unsigned 32-bit decimal.
int ParseVersion(const std::string& line) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos)
        return 0;
    size_t at = line.find_first_not_of(" \t");
    // Nothing but blanks before the comma, as in ",5", is no version rather than 0.
    if (at == std::string::npos || at >= comma)
        return kNoVersion;
    uint64_t value = 0;
    size_t digits = 0;
    for (; at < comma && line[at] >= '0' && line[at] <= '9'; ++at, ++digits) {
        value = value * 10 + static_cast<uint64_t>(line[at] - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the number is:
        // 4294967296 is refused at its tenth digit.
        if (value > 0xFFFFFFFFull)
            return kNoVersion;
    }
    // Only blanks may stand between the digits and the comma: "12 ,5" gives 12, while "12x,5"
    // gives kNoVersion.
    const size_t rest = line.find_first_not_of(" \t", at);
    if (digits == 0 || (rest != std::string::npos && rest < comma))
        return kNoVersion;
    // Values above 2147483647 come out negative: 4294967294 is returned as -2. 4294967295 would be
    // -1 and so reads as kNoVersion.
    return static_cast<int>(static_cast<uint32_t>(value));
}

bool FileSize(const std::string& path, uint64_t& size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

} // namespace

int ReadTextDbVersion(const std::string& path) {
    if (path.empty())
        return kNoVersion;
    struct stat st {};
    // Checked before the open, because opening a named pipe for reading would wait for a writer.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return kNoVersion; // a folder, a device or a pipe has no version
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return kNoVersion;
    std::string line;
    while (NextLine(in, line)) {
        if (!EqualsNoCase(line, "DbVersion"))
            continue;
        if (!NextLine(in, line))
            return kNoVersion;
        if (EqualsNoCase(line, "<end>"))
            continue;
        return ParseVersion(line);
    }
    return kNoVersion;
}

std::string VersionText(int version) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(version));
    return text;
}

unsigned StatusIcon(int ueVersion, int pcVersion) {
    return ueVersion == pcVersion && ueVersion != 0 ? IDI_MATCH : IDI_MISMATCH;
}

std::string DeriveAccessPath(const std::string& textPath) {
    std::string stem = textPath;
    const size_t slash = stem.rfind('/');
    const size_t dot = stem.rfind('.');
    // A dot counts as an extension only within the file name: in "/d/x.y/reports" the last dot
    // lies before the last slash and stays.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        stem.erase(dot);
    const size_t cut = stem.find_last_of("/_");
    // "/db/reports_v2.txt" is by now "/db/reports_v2" and is cut to "/db/reports_"; a bare
    // "reports" has no cut point and leaves an empty stem, so the result is relative.
    stem = cut == std::string::npos ? std::string() : stem.substr(0, cut + 1);
    return stem + "UE_Commands.mdb";
}

void PushHistory(std::vector<std::string>& history, const std::string& path) {
    if (path.empty())
        return;
    // Erasing first is what turns a repeated path into a move instead of a duplicate. The path
    // must not be a reference into history itself, since the erase shifts the elements.
    std::erase(history, path);
    history.insert(history.begin(), path);
    if (history.size() > static_cast<size_t>(kHistorySize))
        history.resize(kHistorySize);
}

std::string HistorySection(int device) {
    return "CheckDbVersion\\CP_DIAG_DB_Paths_Device" + std::to_string(device);
}

std::string LastPathSection(int device) {
    return device == 0 ? "CheckDbVersion\\Last_CP_DIAG_DB_Path_Device0" : std::string();
}

std::vector<std::string> LoadHistory(CXmlConfig& config, int device) {
    std::vector<std::string> history;
    for (int i = 1; i <= kHistorySize; ++i) {
        std::string path =
            config.GetProfileStringW(HistorySection(device), "Path_" + std::to_string(i), "");
        if (path.empty())
            break;
        history.push_back(std::move(path));
    }
    return history;
}

void SaveHistory(CXmlConfig& config, int device, const std::vector<std::string>& history) {
    for (size_t i = 0; i < history.size(); ++i) {
        // The keys count from 1 and the vector from 0, so the newest path, at index 0, is stored
        // as "Path_1", where LoadHistory starts.
        config.WriteProfileStringW(HistorySection(device), "Path_" + std::to_string(i + 1),
                                   history[i]);
        config.FlushData();
    }
}

// Everything that can refuse the source is tested before the processor touches the installed file.
// The size test also comes before ReadTextDbVersion, so an oversized file is turned down without
// being read.
bool ImportTextDatabase(CDatabaseProcessor& processor, int device, const std::string& path,
                        std::string& why) {
    uint64_t size = 0;
    if (!FileSize(path, size)) {
        why = "[" + path + "] is not a file";
        return false;
    }
    if (size > RemotePaths::kMaxDatabaseSourceBytes) {
        why = "[" + path + "] is larger than 256 MiB";
        return false;
    }
    const int version = ReadTextDbVersion(path);
    if (version == kNoVersion) {
        why = "[" + path + "] holds no database version";
        return false;
    }
    if (!processor.UpdateCpTextDB(device, path)) {
        why = "copy [" + path + "] failed";
        return false;
    }
    const std::string installed = Platform::JoinPath(CConverterManager::GetDBPath(), "reports.txt");
    uint64_t installedSize = 0;
    // A reported success is not enough: the installed file is measured and parsed again, and both
    // results must equal those taken from the source before the copy.
    if (!FileSize(installed, installedSize) || installedSize != size ||
        ReadTextDbVersion(installed) != version) {
        why = "[" + installed + "] does not match [" + path + "]";
        return false;
    }
    return true;
}

} // namespace UpdaterLogic
