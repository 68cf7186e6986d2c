// Waitable events with manual or automatic reset, and waiting on one or several of them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

namespace Platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr int kWaitTimeout = -1;

class Event {
public:
    explicit Event(bool manualReset = false, bool initialState = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when signalled within ms (kInfinite: no limit); an auto-reset event is consumed.
    bool Wait(uint32_t ms = kInfinite);
    // Signalled now, without consuming it.
    bool IsSet() const;

    // Waits until any event is signalled. Answers the lowest index among the signalled ones and
    // consumes only that one when it is auto-reset; kWaitTimeout when ms pass first.
    static int WaitAny(Event* const* events, int count, uint32_t ms = kInfinite);
    static int WaitAny(std::initializer_list<Event*> events, uint32_t ms = kInfinite);

    struct Impl;

protected:
    struct Counting {};
    // A counting event: signalled while its count is above 0; each wait that it wins takes one.
    Event(Counting, int32_t initialCount, int32_t maximumCount);

private:
    friend class Semaphore;
    std::unique_ptr<Impl> m_impl;
};

// A semaphore that waits together with events in WaitAny. Set releases one, Reset empties it.
class Semaphore : public Event {
public:
    explicit Semaphore(int32_t initialCount = 0, int32_t maximumCount = 2147483647);
    // Adds n (n > 0) and answers the count after it; -1 and nothing added when the count would
    // pass the maximum.
    int32_t Release(int32_t n = 1);
    int32_t Count() const;
};

} // namespace Platform
