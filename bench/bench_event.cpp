// What waiting for an event costs the waiting thread: a semaphore released every N microseconds
// by another thread, and the waiter's CPU time per wake (a receiver's consumer on a live stream
// waits like this, a few thousand times a second). N = 0 is a ping-pong at full speed, where a
// short look before sleeping pays: its round trip.
#include "Platform/Event.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_EventWake(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::microseconds(state.range(0));
    // The ping-pong is quick and noisy on a shared machine: more rounds.
    const int kWakes = interval.count() == 0 ? 20000 : 2000;
    double waiterCpu = 0, setterCpu = 0, wall = 0;
    for (auto _ : state) {
        Platform::Semaphore ready, taken;
        double cpu = 0;
        std::thread waiter([&] {
            const double start = ThreadCpuSeconds();
            for (int i = 0; i < kWakes; ++i) {
                ready.Wait();
                if (interval.count() == 0)
                    taken.Set();
            }
            cpu = ThreadCpuSeconds() - start;
        });
        const auto begin = Clock::now();
        const double setterStart = ThreadCpuSeconds();
        auto next = begin;
        for (int i = 0; i < kWakes; ++i) {
            if (interval.count() == 0) {
                ready.Set();
                taken.Wait();
                continue;
            }
            next += interval;
            // Sleeping overshoots short intervals by the timer slack: those are waited out.
            if (interval >= std::chrono::microseconds(200))
                std::this_thread::sleep_until(next);
            else
                while (Clock::now() < next) {
                }
            ready.Set();
        }
        waiter.join();
        setterCpu += ThreadCpuSeconds() - setterStart;
        wall += std::chrono::duration<double>(Clock::now() - begin).count();
        waiterCpu += cpu;
    }
    const double wakes = static_cast<double>(kWakes) * static_cast<double>(state.iterations());
    state.counters["waiter_cpu_us_per_wake"] = 1e6 * waiterCpu / wakes;
    if (interval.count() == 0) {
        state.counters["round_trip_us"] = 1e6 * wall / wakes;
        state.counters["setter_cpu_us_per_wake"] = 1e6 * setterCpu / wakes;
    }
}
BENCHMARK(BM_EventWake)
    ->Arg(0)
    ->Arg(20)
    ->Arg(200)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
