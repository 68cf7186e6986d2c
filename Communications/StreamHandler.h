// The interface of a device's stream handler: the reader thread, its read gate and the session
// layer it reads through.
#pragma once

#include "Communications/DeviceSession.h"
#include "Platform/Event.h"

#include <atomic>
#include <cstdint>
#include <memory>

class IStreamHandler {
public:
    IStreamHandler();
    virtual ~IStreamHandler();
    IStreamHandler(const IStreamHandler&) = delete;
    IStreamHandler& operator=(const IStreamHandler&) = delete;

    virtual void StartThread() = 0;
    // Stops the reader thread, waiting up to ms. The base has no thread: false.
    virtual bool KillThread(uint32_t ms);
    // Opens and closes the read gate.
    virtual void Resume() = 0;
    virtual void Pause() = 0;

    virtual void SetSessionManager(IDeviceSession* session);
    virtual void ClearSessionManager();
    // Tells the session a new state when the device's stored state differs.
    virtual void UpdateStatus(int device, int state);
    virtual bool ReadLink(int device, uint8_t* dest, int length, int* bytesRead,
                          Platform::Event* stop);
    virtual void SetActive(int device, bool active);
    virtual bool IsActive(int device);

protected:
    // The attached session, shared with a reader thread that may outlive its handler.
    struct SessionRef {
        std::atomic<IDeviceSession*> session{nullptr};
    };
    static bool ReadThrough(SessionRef& ref, int device, uint8_t* dest, int length, int* bytesRead,
                            Platform::Event* stop);
    IDeviceSession* Session() const { return m_sessionRef->session.load(); }

    std::shared_ptr<SessionRef> m_sessionRef;
};
