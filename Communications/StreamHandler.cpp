// The stream handler's operations that only forward to the session layer.
#include "Communications/StreamHandler.h"

// Passes reads, status changes and the active flag on to whichever session is attached, through an
// atomic pointer in a shared record. With none attached, reads fail with zero bytes, status
// changes are dropped and the device counts as inactive.
IStreamHandler::IStreamHandler() : m_sessionRef(std::make_shared<SessionRef>()) {}

IStreamHandler::~IStreamHandler() = default;

bool IStreamHandler::KillThread(uint32_t) {
    return false;
}

void IStreamHandler::SetSessionManager(IDeviceSession* session) {
    m_sessionRef->session.store(session);
}

void IStreamHandler::ClearSessionManager() {
    m_sessionRef->session.store(nullptr);
}

void IStreamHandler::UpdateStatus(int device, int state) {
    if (IDeviceSession* s = Session())
        if (s->GetDeviceState(device) != state)
            s->UpdateDeviceStatus(device, state);
}

bool IStreamHandler::ReadThrough(SessionRef& ref, int device, uint8_t* dest, int length,
                                 int* bytesRead, Platform::Event* stop) {
    // Loaded once, so a ClearSessionManager between the check and the call cannot make s null. It
    // does not keep the session alive, which must outlast the read.
    IDeviceSession* s = ref.session.load();
    if (!s) {
        if (bytesRead)
            *bytesRead = 0;
        return false;
    }
    return s->Read(device, dest, length, bytesRead, stop);
}

bool IStreamHandler::ReadLink(int device, uint8_t* dest, int length, int* bytesRead,
                              Platform::Event* stop) {
    return ReadThrough(*m_sessionRef, device, dest, length, bytesRead, stop);
}

void IStreamHandler::SetActive(int device, bool active) {
    if (IDeviceSession* s = Session())
        s->SetDeviceClosed(device, !active);
}

bool IStreamHandler::IsActive(int device) {
    IDeviceSession* s = Session();
    return s && !s->IsDeviceClosed(device);
}
