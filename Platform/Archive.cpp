// The archive byte format and its memory and file streams.
#include "Platform/Archive.h"

#include "Platform/File.h"
#include "Platform/Text.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Platform {

// Archive turns numbers and strings into bytes and back over an IArchiveStream that it borrows or
// owns, and the mode given to it decides which direction is allowed. Numbers pass through StoreLE
// and LoadLE; strings put a length of varying size in front of their units. A stream may deliver
// fewer bytes than asked when its data ends, and ReadExact turns that into an exception.
// BufferedFileStream uses one buffer for both directions, so it settles the one before starting
// the other.
ArchiveException::ArchiveException(Cause cause, const std::string& text)
    : std::runtime_error(text), m_cause(cause) {}

// --- MemoryStream -------------------------------------------------------------------------------

size_t MemoryStream::Read(void* out, size_t size) {
    // The position never passes the size: this line, TakeData and SetPosition see to it. Otherwise
    // the subtraction would wrap to a huge count.
    size_t n = std::min(size, m_data.size() - m_position);
    // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
    if (n != 0)
        std::memcpy(out, m_data.data() + m_position, n);
    m_position += n;
    return n;
}

void MemoryStream::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Writing appends at the end wherever the read position stands, and leaves that position
    // alone.
    m_data.insert(m_data.end(), bytes, bytes + size);
}

std::vector<uint8_t> MemoryStream::TakeData() {
    // The position has to go back together with the data, or the next Read would subtract it from
    // a size of zero.
    m_position = 0;
    return std::exchange(m_data, {});
}

void MemoryStream::SetPosition(size_t position) {
    // A position past the end is cut to the end: 10 in a stream of 4 bytes becomes 4, and the next
    // Read returns 0.
    m_position = std::min(position, m_data.size());
}

// --- MemoryViewStream ---------------------------------------------------------------------------

size_t MemoryViewStream::Read(void* out, size_t size) {
    size_t n = std::min(size, m_size - m_position);
    if (n != 0)
        std::memcpy(out, m_data + m_position, n);
    m_position += n;
    return n;
}

void MemoryViewStream::Write(const void*, size_t) {
    // Thrown for a size of zero too, unlike Archive::Write, which does not pass empty writes on.
    throw ArchiveException(ArchiveException::kReadOnly, "archive: memory view is read-only");
}

// --- FileDescriptorStream -----------------------------------------------------------------------

size_t FileDescriptorStream::Read(void* out, size_t size) {
    auto* bytes = static_cast<uint8_t*>(out);
    size_t done = 0;
    // A pipe may hand over less than asked, so the loop goes on until the request is full or the
    // end is reached. If a later call fails, the exception does not tell how many bytes had
    // already arrived.
    while (done < size) {
        ssize_t n = ::read(m_fd, bytes + done, size - done);
        // A signal came before any byte was moved, so the same call is simply made again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw ArchiveException(ArchiveException::kGeneric,
                                   std::string("archive: read failed: ") + std::strerror(errno));
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void FileDescriptorStream::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(m_fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 makes no progress and sets no errno. It is reported as EIO, since
        // trying again could loop forever.
        if (n <= 0)
            throw ArchiveException(ArchiveException::kGeneric,
                                   std::string("archive: write failed: ") +
                                       std::strerror(n < 0 ? errno : EIO));
        done += static_cast<size_t>(n);
    }
}

