// File-system helpers: path parts of Windows-style and Linux paths, folder creation and removal,
// copying and moving with filters, listings, time ordering, removal by age, spans and sizes.
#include "Cores/services/FileSys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each test here works on a real folder tree of its own: SetUp makes a fresh directory, the
// helpers fill it from paths relative to that directory, and TearDown removes it. A typical test
// builds a tree with Dir, Touch and Age, calls FileSys with absolute paths from P, and then looks
// at the disk through Exists and Read, which use system calls and streams instead of the code
// under test. Age has to come after the contents are in place, because adding an entry to a folder
// renews that folder's modification time. The path and time-span tests need no such tree and run
// without the fixture.
class FileSysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/orva-filesys-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override {
        // Permissions come back first: a test that stops early can leave a folder without write
        // permission, and an ordinary user could not delete the entries inside it.
        std::string cmd = "chmod -R u+rwx '" + m_dir + "' && rm -rf '" + m_dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    std::string P(const std::string& rel) const { return m_dir + "/" + rel; }

    void Touch(const std::string& rel, const std::string& content = "x") {
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before the next call. An existing file is truncated, and the parent folder must already
        // exist.
        std::ofstream(P(rel), std::ios::binary) << content;
    }
    // A failed ASSERT in a helper returns from the helper only; the calling test is marked as
    // failed but carries on.
    void Dir(const std::string& rel) { ASSERT_EQ(mkdir(P(rel).c_str(), 0777), 0) << rel; }
    // Sets access and modification time to seconds ago.
    void Age(const std::string& rel, int64_t secondsAgo) {
        // A negative secondsAgo gives a time in the future, which RemoveOldByAge uses. The
        // nanoseconds are zero, so the stored times are whole seconds.
        const timespec t{static_cast<time_t>(time(nullptr) - secondsAgo), 0};
        const timespec times[2] = {t, t};
        ASSERT_EQ(utimensat(AT_FDCWD, P(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    bool Exists(const std::string& rel) const {
        struct stat st {};
        // lstat looks at the link itself, so a link counts as existing even when its target is
        // gone, and a removed link is not confused with its target.
        return lstat(P(rel).c_str(), &st) == 0;
    }
    // A file that cannot be opened reads as an empty string, so a comparison with non-empty
    // content also proves that the file exists.
    std::string Read(const std::string& rel) const {
        std::ifstream in(P(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_dir;
};

SYSTEMTIME T(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s = 0,
             uint16_t ms = 0) {
    // The zero in third place is the day of the week, which SYSTEMTIME keeps between month and
    // day; the span tests leave it unset.
    return SYSTEMTIME{y, mo, 0, d, h, mi, s, ms};
}

} // namespace

TEST(FileSysPaths, PartsOfPaths) {
    using Fn = std::function<std::string(const std::string&)>;
    const Fn title = FileSys::GetTitleInPath;
    const Fn ext = FileSys::GetExtension;
    const Fn name = FileSys::GetNameInPath;
    const Fn folder = FileSys::GetPathInAllPath;
    // The const argument selects the form of GetUpperDir that leaves the caller's string alone. A
    // plain std::string variable selects the one that also trims it, as checked further down.
    const Fn upper = [](const std::string& p) { return FileSys::GetUpperDir(p); };
    struct Case {
        const char* fn;
        const Fn* f;
        const char* in;
        const char* out;
    };
    // Only a dot in the last path part starts an extension, and the last such dot counts: "a.b.c"
    // has the title "a.b", while "/my.dir/file" has no extension. A name without a dot has an
    // empty title, not the whole name. Folder results end in a separator and upper-directory
    // results do not, except for the root; both turn backslashes into slashes.
    const Case cases[] = {
        {"title", &title, "C:\\dir\\README", ""},
        {"title", &title, "C:\\dir\\a.b.c", "a.b"},
        {"title", &title, "/var/log/x.vtq", "x"},
        {"ext", &ext, "C:\\my.dir\\file", ""},
        {"ext", &ext, "/my.dir/file", ""},
        {"ext", &ext, "/a/b.VTQ", "VTQ"},
        {"name", &name, "..\\logs\\x.vtq", "x.vtq"},
        {"name", &name, "C:name", "name"},
        {"name", &name, "/abs/dir/", "dir"},
        {"name", &name, "/abs/x:y.vtq", "x:y.vtq"}, // ':' counts only as a drive prefix
        {"folder", &folder, "C:\\dir\\x.vtq", "C:/dir/"},
        {"folder", &folder, "/a/b/x", "/a/b/"},
        {"folder", &folder, "/x", "/"},
        {"folder", &folder, "x", ""},
        {"upper", &upper, "/a/b/c.vtq", "/a/b"},
        {"upper", &upper, "/x", "/"},
        {"upper", &upper, "/", ""},
        {"upper", &upper, "x", ""},
        {"upper", &upper, "a\\b", "a"},
        {"upper", &upper, "C:\\d\\x", "C:/d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ((*c.f)(c.in), c.out) << c.fn << "(" << c.in << ")";

    const std::string cwd = FileSys::GetCurrentDir();
    // Leading "." and ".." are resolved against the process's current directory, unlike the bare
    // "x" in the table, whose upper directory is empty.
    EXPECT_EQ(FileSys::GetUpperDir(std::string("./x")), cwd);
    EXPECT_EQ(FileSys::GetUpperDir(std::string("../x")), FileSys::GetUpperDir(cwd));

    // Passed as a variable, the string is changed too: the leading blanks and trailing separators
    // go, then "/a" is returned as the parent of "/a/b".
    std::string trimmed = "  /a/b///";
    EXPECT_EQ(FileSys::GetUpperDir(trimmed), "/a");
    EXPECT_EQ(trimmed, "/a/b");
    std::string root = "/";
    EXPECT_EQ(FileSys::GetUpperDir(root), "");
    EXPECT_EQ(root, "/"); // the root keeps its separator
}

TEST(FileSysPaths, RootsAbsolutePathsAndExtensions) {
    struct Case {
        const char* path;
        bool root;
        bool abs;
    };
    // IsRoot ignores surrounding blanks and repeated separators, but IsAbsDir looks at the text as
    // given, so " // " is a root and yet not absolute. A drive prefix counts only when it stands
    // alone or a separator follows: "C:" passes both checks, "C:x" neither.
    const Case cases[] = {
        {"/", true, true},     {" // ", true, false}, {"C:", true, true},    {"C:\\", true, true},
        {"/a", false, true},   {"\\a", false, true},  {"C:x", false, false}, {"a:b", false, false},
        {"x/y", false, false}, {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileSys::IsRoot(c.path), c.root) << c.path;
        EXPECT_EQ(FileSys::IsAbsDir(c.path), c.abs) << c.path;
    }

    // A name without an extension gets one appended, as "/d/README" shows, and backslashes in the
    // folder part come back as slashes.
    const std::pair<const char*, const char*> replaced[] = {
        {"/d/x.vtq", "/d/x.lif"},       {"x.vtq", "x.lif"}, // a bare name stays relative
        {"C:\\d\\x.vtq", "C:/d/x.lif"}, {"/d/README", "/d/README.lif"},
        {"/x.vtq", "/x.lif"},
    };
    for (const auto& [in, out] : replaced) {
        std::string p = in;
        FileSys::ReplaceExtension(p, "lif");
        EXPECT_EQ(p, out) << in;
    }
}

TEST_F(FileSysTest, MkDirCreatesEveryMissingParent) {
    // Mixed, doubled and trailing separators in one path must still give the three nested folders
    // a, b and c.
    EXPECT_TRUE(FileSys::MkDir(P("a/b\\c//")));
    EXPECT_TRUE(FileSys::DirExist(P("a/b/c")));
    EXPECT_TRUE(FileSys::MkDir(P("a/b/c"))); // exists already
    // The root is refused although it exists, whereas an existing ordinary folder just above
    // counts as success.
    EXPECT_FALSE(FileSys::MkDir("/"));
    EXPECT_FALSE(FileSys::MkDir("   "));
    Touch("file");
    EXPECT_FALSE(FileSys::MkDir(P("file/sub")));
    EXPECT_TRUE(FileSys::FileExist(P("file")));
    EXPECT_FALSE(FileSys::DirExist(P("file")));

    // The current directory belongs to the whole process, so it is put back before the test ends.
    // The checks in between are EXPECTs, because an ASSERT failing there would skip the restore.
    const std::string cwd = FileSys::GetCurrentDir();
    ASSERT_TRUE(FileSys::SetCurrentDir(m_dir));
    EXPECT_TRUE(FileSys::MkDir("rel/one"));
    EXPECT_TRUE(FileSys::MkDir("./dot/two"));
    ASSERT_TRUE(FileSys::SetCurrentDir(cwd));
    EXPECT_TRUE(FileSys::DirExist(P("rel/one")));
    EXPECT_TRUE(FileSys::DirExist(P("dot/two")));
}

TEST_F(FileSysTest, RmDirKeepsListedFilesAndNeverFollowsLinks) {
    Dir("top");
    Touch("top/a.vtq");
    Touch("top/b.LIF");
    Touch("top/c.txt");
    Dir("top/sub");
    Touch("top/sub/d.vtq");
    Dir("outside");
    Touch("outside/keep.txt");
    ASSERT_EQ(symlink(P("outside").c_str(), P("top/link").c_str()), 0);

    // The list names extensions to keep, compared without regard to case, so "lif" protects b.LIF.
    // It holds for files directly in the folder only, and the call succeeds although the folder
    // itself has to stay.
    EXPECT_TRUE(FileSys::RmDir(P("top"), "vtq|lif", false));
    EXPECT_TRUE(Exists("top/a.vtq"));
    EXPECT_TRUE(Exists("top/b.LIF"));
    EXPECT_FALSE(Exists("top/c.txt"));
    EXPECT_FALSE(Exists("top/sub")); // sub-folders go whole, listed files included
    EXPECT_FALSE(Exists("top/link"));
    EXPECT_TRUE(Exists("outside/keep.txt"));

    // Read-only files and a read-only sub-folder do not stop a full removal.
    Dir("ro");
    Touch("ro/file");
    chmod(P("ro/file").c_str(), 0444);
    Dir("ro/locked");
    Touch("ro/locked/inner");
    // Deleting an entry needs write permission on its folder, not on the file, so for an ordinary
    // user this folder must be made writable before "inner" can go.
    chmod(P("ro/locked").c_str(), 0555);
    EXPECT_TRUE(FileSys::RmDir(P("ro"), false));
    EXPECT_FALSE(Exists("ro"));

    // A link to a folder given as the folder goes itself.
    ASSERT_EQ(symlink(P("outside").c_str(), P("alias").c_str()), 0);
    EXPECT_TRUE(FileSys::RmDir(P("alias"), false));
    EXPECT_FALSE(Exists("alias"));
    EXPECT_TRUE(Exists("outside/keep.txt"));

    // With the flag true only an empty folder may be removed, so keep.txt makes the call fail and
    // nothing is lost.
    EXPECT_FALSE(FileSys::RmDir(P("outside"), true)); // not empty
    EXPECT_TRUE(Exists("outside"));
    // A folder that is already absent counts as removed.
    EXPECT_TRUE(FileSys::RmDir(P("missing"), false));
}

TEST_F(FileSysTest, CopyFilesFiltersAndReportsFailures) {
    Dir("src");
    Touch("src/a.vtq", "A");
    Touch("src/a.lif");
    Touch("src/b.txt");
    Touch("src/README");
    Dir("src/sub");
    Touch("src/sub/c.VTQ");
    Dir("dst");
    Dir("dst/b.txt"); // a folder in the way: this copy fails

    FileSys::PathList copied, failed;
    // "*" also takes files without an extension, such as README, and the exclusion wins over it
    // for a.lif. The copied list holds destination paths, the failed list source paths; a file
    // that is filtered out appears in neither.
    FileSys::CopyFiles(P("src/"), P("dst"), "*", "lif", true, &copied, &failed);
    // Sorting makes the comparison independent of the order in which folders are walked; in byte
    // order the capital R of README comes before the small letters.
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (FileSys::PathList{P("dst/README"), P("dst/a.vtq"), P("dst/sub/c.VTQ")}));
    EXPECT_EQ(failed, (FileSys::PathList{P("src/b.txt")}));
    EXPECT_FALSE(Exists("dst/a.lif"));
    EXPECT_EQ(Read("dst/a.vtq"), "A");
    EXPECT_TRUE(Exists("src/a.vtq"));

    // A destination created for nothing does not stay.
    FileSys::CopyFiles(P("src"), P("empty"), "xyz", "", false, nullptr, nullptr);
    EXPECT_FALSE(Exists("empty"));
    // Include and exclude of the same extension: nothing.
    copied.clear();
    FileSys::CopyFiles(P("src"), P("dst2"), "vtq", "*", false, &copied, nullptr);
    EXPECT_TRUE(copied.empty());
}

TEST_F(FileSysTest, MoveFilesLeavesNoEmptySourceFolder) {
    Dir("src");
    Touch("src/a.vtq", "A");
    Dir("src/sub");
    Touch("src/sub/b.lif", "B");
    FileSys::PathList moved;
    // Files keep their place relative to the source, so src/sub/b.lif arrives as dst/sub/b.lif,
    // and both emptied source folders disappear.
    FileSys::MoveFiles(P("src"), P("dst"), "*", "", true, &moved, nullptr);
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_FALSE(Exists("src"));
    EXPECT_EQ(Read("dst/a.vtq"), "A");
    EXPECT_EQ(Read("dst/sub/b.lif"), "B");

    // With a filter the source folder stays with what was not moved.
    Dir("src2");
    Touch("src2/a.vtq");
    Touch("src2/a.lif");
    FileSys::MoveFiles(P("src2"), P("dst"), "vtq", "", false, nullptr, nullptr);
    EXPECT_TRUE(Exists("src2/a.lif"));
    EXPECT_FALSE(Exists("src2/a.vtq"));
}

TEST_F(FileSysTest, SingleFileCopyAndMove) {
    Touch("a.vtq", "new");
    // The second argument is the destination folder, not a new file name: x/y is created with its
    // parent and the file keeps the name a.vtq.
    EXPECT_TRUE(FileSys::CopyFileW(P("a.vtq"), P("x/y")));
    EXPECT_EQ(Read("x/y/a.vtq"), "new");
    Touch("x/y/a.vtq", "old");
    EXPECT_TRUE(FileSys::CopyFileW(P("a.vtq"), P("x/y")));
    EXPECT_EQ(Read("x/y/a.vtq"), "new"); // replaced
    // Onto itself: refused, and the file keeps its content.
    EXPECT_FALSE(FileSys::CopyFileW(P("a.vtq"), m_dir));
    EXPECT_EQ(Read("a.vtq"), "new");
    EXPECT_FALSE(FileSys::CopyFileW(P("missing"), P("x")));
    // By now x exists as a folder, so this fails because of its kind and not because it is
    // missing.
    EXPECT_FALSE(FileSys::CopyFileW(P("x"), P("z"))); // a folder is no file

    EXPECT_TRUE(FileSys::MoveFileW(P("a.vtq"), P("m")));
    EXPECT_FALSE(Exists("a.vtq"));
    EXPECT_EQ(Read("m/a.vtq"), "new");
}

TEST_F(FileSysTest, ListingsAndLinks) {
    Dir("d");
    Touch("d/a.vtq");
    Touch("d/b.Lif");
    Touch("d/c.txt");
    Dir("d/s.vtq");
    Touch("d/s.vtq/e.vtq");
    Dir("d/s.vtq/t");
    Dir("target");
    Touch("target/f.vtq");
    ASSERT_EQ(symlink(P("target").c_str(), P("d/link").c_str()), 0);

    FileSys::PathList files;
    EXPECT_TRUE(FileSys::EnumFile(P("d") + "//", files, true, "vtq|LIF"));
    // The lists are compared unsorted, so the order by name is part of what is checked. The extra
    // separators given with the folder do not show up in the results, s.vtq itself is left out
    // when recursing, and target/f.vtq is not reached through the link.
    EXPECT_EQ(files, (FileSys::PathList{P("d/a.vtq"), P("d/b.Lif"), P("d/s.vtq/e.vtq")}));
    files.clear();
    // Without recursion a folder whose extension matches is listed too.
    EXPECT_TRUE(FileSys::EnumFile(P("d"), files, false, "vtq"));
    EXPECT_EQ(files, (FileSys::PathList{P("d/a.vtq"), P("d/s.vtq")}));
    files.clear();
    EXPECT_TRUE(FileSys::EnumFile(P("d"), files, false, "|vtq")); // the list ends at ""
    EXPECT_TRUE(files.empty());

    FileSys::PathList folders;
    EXPECT_TRUE(FileSys::EnumFolder(P("d"), folders, true));
    // A link to a folder is listed as a folder, although EnumFile above does not descend into it.
    EXPECT_EQ(folders, (FileSys::PathList{P("d/link"), P("d/s.vtq"), P("d/s.vtq/t")}));
    EXPECT_FALSE(FileSys::EnumFolder(P("d/a.vtq"), folders, false));
    EXPECT_FALSE(FileSys::EnumFile(P("none"), files, false, "*"));
}

TEST_F(FileSysTest, SortByTimeIsStableAndAllOrNothing) {
    Touch("new");
    Touch("old");
    Touch("mid1");
    Touch("mid2");
    Age("new", 10);
    Age("old", 1000);
    Age("mid1", 100);
    Age("mid2", 100);
    // mid2 is placed before mid1 although both have the same age; a stable sort keeps them so,
    // while a tie broken by name would swap them.
    FileSys::PathList list{P("new"), P("mid2"), P("old"), P("mid1")};
    EXPECT_TRUE(FileSys::SortByTime(list, FileSys::WriteTime));
    EXPECT_EQ(list, (FileSys::PathList{P("old"), P("mid2"), P("mid1"), P("new")}));

    // The missing entry stands between two good ones that are also in the wrong order, so a
    // partial sort would show up in the comparison with the saved copy.
    FileSys::PathList withMissing{P("new"), P("missing"), P("old")};
    const FileSys::PathList before = withMissing;
    EXPECT_FALSE(FileSys::SortByTime(withMissing, FileSys::AccessTime));
    EXPECT_EQ(withMissing, before);
}

TEST_F(FileSysTest, RemoveOldByAge) {
    const int64_t day = 86400;
    Dir("logs");
    Dir("logs/twoDays");
    Touch("logs/twoDays/x.vtq");
    Touch("logs/twoDays/y.txt");
    Dir("logs/oneHour");
    // The ages are set last, since creating x.vtq and y.txt would have made the folder new again.
    Age("logs/twoDays", 2 * day);
    Age("logs/oneHour", 3600);
    // The limit is one day in seconds: the folder aged 172800 is cleaned, the one aged 3600 is
    // left. The extension list names what to keep.
    FileSys::RemoveOldFolderByModifiedTime(P("logs"), day, "vtq");
    EXPECT_TRUE(Exists("logs/oneHour"));
    EXPECT_TRUE(Exists("logs/twoDays/x.vtq")); // kept file keeps its folder
    EXPECT_FALSE(Exists("logs/twoDays/y.txt"));

    // Creation time cannot be set: a fresh folder is two days old for a clock two days ahead.
    Dir("fresh");
    Dir("fresh/sub");
    FileSys::RemoveOldFolderByCreationTime(P("fresh"), day, "", time(nullptr));
    EXPECT_TRUE(Exists("fresh/sub"));
    FileSys::RemoveOldFolderByCreationTime(P("fresh"), day, "", time(nullptr) + 2 * day);
    EXPECT_FALSE(Exists("fresh/sub"));

    Dir("files");
    Touch("files/old.vtq");
    Touch("files/old.txt");
    Touch("files/future.vtq");
    Touch("files/young.vtq");
    Dir("files/sub");
    Touch("files/sub/old.vtq");
    Age("files/old.vtq", 2 * day);
    Age("files/old.txt", 2 * day);
    // Two days ahead of the clock gives a negative age, which must not be taken for a very large
    // one.
    Age("files/future.vtq", -2 * day);
    Age("files/sub/old.vtq", 2 * day);
    // Here the extension list selects what to remove, the opposite of the keep list in the folder
    // functions, and case does not matter: old.vtq goes and the equally old old.txt stays.
    FileSys::RemoveOldFileByModifiedTime(P("files"), day, "VTQ");
    EXPECT_FALSE(Exists("files/old.vtq"));
    EXPECT_TRUE(Exists("files/old.txt"));
    EXPECT_TRUE(Exists("files/future.vtq"));
    EXPECT_TRUE(Exists("files/young.vtq"));
    EXPECT_TRUE(Exists("files/sub/old.vtq")); // sub-folders are not searched
}

TEST_F(FileSysTest, EarliestAccessedFileAnywhereBelow) {
    FILETIME earliest{};
    // The starting text shows that the outputs are reset even when no file is found and the call
    // returns false.
    std::string path = "stale";
    Dir("d");
    EXPECT_FALSE(FileSys::FindEarliestAccessedFile(P("d"), earliest, path));
    // All bits set is the largest possible time, so the first file found is earlier than it.
    EXPECT_EQ(earliest.dwLowDateTime, 0xFFFFFFFFu);
    EXPECT_EQ(earliest.dwHighDateTime, 0xFFFFFFFFu);
    EXPECT_EQ(path, "");

    Touch("d/a");
    Dir("d/s");
    Touch("d/s/b");
    Age("d/a", 100);
    Age("d/s/b", 500);
    EXPECT_TRUE(FileSys::FindEarliestAccessedFile(P("d"), earliest, path));
    EXPECT_EQ(path, P("d/s/b"));
    // The high half is widened to 64 bits before the shift; shifting a 32-bit value by 32 would be
    // undefined.
    const uint64_t ft = (uint64_t{earliest.dwHighDateTime} << 32) | earliest.dwLowDateTime;
    // FILETIME counts 100-nanosecond steps from 1601, hence the 11644473600 seconds between 1601
    // and 1970 and the factor of ten million steps per second.
    EXPECT_EQ(ft, static_cast<uint64_t>(time(nullptr) - 500 + 11644473600LL) * 10000000u);

    // The oldest file is searched for below the folder as well, so d/s/b with an age of 500
    // seconds goes before d/a with 100.
    EXPECT_TRUE(FileSys::DeleteOldestFile(P("d")));
    EXPECT_FALSE(Exists("d/s/b"));
    EXPECT_TRUE(Exists("d/a"));
}

TEST_F(FileSysTest, FileTimesAsLocalTime) {
    Touch("f");
    Age("f", 0);
    const time_t written = time(nullptr);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileSys::GetFileModifiedTime(P("f"), st));
    std::tm tm{};
    localtime_r(&written, &tm);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 stand for January 2024.
    EXPECT_EQ(st.wYear, tm.tm_year + 1900);
    EXPECT_EQ(st.wMonth, tm.tm_mon + 1);
    EXPECT_EQ(st.wDay, tm.tm_mday);
    EXPECT_EQ(st.wHour, tm.tm_hour);
    EXPECT_EQ(st.wMinute, tm.tm_min);
    EXPECT_EQ(st.wSecond, tm.tm_sec);
    // Zero because Age stores whole seconds.
    EXPECT_EQ(st.wMilliseconds, 0);
    EXPECT_TRUE(FileSys::GetFileCreationTime(P("f"), st));
    EXPECT_TRUE(FileSys::GetFileSystemTime(m_dir, st, FileSys::AccessTime)); // folders too
    // The file exists, so the failure comes from 3 not being a valid choice of time.
    EXPECT_FALSE(FileSys::GetFileSystemTime(P("f"), st, 3));
    EXPECT_FALSE(FileSys::GetFileAccessTime(P("missing"), st));
}

TEST(FileSysTimes, Spans) {
    const SYSTEMTIME a = T(2024, 1, 1, 0, 0);
    const SYSTEMTIME b = T(2024, 1, 2, 23, 59);
    // The two times are 47 hours 59 minutes apart. Each unit drops its unfinished part, giving 1
    // day, 47 hours and 2879 minutes; with the arguments swapped the span is negative.
    EXPECT_EQ(FileSys::GetTimeSpanDays(a, b), 1);
    EXPECT_EQ(FileSys::GetTimeSpanHours(a, b), 47);
    EXPECT_EQ(FileSys::GetTimeSpanMinutes(a, b), 47 * 60 + 59);
    EXPECT_EQ(FileSys::GetTimeSpanMilliSeconds(b, a), -(47 * 60 + 59) * 60000LL);
    // The span is -1500 milliseconds; rounding down would give -2.
    EXPECT_EQ(FileSys::GetTimeSpanSeconds(T(2024, 1, 1, 0, 0, 1, 500), T(2024, 1, 1, 0, 0, 0)),
              -1); // truncated towards zero
    // 2024 is a leap year, so the next day is 29 February and only 2 milliseconds lie between the
    // two times.
    EXPECT_EQ(FileSys::GetTimeSpanMilliSeconds(T(2024, 2, 28, 23, 59, 59, 999),
                                               T(2024, 2, 29, 0, 0, 0, 1)),
              2);
    // 13 days and 23 hours are one hour short of two weeks.
    EXPECT_EQ(FileSys::GetTimeSpanWeeks(T(2024, 1, 1, 0, 0), T(2024, 1, 14, 23, 0)), 1);
    // A year is counted as 365 days: these dates are 730 days apart, which gives 2 although the
    // second calendar year is not over. The next case has 364 days and gives 0.
    EXPECT_EQ(FileSys::GetTimeSpanYears(T(2023, 1, 1, 0, 0), T(2024, 12, 31, 0, 0)), 2);
    EXPECT_EQ(FileSys::GetTimeSpanYears(T(2023, 1, 1, 0, 0), T(2023, 12, 31, 0, 0)), 0);
    // Times that are no calendar time give 0.
    EXPECT_EQ(FileSys::GetTimeSpanMilliSeconds(T(2024, 13, 1, 0, 0), b), 0);
    EXPECT_EQ(FileSys::GetTimeSpanMilliSeconds(a, T(2023, 2, 29, 0, 0)), 0);
    // The year 1600 lies before the start of FILETIME in 1601, so it cannot be converted.
    EXPECT_EQ(FileSys::GetTimeSpanMilliSeconds(T(1600, 12, 31, 0, 0), b), 0);
}

TEST_F(FileSysTest, Sizes) {
    Touch("a", std::string(1000, 'a'));
    Dir("s");
    Touch("s/b", std::string(24, 'b'));
    ASSERT_EQ(symlink(P("s").c_str(), P("link").c_str()), 0);
    EXPECT_EQ(FileSys::GetFileSize(P("a")), 1000u);
    // A missing file cannot be told from an empty one by this result.
    EXPECT_EQ(FileSys::GetFileSize(P("missing")), 0u);
    // Only the 1000 bytes of file a count; the folder entries add nothing of their own.
    EXPECT_EQ(FileSys::GetFolderSize(m_dir, false), 1000u);
    // 1000 and 24 bytes make 1024; following the link would count s/b twice and give 1048.
    EXPECT_EQ(FileSys::GetFolderSize(m_dir + "/", true), 1024u); // the link is not followed
    EXPECT_GT(FileSys::GetFolderSize("/", false), 0u);
}
