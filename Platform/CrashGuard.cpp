// The crash guard of thread procedures and the report a fatal signal leaves behind.
// A C++ exception is handed to the core's writer on the failing thread, which then ends
// normally. A fatal signal cannot be survived: its handler only writes with system calls (no
// allocation, no locks, no stdio) into files whose paths were prepared beforehand, then lets
// the signal's default action end the process.
#include "Platform/CrashGuard.h"

#include "Cores/services/logging/LogLocation.h"
#include "Platform/Diag.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <typeinfo>
#include <unistd.h>
#include <vector>

#ifndef ORVA_PRODUCT_NAME
// Both macros must be string literals, because the fatal report joins them to neighbouring
// literals at compile time and so needs no formatting inside the signal handler.
#define ORVA_PRODUCT_NAME "ORVA"
#endif
#ifndef ORVA_PRODUCT_VERSION
#define ORVA_PRODUCT_VERSION ""
#endif

namespace Platform {

namespace {

constexpr int kDiagError = 40000;
// Deeper stacks lose their outermost frames.
constexpr int kMaxFrames = 64;
constexpr size_t kAltStackSize = 128 * 1024;
// The same list installs the handlers and fills their mask, so a thread handling one of these
// signals has the other four blocked.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Atomic because a failing thread may read it while another thread swaps it; null sends failures
// to the diag log.
std::atomic<ExceptionHandler> g_handler{nullptr};

// __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A name it
// rejects comes back unchanged.
std::string Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> plain(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

// "module(mangled+0x1f) [0x...]" from backtrace_symbols, with the name made readable.
std::string DemangleFrame(const char* frame) {
    // For "lib.so(_Z3foov+0x1f) [0x7f00]", open is 6 and plus is 14, so the 7 characters from
    // index 7 are demangled and the result is "lib.so(foo()+0x1f) [0x7f00]".
    std::string text(frame);
    const size_t open = text.find('(');
    // Searching from the parenthesis skips plus signs in the module name, as in "libstdc++.so.6(".
    const size_t plus = text.find('+', open == std::string::npos ? 0 : open);
    // A frame without a symbol name, such as "module(+0x1f)", has plus directly after open and is
    // returned as it stands.
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1)
        return text;
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    return text.substr(0, open + 1) + Demangle(mangled.c_str()) + text.substr(plus);
}

void ReportGuardedException(const char* contextWord, std::exception_ptr error) noexcept {
    const char* context = contextWord ? contextWord : "";
    // The try block covers both the installed handler and the building of the description, which
    // allocates and may throw too. The fallback line therefore carries only the context.
    try {
        if (ExceptionHandler handler = g_handler.load()) {
            handler(context, error);
            return;
        }
        DiagLog(kDiagError, LOG_LOCATION("CrashGuard", "RunGuarded"), "Exception in %s: %s",
                context, DescribeException(error).c_str());
    } catch (...) {
        DiagLog(kDiagError, LOG_LOCATION("CrashGuard", "RunGuarded"),
                "The crash handler failed for an exception in %s", context);
    }
}

// ---- alternate signal stacks ----

// Freed at thread exit, after the kernel has been told to stop using it.
struct AltStack {
    std::unique_ptr<char[]> memory;
    ~AltStack() {
        if (!memory)
            return;
        stack_t current{};
        // The stack is switched off only if the kernel still points at this block and the thread
        // is not running on it; other code may have set its own since. The memory member is
        // released after this body, so the order holds.
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory.get() &&
            !(current.ss_flags & SS_ONSTACK)) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
    }
};
thread_local AltStack t_altStack;

// ---- prepared report paths ----

// The handler reads the paths through atomic pointers; a replaced path is kept alive because
// a handler on another thread may still be reading it.
struct FatalPaths {
    // Serialises the setters only. The signal handler never takes it, since the interrupted thread
    // might be holding it.
    std::mutex mutex;
    // Each string sits in its own allocation, so growth of the vector moves the pointers and
    // leaves every published c_str() address valid.
    std::vector<std::unique_ptr<const std::string>> kept;
    std::atomic<const char*> report{nullptr};
    std::atomic<const char*> spare{nullptr};
    ~FatalPaths() {
        // This body runs before the members are destroyed, so a signal late in process exit finds
        // null instead of a freed path and falls back to standard error.
        report = nullptr;
        spare = nullptr;
    }
};
FatalPaths g_fatalPaths;

void StorePath(std::atomic<const char*>& slot, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_fatalPaths.mutex);
    if (path.empty()) {
        slot = nullptr;
        return;
    }
    // The string is stored before its pointer is published, so the handler can only load a
    // complete path.
    g_fatalPaths.kept.push_back(std::make_unique<const std::string>(path));
    slot = g_fatalPaths.kept.back()->c_str();
}