uint64_t FileDescriptorStream::Remaining() const {
    struct stat st {};
    off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    // Pipes and other unseekable files have no known end: nothing bounds a read in advance.
    if (pos < 0 || ::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::numeric_limits<uint64_t>::max();
    // A position may lie beyond the end: at 30 of 100 bytes 70 are left, at 120 the answer is 0
    // and not a wrapped difference.
    return st.st_size > pos ? static_cast<uint64_t>(st.st_size - pos) : 0;
}

// --- Archive ------------------------------------------------------------------------------------

Archive::Archive(IArchiveStream& stream, Mode mode) : m_stream(&stream), m_mode(mode) {}

// The pointer is taken from m_owned because the parameter is empty after the move. This needs
// m_owned to be declared before m_stream, as members are initialised in the order of their
// declaration.
Archive::Archive(std::unique_ptr<IArchiveStream> stream, Mode mode)
    : m_owned(std::move(stream)), m_stream(m_owned.get()), m_mode(mode) {}

Archive::~Archive() {
    // A borrowed stream must outlive a storing archive, because it is used once more here.
    if (IsStoring()) {
        try {
            m_stream->Flush();
        } catch (...) {
            // A destructor cannot report it; Flush is there for callers that must know.
        }
    }
}

uint64_t Archive::BytesLeft() const {
    return IsLoading() ? m_stream->Remaining() : 0;
}

void Archive::Flush() {
    if (IsStoring())
        m_stream->Flush();
}

void Archive::CheckStoring() const {
    if (!IsStoring())
        throw ArchiveException(ArchiveException::kReadOnly,
                               "archive: storing into a loading archive");
}

void Archive::CheckLoading() const {
    if (!IsLoading())
        throw ArchiveException(ArchiveException::kWriteOnly,
                               "archive: loading from a storing archive");
}

void Archive::Write(const void* data, size_t size) {
    // The mode is checked before the size, so even an empty write into a loading archive throws.
    CheckStoring();
    if (size != 0)
        m_stream->Write(data, size);
}

size_t Archive::Read(void* out, size_t size) {
    CheckLoading();
    return size == 0 ? 0 : m_stream->Read(out, size);
}

void Archive::ReadExact(void* out, size_t size) {
    // The bytes before the end are consumed by the time this throws; the stream is not put back.
    if (Read(out, size) != size)
        throw ArchiveException(ArchiveException::kEndOfFile, "archive: read past the end");
}

// Byte by byte, so the stored form is little-endian whatever the host's order.
template <typename U> void Archive::StoreLE(U v) {
    uint8_t bytes[sizeof(U)];
    // The lowest byte goes first: 0x1234 as uint16_t is stored as 34 12.
    for (size_t i = 0; i < sizeof(U); ++i)
        bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    Write(bytes, sizeof(U));
}

template <typename U> U Archive::LoadLE() {
    uint8_t bytes[sizeof(U)];
    ReadExact(bytes, sizeof(U));
    U v = 0;
    // Each byte is widened to U before the shift, so the upper bytes of a 64-bit value are not
    // lost: 34 12 gives 0x34 | 0x1200 = 0x1234.
    for (size_t i = 0; i < sizeof(U); ++i)
        v = static_cast<U>(v | (static_cast<U>(bytes[i]) << (8 * i)));
    return v;
}

Archive& Archive::operator<<(uint8_t v) {
    StoreLE<uint8_t>(v);
    return *this;
}
Archive& Archive::operator<<(int16_t v) {
    // Signed values travel as the unsigned type of the same width: -2 becomes 0xFFFE, stored as FE
    // FF, and the cast on loading gives -2 again.
    StoreLE<uint16_t>(static_cast<uint16_t>(v));
    return *this;
}
Archive& Archive::operator<<(uint16_t v) {
    StoreLE<uint16_t>(v);
    return *this;
}
Archive& Archive::operator<<(int32_t v) {
    StoreLE<uint32_t>(static_cast<uint32_t>(v));
    return *this;
}
Archive& Archive::operator<<(uint32_t v) {
    StoreLE<uint32_t>(v);
    return *this;
}
Archive& Archive::operator<<(int64_t v) {
    StoreLE<uint64_t>(static_cast<uint64_t>(v));
    return *this;
}
Archive& Archive::operator<<(uint64_t v) {
    StoreLE<uint64_t>(v);
    return *this;
}
Archive& Archive::operator<<(float v) {
    // The bits are stored, not a converted number, so negative zero survives: 1.0f is 0x3F800000
    // and is stored as 00 00 80 3F.
    StoreLE<uint32_t>(std::bit_cast<uint32_t>(v));
    return *this;
}
Archive& Archive::operator<<(double v) {
    StoreLE<uint64_t>(std::bit_cast<uint64_t>(v));
    return *this;
}

Archive& Archive::operator>>(uint8_t& v) {
    // LoadLE throws before the assignment, so the caller's variable keeps its old value when the
    // data runs out.
    v = LoadLE<uint8_t>();
    return *this;
}
Archive& Archive::operator>>(int16_t& v) {
    v = static_cast<int16_t>(LoadLE<uint16_t>());
    return *this;
}
Archive& Archive::operator>>(uint16_t& v) {
    v = LoadLE<uint16_t>();
    return *this;
}
Archive& Archive::operator>>(int32_t& v) {
    v = static_cast<int32_t>(LoadLE<uint32_t>());
    return *this;
}
Archive& Archive::operator>>(uint32_t& v) {
    v = LoadLE<uint32_t>();
    return *this;
}
Archive& Archive::operator>>(int64_t& v) {
    v = static_cast<int64_t>(LoadLE<uint64_t>());
    return *this;
}
Archive& Archive::operator>>(uint64_t& v) {
    v = LoadLE<uint64_t>();
    return *this;
}
Archive& Archive::operator>>(float& v) {
    v = std::bit_cast<float>(LoadLE<uint32_t>());
    return *this;
}
Archive& Archive::operator>>(double& v) {
    v = std::bit_cast<double>(LoadLE<uint64_t>());
    return *this;
}

// --- BufferedFileStream -------------------------------------------------------------------------

BufferedFileStream::BufferedFileStream(File& file, size_t bufferSize)
    : m_file(file), m_buffer(std::max<size_t>(bufferSize, 1)) {}

BufferedFileStream::~BufferedFileStream() {
    try {
        // The File is only referenced and must still be alive here, as pending bytes are written
        // and read-ahead is given back.
        Flush();
    } catch (...) {
        // A destructor cannot report it; Flush is there for callers that must know.
    }
}

namespace {
// Turns file errors into the one exception type archive callers handle. Being noreturn, it lets
// functions with a result end in their catch block.
[[noreturn]] void Rethrow(const std::exception& e) {
    throw ArchiveException(ArchiveException::kGeneric, std::string("archive: ") + e.what());
}
} // namespace

void BufferedFileStream::WritePending() {
    if (m_pending == 0)
        return;
    try {
        m_file.Write(m_buffer.data(), m_pending);
    } catch (const FileException& e) {
        // The bytes are dropped on failure too, so that the flush in the destructor does not write
        // them a second time.
        m_pending = 0;
        Rethrow(e);
    }
    m_pending = 0;
}

// The file stands behind everything read ahead, not behind what the caller took. With 4096 bytes
// buffered and 100 taken, it is moved back by 3996.
void BufferedFileStream::GiveBack() {
    const size_t unread = m_readEnd - m_readBegin;
    m_readBegin = m_readEnd = 0;
    if (unread == 0)
        return;
    try {
        m_file.Seek(-static_cast<int64_t>(unread), File::current);
    } catch (const FileException& e) {
        Rethrow(e);
    }
}

size_t BufferedFileStream::Read(void* out, size_t size) {
    // Pending bytes belong before the current position, so they must reach the file before
    // anything is read from it.
    WritePending();
    auto* bytes = static_cast<uint8_t*>(out);
    size_t done = 0;
    try {
        while (done < size) {
            if (m_readBegin == m_readEnd) {
                // Large reads go straight to the file.
                if (size - done >= m_buffer.size()) {
                    // Only reached with the buffer used up, so the order of bytes holds. A short
                    // count is returned as it is, without a second try.
                    const size_t n = m_file.Read(bytes + done, size - done);
                    done += n;
                    break;
                }
                m_readBegin = 0;
                m_readEnd = m_file.Read(m_buffer.data(), m_buffer.size());
                if (m_readEnd == 0)
                    break;
            }
            const size_t n = std::min(size - done, m_readEnd - m_readBegin);
            std::memcpy(bytes + done, m_buffer.data() + m_readBegin, n);
            m_readBegin += n;
            done += n;
        }
    } catch (const FileException& e) {
        Rethrow(e);
    }
    return done;
}

// Unread bytes and pending bytes are never in the buffer together: the short path is taken only
// with nothing unread, and the long one calls GiveBack first.
void BufferedFileStream::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Archives store numbers a few bytes at a time: those go straight into the buffer.
    if (m_readBegin == m_readEnd && size <= m_buffer.size() - m_pending) {
        uint8_t* to = m_buffer.data() + m_pending;
        // The fixed sizes let the compiler turn each copy into a plain move; the result is the
        // same as in the default case.
        switch (size) {
        case 1:
            *to = *bytes;
            break;
        case 2:
            std::memcpy(to, bytes, 2);
            break;
        case 4:
            std::memcpy(to, bytes, 4);
            break;
        case 8:
            std::memcpy(to, bytes, 8);
            break;
        default:
            std::memcpy(to, bytes, size);
            break;
        }
        m_pending += size;
        // A full buffer is written at once, so each call starts with at least one byte free.
        if (m_pending == m_buffer.size())
            WritePending();
        return;
    }
    GiveBack();
    // With a buffer of 8, 6 bytes pending and 20 to write, 2 fill the buffer and it is written
    // out. The other 18 then go straight to the file, behind the earlier bytes.
    while (size > 0) {
        if (m_pending == 0 && size >= m_buffer.size()) {
            try {
                m_file.Write(bytes, size);
            } catch (const FileException& e) {
                Rethrow(e);
            }
            return;
        }
        const size_t n = std::min(size, m_buffer.size() - m_pending);
        std::memcpy(m_buffer.data() + m_pending, bytes, n);
        m_pending += n;
        bytes += n;
        size -= n;
        if (m_pending == m_buffer.size())
            WritePending();
    }
}

