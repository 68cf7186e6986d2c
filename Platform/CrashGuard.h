// The guard every thread procedure runs under, and the report of a fatal signal.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace Platform {

// Called on the failing thread with the context word of the guard and the escaped exception.
// The core installs the crash-report writer here; without one the failure goes to the diag log.
using ExceptionHandler = void (*)(const char* contextWord, std::exception_ptr error);
ExceptionHandler SetExceptionHandler(ExceptionHandler handler);

// Runs fn; an exception escaping it goes to the installed handler and the answer is false.
// Nothing escapes the guard, not even a failing handler; thread cancellation passes through.
bool RunGuarded(const char* contextWord, const std::function<void()>& fn);

// "type: what()" of a standard exception, "exception of type T" of anything else.
std::string DescribeException(std::exception_ptr error);
// The calling thread's stack, one "#n frame" line each, innermost first, without this call.
std::string CurrentBacktrace();

// Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT): an async-signal-safe report (signal,
// backtrace, /proc/self/maps) is written into the prepared file, then the default action runs.
// Idempotent; primes backtrace() and installs an alternate signal stack per thread that asks.
// When two threads fail at once, the first writes its report and the second waits for the end.
void InstallFatalSignalHandlers();
// The file a fatal-signal report goes to (created anew); empty means none.
void SetFatalReportPath(const std::string& path);
// The reserved file used when the report file cannot be written: the report is written over its
// reserved space and the file is then cut to the report's length; empty means none. Without
// either file the report goes to standard error.
void SetFatalSparePath(const std::string& path);
// Each thread started by Thread gets its own alternate stack; other threads may call this.
void EnsureAltSignalStack();

} // namespace Platform
