// Files with 64-bit offsets and emulated share modes.
#include "Platform/File.h"

#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Platform {

namespace detail {

// Works on files through raw POSIX calls and refuses an open whose access or sharing clashes with
// another open of the same file. Open turns its flags into a share entry, compares it with the
// entries held for that device and inode, takes a flock towards other processes and registers the
// entry last. Release undoes this for both Close, which throws on an error, and Abort, which drops
// it. One mutex covers opening and releasing; reads, writes, seeks and length changes go straight
// to the descriptor without it, and throw EBADF when no file is open.
struct ShareEntry {
    const File* owner;
    bool read;
    bool write;
    bool denyRead;
    bool denyWrite;
};

using FileKey = std::pair<dev_t, ino_t>;

// Keyed by device and inode, so two paths or hard links to one file meet in the same list. A list
// holds one entry per File that has the file open.
struct ShareTable {
    std::mutex lock; // held across open, check and registration, and across close
    std::map<FileKey, std::vector<ShareEntry>> entries;
};

// One table per process even when several modules carry a copy of this code: the static of an
// inline function is bound once by the dynamic linker.
inline ShareTable& Table() {
    static ShareTable table;
    return table;
}
} // namespace detail

namespace {

using detail::FileKey;
using detail::ShareEntry;
using detail::ShareTable;

// Splits flags into access (low two bits) and share mode (bits 4 to 6). For example 0x1021 gives
// access 1 and share 0x20: an entry that writes, does not read and denies writers, for which
// LockFor answers LOCK_EX.
ShareEntry Describe(const File* owner, unsigned flags) {
    const unsigned access = flags & 0x3;
    const unsigned share = flags & 0x70;
    ShareEntry e{owner, access != File::modeWrite, access != File::modeRead, false, false};
    switch (share) {
    case File::shareDenyNone:
        break;
    case File::shareDenyWrite:
        e.denyWrite = true;
        break;
    case File::shareDenyRead:
        e.denyRead = true;
        break;
    default: // exclusive and compatibility mode
        e.denyRead = true;
        e.denyWrite = true;
        break;
    }
    return e;
}

// Checked in both directions, because the earlier open may deny what the new one wants, or the new
// one may deny what the earlier one already does.
bool Conflicts(const ShareEntry& a, const ShareEntry& b) {
    return (a.read && b.denyRead) || (a.write && b.denyWrite) || (b.read && a.denyRead) ||
           (b.write && a.denyWrite);
}

// The advisory lock that tells other processes what this open denies: a writer that denies
// writers, or any open that denies readers, locks exclusively; an open that denies writers, or
// writes while allowing others, locks shared so that it sees an exclusive writer; plain
// sharing readers take none.
int LockFor(const ShareEntry& e) {
    if (e.denyRead || (e.write && e.denyWrite))
        return LOCK_EX;
    if (e.denyWrite || e.write)
        return LOCK_SH;
    return 0;
}

} // namespace

File::~File() {
    Abort();
}

bool File::Open(const std::string& path, unsigned flags, int* error) {
    // Must come before the table lock is taken: Release locks the same non-recursive mutex. It
    // also removes this object's old entry, which could otherwise refuse its own reopening.
    Abort();
    const unsigned access = flags & 0x3;
    int oflags = O_CLOEXEC;
    oflags |= access == modeReadWrite ? O_RDWR : access == modeWrite ? O_WRONLY : O_RDONLY;
    if (flags & modeCreate)
        oflags |= O_CREAT;
    const ShareEntry entry = Describe(this, flags);

    ShareTable& table = detail::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // The error number arrives as an argument, so it is read before close can change errno.
    // Closing the descriptor also drops a flock already taken on it.
    auto fail = [&](int err, int fd) {
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = err;
        return false;
    };
    const int fd = ::open(path.c_str(), oflags, 0666);
    if (fd < 0)
        return fail(errno, -1);
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return fail(errno, fd);
    // The key comes from the opened descriptor, not the path, so it names the file really opened
    // even if the path is replaced meanwhile.
    const FileKey key{st.st_dev, st.st_ino};
    auto it = table.entries.find(key);
    if (it != table.entries.end()) {
        for (const ShareEntry& other : it->second) {
            if (Conflicts(entry, other))
                return fail(kSharingViolation, fd);
        }
    }
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of blocking while
    // the table mutex is held.
    if (const int lock = LockFor(entry); lock != 0 && flock(fd, lock | LOCK_NB) != 0)
        return fail(errno == EWOULDBLOCK ? kSharingViolation : errno, fd);
    // O_TRUNC is not used above because it would empty the file inside open, before a conflict
    // with another user of it could be found.
    if ((flags & modeCreate) && !(flags & modeNoTruncate) && ftruncate(fd, 0) != 0)
        return fail(errno, fd);
    // Registered after the last step that can fail, so no failure path has to take an entry back.
    table.entries[key].push_back(entry);
    m_fd = fd;
    m_writable = entry.write;
    m_path = path;
    if (error)
        *error = 0;
    return true;
}

