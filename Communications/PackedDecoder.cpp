// The packed trace stream. A frame is five data bytes (the 30-bit header, first byte most
// significant) followed by its words, most significant bit first, in a cycle of 13 bytes per three
// words: control, three raw bytes, control, three raw bytes, control, three raw bytes, control.
// A control byte carries 6 bits, a raw byte 8. Two last-word control bytes in a row end a frame;
// a frame that ends where the bits come out even is ended by the next header. Within a frame at
// most three raw bytes follow each other, so five bytes below 0x40 followed by one of 0x40 or
// above are a header wherever they occur, and the decoder resynchronises on them.
#include "Communications/PackedDecoder.h"

#include "Communications/CommLog.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr int kRunForHeader = 5;

struct ClassTable {
    std::array<uint8_t, 256> cls{};
    std::array<uint8_t, 256> skip{};
};

constexpr ClassTable MakeClassTable() {
    ClassTable t{};
    for (int b = 0; b < 256; ++b) {
        uint8_t c = CPackedDecoder::kSkip;
        uint8_t k = 0;
        if (b <= 0x3F)
            c = CPackedDecoder::kData;
        else if (b <= 0x7F)
            c = CPackedDecoder::kWord;
        else if (b <= 0xBF)
            c = CPackedDecoder::kLastWord;
        else if (b == 0xDF)
            c = CPackedDecoder::kEnd;
        else if (b <= 0xDD)
            k = 3;
        else if (b == 0xDE)
            k = 1;
        else if (b == 0xFE)
            k = 2;
        else
            k = 4; // 0xE0 to 0xFD and 0xFF
        t.cls[b] = c;
        t.skip[b] = k;
    }
    return t;
}

constexpr ClassTable kTable = MakeClassTable();

// A control byte's 6 payload bits at the top of a byte.
inline uint32_t Payload6(uint8_t byte) {
    return static_cast<uint32_t>(byte << 2) & 0xFFu;
}

} // namespace

CPackedDecoder::CPackedDecoder(Sink sink, void* user) : m_sink(sink), m_user(user) {}

CPackedDecoder::ByteClass CPackedDecoder::ClassifyPackedByte(uint8_t byte, int* skipCount) {
    if (skipCount)
        *skipCount = kTable.skip[byte];
    return static_cast<ByteClass>(kTable.cls[byte]);
}

void CPackedDecoder::ResetState() {
    m_state = 0;
    m_carryLen = 0;
}

void CPackedDecoder::DeliverPackedMessage(int count, uint32_t header) {
    if (count == 0) {
        // Its first slot would still hold a word of an earlier frame.
        Logging::Log(LOG_DEBUG, LOG_LOCATION("CPackedDecoder", "DeliverPackedMessage"),
                     "Frame of zero words dropped, header 0x%08X", header);
        return;
    }
    if ((m_words[0] >> 29) != 0x2u)
        return;
    if constexpr (std::endian::native == std::endian::little) {
        m_sink(m_user, reinterpret_cast<const uint8_t*>(m_words), count * 4, header);
    } else {
        uint8_t bytes[kWordStoreSize * 4];
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < 4; ++k)
                bytes[i * 4 + k] = static_cast<uint8_t>(m_words[i] >> (8 * k));
        m_sink(m_user, bytes, count * 4, header);
    }
}

// The number of data bytes (at most five) directly before bytes[i], reaching back into the carry.
int CPackedDecoder::DataRunBefore(const uint8_t* bytes, int i) const {
    int n = 0;
    for (int j = i - 1; n < kRunForHeader; --j, ++n) {
        const uint8_t b = j >= 0 ? bytes[j] : (-j <= m_carryLen ? m_carry[m_carryLen + j] : 0xFF);
        if (b > 0x3F)
            break;
    }
    return n;
}

// Remembers the data bytes (at most five) that end just before bytes[consumed], taken from the
// carry of the previous call where this call's bytes do not reach back far enough.
int CPackedDecoder::CarryOver(const uint8_t* bytes, int consumed) {
    uint8_t run[kRunForHeader];
    int n = 0;
    for (int j = consumed - 1; n < kRunForHeader; --j) {
        uint8_t b;
        if (j >= 0)
            b = bytes[j];
        else if (-j <= m_carryLen)
            b = m_carry[m_carryLen + j];
        else
            break;
        if (b > 0x3F)
            break;
        run[n++] = b;
    }
    for (int k = 0; k < n; ++k)
        m_carry[k] = run[n - 1 - k];
    m_carryLen = n;
    return consumed;
}

