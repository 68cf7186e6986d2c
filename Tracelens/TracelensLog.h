// The module's own diagnostic log, "Tracelens.log" in the folder the main program names.
#pragma once

#include "Cores/services/logging/Logging.h"

namespace TracelensLog {
// Opens Tracelens.log (level 0) when the bus names a logging folder and no log is open yet.
void Open();
// Ends the module's log; the next Open starts it again.
void Close();
} // namespace TracelensLog
