// The location text of this library's log lines: LOG_LOCATION("Class", "Method").
#pragma once

#include "Cores/services/logging/Logging.h"