uint64_t BufferedFileStream::Remaining() const {
    try {
        const uint64_t length = m_file.GetLength();
        const uint64_t position = m_file.GetPosition();
        // Bytes read ahead are already behind the file's position and must be added. With 100
        // bytes in the file, 64 buffered and 10 of them taken, 54 + 36 = 90 remain.
        return (m_readEnd - m_readBegin) + (length > position ? length - position : 0);
    } catch (const FileException& e) {
        Rethrow(e);
    }
}

void BufferedFileStream::Flush() {
    // At most one of the two calls has work to do. Afterwards the file's own position matches what
    // the caller has read or written.
    WritePending();
    GiveBack();
}

// --- Counted strings ----------------------------------------------------------------------------

std::u16string Archive::Utf8ToUtf16(const std::string& utf8) { return Text::Utf8ToUtf16(utf8); }
std::string Archive::Utf16ToUtf8(const std::u16string& text) { return Text::Utf16ToUtf8(text); }
bool Archive::IsValidUtf8(const std::string& bytes) { return Text::IsValidUtf8(bytes); }
std::string Archive::Cp936ToUtf8(const std::string& bytes) { return Text::Cp936ToUtf8(bytes); }
bool Archive::DecodeUtf8(const uint8_t* s, size_t n, uint32_t& codePoint, size_t& length) {
    return Text::DecodeUtf8(s, n, codePoint, length);
}
void Archive::AppendUtf8(std::string& out, uint32_t c) { Text::AppendUtf8(out, c); }

