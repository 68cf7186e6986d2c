// The archive byte format of the log files: little-endian numbers and raw bytes, stored into or
// loaded from a byte stream (a memory buffer or a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Platform {

// Raised for a use in the wrong mode, a read past the end and a failing stream.
class ArchiveException : public std::runtime_error {
public:
    // The causes keep the numbers the archive format's readers have always reported.
    enum Cause : int {
        kNone = 0,
        kGeneric = 1,   // the stream failed (I/O error)
        kReadOnly = 2,  // storing into an archive that loads
        kEndOfFile = 3, // reading past the end, or a length larger than what is left
        kWriteOnly = 4, // loading from an archive that stores
        kBadIndex = 5,
        kBadClass = 6,
        kBadSchema = 7,
    };

    ArchiveException(Cause cause, const std::string& text);
    Cause GetCause() const { return m_cause; }

private:
    Cause m_cause;
};

// A sequential byte stream under an archive.
class IArchiveStream {
public:
    virtual ~IArchiveStream() = default;
    // Reads up to size bytes; answers how many were read (fewer only at the end).
    virtual size_t Read(void* out, size_t size) = 0;
    // Writes all size bytes or raises ArchiveException (kGeneric).
    virtual void Write(const void* data, size_t size) = 0;
    // Bytes a read can still deliver from the current position.
    virtual uint64_t Remaining() const = 0;
    // Hands buffered output to the medium.
    virtual void Flush() {}
};

// Bytes in memory. Writes append; reads run from the start (or the given position).
class MemoryStream : public IArchiveStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : m_data(std::move(bytes)) {}

    size_t Read(void* out, size_t size) override;
    void Write(const void* data, size_t size) override;
    uint64_t Remaining() const override { return m_data.size() - m_position; }

    const std::vector<uint8_t>& Data() const { return m_data; }
    std::vector<uint8_t> TakeData();
    size_t Position() const { return m_position; }
    void SetPosition(size_t position);

private:
    std::vector<uint8_t> m_data;
    size_t m_position = 0;
};

// A read-only view of bytes the caller keeps alive; writing raises kReadOnly.
class MemoryViewStream : public IArchiveStream {
public:
    MemoryViewStream(const void* data, size_t size)
        : m_data(static_cast<const uint8_t*>(data)), m_size(size) {}

    size_t Read(void* out, size_t size) override;
    void Write(const void* data, size_t size) override;
    uint64_t Remaining() const override { return m_size - m_position; }
    size_t Position() const { return m_position; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// An open file descriptor, read and written at its current offset (not owned, not closed).
class FileDescriptorStream : public IArchiveStream {
public:
    explicit FileDescriptorStream(int fd) : m_fd(fd) {}

    size_t Read(void* out, size_t size) override;
    void Write(const void* data, size_t size) override;
    uint64_t Remaining() const override;

private:
    int m_fd;
};

class File;

// A Platform::File read and written at its current position through a buffer (4096 bytes, the
// size the log headers have always gone through). Reads run ahead of the archive; Flush and the
// destructor hand unread bytes back, so that the file stands where the archive stopped. File
// errors become ArchiveException (kGeneric).
class BufferedFileStream : public IArchiveStream {
public:
    explicit BufferedFileStream(File& file, size_t bufferSize = 4096);
    // Writes pending bytes and gives unread ones back; failures are lost here.
    ~BufferedFileStream() override;
    BufferedFileStream(const BufferedFileStream&) = delete;
    BufferedFileStream& operator=(const BufferedFileStream&) = delete;

    size_t Read(void* out, size_t size) override;
    void Write(const void* data, size_t size) override;
    uint64_t Remaining() const override;
    void Flush() override;

private:
    void WritePending();
    void GiveBack();

    File& m_file;
    std::vector<uint8_t> m_buffer;
    size_t m_readBegin = 0; // unread bytes are m_buffer[m_readBegin, m_readEnd)
    size_t m_readEnd = 0;
    size_t m_pending = 0; // bytes stored in m_buffer, not yet written
};

class Archive {
public:
    // The values the framework gave its two modes.
    enum Mode : unsigned { kStore = 0, kLoad = 1 };

    // Over a stream the caller keeps alive.
    Archive(IArchiveStream& stream, Mode mode);
    // Over a stream the archive owns.
    Archive(std::unique_ptr<IArchiveStream> stream, Mode mode);
    // Flushes when storing; a failure here is lost, so callers that care call Flush first.
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool IsStoring() const { return m_mode == kStore; }
    bool IsLoading() const { return m_mode == kLoad; }
    IArchiveStream& Stream() { return *m_stream; }

    // Bytes left to load: what a stored length may claim at most.
    uint64_t BytesLeft() const;
    void Flush();

    // Raw bytes. Write needs a storing archive; ReadExact a loading one and raises kEndOfFile
    // when fewer than size bytes are left; Read answers how many bytes it got.
    void Write(const void* data, size_t size);
    void ReadExact(void* out, size_t size);
    size_t Read(void* out, size_t size);

    Archive& operator<<(uint8_t v);
    Archive& operator<<(int16_t v);
    Archive& operator<<(uint16_t v);
    Archive& operator<<(int32_t v);
    Archive& operator<<(uint32_t v);
    Archive& operator<<(int64_t v);
    Archive& operator<<(uint64_t v);
    Archive& operator<<(float v);
    Archive& operator<<(double v);

    Archive& operator>>(uint8_t& v);
    Archive& operator>>(int16_t& v);
    Archive& operator>>(uint16_t& v);
    Archive& operator>>(int32_t& v);
    Archive& operator>>(uint32_t& v);
    Archive& operator>>(int64_t& v);
    Archive& operator>>(uint64_t& v);
    Archive& operator>>(float& v);
    Archive& operator>>(double& v);

    // Counted strings: a length of one byte below 255; or 0xFF and a u16 below 0xFFFE; or
    // 0xFF, 0xFFFF and a u32; the wide form puts 0xFF, 0xFFFE before its length, which counts
    // UTF-16LE units. No terminator.
    // The bytes as given, in the narrow form.
    void WriteStringA(const std::string& bytes);
    void WriteStringW(const std::u16string& text);
    // ASCII (and text that is not UTF-8) narrow, any other text wide, so that no character
    // depends on a code page.
    void WriteString(const std::string& utf8);
    // Either form as UTF-8. Narrow text is taken as UTF-8 when valid, else as code page 936.
    // A length beyond the bytes left raises kEndOfFile before anything is allocated.
    std::string ReadString();

    // Kept for callers not yet moved to Platform/Text.h.
    static std::u16string Utf8ToUtf16(const std::string& utf8);
    static std::string Utf16ToUtf8(const std::u16string& text);
    static bool IsValidUtf8(const std::string& bytes);
    static std::string Cp936ToUtf8(const std::string& bytes);
    static bool DecodeUtf8(const uint8_t* s, size_t n, uint32_t& codePoint, size_t& length);
    static void AppendUtf8(std::string& out, uint32_t codePoint);

private:
    void WriteStringLength(uint64_t length);
    uint64_t ReadStringLength(bool& wide);
    void CheckStoring() const;
    void CheckLoading() const;
    template <typename U> void StoreLE(U v);
    template <typename U> U LoadLE();

    std::unique_ptr<IArchiveStream> m_owned;
    IArchiveStream* m_stream;
    Mode m_mode;
};

} // namespace Platform
