// Encoding of the packed trace stream. The words go out most significant bit first, in a cycle
// of 13 bytes per three words: control (6 bits), three raw bytes, control, three raw bytes,
// control, three raw bytes, control. The control byte that holds the first bits of the last word
// and the one that completes it are last-word bytes (0x80 | bits), all others word bytes
// (0x40 | bits).
#include "tools/modemsim/PackedEncoder.h"

#include "tools/modemsim/SentList.h"

#include <algorithm>

namespace ModemSim {

namespace {

constexpr uint8_t kEndByte = 0xDF;

struct BitReader {
    const std::vector<uint32_t>& words;
    size_t bit = 0; // next bit, counted from the first word's most significant one

    uint32_t Take(int count) {
        uint32_t v = 0;
        for (int k = 0; k < count; ++k, ++bit) {
            const size_t w = bit / 32;
            const uint32_t b = w < words.size() ? (words[w] >> (31 - bit % 32)) & 1u : 0u;
            v = v << 1 | b;
        }
        return v;
    }
};

} // namespace

int SkipCount(uint8_t byte) {
    if (byte >= 0xC0 && byte <= 0xDD)
        return 3;
    if (byte == 0xDE)
        return 1;
    if (byte == 0xFE)
        return 2;
    if ((byte >= 0xE0 && byte <= 0xFD) || byte == 0xFF)
        return 4;
    return 0;
}

void AppendHeader(std::vector<uint8_t>& out, uint32_t header) {
    for (int shift = 24; shift >= 0; shift -= 6)
        out.push_back(static_cast<uint8_t>((header >> shift) & 0x3F));
}

void AppendFrame(std::vector<uint8_t>& out, const PackedFrame& frame,
                 const BeforeControl& beforeControl) {
    if (frame.hasHeader)
        AppendHeader(out, frame.header);
    const size_t n = frame.words.size();
    if (n == 0)
        return;
    const size_t totalBits = n * 32;
    const size_t lastWordStart = (n - 1) * 32;
    BitReader bits{frame.words};
    int control = 0;
    // Positions in the cycle: 0, 4, 8, 12 are control bytes, the others raw bytes.
    for (int pos = 0; bits.bit < totalBits; pos = (pos + 1) % 13) {
        if (pos % 4 == 0) {
            const size_t end = bits.bit + 6;
            const uint8_t payload = static_cast<uint8_t>(bits.Take(6));
            // The byte holds bits of the last word: the one where it begins or the one where it
            // ends.
            const bool last = !frame.evenEnd && end > lastWordStart;
            if (control > 0 && beforeControl)
                beforeControl(out, control);
            out.push_back(static_cast<uint8_t>((last ? 0x80 : 0x40) | payload));
            ++control;
        } else {
            out.push_back(static_cast<uint8_t>(bits.Take(8)));
        }
    }
}

void AppendZeroWordFrame(std::vector<uint8_t>& out, uint32_t header) {
    AppendHeader(out, header);
    out.push_back(kEndByte);
}

void AppendSkip(std::vector<uint8_t>& out, uint8_t skipByte, const uint8_t* skipped) {
    out.push_back(skipByte);
    out.insert(out.end(), skipped, skipped + SkipCount(skipByte));
}

CPackedStreamBuilder::CPackedStreamBuilder(uint64_t seed) : m_rng(seed) {}

bool CPackedStreamBuilder::Chance(int percent) {
    return static_cast<int>(m_rng() % 100) < percent;
}

void CPackedStreamBuilder::MaybeSkip(std::vector<uint8_t>& out) {
    if (!m_switches.skipBytes || !Chance(10))
        return;
    static const uint8_t kSkipBytes[] = {0xC0, 0xC7, 0xDD, 0xDE, 0xE0, 0xF3, 0xFD, 0xFE, 0xFF};
    const uint8_t skip = kSkipBytes[m_rng() % std::size(kSkipBytes)];
    uint8_t skipped[4];
    for (uint8_t& b : skipped)
        b = static_cast<uint8_t>(m_rng());
    AppendSkip(out, skip, skipped);
}

void CPackedStreamBuilder::AddFrame(const PackedFrame& frame) {
    const size_t begin = m_bytes.size();
    AppendFrame(m_bytes, frame, [&](std::vector<uint8_t>& o, int) { MaybeSkip(o); });
    m_spans.push_back({begin, m_bytes.size(), FrameRecord("frame", frame, {})});
    m_anyFrame = true;
    m_afterGarbage = false;
    const bool handedOn = !frame.words.empty() && (frame.words[0] >> 29) == 0x2u;
    DecodedFrame d;
    d.header = frame.hasHeader ? frame.header : 0xFFFFFFFFu;
    d.words.assign(frame.words.begin(),
                   frame.words.begin() + std::min<size_t>(frame.words.size(), 2048));
    if (handedOn)
        m_expected.push_back(std::move(d));
    m_frameEnded = !frame.evenEnd;
}

void CPackedStreamBuilder::AddRandomFrames(int count) {
    static const uint32_t kBoundaryWords[] = {0x3FFFFFFFu, 0x40000000u, 0x5FFFFFFFu, 0x60000000u};
    for (int f = 0; f < count; ++f) {
        if (m_switches.garbage && m_frameEnded && Chance(5))
            AddGarbage(1 + static_cast<int>(m_rng() % 40));
        if (m_switches.zeroWordFrames && Chance(5)) {
            // Also ends a frame that waits for the next header.
            AppendZeroWordFrame(m_bytes, m_nextHeader++ & 0x3FFFFFFF);
            m_frameEnded = true;
            m_afterGarbage = false;
            m_anyFrame = true;
            continue;
        }
        if (m_frameEnded)
            MaybeSkip(m_bytes);

        PackedFrame frame;
        // A frame without header needs the decoder between frames with nothing held, which a
        // completed frame (not garbage) guarantees.
        frame.hasHeader =
            !(m_switches.headerless && m_frameEnded && m_anyFrame && !m_afterGarbage && Chance(20));
        frame.header = Chance(50) ? (m_nextHeader++ & 0x3FFFFFFF)
                                  : static_cast<uint32_t>(m_rng() & 0x3FFFFFFF);
        size_t n = 1 + m_rng() % static_cast<uint64_t>(std::max(m_switches.maxWords, 1));
        if (m_switches.longFrames && Chance(2))
            n = 2049;
        frame.words.resize(n);
        for (uint32_t& w : frame.words)
            w = RandomWord();
        frame.words[0] = 0x40000000u | (frame.words[0] & 0x1FFFFFFFu);
        if (m_switches.boundaryFirstWords && Chance(20))
            frame.words[0] = kBoundaryWords[m_rng() % std::size(kBoundaryWords)];
        frame.evenEnd = m_switches.evenEnds && n % 3 == 0 && n < 2048 && Chance(50);
        AddFrame(frame);
    }
}

void CPackedStreamBuilder::AddGarbage(int length) {
    for (int k = 0; k < length; ++k)
        m_bytes.push_back(static_cast<uint8_t>(m_rng()));
    m_afterGarbage = true;
}

std::vector<SentRecord> CPackedStreamBuilder::Records() const {
    std::vector<SentRecord> records;
    size_t at = 0;
    auto bytes = [&](size_t from, size_t to) {
        return std::vector<uint8_t>(m_bytes.begin() + static_cast<ptrdiff_t>(from),
                                    m_bytes.begin() + static_cast<ptrdiff_t>(to));
    };
    for (const Span& span : m_spans) {
        if (span.begin > at)
            records.push_back(FillRecord(bytes(at, span.begin)));
        records.push_back(span.record);
        records.back().line = bytes(span.begin, span.end);
        at = span.end;
    }
    if (m_bytes.size() > at)
        records.push_back(FillRecord(bytes(at, m_bytes.size())));
    return records;
}

void CPackedStreamBuilder::Finish() {
    if (!m_frameEnded) {
        AppendZeroWordFrame(m_bytes, m_nextHeader++ & 0x3FFFFFFF);
        m_frameEnded = true;
    }
}

} // namespace ModemSim
