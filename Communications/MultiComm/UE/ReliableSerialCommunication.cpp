// The framed serial link. The reader thread cuts frames out of what it reads, answers each with
// ACK or NACK (written straight to the port, not through the device's write lock, which a waiting
// sender holds) and wakes the sender when the answer to its packet comes in.
#include "Communications/MultiComm/UE/ReliableSerialCommunication.h"

#include "Communications/CommLog.h"
#include "Communications/MultiComm/UE/SerialPortList.h"
#include "Cores/services/SmartShell.h"
#include "Platform/Time.h"
#include "Platform/UserNotifier.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Handed to the shared base class helpers together with each call, so that they get this class's
// log locations and not those of the raw link.
const CMultiCommunication::PortLocations kAt{
    LOG_LOCATION("CReliableSerialCommunication", "ConnectDevice"),
    LOG_LOCATION("CReliableSerialCommunication", "Read"),
    LOG_LOCATION("CReliableSerialCommunication", "GetUARTDevInfo")};
constexpr size_t kShortFrame = 2000; // shorter frames wait a fixed time for their answer
constexpr uint32_t kShortFrameWaitMs = 500;

// Built on first use, so it does not depend on the order in which static objects of other files
// are set up. Instance reaches it under LinkTableLock.
SmartShell<CReliableSerialCommunication>& LinkTable() {
    static SmartShell<CReliableSerialCommunication> table;
    return table;
}

std::mutex& LinkTableLock() {
    static std::mutex lock;
    return lock;
}

using Clock = std::chrono::steady_clock;

// Whole milliseconds until the deadline, never negative: a passed deadline must not turn into -1,
// the value Read and ReliableRead pass for a wait without a time limit. Less than one millisecond
// counts as 0, that is, as expired.
int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

const uint8_t CReliableSerialCommunication::kProbePayload[16] = {
    0x10, 0x00, 0x00, 0x00, 0x00, 0x04, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

CReliableSerialCommunication::CReliableSerialCommunication(int device)
    : CMultiCommunication(device, kLinkFramed) {}

CReliableSerialCommunication::~CReliableSerialCommunication() = default;

// The lock spans the check and the creation, so two threads asking for the same device get one
// object. release() gives up the unique_ptr's ownership; from then on the table holds the pointer.
// A negative device answers nullptr.
CReliableSerialCommunication* CReliableSerialCommunication::Instance(int device) {
    if (device < 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(LinkTableLock());
    if (!LinkTable().IsAlive(device))
        LinkTable().SetInstance(device,
                                std::make_unique<CReliableSerialCommunication>(device).release());
    return LinkTable().GetInstance(device);
}

// The two rules meet at the limit: 2000 bytes wait 2000 / 4 = 500 ms, the same as every shorter
// frame. The largest frame, 65535 bytes, waits 16383 ms per try.
uint32_t CReliableSerialCommunication::PduWaitMs(size_t frameLength) {
    return frameLength < kShortFrame ? kShortFrameWaitMs : static_cast<uint32_t>(frameLength / 4);
}

bool CReliableSerialCommunication::ConnectLocked(const std::string& path, int baudRate) {
    if (BeginConnect(path, baudRate, kAt))
        return true;

    // The line is set up before the probe: a tty not yet raw would alter the probe's bytes.
    auto initDcb = [&](Platform::SerialPort& port) {
        int err = baudRate > 0 ? port.Configure(static_cast<uint32_t>(baudRate)) : EINVAL;
        if (err == 0)
            err = port.SetStopBits(2);
        if (err == 0)
            err = port.SetModemLines(false, true); // DTR off
        return err;
    };
    if (!OpenConfigured(path, initDcb, kAt))
        return false;
    {
        // Leftovers of an earlier connection must not be parsed as the answer to the probe. The
        // scope has to end before UEIsReliableMode, which locks the same non-recursive mutex.
        std::lock_guard<std::mutex> readLock(m_readLock);
        m_ring.Clear();
        m_output.clear();
        m_outputRead = 0;
    }
    if (!UEIsReliableMode())
        Platform::ShowMessage("The UE is not under Reliable Serial Mode!", "ORVA", Platform::MB_OK);

    // The result of the lookup is not checked: it feeds the log line only, and the connection
    // stands without it.
    std::string name, driver, version;
    GetUARTDevInfo(path, name, driver, version);
    Logging::Log(LOG_INFO, LOG_LOCATION("CReliableSerialCommunication", "ConnectDevice"),
                 "Connected Serial Device, Device Name: %s, Driver Name: %s, Version: %s",
                 name.c_str(), driver.c_str(), version.c_str());
    // Set last, when the port is open and the probe is over, whatever the probe found.
    m_bConnected.store(true);
    return true;
}

bool CReliableSerialCommunication::CloseDevice() {
    std::lock_guard<std::mutex> lock(m_reconnectLock);
    m_bConnected.store(false);
    ClosePort(); // a read under way returns, so the read state can be emptied
    {
        // ReliableRead holds this mutex during its whole wait for the port. Taken before
        // ClosePort, it could block here until the modem happened to send something.
        std::lock_guard<std::mutex> readLock(m_readLock);
        m_ring.Clear();
        m_output.clear();
        m_outputRead = 0;
    }
    if (IsRecording())
        CloseDumpFile(true);
    Logging::Log(LOG_INFO, LOG_LOCATION("CReliableSerialCommunication", "CloseDevice"),
                 "Device %d - Close UART device!", m_nDevice);
    return true;
}

bool CReliableSerialCommunication::Read(uint8_t* dest, int length, int* bytesRead,
                                        Platform::Event* stop) {
    return ReadPort(dest, length > 0 ? static_cast<size_t>(length) : 0, bytesRead, stop, -1, kAt);
}

bool CReliableSerialCommunication::Write(const uint8_t* data, int length, int* bytesWritten) {
    if (bytesWritten)
        *bytesWritten = 0;
    PortUse use(*this);
    if (!use) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CReliableSerialCommunication", "Write"),
                     "Device %d - Set last error as 6!", m_nDevice);
        // Set after the logging, which may change errno; WritePDU passes this value on to its
        // caller.
        errno = EBADF;
        return false;
    }
    size_t done = 0;
    const int err = WritePort(data, length > 0 ? static_cast<size_t>(length) : 0,
                              m_writeTimeoutMs.load(), done);
    // Reported on failure too, so a caller can see how much of the data went out before the error.
    if (bytesWritten)
        *bytesWritten = static_cast<int>(done);
    if (err != 0) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CReliableSerialCommunication", "Write"),
                     "Device %d - UART WriteFile ErrCode: %d", m_nDevice, err);
        errno = err;
        return false;
    }
    return true;
}

