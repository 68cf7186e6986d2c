// Blocks for trace messages and their payloads, kept per size class. A message is allocated by
// its producer and freed by whichever consumer drops the last reference; through the general
// allocator most of those frees meet the producer's allocations on one arena lock. Here each
// thread keeps a few blocks of every class and hands them on to the others in batches.
#pragma once

#include <cstddef>

namespace MessagePool {

// Requests up to this size are pooled; larger ones go to the general allocator.
constexpr size_t kMaxPooled = 4096;
// Blocks moved between a thread and the shared lists at once.
constexpr size_t kBatch = 32;

// The size class of a request of 1..kMaxPooled bytes, and the block size of a class: steps of 8
// up to 128 bytes (16 at least, for the links), then four classes per power of two.
constexpr size_t kClasses = 35;
constexpr size_t ClassOf(size_t bytes) {
    if (bytes <= 16)
        return 0;
    if (bytes <= 128)
        return (bytes + 7) / 8 - 2;
    size_t top = 256; // the power of two with top / 2 < bytes <= top
    size_t group = 0;
    while (bytes > top) {
        top *= 2;
        ++group;
    }
    const size_t quarter = top / 8;
    return 15 + group * 4 + (bytes - top / 2 + quarter - 1) / quarter - 1;
}
constexpr size_t ClassSize(size_t cls) {
    if (cls < 15)
        return 16 + cls * 8;
    const size_t group = (cls - 15) / 4, step = (cls - 15) % 4 + 1;
    const size_t half = size_t{128} << group;
    return half + step * (half / 4);
}

// A block of at least bytes bytes (bytes > 0); throws std::bad_alloc like new.
void* Allocate(size_t bytes);
// Gives back a block from Allocate; bytes is the size it was asked for.
void Release(void* block, size_t bytes) noexcept;

// Blocks of the class kept by the calling thread and in the shared lists (for tests).
size_t CachedHere(size_t cls);
size_t CachedShared(size_t cls);

} // namespace MessagePool
