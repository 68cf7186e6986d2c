// The location text of this library's log lines: "Class::Method (L123) :".
#pragma once

#include "Cores/services/logging/Logging.h"

#define COMM_STR2(x) #x
#define COMM_STR(x) COMM_STR2(x)
#define COMM_LOC(method) method " (L" COMM_STR(__LINE__) ") :"
