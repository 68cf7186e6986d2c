// Writes a generated trace log of any size: its records, its index beside it and, when asked, a
// text database whose reports decode every record. Used by the loggen command, the loader
// benchmark and the loader tests. Records are encoded here in bulk (the per-message archive path
// is far too slow for ten million records); the header and the index header go through the log
// file classes.
#pragma once

#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/tests/data/ReportsGenerator.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace LogGenerator {

struct Options {
    std::string logPath;
    uint64_t count = 0;
    std::string reportsPath;  // empty: no database is written
    uint64_t first = 1;       // number of the first message
    bool gaps = false;        // holes in the numbering
    int databaseRecords = 64; // reports the messages cycle through (and the database holds)
    uint32_t databaseVersion = 1;
    bool index = true; // write the .lif beside the log
    std::string description;
    uint64_t graphEvery = 0; // 1 message in this many is a graph message (0: none)
    // A text put in the name of the messages with these numbers (any order), so a search has
    // known hits; every number must be one the log holds.
    std::string plantText;
    std::vector<uint64_t> plantAt;
};

// The longest planted text: a record must stay within the writer's room for one.
constexpr size_t kMaxPlantText = 160;

struct Result {
    uint64_t records = 0;
    uint64_t logBytes = 0; // the whole file, header included
    uint64_t headerOffset = 0;
    uint64_t firstNumber = 0;
    uint64_t lastNumber = 0;
    uint64_t planted = 0; // messages that carry the planted text
};

constexpr uint32_t kRecordOverhead = 49;
constexpr int32_t kDirectionFromTarget = 1;
constexpr int32_t kDeviceMask = 0x7FE;
constexpr int32_t kProtocolPacked = 1;

// The gap after message i (0 without gaps): every tenth message is followed by a hole of one to
// three numbers, so that lookups meet missing numbers at regular places.
inline uint64_t GapAfter(uint64_t i, bool gaps) {
    if (!gaps || i % 10 != 9)
        return 0;
    return (i / 10) % 3 + 1;
}

// The number of message i, walking the same rule (for checks: O(i)).
inline uint64_t NumberOf(uint64_t i, const Options& o) {
    uint64_t n = o.first;
    for (uint64_t k = 0; k < i; ++k)
        n += 1 + GapAfter(k, o.gaps);
    return n;
}

// The database record message i reports: the non-command records in turn.
inline int RecordOf(uint64_t i, int databaseRecords) {
    const int reports = databaseRecords - databaseRecords / 8; // every eighth is a command
    int k = static_cast<int>(i % static_cast<uint64_t>(reports > 0 ? reports : 1));
    return k + k / 7; // skip the commands at 7, 15, 23...
}

// The text the database's format line gives for message i, as the decoder shows it.
inline std::string NameOf(uint64_t i) {
    return "n" + std::to_string(i % 1000);
}

inline void PutU16(uint8_t*& p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p += 2;
}
inline void PutU32(uint8_t*& p, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<uint8_t>(v >> (8 * k));
    p += 4;
}

// The packed frame of message i: message id, argument length word, then value %d, count %u and
// a NUL-terminated name (NameOf, or the text given), matching the generated database's format
// lines.
inline size_t AppendPayload(uint8_t* p, uint64_t i, int databaseRecords,
                            const std::string* nameText = nullptr) {
    uint8_t* start = p;
    const int record = RecordOf(i, databaseRecords);
    const std::string name = nameText ? *nameText : NameOf(i);
    const uint32_t argLength = 8 + static_cast<uint32_t>(name.size()) + 1;
    PutU32(p, static_cast<uint32_t>(ReportsGenerator::MessageIdOf(record)));
    PutU32(p, argLength);
    PutU32(p, static_cast<uint32_t>(-static_cast<int32_t>(i % 140)));
    PutU32(p, static_cast<uint32_t>(i));
    std::memcpy(p, name.c_str(), name.size() + 1);
    p += name.size() + 1;
    return static_cast<size_t>(p - start);
}

// The graph viewer's twelve messages, as the simulated modem's --graph database holds them.
struct GraphRecord {
    const char* module;
    const char* sub;
    uint32_t id;
    int32_t type; // the graph viewer's input type
};
inline constexpr GraphRecord kGraphRecords[12] = {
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
};

// Whether message i is a graph message, and which of the twelve (g counts them in the log).
inline bool IsGraph(uint64_t i, uint64_t every) {
    return every > 0 && i % every == every - 1;
}
inline uint64_t GraphIndexOf(uint64_t i, uint64_t every) {
    return i / every;
}
inline const GraphRecord& GraphRecordOf(uint64_t g) {
    return kGraphRecords[g % 12];
}

