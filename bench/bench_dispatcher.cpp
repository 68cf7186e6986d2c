// Throughput of the trace path end to end: producers hand messages to the dispatcher, which fans
// them out to three receivers whose consumers take and release every one; and the memory one
// queued message costs.
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/dispatch/KEVOMessageReceiver.h"
#include "Cores/dispatch/KEVOMessageReceiverPTK.h"
#include "Platform/Event.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Resident set size in bytes.
long ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// One receiver with a consumer thread that takes and releases every message, and tells when it
// has taken the number it was asked to wait for.
class CConsumer {
public:
    explicit CConsumer(const std::string& name) {
        m_rx.SetReceiverName(name);
        m_rx.Register(true);
        m_thread = std::thread([this] { Run(); });
    }
    ~CConsumer() {
        m_quit = true;
        m_rx.GetNotEmptyEvent().Set();
        m_thread.join();
        m_rx.Unregister();
    }
    // The next time the count of taken messages reaches target, done is set.
    void Expect(uint64_t target) { m_target = target; }
    Platform::Event& Done() { return m_done; }
    uint64_t Taken() const { return m_taken.load(); }
    uint32_t Dropped() const { return m_rx.GetDroppedCount(); }

private:
    void Run() {
        pthread_setname_np(pthread_self(), "consumer");
        while (!m_quit.load(std::memory_order_relaxed)) {
            m_rx.GetNotEmptyEvent().Wait(100);
            while (CKEVOMessage* m = m_rx.RemoveHead()) {
                benchmark::DoNotOptimize(m->GetPayload());
                m->Delete("bench");
                const uint64_t n = m_taken.fetch_add(1, std::memory_order_relaxed) + 1;
                if (n == m_target.load(std::memory_order_relaxed))
                    m_done.Set();
            }
        }
    }

    CKEVOMessageReceiver m_rx;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::atomic<uint64_t> m_taken{0};
    std::atomic<uint64_t> m_target{0};
    Platform::Event m_done{false, false};
};

// Resident memory growth of one receiver filled to its 204800 messages of 32 bytes, per message.
void BM_BytesPerQueuedMessage(benchmark::State& state) {
    constexpr uint32_t kCount = CKEVOMessageReceiver::kDefaultCapacity;
    std::vector<uint8_t> payload(32, 0x5A);
    double perMessage = 0;
    for (auto _ : state) {
        CDispatcher* d = CDispatcher::Instance();
        std::atomic<uint32_t> seen{0};
        Platform::Event full{true, false};
        struct Ctx {
            std::atomic<uint32_t>* seen;
            Platform::Event* full;
        } ctx{&seen, &full};
        {
            CKEVOMessageReceiverPTK rx;
            rx.SetCallback(
                [](void* user, CKEVOMessage*) {
                    auto* c = static_cast<Ctx*>(user);
                    if (c->seen->fetch_add(1) + 1 == kCount)
                        c->full->Set();
                },
                &ctx);
            rx.Register(true);
            const long before = ResidentBytes();
            for (uint32_t i = 0; i < kCount; ++i)
                d->HandleMessage(new CKEVOMessage(1, 1, 0, payload.data(), 32, 1, 1));
            full.Wait();
            // The callback runs before the message is queued: wait for the last dispatch.
            rx.Unregister();
            const long after = ResidentBytes();
            perMessage = static_cast<double>(after - before) / kCount;
        }
        CDispatcher::DestroyInstance();
    }
    state.counters["bytes_per_message"] = perMessage;
    state.counters["payload"] = 32;
    state.counters["sizeof_message"] = sizeof(CKEVOMessage);
}
// First, before earlier runs leave freed memory that a fill would reuse unseen.
BENCHMARK(BM_BytesPerQueuedMessage)->Iterations(1)->Unit(benchmark::kMillisecond);

// Messages per second handed in by range(0) producers with range(1)-byte payloads, counted once
// every consumer has taken and released them.
void BM_DispatchEndToEnd(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    const int payloadSize = static_cast<int>(state.range(1));
    constexpr int kBatch = 20000; // per producer and iteration
    std::vector<uint8_t> payload(static_cast<size_t>(payloadSize), 0x5A);

    CDispatcher::Instance();
    std::vector<std::unique_ptr<CConsumer>> consumers;
    for (int i = 0; i < 3; ++i)
        consumers.push_back(std::make_unique<CConsumer>("bench" + std::to_string(i)));

    uint64_t expected = 0;
    for (auto _ : state) {
        expected += static_cast<uint64_t>(kBatch) * producers;
        for (auto& c : consumers)
            c->Expect(expected);
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&payload, payloadSize] {
                pthread_setname_np(pthread_self(), "producer");
                CDispatcher* d = CDispatcher::Instance();
                for (int i = 0; i < kBatch; ++i)
                    d->HandleMessage(new CKEVOMessage(1, 1, 0, payload.data(), payloadSize, 1, 1));
            });
        for (auto& t : threads)
            t.join();
        for (auto& c : consumers)
            c->Done().Wait();
    }
    state.SetItemsProcessed(static_cast<int64_t>(expected));
    uint64_t dropped = 0;
    for (auto& c : consumers)
        dropped += c->Dropped();
    state.counters["dropped"] = static_cast<double>(dropped);
    consumers.clear();
    CDispatcher::DestroyInstance();
}
BENCHMARK(BM_DispatchEndToEnd)
    ->ArgNames({"producers", "payload"})
    ->Args({1, 32})
    ->Args({4, 32})
    ->Args({1, 256})
    ->Args({4, 256})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
