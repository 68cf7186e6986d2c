// The location text of a log line: "Class::Method (L<line>) :", the line being this source's own.
// Every location in every module is built with it. Only a macro, so the platform layer's own
// diagnostic lines can use it without the logger.
#pragma once

#define ORVA_LOG_STR2(x) #x
#define ORVA_LOG_STR(x) ORVA_LOG_STR2(x)
#define LOG_LOCATION(cls, method) cls "::" method " (L" ORVA_LOG_STR(__LINE__) ") :"
