// The devices the trace viewer shows: devices 0 and 1, each with a protocol and present/enabled
// flags. Read by every converter thread, written from the bus and UI threads, so every word is
// an atomic of its own.
#pragma once

#include <atomic>

class CDeviceIDFilter {
public:
    static constexpr int kDevices = 2;

    static CDeviceIDFilter* Instance();

    // Device 0 or 1: present, enabled, protocol stored; others: nothing.
    void SetDevice(int device, int protocol);
    // Device 0 or 1: not present, not enabled, protocol -1.
    void ClearDevice(int device);
    // False (logged) above 1; false when present and not enabled; true otherwise.
    bool IsDeviceEnabled(int device);
    bool IsPresent(int device) const;
    int GetProtocol(int device) const;
    // Both devices back to their start state (tests, a new frame).
    void Reset();

private:
    struct SEntry {
        std::atomic<int> protocol{-1};
        std::atomic<bool> present{false};
        std::atomic<bool> enabled{false};
    };
    SEntry m_entries[kDevices];
};
