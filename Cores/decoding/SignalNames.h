// Names of the protocol stack's signal ids and task ids, printed in signal dumps.
#pragma once

#include <cstddef>
#include <cstdint>

// Each table is an array of ids ending with kNameTableEnd and a parallel array of names; the
// name beside kNameTableEnd is the name of every id the table lacks.
constexpr uint16_t kNameTableEnd = 0xFFFF;

extern const uint16_t g_SignalIds[];
extern const char* const g_SignalNames[];
extern const size_t g_SignalTableSize; // rows including the terminator
extern const uint16_t g_TaskIds[];
extern const char* const g_TaskNames[];
extern const size_t g_TaskTableSize;

// The first row with the id wins; "UNKNOWN SIGNAL" / "UNKNOWN TASK" for an id not listed.
const char* GetSignalName(uint16_t id);
const char* GetTaskName(uint16_t id);
