// The online lock: inside the home, owner only, one holder per home whatever its spelling, and
// a lock file that cannot be made refuses the start with the file and the reason.
#include "ORVA/SingleInstanceGuard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using EResult = CSingleInstanceGuard::EResult;

namespace {

// Each test gets a fresh temporary root with a home folder inside, and takes guards on that home
// through Acquire. The outcome is read from the returned EResult, IsHeld and Error, and the lock
// file itself is looked at on disk. The root lies one level above the home, so a second home, an
// alias or a link target can sit beside it and go with it in TearDown. How long a guard object
// lives decides how long its lock is expected to last.
class SingleInstanceGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orva-guard-XXXXXX";
        // mkdtemp writes the real name over the X's, so the pattern has to be a writable array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        m_home = (m_root / "home").string();
        fs::create_directory(m_home);
    }
    void TearDown() override { fs::remove_all(m_root); }

    static unsigned Mode(const std::string& path) {
        struct stat info {};
        // lstat looks at a link itself, not its target. A file that is missing gives 0, which
        // cannot pass for 0600.
        return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    fs::path m_root;
    std::string m_home;
};

} // namespace

TEST_F(SingleInstanceGuardTest, LockLivesInTheHomeForItsOwnerOnly) {
    const std::string lock = CSingleInstanceGuard::LockPathFor(m_home);
    EXPECT_EQ(lock, m_home + "/temp/ORVA-Online.lock");
    {
        // The inner block ends this guard before another one asks for the same home below.
        CSingleInstanceGuard guard;
        ASSERT_EQ(guard.Acquire(m_home), EResult::ACQUIRED); // temp/ made on the way
        EXPECT_TRUE(guard.IsHeld());
        EXPECT_TRUE(guard.Error().empty());
        EXPECT_TRUE(fs::is_regular_file(lock));
        EXPECT_EQ(Mode(lock), 0600u);
    }
    // A lock file left open to everyone is closed to them again.
    ASSERT_EQ(chmod(lock.c_str(), 0666), 0);
    CSingleInstanceGuard guard;
    EXPECT_EQ(guard.Acquire(m_home), EResult::ACQUIRED);
    EXPECT_EQ(Mode(lock), 0600u);
}

TEST_F(SingleInstanceGuardTest, OneHolderPerHomeWhateverItsSpelling) {
    const std::string other = (m_root / "other").string();
    fs::create_directory(other);
    fs::create_directory_symlink(m_home, m_root / "alias");

    // Held by pointer so that the test can end the first holder while the others live on.
    auto first = std::make_unique<CSingleInstanceGuard>();
    ASSERT_EQ(first->Acquire(m_home), EResult::ACQUIRED);
    EXPECT_EQ(first->Acquire(m_home), EResult::ACQUIRED); // asking again keeps it

    // The strings differ but lead to one directory, so comparing paths as text would miss the
    // clash. Both guards live in this process, so the lock must also exclude within one process.
    for (const std::string& spelling :
         {m_home, m_home + "/", m_home + "/./", (m_root / "alias").string()}) {
        CSingleInstanceGuard second;
        EXPECT_EQ(second.Acquire(spelling), EResult::HELD_ELSEWHERE) << spelling;
        EXPECT_FALSE(second.IsHeld());
    }
    CSingleInstanceGuard elsewhere;
    EXPECT_EQ(elsewhere.Acquire(other), EResult::ACQUIRED);

    first.reset();
    CSingleInstanceGuard next;
    EXPECT_EQ(next.Acquire(m_home), EResult::ACQUIRED);
}

TEST_F(SingleInstanceGuardTest, LockThatCannotBeMadeRefusesWithFileAndReason) {
    const std::string temp = m_home + "/temp";
    const std::string lock = CSingleInstanceGuard::LockPathFor(m_home);
    const std::string victim = (m_root / "victim").string();
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* reason;
    };
    // The first four reasons are the system's texts for ENOTDIR, ENOENT, ELOOP and EISDIR; the
    // last is no errno text.
    const Case cases[] = {
        {"temp is a file", [&] { std::ofstream(temp) << "x"; }, "Not a directory"},
        {"home is missing", [&] { fs::remove(m_home); }, "No such file or directory"},
        {"lock is a link",
         [&] {
             fs::create_directory(temp);
             fs::create_symlink(victim, lock);
         },
         "Too many levels of symbolic links"},
        {"lock is a folder", [&] { fs::create_directories(lock); }, "Is a directory"},
        {"lock is a pipe",
         [&] {
             fs::create_directory(temp);
             ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
         },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty home, as the one before may have removed it or blocked
        // temp.
        fs::remove_all(m_root);
        fs::create_directories(m_home);
        c.prepare();
        CSingleInstanceGuard guard;
        EXPECT_EQ(guard.Acquire(m_home), EResult::FAILED);
        EXPECT_FALSE(guard.IsHeld());
        // The lock path is expected even when the obstacle is a folder above it.
        EXPECT_NE(guard.Error().find(lock), std::string::npos) << guard.Error();
        EXPECT_NE(guard.Error().find(c.reason), std::string::npos) << guard.Error();
        EXPECT_FALSE(fs::exists(victim)) << "created through the link";
    }
}
