// The framed modem: a parser for what the program writes and a stop-and-wait sender.
#include "tools/modemsim/ModemSimFramed.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace ModemSim {

namespace {

// Plays the modem's end of a framed link over CModemSim. Bytes from the program arrive on the
// simulator's reading thread, where OnBytes cuts them into frames, records packets and answers,
// and sends the replies. Packets going the other way wait in a queue that one sender thread
// empties, holding each until its ACK arrives or its tries run out. Both threads and the public
// methods share Impl under one mutex, and one condition variable announces changes to the queue,
// the answers and the received packets.
constexpr size_t kOverhead = 12;

// Reducing both sums at each byte keeps them below 65521, so each fits its 16-bit half. No bytes
// give 1; the single byte 0x01 gives a = 2, b = 2, so 0x00020002.
uint32_t Adler(const uint8_t* p, size_t n) {
    uint64_t a = 1, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return static_cast<uint32_t>(b << 16 | a);
}

// Covers the six bytes before the check itself: their sum goes in the low byte, their XOR in the
// high byte. For 7E 00 0C 00 01 00 the sum is 0x8B and the XOR 0x73, giving 0x738B.
uint16_t Check(const uint8_t* p) {
    unsigned sum = 0, x = 0;
    for (int i = 0; i < 6; ++i) {
        sum += p[i];
        x ^= p[i];
    }
    return static_cast<uint16_t>((sum & 0xFF) | (x & 0xFF) << 8);
}

const uint8_t kProbe[16] = {0x10, 0x00, 0x00, 0x00, 0x00, 0x04, 0xFF, 0xFF,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

} // namespace

std::vector<uint8_t> BuildFramedFrame(uint8_t type, uint16_t index,
                                      const std::vector<uint8_t>& payload) {
    // The length counts the whole frame: 8 header bytes, the payload and 4 Adler bytes. It travels
    // in 16 bits, low byte first, so a payload may hold at most 65523 bytes.
    const size_t length = payload.size() + kOverhead;
    std::vector<uint8_t> f = {0x7E,
                              type,
                              static_cast<uint8_t>(length),
                              static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(index),
                              static_cast<uint8_t>(index >> 8)};
    const uint16_t check = Check(f.data());
    f.push_back(static_cast<uint8_t>(check));
    f.push_back(static_cast<uint8_t>(check >> 8));
    f.insert(f.end(), payload.begin(), payload.end());
    // Taken once the header and its check are in place, because the Adler-32 covers them as well
    // as the payload.
    const uint32_t adler = Adler(f.data(), f.size());
    for (int i = 0; i < 4; ++i)
        f.push_back(static_cast<uint8_t>(adler >> 8 * i));
    return f;
}

bool IsFramedProbe(const std::vector<uint8_t>& payload) {
    return payload == std::vector<uint8_t>(kProbe, kProbe + sizeof kProbe);
}

struct CFramedModem::Impl {
    explicit Impl(CModemSim& s) : sim(s) {}

    CModemSim& sim;
    // Guards the fields below. It is released around sim.Send, so the reading thread can record an
    // answer while the sender is still sending.
    std::mutex lock;
    std::condition_variable changed;
    bool stop = false;
    bool answerProbe = true;
    bool answerPackets = true;
    int waitMs = 500;
    int tries = 3;
    uint16_t nextIndex = 1;
    bool corruptNext = false;
    bool repeatNext = false;
    struct Packet {
        std::vector<uint8_t> payload;
        bool corrupt = false;
        bool repeat = false;
    };
    std::deque<Packet> queue;
    bool sending = false;
    // Running totals per index, not flags: the sender compares them with earlier values to tell a
    // new answer from an old one.
    std::map<uint16_t, int> acks, nacks;
    Counts counts;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> rx; // the program's bytes not yet cut into frames

