// Writing, continuing, reading and closing log files, with the header kept at their end.
#include "Cores/logfile/LogFile.h"

#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Archive.h"
#include "Platform/UserNotifier.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <unistd.h>

using Platform::Archive;
using Platform::ArchiveException;
using Platform::BufferedFileStream;
using Platform::File;
using Platform::MemoryStream;

// LoadHeaderAt and CloseForReading each take this lock and neither calls the other. That has to
// stay so, because a std::mutex must not be locked twice by one thread.
std::mutex CLogFile::s_logFileWriteLock;

namespace {

// Smallest size Fill gives the read buffer. A single record longer than this makes the buffer grow
// to that record's length.
constexpr size_t kReadAhead = 1 << 20;
constexpr size_t kHeaderBuffer = 4096;
constexpr size_t kMergeChunk = 65535;
// Largest position the four-byte offset word can express. Headers and readable records have to
// start at or below it.
constexpr uint64_t kMaxOffset = 0xFFFFFFFFu;
// Bytes of a record around its payload: 28 before it and 21 behind it, 49 in all.
constexpr uint32_t kRecordOverhead = CKEVOMessage::kRecordOverhead;

// Little-endian, put together byte by byte, so neither the alignment of p nor the byte order of
// the machine matters. The bytes 04 01 00 00 give 260.
uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Inverse of LoadU32: 260 is stored as 04 01 00 00.
void StoreU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The u32 at offset 0 of f; 0 for a file shorter than 4 bytes.
uint32_t ReadOffsetWord(File& f) {
    uint8_t word[4] = {};
    f.Seek(static_cast<int64_t>(0), File::begin);
    if (f.Read(word, 4) != 4)
        return 0;
    return LoadU32(word);
}

// Leaves the position at 4, right behind the word, so a caller that wants to append has to seek to
// the end again.
void WriteOffsetWord(File& f, uint32_t offset) {
    uint8_t word[4];
    StoreU32(word, offset);
    f.Seek(static_cast<int64_t>(0), File::begin);
    f.Write(word, 4);
}

} // namespace

CLogFile::CLogFile() = default;

CLogFile::~CLogFile() = default; // the base closes the descriptor without writing

// --- Plain file operations ----------------------------------------------------------------------

void CLogFile::DropBuffer() {
    // Without a buffer in use, the descriptor already stands at the logical position.
    if (!m_buffered)
        return;
    // Reading ahead left the descriptor beyond the reader. With start 4, index 100 and length 5000
    // it stands at 5004 and has to return to 104.
    m_buffered = false;
    // The descriptor goes back to where the reader stands.
    File::Seek(static_cast<int64_t>(m_bufferStart + m_bufferIndex), File::begin);
    m_bufferIndex = m_bufferLength = 0;
}

// May answer more than count, since whatever is already buffered is counted too. An answer below
// count means that the file gave no more bytes.
size_t CLogFile::Fill(size_t count) {
    // The first use takes the descriptor's current position as the file offset of the buffer's
    // first byte.
    if (!m_buffered) {
        m_bufferStart = File::GetPosition();
        m_bufferIndex = m_bufferLength = 0;
        m_buffered = true;
    }
    size_t available = m_bufferLength - m_bufferIndex;
    if (available >= count)
        return available;
    // The unread rest moves to the front to make room behind it. With start 4, index 100 and
    // length 120, the 20 unread bytes move to index 0 and the start becomes 104, so GetPosition
    // still answers 104.
    if (m_bufferIndex != 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_bufferIndex, available);
        m_bufferStart += m_bufferIndex;
        m_bufferIndex = 0;
        m_bufferLength = available;
    }
    // Growing can move the storage, so a pointer handed out by PeekRecord holds only until the
    // next call that fills the buffer.
    if (m_buffer.size() < std::max(count, kReadAhead))
        m_buffer.resize(std::max(count, kReadAhead));
    // Asks for as much as the buffer can take, not just for count, so that many small records
    // share one read.
    m_bufferLength +=
        File::Read(m_buffer.data() + m_bufferLength, m_buffer.size() - m_bufferLength);
    // The index is 0 at this point, so the buffered length is also the number of unread bytes.
    return m_bufferLength;
}

