// The simulator's framed mode: it answers the program's probe and packets with ACK, sends its own
// packets stop-and-wait (the next one only after the program acknowledged the last) and, on
// request, corrupts or repeats one. Its frame code is its own, so that a fault in the program's
// codec is not mirrored here.
#pragma once

#include "tools/modemsim/ModemSim.h"

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace ModemSim {

enum FramedType : uint8_t { kFramedPdu = 0, kFramedAck = 1, kFramedNack = 2 };

// One frame: 0x7E, type, length, index, header check, payload, Adler-32.
std::vector<uint8_t> BuildFramedFrame(uint8_t type, uint16_t index,
                                      const std::vector<uint8_t>& payload);
// The program's probe packet.
bool IsFramedProbe(const std::vector<uint8_t>& payload);

class CFramedModem {
public:
    struct Counts {
        int probes = 0;       // probes seen
        int acksSent = 0;     // to the program
        int acksReceived = 0; // from the program, for the packets sent here
        int nacksReceived = 0;
        int dropped = 0;   // packets given up after the last try
        int badFrames = 0; // the program's frames that failed their Adler-32
    };

    // Takes over the simulator's responder until destroyed.
    explicit CFramedModem(CModemSim& sim);
    ~CFramedModem();
    CFramedModem(const CFramedModem&) = delete;
    CFramedModem& operator=(const CFramedModem&) = delete;

    // A modem not in framed mode ignores the probe.
    void SetAnswerProbe(bool answer);
    // Ignores the program's packets (no ACK), as a modem that stopped answering.
    void SetAnswerPackets(bool answer);
    // How long a packet waits for its answer before it goes again, and how often it goes.
    void SetRetry(int waitMs, int tries);
    // The index of the next packet sent.
    void SetNextIndex(uint16_t index);

    // Queues one packet; packets leave one at a time.
    void SendPdu(std::vector<uint8_t> payload);
    // Queues a byte stream cut into packets of minSize to maxSize bytes (sizes vary).
    void SendStream(const std::vector<uint8_t>& bytes, size_t minSize = 1024,
                    size_t maxSize = 8192);
    // Packets queued and not yet answered or given up.
    size_t Queued();
    // Waits until fewer than count packets are queued; false when ms passed first.
    bool WaitQueuedBelow(size_t count, int ms);
    // The first try of the next packet queued carries a wrong Adler-32.
    void CorruptNext();
    // The next packet queued goes out once more, with its index, after it was acknowledged.
    void RepeatNext();
    // Every queued packet was answered or given up; false when ms passed first.
    bool WaitIdle(int ms);
    // The answers the program gave for packet index (ACK count, NACK count).
    int AcksFor(uint16_t index);
    int NacksFor(uint16_t index);
    Counts GetCounts();
    // The program's packets other than probes, in arrival order.
    std::vector<std::vector<uint8_t>> Packets();
    bool WaitPackets(size_t count, int ms);

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
    std::thread m_sender;
};

} // namespace ModemSim
