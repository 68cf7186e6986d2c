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

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace Platform
