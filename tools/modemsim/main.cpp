// modemsim: a modem on a pseudo-terminal for trying the program by hand. It prints the device
// path to open, streams packed frames (from a word list or random) and text lines, then shows
// what the program wrote and the line rate it set.
//
//   modemsim [--words FILE] [--frames N] [--text FILE] [--switches LIST] [--chunk MIN:MAX]
//            [--gap-us N] [--seed N] [--start-after-ms N] [--linger-ms N] [--framed]
//            [--ramdump BYTES [--assert-id HEX] [--ramdump-switches LIST]]
//            [--graph RATE [--seconds N] --reports FILE] [--sent FILE] [--bytes-per-second N]
//            [--stream RATE [--seconds N | --count N] --reports FILE [--mark TEXT]
//             [--mark-every N]]
//
// A word list has one frame per line: hexadecimal words separated by blanks, optionally led by
// "@HEADER" (hexadecimal, 30 bits); '#' starts a comment. LIST is a comma-separated choice of
// headerless, skip, zero, boundary, long, garbage. --framed answers the framed link's probe and
// sends everything as acknowledged packets of 1 to 8 KB. --ramdump asserts after the stream (a
// frame whose first word is the assert id) and hands over a random image of BYTES; its LIST
// holds badcrc, badcrcalways, split, stray, shortinfo, zerolength, oversize, splithandshake.
// --graph writes FILE (a text database of the graph viewer's twelve messages) before the device
// path, then sends those messages in turn, RATE a second for N seconds (10), with plausible values.
// --stream writes FILE (the database of DemoStream.h's messages and the graph messages), then
// sends the modem's ready report and a realistic mix of messages, RATE a second (0: as fast as the
// line takes them) for N seconds or N messages; every --mark-every-th message (997) holds TEXT;
// the program's version queries are answered.
// --sent writes the list of what went on the line, one record per message (SentList.h has the
// format); not with --framed or --ramdump. --bytes-per-second holds the whole stream to that rate.
#include "tools/modemsim/DemoStream.h"
#include "tools/modemsim/GraphStream.h"
#include "tools/modemsim/ModemSim.h"
#include "tools/modemsim/ModemSimFramed.h"
#include "tools/modemsim/ModemSimRamDump.h"
#include "tools/modemsim/PackedEncoder.h"
#include "tools/modemsim/SentList.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: modemsim [--words FILE] [--frames N] [--text FILE] [--switches LIST]\n"
                 "                [--chunk MIN:MAX] [--gap-us N] [--seed N]\n"
                 "                [--start-after-ms N] [--linger-ms N] [--framed]\n"
                 "                [--ramdump BYTES [--assert-id HEX] [--ramdump-switches LIST]]\n"
                 "                [--graph RATE [--seconds N] --reports FILE]\n"
                 "                [--sent FILE] [--bytes-per-second N]\n"
                 "                [--stream RATE [--seconds N | --count N] --reports FILE\n"
                 "                 [--mark TEXT] [--mark-every N]]\n");
    return 2;
}

