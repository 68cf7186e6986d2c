// The RAM-dump responder of the modem simulator.
#include "tools/modemsim/ModemSimRamDump.h"

#include "tools/modemsim/PackedEncoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace ModemSim {

namespace {
// Acts as the modem in a RAM dump, driven by the bytes the host writes. OnBytes, on the
// simulator's reading thread, moves through three stages: the host's confirmation, its reply to
// "DUMPDUMP", then checked requests that Answer serves from the image. Between the first two
// stages a second thread repeats the announcement. Both threads share the counters and the stop
// flag under m_lock, while a separate gate keeps the simulator from calling into a destroyed
// object.
constexpr uint8_t kCmdGetData = 0x20;
constexpr uint8_t kCmdGetInfo = 0x21;
constexpr uint8_t kCmdFinish = 0x25;
constexpr const char* kConfirm = "okokok\r\n";
// The closing zero is part of the match, so the host's reply is nine bytes, while the announcement
// sent to it has eight.
constexpr uint8_t kReply[] = {'D', 'U', 'M', 'P', 'D', 'U', 'M', 'P', 0};

// Low byte first, as Put32 and Read32 also have it: Put32 of 0x20000000 gives 00 00 00 20.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Bit by bit, unlike the host's table: the two must agree.
uint16_t Crc16(const uint8_t* data, size_t length) {
    // Starts at all ones and has no final inversion, so no data gives 0xFFFF.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Drops the match and everything ahead of it: "xxokokok\r\n!" becomes "!". Without a match the
// input stays whole, so a text split over two reads is found once the rest arrives.
bool Erase(std::vector<uint8_t>& input, const uint8_t* text, size_t length) {
    auto it = std::search(input.begin(), input.end(), text, text + length);
    if (it == input.end())
        return false;
    input.erase(input.begin(), it + static_cast<long>(length));
    return true;
}
} // namespace

CRamDumpResponder::CRamDumpResponder(CModemSim& sim, std::vector<uint8_t> image)
    : CRamDumpResponder(sim, std::move(image), Switches{}) {}

CRamDumpResponder::CRamDumpResponder(CModemSim& sim, std::vector<uint8_t> image,
                                     const Switches& switches)
    : m_sim(sim), m_image(std::move(image)), m_switches(switches) {
    m_gate = std::make_shared<Gate>();
    // Must be set before the responder is installed, as bytes may arrive at once and a null self
    // discards them.
    m_gate->self = this;
    std::shared_ptr<Gate> gate = m_gate;
    m_sim.SetResponder([gate](CModemSim&, const uint8_t* data, size_t length) {
        std::lock_guard<std::mutex> lock(gate->lock);
        if (gate->self)
            gate->self->OnBytes(data, length);
    });
    m_announcer = std::thread([this] { Announcer(); });
}

// Taking the gate waits for an OnBytes call under way, and later calls find self null. Only then
// is the announcer stopped and joined; if it is inside SendSplit, the join waits for that to
// return.
CRamDumpResponder::~CRamDumpResponder() {
    m_sim.SetResponder(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_gate->lock);
        m_gate->self = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    m_announcer.join();
}

std::vector<uint8_t> CRamDumpResponder::AssertFrame(uint32_t messageId, uint32_t header) {
    PackedFrame frame;
    frame.header = header;
    frame.words = {messageId, 0x00000102, 0x00000304};
    std::vector<uint8_t> out;
    AppendFrame(out, frame);
    // The next header ends a frame whose bits came out even.
    AppendZeroWordFrame(out, header + 1);
    return out;
}

void CRamDumpResponder::Announcer() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        // Wakes at least every 50 ms, which sets the pace of the announcements; a notification
        // only makes it check sooner.
        m_changed.wait_for(lock, std::chrono::milliseconds(50));
        if (m_stop || m_confirmations == 0 || m_replies > 0 || m_switches.silentHandshake)
            continue;
        // SendSplit waits for the host to read, and OnBytes needs m_lock to take the host's reply,
        // so the lock can't be held while sending.
        lock.unlock();
        if (m_switches.splitHandshake)
            m_sim.SendSplit("DUMPDUMP", 4, 500);
        else
            m_sim.Send(std::string("DUMPDUMP"));
        lock.lock();
    }
}

