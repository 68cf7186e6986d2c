// The debug check of the trace path's lock order: a per-thread stack of held ranks.
#include "Cores/dispatch/LockOrder.h"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>

namespace LockOrder {

namespace {
// Nesting on the trace path is at most a few locks deep.
constexpr int kMaxDepth = 16;
thread_local uint8_t t_held[kMaxDepth];
thread_local int t_depth = 0;
} // namespace

uint8_t HighestHeld() {
    return t_depth == 0 ? 0 : t_held[t_depth - 1];
}

void Acquire(ELockRank rank) {
    const auto r = static_cast<uint8_t>(rank);
    if (t_depth != 0 && t_held[t_depth - 1] >= r) {
        std::fprintf(stderr, "lock order violated: taking rank %u while holding rank %u\n",
                     static_cast<unsigned>(r), static_cast<unsigned>(t_held[t_depth - 1]));
        std::abort();
    }
    if (t_depth == kMaxDepth) {
        std::fprintf(stderr, "lock order: nesting deeper than %d\n", kMaxDepth);
        std::abort();
    }
    t_held[t_depth++] = r;
}

void Release(ELockRank rank) {
    const auto r = static_cast<uint8_t>(rank);
    // Locks are released in reverse order on the trace path; find it anyway to stay exact.
    for (int i = t_depth - 1; i >= 0; --i) {
        if (t_held[i] == r) {
            for (int j = i; j + 1 < t_depth; ++j)
                t_held[j] = t_held[j + 1];
            --t_depth;
            return;
        }
    }
    std::fprintf(stderr, "lock order: releasing rank %u that is not held\n",
                 static_cast<unsigned>(r));
    std::abort();
}

} // namespace LockOrder

#endif
