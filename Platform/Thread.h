// Worker threads that stop cooperatively. A thread is never killed: one that does not end in
// time is logged and left to end by itself, and what it uses stays alive until then.
#pragma once

#include "Platform/Event.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Platform {

// Numeric id of the calling thread (the kernel's tid), as logs print it.
uint32_t CurrentThreadId();

class Thread {
public:
    // The procedure gets its thread's stop event (manual reset) and answers an exit code.
    using Proc = std::function<unsigned(Event& stopEvent)>;

    Thread() = default; // no thread
    // Handles are shared: copies refer to the same thread, like duplicated handles.
    Thread(const Thread&) = default;
    Thread& operator=(const Thread&) = default;
    ~Thread() = default; // never waits, never kills

    // Starts proc under the crash guard of contextWord. priority is accepted for the callers'
    // sake and has no effect under the normal Linux scheduler.
    static Thread Start(const std::string& name, const std::string& contextWord, Proc proc,
                        int priority = 0);

    bool IsValid() const { return m_state != nullptr; }
    bool IsRunning() const;
    void RequestStop();
    // True when the thread has ended within ms.
    bool WaitFor(uint32_t ms) const;
    // RequestStop, then WaitFor(ms); a thread still running is logged with text (when given)
    // and left to end by itself. True when it ended.
    bool Stop(uint32_t ms, const char* location = nullptr, const char* text = nullptr);
    // Exit code, valid once the thread ended; (unsigned)-1 when it ended by an exception.
    unsigned ExitCode() const;
    uint32_t Id() const; // 0 until the thread runs
    Event* StopEvent() const;
    Event* DoneEvent() const; // manual reset, set when the procedure has returned
    void Reset() { m_state.reset(); }

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace Platform