// ---- async-signal-safe writing ----

class SafeWriter {
public:
    // The descriptor is borrowed: whoever opened it closes it, which lets the same class write to
    // standard error.
    explicit SafeWriter(int fd) : m_fd(fd) {}
    bool Ok() const { return m_ok; }
    int Fd() const { return m_fd; }

    // Short writes are continued and interrupted ones repeated. Any other error is sticky: m_ok
    // stays false and later calls write nothing, so callers check Ok() once at the end.
    void Bytes(const char* data, size_t size) {
        while (m_ok && size > 0) {
            const ssize_t written = write(m_fd, data, size);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                m_ok = false;
                return;
            }
            data += written;
            size -= static_cast<size_t>(written);
        }
    }
    void Text(const char* text) { Bytes(text, strlen(text)); }
    void Unsigned(unsigned long long value, unsigned base = 10) {
        char digits[24];
        int n = 0;
        // Digits come out lowest first and are reversed below: 258 in base 16 gives "201", then
        // "102". The do loop makes zero print as "0". A 64-bit value has at most 20 decimal
        // digits, so 24 characters suffice for bases 10 and 16.
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0);
        char out[24];
        for (int i = 0; i < n; ++i)
            out[i] = digits[n - 1 - i];
        Bytes(out, static_cast<size_t>(n));
    }
    void Signed(long long value) {
        if (value < 0) {
            Text("-");
            // Negating in unsigned arithmetic also works for the smallest long long, whose
            // positive counterpart does not fit the signed type.
            Unsigned(0ULL - static_cast<unsigned long long>(value));
        } else {
            Unsigned(static_cast<unsigned long long>(value));
        }
    }
    void Hex(uintptr_t value) {
        Text("0x");
        Unsigned(value, 16);
    }
    // Copies a file, for /proc/self/maps.
    void File(const char* path) {
        const int in = open(path, O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            Text("(cannot be read)\n");
            return;
        }
        char block[1024];
        for (;;) {
            const ssize_t got = read(in, block, sizeof block);
            if (got < 0 && errno == EINTR)
                continue;
            // End of file and a read error both end the copy; neither affects Ok(), which speaks
            // only of the output.
            if (got <= 0)
                break;
            Bytes(block, static_cast<size_t>(got));
        }
        close(in);
    }

