// The contract between the core and the device-communication library: the callback types, the
// exports the core binds by name, and the result codes of sending and waiting.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CCommSettings;

// Results of command sending and waiting.
enum UE_errCode_t : int {
    UE_ERR_NONE = 0,
    UE_ERR_TIMEOUT = 1, // no answer within the time-out
    UE_ERR_BAD_ARGUMENT = 2,
    UE_ERR_UNKNOWN = 3, // unknown command or answer
    UE_ERR_NOTHING_TO_WAIT = 4,
    UE_ERR_NOT_BOUND = 9,   // the library's send function is missing, or the write failed
    UE_ERR_USER_BREAK = 28, // the wait was ended by a stop request
    UE_ERR_NO_CHANNEL = 29, // no command channel for the device
    UE_ERR_NOT_CONNECTED = 30,
};

// One frame of the device's stream, on the device's reader thread; data is valid only during the
// call. Protocol 0 one text line, 1 one packed message of 32-bit words, 3 raw dump bytes.
using DevCommMessageFunc = void (*)(void* user, int device, int protocol, const uint8_t* data,
                                    int length, uint32_t targetTimeStamp);
// A link state change: status -1 disabled, 0 disconnected, 1 connected; text mode 1 when the
// link runs at 115200 baud.
using DevCommStatusFunc = void (*)(void* user, int device, int status, int protocol, int textMode);
// The device's settings, after the status callbacks, when it became connected.
using DevCommFactSettingFunc = void (*)(void* user, CCommSettings settings);

// The exports, all extern "C" in the library, bound by these names.
namespace DevCommApi {
using RegMessageFunc = int (*)(void* user, DevCommMessageFunc func);
using UnregMessageFunc = int (*)();
using SendCommand = int (*)(int device, int protocol, const uint8_t* data, int length);
using GetCommSettings = int (*)(int device, CCommSettings* settings);
using SetCommSettings = int (*)(CCommSettings settings);
using RegStatusFunc = int (*)(void* user, DevCommStatusFunc func);
using GetConnectionStatus = int (*)(int device);
using EnableDev = int (*)(int device);
using DisableDev = int (*)(int device);
using UpdateCurrDrvName = int (*)(CCommSettings* settings);
// Entries "<name> (<device path>)"; 10 when there is no port.
using GetAllSerialPort = int (*)(std::vector<std::string>* ports);
using SaveDumpDataOnce = int (*)();
using GetStoredDumpSize = uint64_t (*)(); // "DevCom_GetStoredDumpSize"
using UnregStatusFunc = int (*)(void* user, DevCommStatusFunc func);
using RegFactSettingFunc = int (*)(void* user, DevCommFactSettingFunc func);
using UnregFactSettingFunc = int (*)();
using IsAlive = int (*)(int device);
using ChangeBaudrate = int (*)(int device, int dump);

constexpr const char* kLibraryName = "Communications";
} // namespace DevCommApi
