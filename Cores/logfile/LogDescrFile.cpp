// Message index files: opening and checking, lookups by number, appending, merging,
// extracting, and building an index from its log.
#include "Cores/logfile/LogDescrFile.h"

#include "Cores/logfile/LogFile.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Archive.h"
#include "Platform/Event.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <unistd.h>
#include <vector>

using Platform::File;

namespace {

constexpr size_t kBuildElements = 102400;
// A multiple of the 16-byte element, so a full chunk ends on an element boundary and its elements
// can be patched in place.
constexpr size_t kMergeChunk = 65520; // 4095 elements

// Shared by all CLogDescrFile objects. CreateFromLog loads it once at its start, so a callback set
// during a build takes effect with the next one.
std::atomic<IndexProgressCallback> s_progress{nullptr};

// Writes the 16 bytes of an element, low byte first on any machine: number at 0, offset at 8,
// length at 12. An offset of 260 becomes 04 01 00 00. Decode must mirror this layout.
void Encode(uint8_t* p, const DescrElement& e) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(e.number >> (8 * i));
    for (int i = 0; i < 4; ++i) {
        p[8 + i] = static_cast<uint8_t>(e.offset >> (8 * i));
        p[12 + i] = static_cast<uint8_t>(e.length >> (8 * i));
    }
}

uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

DescrElement Decode(const uint8_t* p) {
    DescrElement e;
    e.number = static_cast<uint64_t>(U32(p)) | (static_cast<uint64_t>(U32(p + 4)) << 32);
    e.offset = U32(p + 8);
    e.length = U32(p + 12);
    return e;
}

// Log and index differ only in the extension, so callers may pass either path. A path that already
// ends in lif stays equal, which CheckWhole uses to see that no log was named.
std::string IndexPath(const std::string& path) {
    std::string p = path;
    FileSys::ReplaceExtension(p, "lif");
    return p;
}

} // namespace

CLogDescrFile::CLogDescrFile(std::string owner) : m_owner(std::move(owner)) {}

CLogDescrFile::~CLogDescrFile() = default; // the base closes the descriptor quietly

void CLogDescrFile::SetProgressCallback(IndexProgressCallback callback) {
    s_progress.store(callback);
}

// The four bytes copied include the terminating zero, and Open compares them with it. Only members
// change here; the file gets them through WriteHeaderBytes.
void CLogDescrFile::ResetHeader() {
    std::memcpy(m_magic, "LIF", 4);
    std::memcpy(m_version, "1.0", 4);
    m_reserved = 0;
    m_length = 0;
}

int CLogDescrFile::Open(const std::string& path, int write, int create, int truncate, int* error) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogDescrFile", "Open"), "%s was opening by %s",
                 FileSys::GetTitleInPath(path).c_str(), m_owner.c_str());
    auto answer = [&](int code, int result) {
        if (error)
            *error = code;
        return result;
    };
    m_block.clear();
    const std::string indexPath = IndexPath(path);
    unsigned flags = File::modeNoInherit;
    // A writer asks for the file alone and a reader asks to shut writers out; PeekElement relies
    // on the latter when it serves elements from its block.
    if (write) {
        flags |= File::modeReadWrite | File::shareExclusive;
        if (create)
            flags |= File::modeCreate;
        if (!truncate)
            flags |= File::modeNoTruncate;
    } else {
        flags |= File::modeRead | File::shareDenyWrite;
    }
    if (!File::Open(indexPath, flags))
        return answer(-1, 0);

    // The header goes out at once. In a new file WriteHeader finds the end at 0, so the length
    // field stays 0 until it is called again after the elements, and a reader refuses such an
    // unfinished index with code 2. In a kept file the length is the present size. When the header
    // is written, the position is just behind it.
    if (write) {
        ResetHeader();
        WriteHeader();
        m_writeMode = 1;
        return answer(0, 1);
    }

    uint8_t header[kHeaderSize] = {};
    uint8_t element[kElementSize] = {};
    int code = 0;
    // Codes: -1 for a wrong magic or a failed read, 1 for another version, 2 for a zero length
    // field, 3 when there is no whole first element, 4 from CheckWhole. The first test that fails
    // decides, so the order is part of the result.
    try {
        if (File::Read(header, kHeaderSize) != kHeaderSize || std::memcmp(header, "LIF", 4) != 0)
            code = -1;
        else if (std::memcmp(header + 4, "1.0", 4) != 0)
            code = 1;
        else if (U32(header + 12) == 0)
            code = 2;
        else if (File::Read(element, kElementSize) != kElementSize)
            code = 3;
        else
            code = CheckWhole(path, indexPath, U32(header + 12));
    } catch (const std::exception&) {
        code = -1;
    }
    if (code != 0) {
        File::Abort();
        return answer(code, 0);
    }
    // Members are set only after every check, so a refused file leaves the length and the first
    // element as they were. The first element is kept because each lookup estimates from its
    // number.
    std::memcpy(m_magic, header, 4);
    std::memcpy(m_version, header + 4, 4);
    m_reserved = U32(header + 8);
    m_length = U32(header + 12);
    m_first = Decode(element);
    m_writeMode = 0;
    return answer(0, 1);
}

