// What the fuzz targets share: a settings file of their own, and the split of one input into
// option bits, a format and argument bytes.
#pragma once

#include "Cores/decoding/FormatData.h"
#include "Cores/services/XmlConfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// One input: byte 0 holds the options, then the format up to the first NUL byte, then the
// argument bytes (in a buffer of exactly their size, so that a read past them is caught).
struct CFuzzInput {
    uint8_t options = 0;
    std::string format;
    std::vector<uint8_t> args;

    CFuzzInput(const uint8_t* data, size_t size) {
        if (size == 0)
            return;
        options = data[0];
        size_t at = 1;
        while (at < size && data[at] != 0)
            format += static_cast<char>(data[at++]);
        if (at < size)
            ++at;
        args.assign(data + at, data + size);
    }
};

// The settings come from a file of the fuzzer's own, removed at once: the settings live on in
// memory and are never written back.
inline void FuzzSettingsInit() {
    const std::string path = "/tmp/orva-fuzz-" + std::to_string(getpid()) + ".xml";
    CXmlConfig::Instance(path.c_str());
    CFormatData::Instance();
    std::remove(path.c_str());
}

// Settings that change how numbers are written, from the option bits.
inline void FuzzApplyOptions(uint8_t options) {
    CFormatData* settings = CFormatData::Instance();
    settings->m_nLeadingZeros = (options >> 1) & 1;
    settings->m_nTimeStampFormat = (options >> 2) & 3;
    settings->m_nTimeStampTxtFormat = (options >> 4) & 3;
    settings->m_nStrucruePresentaion = (options >> 6) & 1;
}
