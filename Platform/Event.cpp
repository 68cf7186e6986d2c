// Events as a flag under a mutex, with a list of waiters so that one wait can cover several events.
#include "Platform/Event.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace Platform {

namespace {
// How long a wait looks at its events before it sleeps. On a busy stream the next Set comes
// within microseconds; sleeping and being woken costs each side a system call.
constexpr auto kSpin = std::chrono::microseconds(50);

// Whether this thread's last sleep ended within kSpin, that is whether looking first would have
// spared it. A consumer woken a few thousand times a second by bursts that come milliseconds
// apart would otherwise burn kSpin on every wait.
thread_local bool t_lookFirst = true;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
};
} // namespace

struct Event::Impl {
    mutable std::mutex mutex;
    bool manualReset;
    bool signalled;
    std::atomic<bool> flag{false}; // signalled, for the look without the mutex
    std::vector<Waiter*> waiters;
    bool counting = false; // a semaphore: signalled while count > 0
    int64_t count = 0;
    int64_t maximum = 0;

    // Under mutex: a wait won takes what the mode says.
    void Consume() {
        if (counting)
            signalled = --count > 0;
        else if (!manualReset)
            signalled = false;
        flag.store(signalled, std::memory_order_relaxed);
    }
    // Under mutex: wakes every waiter (they look again and only one may win).
    void Signal() {
        signalled = true;
        flag.store(true, std::memory_order_release);
        for (Waiter* w : waiters) {
            std::lock_guard<std::mutex> wl(w->mutex);
            w->woken = true;
            w->cv.notify_one();
        }
    }
};

Event::Event(bool manualReset, bool initialState) : m_impl(std::make_unique<Impl>()) {
    m_impl->manualReset = manualReset;
    m_impl->signalled = initialState;
    m_impl->flag.store(initialState, std::memory_order_relaxed);
}

Event::~Event() = default;

Event::Event(Counting, int32_t initialCount, int32_t maximumCount)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->manualReset = false;
    m_impl->counting = true;
    m_impl->maximum = maximumCount;
    m_impl->count = std::clamp<int64_t>(initialCount, 0, maximumCount);
    m_impl->signalled = m_impl->count > 0;
    m_impl->flag.store(m_impl->signalled, std::memory_order_relaxed);
}

void Event::Set() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (m_impl->counting && m_impl->count < m_impl->maximum)
        ++m_impl->count;
    // Waiters stay registered until they unregister; waking them under the event lock keeps a
    // waiter from being destroyed while we touch it.
    if (!m_impl->counting || m_impl->count > 0)
        m_impl->Signal();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->signalled = false;
    m_impl->count = 0;
    m_impl->flag.store(false, std::memory_order_relaxed);
}

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount)
    : Event(Counting{}, initialCount, maximumCount) {}

int32_t Semaphore::Release(int32_t n) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (n <= 0 || m_impl->count + n > m_impl->maximum)
        return -1;
    m_impl->count += n;
    m_impl->Signal();
    return static_cast<int32_t>(m_impl->count);
}

int32_t Semaphore::Count() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return static_cast<int32_t>(m_impl->count);
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->signalled;
}

bool Event::Wait(uint32_t ms) {
    Event* self = this;
    return WaitAny(&self, 1, ms) == 0;
}

int Event::WaitAny(std::initializer_list<Event*> events, uint32_t ms) {
    return WaitAny(events.begin(), static_cast<int>(events.size()), ms);
}

int Event::WaitAny(Event* const* events, int count, uint32_t ms) {
    using Clock = std::chrono::steady_clock;
    const bool infinite = ms == kInfinite;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : ms);

    auto tryConsume = [&]() -> int {
        for (int i = 0; i < count; ++i) {
            Impl& e = *events[i]->m_impl;
            std::lock_guard<std::mutex> lock(e.mutex);
            if (e.signalled) {
                e.Consume();
                return i;
            }
        }
        return kWaitTimeout;
    };

    if (ms != 0 && t_lookFirst) {
        const auto spinEnd =
            std::min(Clock::now() + kSpin, infinite ? Clock::time_point::max() : deadline);
        for (unsigned round = 1;; ++round) {
            for (int i = 0; i < count; ++i) {
                if (events[i]->m_impl->flag.load(std::memory_order_acquire)) {
                    int hit = tryConsume();
                    if (hit != kWaitTimeout)
                        return hit;
                }
            }
            if (round % 64 == 0 && Clock::now() >= spinEnd)
                break;
            CpuRelax();
        }
    }

    Clock::time_point sleptAt{};
    for (bool slept = false;; slept = true) {
        int hit = tryConsume();
        if (hit != kWaitTimeout) {
            if (slept)
                t_lookFirst = Clock::now() - sleptAt < kSpin;
            return hit;
        }
        if (!infinite && Clock::now() >= deadline) {
            if (ms != 0)
                t_lookFirst = false;
            return kWaitTimeout;
        }
        if (!slept)
            sleptAt = Clock::now();

        Waiter waiter;
        for (int i = 0; i < count; ++i) {
            Impl& e = *events[i]->m_impl;
            std::lock_guard<std::mutex> lock(e.mutex);
            e.waiters.push_back(&waiter);
            if (e.signalled) {
                std::lock_guard<std::mutex> wl(waiter.mutex);
                waiter.woken = true;
            }
        }
        {
            std::unique_lock<std::mutex> wl(waiter.mutex);
            if (infinite)
                waiter.cv.wait(wl, [&] { return waiter.woken; });
            else
                waiter.cv.wait_until(wl, deadline, [&] { return waiter.woken; });
        }
        for (int i = 0; i < count; ++i) {
            Impl& e = *events[i]->m_impl;
            std::lock_guard<std::mutex> lock(e.mutex);
            auto it = std::find(e.waiters.begin(), e.waiters.end(), &waiter);
            if (it != e.waiters.end())
                e.waiters.erase(it);
        }
    }
}

} // namespace Platform