// The lock covers one whole frame, so an ACK from the reader thread cannot land inside a packet a
// sender is writing. It is not held while waiting for an answer, which leaves the reader free to
// acknowledge incoming packets meanwhile.
bool CReliableSerialCommunication::WriteFrame(const std::vector<uint8_t>& frame,
                                              int* bytesWritten) {
    std::lock_guard<std::mutex> lock(m_frameWriteLock);
    return Write(frame.data(), static_cast<int>(frame.size()), bytesWritten);
}

// Must run before the first write: the answer can come in before the sender reaches WaitAnswer,
// and HandleFrame drops it unless the index is already set. It also clears what an earlier packet
// left behind.
void CReliableSerialCommunication::BeginAwait(uint16_t index) {
    std::lock_guard<std::mutex> lock(m_answerLock);
    m_awaitIndex = index;
    m_answer = Answer::None;
}

void CReliableSerialCommunication::EndAwait() {
    std::lock_guard<std::mutex> lock(m_answerLock);
    // No 16-bit frame index equals -1, so answers that come in from now on are logged and dropped.
    m_awaitIndex = -1;
    m_answer = Answer::None;
}

CReliableSerialCommunication::Answer CReliableSerialCommunication::WaitAnswer(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_answerLock);
    // The predicate is tested before sleeping, so an answer that came in during the write is taken
    // at once and a spurious wakeup does not end the wait. After a timeout the answer is still
    // None.
    m_answerChanged.wait_for(lock, std::chrono::milliseconds(ms),
                             [&] { return m_answer != Answer::None; });
    const Answer answer = m_answer;
    m_answer = Answer::None; // a try after a NACK waits for its own answer
    return answer;
}

