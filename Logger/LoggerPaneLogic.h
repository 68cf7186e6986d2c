// The rules of the logger panes that need no window: what a drop opens, which index element a
// range slider picks, the database state of a device, the answer to the loaded-log query and the
// texts of the recorder's statistics.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CMsgNewLogLoaded;
class CMsgGetLoadedLogInf;

namespace LoggerPane {

// The dropped text: paths each followed by a line feed, up to the first empty piece.
std::vector<std::string> SplitDroppedPaths(const char* text);

enum class DropAction {
    None,      // a single package of another kind, several logs, nothing at all
    OpenLog,   // the one ".vtq" or ".zip" path
    Converter, // SDL files among them: the whole text goes to the converter
};
DropAction DecideDrop(const std::vector<std::string>& paths);

// Sliders run 0 to 10000 over the index elements 0 to c: the nearest element, halves upward.
constexpr int kSliderMax = 10000;
uint64_t RangeElement(uint32_t lastElement, int position);
// The byte of element k in an index file.
constexpr uint64_t IndexElementOffset(uint64_t k) {
    return 16 + 16 * k;
}

// Icons of the database pane and the state sent on the bus.
constexpr int kIconMatch = 10007;
constexpr int kIconMismatch = 10008;
constexpr int kIconUnknown = 10009;
struct DbState {
    int icon;
    int state; // 0 match, 1 mismatch, 2 unknown
};
DbState DbStateOf(uint32_t ueVersion, uint32_t pcVersion);
// "Device " and the device's digit.
std::string DeviceCaption(int device);
// "0x%08x".
std::string VersionText(uint32_t version);

// Fills the loaded-log query from the loader's record: error 1 while a load runs, 2 with no log;
// answers the error (0 when filled).
int AnswerLoadedLogQuery(bool loading, const CMsgNewLogLoaded& loaded,
                         CMsgGetLoadedLogInf& request);

// The size of a loaded file in MB, "%.1f".
std::string SizeInMbText(uint64_t bytes);
// The statistics rows of the online pane.
std::string ThroughputText(uint64_t count, uint64_t previousCount);
std::string FileSizeText(uint64_t position);
std::string FreeDiskText(double gigabytes);

// "<folder>/MergedLog_<local time %Y%m%d_%H%M%S>".
std::string SdlFolder(const std::string& unzippedFolder);

} // namespace LoggerPane
