// The crash guard: escaped exceptions reach the handler; fatal signals leave a whole report.
#include "Platform/CrashGuard.h"
#include "Platform/Thread.h"
#include "Platform/tests/CrashTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
namespace P = Platform;

namespace {

// Checks two layers of the crash guard: RunGuarded handing an escaped exception to the installed
// handler, and the signal handlers writing a report before the process dies of its signal. The
// exception tests run in this process, where CHandlerScope installs a handler and clears g_seen
// for RecordException to fill. The signal tests fault in a death-test child after
// InstallWithReportIn, and the parent then reads the report. Both find the same path through
// SharedFolder, whose static object is made on first use and hands the folder on through the
// environment.
const CSharedFolder& SharedFolder() {
    static CSharedFolder folder("ORVA_CRASHGUARD_TEST_FOLDER", "orva-crashguard");
    return folder;
}

struct Seen {
    int calls = 0;
    std::string context;
    std::string text;
};
// Global because a handler receives only the context word and the exception, with no room for a
// test's own data.
Seen g_seen;

void RecordException(const char* contextWord, std::exception_ptr error) {
    ++g_seen.calls;
    // std::string cannot be assigned from a null pointer, so the test with a null context relies
    // on RunGuarded passing a real, empty string.
    g_seen.context = contextWord;
    g_seen.text = P::DescribeException(error);
}

// Raises a second exception while the first is being handled, to show that RunGuarded holds back
// both.
void ThrowingHandler(const char*, std::exception_ptr) {
    throw std::runtime_error("handler");
}

// Installs a handler for one scope and puts the former one back, so a test cannot leave its
// handler to the next. Nested scopes must end in reverse order, which block scope gives.
class CHandlerScope {
public:
    explicit CHandlerScope(P::ExceptionHandler handler)
        : m_previous(P::SetExceptionHandler(handler)) {
        g_seen = Seen{};
    }
    ~CHandlerScope() { P::SetExceptionHandler(m_previous); }

private:
    P::ExceptionHandler m_previous;
};

// Derived from a standard exception, so the expected text shows that the thrown type is named and
// not the base.
struct CustomFailure : std::logic_error {
    CustomFailure() : std::logic_error("table row 7 has no key") {}
};
// Has no what(), which leaves only the type name to describe.
struct NotAnException {};

} // namespace