private:
    int m_fd;
    bool m_ok = true;
};

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void WriteFatalReport(SafeWriter& out, int sig, const siginfo_t* info, void* const* frames,
                      int frameCount) {
    out.Text(ORVA_PRODUCT_NAME " fatal signal report\n");
    out.Text("Product: " ORVA_PRODUCT_NAME " " ORVA_PRODUCT_VERSION "\n");
    out.Text("Signal: ");
    out.Text(SignalName(sig));
    out.Text(" (");
    out.Signed(sig);
    out.Text("), code ");
    out.Signed(info ? info->si_code : 0);
    // For signals sent by kill or raise the code is zero or negative, and si_addr would then
    // overlay the sender's data.
    if (info && info->si_code > 0) { // raised by the kernel for a faulting instruction
        out.Text(", address ");
        out.Hex(reinterpret_cast<uintptr_t>(info->si_addr));
    }
    out.Text("\nProcess: ");
    out.Signed(getpid());
    out.Text("\nThread: ");
    out.Signed(syscall(SYS_gettid));
    char name[17] = {};
    if (prctl(PR_GET_NAME, name, 0, 0, 0) == 0) {
        out.Text(" (");
        out.Text(name);
        out.Text(")");
    }
    out.Text("\nBacktrace:\n");
    // Unlike backtrace_symbols, this call writes straight to the descriptor without malloc. Its
    // output bypasses SafeWriter, so its failures do not show in Ok().
    if (frameCount > 0)
        backtrace_symbols_fd(const_cast<void* const*>(frames), frameCount, out.Fd());
    // The map gives the load address of each module, without which the raw backtrace addresses
    // cannot be matched to a binary when modules are loaded at random addresses.
    out.Text("Memory map (/proc/self/maps):\n");
    out.File("/proc/self/maps");
}

// Writes the report into path; a reserved file keeps its blocks and is cut to the report.
bool WriteFatalReportTo(const char* path, bool reserved, int sig, const siginfo_t* info,
                        void* const* frames, int frameCount) {
    if (!path)
        return false;
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (reserved ? 0 : O_TRUNC), 0644);
    if (fd < 0)
        return false;
    SafeWriter out(fd);
    WriteFatalReport(out, sig, info, frames, frameCount);
    // The file offset is the only full count of the report, as the backtrace bypasses the writer.
    // With 20000 bytes written over a 1 MiB reservation, end is 20000 and the rest is cut off.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (end >= 0 && ftruncate(fd, end) != 0) {
        // The report is whole; only the zeroed tail of a reservation stays behind it.
    }
    close(fd);
    return out.Ok();
}

// Zero until the first fatal signal, then the id of the thread that reports it. It is never reset,
// because the process is about to end.
std::atomic<pid_t> g_reportingThread{0};

void OnFatalSignal(int sig, siginfo_t* info, void* /*context*/) {
    const int savedErrno = errno;
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t expected = 0;
    // On failure the exchange puts the current holder into expected. Another thread's id means
    // waiting below; this thread's own id means its report was already begun, so it goes straight
    // to the default action.
    if (g_reportingThread.compare_exchange_strong(expected, self)) {
        void* frames[kMaxFrames];
        const int frameCount = backtrace(frames, kMaxFrames);
        const char* report = g_fatalPaths.report.load();
        const char* spare = g_fatalPaths.spare.load();
        const char* written = nullptr;
        // The spare is tried only when the report path is unset or a write to it failed. The
        // frames were captured once, so each attempt writes the same backtrace.
        if (WriteFatalReportTo(report, false, sig, info, frames, frameCount))
            written = report;
        else if (WriteFatalReportTo(spare, true, sig, info, frames, frameCount))
            written = spare;
        SafeWriter err(STDERR_FILENO);
        err.Text(ORVA_PRODUCT_NAME ": fatal signal ");
        err.Text(SignalName(sig));
        if (written) {
            err.Text("; report written to ");
            err.Text(written);
            err.Text("\n");
        } else {
            err.Text("; no report file could be written\n");
            WriteFatalReport(err, sig, info, frames, frameCount);
        }
    } else if (expected != self) {
        // Another thread is writing its report and will end the process.
        for (;;) {
            // Returning here would let the default action end the process before the other thread
            // finishes its report. The loop resumes the sleep if a signal cuts it short.
            timespec pause{1, 0};
            nanosleep(&pause, nullptr);
        }
    }
    // The signal stays blocked until this handler returns; then the default action ends the
    // process, whether the signal was raised or the faulting instruction runs again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
    errno = savedErrno;
}

} // namespace

