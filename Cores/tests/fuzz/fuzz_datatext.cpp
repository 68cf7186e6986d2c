// Fuzz target of the format-line interpreter of database messages.
#include "Cores/decoding/DiagMessageEx.h"
#include "FuzzSupport.h"

#include <algorithm>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzSettingsInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const CFuzzInput input(data, size);
    FuzzApplyOptions(input.options);
    const bool aligned = input.options & 1;
    // The arguments start 0 to 3 bytes into the payload, as alignment is counted from there.
    const size_t offset = std::min<size_t>((input.options >> 6) & 3, input.args.size());
    const uint8_t* payload = input.args.empty() ? nullptr : input.args.data();
    std::string typeName;
    std::string text;
    CDiagMessageDiagEx::FormatPrintf(input.format, payload, payload ? payload + offset : nullptr,
                                     input.args.size() - offset, aligned, typeName, text);
    std::string format;
    CDiagMessageDiagEx::ExtractFormat(input.format, true, format);
    return 0;
}
