// The one registered message callback of the device library.
#pragma once

#include "Communications/DevCommTypes.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

// A call reads the user pointer and the function as one snapshot and runs without the lock held;
// unregistering waits until calls under way on other threads have returned, so that after
// Unregister the callback's owner may go away.
class CMessageCallbackSlot {
public:
    // Stores the callback when none is registered; false, changing nothing, otherwise.
    bool Register(void* user, DevCommMessageFunc func);
    // Clears the slot, then waits for calls under way (a call on this very thread, that is a
    // callback unregistering itself, is not waited for).
    void Unregister();
    bool IsRegistered() const;
    // Calls the registered callback; false when none is registered.
    bool Call(int device, int protocol, const uint8_t* data, int length, uint32_t targetTimeStamp);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    void* m_user = nullptr;
    DevCommMessageFunc m_func = nullptr;
    int m_inFlight = 0;
};