// The two values of graph message g: slow triangle waves in plausible ranges (RSRP -120..-70,
// SNR -10..30, power-saving steps 0..4, tasks 0..35 or idle 255, power in quarter dBm).
inline void GraphValuesOf(uint64_t g, int32_t& first, int32_t& second) {
    const uint64_t k = g / 12;
    const auto wave = [k](int32_t low, int32_t high) {
        const uint64_t span = static_cast<uint64_t>(high - low);
        const uint64_t t = k % (2 * span);
        return low + static_cast<int32_t>(t <= span ? t : 2 * span - t);
    };
    first = second = 0;
    switch (GraphRecordOf(g).type) {
    case 1000:
        first = wave(-120, -70);
        second = -10 + static_cast<int32_t>((k * 3) % 41);
        break;
    case 1001:
        first = static_cast<int32_t>(k % 5);
        break;
    case 1010:
        first = k % 40 < 36 ? static_cast<int32_t>(k % 40) : 255;
        break;
    case 1011:
        first = wave(-160, 80);
        break;
    default:
        break; // the driver's events carry no value
    }
}

// The packed frame of graph message g: id, argument length word, the two values.
inline size_t AppendGraphPayload(uint8_t* p, uint64_t g) {
    int32_t first = 0, second = 0;
    GraphValuesOf(g, first, second);
    PutU32(p, GraphRecordOf(g).id);
    PutU32(p, 8);
    PutU32(p, static_cast<uint32_t>(first));
    PutU32(p, static_cast<uint32_t>(second));
    return 16;
}