int CLogDescrFile::CheckWhole(const std::string& path, const std::string& indexPath,
                              uint32_t lengthField) {
    // A cut or stale index would answer numbers and offsets read from the middle of elements.
    const uint64_t size = File::GetLength();
    // With 3 elements the size must be 16 + 3 * 16 = 64 and the length field must say 64; a file
    // of 70 bytes leaves a remainder of 6 and is refused.
    if ((size - kHeaderSize) % kElementSize != 0 || size != lengthField) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogDescrFile", "Open"),
                     "%s refused: %" PRIu64 " bytes, length field %u", indexPath.c_str(), size,
                     lengthField);
        return 4;
    }
    uint64_t end = 0;
    // A log that cannot be opened or read does not count against the index.
    if (path == indexPath || !RecordsEnd(path, end))
        return 0; // no log to hold it against
    DescrElement last;
    if (!ReadElement(size - kElementSize, last))
        return 4;
    // The sum is taken in 64 bits, as offset plus length may pass 32 bits. A last record at 1000
    // with length 50 ends at 1050, so the index is refused if the log's records end at 1040.
    if (static_cast<uint64_t>(last.offset) + last.length > end) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogDescrFile", "Open"),
                     "%s refused: its last record ends at %" PRIu64
                     ", the log's records at %" PRIu64,
                     indexPath.c_str(), static_cast<uint64_t>(last.offset) + last.length, end);
        return 4;
    }
    return 0;
}