    // The simulator's reading thread: cuts the program's frames and answers them.
    void OnBytes(const uint8_t* data, size_t length) {
        std::vector<std::vector<uint8_t>> answers;
        {
            std::lock_guard<std::mutex> g(lock);
            rx.insert(rx.end(), data, data + length);
            size_t pos = 0;
            while (rx.size() - pos >= 8) {
                const uint8_t* p = rx.data() + pos;
                const size_t len = p[2] | p[3] << 8;
                // A bad header moves on by one byte only, since its length can't be relied on and
                // a real frame may start at the next byte. The minimum of 12 also keeps the
                // payload and Adler offsets below from running backwards.
                if (p[0] != 0x7E || Check(p) != (p[6] | p[7] << 8) || len < kOverhead) {
                    ++pos;
                    continue;
                }
                // The header is good but the rest has not arrived; the bytes stay in rx for the
                // next call.
                if (rx.size() - pos < len)
                    break;
                const uint8_t type = p[1];
                const uint16_t index = static_cast<uint16_t>(p[4] | p[5] << 8);
                const uint32_t adler = uint32_t(p[len - 4]) | uint32_t(p[len - 3]) << 8 |
                                       uint32_t(p[len - 2]) << 16 | uint32_t(p[len - 1]) << 24;
                // The header passed its own check, so the index is usable for a NACK and the
                // length for stepping over the whole damaged frame.
                if (Adler(p, len - 4) != adler) {
                    ++counts.badFrames;
                    answers.push_back(BuildFramedFrame(kFramedNack, index, {}));
                } else if (type == kFramedPdu) {
                    std::vector<uint8_t> payload(p + 8, p + len - 4);
                    const bool probe = IsFramedProbe(payload);
                    if (probe)
                        ++counts.probes;
                    else
                        packets.push_back(payload);
                    // The packet is recorded even when its ACK is withheld, and a packet the
                    // program sends again is recorded again. Withholding means silence, not a
                    // NACK.
                    if (probe ? answerProbe : answerPackets) {
                        answers.push_back(BuildFramedFrame(kFramedAck, index, {}));
                        ++counts.acksSent;
                    }
                } else if (type == kFramedAck) {
                    ++acks[index];
                    ++counts.acksReceived;
                } else if (type == kFramedNack) {
                    ++nacks[index];
                    ++counts.nacksReceived;
                }
                pos += len;
            }
            rx.erase(rx.begin(), rx.begin() + static_cast<long>(pos));
            changed.notify_all();
        }
        for (auto& a : answers)
            sim.Send(std::move(a));
    }

    void SenderLoop() {
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            changed.wait(g, [&] { return stop || !queue.empty(); });
            if (stop)
                return;
            // Set under the same lock as the pop, so that Queued and WaitIdle don't miss a packet
            // that has left the queue but is still in progress.
            sending = true;
            const Packet packet = std::move(queue.front());
            queue.pop_front();
            // One index serves all tries of a packet. It wraps from 65535 to 0.
            const uint16_t index = nextIndex++;
            const bool corrupt = packet.corrupt, repeat = packet.repeat;
            const std::vector<uint8_t> frame = BuildFramedFrame(kFramedPdu, index, packet.payload);
            bool acked = false;
            for (int attempt = 0; attempt < tries && !acked && !stop; ++attempt) {
                std::vector<uint8_t> out = frame;
                // Only the last Adler byte changes, so the program can still read the header and
                // name the index in its NACK. The retry copies the untouched frame.
                if (corrupt && attempt == 0)
                    out[out.size() - 1] ^= 0x5A;
                // Read before unlocking: an answer may arrive before Send even returns, and it
                // must count as new. After a wrap or SetNextIndex the index may already have old
                // answers.
                const int acksBefore = acks[index], nacksBefore = nacks[index];
                g.unlock();
                sim.Send(std::move(out));
                g.lock();
                // A NACK ends the wait early and leads straight to the next try. With the
                // defaults, a silent program holds a packet for about 3 x 500 ms.
                changed.wait_for(g, std::chrono::milliseconds(waitMs), [&] {
                    return stop || acks[index] > acksBefore || nacks[index] > nacksBefore;
                });
                acked = acks[index] > acksBefore;
            }
            // The wait for the second ACK keeps the following packet from overtaking the repeat.
            // Its outcome doesn't change the counts of dropped packets.
            if (acked && repeat && !stop) {
                const int acksBefore = acks[index];
                g.unlock();
                sim.Send(frame);
                g.lock();
                changed.wait_for(g, std::chrono::milliseconds(waitMs),
                                 [&] { return stop || acks[index] > acksBefore; });
            }
            if (!acked)
                ++counts.dropped;
            sending = false;
            changed.notify_all();
        }
    }
};

// The responder and the sender thread each hold a share of Impl, but Impl only refers to the
// simulator, which must therefore outlive this object.
CFramedModem::CFramedModem(CModemSim& sim) : m_impl(std::make_shared<Impl>(sim)) {
    std::shared_ptr<Impl> impl = m_impl; // a call under way keeps it alive
    sim.SetResponder(
        [impl](CModemSim&, const uint8_t* data, size_t length) { impl->OnBytes(data, length); });
    m_sender = std::thread([impl] { impl->SenderLoop(); });
}