// A length takes 1, 3 or 7 bytes: 254 is FE, 255 is FF FF 00, and 65534 is FF FF FF FE FF 00 00.
// 65534 needs the long form because 0xFFFE in the 16-bit place marks a wide string.
void Archive::WriteStringLength(uint64_t length) {
    if (length < 0xFF) {
        *this << static_cast<uint8_t>(length);
    } else if (length < 0xFFFE) {
        *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(length);
    } else if (length <= 0xFFFFFFFFu) {
        *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFF)
              << static_cast<uint32_t>(length);
    } else {
        throw ArchiveException(ArchiveException::kGeneric, "archive: string too long");
    }
}

void Archive::WriteStringA(const std::string& bytes) {
    CheckStoring();
    WriteStringLength(bytes.size());
    Write(bytes.data(), bytes.size());
}

void Archive::WriteStringW(const std::u16string& text) {
    CheckStoring();
    *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFE);
    // Counts 16-bit units, not characters or bytes; a character outside the basic plane counts as
    // two.
    WriteStringLength(text.size());
    for (char16_t unit : text)
        *this << static_cast<uint16_t>(unit);
}

// Only valid UTF-8 with something beyond ASCII is stored wide: "é" becomes FF FE FF 01 E9 00.
// Bytes that are not valid UTF-8 are stored unchanged, as they could not be converted without
// loss.
void Archive::WriteString(const std::string& utf8) {
    if (Text::IsAscii(utf8) || !Text::IsValidUtf8(utf8))
        WriteStringA(utf8);
    else
        WriteStringW(Text::Utf8ToUtf16(utf8));
}

// Reverses WriteStringLength and takes in the wide marker as well. After the marker the length
// starts afresh from its one-byte form, and a second marker is refused.
uint64_t Archive::ReadStringLength(bool& wide) {
    wide = false;
    uint8_t b = 0;
    uint16_t w = 0;
    uint32_t d = 0;
    *this >> b;
    if (b < 0xFF)
        return b;
    *this >> w;
    if (w == 0xFFFE) {
        wide = true;
        *this >> b;
        if (b < 0xFF)
            return b;
        *this >> w;
        if (w == 0xFFFE)
            throw ArchiveException(ArchiveException::kGeneric, "archive: bad string length");
    }
    if (w < 0xFFFF)
        return w;
    *this >> d;
    return d;
}

std::string Archive::ReadString() {
    CheckLoading();
    bool wide = false;
    const uint64_t length = ReadStringLength(wide);
    // The length has at most 32 bits, so doubling it in 64 bits cannot overflow.
    const uint64_t bytes = wide ? length * 2 : length;
    // Checked before the string is allocated, so that a damaged length in a short file does not
    // ask for gigabytes.
    if (bytes > BytesLeft())
        throw ArchiveException(ArchiveException::kEndOfFile,
                               "archive: string length beyond the end");
    if (wide) {
        std::u16string text(static_cast<size_t>(length), u'\0');
        // Each unit is loaded as a number, which keeps the stored byte order independent of the
        // host.
        for (char16_t& unit : text) {
            uint16_t v = 0;
            *this >> v;
            unit = static_cast<char16_t>(v);
        }
        return Text::Utf16ToUtf8(text);
    }
    std::string text(static_cast<size_t>(length), '\0');
    ReadExact(text.data(), text.size());
    // The format does not record the encoding of narrow strings, so the bytes are converted only
    // after loading.
    return Text::NarrowToUtf8(text);
}

} // namespace Platform
