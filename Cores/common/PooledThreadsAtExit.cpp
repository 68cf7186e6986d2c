// Every program with the shared window library ends Qt's painting pool while its application
// object still exists (see Platform/ui/PooledThreads.h): test programs paint large images too,
// and a pool thread still leaving at process exit would keep its Qt data for good.
#include "Platform/ui/PooledThreads.h"

#include <QCoreApplication>

namespace {

void EndPooledThreadsAtExit() {
    Platform::EndPooledThreads();
}

// The application's destructor calls its post routines before it ends the pool itself.
const bool g_registered = [] {
    qAddPostRoutine(EndPooledThreadsAtExit);
    return true;
}();

} // namespace
