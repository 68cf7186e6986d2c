// Test parts for the stream handler: a collector of delivered messages and a session whose reads
// follow a script (or go to a real link).
#pragma once

#include "Communications/DeviceSession.h"
#include "Communications/MultiComm/UE/MultiCommunication.h"
#include "Cores/tests/TempHome.h"
#include "tools/modemsim/PackedEncoder.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace StreamTest {

// Supplies the stream handler's input and catches its output. A test scripts reads in
// CScriptedSession, or uses a real link through CLinkSession; the handler reads through the
// IDeviceSession interface, and messages sent to the callback slot reach a CCollector registered
// there. Reader and test may run on different threads, so the collector and script are locked, the
// shared state is atomic, and tests wait on counts instead of sleeping.
struct Message {
    int device = 0;
    int protocol = 0;
    std::vector<uint8_t> data;
    uint32_t timeStamp = 0;
};

class CCollector {
public:
    // Copies the bytes, so data need only stay valid during the call.
    static void Callback(void* user, int device, int protocol, const uint8_t* data, int length,
                         uint32_t ts) {
        auto* self = static_cast<CCollector*>(user);
        std::lock_guard<std::mutex> lock(self->m_lock);
        self->m_messages.push_back(
            {device, protocol, std::vector<uint8_t>(data, data + length), ts});
        self->m_changed.notify_all();
    }

    // Counts messages of every protocol since the last Clear, and there may be more than count on
    // return.
    bool WaitCount(size_t count, int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return m_messages.size() >= count; });
    }

    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }

    // Protocol-1 messages as frames of words read little-endian.
    std::vector<ModemSim::DecodedFrame> Frames() {
        std::vector<ModemSim::DecodedFrame> frames;
        for (const Message& m : Messages()) {
            if (m.protocol != 1)
                continue;
            ModemSim::DecodedFrame f;
            // For protocol 1 the last callback argument carries the frame header.
            f.header = m.timeStamp;
            // Bytes 01 00 00 40 become 0x40000001. An incomplete last word is dropped: 10 bytes
            // give two words, because at i = 8 the test 11 < 10 fails.
            for (size_t i = 0; i + 3 < m.data.size(); i += 4)
                f.words.push_back(uint32_t(m.data[i]) | uint32_t(m.data[i + 1]) << 8 |
                                  uint32_t(m.data[i + 2]) << 16 | uint32_t(m.data[i + 3]) << 24);
            frames.push_back(std::move(f));
        }
        return frames;
    }

    // One entry per message, without joining, so a text delivered in two pieces gives two entries.
    std::vector<std::string> Texts(int protocol) {
        std::vector<std::string> texts;
        for (const Message& m : Messages())
            if (m.protocol == protocol)
                texts.emplace_back(m.data.begin(), m.data.end());
        return texts;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_messages.clear();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Message> m_messages;
};

// The session parts every test session shares: the callback slot and the device state.
class CSessionBase : public IDeviceSession {
public:
    CMessageCallbackSlot& MessageCallback() override { return m_slot; }
    // The device number is ignored throughout this class: there is one state for all.
    int GetDeviceState(int) override { return m_state.load(); }
    void UpdateDeviceStatus(int, int state) override {
        m_state.store(state);
        // Counts calls, not changes, so telling the same state twice adds two.
        ++m_statusUpdates;
    }
    void SetDeviceClosed(int, bool closed) override { m_closed.store(closed); }
    bool IsDeviceClosed(int) override { return m_closed.load(); }

    CMessageCallbackSlot m_slot;
    std::atomic<int> m_state{0};
    std::atomic<int> m_statusUpdates{0};
    // A session starts out closed until SetDeviceClosed says otherwise.
    std::atomic<bool> m_closed{true};
};

// Reads follow a script of steps. When the script is used up a read waits until a step is
// added, the read is broken, or its stop event is set.
class CScriptedSession : public CSessionBase {
public:
    struct Step {
        bool ok = true;
        std::vector<uint8_t> bytes;
        bool throws = false;
    };

    void Push(Step step) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_steps.push_back(std::move(step));
        m_changed.notify_all();
    }
    void PushBytes(const std::vector<uint8_t>& bytes) { Push({true, bytes, false}); }
    void PushText(const std::string& text) { Push({true, {text.begin(), text.end()}, false}); }

    bool Read(int, uint8_t* dest, int length, int* bytesRead, Platform::Event* stop) override {
        *bytesRead = 0;
        std::unique_lock<std::mutex> lock(m_lock);
        // Counted on entry, before any waiting, so WaitReads can also see a read that is still
        // blocked.
        ++m_reads;
        m_changed.notify_all();
        for (;;) {
            // Stop wins over a break, and a break wins over waiting steps. Stop answers false; a
            // break answers true with zero bytes.
            if (stop && stop->IsSet())
                return false;
            if (m_break) {
                // The flag stays up until a read takes it. A break with no read under way
                // therefore ends the next one, and two such breaks count as one.
                m_break = false;
                return true;
            }
            if (!m_steps.empty())
                break;
            ++m_idleWaits;
            m_changed.notify_all();
            // The short slices notice a stop event, which does not signal this condition variable.
            // They also keep m_idleWaits growing while the reader is idle, and WaitIdle depends on
            // that.
            m_changed.wait_for(lock, std::chrono::milliseconds(5));
        }
        Step& step = m_steps.front();
        if (step.throws) {
            // Removed before throwing, or every later read would meet the same step and throw
            // again.
            m_steps.pop_front();
            throw std::runtime_error("scripted read failure");
        }
        if (!step.ok) {
            m_steps.pop_front();
            return false;
        }
        // A step larger than the buffer is spread over several reads: 10 bytes with length 4 come
        // as 4, 4 and 2. The step leaves the queue once empty, and one pushed without bytes gives
        // a successful read of 0.
        const size_t n = std::min(step.bytes.size(), static_cast<size_t>(length));
        std::copy(step.bytes.begin(), step.bytes.begin() + static_cast<long>(n), dest);
        step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<long>(n));
        if (step.bytes.empty())
            m_steps.pop_front();
        *bytesRead = static_cast<int>(n);
        return true;
    }

    void BreakRead(int) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_break = true;
        m_changed.notify_all();
    }

    // Waits until every step was taken and the reader waits for more, so that everything read
    // has been handled.
    bool WaitIdle(int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_lock);
        // An earlier idle round proves nothing about steps pushed since, so a new one must be
        // counted after this point. The reader gets there only by calling Read again after its
        // last bytes.
        const int seen = m_idleWaits;
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return m_steps.empty() && m_idleWaits > seen; });
    }

    bool WaitReads(int count, int ms = 10000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return m_reads >= count; });
    }

    int Reads() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reads;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Step> m_steps;
    bool m_break = false;
    int m_reads = 0;
    int m_idleWaits = 0;
};

// Reads go to a real link.
class CLinkSession : public CSessionBase {
public:
    explicit CLinkSession(CMultiCommunication& link) : m_link(link) {}
    bool Read(int, uint8_t* dest, int length, int* bytesRead, Platform::Event* stop) override {
        return m_link.Read(dest, length, bytesRead, stop);
    }
    void BreakRead(int) override { m_link.BreakRead(); }

private:
    // Not owned: the link must outlive this session.
    CMultiCommunication& m_link;
};

using ::CTempHome;

} // namespace StreamTest
