// The device table of the trace viewer.
#include "Tracelens/DeviceIDFilter.h"

#include "Cores/services/logging/Logging.h"

// Keeps each device's state in atomics, so threads read and write it without a lock. Setters skip
// a number out of range, and readers answer it with false or -1. A valid device that was never set
// still counts as enabled, since IsDeviceEnabled refuses it only when present with its enabled
// flag off.
CDeviceIDFilter* CDeviceIDFilter::Instance() {
    static CDeviceIDFilter instance;
    return &instance;
}

void CDeviceIDFilter::SetDevice(int device, int protocol) {
    if (device < 0 || device >= kDevices)
        return;
    SEntry& e = m_entries[device];
    // Stored before present, so a thread that finds a newly set device present already reads its
    // new protocol.
    e.protocol.store(protocol);
    e.present.store(true);
    e.enabled.store(true);
}

void CDeviceIDFilter::ClearDevice(int device) {
    if (device < 0 || device >= kDevices)
        return;
    SEntry& e = m_entries[device];
    e.present.store(false);
    e.enabled.store(false);
    e.protocol.store(-1);
}

bool CDeviceIDFilter::IsDeviceEnabled(int device) {
    if (device < 0 || device >= kDevices) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CDeviceIDFilter", "IsDeviceEnabled"),
                     "DeviceID = %d is out of range of [0,5]", device);
        return false;
    }
    const SEntry& e = m_entries[device];
    return !(e.present.load() && !e.enabled.load());
}

bool CDeviceIDFilter::IsPresent(int device) const {
    return device >= 0 && device < kDevices && m_entries[device].present.load();
}

int CDeviceIDFilter::GetProtocol(int device) const {
    return device >= 0 && device < kDevices ? m_entries[device].protocol.load() : -1;
}

void CDeviceIDFilter::Reset() {
    for (int d = 0; d < kDevices; ++d)
        ClearDevice(d);
}