// Sends the packet, then sleeps in WaitAnswer until HandleFrame, run by the thread that reads the
// port, posts the answer. There is one awaited index for the object, so only one packet may be
// under way at a time. A length of 0 is valid and gives a 12-byte frame.
bool CReliableSerialCommunication::WritePDU(const uint8_t* data, int length, int* bytesWritten) {
    if (bytesWritten)
        *bytesWritten = 0;
    if (length < 0 || static_cast<size_t>(length) > ReliableFrame::kMaxPayload) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CReliableSerialCommunication", "WritePDU"),
                     "Device %d - A PDU of %d bytes does not fit into a frame!", m_nDevice, length);
        errno = EMSGSIZE;
        return false;
    }
    // The first packet of a new object gets index 1. The cast wraps the sum as the atomic itself
    // does: after 65535 comes 0.
    const uint16_t index = static_cast<uint16_t>(m_nSendIndex.fetch_add(1) + 1);
    const std::vector<uint8_t> frame =
        ReliableFrame::Build(ReliableFrame::kPdu, index, data, static_cast<size_t>(length));
    const uint32_t waitMs = PduWaitMs(frame.size());
    BeginAwait(index);
    // Every try sends the same bytes with the same index, so the receiver can tell a repeat from a
    // new packet, and a late ACK of the first try still settles the second. With short frames the
    // three waits add up to 1500 ms at most.
    for (int attempt = 1; attempt <= kSendTries; ++attempt) {
        int written = 0;
        if (!WriteFrame(frame, &written)) {
            // Kept across EndAwait, whose locking may change errno. A failed write is not tried
            // again.
            const int err = errno;
            EndAwait();
            errno = err;
            return false;
        }
        // A NACK ends the wait early and a timeout ends it late; both lead to the next try.
        if (WaitAnswer(waitMs) == Answer::Ack) {
            EndAwait();
            if (bytesWritten)
                *bytesWritten = length;
            return true;
        }
    }
    EndAwait();
    Logging::Log(LOG_ERROR, LOG_LOCATION("CReliableSerialCommunication", "WritePDU"),
                 "Retry send DIAG command more than 3 times, drop it! The serial transfering is "
                 "not stable! Index: %d",
                 index);
    if (bytesWritten)
        *bytesWritten = length; // it went out; only its answer is missing
    // The caller can tell this from a failed write: here bytesWritten is the full length, there it
    // is 0.
    errno = ETIMEDOUT;
    return false;
}

// Holds m_readLock for the whole probe, so no other thread takes the bytes meant for it. This
// thread both reads the port and handles the answer, so it looks at m_answer between reads instead
// of sleeping on the condition variable, which nobody would signal.
bool CReliableSerialCommunication::UEIsReliableMode() {
    std::lock_guard<std::mutex> readLock(m_readLock);
    const uint16_t index = static_cast<uint16_t>(m_nSendIndex.fetch_add(1) + 1);
    const std::vector<uint8_t> frame =
        ReliableFrame::Build(ReliableFrame::kPdu, index, kProbePayload, sizeof kProbePayload);
    BeginAwait(index);
    bool acked = false;
    for (int attempt = 1; attempt <= kSendTries && !acked; ++attempt) {
        if (!WriteFrame(frame, nullptr))
            break;
        // Each try gets its own deadline, counted from the end of its write: three tries wait
        // about 300 ms in all.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kProbeWaitMs);
        for (;;) {
            Answer answer;
            {
                std::lock_guard<std::mutex> lock(m_answerLock);
                answer = m_answer;
                m_answer = Answer::None;
            }
            if (answer == Answer::Ack)
                acked = true;
            if (answer != Answer::None)
                break;
            const int left = MsLeft(deadline);
            // The limit is the whole buffer capacity because frames are handled in order: a packet
            // held back for lack of room would also hold back the ACK behind it. Payloads accepted
            // here stay in m_output for the next ReliableRead.
            if (left == 0 ||
                !ReadAndHandle(nullptr, left, ReliableFrame::CReceiveBuffer::kCapacity))
                break;
        }
    }
    EndAwait();
    if (!acked)
        Logging::Log(LOG_FATAL, LOG_LOCATION("CReliableSerialCommunication", "UEIsReliableMode"),
                     "Connected the UE with Reliable Serial mode, but the UE is NOT under this "
                     "mode!");
    return acked;
}

// Moves bytes from the port through m_ring, where frames are cut, to m_output, where accepted
// payloads wait, and on to dest. It returns as soon as there is some payload and does not try to
// fill dest.
bool CReliableSerialCommunication::ReliableRead(uint8_t* dest, int length, int* bytesDelivered,
                                                Platform::Event* stop) {
    if (bytesDelivered)
        *bytesDelivered = 0;
    const size_t room = length > 0 ? static_cast<size_t>(length) : 0;
    std::lock_guard<std::mutex> lock(m_readLock);
    // Frames already here are handed on before the port is waited on.
    HandleFrames(room);
    size_t n = TakeOutput(dest, room);
    bool ok = true;
    // Bytes that make no payload yet (part of a frame, an answer) are no reason to return: the
    // reader pauses after a read that delivered nothing.
    while (ok && n == 0 && room > 0) {
        int got = 0;
        ok = ReadAndHandle(stop, -1, room, &got);
        n = TakeOutput(dest, room);
        if (got == 0)
            break; // broken off, or the buffer is full
    }
    if (bytesDelivered)
        *bytesDelivered = static_cast<int>(n);
    return ok;
}

bool CReliableSerialCommunication::ReadAndHandle(Platform::Event* stop, int waitMs, size_t limit,
                                                 int* bytesRead) {
    if (bytesRead)
        *bytesRead = 0;
    // Never asks for more than the ring can hold, so the Append below takes every byte that was
    // read.
    const size_t ask = std::min(kReadChunk, m_ring.FreeRoom());
    if (ask == 0)
        return true; // full of frames that wait for room in the output
    int got = 0;
    const bool ok = ReadPort(m_readChunk.data(), ask, &got, stop, waitMs, kAt);
    if (bytesRead)
        *bytesRead = got;
    if (!ok || got <= 0)
        return ok;
    m_ring.Append(m_readChunk.data(), static_cast<size_t>(got));
    HandleFrames(limit);
    return true;
}

