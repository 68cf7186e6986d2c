// The library's exported device functions: thin calls into the session manager. Only device 0
// is served; other devices read as disabled, without settings.
#include "Communications/MultiComm/UE/MultiCommunication.h"
#include "Communications/MultiComm/UE/SerialPortList.h"
#include "Communications/MultiComm/UE/UEDevice.h"
#include "Communications/SessionManager.h"
#include "Cores/device/DevCommApi.h"

// Gives other modules a plain C-named interface to the session manager. The calls hold no state of
// their own: they turn pointers and flags into the manager's types, and device states into simple
// numbers. Calls that set, enable or register return 0 whatever the manager did, so a caller
// learns the outcome from the status calls or its registered functions.
#define DEVCOMM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
CSessionManager& Session() {
    return *CSessionManager::Instance();
}
} // namespace

DEVCOMM_EXPORT int DevComm_SetCommSettings(CCommSettings settings) {
    Session().SetSettings(settings);
    return 0;
}

// A null pointer is accepted and nothing is read; the result is 0 in that case too.
DEVCOMM_EXPORT int DevComm_GetCommSettings(int device, CCommSettings* settings) {
    if (settings)
        Session().GetSettings(device, *settings);
    return 0;
}

// Replaces the driver name in the caller's settings only when one was found. An empty answer keeps
// the name that was there.
DEVCOMM_EXPORT int DevComm_UpdateCurrDrvName(CCommSettings* settings) {
    if (!settings)
        return 0;
    const std::string driver = Session().GetCurrDrvName(*settings);
    if (!driver.empty())
        settings->m_sDriverName = driver;
    return 0;
}

// The list is built locally first, so a caller may pass null and still get the enumeration's
// result. A given vector is replaced, not appended to.
DEVCOMM_EXPORT int DevComm_GetAllSerialPort(std::vector<std::string>* ports) {
    std::vector<std::string> found;
    const int result = CSerialPortList::GetAllSerialPort(found);
    if (ports)
        *ports = std::move(found);
    return result;
}

DEVCOMM_EXPORT int DevComm_EnableDev(int device) {
    Session().EnableDev(device);
    return 0;
}

DEVCOMM_EXPORT int DevComm_DisableDev(int device) {
    Session().Disable(device);
    return 0;
}

DEVCOMM_EXPORT int DevComm_SaveDumpDataOnce() {
    if (Session().GetDeviceState(0) == CSessionManager::kStateConnected)
        UEDevice::Instance(0)->SaveDumpDataOnce();
    return 0;
}

// Returns 0 when the device is not connected and also when its link is not a UART, so 0 alone does
// not tell these cases apart.
DEVCOMM_EXPORT uint64_t DevCom_GetStoredDumpSize() {
    if (Session().GetDeviceState(0) != CSessionManager::kStateConnected)
        return 0;
    UEDevice* dev = UEDevice::Instance(0);
    return dev->GetLinkType() == CMultiCommunication::kLinkUart ? dev->GetStoredDumpSize() : 0;
}

DEVCOMM_EXPORT int DevComm_RegMessageFunc(void* user, DevCommMessageFunc func) {
    Session().MessageCallback().Register(user, func);
    return 0;
}

DEVCOMM_EXPORT int DevComm_UnregMessageFunc() {
    Session().MessageCallback().Unregister();
    return 0;
}

DEVCOMM_EXPORT int DevComm_RegStatusFunc(void* user, DevCommStatusFunc func) {
    Session().AddStatusFunc(user, func);
    return 0;
}

// Removal takes the same user and function pair that was added, unlike the message and settings
// functions, which are unregistered without arguments.
DEVCOMM_EXPORT int DevComm_UnregStatusFunc(void* user, DevCommStatusFunc func) {
    Session().RemoveStatusFunc(user, func);
    return 0;
}

// This is the same registration the device panel makes for itself. The manager's own result is not
// passed on.
DEVCOMM_EXPORT int DevComm_RegFactSettingFunc(void* user, DevCommFactSettingFunc func) {
    Session().RegisterSettingsFunc(user, func);
    return 0;
}

DEVCOMM_EXPORT int DevComm_UnregFactSettingFunc() {
    Session().UnregisterSettingsFunc();
    return 0;
}

DEVCOMM_EXPORT int DevComm_SendCommand(int device, int protocol, const uint8_t* data, int length) {
    return Session().SendCommand(device, protocol, data, length);
}

// Only the connected state counts as alive: a device in some other state gives 0.
// DevComm_GetConnectionStatus returns the state itself.
DEVCOMM_EXPORT int DevComm_IsAlive(int device) {
    return Session().GetDeviceState(device) == CSessionManager::kStateConnected ? 1 : 0;
}

DEVCOMM_EXPORT int DevComm_GetConnectionStatus(int device) {
    return Session().GetDeviceState(device);
}

// A nonzero dump becomes true. Unlike the setters above, this call reports success, as 1, or
// failure, as 0.
DEVCOMM_EXPORT int DevComm_ChangeBaudrate(int device, int dump) {
    return Session().ChangeBaudRate(device, dump != 0) ? 1 : 0;
}
