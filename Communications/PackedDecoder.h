// The decoder of the modem's packed trace stream: bytes carrying 6 or 8 bits each become frames of
// 32-bit words with the frame's 30-bit header value.
#pragma once

#include <cstdint>
#include <exception>

class CPackedDecoder {
public:
    enum ByteClass : uint8_t { kData, kWord, kLastWord, kEnd, kSkip };

    static constexpr int kWordStoreSize = 2048;
    static constexpr uint32_t kNoHeader = 0xFFFFFFFFu;

    // One decoded frame: the words as 32-bit little-endian values (length in bytes) and the
    // frame's header value. The data is valid only during the call.
    using Sink = void (*)(void* user, const uint8_t* data, int length, uint32_t header);

    CPackedDecoder(Sink sink, void* user);

    // The byte's class; for a skip byte also the number of bytes it skips.
    static ByteClass ClassifyPackedByte(uint8_t byte, int* skipCount = nullptr);

    // Decodes bytes and answers how many were consumed: the caller keeps the rest and hands them
    // in again, in front of the next bytes. The frame state stays in the object, so a frame may
    // span any number of calls, and the outcome does not depend on where the input is cut. An
    // exception from the sink stops the call after the current byte and is handed back in error.
    int DecodePackedData(const uint8_t* bytes, int len, std::exception_ptr& error);

    // Back to hunting for a header; a frame in progress is forgotten.
    void ResetState();
    // The input the caller kept was thrown away: forget the bytes that preceded it.
    void DropCarry() { m_carryLen = 0; }
    int GetState() const { return m_state; }

private:
    void DeliverPackedMessage(int count, uint32_t header);
    void EndLongFrame(uint32_t header);
    void OnHeaderEnd(const uint8_t* bytes, int i);
    int CarryOver(const uint8_t* bytes, int consumed);
    int DataRunBefore(const uint8_t* bytes, int i) const;

    Sink m_sink;
    void* m_user;

    int m_state = 0;         // 0 hunting, 2 skipping, 3 in a frame, 4 between frames
    uint32_t m_header = 0;   // H
    bool m_pending = false;  // P: a frame may have ended; delivered at the next header
    bool m_lastWord = false; // L
    int m_skip = 0;          // K
    int m_wordCount = 0;     // swWordCnt
    uint32_t m_bits = 0;     // A
    int m_bitCount = 0;      // B
    // Data bytes that directly precede the next input and were consumed already (at most five),
    // so that a header cut by a read boundary inside a frame is still seen.
    uint8_t m_carry[5] = {};
    int m_carryLen = 0;
    uint32_t m_words[kWordStoreSize] = {};
};
