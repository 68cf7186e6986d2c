// The library's own diagnostic log, "Logger.log" in the folder the main program names.
#pragma once

#include "Cores/services/logging/Logging.h"

#define LOGGER_EXPORT __attribute__((visibility("default")))

namespace LoggerLog {
// Opens Logger.log on the first call that finds a logging folder; later calls do nothing.
LOGGER_EXPORT void Open();
// Sends this library's lines to the core's logger instead (tests read them there).
LOGGER_EXPORT void ShareCoreLogging();
} // namespace LoggerLog