bool CLogDescrFile::RecordsEnd(const std::string& logPath, uint64_t& end) {
    File log;
    if (!log.Open(logPath, File::modeRead | File::shareDenyNone | File::modeNoInherit))
        return false;
    try {
        const uint64_t size = log.GetLength();
        uint8_t word[4] = {};
        const uint32_t offset = log.Read(word, 4) == 4 ? U32(word) : 0;
        // An unfinished log (offset word 0) has its records up to the end of the file.
        end = offset >= CLogFile::kFirstRecord && offset <= size ? offset : size;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void CLogDescrFile::Close() {
    m_block.clear();
    if (!File::IsOpen())
        return;
    File::Close();
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogDescrFile", "Close"), "file closed by %s",
                 m_owner.c_str());
}

// Writes from the members and leaves the position at 16, behind the header, so a caller that wants
// to append must seek to the end first.
void CLogDescrFile::WriteHeaderBytes() {
    uint8_t header[kHeaderSize];
    std::memcpy(header, m_magic, 4);
    std::memcpy(header + 4, m_version, 4);
    for (int i = 0; i < 4; ++i) {
        header[8 + i] = static_cast<uint8_t>(m_reserved >> (8 * i));
        header[12 + i] = static_cast<uint8_t>(m_length >> (8 * i));
    }
    File::Seek(static_cast<int64_t>(0), File::begin);
    File::Write(header, kHeaderSize);
}

// Call it once the elements are written: the length field is the whole file size at that moment,
// header included, and Open compares exactly that. Failure comes back as 0, not as an exception.
int CLogDescrFile::WriteHeader() {
    try {
        m_length = static_cast<uint32_t>(File::Seek(0, File::end));
        WriteHeaderBytes();
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

void CLogDescrFile::Write(uint64_t number, uint32_t offset, int32_t length) {
    uint8_t bytes[kElementSize];
    Encode(bytes, DescrElement{number, offset, static_cast<uint32_t>(length)});
    File::Write(bytes, kElementSize);
}

int CLogDescrFile::ReadElement(uint64_t elementOffset, DescrElement& out) {
    File::Seek(static_cast<int64_t>(elementOffset), File::begin);
    return ReadNextElement(out);
}

int CLogDescrFile::ReadNextElement(DescrElement& out) {
    uint8_t bytes[kElementSize];
    if (File::Read(bytes, kElementSize) != kElementSize)
        return 0;
    out = Decode(bytes);
    return 1;
}

// --- Lookups ------------------------------------------------------------------------------------

bool CLogDescrFile::PeekElement(uint64_t offset, DescrElement& out) {
    constexpr uint64_t kBlock = 4096;
    if (m_writeMode)
        return ReadElement(offset, out) != 0; // elements may change under a writer
    // An empty block fails this test for every offset and is loaded. For offset 8000 the block
    // starts at 5952, so elements from there up to 10048 are served without another read.
    if (offset < m_blockStart || offset + kElementSize > m_blockStart + m_block.size()) {
        // Centred on the element, so that walks in both directions stay inside.
        m_blockStart = offset > kBlock / 2 ? offset - kBlock / 2 : 0;
        m_block.resize(kBlock);
        // pread leaves the file position alone, so a lookup from the block does not disturb a
        // sequence of ReadNextElement calls.
        const ssize_t n = pread(Handle(), m_block.data(), kBlock, static_cast<off_t>(m_blockStart));
        if (n < 0) {
            const int error = errno;
            m_block.clear();
            Fail(error, "read");
        }
        m_block.resize(static_cast<size_t>(n));
        if (offset + kElementSize > m_blockStart + m_block.size())
            return false;
    }
    out = Decode(m_block.data() + (offset - m_blockStart));
    return true;
}

// Reads a single element and leaves the block in place, so that the wide jumps of a search do not
// throw away the block around the estimate.
bool CLogDescrFile::ProbeElement(uint64_t offset, DescrElement& out) {
    if (m_writeMode ||
        (offset >= m_blockStart && offset + kElementSize <= m_blockStart + m_block.size()))
        return PeekElement(offset, out);
    uint8_t bytes[kElementSize];
    const ssize_t n = pread(Handle(), bytes, kElementSize, static_cast<off_t>(offset));
    if (n < 0)
        Fail(errno, "read");
    if (n != static_cast<ssize_t>(kElementSize))
        return false;
    out = Decode(bytes);
    return true;
}

uint64_t CLogDescrFile::LookUp(uint64_t number, uint64_t& found, uint64_t* elementPosition,
                               bool exact, bool walk) {
    const uint64_t first = m_first.number;
    // exact counts only here: below the first number it decides between not found and the first
    // element, whose element position stays as the caller set it. A number missing further on may
    // be answered with the next one above, and found tells which one it was.
    if (number < first) {
        if (exact)
            return kNotFound;
        found = first;
        return m_first.offset;
    }
    const uint64_t length = m_length;
    if (length < kHeaderSize + kElementSize)
        return kNotFound;
    const uint64_t last = length - kElementSize;
    // Where the element would be if no number were missing.
    const uint64_t steps = number - first + 1;
    // Element 0 lies at 16, so with first number 100 the number 103 gives 4 steps and position 64.
    // The limit is tested by division, so the product cannot overflow, and an estimate past the
    // end becomes the last element.
    const uint64_t k = steps > last / kElementSize ? last : steps * kElementSize;

    DescrElement e;
    if (PeekElement(k, e)) {
        if (e.number == number) {
            found = e.number;
            if (elementPosition)
                *elementPosition = k;
            return e.offset;
        }
        // Bisect may answer with kNotFound, which is final. The walk runs when it was asked for,
        // when the element at k could not be read, or when Bisect met numbers out of order.
        uint64_t answer = kNotFound;
        if (!walk && Bisect(number, k, e, answer, found, elementPosition) == Search::kAnswered)
            return answer;
    }
    return Walk(number, k, found, elementPosition);
}

// Numbers increase strictly from element 0 (number F) on, so element i holds at least F + i:
// the wanted element lies at or before the estimate k, and the walk's answer is the element
// with the number or, when it is missing, the next one above it if that lies before k. A
// binary search between element 0 and k finds both; any probe that contradicts the order
// hands the lookup back to the walk.
CLogDescrFile::Search CLogDescrFile::Bisect(uint64_t number, uint64_t estimate,
                                            const DescrElement& atEstimate, uint64_t& answer,
                                            uint64_t& found, uint64_t* elementPosition) {
    const uint64_t first = m_first.number;
    const uint64_t k = (estimate - kHeaderSize) / kElementSize;
    // With 100, 101 and 102 in the index, 110 is clamped to element 2, whose 102 - 100 = 2 is not
    // less than its index: the order holds, and the number lies beyond the end. The answer is then
    // still kNotFound.
    if (atEstimate.number < number) {
        // Only the last element, when the estimate was clamped to it, may lie below.
        if (estimate + kElementSize != m_length || atEstimate.number < first ||
            atEstimate.number - first < k)
            return Search::kOutOfOrder;
        return Search::kAnswered; // beyond the last number
    }
    if (k == 0)
        return Search::kOutOfOrder; // element 0 changed since the open read it
    // Known: element low holds a number below the wanted one, element high one above it.
    uint64_t low = 0;
    uint64_t lowNumber = first;
    uint64_t high = k;
    DescrElement above = atEstimate;
    // Probes farther apart than a block read each element alone.
    constexpr uint64_t kNear = 2048 / kElementSize;
    // The first probe is the lowest element of the block read around the estimate: most gaps
    // are small, and then the search stays inside that block.
    uint64_t next = 0;
    // With the estimate at 8000 and a block that starts at 5952, (5952 + 15 - 16) / 16 gives 371,
    // the element at 16 + 371 * 16 = 5952. Element 0 is left out, as low already stands there.
    if (!m_writeMode && m_blockStart < estimate)
        next = (std::max<uint64_t>(m_blockStart, kHeaderSize + kElementSize) + kElementSize - 1 -
                kHeaderSize) /
               kElementSize;
    while (high - low > 1) {
        // next is good for one probe, and only strictly between low and high; once it is 0 the
        // interval is halved.
        const uint64_t mid = next > low && next < high ? next : low + (high - low) / 2;
        next = 0;
        const uint64_t position = kHeaderSize + mid * kElementSize;
        DescrElement e;
        const bool read = high - low > kNear ? ProbeElement(position, e) : PeekElement(position, e);
        // Strictly rising numbers leave room for the elements between: with element 0 at 100 and
        // element 10 at 130, element 5 must hold 105 to 125. Anything else could make the search
        // drop the wrong half.
        if (!read || e.number <= lowNumber || e.number >= above.number ||
            e.number - lowNumber < mid - low || above.number - e.number < high - mid)
            return Search::kOutOfOrder;
        if (e.number == number) {
            found = e.number;
            if (elementPosition)
                *elementPosition = position;
            answer = e.offset;
            return Search::kAnswered;
        }
        if (e.number < number) {
            low = mid;
            lowNumber = e.number;
        } else {
            high = mid;
            above = e;
        }
    }
    // high is now the first element above the missing number. It counts only before k, because
    // Walk starts one element before k and the two must agree: with 100 and 105 in the index, 101
    // is estimated at element 1 and is not found.
    if (high < k && above.offset != 0) {
        found = above.number;
        if (elementPosition)
            *elementPosition = kHeaderSize + high * kElementSize;
        answer = above.offset;
    }
    return Search::kAnswered;
}

uint64_t CLogDescrFile::Walk(uint64_t number, uint64_t k, uint64_t& found,
                             uint64_t* elementPosition) {
    const uint64_t length = m_length;
    DescrElement e;
    auto hit = [&](uint64_t position) {
        found = e.number;
        if (elementPosition)
            *elementPosition = position;
        return static_cast<uint64_t>(e.offset);
    };
    // Against the direction of the numbers at most eleven elements below the number; along it
    // without bound.
    int64_t back = static_cast<int64_t>(k);
    uint64_t forward = k;
    int backBudget = 10;
    int forwardBudget = 10;
    bool backActive = true;
    bool forwardActive = true;
    bool haveBest = false;
    DescrElement best;
    uint64_t bestPosition = 0;
    // The backward side goes first; a number above the wanted one there also lets the forward side
    // take a step. Once the backward side has ended, the forward side goes on alone.
    while (backActive || forwardActive) {
        bool stepForward = !backActive;
        if (backActive) {
            back -= kElementSize;
            if (back < static_cast<int64_t>(kHeaderSize) || backBudget < 0 ||
                !PeekElement(static_cast<uint64_t>(back), e)) {
                backActive = false;
            } else if (e.number == number) {
                return hit(static_cast<uint64_t>(back));
            } else if (e.number > number) {
                // Going back in a rising index, each such element is nearer to the number than the
                // one before, so the last one kept is the nearest above it.
                best = e;
                bestPosition = static_cast<uint64_t>(back);
                haveBest = true;
                stepForward = true;
            } else {
                --backBudget;
            }
        }
        if (stepForward && forwardActive) {
            forward += kElementSize;
            if (forward >= length || forwardBudget < 0 || !PeekElement(forward, e)) {
                forwardActive = false;
            } else if (e.number == number) {
                return hit(forward);
            } else if (e.number > number) {
                --forwardBudget;
            }
        }
    }
    // Only elements met on the way back can answer for a missing number. Offset 0 is not accepted,
    // as records start at 4.
    if (haveBest && best.offset != 0) {
        e = best;
        return hit(bestPosition);
    }
    return kNotFound;
}

uint64_t CLogDescrFile::GetMsgPosition(uint64_t number, uint64_t& found, uint64_t* elementPosition,
                                       bool exact) {
    // Set before the lookup, so that a miss or an exception leaves defined values: kNotFound and
    // element position 0.
    found = kNotFound;
    if (elementPosition)
        *elementPosition = 0;
    try {
        return LookUp(number, found, elementPosition, exact, false);
    } catch (const std::exception&) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogDescrFile", "GetMsgPosition"),
                     "Exception from GetMessagePosition(Index=%" PRIu64 ")", number);
        return kNotFound;
    }
}

uint64_t CLogDescrFile::GetMsgPositionByWalk(uint64_t number, uint64_t& found,
                                             uint64_t* elementPosition, bool exact) {
    found = kNotFound;
    if (elementPosition)
        *elementPosition = 0;
    try {
        return LookUp(number, found, elementPosition, exact, true);
    } catch (const std::exception&) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogDescrFile", "GetMsgPositionByWalk"),
                     "Exception from the walk to %" PRIu64, number);
        return kNotFound;
    }
}

