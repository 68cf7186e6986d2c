// Worker threads started through the platform's thread with the crash guard of the core library.
#include "Cores/services/ThreadUtil.h"

Platform::Thread BeginThread(ThreadProc proc, void* param, int priority) {
    if (proc == nullptr)
        return Platform::Thread();
    // The procedure has no use for the stop event: it ends by its own protocol.
    return Platform::Thread::Start(
        "Cores worker", "Cores", [proc, param](Platform::Event&) { return proc(param); }, priority);
}
