// RAM-dump capture over a pseudo-terminal: a 64 MiB image pulled from the modem simulator as the
// program does it: device 0 opened through the exports, requests through the command channel
// and the core's device client, answers through the reader thread and the dispatcher.
// Counters: MB/s of image per second of transfer, identical (1 when the file's SHA-256 equals the
// image's).
#include "Communications/RamDumpHandler.h"
#include "Cores/device/CommInterface.h"
#include "Cores/services/CommSettings.h"
#include "Cores/services/XmlConfig.h"
#include "tools/modemsim/ModemSimRamDump.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern "C" {
// These prototypes are repeated by hand and have C linkage, so the linker does not compare
// parameter types. A changed export signature must be changed here too, or the call still links
// and passes its arguments wrongly.
int DevComm_SetCommSettings(CCommSettings settings);
int DevComm_EnableDev(int device);
int DevComm_DisableDev(int device);
int DevComm_GetConnectionStatus(int device);
}

namespace {

// SHA-256 (FIPS 180-4), enough for comparing two byte strings.
class CSha256 {
public:
    void Update(const uint8_t* data, size_t length) {
        // A block is transformed as soon as its 64th byte arrives, so m_used is between 0 and 63
        // whenever a call returns, and input may be split over calls at any point.
        for (size_t i = 0; i < length; ++i) {
            m_block[m_used++] = data[i];
            if (m_used == 64) {
                Transform();
                m_used = 0;
            }
        }
        m_bits += uint64_t(length) * 8;
    }
    std::array<uint8_t, 32> Final() {
        // Taken before padding, because the Update calls below also add to m_bits and the digest
        // needs the length of the message alone. Padding changes the state, so an object gives one
        // digest.
        const uint64_t bits = m_bits;
        const uint8_t one = 0x80, zero = 0;
        Update(&one, 1);
        // Zeros run up to offset 56, leaving eight bytes for the length. A 3-byte message takes
        // 0x80 and 52 zeros. With 60 bytes in the block, 0x80 and three zeros fill it, and 56 more
        // zeros go into the next one.
        while (m_used != 56)
            Update(&zero, 1);
        // The length goes in with the highest byte first, and its eighth byte fills the block and
        // so triggers the last Transform.
        for (int i = 7; i >= 0; --i) {
            const uint8_t b = uint8_t(bits >> (8 * i));
            Update(&b, 1);
        }
        std::array<uint8_t, 32> out{};
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j)
                out[size_t(i * 4 + j)] = uint8_t(m_h[size_t(i)] >> (24 - 8 * j));
        return out;
    }

private:
    // Rotates right. n must stay between 1 and 31, since 0 would shift by the full 32 bits, which
    // is undefined.
    static uint32_t R(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
    void Transform() {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
            0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
            0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
            0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
            0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
            0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
            0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
            0xc67178f2};
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = uint32_t(m_block[size_t(i * 4)]) << 24 |
                   uint32_t(m_block[size_t(i * 4 + 1)]) << 16 |
                   uint32_t(m_block[size_t(i * 4 + 2)]) << 8 | m_block[size_t(i * 4 + 3)];
        // Sums wrap modulo 2^32, as the algorithm requires, so these words must stay unsigned
        // 32-bit.
        for (int i = 16; i < 64; ++i)
            w[i] = w[i - 16] + (R(w[i - 15], 7) ^ R(w[i - 15], 18) ^ (w[i - 15] >> 3)) + w[i - 7] +
                   (R(w[i - 2], 17) ^ R(w[i - 2], 19) ^ (w[i - 2] >> 10));
        uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6],
                 h = m_h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 =
                h + (R(e, 6) ^ R(e, 11) ^ R(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (R(a, 2) ^ R(a, 13) ^ R(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The order matters: going from h down to a, each variable takes its neighbour's old
            // value before that neighbour is overwritten.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        m_h[0] += a;
        m_h[1] += b;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        m_h[5] += f;
        m_h[6] += g;
        m_h[7] += h;
    }
    std::array<uint32_t, 8> m_h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<uint8_t, 64> m_block{};
    size_t m_used = 0;
    uint64_t m_bits = 0;
};

std::array<uint8_t, 32> Sha256(const std::vector<uint8_t>& bytes) {
    CSha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.Final();
}

CCommSettings SerialSettings(const std::string& path) {
    CCommSettings s;
    s.m_eCommType = COMM_TYPE_SERIAL;
    s.m_sComPath = path;
    s.m_nBaudRate = 6000000;
    s.m_sDriverName = "ftdi_sio";
    s.m_sComName = "ModemSim Port";
    return s;
}

void BM_RamDumpOverPty(benchmark::State& state) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char home[] = "/tmp/orva-bench-ramdump-XXXXXX";
    if (!mkdtemp(home)) {
        state.SkipWithError("no temporary home");
        return;
    }
    // The home and the configuration path are set before the simulator, client and dump handler
    // exist, so nothing created below runs ahead of them.
    setenv("ORVA_HOME", home, 1);
    CXmlConfig::Instance((std::string(home) + "/orva.xml").c_str());
    std::vector<uint8_t> image(size_t(64) << 20);
    // A xorshift generator with a fixed seed, so every run transfers the same image. The seed must
    // not be zero, because zero would only produce zeros.
    uint32_t x = 0x12345678;
    for (uint8_t& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    const auto imageSha = Sha256(image);

    double seconds = 0;
    bool identical = true;
    for (auto _ : state) {
        ModemSim::CModemSim sim(9);
        sim.SetPacing({1, 65536, 0});
        // Declared after the simulator it refers to, so it is destroyed first.
        ModemSim::CRamDumpResponder responder(sim, image);
        // The client loads the program folder's library, the one linked here: commands go
        // through the command channel and the exports, answers through the dispatcher.
        CCommInterface* client = CCommInterface::Instance();
        if (!client->IsLibraryLoaded()) {
            state.SkipWithError("libCommunications.so was not loaded");
            return;
        }
        // The settings go in before the device is enabled, because the terminal path belongs to
        // the simulator of this iteration.
        DevComm_SetCommSettings(SerialSettings(sim.SlavePath()));
        DevComm_EnableDev(0);
        // The result of DevComm_EnableDev is not used; the status decides whether the run goes on.
        if (DevComm_GetConnectionStatus(0) != 1) {
            state.SkipWithError("device 0 did not open");
            return;
        }
        {
            // The inner scope destroys the handler before device 0 is disabled below.
            CRamDumpTimings timings; // the library's own waits
            CRamDumpHandler dump(0, std::make_shared<CRamDumpDeviceLink>(), timings);
            // The clock covers starting the thread and waiting for it, but not reading the file
            // back or hashing it.
            const auto start = std::chrono::steady_clock::now();
            dump.StartIdleThread();
            dump.WaitIdle(600000);
            seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // A file that cannot be opened gives an empty vector, which counts as not identical.
            std::ifstream in(dump.GetDumpFilePath(), std::ios::binary);
            const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                            std::istreambuf_iterator<char>()};
            // Once false it stays false, so one bad dump in any iteration clears the counter.
            identical = identical && !file.empty() && Sha256(file) == imageSha;
            std::filesystem::remove(dump.GetDumpFilePath());
        }
        DevComm_DisableDev(0);
    }
    // Each iteration counts the whole image: one iteration of 64 MiB in 8 seconds gives 8 MB/s.
    const double megabytes = double(image.size()) * double(state.iterations()) / (1024.0 * 1024.0);
    state.counters["MB/s"] = seconds > 0 ? megabytes / seconds : 0;
    state.counters["identical"] = identical ? 1 : 0;
    std::filesystem::remove_all(home);
}
// Wall time is used because the transfer runs on other threads while this one waits. The reported
// time also includes setup and hashing, so MB/s is the figure for the transfer.
BENCHMARK(BM_RamDumpOverPty)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