uint64_t CLogDescrFile::GetMsgPosition(uint64_t number, uint64_t* elementPosition) {
    uint64_t found = 0;
    return GetMsgPosition(number, found, elementPosition, true);
}

uint64_t CLogDescrFile::GetPrevMsgPosition(uint64_t& elementPosition) {
    if (!File::IsOpen())
        return kNotFound;
    // May wrap for a position below 16, but the first test then rejects it. From 48 the call
    // answers the element at 32 and moves there; from 16, the first element, it resets the
    // position to 0 and ends, and a further call ends the same way.
    const uint64_t q = elementPosition - kElementSize;
    if (elementPosition < kHeaderSize + kElementSize || q >= m_length || q % kElementSize != 0) {
        elementPosition = 0;
        return kNotFound;
    }
    DescrElement e;
    try {
        if (!PeekElement(q, e)) {
            elementPosition = 0;
            return kNotFound;
        }
    } catch (const std::exception&) {
        elementPosition = 0;
        return kNotFound;
    }
    elementPosition = q;
    return e.offset;
}

int CLogDescrFile::GetMessageRange(uint64_t& first, uint64_t& last) {
    // first comes from the member that Open filled; only last is read from the file. An index with
    // just a header gives position 0 and the result 0, with first already set.
    first = m_first.number;
    try {
        const uint64_t position = File::Seek(-static_cast<int64_t>(kElementSize), File::end);
        DescrElement e;
        if (position >= kHeaderSize && ReadNextElement(e)) {
            last = e.number;
            return 1;
        }
        return 0;
    } catch (const std::exception&) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogDescrFile", "GetMessageRange"),
                     "Exception thrown from Seek or Read.");
        return 0;
    }
}

