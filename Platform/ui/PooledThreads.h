// The end of Qt's global thread pool before the application object goes.
#pragma once

namespace Platform {

// Qt paints large areas on worker threads of its global pool. Those threads drop their Qt
// per-thread data only after QThread::wait() has let the waiter go; one still on its way out
// when the Qt core library ends at process exit keeps that data for good. Called while the
// application object still exists and the pool is idle, this ends every pool thread and waits
// (at most timeoutMs) until each has dropped it. False when some thread did not in time.
bool EndPooledThreads(int timeoutMs = 5000);

} // namespace Platform
