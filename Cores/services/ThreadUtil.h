// Starting the system's worker threads.
#pragma once

#include "Platform/Thread.h"

// Thread procedure: one untyped argument, an unsigned exit code.
using ThreadProc = unsigned (*)(void* param);

// Starts proc(param) on a new thread under the crash guard of "Cores". The caller owns the
// returned handle; it stays valid for waiting after the thread has ended. priority (0 normal,
// 1 above normal) is accepted and has no effect under the normal Linux scheduler, which gives
// unprivileged threads no higher priority. A null proc starts nothing and answers an empty handle.
Platform::Thread BeginThread(ThreadProc proc, void* param, int priority);