// Adds the twelve records to the EnumVals section the reports generator closed last.
inline bool AppendGraphReports(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (f == nullptr)
        return false;
    static const char kEnd[] = "<end>\r\n";
    constexpr long kEndLength = static_cast<long>(sizeof kEnd - 1);
    char tail[sizeof kEnd] = {};
    bool ok = std::fseek(f, -kEndLength, SEEK_END) == 0 &&
              std::fread(tail, 1, kEndLength, f) == static_cast<size_t>(kEndLength) &&
              std::memcmp(tail, kEnd, kEndLength) == 0 && std::fseek(f, -kEndLength, SEEK_END) == 0;
    for (const GraphRecord& m : kGraphRecords)
        ok = ok && std::fprintf(f, "%d,%u,0,0,%s,%s,P_VALUE,QUILN_TRACE \"%s:%%d, %%d\"\r\n",
                                static_cast<int>((m.id >> 12) & 0xF), m.id, m.module, m.sub,
                                m.sub) > 0;
    ok = ok && std::fputs(kEnd, f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// A running PC clock: one millisecond a message from 2024-05-17 12:00:00.
struct Clock {
    uint16_t year = 2024, month = 5, dayOfWeek = 5, day = 17, hour = 12, minute = 0, second = 0,
             ms = 0;
    void Tick() {
        if (++ms < 1000)
            return;
        ms = 0;
        if (++second < 60)
            return;
        second = 0;
        if (++minute < 60)
            return;
        minute = 0;
        if (++hour < 24)
            return;
        hour = 0;
        dayOfWeek = static_cast<uint16_t>((dayOfWeek + 1) % 7);
        if (++day <= 28)
            return;
        day = 1;
        if (++month <= 12)
            return;
        month = 1;
        ++year;
    }
};

// Writes the log (and index, and database). False with a reason in error.
inline bool Generate(const Options& o, Result& result, std::string& error) {
    result = Result();
    if (o.logPath.empty()) {
        error = "no log path";
        return false;
    }
    if (o.databaseRecords < 1) {
        error = "the database needs at least one record";
        return false;
    }
    if (!o.plantAt.empty() && o.plantText.empty()) {
        error = "no text to plant";
        return false;
    }
    if (o.plantText.size() > kMaxPlantText || o.plantText.find('\0') != std::string::npos) {
        error = "the planted text must be at most " + std::to_string(kMaxPlantText) +
                " bytes, without NUL";
        return false;
    }
    std::vector<uint64_t> plantAt = o.plantAt;
    std::sort(plantAt.begin(), plantAt.end());
    plantAt.erase(std::unique(plantAt.begin(), plantAt.end()), plantAt.end());
    size_t nextPlant = 0;
    // Missing folders are made, as a user naming a new place expects.
    std::error_code ec;
    for (const std::string* p : {&o.logPath, &o.reportsPath})
        if (!p->empty() && std::filesystem::path(*p).has_parent_path())
            std::filesystem::create_directories(std::filesystem::path(*p).parent_path(), ec);
    if (!o.reportsPath.empty() &&
        !ReportsGenerator::Write(o.reportsPath, o.databaseRecords, o.databaseVersion)) {
        error = "cannot write " + o.reportsPath;
        return false;
    }
    if (!o.reportsPath.empty() && o.graphEvery > 0 && !AppendGraphReports(o.reportsPath)) {
        error = "cannot add the graph records to " + o.reportsPath;
        return false;
    }
    try {
        CLogFile log;
        if (!log.Open(o.logPath, 1, 1, 0)) {
            error = "cannot create " + o.logPath;
            return false;
        }
        CLogDescrFile index("loggen");
        if (o.index && !index.Open(o.logPath, 1, 1, 1)) {
            error = "cannot create the index of " + o.logPath;
            log.Close();
            return false;
        }

        constexpr size_t kChunk = 4 << 20;
        constexpr size_t kMaxRecord = 256;
        std::vector<uint8_t> records(kChunk + kMaxRecord);
        std::vector<uint8_t> elements(kChunk / 4 + 16);
        size_t used = 0, elementsUsed = 0;
        uint64_t offset = CLogFile::kFirstRecord;
        // Room kept for the header: a log's offsets are 32-bit.
        constexpr uint64_t kLimit = 0xFFFFFFFFull - (1 << 20);
        uint64_t number = o.first;
        Clock clock;

        for (uint64_t i = 0; i < o.count; ++i) {
            uint8_t* p = records.data() + used;
            uint8_t* start = p;
            PutU32(p, kDirectionFromTarget);
            PutU32(p, 0); // device
            for (uint16_t w : {clock.year, clock.month, clock.dayOfWeek, clock.day, clock.hour,
                               clock.minute, clock.second, clock.ms})
                PutU16(p, w);
            uint8_t* lengthAt = p;
            p += 4;
            // Numbers in holes are passed over here and refused at the end.
            while (nextPlant < plantAt.size() && plantAt[nextPlant] < number)
                ++nextPlant;
            const bool plant = nextPlant < plantAt.size() && plantAt[nextPlant] == number;
            const size_t payload =
                plant ? AppendPayload(p, i, o.databaseRecords, &o.plantText)
                : IsGraph(i, o.graphEvery)
                    ? AppendGraphPayload(p, GraphIndexOf(i, o.graphEvery))
                    : AppendPayload(p, i, o.databaseRecords);
            if (plant) {
                ++nextPlant;
                ++result.planted;
            }
            PutU32(lengthAt, static_cast<uint32_t>(payload));
            p += payload;
            PutU32(p, kDeviceMask);
            PutU32(p, static_cast<uint32_t>(number));
            PutU32(p, static_cast<uint32_t>(number >> 32));
            PutU32(p, kProtocolPacked);
            PutU32(p, static_cast<uint32_t>(i * 33)); // device ticks, about 1 ms
            *p++ = 0;                                 // flag
            const uint32_t length = static_cast<uint32_t>(p - start);

            if (offset + length > kLimit) {
                error = "the log would pass 4 GiB after " + std::to_string(i) + " records";
                return false;
            }
            if (o.index) {
                uint8_t* e = elements.data() + elementsUsed;
                PutU32(e, static_cast<uint32_t>(number));
                PutU32(e, static_cast<uint32_t>(number >> 32));
                PutU32(e, static_cast<uint32_t>(offset));
                PutU32(e, length);
                elementsUsed += CLogDescrFile::kElementSize;
            }
            if (i == 0)
                result.firstNumber = number;
            result.lastNumber = number;
            used += length;
            offset += length;
            number += 1 + GapAfter(i, o.gaps);
            clock.Tick();
            if (used >= kChunk) {
                log.Write(records.data(), used);
                used = 0;
            }
            if (elementsUsed + CLogDescrFile::kElementSize > elements.size()) {
                index.Platform::File::Write(elements.data(), elementsUsed);
                elementsUsed = 0;
            }
        }
        log.Write(records.data(), used);
        if (o.index) {
            index.Platform::File::Write(elements.data(), elementsUsed);
            index.WriteHeader();
            index.Close();
        }
        // As the recorder fills it: the device's protocol and its database version.
        char version[16];
        std::snprintf(version, sizeof version, "0x%08x", o.databaseVersion);
        log.GetLogFileHeader()->SetDeviceInf(CDevInf(0, PROTOCOL_DIAG, version, "0x0"));
        log.SetFileDescription(o.description);
        log.Close();
        result.records = o.count;
        result.headerOffset = offset;
        if (result.planted != plantAt.size()) {
            error = std::to_string(plantAt.size() - result.planted) +
                    " of the numbers to plant at are not in the log";
            return false;
        }
        FILE* f = std::fopen(o.logPath.c_str(), "rb");
        if (f) {
            std::fseek(f, 0, SEEK_END);
            result.logBytes = static_cast<uint64_t>(std::ftell(f));
            std::fclose(f);
        }
    } catch (const std::exception& e) {
        error = std::string("write failed: ") + e.what();
        return false;
    }
    return true;
}

} // namespace LogGenerator
