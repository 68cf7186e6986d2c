// Signalling viewer: ASN.1 details through the kept tshark processes, the pcap export of a log of
// a million packet dumps, and a live list fed through the dispatcher at 60,000 messages a second.
#include "Cores/database/ASN1Handler.h"
#include "Cores/database/ConverterManager.h"
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/services/XmlConfig.h"
#include "Layerscope/LayerscopeFrm.h"
#include "Layerscope/LayerscopeLogic.h"
#include "Platform/Archive.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// Reads the digits two at a time, so "68A400" gives 0x68, 0xA4, 0x00. The bound i + 1 < size drops
// an odd last digit and turns an empty string into an empty vector.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The static keeps the name from the first call, so the log, the exports and the settings land in
// one folder. mkdtemp writes the chosen name into the array itself, which is why name is a
// writable array and not a pointer to a literal.
std::string TempFolder() {
    static const std::string folder = [] {
        char name[] = "/tmp/bench-layerscope-XXXXXX";
        return std::string(mkdtemp(name) ? name : "/tmp");
    }();
    return folder;
}

void BM_Asn1Detail(benchmark::State& state) {
    std::string folder;
    if (!CASN1Handler::GetWiresharkPath(folder)) {
        state.SkipWithError("tshark is not installed");
        return;
    }
    // The dump messages of the fixture database, three dissectors in turn.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> dumps = {
        {"LTE-RRC.BCCH.BCH", FromHex("68A400")},
        {"LTE-RRC.DL.DCCH.NB", FromHex("0000")},
        {"NAS-EPS_plain", FromHex("074100")},
    };
    CASN1Handler* handler = CASN1Handler::Instance();
    for (auto _ : state) {
        // Ending the dissectors at the head of the pass makes the first decode a cold one; its
        // time is reported as first_ms.
        handler->EndDissectors();
        std::vector<double> times;
        for (int i = 0; i < 300; ++i) {
            // i % 3 takes the dumps in turn, so each comes 100 times in 300 decodes and the first
            // three times are the first use of each protocol.
            const auto& [protocol, bytes] = dumps[static_cast<size_t>(i) % dumps.size()];
            std::string text;
            const auto began = std::chrono::steady_clock::now();
            if (handler->DecodeASN1Message(protocol, bytes.data(), static_cast<int>(bytes.size()),
                                           text) != 1) {
                state.SkipWithError("a decode failed");
                return;
            }
            times.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                    .count());
        }
        state.counters["first_ms"] = times.front();
        // Leaves out the three first uses. Of the 297 times that remain the one at index 148 is
        // the median, and nth_element puts just that one in its place without a full sort.
        std::vector<double> warm(times.begin() + 3, times.end());
        std::nth_element(warm.begin(), warm.begin() + warm.size() / 2, warm.end());
        state.counters["median_ms"] = warm[warm.size() / 2];
    }
    handler->EndDissectors();
}
// One pass is enough: it takes its own statistics over 300 decodes, and a further pass would
// overwrite the counters.
BENCHMARK(BM_Asn1Detail)->Unit(benchmark::kMillisecond)->Iterations(1);

// Stores the low byte first, so 2026 (0x07EA) becomes EA 07. The pointer is taken by reference and
// moves past the value, so the order of the calls is the layout of the record; the caller must
// have made the room.
void PutU16(uint8_t*& p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p += 2;
}
// Low byte first as well: 6001 (0x1771) becomes 71 17 00 00.
void PutU32(uint8_t*& p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        *p++ = static_cast<uint8_t>(v >> (8 * i));
}