// Hunting, skipping and the header are rare; the bytes inside a frame are what the time goes to.
// The four values that change at every byte live in locals (registers) and are written back
// before anything is called, so the state in the object is whole whenever the sink runs; the
// rarer values stay in the object.
int CPackedDecoder::DecodePackedData(const uint8_t* bytes, int len, std::exception_ptr& error) {
    int state = m_state;
    uint32_t bits = m_bits;
    int bitCount = m_bitCount;
    int wordCount = m_wordCount;
    // The run of data bytes directly before the current byte, at most five, counted on from the
    // bytes that earlier calls consumed.
    int run = m_carryLen;
    int i = 0;
#define SYNC_OUT() (m_state = state, m_bits = bits, m_bitCount = bitCount, m_wordCount = wordCount)
#define SYNC_IN() (state = m_state, bits = m_bits, bitCount = m_bitCount, wordCount = m_wordCount)

    try {
        while (i < len) {
            if (state == 3) {
                // Inside a frame the run of data bytes stays below five (a word or last-word byte
                // comes before every raw byte), so no header can end here: the test for one is
                // left out, and the run is counted again only where the frame is left.
                if (static_cast<unsigned>(bitCount - 1) < 25u) { // raw bytes
                    if (bitCount <= 6 && i + 3 <= len) {         // a whole group of three
                        bits |= static_cast<uint32_t>(bytes[i]) << (24 - bitCount) |
                                static_cast<uint32_t>(bytes[i + 1]) << (16 - bitCount) |
                                static_cast<uint32_t>(bytes[i + 2]) << (8 - bitCount);
                        bitCount += 24;
                        i += 3;
                        continue;
                    }
                    do {
                        bits |= static_cast<uint32_t>(bytes[i]) << (24 - bitCount);
                        bitCount += 8;
                        ++i;
                    } while (bitCount < 26 && i < len);
                    continue;
                }
                if (bitCount == 0 && i + 13 <= len && wordCount + 3 <= kWordStoreSize) {
                    // Where the bits come out even a cycle of three words begins; when its four
                    // control bytes are all word bytes, the three words are put together at once.
                    const uint8_t* g = bytes + i;
                    const uint8_t c0 = g[0], c1 = g[4], c2 = g[8], c3 = g[12];
                    if ((c0 & c1 & c2 & c3 & 0x40) && !((c0 | c1 | c2 | c3) & 0x80)) {
                        const uint32_t p0 = c0 & 0x3Fu, p1 = c1 & 0x3Fu, p2 = c2 & 0x3Fu,
                                       p3 = c3 & 0x3Fu;
                        m_words[wordCount] = p0 << 26 | uint32_t(g[1]) << 18 |
                                             uint32_t(g[2]) << 10 | uint32_t(g[3]) << 2 | p1 >> 4;
                        m_words[wordCount + 1] = (p1 & 0xFu) << 28 | uint32_t(g[5]) << 20 |
                                                 uint32_t(g[6]) << 12 | uint32_t(g[7]) << 4 |
                                                 p2 >> 2;
                        m_words[wordCount + 2] = (p2 & 0x3u) << 30 | uint32_t(g[9]) << 22 |
                                                 uint32_t(g[10]) << 14 | uint32_t(g[11]) << 6 | p3;
                        wordCount += 3;
                        m_lastWord = false;
                        i += 13;
                        continue;
                    }
                }
                const uint8_t byte = bytes[i];
                const uint8_t cls = kTable.cls[byte];
                if (cls == kWord || cls == kLastWord) {
                    run = 0;
                    const int s = 32 - bitCount;
                    const uint32_t p6 = Payload6(byte);
                    if (cls == kLastWord && m_lastWord) { // the second of the pair: frame ends
                        if (bitCount != 0)
                            bits |= p6 >> (8 - s);
                        const bool fits = wordCount < kWordStoreSize;
                        if (fits)
                            m_words[wordCount++] = bits;
                        const int count = wordCount;
                        wordCount = 0;
                        bits = 0;
                        bitCount = 0;
                        m_lastWord = false;
                        state = 4;
                        SYNC_OUT();
                        if (fits)
                            DeliverPackedMessage(count, m_header);
                        else
                            EndLongFrame(m_header);
                    } else {
                        m_lastWord = cls == kLastWord;
                        if (bitCount == 0) {
                            bits = p6 << 24;
                            bitCount = 6;
                        } else if (wordCount < kWordStoreSize) {
                            m_words[wordCount++] = bits | (p6 >> (8 - s));
                            if (s == 6) {
                                bits = 0;
                                bitCount = 0;
                            } else {
                                bits = static_cast<uint32_t>(p6 << (s + 24));
                                bitCount = 6 - s;
                            }
                        } else {
                            wordCount = 0;
                            bits = 0;
                            bitCount = 0;
                            m_lastWord = false;
                            state = 4;
                            SYNC_OUT();
                            EndLongFrame(m_header);
                        }
                    }
                    ++i;
                    continue;
                }
                // Data, skip and end bytes at a control position: below, with the run of data
                // bytes before this one.
                run = DataRunBefore(bytes, i);
            }

            const uint8_t byte = bytes[i];
            if (state == 2) [[unlikely]] {
                const int skip = m_skip;
                if (i + skip > len) {
                    SYNC_OUT();
                    return CarryOver(bytes, i); // the skip waits for more bytes
                }
                // Skipped bytes still count towards a header run, but a header end among them
                // is not acted on.
                for (int k = 0; k < skip; ++k)
                    run = bytes[i + k] <= 0x3F ? std::min(run + 1, kRunForHeader) : 0;
                i += skip;
                state = 4;
                continue;
            }

            const int isData = byte <= 0x3F;
            if ((isData ^ 1) & (run == kRunForHeader)) [[unlikely]] { // a header end, any state
                run = 0;
                SYNC_OUT();
                OnHeaderEnd(bytes, i);
                SYNC_IN();
                ++i;
                continue;
            }
            run = (run + (run < kRunForHeader)) & -isData;

            if (state == 3) {
                // at a control position
            } else if (state == 0) {
                const int runStart = i + 1 - run;
                if (len - runStart < 6) {
                    SYNC_OUT();
                    return CarryOver(bytes, std::max(runStart, 0));
                }
                ++i;
                continue;
            } else { // 4: between frames
                const uint8_t cls = kTable.cls[byte];
                if (cls == kData) {
                    state = 0;
                    ++i;
                    continue;
                }
                if (cls == kSkip) {
                    state = 2;
                    m_skip = kTable.skip[byte];
                    ++i;
                    continue;
                }
                if (cls == kEnd) {
                    m_lastWord = true;
                    ++i;
                    continue;
                }
                if (bitCount == 0 && wordCount == 0) { // a frame without header
                    m_header = kNoHeader;
                    state = 3;
                    bits = Payload6(byte) << 24;
                    bitCount = 6;
                    m_lastWord = cls == kLastWord;
                    ++i;
                    continue;
                }
                // An interrupted frame goes on with this byte. (A frame clears P at every byte;
                // inside a frame P can only be set on the way in, so it is cleared here.)
                state = 3;
                m_pending = false;
                if (static_cast<unsigned>(bitCount - 1) < 25u)
                    continue; // a raw byte after all
            }

            // In a frame, at a control position: a data, skip or end byte. (Word and last-word
            // bytes were handled above.)
            const uint8_t cls = kTable.cls[byte];
            if (cls == kData) {
                state = 0;
                if (wordCount > 0 && bitCount == 0)
                    m_pending = true; // the frame may have ended
            } else if (cls == kSkip) {
                state = 2;
                m_skip = kTable.skip[byte];
                if (wordCount > 0 && bitCount == 0)
                    m_pending = true;
            } else if (cls == kEnd) {
                m_lastWord = true;
            } else {
                continue; // a word or last-word byte of a frame that went on from state 4
            }
            ++i;
        }
    } catch (...) {
        // Everything was written back before the sink ran, so the byte counts as consumed.
        error = std::current_exception();
        return CarryOver(bytes, std::min(i + 1, len));
    }
    SYNC_OUT();
    if (state == 0)
        return CarryOver(bytes, std::max(len - run, 0));
    return CarryOver(bytes, len);
#undef SYNC_OUT
#undef SYNC_IN
}

