// Path, file and folder helpers over POSIX calls.
#include "Cores/services/FileSys.h"

#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Answers questions about paths as text and carries out file and folder work through POSIX calls,
// accepting '\' as well as '/' on input. Folder operations first tidy their path with TrimFolder,
// which hands on a '/' form without trailing separators. Walks go through ListFolder, whose entry
// kinds keep recursion out of linked folders, and filters go through SplitExtensions and Matches.
// Copies and moves between file systems end in CopyOne, while age-based cleanup lists its
// candidates before it deletes. No state is kept here, but relative paths depend on the current
// folder of the process.
constexpr const char* kSeparators = "/\\";
constexpr const char* kBlanks = " \t\r\n";

bool IsSep(char c) {
    return c == '/' || c == '\\';
}

// A test on the text alone: an ASCII letter followed by ':' is enough, so "a:b" passes too. The
// length is checked first so that p[1] exists.
bool HasDrivePrefix(const std::string& p) {
    return p.size() >= 2 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) &&
           p[1] == ':';
}

// An empty text does not count, which is how IsRoot tells "" from "/".
bool AllSeparators(const std::string& p) {
    return !p.empty() && p.find_first_not_of(kSeparators) == std::string::npos;
}

// The form the system calls take: '\' becomes '/'.
std::string Native(std::string p) {
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

std::string Trim(const std::string& s, const char* chars) {
    const size_t b = s.find_first_not_of(chars);
    if (b == std::string::npos)
        return std::string();
    // Must find something, because b already proved that a character outside chars exists; so e >=
    // b and the length is at least 1.
    const size_t e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

// Leading blanks, trailing blanks and separators; an absolute path keeps its leading '/'.
std::string TrimFolder(const std::string& s) {
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos)
        return std::string();
    std::string p = s.substr(b);
    size_t e = p.find_last_not_of(" \t\r\n/\\");
    // Nothing but separators and blanks is left, so the path is the root and must not shrink to an
    // empty text.
    if (e == std::string::npos)
        return IsSep(p[0]) ? std::string("/") : std::string();
    return Native(p.substr(0, e + 1));
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    // Avoids "//name" when folder is "/", the one form TrimFolder leaves with a trailing
    // separator.
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// The sizes must agree first, since strncasecmp over a.size() characters would accept "lif"
// against "life".
bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// "vtq|lif" gives two entries, while "vtq||lif" gives just "vtq" because the empty entry ends the
// list. An empty text gives an empty list, which matches nothing.
std::vector<std::string> SplitExtensions(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    // start may equal the size after a trailing '|'; substr is valid there and returns the empty
    // entry that ends the loop.
    while (start <= list.size()) {
        size_t bar = list.find('|', start);
        std::string entry =
            list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (entry.empty())
            break;
        out.push_back(entry);
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return out;
}

// "*" counts only as a whole entry; "v*" is compared literally. SplitExtensions yields no empty
// entries, so a name without an extension is matched by "*" alone.
bool Matches(const std::vector<std::string>& list, const std::string& extension) {
    for (const std::string& e : list) {
        if (e == "*" || EqualNoCase(e, extension))
            return true;
    }
    return false;
}

// FolderLink is a symbolic link whose target is a folder. Other covers the rest: files, links to
// files, broken links and entries that could not be examined.
enum class EntryKind { Folder, FolderLink, Other };

struct Entry {
    std::string name;
    EntryKind kind;
};

// The entries of a folder without "." and "..", by name so that results do not depend on the
// order of the file system. Links to folders are told apart so that walks never follow them.
bool ListFolder(const std::string& folder, std::vector<Entry>& out) {
    // A failure here leaves out untouched, so RemoveFolder can repeat the call with the same
    // vector.
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    while (dirent* d = readdir(dir)) {
        if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0)
            continue;
        Entry entry{d->d_name, EntryKind::Other};
        const std::string full = Join(folder, entry.name);
        struct stat st {};
        // lstat looks at the entry itself; with stat a link to a folder would look like a real
        // folder and the walks would enter it.
        if (lstat(full.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                entry.kind = EntryKind::Folder;
            } else if (S_ISLNK(st.st_mode)) {
                struct stat target {};
                if (stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
                    entry.kind = EntryKind::FolderLink;
            }
        }
        out.push_back(std::move(entry));
    }
    closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

// tv_nsec counts forward from tv_sec even before 1970, so the sum rounds down: -1 s and 999000000
// ns give -1.
int64_t TimespecMs(const statx_timestamp& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The chosen time in milliseconds since 1970 UTC, with the failures logged as the system
// always logged them.
bool FileTimeMs(const std::string& path, int kind, int64_t& ms) {
    struct statx sx {};
    // Without a no-follow flag this reads the target of a link, so a linked folder is as old as
    // the folder it points to.
    if (statx(AT_FDCWD, Native(path).c_str(), AT_STATX_SYNC_AS_STAT,
              STATX_BTIME | STATX_ATIME | STATX_MTIME, &sx) != 0) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("FileSys", "GetFileSystemTime"), "ErrCode: %d", errno);
        return false;
    }
    switch (kind) {
    case FileSys::CreationTime:
        // The mask tells whether the file system supplied a birth time; without that check a
        // missing one would be taken as 1970.
        ms = TimespecMs((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime);
        return true;
    case FileSys::AccessTime:
        ms = TimespecMs(sx.stx_atime);
        return true;
    case FileSys::WriteTime:
        ms = TimespecMs(sx.stx_mtime);
        return true;
    default:
        Logging::Log(LOG_ERROR, LOG_LOCATION("FileSys", "GetFileSystemTime"), "Not found error.");
        return false;
    }
}

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Calls act, in order, on each path whose time of kind lies more than maxAgeSeconds before now
// (seconds since 1970; absent: the clock's).
template <typename Act>
void ForEachOlder(const std::vector<std::string>& paths, int kind, int64_t maxAgeSeconds,
                  std::optional<int64_t> now, Act act) {
    const int64_t nowMs = now ? *now * 1000 : NowMs();
    for (const std::string& path : paths) {
        int64_t ms = 0;
        if (!FileTimeMs(path, kind, ms))
            continue;
        // The age is cut to whole seconds before comparing: with a limit of 60, an age of 60.999 s
        // stays and 61.000 s goes. A file whose time cannot be read was skipped above and so is
        // kept.
        if ((nowMs - ms) / 1000 > maxAgeSeconds)
            act(path);
    }
}

// The accepted years are those a SYSTEMTIME can carry. The day of the week is not looked at. The
// month is checked before it serves as an index into kDays.
bool ValidCalendarTime(const SYSTEMTIME& t) {
    static const uint16_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999)
        return false;
    // The Gregorian rule: 2000 is a leap year because 400 divides it, 1900 is not.
    const bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
    const uint16_t days = (t.wMonth == 2 && leap) ? 29 : kDays[t.wMonth - 1];
    return t.wDay <= days;
}

// write may take fewer bytes than asked, so the loop moves on by what was accepted and repeats a
// call interrupted by a signal. On false, part of the data may already be in the file.
bool WriteAll(int fd, const char* data, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Copies into a temporary file beside target and renames it over target, so a failed copy
// never leaves a half-written target, and a file is never copied onto itself.
bool CopyOne(const std::string& source, const std::string& target, bool writeThrough) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    struct stat existing {};
    // Accepts regular files only. Equal device and inode mean that both paths reach the same file,
    // even through a link or a second hard link.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) ||
        (stat(target.c_str(), &existing) == 0 && existing.st_dev == st.st_dev &&
         existing.st_ino == st.st_ino)) {
        close(in);
        return false;
    }
    // Being in the target's folder puts the temporary file on the same file system, which the
    // final rename needs.
    std::string temp = target + ".XXXXXX";
    const int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    for (;;) {
        // Null offsets make the call use and advance both descriptors' own positions. That is what
        // lets the fallback below carry on in the middle of a file. One call copies at most 1 GiB,
        // hence the loop.
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        // Not supported between these file systems: fall back to plain reads from where the
        // range copy stopped.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            ok = false;
            break;
        }
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t r = read(in, buffer.data(), buffer.size());
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                // Zero is the end of the file and a success; a negative value is a read error.
                ok = r == 0;
                break;
            }
            if (!WriteAll(out, buffer.data(), static_cast<size_t>(r))) {
                ok = false;
                break;
            }
        }
        break;
    }
    if (ok) {
        // mkostemp creates the file for its owner alone, so the source's permission bits are put
        // on here. The times come after the last write, which would otherwise change the
        // modification time again. Neither result is checked: losing these attributes does not
        // fail the copy.
        fchmod(out, st.st_mode & 07777);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
        // Happens before the rename, so the target's name does not refer to data that is still
        // unwritten.
        if (writeThrough && fsync(out) != 0)
            ok = false;
    }
    // close can report a delayed write error, so its result counts before the rename makes the
    // copy visible.
    if (close(out) != 0)
        ok = false;
    close(in);
    // Replaces an existing target in one step. If the target is a symbolic link, the link itself
    // is replaced, not the file it points to.
    if (ok && rename(temp.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

// A plain rename moves the entry within one file system, whatever its kind, and succeeds without
// change when source and target are the same path. Across file systems it becomes a copy and an
// unlink, which works for regular files only. If that unlink fails the result is false although
// the target is complete.
bool MoveOne(const std::string& source, const std::string& target) {
    if (rename(source.c_str(), target.c_str()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Asks for write-through because the source, the only other copy, is deleted next.
    return CopyOne(source, target, true) && unlink(source.c_str()) == 0;
}

// Unlike GetNameInPath this strips nothing, so a copied ".profile" keeps its dot. A path ending in
// a separator gives an empty name.
std::string BaseName(const std::string& path) {
    const size_t sep = path.find_last_of(kSeparators);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// An entry that is already gone counts as removed. On any other failure the folder's owner gets
// full rights and the unlink is tried once more; the widened rights are not taken back.
bool RemoveEntry(const std::string& folder, const std::string& full) {
    if (unlink(full.c_str()) == 0 || errno == ENOENT)
        return true;
    // What protects a file from deletion here is its folder's write permission.
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0)
        chmod(folder.c_str(), (st.st_mode & 07777) | S_IRWXU);
    return unlink(full.c_str()) == 0;
}

// Shared by both RmDir forms; keep may be null. Only a failed rmdir with emptyOnly gives false.
// Otherwise the result is true even when entries remain, so a caller who must know has to look
// again with DirExist.
bool RemoveFolder(const std::string& path, const std::vector<std::string>* keep, bool emptyOnly) {
    // Dropping the trailing separator matters for links: lstat on "link/" would examine the folder
    // behind the link, on "link" the link itself.
    const std::string p = TrimFolder(path);
    if (p.empty())
        return true;
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0)
        return true;
    if (S_ISLNK(st.st_mode)) {
        // A link to a folder goes itself; what it points to stays untouched.
        struct stat target {};
        if (stat(p.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            unlink(p.c_str());
        return true;
    }
    if (!S_ISDIR(st.st_mode))
        return true;
    if (emptyOnly)
        return rmdir(p.c_str()) == 0;

    std::vector<Entry> entries;
    if (!ListFolder(p, entries)) {
        // Listing needs read permission and removing entries needs write and search permission, so
        // the owner gets all three before the second try.
        chmod(p.c_str(), (st.st_mode & 07777) | S_IRWXU);
        ListFolder(p, entries);
    }
    for (const Entry& e : entries) {
        const std::string full = Join(p, e.name);
        if (e.kind == EntryKind::Folder) {
            // keep is not handed down: a listed extension protects files directly in the top
            // folder, while sub-folders go with everything in them.
            RemoveFolder(full, nullptr, false);
            continue;
        }
        if (keep && Matches(*keep, FileSys::GetExtension(e.name)))
            continue;
        if (!RemoveEntry(p, full))
            Platform::ShowMessage("There is a problem removing " + full);
    }
    // Fails harmlessly when kept or undeletable entries remain, and so the folder stays with them.
    rmdir(p.c_str());
    return true;
}

// The sorting counterpart of FileTimeMs: whole seconds, no logging, and an unknown kind falls back
// to creation time instead of failing.
bool StatTimeSeconds(const std::string& path, int kind, int64_t& seconds) {
    struct statx sx {};
    if (statx(AT_FDCWD, Native(path).c_str(), AT_STATX_SYNC_AS_STAT,
              STATX_BTIME | STATX_ATIME | STATX_MTIME, &sx) != 0)
        return false;
    if (kind == FileSys::AccessTime)
        seconds = sx.stx_atime.tv_sec;
    else if (kind == FileSys::WriteTime)
        seconds = sx.stx_mtime.tv_sec;
    else
        seconds = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    return true;
}

// Carries the best candidate through the recursion in earliest and path, so the caller must start
// earliest at the largest value. Folders that cannot be listed are passed over.
void FindEarliest(const std::string& folder, uint64_t& earliest, std::string& path) {
    std::vector<Entry> entries;
    if (!ListFolder(folder, entries))
        return;
    for (const Entry& e : entries) {
        const std::string full = Join(folder, e.name);
        if (e.kind == EntryKind::Folder) {
            FindEarliest(full, earliest, path);
            continue;
        }
        struct stat st {};
        // lstat leaves out symbolic links, so the walk does not pick a link by its target's access
        // time.
        if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // FILETIME units: 100 ns since 1601.
        const uint64_t t = static_cast<uint64_t>(st.st_atim.tv_sec + 11644473600LL) * 10000000u +
                           static_cast<uint64_t>(st.st_atim.tv_nsec / 100);
        // The strict comparison keeps the first file found when times are equal, and ListFolder's
        // name order makes that choice repeatable.
        if (t < earliest) {
            earliest = t;
            path = full;
        }
    }
}

// Milliseconds are added apart from whole seconds and may be negative: from 10:00:00.900 to
// 10:00:01.100 gives 1000 + (100 - 900) = 200. The result is negative when end lies before start.
int64_t SpanMs(const SYSTEMTIME& start, const SYSTEMTIME& end) {
    if (!ValidCalendarTime(start) || !ValidCalendarTime(end))
        return 0;
    return (Platform::UtcToSeconds(end) - Platform::UtcToSeconds(start)) * 1000 +
           (static_cast<int64_t>(end.wMilliseconds) - start.wMilliseconds);
}

} // namespace

// Whatever is not a folder counts, devices and sockets included. Links are followed, so a broken
// link does not exist here.
bool FileSys::FileExist(const std::string& path) {
    struct stat st {};
    return stat(Native(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FileSys::DirExist(const std::string& path) {
    struct stat st {};
    return stat(Native(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileSys::IsRoot(const std::string& path) {
    const std::string p = Trim(path, kBlanks);
    if (AllSeparators(p))
        return true;
    // In "C:\" the last other character is the ':' at index 1, so it is a root; in "C:\a" it is at
    // index 3.
    const size_t e = p.find_last_not_of(kSeparators);
    return e == 1 && HasDrivePrefix(p);
}

bool FileSys::IsAbsDir(const std::string& path) {
    if (!path.empty() && IsSep(path[0]))
        return true;
    // "C:" and "C:\a" pass, but "C:a" does not, as it is relative to a folder on that drive.
    return HasDrivePrefix(path) && (path.size() == 2 || IsSep(path[2]));
}

std::string FileSys::GetPathInAllPath(const std::string& path) {
    const size_t sep = path.find_last_of(kSeparators);
    if (sep == std::string::npos)
        return HasDrivePrefix(path) ? path.substr(0, 2) : std::string();
    return Native(path.substr(0, sep + 1));
}

std::string FileSys::GetNameInPath(const std::string& path) {
    // Dots are stripped from both ends along with separators and spaces: "../dir/name.txt" gives
    // "name.txt", and ".profile" gives "profile".
    std::string p = Trim(path, "./ \\");
    if (HasDrivePrefix(p))
        p = p.substr(2);
    const size_t sep = p.find_last_of(kSeparators);
    return sep == std::string::npos ? p : p.substr(sep + 1);
}

std::string FileSys::GetTitleInPath(const std::string& path) {
    const std::string name = GetNameInPath(path);
    // The last dot decides, so "a.tar.gz" has the title "a.tar".
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

std::string FileSys::GetExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t sep = path.find_last_of(kSeparators);
    // A dot before the last separator belongs to a folder: "dir.d/file" has no extension.
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep))
        return std::string();
    return path.substr(dot + 1);
}

// Does not trim: "a/b/" gives "a/b", not "a". Callers whose path may end in a separator need the
// overload taking a non-const string.
std::string FileSys::GetUpperDir(const std::string& path) {
    const size_t sep = path.find_last_of(kSeparators);
    if (sep == std::string::npos || AllSeparators(path))
        return std::string();
    std::string upper = path.substr(0, sep);
    // For "/a" the part before the separator is empty, yet the parent is the root and not "no
    // parent".
    if (upper.empty() || AllSeparators(upper))
        return "/";
    if (upper == ".")
        return GetCurrentDir();
    if (upper == "..") {
        const std::string current = GetCurrentDir();
        // current is const, so this picks the overload that leaves its argument alone.
        return GetUpperDir(current);
    }
    return Native(upper);
}

// Overload resolution picks this form for a non-const string, so a plain call changes the caller's
// variable.
std::string FileSys::GetUpperDir(std::string& path) {
    const size_t b = path.find_first_not_of(kBlanks);
    path = b == std::string::npos ? std::string() : path.substr(b);
    const size_t e = path.find_last_not_of(kSeparators);
    if (e == std::string::npos)
        path = path.empty() ? path : std::string("/");
    else
        path.erase(e + 1);
    // The cast selects the const overload; without it this method would call itself forever.
    return GetUpperDir(static_cast<const std::string&>(path));
}

void FileSys::ReplaceExtension(std::string& path, const std::string& extension) {
    // The cast keeps path untrimmed, because the title and name are still read from it below. A
    // path such as "./b.txt" comes back with the current folder written out, since GetUpperDir
    // resolves ".".
    const std::string upper = GetUpperDir(static_cast<const std::string&>(path));
    std::string title = GetTitleInPath(path);
    // A name without '.' keeps its whole name; its title alone would be empty.
    if (title.empty())
        title = GetNameInPath(path);
    path = Join(upper, title + "." + extension);
}

std::string FileSys::GetCurrentDir() {
    std::vector<char> buffer(1024);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()))
            return buffer.data();
        // ERANGE means the buffer is too small, so it is doubled (1024, 2048 and so on). Other
        // errors, such as a deleted current folder, give an empty text.
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

// Affects the whole process, so relative paths used by other threads change their meaning too.
bool FileSys::SetCurrentDir(const std::string& path) {
    return chdir(Native(path).c_str()) == 0;
}

std::string FileSys::GetModuleDir() {
    return Platform::ProgramFolder();
}

bool FileSys::MkDir(const std::string& path) {
    std::string p = Trim(path, kBlanks);
    if (p.empty())
        return false;
    // A root is never created, even where it can be examined.
    if (IsRoot(p))
        return false;
    if (DirExist(p))
        return true;
    const std::string parent = GetUpperDir(p); // also trims p's trailing separators
    // An empty parent means a bare name in the current folder. The comparison with p stops the
    // recursion if the path cannot be shortened further.
    if (!parent.empty() && parent != Native(p) && !DirExist(parent))
        MkDir(parent);
    // The result is ignored because DirExist below decides, so a folder created meanwhile by
    // another process still counts as success. The mode is narrowed by the process's umask.
    mkdir(Native(p).c_str(), 0777);
    return DirExist(p);
}

bool FileSys::RmDir(const std::string& path, bool emptyOnly) {
    return RemoveFolder(path, nullptr, emptyOnly);
}

bool FileSys::RmDir(const std::string& path, const std::string& keepExtensions, bool emptyOnly) {
    const std::vector<std::string> keep = SplitExtensions(keepExtensions);
    return RemoveFolder(path, &keep, emptyOnly);
}

// Makes a single attempt without touching folder permissions, unlike the removal inside RmDir. A
// symbolic link is removed itself.
bool FileSys::RmFile(const std::string& path) {
    return unlink(Native(path).c_str()) == 0;
}

bool FileSys::DeleteOldestFile(const std::string& folder) {
    FILETIME earliest{};
    std::string path;
    return FindEarliestAccessedFile(folder, earliest, path) && RmFile(path);
}

void FileSys::RemoveOldFile(const std::string& folder, FileTime kind, int64_t maxAgeSeconds,
                            const std::string& extensions, std::optional<int64_t> now) {
    PathList candidates;
    EnumFile(folder, candidates, false, extensions);
    // The list can hold sub-folders whose extension matches, but unlink refuses folders, so they
    // stay. Failures are not reported.
    ForEachOlder(candidates, kind, maxAgeSeconds, now,
                 [](const std::string& file) { unlink(file.c_str()); });
}

void FileSys::RemoveOldFileByCreationTime(const std::string& folder, int64_t maxAgeSeconds,
                                          const std::string& extensions,
                                          std::optional<int64_t> now) {
    RemoveOldFile(folder, CreationTime, maxAgeSeconds, extensions, now);
}

void FileSys::RemoveOldFileByAccessedTime(const std::string& folder, int64_t maxAgeSeconds,
                                          const std::string& extensions,
                                          std::optional<int64_t> now) {
    RemoveOldFile(folder, AccessTime, maxAgeSeconds, extensions, now);
}

void FileSys::RemoveOldFileByModifiedTime(const std::string& folder, int64_t maxAgeSeconds,
                                          const std::string& extensions,
                                          std::optional<int64_t> now) {
    RemoveOldFile(folder, WriteTime, maxAgeSeconds, extensions, now);
}

void FileSys::RemoveOldFolder(const std::string& folder, FileTime kind, int64_t maxAgeSeconds,
                              const std::string& keepExtensions, std::optional<int64_t> now) {
    PathList candidates;
    EnumFolder(folder, candidates, false);
    // The list is complete before the first removal, so deleting does not disturb the walk. A
    // linked folder in it loses just its link.
    ForEachOlder(candidates, kind, maxAgeSeconds, now,
                 [&](const std::string& sub) { RmDir(sub, keepExtensions, false); });
}

void FileSys::RemoveOldFolderByCreationTime(const std::string& folder, int64_t maxAgeSeconds,
                                            const std::string& keepExtensions,
                                            std::optional<int64_t> now) {
    RemoveOldFolder(folder, CreationTime, maxAgeSeconds, keepExtensions, now);
}

void FileSys::RemoveOldFolderByAccessedTime(const std::string& folder, int64_t maxAgeSeconds,
                                            const std::string& keepExtensions,
                                            std::optional<int64_t> now) {
    RemoveOldFolder(folder, AccessTime, maxAgeSeconds, keepExtensions, now);
}

void FileSys::RemoveOldFolderByModifiedTime(const std::string& folder, int64_t maxAgeSeconds,
                                            const std::string& keepExtensions,
                                            std::optional<int64_t> now) {
    RemoveOldFolder(folder, WriteTime, maxAgeSeconds, keepExtensions, now);
}

bool FileSys::CopyFileW(const std::string& sourceFile, const std::string& destFolder) {
    if (!FileExist(sourceFile))
        return false;
    const std::string dest = TrimFolder(destFolder);
    // DirExist goes first because MkDir answers false for a root. An empty destination fails both
    // tests and does not stand for the current folder.
    if (!DirExist(dest) && !MkDir(dest))
        return false;
    const std::string source = Native(sourceFile);
    return CopyOne(source, Join(dest, BaseName(source)), false);
}

bool FileSys::MoveFileW(const std::string& sourceFile, const std::string& destFolder) {
    if (!FileExist(sourceFile))
        return false;
    const std::string dest = TrimFolder(destFolder);
    if (!DirExist(dest) && !MkDir(dest))
        return false;
    const std::string source = Native(sourceFile);
    // The name comes from BaseName, so it arrives unchanged. An existing file of that name is
    // replaced by the rename.
    return MoveOne(source, Join(dest, BaseName(source)));
}

void FileSys::CopyFiles(const std::string& sourceFolder, const std::string& destFolder,
                        const std::string& includeExtensions, const std::string& excludeExtensions,
                        bool recursive, PathList* copiedList, PathList* failedList) {
    CopyFilesEx(sourceFolder, destFolder, includeExtensions, excludeExtensions, recursive, false,
                copiedList, failedList);
}

void FileSys::MoveFiles(const std::string& sourceFolder, const std::string& destFolder,
                        const std::string& includeExtensions, const std::string& excludeExtensions,
                        bool recursive, PathList* copiedList, PathList* failedList) {
    CopyFilesEx(sourceFolder, destFolder, includeExtensions, excludeExtensions, recursive, true,
                copiedList, failedList);
}

// Works through one folder and calls itself for sub-folders, adding their counts to its own. Both
// lists are shared by the whole recursion and appended to, not cleared.
FileSys::MultiCopyResult FileSys::CopyFilesEx(std::string source, std::string destination,
                                              const std::string& include,
                                              const std::string& exclude, bool recursive, bool move,
                                              PathList* copiedList, PathList* failedList) {
    MultiCopyResult result;
    source = TrimFolder(source);
    destination = TrimFolder(destination);
    // Remembered before MkDir so that the end can take back a folder made here and leave one that
    // was already there.
    const bool created = !DirExist(destination);
    if (created)
        MkDir(destination);

    const std::vector<std::string> includes = SplitExtensions(include);
    const std::vector<std::string> excludes = SplitExtensions(exclude);
    std::vector<Entry> entries;
    ListFolder(source, entries);
    for (const Entry& e : entries) {
        const std::string from = Join(source, e.name);
        const std::string to = Join(destination, e.name);
        if (recursive && e.kind == EntryKind::Folder) {
            const MultiCopyResult sub =
                CopyFilesEx(from, to, include, exclude, recursive, move, copiedList, failedList);
            result.copied += sub.copied;
            result.failed += sub.failed;
            continue;
        }
        const std::string extension = GetExtension(e.name);
        // Exclusion wins over inclusion: with "*" and "tmp", everything but tmp files passes.
        if (!Matches(includes, extension) || Matches(excludes, extension))
            continue;
        // Linked folders, and sub-folders without recursion, also get here if their extension
        // passes. Moving renames such an entry whole; copying counts it as failed, since CopyOne
        // takes regular files only.
        const bool ok = move ? MoveOne(from, to) : CopyOne(from, to, false);
        if (ok) {
            ++result.copied;
            if (copiedList)
                copiedList->push_back(to);
        } else {
            ++result.failed;
            if (failedList)
                failedList->push_back(from);
        }
    }
    // Compares the texts themselves, so "*|txt" does not qualify. Sub-folders are handled before
    // their parent, which lets an emptied tree vanish from the bottom up. A folder that still
    // holds something stays, as rmdir refuses it.
    if (move && include == "*" && exclude.empty())
        RmDir(source, true);
    // Source folders without a copied file therefore leave no empty folder behind in the
    // destination. Missing parents that MkDir created on the way remain.
    if (created && result.copied == 0)
        RmDir(destination, true);
    return result;
}

bool FileSys::EnumFile(const std::string& folder, PathList& list, bool recursive,
                       const std::string& extensions) {
    const std::string f = TrimFolder(folder);
    if (!DirExist(f))
        return false;
    const std::vector<std::string> exts = SplitExtensions(extensions);
    std::vector<Entry> entries;
    ListFolder(f, entries);
    for (const Entry& e : entries) {
        const std::string full = Join(f, e.name);
        // With recursion a real sub-folder is entered instead of listed. A linked folder is not
        // entered but is listed when its extension matches.
        if (recursive && e.kind == EntryKind::Folder)
            EnumFile(full, list, recursive, extensions);
        else if (Matches(exts, GetExtension(e.name)))
            list.push_back(full);
    }
    return true;
}

bool FileSys::EnumFolder(const std::string& folder, PathList& list, bool recursive) {
    const std::string f = TrimFolder(folder);
    if (!DirExist(f))
        return false;
    std::vector<Entry> entries;
    ListFolder(f, entries);
    for (const Entry& e : entries) {
        if (e.kind == EntryKind::Other)
            continue;
        const std::string full = Join(f, e.name);
        // A folder is listed before its contents, so parents come before children.
        list.push_back(full);
        if (recursive && e.kind == EntryKind::Folder)
            EnumFolder(full, list, recursive);
    }
    return true;
}

bool FileSys::SortByTime(PathList& list, int kind) {
    // The times are read once up front: the order cannot shift during the sort, and list is first
    // written when no read can fail any more.
    std::vector<std::pair<int64_t, std::string>> keyed;
    keyed.reserve(list.size());
    for (const std::string& path : list) {
        int64_t seconds = 0;
        if (!StatTimeSeconds(path, kind, seconds))
            return false;
        keyed.emplace_back(seconds, path);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        list[i] = std::move(keyed[i].second);
    return true;
}

bool FileSys::FindEarliestAccessedFile(const std::string& folder, FILETIME& earliest,
                                       std::string& path) {
    // The largest value loses to any real time. If no file is found it also fills both halves of
    // earliest with set bits.
    uint64_t t = UINT64_MAX;
    path.clear();
    const std::string f = TrimFolder(folder);
    if (DirExist(f))
        FindEarliest(f, t, path);
    earliest.dwLowDateTime = static_cast<uint32_t>(t);
    earliest.dwHighDateTime = static_cast<uint32_t>(t >> 32);
    return !path.empty();
}

bool FileSys::GetFileSystemTime(const std::string& path, SYSTEMTIME& time, int kind) {
    int64_t ms = 0;
    if (!FileTimeMs(path, kind, ms))
        return false;
    // Rounds down before 1970 too, so the milliseconds stay within 0 to 999: for ms = -1, (-1 -
    // 999) / 1000 = -1, and -1 + 1000 leaves 999.
    const int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    SYSTEMTIME utc{};
    Platform::SecondsToUtc(seconds, utc);
    utc.wMilliseconds = static_cast<uint16_t>(ms - seconds * 1000);
    return Platform::UtcToLocal(utc, time);
}

bool FileSys::GetFileCreationTime(const std::string& path, SYSTEMTIME& time) {
    return GetFileSystemTime(path, time, CreationTime);
}

bool FileSys::GetFileAccessTime(const std::string& path, SYSTEMTIME& time) {
    return GetFileSystemTime(path, time, AccessTime);
}

bool FileSys::GetFileModifiedTime(const std::string& path, SYSTEMTIME& time) {
    return GetFileSystemTime(path, time, WriteTime);
}

int64_t FileSys::GetTimeSpanMilliSeconds(const SYSTEMTIME& start, const SYSTEMTIME& end) {
    return SpanMs(start, end);
}

int64_t FileSys::GetTimeSpanSeconds(const SYSTEMTIME& start, const SYSTEMTIME& end) {
    return SpanMs(start, end) / 1000;
}

int64_t FileSys::GetTimeSpanMinutes(const SYSTEMTIME& start, const SYSTEMTIME& end) {
    return SpanMs(start, end) / 60000;
}

int64_t FileSys::GetTimeSpanHours(const SYSTEMTIME& start, const SYSTEMTIME& end) {
    return SpanMs(start, end) / 3600000;
}

int32_t FileSys::GetTimeSpanDays(const SYSTEMTIME& start, const SYSTEMTIME& end) {
    // Fits into 32 bits, since the years 1601 to 30827 span fewer than 11 million days.
    return static_cast<int32_t>(SpanMs(start, end) / 86400000);
}

int32_t FileSys::GetTimeSpanWeeks(const SYSTEMTIME& start, const SYSTEMTIME& end) {
    return GetTimeSpanDays(start, end) / 7;
}

// Counts blocks of 365 days, not calendar years: 1 January to 31 December 2020 is 365 days and
// already gives 1.
int32_t FileSys::GetTimeSpanYears(const SYSTEMTIME& start, const SYSTEMTIME& end) {
    return GetTimeSpanDays(start, end) / 365;
}

uint64_t FileSys::GetFileSize(const std::string& path) {
    uint64_t size = 0;
    return GetFileSize64(Native(path).c_str(), &size) ? size : 0;
}

// Failure cannot be told from an empty folder: both give 0, because GetFolderSizeEx clears the
// size first.
uint64_t FileSys::GetFolderSize(const std::string& path, bool recursive) {
    uint64_t size = 0;
    GetFolderSizeEx(path, recursive, true, &size, nullptr, nullptr);
    return size;
}

// size is required, while the two counters may be null. They are reset at the start, so totals do
// not build up over several calls.
bool FileSys::GetFolderSizeEx(const std::string& path, bool recursive, bool rootAsDrive,
                              uint64_t* size, uint32_t* folderCount, uint32_t* fileCount) {
    if (!size)
        return false;
    *size = 0;
    if (folderCount)
        *folderCount = 0;
    if (fileCount)
        *fileCount = 0;
    const std::string p = TrimFolder(path);
    // For a root the used blocks of its file system are taken instead of walking the tree; the
    // counters then stay 0. The recursion passes false, so sub-folders are walked.
    if (rootAsDrive && IsRoot(path)) {
        struct statvfs vfs {};
        if (statvfs(p.empty() ? "/" : p.c_str(), &vfs) != 0)
            return false;
        *size = static_cast<uint64_t>(vfs.f_blocks - vfs.f_bfree) * vfs.f_frsize;
        return true;
    }
    std::vector<Entry> entries;
    if (!ListFolder(p, entries))
        return false;
    for (const Entry& e : entries) {
        const std::string full = Join(p, e.name);
        if (e.kind == EntryKind::Folder) {
            if (!recursive)
                continue;
            uint64_t subSize = 0;
            uint32_t subFolders = 0;
            uint32_t subFiles = 0;
            // The result is ignored: a sub-folder that cannot be listed adds 0 bytes but still
            // counts as a folder.
            GetFolderSizeEx(full, recursive, false, &subSize, &subFolders, &subFiles);
            *size += subSize;
            if (folderCount)
                *folderCount += subFolders + 1;
            if (fileCount)
                *fileCount += subFiles;
        } else if (e.kind == EntryKind::Other) {
            uint64_t fileSize = 0;
            // Follows a link to a file and adds the target's size. A broken link adds nothing, yet
            // is counted as a file below. Linked folders add neither size nor count.
            if (GetFileSize64(full.c_str(), &fileSize))
                *size += fileSize;
            if (fileCount)
                ++*fileCount;
        }
    }
    return true;
}

// Writes size only on success, so callers set their own default first. A folder reports 0 instead
// of the size of its directory entry.
bool FileSys::GetFileSize64(const char* path, uint64_t* size) {
    if (!path || !size)
        return false;
    struct stat st {};
    if (stat(path, &st) != 0)
        return false;
    *size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    return true;
}