TEST(CrashGuard, QuietProcedureRunsOnceAndAnswersTrue) {
    CHandlerScope scope(RecordException);
    int runs = 0;
    EXPECT_TRUE(P::RunGuarded("Cores", [&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(g_seen.calls, 0);
}

TEST(CrashGuard, EscapedExceptionReachesHandlerWithContextAndText) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* text;
    };
    // A standard exception is described as type, colon and what(); anything else only by its type.
    // The names are expected in readable form, with the anonymous namespace spelled out.
    const Case cases[] = {
        {"standard", [] { throw std::runtime_error("disk full"); },
         "std::runtime_error: disk full"},
        {"derived", [] { throw CustomFailure(); },
         "(anonymous namespace)::CustomFailure: table row 7 has no key"},
        {"int", [] { throw 42; }, "exception of type int"},
        {"other", [] { throw NotAnException(); },
         "exception of type (anonymous namespace)::NotAnException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new scope for each case clears g_seen; otherwise calls would reach 2 in the second
        // round.
        CHandlerScope scope(RecordException);
        EXPECT_FALSE(P::RunGuarded("Logger", c.fail));
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.context, "Logger");
        EXPECT_EQ(g_seen.text, c.text);
    }
}

TEST(CrashGuard, NothingEscapesTheGuard) {
    {
        CHandlerScope scope(ThrowingHandler);
        EXPECT_FALSE(P::RunGuarded("Cores", [] { throw std::runtime_error("first"); }));
    }
    CHandlerScope scope(RecordException);
    EXPECT_FALSE(P::RunGuarded(nullptr, [] { throw std::runtime_error("no context"); }));
    EXPECT_EQ(g_seen.context, "");
}

TEST(CrashGuard, BacktraceHasFrames) {
    const std::string trace = P::CurrentBacktrace();
    // Searching backwards from position 0 can match only at the very start.
    EXPECT_EQ(trace.rfind("#0 ", 0), 0u) << trace;
    // The first frame has no newline before it, so two matches mean at least three frames.
    EXPECT_GE(CountOf(trace, "\n#"), 2u) << trace;
}

namespace {

struct SignalCase {
    const char* name;
    int signal;
    void (*fail)();
};

// Address 16 lies in the lowest page, which is normally unmapped. The volatile variable hides the
// constant from the compiler, and the volatile target keeps the store from being dropped.
void WriteToBadAddress() {
    volatile uintptr_t address = 16; // not null, so no sanitizer stops it before the fault
    *reinterpret_cast<volatile int*>(address) = 1;
}

// Called inside the death-test statement, so the handlers change in the child and the test process
// keeps its own.
void InstallWithReportIn(const fs::path& report) {
    P::InstallFatalSignalHandlers();
    P::SetFatalReportPath(report.string());
}

// Checks the start, the sections and the number of headers. A second report appended or mixed in
// would raise the header count above one.
void ExpectWholeReport(const std::string& report, const char* signalName, int signal) {
    EXPECT_EQ(report.rfind("ORVA fatal signal report\n", 0), 0u) << report;
    EXPECT_EQ(CountOf(report, "ORVA fatal signal report"), 1u);
    // On Linux, for example, this looks for "Signal: SIGSEGV (11)".
    EXPECT_NE(
        report.find("Signal: " + std::string(signalName) + " (" + std::to_string(signal) + ")"),
        std::string::npos)
        << report;
    EXPECT_NE(report.find("\nThread: "), std::string::npos);
    EXPECT_NE(report.find("\nBacktrace:\n"), std::string::npos);
    EXPECT_NE(report.find("Memory map (/proc/self/maps):\n"), std::string::npos);
    // The kernel labels the main thread's stack this way in the map.
    EXPECT_NE(report.find("[stack]"), std::string::npos) << "maps not copied";
}

class CrashGuardSignalDeathTest : public testing::TestWithParam<SignalCase> {};

} // namespace

TEST_P(CrashGuardSignalDeathTest, ReportThenDefaultAction) {
    // The threadsafe style runs the test binary again, and the child repeats this test from its
    // start up to the death statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SignalCase& c = GetParam();
    // ForTest empties the folder in parent and child alike. Both calls come before the fault, so
    // the report written afterwards survives for the parent to read.
    const fs::path report = SharedFolder().ForTest() / "fatal.dmp";
    // KilledBySignal demands that the process die of the signal itself; a handler that ended with
    // a normal exit would fail. The text is matched as a regular expression against the child's
    // stderr.
    EXPECT_EXIT(
        {
            InstallWithReportIn(report);
            c.fail();
        },
        testing::KilledBySignal(c.signal),
        std::string("fatal signal ") + c.name + "; report written to ");
    ExpectWholeReport(ReadFile(report), c.name, c.signal);
}

INSTANTIATE_TEST_SUITE_P(FatalSignals, CrashGuardSignalDeathTest,
                         testing::Values(SignalCase{"SIGSEGV", SIGSEGV, WriteToBadAddress},
                                         SignalCase{"SIGBUS", SIGBUS, [] { raise(SIGBUS); }},
                                         SignalCase{"SIGILL", SIGILL, [] { __builtin_trap(); }},
                                         SignalCase{"SIGFPE", SIGFPE, [] { raise(SIGFPE); }},
                                         SignalCase{"SIGABRT", SIGABRT, [] { std::abort(); }}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                             // Becomes part of the test name, which must be unique and made of
                             // letters and digits.
                             return std::string(info.param.name);
                         });

// The report file cannot be made: the report goes over the reserved spare file, cut to length.
TEST(CrashGuardDeathTest, UnwritableReportFileFallsBackToSpare) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = SharedFolder().ForTest();
    // A regular file standing where a folder is needed makes the open fail even for root, whom
    // file permissions would not stop.
    std::ofstream(folder / "plain") << "a regular file";
    const fs::path spare = folder / "spare.dmp";
    // Filled with zero bytes well beyond the report's length, so an uncut remainder shows up as a
    // NUL in the final check.
    std::ofstream(spare, std::ios::binary) << std::string(204800, '\0');
    EXPECT_EXIT(
        {
            InstallWithReportIn(folder / "plain" / "fatal.dmp");
            P::SetFatalSparePath(spare.string());
            raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV), "report written to .*spare.dmp");
    const std::string report = ReadFile(spare);
    ExpectWholeReport(report, "SIGSEGV", SIGSEGV);
    EXPECT_EQ(report.find('\0'), std::string::npos) << "spare not cut to the report";
}

// A stack overflow can only be reported from the thread's alternate stack.
TEST(CrashGuardDeathTest, StackOverflowInThreadIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path report = SharedFolder().ForTest() / "fatal.dmp";
    EXPECT_EXIT(
        {
            InstallWithReportIn(report);
            P::Thread t = P::Thread::Start("deep", "Test", [](P::Event&) -> unsigned {
                struct Recurse {
                    static int Down(int depth) {
                        // Volatile, so the compiler cannot conclude that the recursion has no end.
                        static volatile bool deeper = true;
                        if (!deeper)
                            return depth;
                        // Each call uses at least 512 bytes of stack, and volatile keeps the array
                        // from being removed.
                        volatile char frame[512];
                        frame[0] = static_cast<char>(depth);
                        // Adding frame[0] after the call returns prevents a tail call, which would
                        // turn the recursion into a loop that uses no stack.
                        return Down(depth + 1) + frame[0];
                    }
                };
                return static_cast<unsigned>(Recurse::Down(0));
            });
            t.WaitFor(P::kInfinite);
        },
        testing::KilledBySignal(SIGSEGV), "report written to ");
    const std::string text = ReadFile(report);
    ExpectWholeReport(text, "SIGSEGV", SIGSEGV);
    EXPECT_NE(text.find("(deep)"), std::string::npos) << "thread name missing";
}

// Two threads faulting at once: one whole report, not two mixed together.
TEST(CrashGuardDeathTest, SimultaneousFaultsLeaveOneWholeReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path report = SharedFolder().ForTest() / "fatal.dmp";
    EXPECT_EXIT(
        {
            InstallWithReportIn(report);
            std::atomic<int> ready{0};
            auto fault = [&] {
                // These are plain std::thread objects, so each asks for its alternate stack
                // itself.
                P::EnsureAltSignalStack();
                ++ready;
                // Spins rather than sleeps, to bring the two faults as close together as possible.
                while (ready.load() < 2) {
                }
                WriteToBadAddress();
            };
            std::thread a(fault);
            std::thread b(fault);
            a.join();
            b.join();
        },
        testing::KilledBySignal(SIGSEGV), "report written to ");
    ExpectWholeReport(ReadFile(report), "SIGSEGV", SIGSEGV);
}
