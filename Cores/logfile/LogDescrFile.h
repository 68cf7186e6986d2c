// The message index (.lif) beside every log: a 16-byte header and one 16-byte element (message
// number, record offset, record length) per record, for lookups by message number.
#pragma once

#include "Cores/logfile/DevInf.h"
#include "Platform/File.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {
class Event;
}

struct DescrElement {
    uint64_t number = 0;
    uint32_t offset = 0; // of the record in the log; 4 for a log's first record
    uint32_t length = 0; // of the whole record: payload length + 49

    bool operator==(const DescrElement&) const = default;
};

// Appends the source's elements to the target with their offsets moved by base - 4: the source
// log's records were placed at base in the target log.
struct LogDescriptorFilesMergeData {
    Platform::File* pSource = nullptr;
    Platform::File* pTarget = nullptr;
    uint32_t base = 0;
};

// Receives the progress of an index build for a window (percent as wParam, 0 as lParam). The UI
// installs one that posts the message to the window; with none there is no progress.
using IndexProgressCallback = void (*)(void* window, uint32_t messageId, uintptr_t wParam,
                                       intptr_t lParam);

class CLogDescrFile : public Platform::File {
public:
    static constexpr uint32_t kHeaderSize = 16;
    static constexpr uint32_t kElementSize = 16;
    static constexpr uint64_t kNotFound = ~0ull;

    // owner names the user in the diagnostic lines ("Logger-Writing" for the recorder).
    explicit CLogDescrFile(std::string owner = std::string());
    // Closes the handle without a diagnostic line.
    ~CLogDescrFile() override;

    // Opens the index beside path (its extension replaced by "lif"). Writing: exclusive, the
    // header written with the current length, the position at 16. Reading: refuses writers;
    // error -1 (cannot open, not an index), 1 (other version), 2 (unfinished), 3 (no element),
    // 4 (damaged: the file is not the header plus whole elements of the recorded length, or,
    // when path names the log, the last element runs past the log's records). The caller
    // rebuilds a refused index.
    int Open(const std::string& path, int write, int create, int truncate, int* error = nullptr);
    int IsOpen() const { return File::IsOpen() ? 1 : 0; }
    void Close() override;
    void ResetHeader();
    // Records the file length in the header and writes it at offset 0; the position is then 16.
    int WriteHeader();
    using File::Write;
    // One element at the current position.
    void Write(uint64_t number, uint32_t offset, int32_t length);
    int ReadElement(uint64_t elementOffset, DescrElement& out);
    int ReadNextElement(DescrElement& out);

    // The record offset of message number; kNotFound when there is none. Without exact a number
    // below the first answers the first; a missing number may answer the next one found close
    // behind it. found receives the number answered, elementPosition its element's offset.
    uint64_t GetMsgPosition(uint64_t number, uint64_t& found, uint64_t* elementPosition,
                            bool exact);
    uint64_t GetMsgPosition(uint64_t number, uint64_t* elementPosition = nullptr);
    // The same answers by the element-by-element walk from the estimated place, which the
    // lookups fall back on when their probes see numbers out of order (a continued log that
    // restarted its numbers). Costs time in proportion to the gaps.
    uint64_t GetMsgPositionByWalk(uint64_t number, uint64_t& found, uint64_t* elementPosition,
                                  bool exact);
    // The record offset of the element before elementPosition, which moves there; kNotFound
    // (and 0) at the first element or for a position that is no element.
    uint64_t GetPrevMsgPosition(uint64_t& elementPosition);
    int GetMessageRange(uint64_t& first, uint64_t& last);
    // Elements minus one.
    unsigned GetMessageCount();

    // Appends the index beside path with its offsets following this index's last record.
    int Append(const std::string& path);
    // target := first followed by second.
    int MergeFiles(const std::string& first, const std::string& second, const std::string& target);
    // Writes the elements numbered from..to of another index, with offsets for a new log whose
    // first record is the first extracted one.
    int ExtractFrom(const std::string& path, uint64_t from, uint64_t to);
    int ExtractFrom(CLogDescrFile& source, uint64_t from, uint64_t to);
    // 0 when the source has no element, the target is no index, or the copy fails.
    static unsigned MergeLogDescriptorFiles(LogDescriptorFilesMergeData* data);

    // Builds this index from the log at logPath: every whole record up to the first damaged or
    // cut one. A set stop event ends the build early, leaves the index unfinished and answers
    // 1; chunk (when given) receives (0, 1) when device 0 sent records. Otherwise answers 1 only
    // for an index that opens: 0 when a file cannot be opened or written, or no whole record
    // was found.
    int CreateFromLog(const std::string& logPath, void* window, uint32_t messageId,
                      Platform::Event* stopEvent, CDevInfoChunk* chunk);
    // Logs every element whose number does not increase; answers kNotFound.
    uint64_t TempTest();

    static void SetProgressCallback(IndexProgressCallback callback);

    uint32_t GetLengthField() const { return m_length; }
    const DescrElement& GetFirstElement() const { return m_first; }

private:
    void WriteHeaderBytes();
    // The element at offset for the lookups, through a block read around it: a lookup and a
    // reader paging backwards touch neighbouring elements, and each system call costs more
    // than the copy of a block.
    bool PeekElement(uint64_t offset, DescrElement& out);
    // One element read on its own, for probes far apart.
    bool ProbeElement(uint64_t offset, DescrElement& out);
    uint64_t LookUp(uint64_t number, uint64_t& found, uint64_t* elementPosition, bool exact,
                    bool walk);
    enum class Search { kAnswered, kOutOfOrder };
    Search Bisect(uint64_t number, uint64_t estimate, const DescrElement& atEstimate,
                  uint64_t& answer, uint64_t& found, uint64_t* elementPosition);
    uint64_t Walk(uint64_t number, uint64_t estimate, uint64_t& found, uint64_t* elementPosition);
    // Error 4 when this index is not whole or points past its log, else 0.
    int CheckWhole(const std::string& path, const std::string& indexPath, uint32_t lengthField);
    // Where the records of the log at logPath end; false when it cannot be read.
    static bool RecordsEnd(const std::string& logPath, uint64_t& end);

    int m_writeMode = 0;
    char m_magic[4] = {'L', 'I', 'F', 0};
    char m_version[4] = {'1', '.', '0', 0};
    uint32_t m_reserved = 0;
    uint32_t m_length = 0;
    DescrElement m_first;
    std::string m_owner;
    std::vector<uint8_t> m_block; // index bytes from m_blockStart; empty when not valid
    uint64_t m_blockStart = 0;
};
