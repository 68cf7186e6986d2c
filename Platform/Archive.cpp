// The archive byte format and its memory and file streams.
#include "Platform/Archive.h"

#include "Platform/File.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Platform {

ArchiveException::ArchiveException(Cause cause, const std::string& text)
    : std::runtime_error(text), m_cause(cause) {}

// --- MemoryStream -------------------------------------------------------------------------------

size_t MemoryStream::Read(void* out, size_t size) {
    size_t n = std::min(size, m_data.size() - m_position);
    if (n != 0)
        std::memcpy(out, m_data.data() + m_position, n);
    m_position += n;
    return n;
}

void MemoryStream::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_data.insert(m_data.end(), bytes, bytes + size);
}

std::vector<uint8_t> MemoryStream::TakeData() {
    m_position = 0;
    return std::exchange(m_data, {});
}

void MemoryStream::SetPosition(size_t position) {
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
    throw ArchiveException(ArchiveException::kReadOnly, "archive: memory view is read-only");
}

// --- FileDescriptorStream -----------------------------------------------------------------------

size_t FileDescriptorStream::Read(void* out, size_t size) {
    auto* bytes = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(m_fd, bytes + done, size - done);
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
    return st.st_size > pos ? static_cast<uint64_t>(st.st_size - pos) : 0;
}

// --- Archive ------------------------------------------------------------------------------------

Archive::Archive(IArchiveStream& stream, Mode mode) : m_stream(&stream), m_mode(mode) {}

Archive::Archive(std::unique_ptr<IArchiveStream> stream, Mode mode)
    : m_owned(std::move(stream)), m_stream(m_owned.get()), m_mode(mode) {}

Archive::~Archive() {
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
    CheckStoring();
    if (size != 0)
        m_stream->Write(data, size);
}

size_t Archive::Read(void* out, size_t size) {
    CheckLoading();
    return size == 0 ? 0 : m_stream->Read(out, size);
}

void Archive::ReadExact(void* out, size_t size) {
    if (Read(out, size) != size)
        throw ArchiveException(ArchiveException::kEndOfFile, "archive: read past the end");
}

// Byte by byte, so the stored form is little-endian whatever the host's order.
template <typename U> void Archive::StoreLE(U v) {
    uint8_t bytes[sizeof(U)];
    for (size_t i = 0; i < sizeof(U); ++i)
        bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    Write(bytes, sizeof(U));
}

template <typename U> U Archive::LoadLE() {
    uint8_t bytes[sizeof(U)];
    ReadExact(bytes, sizeof(U));
    U v = 0;
    for (size_t i = 0; i < sizeof(U); ++i)
        v = static_cast<U>(v | (static_cast<U>(bytes[i]) << (8 * i)));
    return v;
}

Archive& Archive::operator<<(uint8_t v) {
    StoreLE<uint8_t>(v);
    return *this;
}
Archive& Archive::operator<<(int16_t v) {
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
    StoreLE<uint32_t>(std::bit_cast<uint32_t>(v));
    return *this;
}
Archive& Archive::operator<<(double v) {
    StoreLE<uint64_t>(std::bit_cast<uint64_t>(v));
    return *this;
}

Archive& Archive::operator>>(uint8_t& v) {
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
        Flush();
    } catch (...) {
        // A destructor cannot report it; Flush is there for callers that must know.
    }
}

namespace {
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
        m_pending = 0;
        Rethrow(e);
    }
    m_pending = 0;
}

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
    WritePending();
    auto* bytes = static_cast<uint8_t*>(out);
    size_t done = 0;
    try {
        while (done < size) {
            if (m_readBegin == m_readEnd) {
                // Large reads go straight to the file.
                if (size - done >= m_buffer.size()) {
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

void BufferedFileStream::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Archives store numbers a few bytes at a time: those go straight into the buffer.
    if (m_readBegin == m_readEnd && size <= m_buffer.size() - m_pending) {
        uint8_t* to = m_buffer.data() + m_pending;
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
        if (m_pending == m_buffer.size())
            WritePending();
        return;
    }
    GiveBack();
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
        return (m_readEnd - m_readBegin) + (length > position ? length - position : 0);
    } catch (const FileException& e) {
        Rethrow(e);
    }
}

void BufferedFileStream::Flush() {
    WritePending();
    GiveBack();
}

// --- Counted strings ----------------------------------------------------------------------------

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return (ch & 0x80) == 0; });
}

} // namespace

bool Archive::DecodeUtf8(const uint8_t* s, size_t n, uint32_t& codePoint, size_t& length) {
    length = 1;
    const uint8_t b0 = s[0];
    if (b0 < 0x80) {
        codePoint = b0;
        return true;
    }
    size_t need;
    uint32_t cp;
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        need = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        need = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        need = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (n < need)
        return false;
    for (size_t i = 1; i < need; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    codePoint = cp;
    length = need;
    return true;
}

void Archive::AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool Archive::IsValidUtf8(const std::string& bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        uint32_t c;
        size_t length;
        if (!DecodeUtf8(s + i, bytes.size() - i, c, length))
            return false;
        i += length;
    }
    return true;
}

std::u16string Archive::Utf8ToUtf16(const std::string& utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t c = 0;
        size_t length;
        if (!DecodeUtf8(s + i, utf8.size() - i, c, length))
            c = kReplacement;
        i += length;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string Archive::Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::string Archive::Cp936ToUtf8(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without the converter only ASCII survives.
        std::string out;
        for (char ch : bytes)
            (ch & 0x80) ? AppendUtf8(out, kReplacement) : void(out += ch);
        return out;
    }
    std::string out;
    std::string in = bytes;
    char* src = in.data();
    size_t srcLeft = in.size();
    char chunk[1024];
    while (srcLeft > 0) {
        char* dst = chunk;
        size_t dstLeft = sizeof chunk;
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(chunk, sizeof chunk - dstLeft);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
            // An invalid or cut sequence: one replacement for its first byte, then go on.
            AppendUtf8(out, kReplacement);
            ++src;
            --srcLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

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
    WriteStringLength(text.size());
    for (char16_t unit : text)
        *this << static_cast<uint16_t>(unit);
}

void Archive::WriteString(const std::string& utf8) {
    if (IsAscii(utf8) || !IsValidUtf8(utf8))
        WriteStringA(utf8);
    else
        WriteStringW(Utf8ToUtf16(utf8));
}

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
    const uint64_t bytes = wide ? length * 2 : length;
    if (bytes > BytesLeft())
        throw ArchiveException(ArchiveException::kEndOfFile,
                               "archive: string length beyond the end");
    if (wide) {
        std::u16string text(static_cast<size_t>(length), u'\0');
        for (char16_t& unit : text) {
            uint16_t v = 0;
            *this >> v;
            unit = static_cast<char16_t>(v);
        }
        return Utf16ToUtf8(text);
    }
    std::string text(static_cast<size_t>(length), '\0');
    ReadExact(text.data(), text.size());
    if (IsAscii(text) || IsValidUtf8(text))
        return text;
    return Cp936ToUtf8(text);
}

} // namespace Platform
