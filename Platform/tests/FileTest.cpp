// Files: 64-bit offsets on a sparse file, creation and truncation, I/O errors, the share modes
// inside the process and the advisory locks other processes see.
#include "Platform/File.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

using Platform::File;
using Platform::FileException;

namespace {

// Exercises File on real files: offsets beyond 32 bits, creation, errors and sharing. The fixture
// gives each test its own temporary folder, and MakeFile puts known bytes at m_path. The sharing
// tests draw on the mode constants below: pairs of File objects show the rule inside the process,
// and raw flock calls on separate descriptors show what other processes meet.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it has to be a writable array.
        char tmpl[] = "/tmp/orva-file-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_path = m_dir + "/a.bin";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + m_dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Replaces earlier content, so a loop can call it for every case. It closes the file before
    // returning; an open handle would get in the way of the share modes under test.
    void MakeFile(const std::string& content) {
        File f;
        ASSERT_TRUE(f.Open(m_path, File::modeReadWrite | File::modeCreate));
        f.Write(content.data(), content.size());
        f.Close();
    }

    std::string Content() {
        File f;
        EXPECT_TRUE(f.Open(m_path, File::modeRead | File::shareDenyNone));
        std::string s(static_cast<size_t>(f.GetLength()), '\0');
        EXPECT_EQ(f.Read(s.data(), s.size()), s.size());
        return s;
    }

    std::string m_dir;
    std::string m_path;
};

// The open modes the log and index files use.
constexpr unsigned kLogWriter = File::modeReadWrite | File::shareDenyWrite | File::modeCreate;
// Denies nothing, so it can stand beside a writer.
constexpr unsigned kLogReader = File::modeRead | File::shareDenyNone;
// Denies nothing itself, but it writes, so an open that denies writing keeps it out.
constexpr unsigned kLogRewrite = File::modeReadWrite | File::shareDenyNone;
// Names no share flag, which shuts out readers as well as writers.
constexpr unsigned kIndexWriter = File::modeReadWrite | File::modeCreate;
// Lets other readers in and keeps writers out.
constexpr unsigned kIndexReader = File::modeRead | File::shareDenyWrite;

} // namespace

TEST_F(FileTest, SeeksBeyondTwoGigabytesOnASparseFile) {
    File f;
    ASSERT_TRUE(f.Open(m_path, File::modeReadWrite | File::modeCreate));
    const uint64_t far = (1ull << 32) + 12345; // past both the 31-bit and the 32-bit limit
    // The offset is 4294979641; cut to 32 bits it would come back as 12345. The gap before it is a
    // hole that takes up little disk space.
    EXPECT_EQ(f.Seek(static_cast<int64_t>(far), File::begin), far);
    f.Write("tail", 4);
    EXPECT_EQ(f.GetLength(), far + 4);
    EXPECT_EQ(f.GetPosition(), far + 4);

    EXPECT_EQ(f.Seek(-4, File::end), far);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 4u); // fewer at the end of the file
    EXPECT_EQ(std::string(buf, 4), "tail");

    // This offset lies inside the hole, which reads as zeros.
    EXPECT_EQ(f.Seek(static_cast<int64_t>(1ull << 31), File::begin), 1ull << 31);
    EXPECT_EQ(f.Read(buf, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));

    f.SetLength(1ull << 31);
    EXPECT_EQ(f.GetLength(), 1ull << 31);
    // The four-byte read left the position here, so it now stands past the new end.
    EXPECT_EQ(f.GetPosition(), (1ull << 31) + 4); // the position does not move
    EXPECT_THROW(f.Seek(-1, File::begin), FileException);
}