// A log of count packet-dump records (ids 6001 and 6002), IPv4 and IPv6 in turn, written in bulk
// in the record layout the trace message serialises.
std::string DumpLog(uint64_t count) {
    const std::string path = TempFolder() + "/dumps.vtq";
    // The library may call the benchmark function several times to settle the number of passes;
    // the log is built on the first call alone. The file name does not carry count, so callers
    // within a run must ask for the same count.
    if (std::filesystem::exists(path))
        return path;
    {
        CLogFile log;
        log.Open(path, 1, 1, 0);
        std::vector<uint8_t> block;
        block.reserve(1 << 20);
        for (uint64_t i = 0; i < count; ++i) {
            const bool v6 = (i & 1) != 0;
            const uint32_t packetLength = v6 ? 60 : 40;
            // The two frame words take 8 bytes in front of the packet, so the payload is 48 bytes
            // for IPv4 and 68 for IPv6.
            const uint32_t payload = 8 + packetLength;
            const size_t at = block.size();
            // 49 bytes surround the payload: 28 before it (direction, device, eight time words,
            // payload length) and 21 after it (five 32-bit fields and the flag). A record is thus
            // 97 or 117 bytes, and a field added below has to be added to this sum too.
            block.resize(at + 49 + payload);
            uint8_t* p = block.data() + at;
            PutU32(p, 1); // direction
            PutU32(p, 0); // device
            // Eight 16-bit words, 16 bytes in all. Only the last one changes: it runs from 0 to
            // 999 and starts again.
            for (uint16_t w : std::initializer_list<uint16_t>{2026, 3, 6, 14, 10, 20, 30,
                                                              static_cast<uint16_t>(i % 1000)})
                PutU16(p, w); // PC time
            PutU32(p, payload);
            PutU32(p, v6 ? 6002 : 6001); // frame words: id, argument length
            // The packet length sits in the low half and 5 in the high half: a 40-byte packet
            // gives 0x00050028.
            PutU32(p, packetLength | (5u << 16));
            uint8_t* packet = p;
            std::fill(packet, packet + packetLength, 0);
            if (v6) {
                // An IPv6 header in network byte order, unlike the record around it: version 6, a
                // payload length of 60 - 40 = 20 in the low byte of its field, and 59 for no next
                // header.
                packet[0] = 0x60;
                packet[5] = static_cast<uint8_t>(packetLength - 40);
                packet[6] = 59;
            } else {
                // An IPv4 header: version 4 with five header words, that is 20 bytes, then the
                // total length of 40 in the low byte of its field, and protocol 17, UDP. Setting
                // just the low byte works while the length stays below 256.
                packet[0] = 0x45;
                packet[3] = static_cast<uint8_t>(packetLength);
                packet[9] = 17;
            }
            p += packetLength;
            PutU32(p, 0x7FE);                        // device mask
            PutU32(p, static_cast<uint32_t>(i + 1)); // number
            PutU32(p, 0);
            PutU32(p, 1);                                 // protocol
            PutU32(p, 0x1000 + static_cast<uint32_t>(i)); // target time stamp
            *p++ = 0;                                     // flag
            // A record has at most 117 bytes, so a block that passes this test has room for one
            // more within the reserved megabyte and the vector does not have to grow.
            if (block.size() > (1 << 20) - 200) {
                log.Write(block.data(), block.size());
                block.clear();
            }
        }
        // Writes the last, partly filled block; without it the records since the last full one
        // would be missing from the log.
        log.Write(block.data(), block.size());
        log.GetLogFileHeader()->SetDeviceInf(CDevInf(0, PROTOCOL_DIAG, "0x00000001", "0x2"));
        log.Close();
    }
    return path;
}

