// A recorded trace log (.vtq): a 32-bit header offset, the trace-message records, and the
// serialised log header at that offset.
#pragma once

#include "Cores/logfile/LogFileHeader.h"
#include "Platform/File.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CKEVOMessage;

// The two files of a merge: the source's records are appended at the target's header offset.
struct LogFilesMergeData {
    Platform::File* pSource = nullptr;
    Platform::File* pTarget = nullptr;
};

class CLogFile : public Platform::File {
public:
    static constexpr uint32_t kFirstRecord = 4;

    CLogFile();
    // Closes an open handle without writing the header: owners call Close first.
    ~CLogFile() override;

    // Three forms: a new live log (write, create, not read-only), reading (not write, not
    // create, read-only), reading with write access (not write, create, not read-only).
    // Continuing a log (write, not create) drops its header and appends behind its records; a
    // cut or damaged last record goes first.
    // Answers 1 when open.
    int Open(const std::string& path, int write, int create, int readOnly);
    // Writing: appends the header and sets the offset word. Reading: rewrites the header in
    // place when it was loaded, the caller changed it and the offset word is sound.
    void Close() override;
    // Finishes a writing log and reopens it for reading, positioned at the header offset. A log
    // without records is deleted (answers 0).
    int SwitchToRead();
    // Reopens a reading log for appending behind its whole records (a cut last one goes); the
    // header is written again by the next Close.
    int SwitchToWrite();

    // Offsets of 2^31 and more from the beginning are reached (the offset is taken as unsigned
    // then); other origins sign-extend. Answers the low 32 bits of the new position.
    uint32_t Seek(int32_t offset, SeekPosition from);
    uint64_t Seek(int64_t offset, SeekPosition from) override;
    uint64_t GetPosition() const override;
    uint64_t GetLength() const override;
    void SetLength(uint64_t length) override;
    size_t Read(void* buffer, size_t count) override;
    // A call with 0 bytes does nothing.
    void Write(const void* data, size_t count) override;
    void Flush() override;

    // Reads the record at the position into message (its payload replaced) and answers 1;
    // 0 at the header offset or beyond, or when the position does not fit in 32 bits. A record
    // that runs past the header offset or the end of the file raises ArchiveException
    // (kEndOfFile) and the position stays at its start.
    int GetNextMessage(CKEVOMessage& message);

    uint32_t GetHeaderPosition() const { return m_headerOffset; }
    const std::string& GetLogFilePathName() const { return m_pathName; }
    CLogFileHeaderEx* GetLogFileHeader() { return &m_header; }
    std::string GetKEVOVersion() const { return m_header.m_toolVersion; }
    std::string GetUEVersion() const { return m_header.m_cpVersion; }
    int GetUEVersion(int device, std::string& cpVersion, std::string& apVersion) const;
    int GetProtocol(int device, EProtocolType& protocol) const;
    std::string GetFileDescription() const { return m_header.m_description; }
    void SetFileDescription(const std::string& text) { m_header.m_description = text; }
    uint32_t GetAnchorPosition() const { return m_header.GetAnchorPosition(); }
    void SetAnchorPosition(uint32_t position) { m_header.SetAnchorPosition(position); }
    std::string GetAnchorDescription() const { return m_header.GetAnchorDescription(); }
    void SetAnchorDescription(const std::string& text) { m_header.SetAnchorDescription(text); }
    CSystemTime& GetCreationTime() { return m_header.m_creationTime; }
    CLogFileHeader::BookmarkList& GetBookmarks() { return m_header.m_bookmarks; }
    CLogFileHeader::BookmarkList::iterator FindBookMarkByFilePos(uint32_t position) {
        return m_header.FindBookMarkByFilePos(position);
    }
    bool IsBookmark(uint32_t position) const { return m_header.IsBookmark(position); }
    std::string GetPrevLogFileName() const { return m_header.m_prevLogFileName; }
    void SetPrevLogFileName(const std::string& name) { m_header.m_prevLogFileName = name; }
    std::string GetNextLogFileName() const { return m_header.m_nextLogFileName; }
    void SetNextLogFileName(const std::string& name) { m_header.m_nextLogFileName = name; }
    int GetNumOfPagesInFile() const { return m_header.m_pageCount; }
    void SetNumOfPagesInFile(int pages) { m_header.m_pageCount = pages; }
    // Bookmarks removed; no anchor; anchor description and neighbour names emptied.
    void ClearHeader();
    // Copies the version texts, description and creation time into header, and clears its
    // anchor and bookmarks; its other fields stay.
    void ExtractHeader(CLogFileHeader& header) const;

    // Appends the source's records (offset 4 to its end) at the target's header offset; the
    // target's owner writes its header and offset word afterwards. 0 when the source has no
    // record, the target's offset word is not sound, or the copy fails.
    static unsigned MergeLogFiles(LogFilesMergeData* data);
    static unsigned MergeBinLogFiles(LogFilesMergeData* data);

    // Serialises header loads of reading opens with header rewrites of reading closes.
    static std::mutex s_logFileWriteLock;

private:
    friend class CLogDescrFile;

    // What an index element needs of one record.
    struct RecordScan {
        uint64_t start;
        uint32_t length;
        int32_t direction;
        int32_t device;
        uint64_t number;
    };

    // The record at the position as contiguous bytes in the read buffer (49 + payload bytes),
    // bounded by the header offset and the end of the file; null at the end of the records.
    const uint8_t* PeekRecord(uint32_t& length);
    int ScanRecord(RecordScan& out);
    // Cuts the records that end at end back behind the last whole one (WARN), so that appended
    // records follow whole ones. Nothing is cut when the records cannot be read.
    void CutBackToWholeRecords(uint64_t end, const char* location);
    // Up to count bytes from the position in the read buffer; answers how many are there.
    size_t Fill(size_t count);
    void DropBuffer();
    void CloseForWriting();
    void CloseForReading();
    // Appends the header at the end and points the offset word at it; false (nothing written,
    // the word left at 0) for a file past 4 GiB - 1.
    bool WriteHeaderAtEnd(const char* location);
    void LoadHeaderAt(uint32_t offset);
    std::vector<uint8_t> SerializedHeader();

    CLogFileHeaderEx m_header;
    uint32_t m_headerOffset = 0;
    std::string m_pathName;
    int m_writeMode = 1;
    bool m_headerLoaded = false; // a reading open loaded the header completely
    // Its serialised form then: a reading close writes only what callers changed since.
    std::vector<uint8_t> m_loadedHeader;

    // Read-ahead of GetNextMessage, index builds and reads: m_buffer[m_bufferIndex,
    // m_bufferLength) are the bytes from file offset m_bufferStart + m_bufferIndex on; the
    // descriptor stands at m_bufferStart + m_bufferLength while it is in use.
    std::vector<uint8_t> m_buffer;
    uint64_t m_bufferStart = 0;
    size_t m_bufferIndex = 0;
    size_t m_bufferLength = 0;
    bool m_buffered = false;
};
