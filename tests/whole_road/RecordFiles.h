// The recorder's files read back on their own terms, without the classes that wrote them: a
// .vtq is a 32-bit offset of its header and records of 49 bytes plus the payload; a .lif is a
// 16-byte header and one 16-byte element (number, offset, length) per record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace WholeRoad {

struct Record {
    uint32_t offset = 0; // in its file
    uint32_t length = 0; // 49 + payload
    int32_t direction = 0;
    int32_t device = 0;
    uint64_t number = 0;
    int32_t protocol = 0;
    uint32_t targetTs = 0;
    std::vector<uint8_t> payload;
};

struct LogFile {
    std::filesystem::path path;
    uint32_t headerOffset = 0; // 0 while a writer holds it
    std::vector<Record> records;
    bool cut = false; // bytes after the last whole record that make no record
};

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The records up to the header, or up to the last whole one while the file is still written.
inline LogFile ReadLog(const std::filesystem::path& path) {
    LogFile log;
    log.path = path;
    const std::vector<uint8_t> bytes = ReadBytes(path);
    if (bytes.size() < 4)
        return log;
    log.headerOffset = Le32(bytes.data());
    const size_t end =
        log.headerOffset ? std::min<size_t>(log.headerOffset, bytes.size()) : bytes.size();
    size_t at = 4;
    while (at < end) {
        if (end - at < 49) {
            log.cut = true;
            break;
        }
        const uint8_t* p = bytes.data() + at;
        const uint32_t payload = Le32(p + 24);
        if (payload > end - at - 49) {
            log.cut = true;
            break;
        }
        Record r;
        r.offset = static_cast<uint32_t>(at);
        r.length = 49 + payload;
        r.direction = static_cast<int32_t>(Le32(p));
        r.device = static_cast<int32_t>(Le32(p + 4));
        r.payload.assign(p + 28, p + 28 + payload);
        const uint8_t* tail = p + 28 + payload;
        r.number = uint64_t(Le32(tail + 4)) | uint64_t(Le32(tail + 8)) << 32;
        r.protocol = static_cast<int32_t>(Le32(tail + 12) & 0xFFFF);
        r.targetTs = Le32(tail + 16);
        log.records.push_back(std::move(r));
        at += 49 + payload;
    }
    return log;
}

// Every .vtq below folder, in the order of their first message numbers.
inline std::vector<LogFile> ReadLogs(const std::filesystem::path& folder) {
    std::vector<LogFile> logs;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        if (it->path().extension() == ".vtq")
            logs.push_back(ReadLog(it->path()));
    std::sort(logs.begin(), logs.end(), [](const LogFile& a, const LogFile& b) {
        const uint64_t x = a.records.empty() ? ~0ull : a.records.front().number;
        const uint64_t y = b.records.empty() ? ~0ull : b.records.front().number;
        return x < y;
    });
    return logs;
}

// What is wrong with the index beside a finished log; empty when every element names its
// record and there is one element per record.
inline std::string CheckIndex(const LogFile& log) {
    std::filesystem::path indexPath = log.path;
    indexPath.replace_extension(".lif");
    const std::vector<uint8_t> bytes = ReadBytes(indexPath);
    const std::string name = indexPath.filename().string();
    if (bytes.size() < 16 || std::memcmp(bytes.data(), "LIF", 4) != 0)
        return name + ": no index header";
    if (Le32(bytes.data() + 12) != bytes.size())
        return name + ": header length " + std::to_string(Le32(bytes.data() + 12)) +
               ", file length " + std::to_string(bytes.size());
    if ((bytes.size() - 16) % 16 != 0)
        return name + ": not whole elements";
    const size_t count = (bytes.size() - 16) / 16;
    if (count != log.records.size())
        return name + ": " + std::to_string(count) + " elements for " +
               std::to_string(log.records.size()) + " records";
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = bytes.data() + 16 + 16 * i;
        const uint64_t number = uint64_t(Le32(e)) | uint64_t(Le32(e + 4)) << 32;
        const Record& r = log.records[i];
        if (number != r.number || Le32(e + 8) != r.offset || Le32(e + 12) != r.length) {
            std::ostringstream out;
            out << name << ": element " << i << " is (" << number << ", " << Le32(e + 8) << ", "
                << Le32(e + 12) << "), its record (" << r.number << ", " << r.offset << ", "
                << r.length << ")";
            return out.str();
        }
    }
    return std::string();
}

} // namespace WholeRoad
