// Services the engine's Qt-free code needs from its surroundings: running a call later on the UI
// thread (a box must not open a modal loop inside a drain of points) and, for tests, a failing
// allocation.
#pragma once

#include <cstddef>
#include <functional>

namespace ChartServices {

using Call = std::function<void()>;
using Poster = std::function<void(Call)>;

// Installs how calls are deferred; an empty poster runs them at once. Answers the previous one.
Poster SetPoster(Poster poster);
void Defer(Call call);

// Test hook: answers true for an allocation of that many points that must fail.
using AllocationFault = std::function<bool(size_t points)>;
void SetAllocationFault(AllocationFault fault);
bool AllocationFails(size_t points);

} // namespace ChartServices
