// The device session as the program runs it: the modem simulator on a pseudo-terminal, device 0
// opened through the library's exports, the core's device client and the dispatcher up to a
// receiver that checks every word; and how fast a port notice reaches the status callbacks.
//
// The end-to-end run lasts ORVA_BENCH_SESSION_SECONDS seconds (60 when unset).
#include "Communications/AutoDetect.h"
#include "Communications/MultiComm/UE/SerialPortList.h"
#include "Communications/tests/SessionTestSupport.h"
#include "Cores/device/CommInterface.h"
#include "Cores/device/DevCommApi.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/dispatch/KEVOMessageReceiverEx.h"
#include "Cores/services/CommSettings.h"
#include "Cores/services/XmlConfig.h"
#include "bench/NumberedFrames.h"
#include "tools/modemsim/ModemSim.h"
#include "tools/modemsim/ModemSimFramed.h"
#include "tools/modemsim/PackedEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

extern "C" {
int DevComm_SetCommSettings(CCommSettings settings);
int DevComm_EnableDev(int device);
int DevComm_DisableDev(int device);
int DevComm_GetConnectionStatus(int device);
int DevComm_RegStatusFunc(void* user, DevCommStatusFunc func);
int DevComm_UnregStatusFunc(void* user, DevCommStatusFunc func);
}

namespace {

using Clock = std::chrono::steady_clock;

using NumberedFrames::AppendNumberedFrame;
using NumberedFrames::WordCountOf;
using NumberedFrames::WordOf;

// Runs on the receiver's own thread, after the dispatcher.
struct Checker {
    std::atomic<uint64_t> wordsLost{0};
    std::atomic<uint64_t> wordsChanged{0};
    std::atomic<uint32_t> next{0};
    std::atomic<int64_t> lastArrival{0};