bool File::Release(int* error) {
    // A file that is not open counts as released, which lets Open, Close, Abort and the destructor
    // run in any sequence.
    if (m_fd < 0)
        return true;
    ShareTable& table = detail::Table();
    std::lock_guard<std::mutex> guard(table.lock);
    struct stat st {};
    if (fstat(m_fd, &st) == 0) {
        auto it = table.entries.find(FileKey{st.st_dev, st.st_ino});
        if (it != table.entries.end()) {
            auto& list = it->second;
            for (auto e = list.begin(); e != list.end(); ++e) {
                // Other File objects may have entries in this list; the owner pointer picks out
                // this one's.
                if (e->owner == this) {
                    list.erase(e);
                    break;
                }
            }
            if (list.empty())
                table.entries.erase(it);
        }
    }
    // Closed under the table lock so that no open in this process meets the released flock.
    const int rc = ::close(m_fd);
    const int err = errno;
    m_fd = -1;
    m_writable = false;
    // After EINTR Linux has already freed the descriptor, so this counts as closed; a second close
    // could hit a number reused by another thread.
    if (rc != 0 && err != EINTR) {
        *error = err;
        return false;
    }
    return true;
}

void File::Close() {
    int error = 0;
    if (!Release(&error))
        Fail(error, "close");
}

void File::Abort() {
    int error = 0;
    Release(&error);
}

void File::Fail(int error, const char* operation) const {
    throw FileException(error, std::string(operation) + " " + m_path);
}

size_t File::Read(void* buffer, size_t count) {
    if (m_fd < 0)
        Fail(EBADF, "read");
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    // One read may deliver less than asked, so the loop goes on until count is reached or read
    // answers 0, the end of the file.
    while (done < count) {
        const ssize_t n = ::read(m_fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno, "read");
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void File::Write(const void* data, size_t count) {
    if (m_fd < 0)
        Fail(EBADF, "write");
    const auto* in = static_cast<const char*>(data);
    while (count > 0) {
        // A write may take only part of the data: if 4096 of 10000 bytes go out, the next round
        // offers the remaining 5904. Bytes written before an error stay in the file.
        const ssize_t n = ::write(m_fd, in, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail(errno, "write");
        }
        in += n;
        count -= static_cast<size_t>(n);
    }
}

// The offset is signed and counts from the chosen origin: in a file of 100 bytes, -10 from end
// answers 90.
uint64_t File::Seek(int64_t offset, SeekPosition from) {
    if (m_fd < 0)
        Fail(EBADF, "seek");
    const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (pos < 0)
        Fail(errno, "seek");
    return static_cast<uint64_t>(pos);
}

uint64_t File::GetPosition() const {
    if (m_fd < 0)
        Fail(EBADF, "seek");
    const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    if (pos < 0)
        Fail(errno, "seek");
    return static_cast<uint64_t>(pos);
}

uint64_t File::GetLength() const {
    if (m_fd < 0)
        Fail(EBADF, "stat");
    struct stat st {};
    if (fstat(m_fd, &st) != 0)
        Fail(errno, "stat");
    return static_cast<uint64_t>(st.st_size);
}

void File::SetLength(uint64_t length) {
    if (m_fd < 0)
        Fail(EBADF, "truncate");
    if (ftruncate(m_fd, static_cast<off_t>(length)) != 0)
        Fail(errno, "truncate");
}

void File::Flush() {
    if (m_fd < 0)
        Fail(EBADF, "flush");
    if (m_writable && fdatasync(m_fd) != 0)
        Fail(errno, "flush");
}

} // namespace Platform