unsigned CLogDescrFile::GetMessageCount() {
    try {
        const uint64_t position = File::Seek(-static_cast<int64_t>(kElementSize), File::end);
        return static_cast<unsigned>((position - kHeaderSize) / kElementSize);
    } catch (const std::exception&) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogDescrFile", "GetMessageCount"),
                     "Exception thrown from Seek.");
        return 0;
    }
}

// --- Append, merge, extract ---------------------------------------------------------------------

int CLogDescrFile::Append(const std::string& path) {
    if (!File::IsOpen() || !m_writeMode)
        return 0;
    // The last element of this index; an index without elements describes a log whose records
    // start at 4.
    DescrElement last{0, CLogFile::kFirstRecord, 0};
    try {
        const uint64_t end = File::Seek(0, File::end);
        if (end >= kHeaderSize + kElementSize)
            ReadElement(end - kElementSize, last);
    } catch (const std::exception&) {
        return 0;
    }
    CLogDescrFile other("LIF-function-Append");
    if (!other.Open(path, 0, 0, 0))
        return 0;
    try {
        // ReadElement above has moved the position, or the header written by Open has; the new
        // elements must start at the end.
        File::Seek(0, File::end);
        other.File::Seek(static_cast<int64_t>(kHeaderSize), File::begin);
        std::vector<uint8_t> chunk(kMergeChunk);
        for (;;) {
            const size_t n = other.File::Read(chunk.data(), chunk.size()) / kElementSize;
            if (n == 0)
                break;
            for (size_t i = 0; i < n; ++i) {
                DescrElement e = Decode(chunk.data() + i * kElementSize);
                // Offsets are not copied but chained, which assumes that the records follow each
                // other without gaps: after offset 4 and length 100 comes 104, and after a further
                // length of 50 comes 154. Numbers stay as they are, so they should rise above
                // those of this index; otherwise Bisect hands lookups to the walk.
                e.offset = last.offset + last.length;
                Encode(chunk.data() + i * kElementSize, e);
                last = e;
            }
            File::Write(chunk.data(), n * kElementSize);
        }
        // Done last, so the length field covers the new elements. If a write fails earlier, the
        // old length no longer fits a grown file and a reader refuses it.
        WriteHeader();
    } catch (const std::exception&) {
        other.Close();
        return 0;
    }
    other.Close();
    return 1;
}

