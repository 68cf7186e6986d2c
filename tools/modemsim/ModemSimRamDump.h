// The modem's side of a RAM dump: after the assert it waits for the host's confirmation, calls
// "DUMPDUMP" until the host answers, then serves get-info, get-data and finish requests from an
// image. Switches inject the faults a host must survive.
#pragma once

#include "tools/modemsim/ModemSim.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ModemSim {

class CRamDumpResponder {
public:
    struct Switches {
        bool badCrcOnce = false;   // the first data answer carries a wrong CRC
        bool badCrcAlways = false; // every data answer does
        bool splitAnswers = false; // each answer in two writes, the second after the first is read
        bool strayBytes = false;   // bytes after each answer
        bool shortInfo = false;    // the get-info answer carries 4 payload bytes
        bool zeroLengthData = false;  // the first data answer carries no bytes
        bool oversizeData = false;    // the first data answer carries one byte more than asked
        bool splitHandshake = false;  // "DUMP" and "DUMP" in two writes
        bool silentHandshake = false; // never calls "DUMPDUMP"
    };
    struct Request {
        uint8_t command = 0;
        uint8_t sequence = 0;
        uint32_t address = 0;
        uint32_t count = 0;
    };

    static constexpr uint32_t kStartAddress = 0x20000000;

    CRamDumpResponder(CModemSim& sim, std::vector<uint8_t> image);
    CRamDumpResponder(CModemSim& sim, std::vector<uint8_t> image, const Switches& switches);
    ~CRamDumpResponder();
    CRamDumpResponder(const CRamDumpResponder&) = delete;
    CRamDumpResponder& operator=(const CRamDumpResponder&) = delete;

    // The bytes of an assert message in the packed stream: a frame whose first word is id.
    static std::vector<uint8_t> AssertFrame(uint32_t messageId, uint32_t header = 7);

    std::vector<Request> Requests();
    int Confirmations();    // "okokok\r\n" seen
    int HandshakeReplies(); // "DUMPDUMP\0" seen
    bool Finished();
    bool WaitFinished(int ms);

private:
    void OnBytes(const uint8_t* data, size_t length);
    void Answer(const Request& request);
    void SendAnswer(std::vector<uint8_t> bytes);
    void Announcer();

    CModemSim& m_sim;
    std::vector<uint8_t> m_image;
    Switches m_switches;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<uint8_t> m_input;
    std::vector<Request> m_requests;
    int m_confirmations = 0;
    int m_replies = 0;
    int m_dataAnswers = 0;
    bool m_finished = false;
    bool m_stop = false;
    std::thread m_announcer;
    // The simulator calls the responder on its reading thread; a call under way holds this, so
    // that none runs after the destructor.
    struct Gate {
        std::mutex lock;
        CRamDumpResponder* self = nullptr;
    };
    std::shared_ptr<Gate> m_gate;
};

} // namespace ModemSim
