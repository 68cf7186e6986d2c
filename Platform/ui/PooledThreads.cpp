// Ending the global pool's threads and waiting until they are truly gone.
#include "Platform/ui/PooledThreads.h"

#include <QThreadPool>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Platform {
namespace {

struct SLeaving {
    std::mutex mutex;
    std::condition_variable changed;
    int gone = 0;
};

// Outlives every thread that may still report, so it is never destroyed.
SLeaving& Leaving() {
    static SLeaving* leaving = new SLeaving;
    return *leaving;
}

thread_local bool t_rearmed = false;
pthread_key_t g_exitKey;

// Runs among the thread-specific destructors at thread exit. Qt's own one may come later in
// the same round, so the first call re-arms the key: the count is taken in a later round,
// after Qt's data has been dropped.
void OnThreadExit(void* value) {
    if (!t_rearmed) {
        t_rearmed = true;
        pthread_setspecific(g_exitKey, value);
        return;
    }
    SLeaving& leaving = Leaving();
    std::lock_guard lock(leaving.mutex);
    ++leaving.gone;
    leaving.changed.notify_all();
}

bool CreateExitKey() {
    static const bool created = pthread_key_create(&g_exitKey, OnThreadExit) == 0;
    return created;
}

} // namespace

bool EndPooledThreads(int timeoutMs) {
    QThreadPool* pool = QThreadPool::globalInstance();
    if (!pool || !CreateExitKey())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    SLeaving& leaving = Leaving();

    // As many tasks as the pool has threads at most, each held until all run at once: then every
    // thread the pool has, idle ones included, carries the exit key.
    const int threads = pool->maxThreadCount();
    int marked = 0;
    int goneBefore = 0;
    {
        std::lock_guard lock(leaving.mutex);
        goneBefore = leaving.gone;
    }
    std::mutex gate;
    std::condition_variable allIn;
    for (int i = 0; i < threads; ++i) {
        pool->start([&] {
            pthread_setspecific(g_exitKey, &leaving);
            std::unique_lock lock(gate);
            ++marked;
            allIn.notify_all();
            allIn.wait_until(lock, deadline, [&] { return marked == threads; });
        });
    }
    {
        std::unique_lock lock(gate);
        allIn.wait_until(lock, deadline, [&] { return marked == threads; });
    }
    // Ends the (now idle) threads; the wait() inside returns before each has fully left.
    pool->waitForDone();
    const int expected = marked;
    std::unique_lock lock(leaving.mutex);
    const bool allLeft = leaving.changed.wait_until(
        lock, deadline, [&] { return leaving.gone - goneBefore >= expected; });
    return allLeft && expected == threads;
}

} // namespace Platform
