// The --graph stream: database records and values.
#include "tools/modemsim/GraphStream.h"

#include <cstdio>

namespace ModemSim {

// One table drives both halves of the graph stream: the database lines are printed from it and the
// frames take their ids from it, so a changed row stays consistent in both. Each frame uses the
// next row, wrapping after the last, while the signal and power values carry over between rounds
// as bounded random walks.
const std::array<GraphMessage, 12> kGraphMessages = {{
    {"PHY_GRAPH", "SCellRsrpSnr", 0x40002001, 1000},
    {"PHY_GRAPH", "PhyPsmState", 0x40002002, 1001},
    {"PHY_GRAPH", "HwTask", 0x40002003, 1010},
    {"PLA_DRIVER", "Enter_Hibernate", 0x40003001, 1002},
    {"PLA_DRIVER", "Exit_Hibernate", 0x40003002, 1003},
    {"PLA_DRIVER", "Enter_Sleep2", 0x40003003, 1004},
    {"PLA_DRIVER", "Enter_Sleep1", 0x40003004, 1005},
    {"PLA_DRIVER", "Enter_Active_3", 0x40003005, 1006},
    {"PLA_DRIVER", "Exit_Sleep2", 0x40003006, 1007},
    {"PLA_DRIVER", "Enter_Active_1", 0x40003007, 1008},
    {"PLA_DRIVER", "Enter_Active_2", 0x40003008, 1009},
    {"PHY_GRAPH", "TxPower", 0x40002004, 1011},
}};

bool WriteGraphReports(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "DbVersion\r\n20240517,1\r\n<end>\r\n");
    std::fprintf(f, "BuildInfo\r\nmodemsim graph messages\r\n<end>\r\n");
    std::fprintf(f, "EnumVals\r\n");
    WriteGraphRecords(f);
    std::fprintf(f, "<end>\r\n");
    return std::fclose(f) == 0;
}

void WriteGraphRecords(FILE* f) {
    // The id goes out in decimal and its bits 12 to 15 also form the first field: 0x40002001 gives
    // 2 and 1073750017. The doubled percent signs leave %d, %d in the file for the two value
    // words.
    for (const GraphMessage& m : kGraphMessages)
        std::fprintf(f, "%d,%u,0,0,%s,%s,P_VALUE,QUILN_TRACE \"%s:%%d, %%d\"\r\n",
                     static_cast<int>((m.id >> 12) & 0xF), m.id, m.module, m.sub, m.sub);
}

// Adds a random change from -step to step, then clamps: a step of 3 draws 0..6 less 3, so -119 may
// drop to -122 and comes back as -120.
int32_t CGraphValues::Step(int32_t value, int32_t low, int32_t high, int32_t step) {
    value += static_cast<int32_t>(m_rng() % static_cast<uint64_t>(2 * step + 1)) - step;
    return value < low ? low : value > high ? high : value;
}

PackedFrame CGraphValues::Next(uint32_t header) {
    const GraphMessage& m = kGraphMessages[m_sent++ % kGraphMessages.size()];
    int32_t first = 0, second = 0;
    switch (m.type) {
    case 1000:
        m_rsrp = Step(m_rsrp, -120, -70, 3);
        m_snr = Step(m_snr, -10, 30, 2);
        first = m_rsrp, second = m_snr;
        break;
    case 1001:
        first = static_cast<int32_t>(m_rng() % 5);
        break; // ACTIVE .. CONNECT
    case 1010: {
        const uint32_t t = static_cast<uint32_t>(m_rng() % 40);
        first = t < 36 ? static_cast<int32_t>(t) : 255;
        break;
    }
    case 1011:
        m_power = Step(m_power, -160, 80, 8); // quarter dBm: -40 .. 20 dBm
        first = m_power;
        break;
    default:
        break; // the driver's events carry no value
    }
    PackedFrame frame;
    frame.header = header & 0x3FFFFFFF;
    // Negative values travel as two's complement: -95 becomes 0xFFFFFFA1.
    frame.words = {m.id, 8, static_cast<uint32_t>(first), static_cast<uint32_t>(second)};
    return frame;
}

} // namespace ModemSim
