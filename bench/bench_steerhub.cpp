// The command engine's round trips on loopback: each client sends a start and waits for its reply
// before sending the next; after the first, every start is a repeat and is answered at once.
#include "Cores/services/XmlConfig.h"
#include "Steerhub/tests/SteerhubTestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

extern "C" int InitServices();
extern "C" void TermServices();

namespace {

constexpr int kRoundTripsPerClient = 200;
const char* const kStart = R"({"settings":[{"action":"start","option":""}]})";

// One engine for the whole program, in a home of its own.
int EnginePort() {
    static const int port = [] {
        static std::string home = [] {
            char pattern[] = "/tmp/orva-bench-steerhub-XXXXXX";
            const char* made = mkdtemp(pattern);
            return std::string(made ? made : "/tmp");
        }();
        setenv("ORVA_HOME", home.c_str(), 1);
        CXmlConfig* config = CXmlConfig::Instance((home + "/orva.xml").c_str());
        const int free = FreePort();
        config->SetAttributeBool("Common\\CommandServer", true);
        config->SetAttributeInt("Common\\port", free);
        InitServices();
        std::atexit([] {
            TermServices();
            std::error_code ec;
            std::filesystem::remove_all(home, ec);
        });
        return free;
    }();
    return port;
}

void BM_RoundTrips(benchmark::State& state) {
    const int port = EnginePort();
    const int count = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<CTestClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<CTestClient>(port));
        if (!clients.back()->Connected()) {
            state.SkipWithError("cannot connect to the command port");
            return;
        }
    }
    std::atomic<int64_t> answered{0};
    std::atomic<int64_t> failed{0};
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (auto& client : clients)
            threads.emplace_back([&, c = client.get()] {
                for (int i = 0; i < kRoundTripsPerClient; ++i) {
                    if (c->Send(kStart) && !c->ReadLine().empty())
                        ++answered;
                    else
                        ++failed;
                }
            });
        for (std::thread& t : threads)
            t.join();
    }
    if (failed > 0)
        state.SkipWithError("a round trip failed");
    state.counters["commands_per_second"] =
        benchmark::Counter(static_cast<double>(answered.load()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_RoundTrips)->ArgName("clients")->Arg(1)->Arg(16)->UseRealTime()->MinTime(5.0);

BENCHMARK_MAIN();
