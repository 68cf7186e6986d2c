// Fuzz target of the page reader: a mutated log and index, read as a page forward and backward
// from the index's first, last and a chosen number. Nothing may crash, hang or read out of
// bounds; every page ends.
#include "Cores/services/XmlConfig.h"
#include "Platform/Event.h"
#include "Tracelens/LogfileProcesser.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {
std::string g_log;

void Write(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string base = "/tmp/orva-fuzz-page-" + std::to_string(getpid());
    CXmlConfig::Instance((base + ".xml").c_str());
    std::remove((base + ".xml").c_str());
    g_log = base + ".vtq";
    return 0;
}

// Input: two bytes of index length, the index bytes, then the log bytes; the last eight bytes of
// the index part, when present, also pick a start number.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    size_t indexSize = static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8);
    if (indexSize > size - 2)
        indexSize = size - 2;
    const uint8_t* index = data + 2;
    const uint8_t* log = index + indexSize;
    const size_t logSize = size - 2 - indexSize;
    std::string lif = g_log.substr(0, g_log.size() - 3) + "lif";
    Write(lif, index, indexSize);
    Write(g_log, log, logSize);
    uint64_t first = 0, last = 0;
    if (!ToolHelp::GetLogRange(g_log, first, last))
        return 0;
    uint64_t chosen = 0;
    if (indexSize >= 8)
        std::memcpy(&chosen, index + indexSize - 8, 8);
    Platform::Event stop(true, false);
    for (uint64_t start : {first, last, chosen})
        for (bool reverse : {false, true}) {
            auto shared = std::make_shared<CLogfileProcesser::SShared>();
            CLogfileProcesser::ProcessPage(shared, g_log, start, reverse, first, last, stop);
        }
    return 0;
}