uint64_t CLogFile::Seek(int64_t offset, SeekPosition from) {
    // The buffer goes first, because a seek relative to the current position must start from where
    // the reader stands and not from the end of the read-ahead.
    DropBuffer();
    return File::Seek(offset, from);
}

uint32_t CLogFile::Seek(int32_t offset, SeekPosition from) {
    // A 32-bit offset from the beginning counts as unsigned, so every position of a 4 GiB log is
    // reachable.
    const int64_t wide = from == File::begin ? static_cast<int64_t>(static_cast<uint32_t>(offset))
                                             : static_cast<int64_t>(offset);
    // The 64-bit argument selects the other overload; a 32-bit one would call this method again.
    return static_cast<uint32_t>(Seek(wide, from));
}

uint64_t CLogFile::GetPosition() const {
    // While the buffer is in use the descriptor is ahead of the reader, so the position is derived
    // from the buffer.
    return m_buffered ? m_bufferStart + m_bufferIndex : File::GetPosition();
}

uint64_t CLogFile::GetLength() const {
    return File::GetLength();
}

void CLogFile::SetLength(uint64_t length) {
    // Buffered bytes could lie behind the new end, and would still be handed out after the cut.
    DropBuffer();
    File::SetLength(length);
}

size_t CLogFile::Read(void* buffer, size_t count) {
    if (!m_buffered)
        return File::Read(buffer, count);
    // Takes what the buffer holds first. If 10 bytes are left and 25 are wanted, 10 come from here
    // and 15 from the file below.
    const size_t n = std::min(count, m_bufferLength - m_bufferIndex);
    std::memcpy(buffer, m_buffer.data() + m_bufferIndex, n);
    m_bufferIndex += n;
    if (n == count)
        return n;
    // The buffer is used up, so the descriptor already stands at the right place. Leaving buffer
    // mode keeps GetPosition correct after the direct read that follows.
    DropBuffer();
    return n + File::Read(static_cast<uint8_t*>(buffer) + n, count - n);
}

void CLogFile::Write(const void* data, size_t count) {
    if (count == 0)
        return;
    // Without this, the data would land behind the read-ahead instead of at the reader's position,
    // and the buffer would keep outdated bytes.
    DropBuffer();
    File::Write(data, count);
}

void CLogFile::Flush() {
    DropBuffer();
    File::Flush();
}

// --- Open and close -----------------------------------------------------------------------------

std::vector<uint8_t> CLogFile::SerializedHeader() {
    MemoryStream stored;
    {
        // The inner scope ends the archive before the bytes are taken out of the stream.
        Archive ar(stored, Archive::kStore);
        m_header.Serialize(ar);
    }
    return stored.TakeData();
}

void CLogFile::LoadHeaderAt(uint32_t offset) {
    // Stays false when any step below fails, which keeps CloseForReading from writing a partly
    // loaded header over the stored one.
    m_headerLoaded = false;
    std::lock_guard<std::mutex> guard(s_logFileWriteLock);
    try {
        Seek(static_cast<int64_t>(offset), File::begin);
        Archive ar(std::make_unique<BufferedFileStream>(*this, kHeaderBuffer), Archive::kLoad);
        m_header.Serialize(ar);
        // The snapshot is the loaded header written out again, not the bytes of the file. A header
        // in an older form therefore does not count as edited merely because it would now be
        // stored in the newest form.
        m_loadedHeader = SerializedHeader();
        m_headerLoaded = true;
    } catch (const std::exception&) {
        // The header keeps what was read before the failure, over the defaults.
    }
}