void CRamDumpResponder::OnBytes(const uint8_t* data, size_t length) {
    std::vector<Request> todo;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_input.insert(m_input.end(), data, data + length);
        if (m_confirmations == 0) {
            if (!Erase(m_input, reinterpret_cast<const uint8_t*>(kConfirm), std::strlen(kConfirm)))
                return;
            ++m_confirmations;
        }
        // Bytes ahead of the first reply are dropped with it, so requests count only once the
        // handshake is complete.
        if (m_replies == 0) {
            if (!Erase(m_input, kReply, sizeof kReply))
                return;
            ++m_replies;
        }
        // Requests: 12 bytes, or 20 for get data. Anything else is skipped a byte at a time.
        for (;;) {
            if (Erase(m_input, kReply, sizeof kReply)) {
                ++m_replies; // a late reply to an announcement already on its way
                continue;
            }
            if (m_input.empty())
                break;
            const uint8_t cmd = m_input[0];
            // Both sizes include 8 leading bytes and a 4-byte CRC field; get data adds a 4-byte
            // address and a 4-byte count.
            const size_t size = cmd == kCmdGetData ? 20 : 12;
            if (cmd != kCmdGetData && cmd != kCmdGetInfo && cmd != kCmdFinish) {
                m_input.erase(m_input.begin());
                continue;
            }
            if (m_input.size() < size)
                break;
            // The field is 32 bits wide but the CRC only 16, so its upper two bytes must be zero
            // to match.
            const uint32_t crc = Read32(m_input.data() + size - 4);
            if (crc != Crc16(m_input.data(), size - 4)) {
                // Only the command byte goes, since it may have been noise with a real request
                // starting right behind it.
                m_input.erase(m_input.begin());
                continue;
            }
            Request r;
            r.command = cmd;
            r.sequence = m_input[1];
            if (cmd == kCmdGetData) {
                r.address = Read32(m_input.data() + 8);
                r.count = Read32(m_input.data() + 12);
            }
            m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(size));
            m_requests.push_back(r);
            // A finish request is recorded and wakes WaitFinished, but gets no answer.
            if (cmd == kCmdFinish)
                m_finished = true;
            else
                todo.push_back(r);
        }
    }
    m_changed.notify_all();
    // Runs after m_lock is released, because Answer locks it again and std::mutex can't be taken
    // twice by one thread.
    for (const Request& r : todo)
        Answer(r);
}

void CRamDumpResponder::Answer(const Request& request) {
    // Command and sequence are echoed so the host can match the answer to its request. With the
    // length added below, the header is 8 bytes.
    std::vector<uint8_t> out = {request.command, request.sequence, 0xDC, 0x23, 0, 0};
    if (request.command == kCmdGetInfo) {
        std::vector<uint8_t> payload;
        Put32(payload, kStartAddress);
        Put32(payload, static_cast<uint32_t>(m_image.size()));
        // Cuts off the image size and leaves the start address. The length and CRC are made
        // afterwards, so the short answer is consistent in itself.
        if (m_switches.shortInfo)
            payload.resize(4);
        Put16(out, static_cast<uint32_t>(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
        Put32(out, Crc16(out.data(), out.size()));
        SendAnswer(std::move(out));
        return;
    }
    int index = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Counts answers, not addresses: when the host asks again after a fault on the first
        // answer, the index is 1 and the one-time faults no longer apply.
        index = m_dataAnswers++;
    }
    const uint64_t offset = request.address - uint64_t{kStartAddress};
    uint64_t count = request.count;
    if (m_switches.zeroLengthData && index == 0)
        count = 0;
    if (m_switches.oversizeData && index == 0)
        ++count;
    if (offset > m_image.size())
        count = 0;
    // Limits the count to what the image holds from the offset on: with 100 bytes, 16 asked at
    // offset 96 become 4. The extra byte of oversizeData passes through this limit too.
    count = std::min<uint64_t>(count, m_image.size() - std::min<uint64_t>(offset, m_image.size()));
    Put16(out, static_cast<uint32_t>(count));
    out.insert(out.end(), m_image.begin() + static_cast<long>(offset),
               m_image.begin() + static_cast<long>(offset + count));
    uint16_t crc = Crc16(out.data(), out.size());
    // XOR with a nonzero value always changes the CRC, so the answer is sure to fail the host's
    // check.
    if (m_switches.badCrcAlways || (m_switches.badCrcOnce && index == 0))
        crc ^= 0x5A5A;
    Put16(out, crc);
    SendAnswer(std::move(out));
}

// Stray bytes follow the CRC and are not in the length field, so the host meets them where the
// next answer would start. They are added before the split and so count towards the halves: 11
// bytes go as 5 and 6.
void CRamDumpResponder::SendAnswer(std::vector<uint8_t> bytes) {
    if (m_switches.strayBytes)
        bytes.insert(bytes.end(), {0xEE, 0x01, 0x02});
    if (m_switches.splitAnswers && bytes.size() > 1) {
        const size_t half = bytes.size() / 2;
        m_sim.Send(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(half)));
        m_sim.Send(std::vector<uint8_t>(bytes.begin() + static_cast<long>(half), bytes.end()));
        return;
    }
    m_sim.Send(std::move(bytes));
}

// A copy in arrival order of the requests whose CRC matched, finish included.
std::vector<CRamDumpResponder::Request> CRamDumpResponder::Requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}
// Stays at 1 after the first confirmation, as later ones are not looked for.
int CRamDumpResponder::Confirmations() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_confirmations;
}
// Can exceed 1 when the host also replies to an announcement sent before its first reply was seen.
int CRamDumpResponder::HandshakeReplies() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_replies;
}
bool CRamDumpResponder::Finished() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_finished;
}
// The flag is not reset, so a call made after the finish request returns true at once.
bool CRamDumpResponder::WaitFinished(int ms) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_finished; });
}

} // namespace ModemSim
