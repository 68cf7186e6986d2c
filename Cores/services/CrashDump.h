// Crash reports: a text report of a thread that failed with an exception, of the current state
// on demand and of an exception nobody handled, the spare report file reserved at start-up, and
// the report a fatal signal leaves behind.
//
// Loading this library installs ORVA_MiniDump_Handled as the platform's crash-guard handler, so
// every guarded thread procedure (Platform::Thread, Platform::RunGuarded) reports through it.
// Reports are text files under the dump names "ORVA_<version>_Minidump_<context>.dmp". The dump
// folder is the answer of the logging-path provider; without a provider, or with an empty answer,
// it is the home's "temp" folder.
#pragma once

#include <exception>
#include <functional>
#include <string>

extern "C" {

// Start-up: clears the module's texts, reads the product version, creates the spare report file
// (home "temp/ORVA_TempMiniDump.dmp", 204800 bytes reserved, "temp" created when missing),
// installs the fatal-signal report and prepares its file: "ORVA_<version>_Minidump_Unhandled.dmp"
// in the dump folder known now, the spare file when that cannot be written. Install the
// logging-path provider first so that a fatal report lands in the run folder.
// 1 on success, 0 when the spare file could not be made.
int ORVA_CreateDumpTempFile();
// Deletes the spare file (and stops using it); 1 when it was deleted.
int ORVA_DeleteDumpTempFile();
// Writes the report of a failed thread (context word, exception text, backtrace) and tells the
// user; falls back once per run to the spare file when the dump folder cannot be written.
// exceptionText may be null. Always 1.
long ORVA_MiniDump_Handled(const char* exceptionText, const char* contextWord);
// Writes a report of the current state as "ORVA_<version>_Minidump.dmp"; 0, or -1 on failure.
long ORVA_CreateMiniDump();
// Writes "ORVA_<version>_Minidump_Unhandled.dmp", offers to mail it when a support mailbox is
// set, and opens the dump folder. exceptionText may be null. Always 1.
long ORVA_MiniDump_Unhandled(const char* exceptionText);

} // extern "C"

// The same, taking the escaped exception itself.
long ORVA_MiniDump_Handled(std::exception_ptr error, const char* contextWord);
long ORVA_MiniDump_Unhandled(std::exception_ptr error);

namespace CrashDump {

// Answers the logging path (the run folder); called on the failing thread before each report.
// An exception from it counts as an empty answer. Null removes the provider.
using LoggingPathProvider = std::function<std::string()>;
void SetLoggingPathProvider(LoggingPathProvider provider);

// The support mailbox that ORVA_MiniDump_Unhandled offers to mail the report to; empty (the
// default) offers no mail.
void SetSupportMailbox(const std::string& mailbox);

// Opens a mail link or a folder for the user; null restores the default (xdg-open).
using ShellOpener = std::function<void(const std::string& target)>;
void SetShellOpener(ShellOpener opener);

// The folder reports go to now: the provider's answer, else the home's "temp".
std::string DumpFolder();
// The last report written by ORVA_MiniDump_Handled or ORVA_CreateMiniDump, and the text of the
// last message shown; both empty after ORVA_CreateDumpTempFile.
std::string LastDumpPath();
std::string LastMessage();

} // namespace CrashDump