// The responder goes first so that no new bytes are handed in. Setting stop under the lock keeps
// the sender from missing the wake-up; it then leaves without sending what is still queued.
CFramedModem::~CFramedModem() {
    m_impl->sim.SetResponder(nullptr);
    {
        std::lock_guard<std::mutex> g(m_impl->lock);
        m_impl->stop = true;
        m_impl->changed.notify_all();
    }
    m_sender.join();
}

void CFramedModem::SetAnswerProbe(bool answer) {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->answerProbe = answer;
}

void CFramedModem::SetAnswerPackets(bool answer) {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->answerPackets = answer;
}

void CFramedModem::SetRetry(int waitMs, int tries) {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->waitMs = waitMs;
    m_impl->tries = tries;
}

// Indexes are assigned when a packet leaves the queue, so this also affects packets already
// waiting there.
void CFramedModem::SetNextIndex(uint16_t index) {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->nextIndex = index;
}

void CFramedModem::SendPdu(std::vector<uint8_t> payload) {
    std::lock_guard<std::mutex> g(m_impl->lock);
    // The exchange clears both requests as it reads them, so they mark this packet alone.
    m_impl->queue.push_back({std::move(payload), std::exchange(m_impl->corruptNext, false),
                             std::exchange(m_impl->repeatNext, false)});
    m_impl->changed.notify_all();
}

void CFramedModem::SendStream(const std::vector<uint8_t>& bytes, size_t minSize, size_t maxSize) {
    minSize = std::max<size_t>(minSize, 1);
    maxSize = std::max(maxSize, minSize);
    std::lock_guard<std::mutex> g(m_impl->lock);
    for (size_t pos = 0, n = 0; pos < bytes.size(); pos += n) {
        // The size depends only on the position, so the same stream is cut the same way each run.
        // With 1024 to 8192, the first packet has 1024 bytes; at position 1024 the remainder is
        // 917, so the second has 1941. The last packet may be shorter than minSize.
        n = std::min(bytes.size() - pos, minSize + (pos * 7919) % (maxSize - minSize + 1));
        m_impl->queue.push_back({std::vector<uint8_t>(bytes.begin() + static_cast<long>(pos),
                                                      bytes.begin() + static_cast<long>(pos + n)),
                                 std::exchange(m_impl->corruptNext, false),
                                 std::exchange(m_impl->repeatNext, false)});
    }
    m_impl->changed.notify_all();
}

size_t CFramedModem::Queued() {
    std::lock_guard<std::mutex> g(m_impl->lock);
    return m_impl->queue.size() + (m_impl->sending ? 1 : 0);
}

// The packet being sent counts too. A count of 0 can't be met, so the call then waits out ms and
// returns false.
bool CFramedModem::WaitQueuedBelow(size_t count, int ms) {
    std::unique_lock<std::mutex> g(m_impl->lock);
    return m_impl->changed.wait_for(g, std::chrono::milliseconds(ms), [&] {
        return m_impl->queue.size() + (m_impl->sending ? 1 : 0) < count;
    });
}

// Applies to the next packet put in the queue, not to those already there. Calling it twice before
// then still marks one packet.
void CFramedModem::CorruptNext() {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->corruptNext = true;
}

void CFramedModem::RepeatNext() {
    std::lock_guard<std::mutex> g(m_impl->lock);
    m_impl->repeatNext = true;
}

bool CFramedModem::WaitIdle(int ms) {
    std::unique_lock<std::mutex> g(m_impl->lock);
    return m_impl->changed.wait_for(g, std::chrono::milliseconds(ms),
                                    [&] { return m_impl->queue.empty() && !m_impl->sending; });
}

// Looking up an index without answers adds a zero entry, so the result is 0.
int CFramedModem::AcksFor(uint16_t index) {
    std::lock_guard<std::mutex> g(m_impl->lock);
    return m_impl->acks[index];
}

int CFramedModem::NacksFor(uint16_t index) {
    std::lock_guard<std::mutex> g(m_impl->lock);
    return m_impl->nacks[index];
}

CFramedModem::Counts CFramedModem::GetCounts() {
    std::lock_guard<std::mutex> g(m_impl->lock);
    return m_impl->counts;
}

std::vector<std::vector<uint8_t>> CFramedModem::Packets() {
    std::lock_guard<std::mutex> g(m_impl->lock);
    return m_impl->packets;
}

// Counts packets since construction, so a caller waiting for further ones must add those already
// seen.
bool CFramedModem::WaitPackets(size_t count, int ms) {
    std::unique_lock<std::mutex> g(m_impl->lock);
    return m_impl->changed.wait_for(g, std::chrono::milliseconds(ms),
                                    [&] { return m_impl->packets.size() >= count; });
}

} // namespace ModemSim