void BM_PcapExport(benchmark::State& state) {
    constexpr uint64_t kCount = 1000000;
    const std::string log = DumpLog(kCount);
    uint64_t written = 0;
    std::string last;
    int run = 0;
    for (auto _ : state) {
        // A new name for each pass, so no pass writes over the file of the one before. last
        // outlives the loop for the copy at the end.
        last = TempFolder() + "/export" + std::to_string(run++) + ".pcap";
        const Layerscope::PcapExportResult result = Layerscope::ExportPcap(
            log, Layerscope::kAllOnes, Layerscope::kAllOnes, {6001, 6002}, last);
        // The log holds nothing but the two ids asked for, so the export must write all of it. A
        // pass that wrote less would also look faster than it is.
        if (!result.opened || result.written != kCount) {
            state.SkipWithError("the export did not write every record");
            return;
        }
        written += result.written;
        // run is already one ahead here, so run - 2 is the previous pass: after export2 is written
        // run is 3 and export1 goes. At most two exports lie on the disk at a time.
        if (run > 1)
            std::filesystem::remove(TempFolder() + "/export" + std::to_string(run - 2) + ".pcap");
    }
    state.SetItemsProcessed(static_cast<int64_t>(written));
    // Copies the last export to the folder named by the variable, so that it can be looked at
    // after the run. A value that is no folder is ignored.
    if (const char* keep = std::getenv("ORVA_BENCH_KEEP")) {
        if (std::filesystem::is_directory(keep))
            std::filesystem::copy_file(last, std::string(keep) + "/layerscope.pcap",
                                       std::filesystem::copy_options::overwrite_existing);
    }
}
BENCHMARK(BM_PcapExport)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LiveList(benchmark::State& state) {
    const std::string home = TempFolder();
    setenv("ORVA_HOME", home.c_str(), 1);
    // Drops a settings object made earlier, so that the next call builds one on the file in the
    // temporary folder.
    CXmlConfig::DeleteInstance();
    CXmlConfig::Instance((home + "/orva.xml").c_str());
    CXmlConfig::Instance()->SetAttributeBool("Common\\IsOnline", true);
    CConverterManager::Instance(0)->LoadDataBase(std::string(ORVA_TEST_DATA) + "/reports.txt");
    const int seconds = std::getenv("ORVA_BENCH_LIVE_SECONDS")
                            ? std::atoi(std::getenv("ORVA_BENCH_LIVE_SECONDS"))
                            : 60;
    for (auto _ : state) {
        CLayerscopeDoc document;
        document.OnNewDocument();
        // The frame works on the document, so it is deleted at the end of the pass, while document
        // is still in scope.
        auto* frame = new CLayerscopeFrm;
        frame->LoadFrame(&document, [] { return new CLayerscopeView; });
        frame->InitialUpdateFrame(&document, false);
        frame->resize(1200, 800);
        frame->show();
        frame->OnWindowMessage(WM_LS_PLAY_STATE, 0, 0);

        double stallMax = 0;
        QElapsedTimer beat;
        beat.start();
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            // Takes off the 1 ms the timer waits anyway: beats 9 ms apart count as a stall of 8
            // ms. The slot runs on this thread, inside processEvents, so stallMax needs no lock.
            stallMax = std::max(stallMax, static_cast<double>(beat.nsecsElapsed()) / 1e6 - 1.0);
            beat.restart();
        });
        heartbeat.start(1);

        std::atomic<bool> done{false};
        std::atomic<uint64_t> sent{0};
        std::thread producer([&] {
            CDispatcher* dispatcher = CDispatcher::Instance();
            const auto start = std::chrono::steady_clock::now();
            uint64_t n = 0;
            const uint64_t total = static_cast<uint64_t>(seconds) * 60000;
            while (n < total) {
                // 60 messages a millisecond, levels 3 to 5, decodable by the fixture.
                const auto due = start + std::chrono::microseconds(n * 1000 / 60);
                // The due time is reckoned from the start and not from the last batch: message 60
                // is due after 1,000 microseconds, message 3,600,000 after 60 s. A batch that
                // comes late is followed by the next without a wait, which keeps the average rate.
                std::this_thread::sleep_until(due);
                for (int k = 0; k < 60 && n < total; ++k, ++n) {
                    const uint32_t words[2] = {3007, static_cast<uint32_t>((3 + n % 3) << 16)};
                    auto* message = new CKEVOMessage(
                        1, 1, 0, reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(words)), 8,
                        static_cast<uint32_t>(n + 1), 1);
                    dispatcher->HandleMessage(message);
                }
            }
            // The count is stored before the flag, so a thread that sees done also sees the final
            // count.
            sent = n;
            done = true;
        });
        // The window lives on this thread, so its events are handled here while the producer runs.
        // The 5 ms limit brings the loop back to look at done.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        producer.join();
        // What is still on its way: the queues drain within a few ticks.
        const auto drainEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        uint64_t appended = 0;
        // Ends as soon as the list has as many rows as messages were sent, and after 5 s at the
        // latest. The heartbeat still runs, so stalls while draining count too.
        while (std::chrono::steady_clock::now() < drainEnd) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            appended = frame->List()->Model()->Appended();
            if (appended >= sent.load())
                break;
        }
        heartbeat.stop();
        std::vector<double> ticks = frame->TakeTickTimesMs();
        std::sort(ticks.begin(), ticks.end());
        state.counters["receiver_drops"] = frame->ReceiverDrops();
        // The min keeps the unsigned subtraction from wrapping should the list hold more rows than
        // were sent.
        state.counters["rows_missing"] =
            static_cast<double>(sent.load() - std::min(appended, sent.load()));
        // Of 200 sorted ticks this takes index 198. For a list that is not empty the index stays
        // below its size.
        state.counters["tick_p99_ms"] = ticks.empty() ? 0 : ticks[ticks.size() * 99 / 100];
        state.counters["ui_stall_max_ms"] = stallMax;
        state.counters["messages"] = static_cast<double>(sent.load());
        delete frame;
    }
}
BENCHMARK(BM_LiveList)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(TempFolder());
    return 0;
}
