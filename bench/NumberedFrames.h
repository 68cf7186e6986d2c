// Numbered packed frames for the stream benchmarks: the number is in the first word and in the
// header, the rest of the words follow from it, so a receiver can tell every lost or changed word.
#pragma once

#include "tools/modemsim/PackedEncoder.h"

#include <cstdint>
#include <vector>

namespace NumberedFrames {

inline uint32_t WordOf(uint32_t seq, uint32_t i) {
    uint32_t x = seq * 0x9E3779B9u ^ (i + 1) * 0x85EBCA6Bu;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    return x ^ (x >> 12);
}

inline uint32_t WordCountOf(uint32_t seq) {
    return 1 + seq % 24;
}

inline void AppendNumberedFrame(std::vector<uint8_t>& out, uint32_t seq) {
    ModemSim::PackedFrame f;
    f.header = seq & 0x3FFFFFFF;
    f.words.resize(WordCountOf(seq));
    f.words[0] = 0x40000000u | (seq & 0x1FFFFFFF);
    for (uint32_t i = 1; i < f.words.size(); ++i)
        f.words[i] = WordOf(seq, i);
    ModemSim::AppendFrame(out, f);
}

} // namespace NumberedFrames
