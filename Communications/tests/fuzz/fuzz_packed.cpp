// Fuzz target of the packed trace-stream decoder: the input is the stream. It is decoded once
// whole and again the way the stream handler hands it in (what a call leaves is put in front of
// the next read): in reads cut at points drawn from the input itself, byte by byte, and in such
// reads with a sink that throws now and then. Every way must give the same frames and the same
// final state, and no call may leave more than a header's or a skip's bytes. (The bytes left at
// the end may differ: a hunting decoder may stop early and be handed the same bytes again.)
#include "Communications/PackedDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

struct SFrame {
    std::vector<uint8_t> data;
    uint32_t header;
    bool operator==(const SFrame&) const = default;
};

struct SCollector {
    std::vector<SFrame> frames;
    int throwEvery = 0; // 0: never

    static void Sink(void* user, const uint8_t* data, int length, uint32_t header) {
        auto* self = static_cast<SCollector*>(user);
        self->frames.push_back({std::vector<uint8_t>(data, data + length), header});
        if (self->throwEvery > 0 && self->frames.size() % self->throwEvery == 0)
            throw std::runtime_error("sink");
    }
};

struct SOutcome {
    std::vector<SFrame> frames;
    int state = 0;
};

// The cut points come from the input, so that a finding replays the same way.
class CSplitMix {
public:
    explicit CSplitMix(uint64_t seed) : m_state(seed) {}
    uint64_t Next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

private:
    uint64_t m_state;
};

uint64_t Hash(const uint8_t* data, size_t size) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 0x100000001B3ull;
    return h;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "packed decoder: %s\n", what);
    std::abort();
}

// Reads of the sizes given (the last one takes the rest); a call stopped by the sink is called
// again on what it left, before the next read.
SOutcome Decode(const uint8_t* data, size_t size, const std::vector<size_t>& reads,
                int throwEvery) {
    SCollector collector;
    collector.throwEvery = throwEvery;
    auto decoder = std::make_unique<CPackedDecoder>(&SCollector::Sink, &collector);
    std::vector<uint8_t> buffer;
    size_t pos = 0;
    for (size_t r = 0; r <= reads.size() && pos < size; ++r) {
        const size_t n = r < reads.size() ? std::min(reads[r], size - pos) : size - pos;
        buffer.insert(buffer.end(), data + pos, data + pos + n);
        pos += n;
        for (;;) {
            std::exception_ptr error;
            const int consumed =
                decoder->DecodePackedData(buffer.data(), static_cast<int>(buffer.size()), error);
            if (consumed < 0 || static_cast<size_t>(consumed) > buffer.size())
                Fail("consumed count outside the input");
            buffer.erase(buffer.begin(), buffer.begin() + consumed);
            if (!error)
                break;
            if (consumed == 0)
                Fail("a call stopped by the sink consumed nothing");
        }
        if (buffer.size() > 5)
            Fail("more than five bytes left over");
    }
    return {std::move(collector.frames), decoder->GetState()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const SOutcome whole = Decode(data, size, {}, 0);

    CSplitMix rng(Hash(data, size));
    std::vector<size_t> reads;
    for (size_t at = 0; at < size;) {
        // Mostly short reads, so that headers, skips and word groups are cut everywhere.
        const size_t n = 1 + rng.Next() % (rng.Next() % 4 == 0 ? 64 : 8);
        reads.push_back(n);
        at += n;
    }
    const SOutcome cut = Decode(data, size, reads, 0);
    if (!(cut.frames == whole.frames))
        Fail("frames differ when the input is cut");
    if (cut.state != whole.state)
        Fail("final state differs when the input is cut");

    const std::vector<size_t> single(size, 1);
    const SOutcome bytes = Decode(data, size, single, 0);
    if (!(bytes.frames == whole.frames) || bytes.state != whole.state)
        Fail("byte by byte differs from the whole input");

    const int throwEvery = 1 + static_cast<int>(rng.Next() % 3);
    const SOutcome thrown = Decode(data, size, reads, throwEvery);
    if (!(thrown.frames == whole.frames) || thrown.state != whole.state)
        Fail("a throwing sink changes the outcome");
    return 0;
}