// Copies first byte for byte, then appends second to the copy. Open changes the extension to lif
// while the copy uses target as given, so target must already end in lif for both steps to reach
// the same file.
int CLogDescrFile::MergeFiles(const std::string& first, const std::string& second,
                              const std::string& target) {
    try {
        File in;
        File out;
        if (!in.Open(first, File::modeRead | File::shareDenyWrite | File::modeNoInherit) ||
            !out.Open(target, File::modeWrite | File::shareExclusive | File::modeCreate |
                                  File::modeNoInherit))
            return 0;
        std::vector<uint8_t> chunk(kMergeChunk);
        for (;;) {
            const size_t n = in.Read(chunk.data(), chunk.size());
            if (n == 0)
                break;
            out.Write(chunk.data(), n);
        }
        // Has to be closed before Open asks for the same file exclusively; the truncate argument
        // of 0 there keeps the copy.
        out.Close();
    } catch (const std::exception&) {
        return 0;
    }
    CLogDescrFile merged("ILD-function-MergeFiles");
    if (!merged.Open(target, 1, 1, 0))
        return 0;
    const int ok = merged.Append(second);
    merged.Close();
    return ok;
}

int CLogDescrFile::ExtractFrom(const std::string& path, uint64_t from, uint64_t to) {
    CLogDescrFile source("ILD-Function-ExtractFrom");
    if (!source.Open(path, 0, 0, 0)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogDescrFile", "ExtractFrom"),
                     "Open ild file failed. %s", path.c_str());
        return 0;
    }
    const int ok = ExtractFrom(source, from, to);
    source.Close();
    return ok;
}

