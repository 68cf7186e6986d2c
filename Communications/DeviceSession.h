// What a stream handler needs of the device session layer: the link read, the registered message
// callback and the device's state.
#pragma once

#include "Communications/MessageCallbackSlot.h"
#include "Platform/Event.h"

#include <cstdint>

class IDeviceSession {
public:
    virtual ~IDeviceSession() = default;

    // Reads up to length bytes of the device's link into dest. False when the link failed or
    // hung up, or stop was set; true with 0 bytes when the read was broken (BreakRead).
    virtual bool Read(int device, uint8_t* dest, int length, int* bytesRead,
                      Platform::Event* stop) = 0;
    // Makes a read under way on the device's link return at once.
    virtual void BreakRead(int device) = 0;
    virtual CMessageCallbackSlot& MessageCallback() = 0;

    // -1 Disabled, 0 Disconnected, 1 Connected.
    virtual int GetDeviceState(int device) = 0;
    virtual void UpdateDeviceStatus(int device, int state) = 0;
    // The closed flag: set once a device was closed, clear while it is open.
    virtual void SetDeviceClosed(int device, bool closed) = 0;
    virtual bool IsDeviceClosed(int device) = 0;
};
