// The module object: the module's own log, and starting and stopping the engine.
#pragma once

#include <cstdint>
#include <mutex>

class CSteerhubManager {
public:
    static constexpr uint32_t kStopWaitMs = 2000;

    static CSteerhubManager* Instance();

    // 1 when the engine runs (or ran already), 0 when the setting keeps it off.
    int InitServices();
    // Stops and waits for every thread, within kStopWaitMs.
    void TermServices(bool quiet);

    CSteerhubManager(const CSteerhubManager&) = delete;
    CSteerhubManager& operator=(const CSteerhubManager&) = delete;

private:
    CSteerhubManager();

    std::mutex m_lock;
    bool m_running = false;
};
