// Analysis throughput of the graph plug-in: inputs as the graph container builds them from a log,
// through the exports of libCurvekit.so opened from the program folder.
#include "Curvekit/GraphPluginApi.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// One input prepared ahead of the timing. The payload always has room for two words, while length
// tells the plug-in how many bytes count; expectedPoints is what the check at the end adds up.
struct Message {
    uint32_t type;
    uint32_t length;
    uint8_t payload[8];
    uint32_t expectedPoints;
};

// The log's mix: 40 % RSRP/SNR, 20 % each transmit power, hardware task and power saving.
std::vector<Message> MakeMessages(size_t count) {
    // The fixed seed and plain remainders, in place of a library distribution, give the same
    // messages on every run and with every standard library.
    std::mt19937 rng(12345);
    std::vector<Message> out(count);
    for (Message& m : out) {
        const uint32_t pick = rng() % 10;
        int32_t words[2] = {0, 0};
        if (pick < 4) {
            m.type = 1000, m.length = 8, m.expectedPoints = 2;
            // The first word runs from -120 to -70, the second from -10 to 30.
            words[0] = -120 + static_cast<int32_t>(rng() % 51);
            words[1] = -10 + static_cast<int32_t>(rng() % 41);
        } else if (pick < 6) {
            m.type = 1011, m.length = 4, m.expectedPoints = 1;
            // The word counts quarters of a dBm: -160 is -40 dBm and the largest value, 120, is 30
            // dBm.
            words[0] = -160 + static_cast<int32_t>(rng() % 281); // -40..30 dBm
        } else if (pick < 8) {
            m.type = 1010, m.length = 4, m.expectedPoints = 2;
            const uint32_t t = rng() % 40;
            // Values 0 to 35 pass unchanged and 36 to 39 become 255, so about one in ten of these
            // messages carries 255.
            words[0] = t < 36 ? static_cast<int32_t>(t) : 255;
        } else {
            // The state message or one of the driver's events (whose payload is not read).
            m.type = 1001 + rng() % 9, m.length = 4, m.expectedPoints = 2;
            words[0] = static_cast<int32_t>(rng() % 5);
        }
        // Both words are copied even when length is 4; the second is then still zero.
        std::memcpy(m.payload, words, sizeof m.payload);
    }
    return out;
}

std::string LibraryPath() {
    // Resolved from the running executable, so the library is found whatever the current directory
    // is.
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libCurvekit.so")
        .string();
}

void BM_AnalizeLog(benchmark::State& state) {
    const size_t inputs = static_cast<size_t>(state.range(0));
    void* lib = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        state.SkipWithError(dlerror());
        return;
    }
    auto getInstance = reinterpret_cast<GraphGetInstanceFn>(dlsym(lib, "GetInstance"));
    auto init = reinterpret_cast<GraphInitFn>(dlsym(lib, "Init"));
    auto term = reinterpret_cast<GraphTermFn>(dlsym(lib, "Term"));
    auto analize = reinterpret_cast<GraphAnalizeMessageFn>(dlsym(lib, "AnalizeMessage"));
    auto reset = reinterpret_cast<GraphResetPluginFn>(dlsym(lib, "ResetPlugin"));
    // All five exports are required before the first is called, since a call through a null
    // pointer would crash.
    if (!getInstance || !init || !term || !analize || !reset) {
        state.SkipWithError("missing export");
        return;
    }
    PluginInstance* instance = getInstance();
    init(instance, 0);

    // 65536 messages, a power of two, so the mask in the loop can replace a division: input 65536
    // takes message 0 again. The pool keeps random number generation out of the timing.
    const std::vector<Message> pool = MakeMessages(1 << 16);
    std::vector<uint8_t> points(GRAPH_ANALYSIS_BLOCK_BYTES), items(GRAPH_ANALYSIS_BLOCK_BYTES);
    uint64_t written = 0, expected = 0, failed = 0;
    for (auto _ : state) {
        // Each round replays the same log from its start, so the plug-in's state and the clock
        // both begin anew.
        reset(instance);
        double pcTime = 1766131200.0; // a day's local wall clock read as UTC
        for (size_t i = 0; i < inputs; ++i) {
            const Message& m = pool[i & (pool.size() - 1)];
            // Half a millisecond per input: 10 000 000 inputs span 5000 seconds of log time.
            pcTime += 0.0005;
            const AnalysisInput in{i, pcTime,   static_cast<uint32_t>(i * 7), m.type, m.length,
                                   0, m.payload};
            if (analize(instance, 0, &in, points.data(), GRAPH_ANALYSIS_BLOCK_BYTES, items.data(),
                        GRAPH_ANALYSIS_BLOCK_BYTES) != 1)
                ++failed;
            uint32_t count;
            // The block holds its number of points as 32 bits at byte offset 4; memcpy reads it
            // without assuming alignment.
            std::memcpy(&count, points.data() + 4, sizeof count);
            written += count;
            expected += m.expectedPoints;
        }
        benchmark::ClobberMemory();
    }
    // Term is code inside the library, so it has to run before dlclose unmaps it.
    term(instance);
    dlclose(lib);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * inputs));
    // The mix averages 0.4*2 + 0.2*1 + 0.2*2 + 0.2*2 = 1.8 points per input, so about 18 million a
    // round.
    state.counters["points"] =
        static_cast<double>(written) / static_cast<double>(state.iterations());
    state.counters["failed"] = static_cast<double>(failed);
    if (written != expected || failed != 0)
        state.SkipWithError("the points written do not match the inputs");
}

} // namespace

BENCHMARK(BM_AnalizeLog)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
