// Fuzz target of the format-line conversion of the message converter.
#include "Cores/decoding/ConverterEx.h"
#include "FuzzSupport.h"

// Each input becomes a format line and argument bytes for one converter that is kept between
// inputs; the settings are prepared once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSettingsInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CConverterEx converter(0);
    const CFuzzInput input(data, size);
    FuzzApplyOptions(input.options);
    static const char* const kPrefixes[] = {"diagPrintf(\"", "diagStructPrintf(\"",
                                            "diagTextPrintf(\"", ""};
    // Bits 6 and 7 pick the prefix: options 0x40 gives diagStructPrintf, 0xC0 gives none. Bit 6
    // also sets an option in FuzzApplyOptions.
    const std::string line = kPrefixes[(input.options >> 6) & 3] + input.format + "\")";
    const uint8_t* cursor = input.args.empty() ? nullptr : input.args.data();
    bool isStructure = false;
    std::string name;
    std::string text;
    converter.ConvertString(line, cursor, static_cast<int>(input.args.size()), input.options & 1,
                            isStructure, name, text, 0, 0);
    return 0;
}
