// Ids of the bus messages and the names the bus's log lines give them.
#pragma once

#include <cstdint>
#include <string>

enum EImcMessageId : uint32_t {
#define IMC_MESSAGE(id, name, cls) name = id,
#define IMC_NOCLASS(id, name) name = id,
#include "Cores/messaging/ImcCatalogue.inc"
#undef IMC_MESSAGE
#undef IMC_NOCLASS
    IMC_MESSAGEID_END, // one past the last id
};

constexpr uint32_t IMC_MESSAGEID_BEGIN = IMC_DEVICE_CHANGED;

// The catalogue name of an id of the range, or null outside it.
const char* GetImcMessageName(uint32_t id);
// The text a log line names a message by: its catalogue name, or "(Invalid MessageID:<id>)".
std::string ImcMessageText(uint32_t id);