void CPackedDecoder::OnHeaderEnd(const uint8_t* bytes, int i) {
    auto at = [&](int j) -> uint32_t { return j >= 0 ? bytes[j] : m_carry[m_carryLen + j]; };
    const uint8_t byte = bytes[i];
    const uint8_t cls = kTable.cls[byte];
    const uint32_t t =
        at(i - 5) << 24 | at(i - 4) << 18 | at(i - 3) << 12 | at(i - 2) << 6 | at(i - 1);
    const int pendingCount = m_pending ? m_wordCount : -1;
    const uint32_t pendingHeader = m_header;
    m_pending = false;
    if (cls == kWord || cls == kLastWord) {
        m_header = t;
        m_state = 3;
        m_bits = Payload6(byte) << 24;
        m_bitCount = 6;
        m_wordCount = 0;
        m_lastWord = cls == kLastWord;
        if (pendingCount >= 0)
            DeliverPackedMessage(pendingCount, pendingHeader);
    } else if (cls == kSkip) {
        m_state = 2;
        m_skip = kTable.skip[byte];
        m_pending = pendingCount >= 0;
    } else { // end: a frame of no words
        m_state = 4;
        m_bitCount = 0;
        m_wordCount = 0;
        m_header = t;
        if (pendingCount >= 0)
            DeliverPackedMessage(pendingCount, pendingHeader);
        DeliverPackedMessage(0, t);
    }
}

void CPackedDecoder::EndLongFrame(uint32_t header) {
    Logging::Log(LOG_WARN, LOG_LOCATION("CPackedDecoder", "DecodePackedData"),
                 "error: swWordCnt = %d!", kWordStoreSize + 1);
    DeliverPackedMessage(kWordStoreSize, header);
}
