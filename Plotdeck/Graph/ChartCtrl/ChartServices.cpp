// Deferred calls and the allocation fault hook of the engine.
#include "Plotdeck/Graph/ChartCtrl/ChartServices.h"

#include <mutex>
#include <utility>

namespace ChartServices {
namespace {
// Keeps one process-wide poster and one allocation hook behind a shared mutex. Defer passes a call
// to the installed poster, or runs it immediately on the calling thread when there is none.
std::mutex g_lock;
Poster g_poster;
AllocationFault g_fault;
} // namespace

Poster SetPoster(Poster poster) {
    std::lock_guard<std::mutex> lock(g_lock);
    std::swap(g_poster, poster);
    return poster;
}

void Defer(Call call) {
    Poster poster;
    {
        // Copying the poster out lets it, or the call, run unlocked and use these functions again
        // without deadlocking.
        std::lock_guard<std::mutex> lock(g_lock);
        poster = g_poster;
    }
    if (poster)
        poster(std::move(call));
    else
        call();
}

void SetAllocationFault(AllocationFault fault) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_fault = std::move(fault);
}

bool AllocationFails(size_t points) {
    std::lock_guard<std::mutex> lock(g_lock);
    // The hook runs with the lock held, so it must not call back into these functions.
    return g_fault && g_fault(points);
}

} // namespace ChartServices
