// A file on a POSIX descriptor with 64-bit offsets and the open and share modes the log files
// have always used: share modes are enforced inside the process by a table keyed by device and
// inode, and towards other processes by an advisory flock.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace Platform {

// An I/O failure of an open file; code() holds the errno value.
class FileException : public std::system_error {
public:
    FileException(int error, const std::string& what)
        : std::system_error(error, std::generic_category(), what) {}
};

class File {
public:
    // Access, share and creation flags; combine one access, one share mode and options.
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000, // as exclusive
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080, // descriptors are never inherited; accepted for clarity
        modeCreate = 0x1000,    // create when missing; truncate unless modeNoTruncate
        modeNoTruncate = 0x2000,
    };
    enum SeekPosition : int { begin = 0, current = 1, end = 2 };

    // The error Open reports when a share mode (of this or another open) refuses it.
    static constexpr int kSharingViolation = EBUSY;

    File() = default;
    // Closes an open descriptor without throwing.
    virtual ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // False on failure with *error set to the errno value (kSharingViolation when refused by a
    // share mode); an open file is closed first. A truncating open truncates only once the
    // share checks passed.
    virtual bool Open(const std::string& path, unsigned flags, int* error = nullptr);
    bool IsOpen() const { return m_fd >= 0; }
    // Throws FileException when the system reports an error; the descriptor is gone anyway.
    virtual void Close();
    // Closes without throwing.
    virtual void Abort();

    // The bytes read, fewer than count only at the end of the file. Throws FileException.
    virtual size_t Read(void* buffer, size_t count);
    // Writes all count bytes or throws FileException (a disk-full write throws).
    virtual void Write(const void* data, size_t count);
    // The new position from the start; throws FileException for a position before the start.
    virtual uint64_t Seek(int64_t offset, SeekPosition from);
    uint64_t SeekToBegin() { return Seek(0, begin); }
    uint64_t SeekToEnd() { return Seek(0, end); }
    virtual uint64_t GetPosition() const;
    virtual uint64_t GetLength() const;
    // Cuts or extends the file; the position does not move.
    virtual void SetLength(uint64_t length);
    // Makes written data durable (no-op without write access).
    virtual void Flush();

    const std::string& GetFilePath() const { return m_path; }
    int Handle() const { return m_fd; }

protected:
    // Throws FileException for errno with this file's path.
    [[noreturn]] void Fail(int error, const char* operation) const;

private:
    bool Release(int* error);

    int m_fd = -1;
    bool m_writable = false;
    std::string m_path;
};

} // namespace Platform