int CLogFile::Open(const std::string& path, int write, int create, int readOnly) {
    if (path.empty())
        return 0;
    // Closed before the path changes: a reading close rewrites the header of its own file.
    if (IsOpen())
        Close();
    m_pathName = path;
    m_writeMode = write;
    m_headerLoaded = false;
    m_buffered = false;

    unsigned flags = (readOnly ? File::modeRead : File::modeReadWrite) | File::modeNoInherit;
    // A writer keeps other writers out but lets readers in; a reader excludes nobody.
    if (write) {
        flags |= File::shareDenyWrite | File::modeCreate;
        // modeCreate alone would empty an existing file, and a continued log must keep its
        // records.
        if (!create)
            flags |= File::modeNoTruncate;
    } else {
        flags |= File::shareDenyNone;
    }
    if (!File::Open(path, flags))
        return 0;
    m_header.ResetHeader();

    // A file shorter than the offset word has nothing to continue and takes the path of a new log
    // further down.
    if (write && !create && File::GetLength() >= kFirstRecord) {
        // Continuing a log: its header goes, new records follow the old ones.
        const uint64_t length = File::GetLength();
        m_headerOffset = ReadOffsetWord(*this);
        // A log whose writer never closed it still holds 0 here, since the word is set only after
        // the header has been written. An offset equal to the length passes: the header then fails
        // to load, but the records end in the right place.
        if (m_headerOffset < kFirstRecord || m_headerOffset > length) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CLogFile", "Open"), "File might be corrupt! %s ",
                         path.c_str());
            // No usable header: every whole record after the offset word is kept.
            CutBackToWholeRecords(length, LOG_LOCATION("CLogFile", "Open"));
            File::Seek(static_cast<int64_t>(0), File::end);
            return 1;
        }
        // The loaded fields stay in m_header and go into the header that the next close appends.
        try {
            File::Seek(static_cast<int64_t>(m_headerOffset), File::begin);
            Archive ar(std::make_unique<BufferedFileStream>(*this, kHeaderBuffer), Archive::kLoad);
            m_header.Serialize(ar);
        } catch (const std::exception&) {
            // A header that does not load is still no record.
        }
        // With a length of 1000 and an offset of 900, the header's 100 bytes go and the records
        // from 4 to 900 remain to be checked.
        File::SetLength(m_headerOffset);
        CutBackToWholeRecords(m_headerOffset, LOG_LOCATION("CLogFile", "Open"));
        File::Seek(static_cast<int64_t>(0), File::end);
        return 1;
    }
    if (write) {
        // Reserves the offset word. It stays 0 while the log is being written and is filled in by
        // WriteHeaderAtEnd.
        const uint8_t zero[4] = {};
        File::Write(zero, sizeof zero);
        m_headerOffset = 0;
        return 1;
    }

    // This value also bounds PeekRecord. With a word below 4 the open still succeeds, but
    // GetNextMessage answers 0 at once.
    m_headerOffset = ReadOffsetWord(*this);
    const uint64_t length = File::GetLength();
    if (m_headerOffset < kFirstRecord)
        Logging::Log(LOG_WARN, LOG_LOCATION("CLogFile", "Open"), "File might be corrupt! %s ",
                     path.c_str());
    // Without a sound offset there is no header to load; the defaults stand.
    if (m_headerOffset >= kFirstRecord && m_headerOffset <= length)
        LoadHeaderAt(m_headerOffset);
    Seek(static_cast<int64_t>(kFirstRecord), File::begin);
    return 1;
}

bool CLogFile::WriteHeaderAtEnd(const char* location) {
    const uint64_t length = Seek(static_cast<int64_t>(0), File::end);
    // The header starts at the current end, so the length itself must fit into the word;
    // 4294967295 is the last one that does.
    if (length > kMaxOffset) {
        Logging::Log(LOG_ERROR, location,
                     "%s is %" PRIu64 " bytes long; its header offset would not fit in 32 "
                     "bits. The records are kept without header.",
                     m_pathName.c_str(), length);
        return false;
    }
    {
        Archive ar(std::make_unique<BufferedFileStream>(*this, kHeaderBuffer), Archive::kStore);
        m_header.Serialize(ar); // an invalid header raises before its first byte
        ar.Flush();
    }
    // The header has to be out before the word points at it. If writing fails earlier, the word
    // keeps its previous value instead of naming an incomplete header.
    Flush();
    WriteOffsetWord(*this, static_cast<uint32_t>(length));
    m_headerOffset = static_cast<uint32_t>(length);
    return true;
}