ExceptionHandler SetExceptionHandler(ExceptionHandler handler) {
    // Returns the previous handler, so a caller can put it back later.
    return g_handler.exchange(handler);
}

bool RunGuarded(const char* contextWord, const std::function<void()>& fn) {
    // The __forced_unwind clause must stay ahead of catch (...), which would otherwise swallow a
    // cancellation; glibc aborts the process when that happens.
    try {
        fn();
        return true;
    } catch (abi::__forced_unwind&) {
        throw; // thread cancellation must unwind to its end
    } catch (...) {
        ReportGuardedException(contextWord, std::current_exception());
        return false;
    }
}

std::string DescribeException(std::exception_ptr error) {
    if (!error)
        return "no exception";
    try {
        // An exception_ptr can be inspected only by throwing it again. typeid then yields the
        // dynamic type, so a std::runtime_error("bad") reads "std::runtime_error: bad", while a
        // thrown 5 reads "exception of type int".
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return Demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type ? "exception of type " + Demangle(type->name())
                    : std::string("unknown exception");
    }
}

// Inlining would remove this function's own frame, and the loop, which starts at 1 to skip that
// frame, would drop the caller instead.
__attribute__((noinline)) std::string CurrentBacktrace() {
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // The array and its strings are one malloc block, so a single free releases them. Null means
    // no memory was available, and raw addresses are printed instead.
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
    std::string text;
    for (int i = 1; i < count; ++i) {
        text += "#" + std::to_string(i - 1) + " ";
        if (symbols) {
            text += DemangleFrame(symbols.get()[i]);
        } else {
            char address[32];
            snprintf(address, sizeof address, "[%p]", frames[i]);
            text += address;
        }
        text += "\n";
    }
    return text;
}

void InstallFatalSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The first backtrace() loads the unwinder, which must not happen inside a handler.
        void* frames[2];
        backtrace(frames, 2);
        struct sigaction action {};
        action.sa_sigaction = OnFatalSignal;
        // SA_ONSTACK lets the handler run after a stack overflow, when the normal stack has no
        // room left for it.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int sig : kFatalSignals)
            sigaddset(&action.sa_mask, sig);
        for (int sig : kFatalSignals)
            if (sigaction(sig, &action, nullptr) != 0)
                DiagLog(kDiagError, LOG_LOCATION("CrashGuard", "InstallFatalSignalHandlers"),
                        "Cannot install the handler of signal %d, errno %d", sig, errno);
    });
    // Outside call_once, because an alternate stack belongs to one thread: each calling thread
    // gets its own, even when the handlers are already installed.
    EnsureAltSignalStack();
}

void SetFatalReportPath(const std::string& path) {
    StorePath(g_fatalPaths.report, path);
}

void SetFatalSparePath(const std::string& path) {
    StorePath(g_fatalPaths.spare, path);
}

void EnsureAltSignalStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return; // this thread has one already
    size_t size = kAltStackSize;
    const long minimum = sysconf(_SC_MINSIGSTKSZ);
    // The size is at least four times the system's minimum: a minimum of 2048 leaves 128 KiB in
    // place, while 40000 raises it to 160000. If sysconf gives no answer, 128 KiB stands.
    if (minimum > 0 && size < static_cast<size_t>(minimum) * 4)
        size = static_cast<size_t>(minimum) * 4;
    auto memory = std::make_unique_for_overwrite<char[]>(size);
    stack_t stack{};
    stack.ss_sp = memory.get();
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        DiagLog(kDiagError, LOG_LOCATION("CrashGuard", "EnsureAltSignalStack"),
                "sigaltstack failed, errno %d", errno);
        return;
    }
    // Ownership passes to the thread only after the kernel accepted the block; on failure the
    // local pointer frees it. The move keeps the address the kernel was given.
    t_altStack.memory = std::move(memory);
}

} // namespace Platform
