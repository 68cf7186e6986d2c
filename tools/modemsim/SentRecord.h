// One record of the sent list (SentList.h describes the fields).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ModemSim {

struct SentRecord {
    std::string kind;
    std::optional<uint32_t> id;
    std::optional<uint32_t> header;
    std::vector<uint8_t> payload; // empty: the library hands nothing on
    std::vector<uint8_t> line;
    bool operator==(const SentRecord& other) const = default;
};

} // namespace ModemSim
