// Starting outside programs and waiting for them, asking them to end and ending them, and
// running one to its end or a time limit with its output collected.
// Children are started without a shell, in a process group of their own, and are reaped exactly
// once, also when nobody waits for them any more.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

// One started child. Shared by every copy of the record that started it.
class CProcessHandle {
public:
    explicit CProcessHandle(pid_t pid);
    // A child still running is left to a waiter that reaps it when it ends.
    ~CProcessHandle();
    CProcessHandle(const CProcessHandle&) = delete;
    CProcessHandle& operator=(const CProcessHandle&) = delete;

    pid_t Pid() const { return m_pid; }
    // True when the child has ended within ms (0xFFFFFFFF: no limit); it is then reaped.
    bool Wait(uint32_t ms);
    // Asks the child to end (SIGTERM), as closing its main window did.
    void RequestClose();
    // Ends the child's whole process group at once (SIGKILL).
    void Terminate();
    // The exit code once the child has ended: its own code, or 128 + the signal that ended it;
    // -1 while it runs or when it could not be reaped here.
    int ExitCode();

private:
    bool Reap(bool block); // caller holds m_lock

    const pid_t m_pid;
    int m_pidfd = -1; // readable once the child has ended
    std::mutex m_lock;
    bool m_reaped = false;
    int m_exitCode = -1;
};

struct PROCESS_INFORMATION {
    std::shared_ptr<CProcessHandle> hProcess;
    uint32_t dwProcessId = 0;
    uint32_t dwThreadId = 0; // the child's main thread, which has the process id here
};

// Splits a command line the way the Windows run-time does: blanks separate arguments, double
// quotes group, 2n backslashes before a quote give n and a quote that groups, 2n+1 give n and a
// literal quote, "" inside quotes gives one quote. With program set, the first argument is read
// as a program name (quotes delimit, backslashes are literal).
std::vector<std::string> SplitCommandLine(const std::string& commandLine, bool program = true);

// Starts program with the arguments in the caller's environment and folder; the record is
// cleared first. The text form splits args by the rules above. False when it did not start.
bool LaunchProcess(PROCESS_INFORMATION& info, const std::string& program, const std::string& args);
bool LaunchProcess(PROCESS_INFORMATION& info, const std::string& program,
                   const std::vector<std::string>& args);
// Starts argv[0] (looked up on PATH when it has no '/') with its working folder changed in the
// child only (empty: the caller's); hidden gives it /dev/null as its standard streams. error
// receives the errno of a failed start.
std::shared_ptr<CProcessHandle> SpawnProcess(const std::vector<std::string>& argv,
                                             const std::string& folder, bool hidden, int& error);

// What one RunProcess came to.
struct ProcessRun {
    bool started = false;
    bool pipeFailed = false;
    int error = 0;         // the errno of a pipe or a start that failed
    bool timedOut = false; // still running at the limit, and then ended with its process group
    std::string output;    // standard output and error, when captured
};
// Runs argv as SpawnProcess does, with /dev/null as standard input and its standard output and
// error captured through a pipe (else on /dev/null), for at most ms in all: reading and waiting.
ProcessRun RunProcess(const std::vector<std::string>& argv, uint32_t ms, bool capture);

void NotifyProcessExit(const PROCESS_INFORMATION& info);
bool WaitForProcess(const std::shared_ptr<CProcessHandle>& process, uint32_t ms);
bool WaitForProcess(const PROCESS_INFORMATION& info, uint32_t ms);
// SIGTERM, then waits.
bool WaitForProcessToExit(const PROCESS_INFORMATION& info, uint32_t ms);
// As WaitForProcessToExit; a child still running is then ended with its process group. True
// when it has ended.
bool KillProcess(const PROCESS_INFORMATION& info, uint32_t ms);
// KillProcess; when the child ended, the record lets go of it. False leaves the record as it was.
bool CleanupProcess(PROCESS_INFORMATION& info, uint32_t ms);
// Processes have no main window here.
void* GetProcessMainWnd(uint32_t processId);
// The folder of the program's executable, without a trailing separator; empty on failure.
std::string GetCurrentModuleDirectory();
// Threads of this process, or of another one (count untouched when it does not exist).
int GetProcessThreadNum();
void GetProcessThreadNum(uint32_t processId, int& count);
