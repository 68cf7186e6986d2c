// What the database updater decides without a window: the text database's version, the history
// of imported paths and its settings, the derived Access-database path, the icon rule and the
// checked import.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CDatabaseProcessor;
class CXmlConfig;

namespace UpdaterLogic {

constexpr int kHistorySize = 10;
constexpr int kNoVersion = -1;
// Icons of the dialog.
constexpr unsigned IDI_APP = 128;
constexpr unsigned IDI_MISMATCH = 5002;
constexpr unsigned IDI_MATCH = 5003;

// The version in a text database: the line after "DbVersion" (any case), its part before the
// first comma as a decimal number; a line without a comma gives 0, one that reads "<end>" makes
// the search go on. kNoVersion for an empty path, a file that cannot be read, no version, a
// part that is no number or one beyond 32 bits. Lines may end in CR LF.
int ReadTextDbVersion(const std::string& path);

// "0x%08x" of a version (-1 is 0xffffffff).
std::string VersionText(int version);

// The match icon when both versions are equal and not 0, else the mismatch icon.
unsigned StatusIcon(int ueVersion, int pcVersion);

// The text path without its extension, cut after its last '/' or '_' (whichever comes later),
// followed by "UE_Commands.mdb".
std::string DeriveAccessPath(const std::string& textPath);

// Puts path at the top: an entry already there moves up, a new one is inserted first and the
// list is cut to kHistorySize. An empty path changes nothing.
void PushHistory(std::vector<std::string>& history, const std::string& path);

// Settings sections: the history of a device, and the last paths (device 0 only, else "").
std::string HistorySection(int device);
std::string LastPathSection(int device);
// "Path_1" upwards, up to the first empty value or kHistorySize entries.
std::vector<std::string> LoadHistory(CXmlConfig& config, int device);
// Each entry as "Path_1" onwards, each write followed by writing the file.
void SaveHistory(CXmlConfig& config, int device, const std::vector<std::string>& history);

// Imports a text database over the device's reports.txt: only a file whose version reads is
// copied, and the installed file must then have the source's size and version. False (with why)
// when nothing was imported or the result does not match.
bool ImportTextDatabase(CDatabaseProcessor& processor, int device, const std::string& path,
                        std::string& why);

} // namespace UpdaterLogic
