// The command queue and the service thread that turns queued commands into bus calls.
#pragma once

#include "Steerhub/CommandParser.h"

#include "Platform/Event.h"
#include "Platform/Thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

class CNetworkServices {
public:
    static constexpr size_t kQueueLimit = 1024;
    static constexpr uint32_t kPacingMs = 1000;
    static constexpr uint32_t kStopWaitMs = 2000;

    static CNetworkServices* Instance();

    // One message of a client: parsed, its commands queued; answers the reply line.
    std::string OnReceive(const std::string& text);

    // A command after the text rules: refused as a repeat of the one before it, or when the
    // queue is full.
    EEnqueueResult Enqueue(const SCommand& command);

    bool StartServicesThread();
    // Signals the stop event and waits up to ms; true when the thread has ended.
    bool StopServicesThread(uint32_t ms, bool quiet);
    bool IsRunning() const;
    size_t QueueSize();

    CNetworkServices(const CNetworkServices&) = delete;
    CNetworkServices& operator=(const CNetworkServices&) = delete;

private:
    CNetworkServices() = default;
    void ServicesThread();
    void OnServices();

    std::mutex m_queueLock;
    std::deque<SCommand> m_queue;
    int m_lastTaken = CMD_OTHER; // kind of the last command the service thread took
    Platform::Event m_workEvent{true, false};
    Platform::Event m_stopEvent{true, false};
    Platform::Thread m_thread;
    std::atomic<bool> m_quiet{false};
};