void CLogFile::CloseForWriting() {
    try {
        Flush();
        // A false answer is no failure here: the log is then closed with its records and without a
        // header.
        WriteHeaderAtEnd(LOG_LOCATION("CLogFile", "Close"));
    } catch (...) {
        File::Abort();
        throw;
    }
    File::Close();
}

void CLogFile::CloseForReading() {
    std::lock_guard<std::mutex> guard(s_logFileWriteLock);
    // The descriptor is about to be closed, so there is no need to seek it back as DropBuffer
    // would.
    m_buffered = false;
    // This handle may be read-only, so a rewrite needs a handle of its own, opened for writing
    // further down.
    File::Close();
    if (!m_headerLoaded || m_headerOffset < kFirstRecord)
        return;
    try {
        const std::vector<uint8_t> bytes = SerializedHeader();
        if (bytes == m_loadedHeader)
            return; // not edited: reading never changes a log
        // The reopen meets the share table and the locks: a writer that took over the file
        // refuses it.
        File f;
        if (!f.Open(m_pathName, File::modeReadWrite | File::shareDenyNone | File::modeNoInherit))
            return;
        // The file may have changed since it was opened. A log cut shorter than the old offset no
        // longer has a header there to replace.
        const uint64_t length = f.GetLength();
        if (m_headerOffset > length)
            return;
        // Another reader may have stored the same edit already. Comparing is worthwhile only if
        // exactly as many bytes follow the offset as the new header has.
        if (length - m_headerOffset == bytes.size()) {
            std::vector<uint8_t> old(bytes.size());
            f.Seek(static_cast<int64_t>(m_headerOffset), File::begin);
            if (f.Read(old.data(), old.size()) == old.size() && old == bytes)
                return; // unchanged: the file is not touched
        }
        // Written before cutting, so that a failed write never leaves less than was there.
        f.Seek(static_cast<int64_t>(m_headerOffset), File::begin);
        f.Write(bytes.data(), bytes.size());
        // Removes what is left of a longer old header. With an offset of 9000, an old header of
        // 500 bytes and a new one of 420, the file ends at 9420.
        f.SetLength(m_headerOffset + bytes.size());
        f.Flush();
        f.Close();
    } catch (const std::exception&) {
        // A header that cannot be rewritten stays as it was.
    }
}

void CLogFile::Close() {
    // Makes a repeated Close do nothing, so owners need not track whether the log is still open.
    if (!IsOpen())
        return;
    if (m_writeMode)
        CloseForWriting();
    else if (!m_pathName.empty())
        CloseForReading();
    else
        File::Close();
    m_buffered = false;
}

int CLogFile::SwitchToRead() {
    if (!m_writeMode || !IsOpen())
        return 0;
    // Puts pending data out first, so that the length tested next covers the records written.
    Flush();
    // A length of exactly 4 means that only the offset word was ever written.
    if (File::GetLength() == kFirstRecord) {
        File::Close();
        unlink(m_pathName.c_str());
        return 0;
    }
    bool stored = false;
    try {
        stored = WriteHeaderAtEnd(LOG_LOCATION("CLogFile", "SwitchToRead"));
    } catch (...) {
        File::Abort();
        throw;
    }
    // Changed before the file is closed and reopened, so that the next Close takes the reading
    // path and does not append a second header.
    m_writeMode = 0;
    File::Close();
    // The log was too long for a header offset. Its records stay on disk and the object stays
    // closed.
    if (!stored)
        return 0;
    if (!File::Open(m_pathName, File::modeReadWrite | File::shareDenyNone | File::modeNoInherit))
        return 0;
    // The header in memory is the one just written.
    try {
        // Becomes the reference for the next reading close, which then writes the header again
        // only if callers edit it from here on.
        m_loadedHeader = SerializedHeader();
        m_headerLoaded = true;
    } catch (const std::exception&) {
        m_headerLoaded = false;
    }
    // This is the end of the records, so GetNextMessage answers 0 until the caller seeks back.
    Seek(static_cast<int64_t>(m_headerOffset), File::begin);
    return 1;
}

