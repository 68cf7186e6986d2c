// The device stream: decoding throughput of the packed trace stream on one core, and the whole
// road from the simulated modem over a pseudo-terminal to the message callback, with every frame
// checked (words lost or changed).
//
// The end-to-end run lasts ORVA_BENCH_STREAM_SECONDS seconds (60 when unset).
#include "Communications/ATStreamHandler.h"
#include "Communications/DeviceSession.h"
#include "Communications/MultiComm/UE/UARTCommunication.h"
#include "Communications/PackedDecoder.h"
#include "Cores/services/XmlConfig.h"
#include "bench/NumberedFrames.h"
#include "tools/modemsim/ModemSim.h"
#include "tools/modemsim/PackedEncoder.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// 32 MB of frames of 1 to 40 words; with special cases, also skip bytes (before one control byte
// in ten), frames without header, zero-word frames and first words at the bounds.
const std::vector<uint8_t>& SampleStream(bool specialCases) {
    static std::vector<uint8_t> samples[2];
    std::vector<uint8_t>& bytes = samples[specialCases ? 1 : 0];
    if (bytes.empty()) {
        ModemSim::CPackedStreamBuilder builder(42);
        ModemSim::CPackedStreamBuilder::Switches sw;
        sw.skipBytes = sw.headerless = sw.zeroWordFrames = sw.boundaryFirstWords = specialCases;
        sw.maxWords = 40;
        builder.SetSwitches(sw);
        while (builder.Bytes().size() < (32u << 20))
            builder.AddRandomFrames(1000);
        builder.Finish();
        bytes = builder.Bytes();
    }
    return bytes;
}

void CountFrame(void* user, const uint8_t*, int length, uint32_t) {
    *static_cast<uint64_t*>(user) += static_cast<uint64_t>(length);
}