    static void Callback(void* user, CKEVOMessage* m) {
        auto* c = static_cast<Checker*>(user);
        const int length = m->GetLength();
        const uint8_t* data = m->GetPayload();
        if (m->m_Protocol != 1 || length < 4 || !data)
            return;
        auto word = [&](int i) {
            return uint32_t(data[i * 4]) | uint32_t(data[i * 4 + 1]) << 8 |
                   uint32_t(data[i * 4 + 2]) << 16 | uint32_t(data[i * 4 + 3]) << 24;
        };
        const uint32_t seq = word(0) & 0x1FFFFFFF;
        for (uint32_t s = c->next.load(); s < seq; ++s)
            c->wordsLost += WordCountOf(s);
        const uint32_t n = static_cast<uint32_t>(length / 4);
        uint64_t changed = n != WordCountOf(seq) || m->GetTargetTs() != (seq & 0x3FFFFFFF);
        for (uint32_t i = 1; i < n; ++i)
            changed += word(static_cast<int>(i)) != WordOf(seq, i);
        c->wordsChanged += changed;
        c->next = seq + 1;
        c->lastArrival = Clock::now().time_since_epoch().count();
    }
};

std::string BenchHome(const char* name) {
    const std::string home = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(home);
    setenv("ORVA_HOME", home.c_str(), 1);
    CXmlConfig::Instance((home + "/orva.xml").c_str());
    return home;
}

CCommSettings SerialSettings(const std::string& path, bool framed) {
    CCommSettings s;
    s.m_eCommType = COMM_TYPE_SERIAL;
    s.m_sComPath = path;
    s.m_nBaudRate = 6000000;
    s.m_sDriverName = "ftdi_sio";
    s.m_sComName = "ModemSim Port";
    s.m_bFramedLink = framed ? 1 : 0;
    return s;
}

void BM_SessionEndToEnd(benchmark::State& state) {
    const char* env = std::getenv("ORVA_BENCH_SESSION_SECONDS");
    const int seconds = env && *env ? std::max(1, std::atoi(env)) : 60;
    const bool framed = state.range(0) != 0;
    const std::string home = BenchHome("orva-bench-session");

    for (auto _ : state) {
        ModemSim::CModemSim sim(5);
        sim.SetPacing({16384, 65536, 0});
        // The client loads the program folder's library, the one linked here, and registers
        // its message callback there.
        CCommInterface* client = CCommInterface::Instance();
        if (!client->IsLibraryLoaded()) {
            state.SkipWithError("libCommunications.so was not loaded");
            return;
        }
        Checker checker;
        std::unique_ptr<CKEVOMessageReceiverEx> receiver =
            CKEVOMessageReceiverEx::CreateMsgReceiver(&checker, 0, &Checker::Callback);
        receiver->Register(true);

        std::unique_ptr<ModemSim::CFramedModem> modem;
        if (framed)
            modem = std::make_unique<ModemSim::CFramedModem>(sim);
        DevComm_SetCommSettings(SerialSettings(sim.SlavePath(), framed));
        DevComm_EnableDev(0);
        if (DevComm_GetConnectionStatus(0) != 1) {
            state.SkipWithError("device 0 did not open the pseudo-terminal");
            return;
        }

        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        uint32_t seq = 0;
        uint64_t packedBytes = 0;
        while (Clock::now() < end) {
            std::vector<uint8_t> batch;
            batch.reserve(300000);
            while (batch.size() < 256 * 1024) {
                AppendNumberedFrame(batch, seq);
                ++seq;
            }
            packedBytes += batch.size();
            if (modem) {
                modem->SendStream(batch);
                modem->WaitQueuedBelow(200, 10000);
            } else {
                sim.Send(std::move(batch));
                sim.WaitPendingBelow(1 << 20, 10000);
            }
        }
        if (modem)
            modem->WaitIdle(30000);
        sim.WaitDrained(30000);
        for (int i = 0; i < 5000 && checker.next.load() < seq; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto last = Clock::time_point(Clock::duration(checker.lastArrival.load()));
        const double elapsed = std::chrono::duration<double>(last - start).count();
        DevComm_DisableDev(0);
        CKEVOMessageReceiverEx::DeleteMsgReceiver(receiver);

        for (uint32_t s = checker.next.load(); s < seq; ++s)
            checker.wordsLost += WordCountOf(s);
        state.SetIterationTime(elapsed > 0 ? elapsed : 1e-9);
        state.counters["MB/s"] = elapsed > 0 ? static_cast<double>(packedBytes) / elapsed / 1e6 : 0;
        state.counters["frames"] = static_cast<double>(seq);
        state.counters["words_lost"] = static_cast<double>(checker.wordsLost.load());
        state.counters["words_changed"] = static_cast<double>(checker.wordsChanged.load());
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_SessionEndToEnd)
    ->ArgName("framed")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Status callbacks with the time they came.
struct StatusClock {
    std::mutex lock;
    std::condition_variable changed;
    int state = -2;
    Clock::time_point at;
    static void Callback(void* user, int, int status, int, int) {
        auto* self = static_cast<StatusClock*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        self->state = status;
        self->at = Clock::now();
        self->changed.notify_all();
    }
    bool WaitFor(int status, Clock::time_point& when) {
        std::unique_lock<std::mutex> guard(lock);
        const bool ok = changed.wait_for(guard, std::chrono::seconds(10),
                                         [&] { return state == status; });
        when = at;
        return ok;
    }
};

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_PortWatchReaction(benchmark::State& state) {
    const std::string home = BenchHome("orva-bench-portwatch");
    constexpr int kCycles = 20;
    for (auto _ : state) {
        ModemSim::CModemSim sim(7);
        auto watched = std::make_shared<SessionTest::CFakePorts>();
        auto listed = std::make_shared<SessionTest::CFakePorts>();
        auto queue = std::make_shared<SessionTest::CFakeMonitor::Queue>();
        const Platform::PortInfo port = SessionTest::Port(sim.SlavePath());
        watched->Set({port});
        listed->Set({port});
        CSerialAutoDetect* detect = CSerialAutoDetect::Instance();
        detect->SetEnumerator(watched);
        detect->SetMonitorFactory(
            [queue] { return std::make_unique<SessionTest::CFakeMonitor>(queue); });
        CSerialPortList::SetEnumerator(listed);
        StatusClock status;
        DevComm_RegStatusFunc(&status, &StatusClock::Callback);
        DevComm_SetCommSettings(SerialSettings(sim.SlavePath(), false));
        DevComm_EnableDev(0);
        if (DevComm_GetConnectionStatus(0) != 1 || !watched->WaitReads(1)) {
            state.SkipWithError("device 0 did not open the pseudo-terminal");
            return;
        }
        std::vector<double> unplug, plug;
        for (int i = 0; i < kCycles; ++i) {
            Clock::time_point when;
            watched->Set({});
            listed->Set({});
            auto t0 = Clock::now();
            queue->Push({{sim.SlavePath(), false}});
            if (!status.WaitFor(0, when))
                break;
            unplug.push_back(std::chrono::duration<double, std::milli>(when - t0).count());
            watched->Set({port});
            listed->Set({port});
            t0 = Clock::now();
            queue->Push({{sim.SlavePath(), true}});
            if (!status.WaitFor(1, when))
                break;
            plug.push_back(std::chrono::duration<double, std::milli>(when - t0).count());
        }
        DevComm_DisableDev(0);
        DevComm_UnregStatusFunc(&status, &StatusClock::Callback);
        detect->SetMonitorFactory(nullptr);
        detect->SetEnumerator(nullptr);
        CSerialPortList::SetEnumerator(nullptr);
        state.counters["cycles"] = static_cast<double>(plug.size());
        state.counters["unplug_ms"] = Median(unplug);
        state.counters["plug_ms"] = Median(plug);
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_PortWatchReaction)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