int CLogDescrFile::ExtractFrom(CLogDescrFile& source, uint64_t from, uint64_t to) {
    ResetHeader();
    uint64_t first = 0;
    uint64_t last = 0;
    if (!source.GetMessageRange(first, last)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogDescrFile", "ExtractFrom"),
                     "GetMessageRange failed");
        return 0;
    }
    from = std::max(from, first);
    to = std::min(to, last);
    uint64_t found = 0;
    uint64_t fromPosition = 0;
    uint64_t toPosition = 0;
    if (source.GetMsgPosition(from, found, &fromPosition, false) == kNotFound ||
        source.GetMsgPosition(to, found, &toPosition, false) == kNotFound)
        return 0;
    try {
        DescrElement e;
        DescrElement end;
        if (!source.ReadElement(fromPosition, e) || !source.ReadElement(toPosition, end))
            return 0;
        // The extracted records are numbered as a log of their own that starts at 4: with base
        // 1004 a record at 1104 moves to 1104 - 1004 + 4 = 104.
        const uint32_t base = e.offset;
        for (uint64_t p = fromPosition; p <= toPosition; p += kElementSize) {
            if (!source.ReadElement(p, e))
                break;
            Write(e.number, e.offset - base + CLogFile::kFirstRecord,
                  static_cast<int32_t>(e.length));
        }
    } catch (const std::exception&) {
        return 0;
    }
    return WriteHeader();
}

// Appends the elements of source behind those of target and shifts only their offsets. The header
// of target is left alone, so its length field has to be rewritten before Open accepts the file
// for reading.
unsigned CLogDescrFile::MergeLogDescriptorFiles(LogDescriptorFilesMergeData* data) {
    if (!data || !data->pSource || !data->pTarget)
        return 0;
    File& source = *data->pSource;
    File& target = *data->pTarget;
    try {
        if (source.GetLength() <= kHeaderSize || target.GetLength() < kHeaderSize)
            return 0;
        source.Seek(static_cast<int64_t>(kHeaderSize), File::begin);
        target.Seek(0, File::end);
        // A source record at 4 must land at base: for base 1004 the shift is 1000.
        const uint32_t shift = data->base - CLogFile::kFirstRecord;
        std::vector<uint8_t> chunk(kMergeChunk);
        for (;;) {
            const size_t n = source.Read(chunk.data(), chunk.size());
            if (n == 0)
                break;
            for (size_t i = 0; i + 12 <= n; i += kElementSize) {
                uint8_t* field = chunk.data() + i + 8;
                const uint32_t moved = U32(field) + shift;
                for (int b = 0; b < 4; ++b)
                    field[b] = static_cast<uint8_t>(moved >> (8 * b));
            }
            target.Write(chunk.data(), n);
        }
    } catch (const std::exception& e) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogDescrFile", "MergeLogDescriptorFiles"),
                     "Merging %s into %s failed: %s", source.GetFilePath().c_str(),
                     target.GetFilePath().c_str(), e.what());
        return 0;
    }
    return 1;
}

// --- Building from the log ----------------------------------------------------------------------