TEST_F(FileTest, CreateTruncatesUnlessTold) {
    MakeFile("content");
    File f;
    ASSERT_TRUE(f.Open(m_path, File::modeReadWrite | File::modeCreate | File::modeNoTruncate));
    EXPECT_EQ(f.GetLength(), 7u);
    f.Close();
    ASSERT_TRUE(f.Open(m_path, File::modeReadWrite | File::modeCreate));
    EXPECT_EQ(f.GetLength(), 0u);
    f.Close();

    int error = 0;
    // A failed open reports through its result and the error argument, while failed reads, writes
    // and seeks throw.
    EXPECT_FALSE(f.Open(m_dir + "/missing", File::modeRead, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(f.IsOpen());
}

TEST_F(FileTest, FailuresThrow) {
    MakeFile("x");
    File f;
    // Even a read of zero bytes throws, so a closed file is not passed over as nothing to do.
    EXPECT_THROW(f.Read(nullptr, 0), FileException); // not open
    ASSERT_TRUE(f.Open(m_path, kLogReader));
    try {
        f.Write("y", 1);
        FAIL() << "a write to a read-only file must throw";
    } catch (const FileException& e) {
        // The code the system gives for writing to a descriptor opened only for reading.
        EXPECT_EQ(e.code().value(), EBADF);
    }
    File full;
    ASSERT_TRUE(full.Open("/dev/full", File::modeWrite | File::shareDenyNone));
    EXPECT_THROW(full.Write("z", 1), FileException);
}

TEST_F(FileTest, ShareModesInsideTheProcess) {
    struct Case {
        const char* what;
        unsigned first;
        unsigned second;
        bool allowed;
    };
    // An open succeeds when neither side denies what the other wants to do. A log writer denies
    // writing, so a reader may join it but a header rewrite may not. A log reader denies nothing
    // and only reads, so a writer may follow it. An index reader denies writing and so turns a log
    // writer away.
    const Case cases[] = {
        {"second writer of a log", kLogWriter, kLogWriter | File::modeNoTruncate, false},
        {"reader of a log being written", kLogWriter, kLogReader, true},
        {"header rewrite while a writer records", kLogWriter, kLogRewrite, false},
        {"writer of a log being read", kLogReader, kLogWriter | File::modeNoTruncate, true},
        {"two readers", kLogReader, kLogReader, true},
        {"index reader while its writer has it", kIndexWriter, kIndexReader, false},
        {"index writer while it is read", kIndexReader, kIndexWriter, false},
        {"two index readers", kIndexReader, kIndexReader, true},
        {"log writer over an index reader", kIndexReader, kLogWriter | File::modeNoTruncate, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeFile("0123456789");
        File first;
        File second;
        // Keeps the ten bytes of MakeFile, which the length check after a refusal counts.
        ASSERT_TRUE(first.Open(m_path, c.first | File::modeNoTruncate));
        int error = 0;
        EXPECT_EQ(second.Open(m_path, c.second, &error), c.allowed);
        if (!c.allowed) {
            // Among the refused rows only the second open with kIndexWriter asks for truncation,
            // so sharing has to be decided before the file is cut.
            EXPECT_EQ(error, File::kSharingViolation);
            // A refused truncating open must not have cut the file.
            EXPECT_EQ(first.GetLength(), 10u);
            // The same open must now succeed, which shows that Close gives up the claim and that
            // nothing else caused the refusal.
            first.Close();
            EXPECT_TRUE(second.Open(m_path, c.second, &error)) << "allowed once the first closed";
        }
    }
}

TEST_F(FileTest, LocksSeenByOtherProcesses) {
    MakeFile("data");
    // Another process's descriptor: flock conflicts between open file descriptions, so a
    // separate open() stands for one.
    auto otherCanLock = [&](int op) {
        // Closing this descriptor drops any lock it won, so one probe cannot affect the next.
        // LOCK_NB makes a conflict fail at once instead of waiting for f.
        const int fd = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool ok = flock(fd, op | LOCK_NB) == 0;
        close(fd);
        return ok;
    };
    struct Case {
        const char* what;
        unsigned flags;
        bool sharedAllowed;
        bool exclusiveAllowed;
    };
    // The two answers reveal the lock File holds: both refused means exclusive, only shared
    // allowed means shared, both allowed means none. A header rewrite writes, yet holds just a
    // shared lock.
    const Case cases[] = {
        {"log writer", kLogWriter | File::modeNoTruncate, false, false},
        {"index writer", kIndexWriter | File::modeNoTruncate, false, false},
        {"index reader", kIndexReader, true, false},
        {"header rewrite", kLogRewrite, true, false},
        {"log reader", kLogReader, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        File f;
        ASSERT_TRUE(f.Open(m_path, c.flags));
        EXPECT_EQ(otherCanLock(LOCK_SH), c.sharedAllowed);
        EXPECT_EQ(otherCanLock(LOCK_EX), c.exclusiveAllowed);
    }

    // A writer in another process: a second writer and a header rewrite are refused, a plain
    // reader is not.
    const int other = open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    // Locks with raw flock, past File, so the refusals below must come from the advisory lock and
    // not from the share modes kept inside the process.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    File f;
    int error = 0;
    EXPECT_FALSE(f.Open(m_path, kLogWriter | File::modeNoTruncate, &error));
    EXPECT_EQ(error, File::kSharingViolation);
    // Even the shared lock of a rewrite conflicts with the exclusive one held here; the plain
    // reader takes no lock and passes.
    EXPECT_FALSE(f.Open(m_path, kLogRewrite, &error));
    EXPECT_TRUE(f.Open(m_path, kLogReader, &error));
    close(other);
}
