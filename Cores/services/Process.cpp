// Children through posix_spawn with an argument vector, each in its own process group, waited
// for through a pidfd and reaped exactly once.
#include "Cores/services/Process.h"

#include "Cores/services/FileSys.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts child processes, waits for them with a limit, ends them and collects their exit codes.
// Every start goes through Spawn, which wraps the new pid in a shared CProcessHandle; the
// PROCESS_INFORMATION functions and RunProcess work on that handle. The handle's lock guards the
// reaped flag and exit code, and signals are sent only under it while the child is unreaped, so
// they cannot hit a recycled pid. Ending a child takes two steps: a signal, then a Wait that reaps
// it.
extern char** environ;

namespace {

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
// SIGKILL cannot be refused; this only bounds a child stuck in the kernel.
constexpr uint32_t kKillWaitMs = 5000;

// Answers -1 when the headers or the running kernel lack pidfds; Wait then falls back to short
// sleeps.
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    (void)pid;
#endif
    return -1;
}

// Folds both ways of ending into one number, as shells do: exit(3) gives 3, death by SIGKILL (9)
// gives 137.
int ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

CProcessHandle::CProcessHandle(pid_t pid) : m_pid(pid), m_pidfd(OpenPidfd(pid)) {}

// Letting go of the handle does not end the child. One that still runs goes on, and a detached
// thread takes over the reaping.
CProcessHandle::~CProcessHandle() {
    bool running;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        running = !m_reaped && !Reap(false);
    }
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    if (running) {
        // Nobody waits for it any more; it must still not stay a zombie.
        const pid_t pid = m_pid;
        // The pid is captured by value because the handle is gone by the time waitpid returns.
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
}

// Call with m_lock held. False means only that the child still runs; once true, m_reaped is set
// and the pid must not be signalled or waited for again.
bool CProcessHandle::Reap(bool block) {
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == m_pid) {
        m_reaped = true;
        m_exitCode = ExitCodeOf(status);
        return true;
    }
    if (result < 0) {
        // ECHILD: reaped elsewhere (SIGCHLD ignored); it has ended all the same.
        m_reaped = true;
        m_exitCode = -1;
        return true;
    }
    return false;
}

// The lock is held for the checks but not while sleeping, so another thread can call Terminate
// during a long Wait. With ms 0 this is a plain look at whether the child has ended.
bool CProcessHandle::Wait(uint32_t ms) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_reaped || Reap(false))
            return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // -1 makes poll wait without limit. Otherwise the time left is worked out afresh on each
        // round, so interrupted polls do not stretch the limit.
        int timeout = -1;
        if (ms != kNoLimit) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        // A pidfd becomes readable when its process ends, so poll wakes at once and no SIGCHLD
        // handler is needed.
        if (m_pidfd >= 0) {
            pollfd entry{m_pidfd, POLLIN, 0};
            const int ready = ::poll(&entry, 1, timeout);
            if (ready < 0 && errno == EINTR)
                continue;
        } else {
            // Without pidfds: look again every few milliseconds.
            std::this_thread::sleep_for(
                std::chrono::milliseconds(timeout < 0 || timeout > 10 ? 10 : timeout));
        }
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_reaped || Reap(false))
            return true;
        // timeout was computed before the wait, so giving up comes only after one more reap
        // attempt at or past the deadline.
        if (timeout == 0)
            return false;
    }
}

// Asks the child alone, not its group, and does not wait; the child may catch or ignore SIGTERM.
void CProcessHandle::RequestClose() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_reaped) // a reaped id may already belong to another process
        ::kill(m_pid, SIGTERM);
}

// The negative pid addresses the child's whole process group, which exists because Spawn makes
// each child a group leader. Nothing is reaped here, so callers follow up with Wait.
void CProcessHandle::Terminate() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_reaped)
        return;
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL); // also when it left its group
}

// -1 stands for a child still running as well as for one whose status was collected elsewhere.
int CProcessHandle::ExitCode() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_reaped)
        Reap(false);
    return m_reaped ? m_exitCode : -1;
}

