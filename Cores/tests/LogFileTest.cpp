// Log files: writing, reading back, switching modes, continuing (cut logs cut back), header
// rewrites that keep the records, unfinished and damaged logs, 32-bit seeks on a large sparse
// file, merges and sharing.
#include "Cores/logfile/LogFile.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogDescrFile.h"
#include "Cores/tests/TraceTestSupport.h"
#include "Platform/Archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using Platform::Archive;
using Platform::ArchiveException;
using Platform::BufferedFileStream;
using Platform::File;
using Platform::MemoryStream;
using Bytes = std::vector<uint8_t>;

namespace {

// The fields a round trip is compared by. Flag and target time are left out and checked on their
// own.
struct Rec {
    int32_t direction;
    int32_t device;
    std::string payload;
    uint64_t number;
};

class TraceLogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/orva-logfile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        m_path = m_dir + "/a.vtq";
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + m_dir + "'").c_str()), 0); }

    // Writes one record at the log's current position. The archive and its buffer end with this
    // call, so the record is in the file when the next step asks for the position or opens the
    // file a second time. An empty payload gives a record of length 0.
    static void Append(CLogFile& log, const Rec& r) {
        std::vector<uint8_t> data(r.payload.begin(), r.payload.end());
        CKEVOMessage m(1, r.direction, r.device, data.data(), static_cast<int>(data.size()), 0x1234,
                       1);
        m.m_MessageNumber = r.number;
        m.m_Flag = 7;
        Archive ar(std::make_unique<BufferedFileStream>(log), Archive::kStore);
        m.Serialize(ar);
    }

    void WriteLog(const std::vector<Rec>& records, const std::string& description = "") {
        CLogFile log;
        // The flags choose the mode: 1, 1, 0 starts a new log, 1, 0, 0 continues an existing one
        // and 0, 0, 1 reads.
        ASSERT_EQ(log.Open(m_path, 1, 1, 0), 1);
        for (const Rec& r : records)
            Append(log, r);
        // Close writes the header, so the description and the device must be set before it.
        log.SetFileDescription(description);
        // As the recorder does; a header without it gains the device-0 default when loaded.
        log.GetLogFileHeader()->SetDeviceInf(CDevInf(0, PROTOCOL_DIAG, "0x00000001", "0x2"));
        log.Close();
    }

    // Reads from the current position up to the header, so a second pass needs a Seek to 4 first.
    // An ArchiveException from a damaged record passes through to the caller.
    std::vector<Rec> ReadAll(CLogFile& log) {
        std::vector<Rec> out;
        CKEVOMessage m;
        while (log.GetNextMessage(m)) {
            // Null for a record without payload, which must not reach the string constructor
            // below.
            const char* p = reinterpret_cast<const char*>(m.GetPayload());
            out.push_back({m.m_Direction, m.m_Device,
                           p ? std::string(p, static_cast<size_t>(m.GetLength())) : "",
                           m.m_MessageNumber});
        }
        return out;
    }

    Bytes FileBytes() const {
        std::ifstream in(m_path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void SetFileBytes(const Bytes& b) const {
        std::ofstream(m_path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    // Copies the bytes in host order, which matches the file's low byte first on a little-endian
    // machine. Four bytes must exist from the given place on.
    static uint32_t Word(const Bytes& b, size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    }

    std::string m_dir;
    std::string m_path;
};

// Lets EXPECT_EQ compare whole vectors of records.
bool operator==(const Rec& a, const Rec& b) {
    return a.direction == b.direction && a.device == b.device && a.payload == b.payload &&
           a.number == b.number;
}

// Payloads of 13, 0 and 5000 bytes, so the records take 62, 49 and 5049 bytes, 5160 together.
// Behind the offset word that puts the header at 5164.
const std::vector<Rec> kThree = {
    {1, 0, "first payload", 10}, {3, 0, "", 11}, {1, 2, std::string(5000, 'z'), 12}};

// 49 is the fixed part of a record: 28 bytes before the payload (direction, device, 16 bytes,
// length) and 21 behind it, as RecordLayout spells out.
uint64_t RecordBytes(const std::vector<Rec>& records) {
    uint64_t n = 0;
    for (const Rec& r : records)
        n += 49 + r.payload.size();
    return n;
}

// One record laid out by hand; the payload may be shorter than length says.
Bytes RecordLayout(int32_t length, const std::string& payload, uint64_t number) {
    // Length and payload are given separately so that a test can make them disagree. With "abc"
    // and length 3 the record has 28 + 3 + 21 = 52 bytes.
    Bytes b;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(1); // direction
    u32(0); // device
    for (int i = 0; i < 16; ++i)
        b.push_back(0);
    // A negative length keeps its bit pattern: -5 is stored as 0xFFFFFFFB.
    u32(static_cast<uint32_t>(length));
    b.insert(b.end(), payload.begin(), payload.end());
    u32(0x7FE);
    u32(static_cast<uint32_t>(number));
    u32(static_cast<uint32_t>(number >> 32));
    u32(1);
    u32(0x1234);
    b.push_back(0);
    return b;
}

// Serialised by the header class itself, so the hand-made logs follow its format when that
// changes.
Bytes HeaderBytes() {
    CLogFileHeaderEx h;
    MemoryStream ms;
    Archive ar(ms, Archive::kStore);
    h.Serialize(ar);
    return ms.Data();
}

// A complete log from record layouts: offset word, records, header.
Bytes LogLayout(const std::vector<Bytes>& records) {
    // The first word is reserved as zeros and filled in once the records are in place, because it
    // holds the offset of the header behind them. Records of 52 and 54 bytes give 4 + 106 = 110.
    Bytes b(4, 0);
    for (const Bytes& r : records)
        b.insert(b.end(), r.begin(), r.end());
    const uint32_t offset = static_cast<uint32_t>(b.size());
    std::memcpy(b.data(), &offset, 4);
    const Bytes h = HeaderBytes();
    b.insert(b.end(), h.begin(), h.end());
    return b;
}

// The peak of the whole process, in kB on Linux. It does not fall again, so just the difference
// between two calls says something.
long PeakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST_F(TraceLogFileTest, NewLogWithoutRecords) {
    // Close keeps a log without records and puts its header right behind the offset word;
    // SwitchToRead deletes such a log instead.
    WriteLog({});
    const Bytes b = FileBytes();
    ASSERT_GT(b.size(), 4u);
    EXPECT_EQ(Word(b, 0), 4u);
    CLogFile log;
    ASSERT_EQ(log.Open(m_path, 0, 0, 1), 1);
    EXPECT_EQ(log.GetHeaderPosition(), 4u);
    EXPECT_EQ(log.GetLogFileHeader()->GetHeaderVersion(), "0.7");
    CKEVOMessage m;
    EXPECT_EQ(log.GetNextMessage(m), 0);
}

TEST_F(TraceLogFileTest, RecordsComeBackAndStopAtTheHeader) {
    WriteLog(kThree, "three records");
    CLogFile log;
    ASSERT_EQ(log.Open(m_path, 0, 0, 1), 1);
    // Opening has read the header at the far end, yet leaves the position at the first record.
    EXPECT_EQ(log.GetPosition(), 4u);
    EXPECT_EQ(log.GetHeaderPosition(), 4 + RecordBytes(kThree));
    EXPECT_EQ(log.GetFileDescription(), "three records");
    CKEVOMessage m;
    ASSERT_EQ(log.GetNextMessage(m), 1);
    EXPECT_EQ(m.m_Flag, 7);
    EXPECT_EQ(m.m_TargetTs, 0x1234u);
    ASSERT_EQ(log.GetNextMessage(m), 1);
    EXPECT_EQ(m.GetPayload(), nullptr); // payload length 0: no buffer
    ASSERT_EQ(log.GetNextMessage(m), 1);
    // The header offset is the end mark for reading. At that position GetNextMessage answers 0
    // instead of taking header bytes for a record.
    EXPECT_EQ(log.GetPosition(), log.GetHeaderPosition());
    EXPECT_EQ(log.GetNextMessage(m), 0);

    log.Seek(4, File::begin);
    EXPECT_EQ(ReadAll(log), kThree);
    // A seek to a record offset from the index reads that record.
    log.Seek(static_cast<int32_t>(4 + 49 + kThree[0].payload.size() + 49), File::begin);
    // 4 + 62 + 49 = 115 is where the third record starts.
    EXPECT_EQ(ReadAll(log), std::vector<Rec>{kThree[2]});
}

TEST_F(TraceLogFileTest, SwitchToRead) {
    CLogFile empty;
    ASSERT_EQ(empty.Open(m_path, 1, 1, 0), 1);
    // With nothing to read the switch answers 0 and removes the file, which is why the same path
    // can be started afresh below.
    EXPECT_EQ(empty.SwitchToRead(), 0);
    struct stat st {};
    EXPECT_NE(stat(m_path.c_str(), &st), 0) << "a log without records is deleted";

    CLogFile log;
    ASSERT_EQ(log.Open(m_path, 1, 1, 0), 1);
    for (const Rec& r : kThree)
        Append(log, r);
    EXPECT_EQ(log.SwitchToRead(), 1);
    EXPECT_EQ(log.SwitchToRead(), 0); // only in write mode
    // The switch stays behind the last record, so reading at once finds nothing until the caller
    // seeks back to 4.
    EXPECT_EQ(log.GetPosition(), log.GetHeaderPosition());
    CKEVOMessage m;
    EXPECT_EQ(log.GetNextMessage(m), 0);
    log.Seek(4, File::begin);
    EXPECT_EQ(ReadAll(log), kThree);
    // Set after the switch to reading, the anchor still reaches the file, because Close rewrites a
    // changed header in read mode too.
    log.SetAnchorPosition(4);
    log.Close();

    CLogFile again;
    ASSERT_EQ(again.Open(m_path, 0, 0, 1), 1);
    EXPECT_EQ(again.GetAnchorPosition(), 4u);
    EXPECT_EQ(ReadAll(again), kThree);
}

TEST_F(TraceLogFileTest, ReadingCloseRewritesOnlyAChangedHeader) {
    WriteLog(kThree);
    const Bytes before = FileBytes();
    {
        CLogFile log;
        ASSERT_EQ(log.Open(m_path, 0, 0, 1), 1);
        // Reading every record must not count as a change to the header.
        ReadAll(log);
        log.Close();
    }
    EXPECT_EQ(FileBytes(), before);

    const std::string text = "a bookmark with a longer text";
    {
        CLogFile log;
        ASSERT_EQ(log.Open(m_path, 0, 1, 0), 1); // reading with write access
        log.GetBookmarks().emplace_back(4, text);
        log.Close();
    }
    const Bytes after = FileBytes();
    const size_t records = 4 + RecordBytes(kThree);
    // One bookmark adds five bytes and its text, here 5 + 29 = 34. All growth is in the header,
    // behind the records.
    EXPECT_EQ(after.size(), before.size() + 4 + 1 + text.size());
    EXPECT_TRUE(
        std::equal(before.begin(), before.begin() + static_cast<long>(records), after.begin()))
        << "the offset word and the records stay";

    CLogFile log;
    ASSERT_EQ(log.Open(m_path, 0, 0, 1), 1);
    EXPECT_TRUE(log.IsBookmark(4));
    // The shorter header must also cut the file. If the last 34 bytes of the longer one stayed,
    // the comparison with the first bytes would fail.
    log.GetBookmarks().clear();
    log.Close(); // shrinks back
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(TraceLogFileTest, UnfinishedLogKeepsItsBytesThroughReadingAndIndexing) {
    {
        // The block ends the writer's life without Close, which leaves records behind an offset
        // word that was not filled in.
        CLogFile writer;
        ASSERT_EQ(writer.Open(m_path, 1, 1, 0), 1);
        for (const Rec& r : kThree)
            Append(writer, r);
        // The recorder ends without Close: no header, offset word 0.
    }
    const Bytes before = FileBytes();
    ASSERT_EQ(Word(before, 0), 0u);
    {
        CLogFile log;
        ASSERT_EQ(log.Open(m_path, 0, 1, 0), 1);
        CKEVOMessage m;
        EXPECT_EQ(log.GetNextMessage(m), 0);
        // The edit changes the header, so Close has a reason to write it. With an offset of 0
        // there is no place for it: writing there would run over the offset word and the records.
        log.GetBookmarks().emplace_back(4, "edit");
        log.Close();
    }
    EXPECT_EQ(FileBytes(), before);
    // Its records lie beyond a header offset of 0, where a reader sees none: no index opens,
    // so building one fails rather than answering success.
    CLogDescrFile index("test");
    EXPECT_EQ(index.CreateFromLog(m_path, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(FileBytes(), before);

    // Continuing it keeps every record and appends behind them.
    {
        CLogFile log;
        // Here the offset 0 does not hide the records: the new one goes behind the last whole
        // record, and Close adds the header and its offset, so the log becomes complete.
        ASSERT_EQ(log.Open(m_path, 1, 0, 0), 1);
        Append(log, {1, 0, "more", 13});
        log.Close();
    }
    CLogFile log;
    ASSERT_EQ(log.Open(m_path, 0, 0, 1), 1);
    std::vector<Rec> all = kThree;
    all.push_back({1, 0, "more", 13});
    EXPECT_EQ(ReadAll(log), all);
}

TEST_F(TraceLogFileTest, ContinuingAndSwitchingToWriteDropTheOldHeader) {
    WriteLog(kThree, "kept description");
    {
        CLogFile log;
        ASSERT_EQ(log.Open(m_path, 1, 0, 0), 1); // continue
        // The old header is held in memory, so its description survives although new records take
        // its place in the file.
        EXPECT_EQ(log.GetFileDescription(), "kept description");
        Append(log, {1, 0, "fourth", 13});
        log.Close();
    }
    {
        CLogFile log;
        ASSERT_EQ(log.Open(m_path, 0, 0, 1), 1);
        // Works from a plain reading open. The second call answers 0 because the log is in write
        // mode by then.
        EXPECT_EQ(log.SwitchToWrite(), 1);
        EXPECT_EQ(log.SwitchToWrite(), 0);
        EXPECT_EQ(log.GetPosition(), log.GetHeaderPosition()); // behind the last record
        Append(log, {1, 0, "fifth", 14});
        log.Close();
    }
    const Bytes b = FileBytes();
    std::vector<Rec> all = kThree;
    all.push_back({1, 0, "fourth", 13});
    all.push_back({1, 0, "fifth", 14});
    // 5160 bytes for the first three records, 55 for "fourth" and 54 for "fifth" give 4 + 5269 =
    // 5273.
    EXPECT_EQ(Word(b, 0), 4 + RecordBytes(all));
    // One header, running from the offset to the end of the file.
    MemoryStream tail(Bytes(b.begin() + Word(b, 0), b.end()));
    Archive ar(tail, Archive::kLoad);
    CLogFileHeaderEx header;
    header.Serialize(ar);
    // No bytes left means that no remains of the older header lie behind the new one.
    EXPECT_EQ(ar.BytesLeft(), 0u);
    CLogFile log;
    ASSERT_EQ(log.Open(m_path, 0, 0, 1), 1);
    EXPECT_EQ(ReadAll(log), all);
    EXPECT_EQ(log.GetFileDescription(), "kept description");
}

TEST_F(TraceLogFileTest, ContinuingACutLogCutsItBackToItsLastWholeRecord) {
    const Bytes first = RecordLayout(3, "abc", 1);
    const Bytes second = RecordLayout(5, "hello", 2);
    // Each row is a log of two whole records and a piece of a third, continued in one of two ways.
    // method is the one whose message must report the cut.
    struct Case {
        const char* what;
        Bytes cut;          // what follows the whole records
        bool complete;      // the cut record stands before a header the offset word points at
        bool switchToWrite; // continued from a reading open, else by a continuing open
        const char* method;
    };
    // 30 bytes are the 28 before the payload and two of its five characters.
    const Bytes cutPayload(second.begin(), second.begin() + 30);
    // 10 bytes end inside the fixed part, before the length, so the record cannot even tell its
    // size.
    const Bytes cutFixedPart(second.begin(), second.begin() + 10);
    const Case cases[] = {
        {"unfinished, cut in the payload", cutPayload, false, false, "Open"},
        {"unfinished, cut in the fixed part", cutFixedPart, false, false, "Open"},
        {"unfinished, from reading", cutPayload, false, true, "SwitchToWrite"},
        {"complete, cut before the header", cutPayload, true, false, "Open"},
        {"complete, from reading", cutFixedPart, true, true, "SwitchToWrite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A complete file gets its offset word and header from LogLayout, an unfinished one starts
        // with a zero word and ends with the cut record.
        Bytes file = c.complete ? LogLayout({first, second, c.cut}) : Bytes(4, 0);
        if (!c.complete) {
            for (const Bytes& r : {first, second, c.cut})
                file.insert(file.end(), r.begin(), r.end());
        }
        // The records end at the header offset in a complete log and at the end of the file in an
        // unfinished one. With cutPayload both give 4 + 52 + 54 + 30 = 140, cut back to 110.
        const uint64_t cutLength = c.complete ? Word(file, 0) : file.size();
        const uint64_t whole = 4 + first.size() + second.size();
        SetFileBytes(file);
        std::vector<std::string> lines;
        {
            // Declared before the log, so that it catches what opening, switching and closing
            // report. The lines are copied out because it ends with the block.
            CLogCapture captured;
            CLogFile log;
            if (c.switchToWrite) {
                ASSERT_EQ(log.Open(m_path, 0, 0, 0), 1);
                ASSERT_EQ(log.SwitchToWrite(), 1);
            } else {
                ASSERT_EQ(log.Open(m_path, 1, 0, 0), 1);
            }
            // Writing goes on right behind the second record, so the next one covers the damaged
            // piece.
            EXPECT_EQ(log.GetPosition(), whole);
            Append(log, {1, 0, "more", 3});
            log.Close();
            lines = captured.Texts();
        }
        const std::string location = std::string("CLogFile::") + c.method + " (L";
        const std::string cutBack = "cut back from " + std::to_string(cutLength) + " to " +
                                    std::to_string(whole) + " bytes";
        // Exactly one line must name both the method and the two lengths; a repeated message fails
        // as well.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& w) {
                                    return w.find(location) != std::string::npos &&
                                           w.find(cutBack) != std::string::npos;
                                }),
                  1)
            << ::testing::PrintToString(lines);

        CLogFile log;
        ASSERT_EQ(log.Open(m_path, 0, 0, 1), 1);
        // 110 for the whole part and 49 + 4 for the record "more" put the new header at 163.
        EXPECT_EQ(log.GetHeaderPosition(), whole + 49 + 4);
        std::vector<uint64_t> numbers;
        CKEVOMessage m;
        while (log.GetNextMessage(m))
            numbers.push_back(m.m_MessageNumber);
        EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2, 3}));
    }

    // Whole records only: nothing is cut and nothing is told.
    SetFileBytes(LogLayout({first, second}));
    // A fresh capture for the case without a cut. An empty match means that neither Open nor Close
    // said anything.
    CLogCapture captured;
    {
        CLogFile log;
        ASSERT_EQ(log.Open(m_path, 1, 0, 0), 1);
        EXPECT_EQ(log.GetPosition(), 4 + first.size() + second.size());
        log.Close();
    }
    EXPECT_TRUE(captured.Matching("CLogFile::").empty());
}

TEST_F(TraceLogFileTest, DamagedOffsetWordCostsNoMoreThanTheFile) {
    // A record that claims 2 GB behind an offset word that points far beyond the file: the read
    // fails as for any record past the end, without a buffer of the claimed size.
    Bytes file = LogLayout({RecordLayout(3, "abc", 1), RecordLayout(0x7FFFFFF0, "abc", 2)});
    // The word lies just below 4 GiB, so a payload of 0x7FFFFFF0 bytes still fits before the
    // header offset it claims. Just the real end of the file can expose the length.
    const uint32_t far = 0xFFFFFF00u;
    std::memcpy(file.data(), &far, 4);
    SetFileBytes(file);
    // Taken before the log is opened, so that the buffers of both reads count in the difference.
    const long before = PeakResidentKb();
    CLogFile log;
    ASSERT_EQ(log.Open(m_path, 0, 0, 1), 1);
    CKEVOMessage m;
    // The sound record in front still comes back despite the wrong offset word.
    ASSERT_EQ(log.GetNextMessage(m), 1);
    try {
        log.GetNextMessage(m);
        ADD_FAILURE() << "the damaged record was read";
    } catch (const ArchiveException& e) {
        EXPECT_EQ(e.GetCause(), ArchiveException::kEndOfFile);
    }
    // The limit is 256 MB, far above what this small file needs and far below the 2 GB the record
    // claims.
    EXPECT_LT(PeakResidentKb() - before, 256 * 1024) << "kB more at the peak";
}

TEST_F(TraceLogFileTest, DamagedRecordLengths) {
    // Each row gives the message numbers read before the end, and whether that end is an exception
    // or a plain 0.
    struct Case {
        const char* what;
        std::vector<Bytes> records;
        std::vector<uint64_t> numbersRead; // before the end or the error
        bool error;
    };
    const Bytes good = RecordLayout(3, "abc", 1);
    // In the first row the second record starts at 56 and its payload at 84. 100 bytes would run
    // to 184, but the header begins at 108. In the second row -5 counts as no payload, so the next
    // record is still found in its place. The third row has 20 bytes where 28 come before a
    // payload.
    const Case cases[] = {
        {"length past the header offset", {good, RecordLayout(100, "abc", 2)}, {1}, true},
        {"negative length: no payload", {RecordLayout(-5, "", 2), good}, {2, 1}, false},
        {"cut fixed part", {good, Bytes(20, 0)}, {1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFileBytes(LogLayout(c.records));
        CLogFile log;
        ASSERT_EQ(log.Open(m_path, 0, 0, 1), 1);
        std::vector<uint64_t> numbers;
        CKEVOMessage m;
        bool error = false;
        // Reading ends in two ways: a 0 at the header offset, or an exception when a record runs
        // past it.
        try {
            while (log.GetNextMessage(m))
                numbers.push_back(m.m_MessageNumber);
        } catch (const ArchiveException& e) {
            EXPECT_EQ(e.GetCause(), ArchiveException::kEndOfFile);
            error = true;
        }
        EXPECT_EQ(numbers, c.numbersRead);
        EXPECT_EQ(error, c.error);
        // Closing must still work after a read that threw.
        log.Close();
    }

    // A record that runs past the end of a file whose offset word points beyond it.
    Bytes cut = LogLayout({good, good});
    // Taken from the full layout before the resize. The file then shrinks to 4 + 52 + 30 = 86
    // bytes, which leaves the second record two of its three payload bytes and an offset word far
    // behind the end.
    const uint32_t far = static_cast<uint32_t>(cut.size() + 100);
    std::memcpy(cut.data(), &far, 4);
    cut.resize(4 + good.size() + 30);
    SetFileBytes(cut);
    CLogFile log;
    ASSERT_EQ(log.Open(m_path, 0, 0, 1), 1);
    CKEVOMessage m;
    EXPECT_EQ(log.GetNextMessage(m), 1);
    EXPECT_THROW(log.GetNextMessage(m), ArchiveException);
}

TEST_F(TraceLogFileTest, ThirtyTwoBitSeeksOnALargeSparseFile) {
    CLogFile log;
    ASSERT_EQ(log.Open(m_path, 1, 1, 0), 1);
    // Extends the file without writing data, so on a file system with sparse files the 3 GiB take
    // up hardly any disk space.
    log.SetLength(3ull << 30);
    // The offset parameter is a signed 32-bit value. Counted from the beginning it is taken as
    // unsigned, so the bit pattern of -2^31 reaches 2 GiB instead of failing as negative.
    EXPECT_EQ(log.Seek(static_cast<int32_t>(0x80000000u), File::begin), 0x80000000u);
    EXPECT_EQ(log.GetPosition(), 1ull << 31);
    EXPECT_EQ(log.Seek(static_cast<int32_t>(0xFFFFFFF0u), File::begin), 0xFFFFFFF0u);
    // From the end and from the current position the sign counts: -16 goes back 16 bytes, and the
    // second call another 16.
    EXPECT_EQ(log.Seek(-16, File::end), (3ull << 30) - 16);
    EXPECT_EQ(log.Seek(-16, File::current), (3ull << 30) - 32);

    // Past 4 GiB - 1 no wrapped offset is stored: the word stays 0 and nothing is appended.
    log.SetLength(5ull << 30);
    // An offset of 5 GiB cut to 32 bits would be 1 GiB, a place in the middle of the data. The
    // length checked below shows that no header was added either.
    log.Close();
    CLogFile check;
    ASSERT_EQ(check.Open(m_path, 0, 0, 1), 1);
    EXPECT_EQ(check.GetHeaderPosition(), 0u);
    EXPECT_EQ(check.GetLength(), 5ull << 30);
}

TEST_F(TraceLogFileTest, InvalidHeaderRaisesBeforeItsFirstByte) {
    CLogFile log;
    ASSERT_EQ(log.Open(m_path, 1, 1, 0), 1);
    Append(log, kThree[0]);
    // An entry that the header refuses to store, which makes Close throw.
    log.GetLogFileHeader()->m_identityEntries = {"Device#0-1"};
    EXPECT_THROW(log.Close(), CLogHeaderException);
    // The exception does not leave the file open. What stays is the offset word 0 and one record,
    // 4 + 62 = 66 bytes, the same state as a log whose recorder ended without Close.
    EXPECT_FALSE(log.IsOpen());
    const Bytes b = FileBytes();
    EXPECT_EQ(b.size(), 4 + RecordBytes({kThree[0]}));
    EXPECT_EQ(Word(b, 0), 0u);
}

TEST_F(TraceLogFileTest, MergeAppendsRecordsAtTheTargetsHeaderOffset) {
    WriteLog(kThree);
    const std::string partPath = m_dir + "/part.vtq";
    CLogFile part; // a pause-period log being written: records, no header
    ASSERT_EQ(part.Open(partPath, 1, 1, 0), 1);
    Append(part, {1, 0, "p1", 20});
    Append(part, {1, 0, "p2", 21});

    CLogFile target;
    ASSERT_EQ(target.Open(m_path, 0, 0, 1), 1);
    // The target must be in write mode before the merge. The merged records take the place of its
    // old header, and Close writes a new one behind them.
    ASSERT_EQ(target.SwitchToWrite(), 1);
    LogFilesMergeData data{&part, &target};
    EXPECT_EQ(CLogFile::MergeLogFiles(&data), 1u);
    target.Close();
    // Ends the part without giving it a header, so its offset word stays 0. The cases below use it
    // as a source in that state.
    part.Abort();

    CLogFile log;
    ASSERT_EQ(log.Open(m_path, 0, 0, 1), 1);
    std::vector<Rec> all = kThree;
    all.push_back({1, 0, "p1", 20});
    all.push_back({1, 0, "p2", 21});
    EXPECT_EQ(ReadAll(log), all);
    log.Close();

    // Refusals and failures answer 0 and leave the target as it was.
    const std::string fourPath = m_dir + "/four.vtq";
    // An offset word and nothing behind it: a source with no records to copy.
    std::ofstream(fourPath, std::ios::binary).write("\0\0\0\0", 4);
    // Each row has one reason to refuse. In the last two the target word 4 is right for a log
    // without records, so the source or the access must be the cause.
    struct Case {
        const char* what;
        uint32_t targetWord;
        // A reference to one of the path strings above, which outlive the table.
        const std::string& source;
        unsigned targetAccess;
    };
    const Case cases[] = {
        {"target word below 4", 2, partPath, File::modeReadWrite},
        {"target word past its end", 0x7FFFFFFF, partPath, File::modeReadWrite},
        {"source without records", 4, fourPath, File::modeReadWrite},
        {"target cannot be written", 4, partPath, File::modeRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each row: a log without records, whose right word 4 is then replaced by
        // the one of the row.
        Bytes t = LogLayout({});
        std::memcpy(t.data(), &c.targetWord, 4);
        SetFileBytes(t);
        File source;
        File dest;
        ASSERT_TRUE(source.Open(c.source, File::modeRead | File::shareDenyNone));
        ASSERT_TRUE(dest.Open(m_path, c.targetAccess | File::shareDenyNone));
        LogFilesMergeData d{&source, &dest};
        EXPECT_EQ(CLogFile::MergeBinLogFiles(&d), 0u);
        dest.Close();
        // The whole file is compared, so a refusal after part of the work was written would show.
        EXPECT_EQ(FileBytes(), t);
    }
}

TEST_F(TraceLogFileTest, SharingAndHeaderEdits) {
    CLogFile writer;
    ASSERT_EQ(writer.Open(m_path, 1, 1, 0), 1);
    CLogFile second;
    EXPECT_EQ(second.Open(m_path, 1, 0, 0), 0) << "a second writer is refused";
    CLogFile reader;
    EXPECT_EQ(reader.Open(m_path, 0, 0, 1), 1) << "readers may read a log being written";
    reader.Close();
    EXPECT_EQ(reader.Open("", 0, 0, 1), 0);

    writer.GetLogFileHeader()->SetDeviceInf(CDevInf(0, PROTOCOL_RAW, "0x00000001", "0x00000002"));
    // Both versions are compared as one joined string, cp first.
    std::string cp, ap;
    EXPECT_EQ(writer.GetUEVersion(0, cp, ap), 1);
    EXPECT_EQ(cp + ap, "0x000000010x00000002");
    EXPECT_EQ(writer.GetUEVersion(1, cp, ap), 0);
    // Preset to a value the log does not hold, so that the check after the failed call shows the
    // output was left alone.
    EProtocolType protocol = PROTOCOL_STRING;
    EXPECT_EQ(writer.GetProtocol(3, protocol), 0);
    EXPECT_EQ(protocol, PROTOCOL_STRING);
    EXPECT_EQ(writer.GetProtocol(0, protocol), 1);
    EXPECT_EQ(protocol, PROTOCOL_RAW);

    writer.SetAnchorPosition(8);
    writer.SetAnchorDescription("a");
    writer.SetNextLogFileName("n.vtq");
    writer.GetBookmarks().emplace_back(4, "b");
    writer.SetFileDescription("d");
    // Filled with values of its own first, to tell the fields that ExtractHeader replaces from
    // those it leaves.
    CLogFileHeader extracted;
    extracted.m_pageCount = 9;
    extracted.m_bookmarks.emplace_back(1, "x");
    extracted.SetAnchorPosition(1);
    writer.ExtractHeader(extracted);
    EXPECT_EQ(extracted.m_description, "d");
    // The writer's anchor is 8 and its bookmark lies at 4, but neither is handed over: both fields
    // are reset, and the values set here before are gone too.
    EXPECT_EQ(extracted.GetAnchorPosition(), CLogFileHeader::kNoAnchor);
    EXPECT_TRUE(extracted.m_bookmarks.empty());
    EXPECT_EQ(extracted.m_pageCount, 9); // other fields stay
    // Clears the anchor with its text, the next file name and the bookmarks, but keeps the file
    // description.
    writer.ClearHeader();
    EXPECT_EQ(writer.GetAnchorPosition(), CLogFileHeader::kNoAnchor);
    EXPECT_EQ(writer.GetAnchorDescription(), "");
    EXPECT_EQ(writer.GetNextLogFileName(), "");
    EXPECT_TRUE(writer.GetBookmarks().empty());
    EXPECT_EQ(writer.GetFileDescription(), "d");
    writer.Close();
}
