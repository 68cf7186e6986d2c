// Worker threads started by BeginThread.
#include "Cores/services/ThreadUtil.h"

#include "Platform/CrashGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace {

// Runs small worker procedures through BeginThread and checks what comes back through the thread
// handle: the changed argument, the exit code, a caught exception and an invalid handle for a null
// procedure. Waits are bounded by this limit, so a stuck worker fails its test instead of hanging
// the run.
constexpr uint32_t kWatchdogMs = 20000;

unsigned Doubles(void* param) {
    auto* value = static_cast<int*>(param);
    *value *= 2;
    return 7;
}

unsigned Throws(void*) {
    throw std::runtime_error("worker failed");
}

std::string g_context;

// Runs on the worker thread; the test reads g_context only after WaitFor has reported the end.
void RecordContext(const char* contextWord, std::exception_ptr) {
    g_context = contextWord;
}

TEST(ThreadUtil, RunsProcedureWithItsArgumentAndKeepsExitCode) {
    int value = 21;
    Platform::Thread thread = BeginThread(&Doubles, &value, 1);
    ASSERT_TRUE(thread.IsValid());
    ASSERT_TRUE(thread.WaitFor(kWatchdogMs));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(thread.ExitCode(), 7u);
    // The handle stays usable after the end.
    EXPECT_TRUE(thread.WaitFor(0));
    EXPECT_FALSE(thread.IsRunning());
}

TEST(ThreadUtil, ExceptionIsCaughtByTheGuardOfTheCoreLibrary) {
    const Platform::ExceptionHandler previous = Platform::SetExceptionHandler(&RecordContext);
    Platform::Thread thread = BeginThread(&Throws, nullptr, 0);
    const bool ended = thread.WaitFor(kWatchdogMs);
    // Restored before the assertion, because a failing ASSERT_TRUE returns at once and would leave
    // RecordContext installed for later tests.
    Platform::SetExceptionHandler(previous);
    ASSERT_TRUE(ended);
    EXPECT_EQ(g_context, "Cores");
    EXPECT_EQ(thread.ExitCode(), static_cast<unsigned>(-1));
}

TEST(ThreadUtil, NullProcedureStartsNothing) {
    EXPECT_FALSE(BeginThread(nullptr, nullptr, 0).IsValid());
}

} // namespace