int CLogFile::SwitchToWrite() {
    if (m_writeMode)
        return 0;
    // Takes the reading path, so edits to the header reach the file while it still has one. The
    // header in memory is kept and is the one the next writing close appends.
    Close();
    if (!File::Open(m_pathName, File::modeReadWrite | File::shareDenyWrite | File::modeNoInherit)) {
        Platform::ShowMessage("Error re-opening file for writing.", "ORVA", Platform::MB_ICONERROR);
        return 0;
    }
    const uint64_t length = File::GetLength();
    if (length < kFirstRecord) {
        // Not even an offset word: start the records afresh.
        const uint8_t zero[4] = {};
        File::Seek(static_cast<int64_t>(0), File::begin);
        File::Write(zero, sizeof zero);
        File::SetLength(kFirstRecord);
        m_headerOffset = 0;
    } else {
        m_headerOffset = ReadOffsetWord(*this);
        // Only a sound offset marks where the records end; otherwise all bytes are records.
        uint64_t end = length;
        if (m_headerOffset >= kFirstRecord && m_headerOffset <= length) {
            File::SetLength(m_headerOffset);
            end = m_headerOffset;
        }
        CutBackToWholeRecords(end, LOG_LOCATION("CLogFile", "SwitchToWrite"));
    }
    File::Seek(static_cast<int64_t>(0), File::end);
    // Set only once the file stands ready for appending; after an earlier failure the object still
    // counts as a reading log.
    m_writeMode = 1;
    return 1;
}

// --- Records ------------------------------------------------------------------------------------

void CLogFile::CutBackToWholeRecords(uint64_t end, const char* location) {
    if (end > kMaxOffset)
        return; // records there cannot be read anyway; nothing is cut
    // PeekRecord stops at m_headerOffset, so the scan borrows that field for its own limit and
    // puts the old value back afterwards.
    const uint32_t headerOffset = m_headerOffset;
    m_headerOffset = static_cast<uint32_t>(end);
    // End of the last whole record so far. If not even the first one is whole, the log is cut back
    // to its offset word.
    uint64_t whole = kFirstRecord;
    bool readFailed = false;
    try {
        Seek(static_cast<int64_t>(kFirstRecord), File::begin);
        uint32_t length = 0;
        // Example with end 200: records of 60 and 80 bytes move whole from 4 to 64 and 144. A
        // third one claiming 70 would end at 214, so PeekRecord raises and the file is cut to 144.
        while (PeekRecord(length)) {
            m_bufferIndex += length;
            whole += length;
        }
    } catch (const ArchiveException&) {
        // A record that runs past the end: the whole ones end before it.
    } catch (const std::exception&) {
        readFailed = true; // the file could not be read: nothing is cut
    }
    m_headerOffset = headerOffset;
    // SetLength is called on the base below, which does not drop the buffer as the override does.
    DropBuffer();
    if (readFailed || whole >= end)
        return;
    Logging::Log(LOG_WARN, location,
                 "%s: the last record is cut or damaged; the log is cut back from %" PRIu64
                 " to %" PRIu64 " bytes, behind its last whole record",
                 m_pathName.c_str(), end, whole);
    File::SetLength(whole);
}