bool ReadWordList(const std::string& path, ModemSim::CPackedStreamBuilder& builder) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    uint32_t header = 1;
    while (std::getline(in, line)) {
        if (const size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        ModemSim::PackedFrame frame;
        frame.header = header++ & 0x3FFFFFFF;
        std::string token;
        while (fields >> token) {
            if (token[0] == '@')
                frame.header =
                    static_cast<uint32_t>(std::stoul(token.substr(1), nullptr, 16)) & 0x3FFFFFFF;
            else
                frame.words.push_back(static_cast<uint32_t>(std::stoul(token, nullptr, 16)));
        }
        if (!frame.words.empty())
            builder.AddFrame(frame);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string wordsFile, textFile, switches;
    int frames = 0;
    unsigned long long seed = 1;
    int startAfterMs = -1, lingerMs = 1000;
    bool framed = false;
    long long ramDumpBytes = -1;
    uint32_t assertId = 0x40000FA1;
    std::string ramDumpSwitches;
    double graphRate = 0, graphSeconds = 10;
    std::string reportsFile, sentFile;
    double streamRate = -1;
    long long streamCount = -1;
    ModemSim::CDemoStream::Options streamOptions;
    ModemSim::CModemSim::Pacing pacing;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::invalid_argument(arg);
                return argv[++i];
            };
            if (arg == "--words")
                wordsFile = value();
            else if (arg == "--frames")
                frames = std::stoi(value());
            else if (arg == "--text")
                textFile = value();
            else if (arg == "--switches")
                switches = value();
            else if (arg == "--chunk") {
                const std::string v = value();
                const size_t colon = v.find(':');
                pacing.minChunk = std::stoul(v.substr(0, colon));
                pacing.maxChunk =
                    colon == std::string::npos ? pacing.minChunk : std::stoul(v.substr(colon + 1));
            } else if (arg == "--gap-us")
                pacing.maxGapUs = static_cast<unsigned>(std::stoul(value()));
            else if (arg == "--seed")
                seed = std::stoull(value());
            else if (arg == "--start-after-ms")
                startAfterMs = std::stoi(value());
            else if (arg == "--linger-ms")
                lingerMs = std::stoi(value());
            else if (arg == "--framed")
                framed = true;
            else if (arg == "--ramdump")
                ramDumpBytes = std::stoll(value());
            else if (arg == "--assert-id")
                assertId = static_cast<uint32_t>(std::stoul(value(), nullptr, 16));
            else if (arg == "--ramdump-switches")
                ramDumpSwitches = value();
            else if (arg == "--graph")
                graphRate = std::stod(value());
            else if (arg == "--seconds")
                graphSeconds = std::stod(value());
            else if (arg == "--reports")
                reportsFile = value();
            else if (arg == "--stream")
                streamRate = std::stod(value());
            else if (arg == "--count")
                streamCount = std::stoll(value());
            else if (arg == "--mark")
                streamOptions.mark = value();
            else if (arg == "--mark-every")
                streamOptions.markEvery = std::stoull(value());
            else if (arg == "--sent")
                sentFile = value();
            else if (arg == "--bytes-per-second")
                pacing.bytesPerSecond = std::stoull(value());
            else
                return Usage();
        }
    } catch (const std::exception&) {
        return Usage();
    }
    const bool stream = streamRate >= 0;
    if (graphRate < 0 || (graphRate > 0 && reportsFile.empty()) ||
        (!sentFile.empty() && (framed || ramDumpBytes >= 0)) ||
        (stream && (reportsFile.empty() || graphRate > 0 || framed || ramDumpBytes >= 0 ||
                    (streamRate == 0 && streamCount < 0) || streamOptions.mark.empty())))
        return Usage();
    if ((graphRate > 0 && !ModemSim::WriteGraphReports(reportsFile)) ||
        (stream && !ModemSim::WriteDemoReports(reportsFile))) {
        std::fprintf(stderr, "modemsim: cannot write %s\n", reportsFile.c_str());
        return 1;
    }
    const auto streamTotal =
        static_cast<size_t>(streamCount >= 0 ? streamCount : streamRate * graphSeconds);
    streamOptions.seed = seed;
    streamOptions.rate = std::max(streamRate, 0.0);

    ModemSim::CPackedStreamBuilder builder(seed);
    ModemSim::CPackedStreamBuilder::Switches sw;
    sw.headerless = switches.find("headerless") != std::string::npos;
    sw.skipBytes = switches.find("skip") != std::string::npos;
    sw.zeroWordFrames = switches.find("zero") != std::string::npos;
    sw.boundaryFirstWords = switches.find("boundary") != std::string::npos;
    sw.longFrames = switches.find("long") != std::string::npos;
    sw.garbage = switches.find("garbage") != std::string::npos;
    builder.SetSwitches(sw);
    if (!wordsFile.empty() && !ReadWordList(wordsFile, builder)) {
        std::fprintf(stderr, "modemsim: cannot read %s\n", wordsFile.c_str());
        return 1;
    }
    builder.AddRandomFrames(frames);
    builder.Finish();
    std::string text;
    if (!textFile.empty()) {
        std::ifstream in(textFile, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "modemsim: cannot read %s\n", textFile.c_str());
            return 1;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    ModemSim::CSentList sentList;
    if (!sentFile.empty() && !sentList.Open(sentFile)) {
        std::fprintf(stderr, "modemsim: cannot write %s\n", sentFile.c_str());
        return 1;
    }

    try {
        ModemSim::CModemSim sim(seed);
        sim.SetPacing(pacing);
        // Framed mode answers from the start: the program probes as soon as it opens the port.
        std::unique_ptr<ModemSim::CFramedModem> modem;
        if (framed)
            modem = std::make_unique<ModemSim::CFramedModem>(sim);
        std::unique_ptr<ModemSim::CRamDumpResponder> dump;
        if (ramDumpBytes >= 0) {
            std::vector<uint8_t> image(static_cast<size_t>(ramDumpBytes));
            std::mt19937_64 rng(seed);
            for (uint8_t& b : image)
                b = static_cast<uint8_t>(rng());
            auto has = [&](const char* name) {
                return ("," + ramDumpSwitches + ",").find(std::string(",") + name + ",") !=
                       std::string::npos;
            };
            ModemSim::CRamDumpResponder::Switches rs;
            rs.badCrcOnce = has("badcrc");
            rs.badCrcAlways = has("badcrcalways");
            rs.splitAnswers = has("split");
            rs.strayBytes = has("stray");
            rs.shortInfo = has("shortinfo");
            rs.zeroLengthData = has("zerolength");
            rs.oversizeData = has("oversize");
            rs.splitHandshake = has("splithandshake");
            dump = std::make_unique<ModemSim::CRamDumpResponder>(sim, std::move(image), rs);
        }
        // Listens from the start: the program asks for the version as soon as it connects.
        std::unique_ptr<ModemSim::CStreamRunner> runner;
        if (stream)
            runner = std::make_unique<ModemSim::CStreamRunner>(sim, sentList, streamOptions);
        std::printf("%s\n", sim.SlavePath().c_str());
        std::fflush(stdout);
        if (startAfterMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(startAfterMs));
        } else {
            std::fprintf(stderr, "open the device, then press Enter to start\n");
            std::string line;
            std::getline(std::cin, line);
        }
        if (modem) {
            std::vector<uint8_t> all = builder.Bytes();
            all.insert(all.end(), text.begin(), text.end());
            modem->SendStream(all);
            modem->WaitIdle(600000);
        } else if (sentList.IsOpen()) {
            ModemSim::SendRecords(sim, sentList, builder.Records());
            ModemSim::SendRecords(sim, sentList, ModemSim::TextRecords(text));
        } else {
            sim.Send(builder.Bytes());
            sim.Send(text);
        }
        size_t graphSent = 0;
        if (graphRate > 0) {
            // Paced by the clock, in 10 ms slices, so a high rate does not fall behind.
            ModemSim::CGraphValues values(seed);
            const auto begin = std::chrono::steady_clock::now();
            const auto total = static_cast<size_t>(graphRate * graphSeconds);
            uint32_t header = 1;
            while (graphSent < total) {
                const double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
                const auto due = std::min(total, static_cast<size_t>(elapsed * graphRate) + 1);
                std::vector<ModemSim::SentRecord> records;
                for (; graphSent < due; ++graphSent) {
                    const ModemSim::PackedFrame frame = values.Next(header++);
                    std::vector<uint8_t> line;
                    ModemSim::AppendFrame(line, frame);
                    records.push_back(ModemSim::FrameRecord("graph", frame, std::move(line)));
                }
                if (!ModemSim::SendRecords(sim, sentList, records))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        size_t streamSent = 0;
        if (runner)
            streamSent = runner->Run(streamTotal, lingerMs);
        sim.WaitDrained(60000);
        if (!sentList.Close())
            std::fprintf(stderr, "modemsim: cannot write %s\n", sentFile.c_str());
        if (dump) {
            sim.Send(ModemSim::CRamDumpResponder::AssertFrame(assertId));
            const bool finished = dump->WaitFinished(600000);
            std::printf("ram dump: %d confirmations, %d handshake replies, %zu requests, %s\n",
                        dump->Confirmations(), dump->HandshakeReplies(), dump->Requests().size(),
                        finished ? "finished" : "not finished");
        }
        if (!stream)
            std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
        std::printf("sent %zu packed bytes (%zu frames to hand on), %zu text bytes\n",
                    builder.Bytes().size(), builder.Expected().size(), text.size());
        if (graphRate > 0)
            std::printf("sent %zu graph messages\n", graphSent);
        if (stream)
            std::printf("sent %zu stream messages\n", streamSent);
        std::printf("line rate set by the program: %u\n", sim.BaudRate());
        if (modem) {
            const ModemSim::CFramedModem::Counts c = modem->GetCounts();
            std::printf("framed: %d probes, %d ACKs sent, %d ACKs and %d NACKs received, "
                        "%d packets dropped, %zu packets from the program\n",
                        c.probes, c.acksSent, c.acksReceived, c.nacksReceived, c.dropped,
                        modem->Packets().size());
        }
        const std::vector<uint8_t> received = sim.Received();
        std::printf("program wrote %zu bytes:", received.size());
        for (uint8_t b : received)
            std::printf(" %02X", b);
        std::printf("\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "modemsim: %s\n", e.what());
        return 1;
    }
    return 0;
}