void BM_DecodePacked(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = SampleStream(state.range(0) != 0);
    uint64_t delivered = 0;
    CPackedDecoder decoder(&CountFrame, &delivered);
    for (auto _ : state) {
        std::exception_ptr error;
        const int consumed =
            decoder.DecodePackedData(bytes.data(), static_cast<int>(bytes.size()), error);
        benchmark::DoNotOptimize(consumed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodePacked)->ArgName("special_cases")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// What the session layer does for the reader: reads go to the link, messages to one callback.
class CBenchSession : public IDeviceSession {
public:
    explicit CBenchSession(CMultiCommunication* link) : m_link(link) {}
    bool Read(int, uint8_t* dest, int length, int* bytesRead, Platform::Event* stop) override {
        if (!m_link) { // the stream handler's own buffer pass is measured without a link
            *bytesRead = 0;
            return false;
        }
        return m_link->Read(dest, length, bytesRead, stop);
    }
    void BreakRead(int) override {
        if (m_link)
            m_link->BreakRead();
    }
    CMessageCallbackSlot& MessageCallback() override { return m_slot; }
    int GetDeviceState(int) override { return 1; }
    void UpdateDeviceStatus(int, int) override {}
    void SetDeviceClosed(int, bool) override {}
    bool IsDeviceClosed(int) override { return false; }

    CMessageCallbackSlot m_slot;

private:
    CMultiCommunication* m_link;
};

void CountMessage(void* user, int, int, const uint8_t*, int length, uint32_t) {
    *static_cast<uint64_t*>(user) += static_cast<uint64_t>(length);
}

// The stream handler's pass: 64 KB reads into its buffer, decoding, the callback slot.
void BM_StreamHandlerPass(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = SampleStream(state.range(0) != 0);
    CBenchSession session(nullptr);
    uint64_t delivered = 0;
    session.m_slot.Register(&delivered, &CountMessage);
    CATStreamHandler handler(0);
    handler.SetSessionManager(&session);
    handler.SetBaudRate(6000000);
    constexpr size_t kRead = 0x10000;
    for (auto _ : state) {
        for (size_t pos = 0; pos < bytes.size(); pos += kRead)
            handler.ProcessBytes(bytes.data() + pos,
                                 static_cast<int>(std::min(kRead, bytes.size() - pos)));
    }
    handler.ClearSessionManager();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_StreamHandlerPass)
    ->ArgName("special_cases")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

using NumberedFrames::AppendNumberedFrame;
using NumberedFrames::WordCountOf;
using NumberedFrames::WordOf;

struct Checker {
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> wordsReceived{0};
    std::atomic<uint64_t> wordsLost{0};
    std::atomic<uint64_t> wordsChanged{0};
    std::atomic<uint32_t> next{0};
    std::atomic<uint64_t> lastArrival{0};

    static void Callback(void* user, int, int protocol, const uint8_t* data, int length,
                         uint32_t header) {
        auto* c = static_cast<Checker*>(user);
        if (protocol != 1 || length < 4)
            return;
        auto word = [&](int i) {
            return uint32_t(data[i * 4]) | uint32_t(data[i * 4 + 1]) << 8 |
                   uint32_t(data[i * 4 + 2]) << 16 | uint32_t(data[i * 4 + 3]) << 24;
        };
        const uint32_t seq = word(0) & 0x1FFFFFFF;
        const uint32_t expected = c->next.load();
        for (uint32_t s = expected; s < seq; ++s)
            c->wordsLost += WordCountOf(s);
        const uint32_t n = static_cast<uint32_t>(length / 4);
        uint64_t changed = n != WordCountOf(seq) || header != (seq & 0x3FFFFFFF) ? 1 : 0;
        for (uint32_t i = 1; i < n; ++i)
            changed += word(static_cast<int>(i)) != WordOf(seq, i);
        c->wordsChanged += changed;
        c->wordsReceived += n;
        c->bytes += static_cast<uint64_t>(length);
        c->next = seq + 1;
        c->lastArrival =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
};

void BM_EndToEndOverPty(benchmark::State& state) {
    const char* env = std::getenv("ORVA_BENCH_STREAM_SECONDS");
    const int seconds = env && *env ? std::max(1, std::atoi(env)) : 60;
    const std::string home = std::filesystem::temp_directory_path() / "orva-bench-stream";
    std::filesystem::create_directories(home);
    setenv("ORVA_HOME", home.c_str(), 1);
    CXmlConfig::Instance((home + "/orva.xml").c_str());

    for (auto _ : state) {
        ModemSim::CModemSim sim(3);
        sim.SetPacing({16384, 65536, 0});
        CUARTCommunication link(0);
        if (!link.ConnectDevice(sim.SlavePath(), 6000000)) {
            state.SkipWithError("cannot open the pseudo-terminal");
            return;
        }
        CBenchSession session(&link);
        Checker checker;
        session.m_slot.Register(&checker, &Checker::Callback);
        CATStreamHandler handler(0);
        handler.SetSessionManager(&session);
        handler.SetBaudRate(6000000);
        handler.SetReadBuffSize(0x10000);
        handler.StartThread();
        handler.Resume();

        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        uint32_t seq = 0;
        uint64_t packedBytes = 0;
        uint64_t wordsSent = 0;
        while (Clock::now() < end) {
            std::vector<uint8_t> batch;
            batch.reserve(300000);
            while (batch.size() < 256 * 1024) {
                AppendNumberedFrame(batch, seq);
                wordsSent += WordCountOf(seq);
                ++seq;
            }
            packedBytes += batch.size();
            sim.Send(std::move(batch));
            sim.WaitPendingBelow(1 << 20, 10000);
        }
        // A last frame with the last-word pair ends the stream; frames ended by the next header
        // are all followed by one.
        sim.WaitDrained(30000);
        for (int i = 0; i < 3000 && checker.next.load() < seq; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto last = Clock::time_point(Clock::duration(checker.lastArrival.load()));
        const double elapsed = std::chrono::duration<double>(last - start).count();
        handler.KillThread(CATStreamHandler::kKillWaitMs);
        handler.ClearSessionManager();

        for (uint32_t s = checker.next.load(); s < seq; ++s)
            checker.wordsLost += WordCountOf(s);
        state.SetIterationTime(elapsed);
        state.counters["MB/s"] = static_cast<double>(packedBytes) / elapsed / 1e6;
        state.counters["payload_MB/s"] = static_cast<double>(checker.bytes.load()) / elapsed / 1e6;
        state.counters["frames"] = static_cast<double>(seq);
        state.counters["words_sent"] = static_cast<double>(wordsSent);
        state.counters["words_lost"] = static_cast<double>(checker.wordsLost.load());
        state.counters["words_changed"] = static_cast<double>(checker.wordsChanged.load());
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_EndToEndOverPty)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
