// The graph messages the simulated modem sends with --graph: their text database and plausible
// values, one packed frame per message, the twelve in turn.
#pragma once

#include "tools/modemsim/PackedEncoder.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace ModemSim {

struct GraphMessage {
    const char* module;
    const char* sub;
    uint32_t id;  // the frame's first word; the database's message id
    int32_t type; // the graph viewer's input type it stands for
};

// In the graph viewer's order.
extern const std::array<GraphMessage, 12> kGraphMessages;

// A text database holding the twelve messages; false when the file cannot be written.
bool WriteGraphReports(const std::string& path);
// The twelve EnumVals lines, for a database that holds other records too.
void WriteGraphRecords(FILE* file);

class CGraphValues {
public:
    explicit CGraphValues(uint64_t seed) : m_rng(seed) {}
    // The next message's frame: id, argument word, two value words (four words, so that the
    // frame ends by itself). header is the frame's 30-bit time stamp.
    PackedFrame Next(uint32_t header);
    size_t Sent() const { return m_sent; }
    // The serving cell's RSRP in dBm, as last sent.
    int32_t Rsrp() const { return m_rsrp; }

private:
    int32_t Step(int32_t value, int32_t low, int32_t high, int32_t step);

    std::mt19937_64 m_rng;
    size_t m_sent = 0;
    int32_t m_rsrp = -95, m_snr = 10, m_power = 40;
};

} // namespace ModemSim