const uint8_t* CLogFile::PeekRecord(uint32_t& length) {
    const uint64_t position = GetPosition();
    // Reaching the limit exactly is the normal end and answers null; a record that starts before
    // the limit and crosses it raises instead.
    if (position > kMaxOffset || position >= m_headerOffset)
        return nullptr;
    const uint64_t limit = m_headerOffset;
    auto fail = [&](const char* what) {
        throw ArchiveException(ArchiveException::kEndOfFile,
                               "log record at " + std::to_string(position) + " " + what);
    };
    // The 28 bytes before the payload include its length at offset 24, so they have to be there
    // before the full size can be worked out.
    if (position + 28 > limit)
        fail("runs past the header offset");
    if (Fill(28) < 28)
        fail("runs past the end of the file");
    const int32_t payload = static_cast<int32_t>(LoadU32(m_buffer.data() + m_bufferIndex + 24));
    // A negative length counts as no payload, so the smallest record has 49 bytes. A payload of
    // 100 gives 149, and at position 4 such a record ends at 153.
    const uint64_t total = kRecordOverhead + static_cast<uint64_t>(std::max(payload, 0));
    if (position + total > limit)
        fail("runs past the header offset");
    // A damaged length may claim far more than the file holds: checked against the file before
    // the read buffer grows to it.
    if (m_bufferLength - m_bufferIndex < total && position + total > File::GetLength())
        fail("runs past the end of the file");
    if (Fill(static_cast<size_t>(total)) < total)
        fail("runs past the end of the file");
    // The cast loses nothing, because position plus total was checked against a 32-bit limit.
    length = static_cast<uint32_t>(total);
    // The position does not move. Callers add length to m_bufferIndex once they are done with the
    // bytes.
    return m_buffer.data() + m_bufferIndex;
}

int CLogFile::GetNextMessage(CKEVOMessage& message) {
    uint32_t length = 0;
    const uint8_t* r = PeekRecord(length);
    if (!r)
        return 0;
    // The record as CKEVOMessage::Serialize lays it out, decoded in place: reading it through
    // an archive field by field costs several times more than the whole copy.
    const auto i32 = [](const uint8_t* p) { return static_cast<int32_t>(LoadU32(p)); };
    const auto u16 = [](const uint8_t* p) {
        return static_cast<uint16_t>(p[0] | (static_cast<uint16_t>(p[1]) << 8));
    };
    const int32_t payload = i32(r + 24);
    message.SetPayload(r + 28, payload); // none for a length of 0 or less; drops a decoder
    message.m_Direction = i32(r);
    message.m_Device = i32(r + 4);
    SYSTEMTIME& t = message.m_PCTime.m_time;
    t.wYear = u16(r + 8);
    t.wMonth = u16(r + 10);
    t.wDayOfWeek = u16(r + 12);
    t.wDay = u16(r + 14);
    t.wHour = u16(r + 16);
    t.wMinute = u16(r + 18);
    t.wSecond = u16(r + 20);
    t.wMilliseconds = u16(r + 22);
    // Where the 21 bytes behind the payload start: mask at 0, message number at 4, protocol word
    // at 12, target timestamp at 16 and flag at 20.
    const uint8_t* tail = r + 28 + std::max(payload, 0);
    message.m_DeviceMask = i32(tail);
    message.m_MessageNumber =
        static_cast<uint64_t>(LoadU32(tail + 4)) | (static_cast<uint64_t>(LoadU32(tail + 8)) << 32);
    // One word holds both values, the protocol in the low half and the sub-protocol in the high
    // half: 0x00030001 gives protocol 1 and sub-protocol 3.
    const uint32_t protocol = LoadU32(tail + 12);
    message.m_Protocol = static_cast<int32_t>(protocol & 0xFFFF);
    message.m_SubProtocol = static_cast<uint16_t>(protocol >> 16);
    message.m_TargetTs = LoadU32(tail + 16);
    message.m_Flag = tail[20];
    // Advanced last, so an exception on the way here leaves the position at the start of the
    // record.
    m_bufferIndex += length;
    return 1;
}

