// Test parts for the device session: a recorder of status callbacks and a fake port list.
#pragma once

#include "Platform/PortEnumerator.h"
#include "Platform/PortMonitor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace SessionTest {

// Lets a test watch and steer a device session without hardware. The recorder keeps status calls
// in the order told, the fake enumerator answers with a list the test sets, and the fake monitor
// hands over notices the test pushes into a shared queue. Each has a mutex and a condition
// variable, since the code under test may call from another thread while the test waits.
struct Status {
    int device, state, protocol, textMode;
    bool operator==(const Status&) const = default;
};

class CStatusRecorder {
public:
    // The user pointer is the recorder itself, so it must outlive its registration.
    static void Callback(void* user, int device, int state, int protocol, int textMode) {
        auto* self = static_cast<CStatusRecorder*>(user);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_seen.push_back({device, state, protocol, textMode});
        self->m_changed.notify_all();
    }
    // Waits until the last told state is state.
    bool WaitState(int state, int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            // Only the newest entry counts. After 1 then 0, a wait for 1 runs until another 1 is
            // told or the time is up, so a short-lived state can be missed.
            return !m_seen.empty() && m_seen.back().state == state;
        });
    }
    std::vector<Status> Seen() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_seen.clear();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Status> m_seen;
};

// A port list the test changes; counts how often it was read.
class CFakePorts : public Platform::IPortEnumerator {
public:
    // Returns a copy, so Set may change the list at any time and the next read sees it.
    std::vector<Platform::PortInfo> EnumeratePorts() override {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_reads;
        m_changed.notify_all();
        return m_ports;
    }
    void Set(std::vector<Platform::PortInfo> ports) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ports = std::move(ports);
    }
    int Reads() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reads;
    }
    // The count is never reset. To wait for a further read, pass Reads() + 1.
    bool WaitReads(int count, int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return m_reads >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Platform::PortInfo> m_ports;
    int m_reads = 0;
};

inline Platform::PortInfo Port(const std::string& path, const std::string& driver = "ftdi_sio",
                               const std::string& product = "ModemSim Port") {
    Platform::PortInfo info;
    info.devicePath = path;
    info.driver = driver;
    info.product = product;
    return info;
}

// Port notices the test pushes; the watcher polls them with its stop event.
class CFakeMonitor : public Platform::IPortMonitor {
public:
    // Shared between test and monitor, so the test can keep pushing after it has given the monitor
    // away.
    struct Queue {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Platform::PortEvent> events;
        void Push(std::vector<Platform::PortEvent> batch) {
            std::lock_guard<std::mutex> guard(lock);
            for (auto& e : batch)
                events.push_back(std::move(e));
            changed.notify_all();
        }
    };
    explicit CFakeMonitor(std::shared_ptr<Queue> queue) : m_queue(std::move(queue)) {}

    bool WaitEvents(std::vector<Platform::PortEvent>& out, Platform::Event* stop,
                    uint32_t ms) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock<std::mutex> lock(m_queue->lock);
        for (;;) {
            // Stop is looked at before the queue: once it is set the answer is false, and waiting
            // events stay queued.
            if (stop && stop->IsSet())
                return false;
            if (!m_queue->events.empty()) {
                // Hands over everything queued in one call, appended to whatever out already
                // holds.
                while (!m_queue->events.empty()) {
                    out.push_back(m_queue->events.front());
                    m_queue->events.pop_front();
                }
                return true;
            }
            // Running out of time also answers true, with nothing added to out, so true alone does
            // not mean that there are events.
            if (ms != Platform::kInfinite && std::chrono::steady_clock::now() >= end)
                return true;
            // Setting the stop event does not signal this condition variable. The 5 ms slices let
            // the loop notice it even when the wait is infinite.
            m_queue->changed.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

private:
    std::shared_ptr<Queue> m_queue;
};

} // namespace SessionTest
