// The modem's side of the packed trace stream: frames of 32-bit words encoded as the link
// decodes them, random streams with the stream's special cases, and what a decoder must hand on.
#pragma once

#include "tools/modemsim/SentRecord.h"

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace ModemSim {

struct PackedFrame {
    uint32_t header = 0;   // 30 bits
    bool hasHeader = true; // false: a frame without header (valid only where a frame ended)
    bool evenEnd = false;  // word count a multiple of three: no last-word pair; the next
                           // header ends the frame
    std::vector<uint32_t> words;
};

// One message a decoder hands on.
struct DecodedFrame {
    uint32_t header = 0;
    std::vector<uint32_t> words;
    bool operator==(const DecodedFrame& other) const = default;
};

// Called before each control byte of a frame but the first (the one that ends the header), with
// the control byte's index; it may append bytes the decoder skips.
using BeforeControl = std::function<void(std::vector<uint8_t>& out, int controlIndex)>;

void AppendHeader(std::vector<uint8_t>& out, uint32_t header);
// The frame's header (when it has one) and its words.
void AppendFrame(std::vector<uint8_t>& out, const PackedFrame& frame,
                 const BeforeControl& beforeControl = nullptr);
// A header directly followed by the end byte: a frame of no words.
void AppendZeroWordFrame(std::vector<uint8_t>& out, uint32_t header);
// A skip byte and the bytes it skips (as many as the byte says).
void AppendSkip(std::vector<uint8_t>& out, uint8_t skipByte, const uint8_t* skipped);
// How many bytes a skip byte skips; 0 for a byte that is no skip byte.
int SkipCount(uint8_t byte);

// Random streams with a record of what the decoder must hand on.
class CPackedStreamBuilder {
public:
    struct Switches {
        bool headerless = false;         // frames without header after a completed frame
        bool skipBytes = false;          // skip bytes inside and between frames
        bool zeroWordFrames = false;     // header followed by the end byte (handed on as nothing)
        bool boundaryFirstWords = false; // first words 0x3FFFFFFF, 0x40000000, 0x5FFFFFFF,
                                         // 0x60000000
        bool longFrames = false;         // frames of 2049 words: the first 2048 are handed on
        bool garbage = false;            // random bytes between frames; the decoder resynchronises
        bool evenEnds = true;            // frames ended by the next header
        int maxWords = 40;
    };

    explicit CPackedStreamBuilder(uint64_t seed);

    void SetSwitches(const Switches& switches) { m_switches = switches; }
    // One frame as given; first words outside 0x40000000..0x5FFFFFFF are not handed on.
    void AddFrame(const PackedFrame& frame);
    void AddRandomFrames(int count);
    // Adds random bytes that a decoder may or may not take for frames (resynchronisation).
    void AddGarbage(int length);
    // Ends a frame still waiting for the next header, so that everything is handed on.
    void Finish();

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    // The frames a decoder must hand on, in order. With garbage it may hand on more, between
    // these.
    const std::vector<DecodedFrame>& Expected() const { return m_expected; }
    std::mt19937_64& Random() { return m_rng; }
    // Every byte of Bytes() as records in order: each frame one record, the bytes between frames
    // (skip bytes, garbage, frames of no words) fill records.
    std::vector<SentRecord> Records() const;

private:
    bool Chance(int percent);
    uint32_t RandomWord() { return static_cast<uint32_t>(m_rng()); }
    void MaybeSkip(std::vector<uint8_t>& out);

    Switches m_switches;
    std::mt19937_64 m_rng;
    std::vector<uint8_t> m_bytes;
    std::vector<DecodedFrame> m_expected;
    struct Span {
        size_t begin, end;
        SentRecord record; // without its line bytes
    };
    std::vector<Span> m_spans;
    bool m_frameEnded = true; // the last frame ended with the last-word pair (or none yet)
    bool m_afterGarbage = false;
    bool m_anyFrame = false;
    uint32_t m_nextHeader = 1;
};

} // namespace ModemSim