int CLogFile::ScanRecord(RecordScan& out) {
    uint32_t length = 0;
    const uint64_t start = GetPosition();
    const uint8_t* record = PeekRecord(length);
    if (!record)
        return 0;
    // For a record of 149 bytes this is 149 - 49 + 28 = 128, which is 28 plus the payload of 100.
    // Working from length also covers a negative stored payload length, already counted as 0.
    const uint32_t tail = length - kRecordOverhead + 28; // the mask follows the payload
    out.start = start;
    out.length = length;
    out.direction = static_cast<int32_t>(LoadU32(record));
    out.device = static_cast<int32_t>(LoadU32(record + 4));
    out.number = static_cast<uint64_t>(LoadU32(record + tail + 4)) |
                 (static_cast<uint64_t>(LoadU32(record + tail + 8)) << 32);
    m_bufferIndex += length;
    return 1;
}

// --- Header accessors ---------------------------------------------------------------------------

int CLogFile::GetUEVersion(int device, std::string& cpVersion, std::string& apVersion) const {
    CDevInf info;
    // For an unknown device both output texts keep what the caller had in them.
    if (!m_header.GetDeviceInf(device, info))
        return 0;
    cpVersion = info.m_cpVersion;
    apVersion = info.m_apVersion;
    return 1;
}

int CLogFile::GetProtocol(int device, EProtocolType& protocol) const {
    CDevInf info;
    if (!m_header.GetDeviceInf(device, info))
        return 0;
    protocol = info.m_protocol;
    return 1;
}

void CLogFile::ClearHeader() {
    m_header.m_bookmarks.clear();
    m_header.SetAnchorPosition(CLogFileHeader::kNoAnchor);
    m_header.SetAnchorDescription(std::string());
    m_header.m_prevLogFileName.clear();
    m_header.m_nextLogFileName.clear();
}

void CLogFile::ExtractHeader(CLogFileHeader& header) const {
    header.CopyDescriptionOf(m_header);
    header.SetAnchorPosition(CLogFileHeader::kNoAnchor);
    header.SetAnchorDescription(std::string());
    header.m_bookmarks.clear();
}

// --- Merge --------------------------------------------------------------------------------------

unsigned CLogFile::MergeLogFiles(LogFilesMergeData* data) {
    if (!data || !data->pSource || !data->pTarget)
        return 0;
    File& source = *data->pSource;
    File& target = *data->pTarget;
    try {
        if (source.GetLength() <= kFirstRecord)
            return 0;
        source.Seek(static_cast<int64_t>(kFirstRecord), File::begin);
        const uint64_t targetLength = target.GetLength();
        if (targetLength < kFirstRecord)
            return 0;
        const uint32_t offset = ReadOffsetWord(target);
        // Past 4 GiB - 1 the second test is left out, as a 32-bit offset is then below the length
        // in any case.
        if (offset < kFirstRecord || (targetLength <= kMaxOffset && offset > targetLength))
            return 0;
        // The copy starts on top of the target's old header, which is overwritten.
        target.Seek(static_cast<int64_t>(offset), File::begin);
        std::vector<uint8_t> chunk(kMergeChunk);
        for (;;) {
            // The source is read to its physical end and its own offset word is not consulted, so
            // whatever follows its records is copied as well.
            const size_t n = source.Read(chunk.data(), chunk.size());
            if (n == 0)
                break;
            target.Write(chunk.data(), n);
        }
    } catch (const std::exception& e) {
        // Chunks copied before the failure stay in the target, whose offset word has not been
        // touched.
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogFile", "MergeLogFiles"),
                     "Merging %s into %s failed: %s", source.GetFilePath().c_str(),
                     target.GetFilePath().c_str(), e.what());
        return 0;
    }
    return 1;
}

unsigned CLogFile::MergeBinLogFiles(LogFilesMergeData* data) {
    return MergeLogFiles(data);
}
