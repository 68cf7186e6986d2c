// Threads run detached on shared state, so a late thread can be left to finish without being
// killed and without anything it uses being freed under it.
#include "Platform/Thread.h"

#include "Cores/services/logging/LogLocation.h"
#include "Platform/CrashGuard.h"
#include "Platform/Diag.h"

#include <atomic>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace Platform {

// Starts a procedure on its own thread and hands back a copyable handle to follow and stop it.
// Handle and thread each own a reference to one State, which is freed when the last of them lets
// go. Stopping is a request: Stop sets an event that the procedure has to watch, then waits a
// limited time for the done event. The thread publishes its exit code, clears the running flag and
// sets done, in that order, so a caller woken by done sees final values.
uint32_t CurrentThreadId() {
    thread_local uint32_t tid = static_cast<uint32_t>(syscall(SYS_gettid));
    return tid;
}

struct Thread::State {
    std::string name;
    std::string context;
    Proc proc;
    // Manual reset, so a stop request stays visible however often the procedure checks it, and
    // done releases later waiters too.
    Event stop{true, false};
    Event done{true, false};
    std::atomic<bool> running{false};
    std::atomic<uint32_t> id{0};
    std::atomic<unsigned> exitCode{0};
};

Thread Thread::Start(const std::string& name, const std::string& contextWord, Proc proc,
                     int /*priority: no effect under SCHED_OTHER*/) {
    Thread t;
    t.m_state = std::make_shared<State>();
    t.m_state->name = name;
    t.m_state->context = contextWord;
    t.m_state->proc = std::move(proc);
    // Set before the thread exists; otherwise IsRunning could answer false between Start returning
    // and the thread's first step.
    t.m_state->running = true;
    std::shared_ptr<State> state = t.m_state;
    try {
        // The lambda holds its own reference, so State outlives the handles when they are dropped
        // early.
        std::thread([state]() {
            state->id = CurrentThreadId();
            // Linux allows 15 characters plus the terminator and refuses a longer name outright,
            // hence the cut.
            if (!state->name.empty())
                pthread_setname_np(pthread_self(), state->name.substr(0, 15).c_str());
            EnsureAltSignalStack();
            // Stays in place as the exit code when the procedure does not return normally.
            unsigned code = static_cast<unsigned>(-1);
            RunGuarded(state->context.c_str(), [&] { code = state->proc(state->stop); });
            state->exitCode = code;
            // Release what the procedure captured before announcing the end.
            state->proc = nullptr;
            state->running = false;
            state->done.Set();
        }).detach();
    } catch (const std::system_error& e) {
        DiagLog(40000, LOG_LOCATION("Thread", "Start"), "cannot start thread %s: %s", name.c_str(),
                e.what());
        // The handle is returned in the ended state, so callers can wait on it without hanging and
        // find the failure in the exit code.
        t.m_state->running = false;
        t.m_state->exitCode = static_cast<unsigned>(-1);
        t.m_state->done.Set();
    }
    return t;
}

bool Thread::IsRunning() const { return m_state && m_state->running.load(); }

void Thread::RequestStop() {
    if (m_state)
        m_state->stop.Set();
}

// An empty handle counts as ended.
bool Thread::WaitFor(uint32_t ms) const {
    if (!m_state)
        return true;
    return m_state->done.Wait(ms);
}

bool Thread::Stop(uint32_t ms, const char* location, const char* text) {
    if (!m_state)
        return true;
    RequestStop();
    if (WaitFor(ms))
        return true;
    if (text)
        DiagLog(30000, location ? location : "", "%s", text);
    else
        DiagLog(30000, LOG_LOCATION("Thread", "Stop"),
                "thread %s did not end within %u ms; left to end by itself", m_state->name.c_str(),
                ms);
    // After false the procedure may still be running, so anything it uses by reference must be
    // kept alive by the caller.
    return false;
}

// Also 0 while the thread is still running, so it says nothing about success before the end.
unsigned Thread::ExitCode() const { return m_state ? m_state->exitCode.load() : 0; }
uint32_t Thread::Id() const { return m_state ? m_state->id.load() : 0; }
// The pointers lead into State and are valid only while a handle or the running thread keeps it
// alive.
Event* Thread::StopEvent() const { return m_state ? &m_state->stop : nullptr; }
Event* Thread::DoneEvent() const { return m_state ? &m_state->done : nullptr; }

} // namespace Platform