// Example with limit 1000: a payload of 1500 bytes is accepted because nothing is waiting; a
// following one of 100 stays in the ring, as 1500 + 100 > 1000. Once 1000 bytes are taken, 500 +
// 100 fits and it is accepted and acknowledged.
void CReliableSerialCommunication::HandleFrames(size_t limit) {
    ReliableFrame::Frame frame;
    while (m_ring.Peek(frame)) {
        const size_t waiting = m_output.size() - m_outputRead;
        // The same test for a repeat as in HandleFrame. Only new packets add to the output, so
        // answers, damaged frames and repeats pass whatever the limit.
        const bool newPdu = frame.intact && frame.type == ReliableFrame::kPdu &&
                            !(m_bDelivered && frame.index == m_nRecvIndex.load());
        // What does not fit stays here, unacknowledged, until the output has room.
        if (newPdu && waiting > 0 && waiting + frame.payloadLength > limit)
            return;
        HandleFrame(frame);
        // Only after HandleFrame, since frame.payload points into the ring.
        m_ring.Consume(frame);
    }
}

void CReliableSerialCommunication::HandleFrame(const ReliableFrame::Frame& frame) {
    // The header passed its own check, so the index can be sent back and names the packet to
    // repeat.
    if (!frame.intact) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CReliableSerialCommunication", "ReliableRead"),
                     "Device %d - Frame %d fails its Adler-32, NACK it", m_nDevice, frame.index);
        WriteFrame(ReliableFrame::BuildAnswer(ReliableFrame::kNack, frame.index), nullptr);
        return;
    }
    switch (frame.type) {
    case ReliableFrame::kPdu:
        // A repeat means our ACK did not reach the modem in time. It is acknowledged again below
        // but not handed on twice. Until a first packet is in, m_bDelivered keeps a packet with
        // index 0 from matching the initial m_nRecvIndex of 0.
        if (m_bDelivered && frame.index == m_nRecvIndex.load()) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CReliableSerialCommunication", "ReliableRead"),
                         "The Frame index: %d, m_nRecvIndex: %d", frame.index, m_nRecvIndex.load());
        } else {
            if (m_outputRead == m_output.size()) {
                m_output.clear();
                m_outputRead = 0;
            }
            m_output.insert(m_output.end(), frame.payload, frame.payload + frame.payloadLength);
            m_nRecvIndex.store(frame.index);
            m_bDelivered = true;
        }
        // Sent only after the payload is stored: once acknowledged, the modem has no reason to
        // send it again.
        WriteFrame(ReliableFrame::BuildAnswer(ReliableFrame::kAck, frame.index), nullptr);
        return;
    case ReliableFrame::kAck:
    case ReliableFrame::kNack: {
        std::lock_guard<std::mutex> lock(m_answerLock);
        if (m_awaitIndex != frame.index) { // a late answer to an earlier packet
            Logging::Log(LOG_DEBUG, LOG_LOCATION("CReliableSerialCommunication", "ReliableRead"),
                         "Device %d - Answer for frame %d, waiting for %d", m_nDevice, frame.index,
                         m_awaitIndex);
            return;
        }
        // Set under m_answerLock, so the waiting sender cannot miss the change between testing
        // m_answer and going to sleep.
        m_answer = frame.type == ReliableFrame::kAck ? Answer::Ack : Answer::Nack;
        m_answerChanged.notify_all();
        return;
    }
    default:
        Logging::Log(LOG_WARN, LOG_LOCATION("CReliableSerialCommunication", "ReliableRead"),
                     "Received one ReliableSerial frame, but not PDU, ACK or NACK!");
        return;
    }
}

// Copies what fits and advances m_outputRead instead of erasing from the front. The vector is
// emptied once all of it has been taken, so the read offset starts again at 0.
size_t CReliableSerialCommunication::TakeOutput(uint8_t* dest, size_t room) {
    const size_t n = std::min(room, m_output.size() - m_outputRead);
    if (n == 0)
        return 0;
    std::memcpy(dest, m_output.data() + m_outputRead, n);
    m_outputRead += n;
    if (m_outputRead == m_output.size()) {
        m_output.clear();
        m_outputRead = 0;
    }
    return n;
}

bool CReliableSerialCommunication::GetUARTDevInfo(const std::string& path, std::string& name,
                                                  std::string& driver, std::string& version) {
    return FindPortInfo(path, name, driver, version, kAt);
}
