// The packed trace stream through the stream handler's buffer: the stream's special cases at
// chosen read boundaries, and random streams cut at random boundaries.
#include "Communications/ATStreamHandler.h"
#include "Communications/PackedDecoder.h"
#include "Communications/tests/StreamTestSupport.h"
#include "tools/modemsim/PackedEncoder.h"

#include <gtest/gtest.h>

#include <random>

using ModemSim::DecodedFrame;
using ModemSim::PackedFrame;
using Bytes = std::vector<uint8_t>;

namespace {

// Marks a frame decoded without a header. It can't clash with a real one, because five six-bit
// digits reach at most 0x3FFFFFFF.
constexpr uint32_t kNoHeader = 0xFFFFFFFFu;

// Encodes one frame through the simulator's encoder. With hasHeader false the header argument
// plays no part in what the decoder should report, which is kNoHeader. The before hook gets the
// output and the number of the coming control byte, so a test can slip bytes in ahead of it.
Bytes Frame(uint32_t header, std::vector<uint32_t> words, bool evenEnd = false,
            bool hasHeader = true, const ModemSim::BeforeControl& before = nullptr) {
    PackedFrame f;
    f.header = header;
    f.words = std::move(words);
    f.evenEnd = evenEnd;
    f.hasHeader = hasHeader;
    Bytes out;
    ModemSim::AppendFrame(out, f, before);
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Consecutive values make a lost, doubled or swapped word show up in a comparison.
std::vector<uint32_t> Count(uint32_t first, size_t n) {
    std::vector<uint32_t> words(n);
    for (size_t i = 0; i < n; ++i)
        words[i] = first + static_cast<uint32_t>(i);
    return words;
}

// A handler fed by hand, delivering into a collector.
struct Harness {
    // The handler holds on to the session, and the session's slot to the collector, so both are
    // declared first. Members are destroyed in reverse order, and the destructor detaches the
    // session before any of them goes.
    StreamTest::CScriptedSession session;
    StreamTest::CCollector collector;
    CATStreamHandler handler{0};

    explicit Harness(int baudRate = 6000000) {
        session.m_slot.Register(&collector, &StreamTest::CCollector::Callback);
        handler.SetSessionManager(&session);
        handler.SetBaudRate(baudRate);
    }
    ~Harness() { handler.ClearSessionManager(); }
    void Feed(const Bytes& bytes) {
        handler.ProcessBytes(bytes.data(), static_cast<int>(bytes.size()));
    }
};

// The frame of one word 0x4ABCDEF1 with header 0x12345678, written out by hand: five header
// digits, a last-word byte with the top 6 bits, three raw bytes, a last-word byte with the last
// 2 bits at the top of its payload.
const Bytes kOneWordFrame = {0x12, 0x0D, 0x05, 0x19, 0x38, 0x92, 0xAF, 0x37, 0xBC, 0x90};

// One stream given as separate Feed calls, with the frames expected once all of them are in. The
// two counts look at the state between the first and second read, where a decoder that delivers
// too early or drops a partial item would show.
struct EdgeCase {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<DecodedFrame> expected;
    int fillAfterFirstRead;     // -1: not checked
    int messagesAfterFirstRead; // -1: not checked
};

std::vector<EdgeCase> EdgeCases() {
    const Bytes header = Bytes(kOneWordFrame.begin(), kOneWordFrame.begin() + 5);
    const Bytes rest = Bytes(kOneWordFrame.begin() + 5, kOneWordFrame.end());
    const DecodedFrame one{0x12345678, {0x4ABCDEF1}};

    // Three words are 96 bits, exactly four six-bit payloads and nine raw bytes, so this frame can
    // stop on a control position with no bits left over. It then waits for the next header before
    // it is delivered.
    const Bytes threeEven = Frame(0x111, {0x40000001, 0x22222222, 0x33333333}, true);
    const Bytes next = Frame(0x222, {0x44444444});
    const Bytes nextHeader(next.begin(), next.begin() + 5);
    const Bytes nextRest(next.begin() + 5, next.end());

    // Control bytes are numbered from 0, so this acts before the second one. At a control position
    // the three filler bytes would read as a word, a data and a last-word byte, so failing to step
    // over them would spoil the frame.
    auto skipAt1 = [](Bytes& out, int control) {
        if (control == 1) {
            out.push_back(0xC5); // skips 3
            out.insert(out.end(), {0x41, 0x00, 0x99});
        }
    };
    const Bytes withSkip = Frame(0x333, {0x45678901, 0xFEDCBA98, 0x01020304}, false, true, skipAt1);
    // Cut right after the skip byte and one of the three bytes it skips.
    const Bytes skipFrame = Frame(0x333, {0x45678901, 0xFEDCBA98}, false, true, skipAt1);
    const long afterSkip = 5 + 4 + 1; // header, control and three raw bytes, the skip byte
    // Takes 11 bytes: the skip byte at offset 9 and the filler 0x41 at offset 10. The case expects
    // a fill level of 1 after this read, as the filler must wait until the other two arrive.
    const Bytes skipHead(skipFrame.begin(), skipFrame.begin() + afterSkip + 1);
    const Bytes skipTail(skipFrame.begin() + afterSkip + 1, skipFrame.end());

    Bytes zeroWord;
    ModemSim::AppendZeroWordFrame(zeroWord, 0x555);

    // A false frame left with 22 bits held, then a real frame whose first header digit falls on
    // a raw position of the false one.
    const Bytes garbage = {0x01, 0x02, 0x03, 0x04, 0x05, 0x41, 0x3E, 0x3F};
    // The garbage holds 6 + 8 + 8 = 22 bits, so the first digit, 0x2A, is taken as the third raw
    // byte. The second digit then breaks the false frame at a control position. The header is
    // found only if the digit already used as raw data still counts.
    const Bytes real = Frame(0x2A2A2A2A, {0x5A5A5A5A, 0x0BADF00D});
    const DecodedFrame realFrame{0x2A2A2A2A, {0x5A5A5A5A, 0x0BADF00D}};

    const std::vector<uint32_t> long2049 = Count(0x40000000, 2049);
    // Word 2049 is lost rather than starting a frame of its own, so the expected frame is the
    // first 2048 words.
    const std::vector<uint32_t> first2048(long2049.begin(), long2049.begin() + 2048);

    return {
        {"one-word frame written by hand", {kOneWordFrame}, {one}, 0, 1},
        {"header digits kept until the control byte arrives", {header, rest}, {one}, 5, 0},
        {"three words ended by the next header",
         {Cat({threeEven, nextHeader}), nextRest},
         {{0x111, {0x40000001, 0x22222222, 0x33333333}}, {0x222, {0x44444444}}},
         -1,
         0},
        {"skip byte between two control positions",
         {withSkip},
         {{0x333, {0x45678901, 0xFEDCBA98, 0x01020304}}},
         -1,
         -1},
        {"skip byte cut by the read boundary waits for its bytes",
         {skipHead, skipTail},
         {{0x333, {0x45678901, 0xFEDCBA98}}},
         1,
         0},
        {"word byte right after a delivery starts a frame without header",
         {Cat({Frame(7, {0x40000007}), Frame(0, {0x4000000F, 0x12}, false, false)})},
         {{7, {0x40000007}}, {kNoHeader, {0x4000000F, 0x12}}},
         -1,
         -1},
        {"first words outside 0x40000000..0x5FFFFFFF are dropped",
         {Cat({Frame(1, {0x3FFFFFFF}), Frame(2, {0x40000000}), Frame(3, {0x5FFFFFFF}),
               Frame(4, {0x60000000})})},
         {{2, {0x40000000}}, {3, {0x5FFFFFFF}}},
         -1,
         -1},
        {"the 2049th word ends the frame after 2048",
         {Cat({Frame(9, long2049), Frame(10, {0x40000010})})},
         {{9, first2048}, {10, {0x40000010}}},
         -1,
         -1},
        {"a zero-word frame ends a waiting frame and is itself dropped",
         {Cat({threeEven, zeroWord})},
         {{0x111, {0x40000001, 0x22222222, 0x33333333}}},
         -1,
         -1},
        {"resynchronises on a header inside a broken frame",
         {Cat({garbage, real})},
         {realFrame},
         -1,
         -1},
        {"resynchronises when the read boundary cuts that header",
         {Cat({garbage, Bytes(real.begin(), real.begin() + 1)}),
          Bytes(real.begin() + 1, real.end())},
         {realFrame},
         -1,
         0},
    };
}

// The decoding rules written out byte by byte, plainly and without regard to speed, for a whole
// input at once: the oracle the handler's decoder is held against.
std::vector<DecodedFrame> ReferenceDecode(const Bytes& b) {
    std::vector<DecodedFrame> out;
    // States: 0 looks for a header, 2 is about to step over k bytes, 3 is inside a frame, 4
    // follows a delivery, a skip or an end byte after a header. n counts stored words, bc the bits
    // gathered at the top of a, and run the latest data bytes in a row, capped at 5.
    int state = 0, k = 0, n = 0, bc = 0, run = 0;
    uint32_t h = 0, a = 0;
    // pend marks a frame that stopped on a whole word and waits for a header to confirm its end.
    // last remembers that the next last-word byte closes the frame.
    bool pend = false, last = false;
    std::vector<uint32_t> store(2048);
    // A frame passes only if the top three bits of its first word are 010: 0x5FFFFFFF >> 29 is 2,
    // while 0x3FFFFFFF gives 1 and 0x60000000 gives 3. Other frames vanish silently.
    auto deliver = [&](int count, uint32_t header) {
        if (count > 0 && (store[0] >> 29) == 2)
            out.push_back({header, std::vector<uint32_t>(store.begin(), store.begin() + count)});
    };
    // Returns false when the store was full. The frame has then been delivered and the state
    // reset, so the caller must not touch the bit state afterwards.
    auto put = [&](uint32_t w) {
        if (n == 2048) { // the 2049th word
            deliver(2048, h);
            n = 0, a = 0, bc = 0, last = false, state = 4;
            return false;
        }
        store[n++] = w;
        return true;
    };
    for (size_t i = 0; i < b.size(); ++i) {
        const uint8_t c = b[i];
        int skip = 0;
        const auto cls = CPackedDecoder::ClassifyPackedByte(c, &skip);
        if (state == 2) {
            // i already stands on the first skipped byte, so k - 1 more steps reach the last one.
            // With k = 3 and a skip byte at 9, i goes from 10 to 12 and the loop below covers 10
            // to 12.
            i += static_cast<size_t>(k) - 1;
            // Skipped bytes still count towards a header run. The bound on j matters when the
            // input ends inside the skip.
            for (size_t j = i + 1 - static_cast<size_t>(k); j <= i && j < b.size(); ++j)
                run = b[j] <= 0x3F ? std::min(run + 1, 5) : 0;
            state = 4;
            continue;
        }
        bool headerEnd = false;
        if (cls == CPackedDecoder::kData) {
            run = std::min(run + 1, 5);
        } else {
            // Checked ahead of the frame state, so a header is recognised even inside a false
            // frame. In an intact frame at most three raw bytes or four skipped bytes separate
            // other bytes, so a run of five does not arise there.
            headerEnd = run == 5;
            run = 0;
        }
        // Drops the two class bits and moves the six payload bits to the top of a byte: 0x92
        // becomes 0x48.
        const uint32_t p6 = (static_cast<uint32_t>(c) << 2) & 0xFF;
        if (headerEnd) {
            // Always uses the five digits nearest the control byte, so extra data bytes in front
            // don't matter. A run of 5 guarantees that i - 5 is a valid index.
            const uint32_t t = uint32_t(b[i - 5]) << 24 | uint32_t(b[i - 4]) << 18 |
                               uint32_t(b[i - 3]) << 12 | uint32_t(b[i - 2]) << 6 | b[i - 1];
            // A skip byte here discards the digits but leaves pend alone, so a waiting frame can
            // still be ended by a later header.
            if (cls == CPackedDecoder::kSkip) {
                state = 2, k = skip;
                continue;
            }
            // Has to come before h and n are overwritten, since the waiting frame is delivered
            // under its own header.
            if (pend)
                deliver(n, h);
            pend = false;
            if (cls == CPackedDecoder::kEnd) {
                // An end byte right after the digits leaves no words, so nothing is ever delivered
                // for this header. A word byte that follows starts a headerless frame.
                state = 4, bc = 0, n = 0, h = t;
            } else {
                h = t, state = 3, a = p6 << 24, bc = 6, n = 0;
                last = cls == CPackedDecoder::kLastWord;
            }
            continue;
        }
        if (state == 0)
            continue;
        if (state == 4) {
            if (cls == CPackedDecoder::kData) {
                state = 0;
                continue;
            }
            if (cls == CPackedDecoder::kSkip) {
                state = 2, k = skip;
                continue;
            }
            if (cls == CPackedDecoder::kEnd) {
                last = true;
                continue;
            }
            // With no bits and no words held there is no frame to resume, so the byte opens one
            // without a header. Otherwise the frame was interrupted by a skip and goes on below.
            if (bc == 0 && n == 0) {
                h = 0xFFFFFFFF, state = 3, a = p6 << 24, bc = 6, n = 0;
                last = cls == CPackedDecoder::kLastWord;
                continue;
            }
            state = 3;
        }
        pend = false;
        const int sh = 32 - bc;
        // Raw positions take any byte value, whatever its class. The count runs 6, 14, 22, 30 for
        // the first word, then 4 to 28 and 2 to 26 for the next two, and the cycle repeats.
        if (bc > 0 && bc < 26) {
            a |= static_cast<uint32_t>(c) << (sh - 8);
            bc += 8;
        } else if (cls == CPackedDecoder::kData) {
            state = 0;
            // Only a frame stopped exactly between words can be complete. With bits left over it
            // is broken, and its words are dropped when the next header resets n.
            pend = n > 0 && bc == 0;
        } else if (cls == CPackedDecoder::kSkip) {
            state = 2, k = skip;
            pend = n > 0 && bc == 0;
        } else if (cls == CPackedDecoder::kEnd) {
            last = true;
        } else if (cls == CPackedDecoder::kLastWord && last) {
            // With bc at 0, sh is 32 and the shift count would be negative, so nothing is merged.
            if (bc != 0)
                a |= p6 >> (8 - sh);
            if (put(a)) {
                deliver(n, h);
                n = 0, a = 0, bc = 0, last = false, state = 4;
            }
        } else {
            last = cls == CPackedDecoder::kLastWord;
            // The payload first fills the word, and its rest starts the next one. With 30 bits
            // held, sh is 2: two bits complete the word and four carry over. With 26 held, all six
            // are used and bc returns to 0.
            if (bc == 0) {
                a = p6 << 24, bc = 6;
            } else if (put(a | (p6 >> (8 - sh)))) {
                if (sh == 6)
                    a = 0, bc = 0;
                else
                    a = static_cast<uint32_t>(p6 << (sh + 24)), bc = 6 - sh;
            }
        }
    }
    return out;
}

} // namespace

TEST(PackedStream, EdgeCases) {
    for (const EdgeCase& c : EdgeCases()) {
        SCOPED_TRACE(c.name);
        Harness h;
        for (size_t r = 0; r < c.reads.size(); ++r) {
            h.Feed(c.reads[r]);
            // Both counts are read before the second Feed, which would change them.
            if (r == 0 && c.fillAfterFirstRead >= 0) {
                EXPECT_EQ(h.handler.GetFillLevel(), c.fillAfterFirstRead);
            }
            if (r == 0 && c.messagesAfterFirstRead >= 0) {
                EXPECT_EQ(h.collector.Frames().size(), size_t(c.messagesAfterFirstRead));
            }
        }
        EXPECT_EQ(h.collector.Frames(), c.expected);
        for (const StreamTest::Message& m : h.collector.Messages())
            EXPECT_EQ(m.protocol, 1);
    }
}

TEST(PackedStream, WordsAreHandedOnLittleEndian) {
    Harness h;
    h.Feed(kOneWordFrame);
    const auto messages = h.collector.Messages();
    // Stops the test here if nothing arrived, as the lines below index the first message.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].data, (Bytes{0xF1, 0xDE, 0xBC, 0x4A}));
    EXPECT_EQ(messages[0].timeStamp, 0x12345678u);
}

TEST(PackedStream, EncoderWritesTheHandWrittenFrame) {
    // Most other cases build their input with the encoder, so this ties it to bytes that were not
    // produced by it.
    EXPECT_EQ(Frame(0x12345678, {0x4ABCDEF1}), kOneWordFrame);
}

TEST(PackedStream, ByteClasses) {
    struct Row {
        int from, to;
        CPackedDecoder::ByteClass cls;
        int skip;
    };
    // The rows cover 0x00 to 0xFF without gap or overlap, so every byte value is checked once.
    const Row rows[] = {
        {0x00, 0x3F, CPackedDecoder::kData, 0},     {0x40, 0x7F, CPackedDecoder::kWord, 0},
        {0x80, 0xBF, CPackedDecoder::kLastWord, 0}, {0xC0, 0xDD, CPackedDecoder::kSkip, 3},
        {0xDE, 0xDE, CPackedDecoder::kSkip, 1},     {0xDF, 0xDF, CPackedDecoder::kEnd, 0},
        {0xE0, 0xFD, CPackedDecoder::kSkip, 4},     {0xFE, 0xFE, CPackedDecoder::kSkip, 2},
        {0xFF, 0xFF, CPackedDecoder::kSkip, 4}};
    for (const Row& r : rows)
        for (int b = r.from; b <= r.to; ++b) {
            // Starting from -1 proves that the classifier writes the skip count for every class,
            // including 0 for those that skip nothing.
            int skip = -1;
            EXPECT_EQ(CPackedDecoder::ClassifyPackedByte(static_cast<uint8_t>(b), &skip), r.cls)
                << b;
            EXPECT_EQ(skip, r.skip) << b;
        }
}

// Random streams with every special case but garbage, cut into reads of 1 to 50 bytes: every
// frame comes out with its words and time stamp.
TEST(PackedStream, RandomStreamsRoundTripAtAnyReadBoundary) {
    // The fixed seed makes each run repeat the same streams. Options, content and read sizes all
    // draw from this generator, so adding or moving a draw changes every stream after it.
    std::mt19937_64 rng(20240601);
    for (int stream = 0; stream < 3000; ++stream) {
        ModemSim::CPackedStreamBuilder builder(rng());
        ModemSim::CPackedStreamBuilder::Switches sw;
        sw.headerless = rng() % 2;
        sw.skipBytes = rng() % 2;
        sw.zeroWordFrames = rng() % 2;
        sw.boundaryFirstWords = rng() % 2;
        sw.longFrames = rng() % 8 == 0;
        sw.evenEnds = rng() % 4 != 0;
        sw.maxWords = 1 + static_cast<int>(rng() % 30);
        builder.SetSwitches(sw);
        builder.AddRandomFrames(1 + static_cast<int>(rng() % 25));
        builder.Finish();

        Harness h;
        const Bytes& bytes = builder.Bytes();
        for (size_t pos = 0; pos < bytes.size();) {
            // Reads are never empty, so the loop ends, and the last one is cut to what remains.
            const size_t n = std::min<size_t>(1 + rng() % 50, bytes.size() - pos);
            h.Feed(Bytes(bytes.begin() + static_cast<long>(pos),
                         bytes.begin() + static_cast<long>(pos + n)));
            pos += n;
        }
        ASSERT_EQ(h.collector.Frames(), builder.Expected()) << "stream " << stream;
    }
}

// With garbage between frames the decoder may find false frames: it finds what the plain rules
// find, where a read boundary falls changes nothing, and every real frame still comes out, in
// order.
TEST(PackedStream, GarbageDecodesTheSameAtAnyReadBoundary) {
    std::mt19937_64 rng(77);
    for (int stream = 0; stream < 1000; ++stream) {
        ModemSim::CPackedStreamBuilder builder(rng());
        ModemSim::CPackedStreamBuilder::Switches sw;
        sw.garbage = true;
        sw.skipBytes = rng() % 2;
        sw.headerless = rng() % 2;
        sw.longFrames = rng() % 8 == 0;
        builder.SetSwitches(sw);
        builder.AddGarbage(1 + static_cast<int>(rng() % 60));
        builder.AddRandomFrames(1 + static_cast<int>(rng() % 20));
        builder.Finish();
        const Bytes& bytes = builder.Bytes();

        // One handler gets the whole stream in a single read and the other gets it in pieces. The
        // first is compared with the oracle and the second with the first, which separates a wrong
        // rule from a boundary fault.
        Harness whole;
        whole.Feed(bytes);
        Harness cut;
        for (size_t pos = 0; pos < bytes.size();) {
            const size_t n = std::min<size_t>(1 + rng() % 50, bytes.size() - pos);
            cut.Feed(Bytes(bytes.begin() + static_cast<long>(pos),
                           bytes.begin() + static_cast<long>(pos + n)));
            pos += n;
        }
        const auto frames = whole.collector.Frames();
        ASSERT_EQ(frames, ReferenceDecode(bytes)) << "stream " << stream;
        ASSERT_EQ(cut.collector.Frames(), frames) << "stream " << stream;

        // Tests that the real frames form an ordered subsequence. For expected A, B and decoded X,
        // A, Y, B, found goes 0, 1, 1, 2. The size check comes first so that nothing is read past
        // the last expected frame.
        size_t found = 0;
        for (const DecodedFrame& f : frames)
            if (found < builder.Expected().size() && f == builder.Expected()[found])
                ++found;
        ASSERT_EQ(found, builder.Expected().size()) << "stream " << stream;
    }
}

TEST(PackedStream, NothingIsHandedOnWithoutCallback) {
    Harness h;
    h.session.m_slot.Unregister();
    h.Feed(kOneWordFrame);
    EXPECT_TRUE(h.collector.Messages().empty());
    // The bytes must still be consumed, or they would pile up in the buffer while nobody listens.
    EXPECT_EQ(h.handler.GetFillLevel(), 0);
}
