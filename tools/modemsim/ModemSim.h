// A stand-in for the modem on a pseudo-terminal: the program under test opens the slave path; the
// simulator owns the master, writes what it is given in random chunk sizes with small gaps, and
// records what the program writes and which line rate it set.
#pragma once

#include "Platform/SerialPort.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ModemSim {

class CModemSim {
public:
    struct Pacing {
        size_t minChunk = 1;
        size_t maxChunk = 512;
        unsigned maxGapUs = 200; // pause after a chunk, 0 to maxGapUs
        // Holds the whole stream to this rate (0: as fast as the line takes it); counted from
        // the first byte after the queue last ran empty. Chunks are cut to 10 ms of it.
        uint64_t bytesPerSecond = 0;
    };

    // Called on the simulator's reading thread with what the program wrote, so that an exchange
    // (such as the RAM-dump request and answer) can answer it.
    using Responder = std::function<void(CModemSim& sim, const uint8_t* data, size_t length)>;

    // Opens the pseudo-terminal; throws std::runtime_error when it cannot.
    explicit CModemSim(uint64_t seed = 1);
    ~CModemSim();
    CModemSim(const CModemSim&) = delete;
    CModemSim& operator=(const CModemSim&) = delete;

    // The device path the program opens.
    const std::string& SlavePath() const { return m_slavePath; }

    void SetPacing(const Pacing& pacing);
    // Queues bytes for writing.
    void Send(std::vector<uint8_t> bytes);
    void Send(const std::string& text);
    // Writes the first part of a line, waits until the program has read it, then the rest, so
    // that the line reaches the program in two reads.
    void SendSplit(const std::string& text, size_t firstPart, int waitMs = 2000);
    // Bytes queued and not yet written.
    size_t Pending();
    // Waits until everything queued was written and the program has read it all; false when ms
    // passed first.
    bool WaitDrained(int ms);
    bool WaitPendingBelow(size_t bytes, int ms);

    // What the program wrote so far.
    std::vector<uint8_t> Received();
    bool WaitReceived(size_t bytes, int ms);
    void ClearReceived();
    // Stops or resumes taking what the program writes, so that its writes back up.
    void PauseReading(bool pause);
    void SetResponder(Responder responder);

    // The line rate the program set on its side; 0 when it cannot be read.
    uint32_t BaudRate() const;
    // The stop bits the program set; 0 when they cannot be read.
    int StopBits() const;
    // Unplugging: closes the master, so that the program sees a hang-up.
    void Unplug();
    bool IsUnplugged() const;

private:
    void WriterLoop();
    void ReaderLoop();
    size_t SlaveInputQueued() const;

    std::string m_slavePath;
    int m_master = -1;
    int m_slaveHold = -1; // keeps the slave side open, so the master never reads EIO meanwhile
    Platform::WakeHandle m_wake;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::vector<uint8_t>> m_queue;
    size_t m_queueOffset = 0; // written part of the front entry
    size_t m_pending = 0;
    bool m_writing = false;
    bool m_stop = false;
    bool m_unplugged = false;
    bool m_pauseReading = false;
    Pacing m_pacing;
    bool m_paceIdle = true; // the queue ran empty: the rate counts afresh
    std::chrono::steady_clock::time_point m_paceStart;
    uint64_t m_paceBytes = 0;
    std::mt19937_64 m_rng;
    std::vector<uint8_t> m_received;
    Responder m_responder;

    std::thread m_writer;
    std::thread m_reader;
};

} // namespace ModemSim
