// The framed serial link to the modem (link type 6): every packet goes out in a checked frame and
// waits for the modem's acknowledgement; every frame that comes in is checked, acknowledged and
// handed on once. The line is 8 data bits, no parity, two stop bits.
#pragma once

#include "Communications/MultiComm/UE/MultiCommunication.h"
#include "Communications/MultiComm/UE/ReliableFrame.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CReliableSerialCommunication : public CMultiCommunication {
public:
    static constexpr int kSendTries = 3;
    static constexpr uint32_t kProbeWaitMs = 100;
    static constexpr uint32_t kWriteTimeoutMs = 30000;
    static constexpr size_t kReadChunk = 65536;

    explicit CReliableSerialCommunication(int device);
    ~CReliableSerialCommunication() override;

    // The per-device table, created on first use.
    static CReliableSerialCommunication* Instance(int device);

    bool CloseDevice() override;
    // Raw bytes from the port, as the raw link reads them (the reader waits on stop).
    bool Read(uint8_t* dest, int length, int* bytesRead, Platform::Event* stop) override;
    // Raw bytes to the port; whole frames are never mixed with another thread's.
    bool Write(const uint8_t* data, int length, int* bytesWritten) override;

    // Reads the port, answers the frames and hands on the payloads of new packets; what does
    // not fit into dest waits for the next call. Answers the read's result.
    bool ReliableRead(uint8_t* dest, int length, int* bytesDelivered, Platform::Event* stop);
    // Sends one packet and waits for its acknowledgement, up to three tries. False when a write
    // failed or no try was acknowledged (bytesWritten then tells what went out).
    bool WritePDU(const uint8_t* data, int length, int* bytesWritten);
    // Sends the probe packet and reads the port itself for the answer (the reader may not be
    // reading yet). True when the modem acknowledged it.
    bool UEIsReliableMode();

    // How long one try of a frame of this length waits for its answer.
    static uint32_t PduWaitMs(size_t frameLength);
    uint16_t GetSendIndex() const { return m_nSendIndex.load(); }
    uint16_t GetRecvIndex() const { return m_nRecvIndex.load(); }
    void SetWriteTimeout(uint32_t ms) { m_writeTimeoutMs.store(ms); }
    // Tests start the indexes near the wrap.
    void SetSendIndex(uint16_t index) { m_nSendIndex.store(index); }

    static bool GetUARTDevInfo(const std::string& path, std::string& name, std::string& driver,
                               std::string& version);

    static const uint8_t kProbePayload[16];

private:
    enum class Answer { None, Ack, Nack };

    // Opens and sets up the port, then probes the modem; a modem that does not answer the probe
    // is told to the user and the link stays connected.
    bool ConnectLocked(const std::string& path, int baudRate) override;
    bool WriteFrame(const std::vector<uint8_t>& frame, int* bytesWritten);
    // Reads once into the receive buffer and handles the whole frames; under m_readLock.
    bool ReadAndHandle(Platform::Event* stop, int waitMs, size_t limit, int* bytesRead = nullptr);
    // Handles whole frames while accepted payloads stay below limit bytes; under m_readLock.
    void HandleFrames(size_t limit);
    void HandleFrame(const ReliableFrame::Frame& frame);
    size_t TakeOutput(uint8_t* dest, size_t room);
    void BeginAwait(uint16_t index);
    Answer WaitAnswer(uint32_t ms);
    void EndAwait();

    std::mutex m_frameWriteLock; // one frame at a time on the wire
    std::atomic<uint32_t> m_writeTimeoutMs{kWriteTimeoutMs};

    std::atomic<uint16_t> m_nSendIndex{0};
    std::atomic<uint16_t> m_nRecvIndex{0}; // the last packet delivered
    bool m_bDelivered = false;             // any packet delivered yet; under m_readLock

    std::mutex m_readLock; // the receive buffer and the accepted payloads
    ReliableFrame::CReceiveBuffer m_ring;
    std::vector<uint8_t> m_output; // accepted payloads not yet handed on
    size_t m_outputRead = 0;
    std::vector<uint8_t> m_readChunk = std::vector<uint8_t>(kReadChunk);

    std::mutex m_answerLock;
    std::condition_variable m_answerChanged;
    int m_awaitIndex = -1; // the packet whose answer counts; -1 none
    Answer m_answer = Answer::None;
};
