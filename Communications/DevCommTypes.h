// The message callback of the device library and the protocols it hands on.
#pragma once

#include <cstdint>

// What one delivered message holds.
enum DevCommProtocol : int {
    kProtocolText = 0,    // one text line without its terminator, time stamp 0
    kProtocolPacked = 1,  // one frame of 32-bit little-endian words, time stamp = its header
    kProtocolRawDump = 3, // bytes received in RAM-dump mode, time stamp 0
};

// Runs on the device's reader thread; data is valid only during the call.
using DevCommMessageFunc = void (*)(void* user, int device, int protocol, const uint8_t* data,
                                    int length, uint32_t targetTimeStamp);