int CLogDescrFile::CreateFromLog(const std::string& logPath, void* window, uint32_t messageId,
                                 Platform::Event* stopEvent, CDevInfoChunk* chunk) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogDescrFile", "CreateFromLog"), "%s was creating by %s",
                 FileSys::GetTitleInPath(logPath).c_str(), m_owner.c_str());
    ResetHeader();
    Close();
    if (!Open(logPath, 1, 1, 1))
        return 0;
    CLogFile log;
    if (!log.Open(logPath, 0, 0, 1)) {
        Close();
        return 0;
    }

    const IndexProgressCallback progress = window ? s_progress.load() : nullptr;
    bool stopped = false;
    bool deviceSeen = false;
    bool written = false;
    bool damaged = false;
    uint64_t indexed = 0;
    try {
        std::vector<uint8_t> buffer(kBuildElements * kElementSize);
        size_t count = 0;
        uint64_t lastPercent = 0;
        const uint64_t headerOffset = log.GetHeaderPosition();
        log.Seek(static_cast<int64_t>(CLogFile::kFirstRecord), File::begin);
        CLogFile::RecordScan record{};
        for (;;) {
            if (stopEvent && stopEvent->Wait(0)) {
                stopped = true;
                break;
            }
            std::string damage;
            bool more = false;
            try {
                // A result of 0 can mean the end of the records or one that cannot be read; a
                // position before the header offset tells the second case. An ArchiveException
                // counts as damage too and does not make the build fail by itself.
                more = log.ScanRecord(record) != 0;
                if (!more && log.GetPosition() < headerOffset)
                    damage = "cannot be read";
            } catch (const Platform::ArchiveException& e) {
                damage = e.what();
            }
            if (!damage.empty()) {
                damaged = true;
                // The records before it are whole and stay readable: index them.
                Logging::Log(LOG_WARN, LOG_LOCATION("CLogDescrFile", "CreateFromLog"),
                             "%s: the record at %" PRIu64 " is damaged or cut (%s); whole "
                             "records indexed: %" PRIu64,
                             logPath.c_str(), log.GetPosition(), damage.c_str(), indexed);
                break;
            }
            if (!more)
                break;
            Encode(buffer.data() + count * kElementSize,
                   DescrElement{record.number, static_cast<uint32_t>(record.start), record.length});
            ++indexed;
            if (++count == kBuildElements) {
                File::Write(buffer.data(), count * kElementSize);
                count = 0;
            }
            if (record.device == 0 && record.direction == 1)
                deviceSeen = true;
            if (progress) {
                const uint64_t percent = (record.start + record.length) * 100 / headerOffset;
                // Reports only when the whole percent grows: with the header at 1000, a record
                // ending at 505 gives 50, and one ending at 509 gives nothing new.
                if (percent > lastPercent) {
                    progress(window, messageId, static_cast<uintptr_t>(percent), 0);
                    lastPercent = percent;
                }
            }
        }
        File::Write(buffer.data(), count * kElementSize);
        // A stopped build keeps the length field at 0, so its part of the index does not open
        // later.
        if (!stopped)
            written = WriteHeader() != 0;
    } catch (const std::exception& e) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogDescrFile", "CreateFromLog"),
                     "Indexing %s stopped: %s", logPath.c_str(), e.what());
        Close();
        log.Close();
        return 0;
    }
    const uint32_t headerOffset = log.GetHeaderPosition();
    Close();
    log.Close();
    if (chunk && deviceSeen)
        chunk->Add(0, PROTOCOL_DIAG);
    // A stop is answered with 1 like a finished index; the caller has to look at its own event to
    // tell them apart.
    if (stopped)
        return 1;
    if (indexed == 0) {
        // An index without elements does not open.
        if (!damaged)
            Logging::Log(LOG_WARN, LOG_LOCATION("CLogDescrFile", "CreateFromLog"),
                         "%s has no whole record before its header offset %u", logPath.c_str(),
                         headerOffset);
        return 0;
    }
    return written ? 1 : 0;
}

// Checks the rule that Bisect depends on, numbers rising strictly, by reading the elements in
// turn. Breaches go to the log only; the return value is kNotFound in every case.
uint64_t CLogDescrFile::TempTest() {
    if (m_length <= kHeaderSize)
        return kNotFound;
    uint64_t previous = 0;
    DescrElement e;
    for (uint64_t position = kHeaderSize; position + kElementSize <= m_length;
         position += kElementSize) {
        if (!ReadElement(position, e))
            break;
        if (e.number <= previous)
            Logging::Log(LOG_WARN, LOG_LOCATION("CLogDescrFile", "TempTest"),
                         "this:%" PRIu64 ", last:%" PRIu64 ", itempos:%u", e.number, previous,
                         static_cast<unsigned>(position));
        previous = e.number;
    }
    return kNotFound;
}