// With program set, the first word follows simpler rules than the rest: quotes only group and
// backslashes are plain characters. Blank text gives an empty vector.
std::vector<std::string> SplitCommandLine(const std::string& commandLine, bool program) {
    std::vector<std::string> args;
    size_t i = 0;
    const size_t n = commandLine.size();
    if (program) {
        while (i < n && IsBlank(commandLine[i]))
            ++i;
        if (i < n) {
            std::string name;
            bool quoted = false;
            // "C:\my tools\x.exe" -v gives the name C:\my tools\x.exe, without its quotes; the
            // blank after the closing quote ends it.
            for (; i < n; ++i) {
                const char c = commandLine[i];
                if (c == '"')
                    quoted = !quoted;
                else if (!quoted && IsBlank(c))
                    break;
                else
                    name.push_back(c);
            }
            args.push_back(name);
        }
    }
    for (;;) {
        while (i < n && IsBlank(commandLine[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = commandLine[i];
            if (c == '\\') {
                size_t backslashes = 0;
                while (i < n && commandLine[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < n && commandLine[i] == '"') {
                    arg.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes a doubled quote is one literal quote and the quoting goes on:
                // "a""b" gives a"b.
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && IsBlank(c))
                break;
            arg.push_back(c);
            ++i;
        }
        // Pushed even when empty, so "" counts as an argument. An unclosed quote simply runs to
        // the end of the text.
        args.push_back(std::move(arg));
    }
    return args;
}

namespace {

// outputFd >= 0: standard input from /dev/null, standard output and error into outputFd.
std::shared_ptr<CProcessHandle> Spawn(const std::vector<std::string>& argv,
                                      const std::string& folder, bool hidden, int outputFd,
                                      int& error) {
    error = 0;
    if (argv.empty() || argv[0].empty()) {
        error = ENOENT;
        return nullptr;
    }
    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the spawn call; the null added below ends
    // the list as exec requires.
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child performs these actions in the order they are added. The dup2 calls must precede
    // the closefrom below, which would otherwise close outputFd before it is copied.
    if (outputFd >= 0) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outputFd, 2);
    } else if (hidden) {
        // A hidden window: nothing to read from, and nobody sees what it writes.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // Handles are not inherited: only the three standard streams reach the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // A blocked mask and ignored signals survive exec. Clearing both keeps the caller's settings
    // from making the child deaf to the SIGTERM that RequestClose sends. SIGKILL and SIGSTOP
    // cannot be changed, so they are left out of the set.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    sigdelset(&allSignals, SIGKILL);
    sigdelset(&allSignals, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);
    // Group 0 means a new group whose id is the child's own pid; Terminate relies on this.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // A bare name is looked up on PATH; a name with a slash is used as a path.
    const bool search = argv[0].find('/') == std::string::npos;
    // The spawn functions return the error number rather than setting errno.
    error = search ? posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ)
                   : posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return nullptr;
    return std::make_shared<CProcessHandle>(pid);
}

// Owns one file descriptor and closes it on every way out, including the early returns of
// RunProcess.
class CFd {
public:
    CFd() = default;
    ~CFd() { Reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    // Closes the old descriptor before taking the new one, so never pass the one already held.
    void Reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Capped at 0x7FFFFFFF so that the result still fits the int that poll takes. A deadline already
// passed gives 0.
uint32_t RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<uint32_t>(std::min<int64_t>(left, 0x7FFFFFFF)) : 0;
}

} // namespace

std::shared_ptr<CProcessHandle> SpawnProcess(const std::vector<std::string>& argv,
                                             const std::string& folder, bool hidden, int& error) {
    return Spawn(argv, folder, hidden, -1, error);
}

// One deadline covers both reading the output and waiting for the end: if reading uses 700 of 1000
// ms, the wait gets about 300.
ProcessRun RunProcess(const std::vector<std::string>& argv, uint32_t ms, bool capture) {
    ProcessRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);

    CFd readEnd, writeEnd;
    if (capture) {
        // Close-on-exec, so that no child another thread starts meanwhile holds it open.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            run.pipeFailed = true;
            run.error = errno;
            return run;
        }
        readEnd.Reset(fds[0]);
        writeEnd.Reset(fds[1]);
    }
    std::shared_ptr<CProcessHandle> process =
        Spawn(argv, std::string(), true, capture ? writeEnd.Get() : -1, run.error);
    writeEnd.Reset(); // the end of the output is when the child's copy closes
    if (!process)
        return run;
    run.started = true;

    if (capture) {
        char buffer[4095];
        for (;;) {
            // Output is drained while the child runs; waiting for its end first could block for
            // good on a full pipe. A descendant that keeps the pipe open after the child ends
            // holds this loop until the deadline.
            const uint32_t left = RemainingMs(deadline);
            if (left == 0)
                break;
            pollfd entry{readEnd.Get(), POLLIN, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            const ssize_t got = ::read(readEnd.Get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break; // the child has closed its output
            run.output.append(buffer, static_cast<size_t>(got));
        }
    }

    // A closed output does not mean the child has ended, hence the wait. With no time left it
    // still checks once, so a child that ended in time is not marked timedOut.
    if (!process->Wait(RemainingMs(deadline))) {
        run.timedOut = true;
        process->Terminate();
        process->Wait(kNoLimit); // SIGKILL is not refused; reap it now
    }
    return run;
}

bool LaunchProcess(PROCESS_INFORMATION& info, const std::string& program,
                   const std::vector<std::string>& args) {
    // Cleared first, so a failed launch leaves no handle from an earlier one.
    info = PROCESS_INFORMATION();
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    int error = 0;
    std::shared_ptr<CProcessHandle> process = SpawnProcess(argv, std::string(), false, error);
    if (!process)
        return false;
    info.hProcess = process;
    info.dwProcessId = static_cast<uint32_t>(process->Pid());
    // On Linux the main thread's id equals the process id.
    info.dwThreadId = info.dwProcessId;
    return true;
}

bool LaunchProcess(PROCESS_INFORMATION& info, const std::string& program, const std::string& args) {
    // false because the program comes separately: the first word here is already an ordinary
    // argument.
    return LaunchProcess(info, program, SplitCommandLine(args, false));
}

void NotifyProcessExit(const PROCESS_INFORMATION& info) {
    if (info.hProcess)
        info.hProcess->RequestClose();
}

bool WaitForProcess(const std::shared_ptr<CProcessHandle>& process, uint32_t ms) {
    return process && process->Wait(ms);
}

bool WaitForProcess(const PROCESS_INFORMATION& info, uint32_t ms) {
    return WaitForProcess(info.hProcess, ms);
}

bool WaitForProcessToExit(const PROCESS_INFORMATION& info, uint32_t ms) {
    NotifyProcessExit(info);
    return WaitForProcess(info, ms);
}

// Asks politely, allows ms for it, then kills and waits up to 5000 ms more; with ms 2000 the whole
// call can take about 7 seconds.
bool KillProcess(const PROCESS_INFORMATION& info, uint32_t ms) {
    if (!info.hProcess)
        return false;
    if (WaitForProcessToExit(info, ms))
        return true;
    info.hProcess->Terminate();
    return info.hProcess->Wait(kKillWaitMs);
}

// On failure the handle is kept, so the caller can try again. An info without a handle also
// answers false.
bool CleanupProcess(PROCESS_INFORMATION& info, uint32_t ms) {
    if (!KillProcess(info, ms))
        return false;
    info.hProcess.reset();
    return true;
}

void* GetProcessMainWnd(uint32_t) {
    return nullptr;
}

std::string GetCurrentModuleDirectory() {
    return FileSys::GetModuleDir();
}

// Each thread has one entry under task; the test on '.' skips "." and "..". When the folder cannot
// be opened count is left alone, so callers set it beforehand.
void GetProcessThreadNum(uint32_t processId, int& count) {
    const std::string folder = "/proc/" + std::to_string(processId) + "/task";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    int threads = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++threads;
    ::closedir(dir);
    count = threads;
}

int GetProcessThreadNum() {
    int count = 0;
    GetProcessThreadNum(static_cast<uint32_t>(::getpid()), count);
    return count;
}
