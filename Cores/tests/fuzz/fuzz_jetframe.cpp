// Fuzz target of the parser of the Jet reader's framed output: anything is refused or read,
// never read past its end.
#include "Cores/database/JetFile.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Most inputs start as real output: keep the magic so the fuzzer reaches the tables.
    std::string bytes = "ORVAJET1";
    bytes.append(reinterpret_cast<const char*>(data), size);
    CJetFile file;
    std::string why;
    if (file.Parse(bytes, why)) {
        for (const CJetTable& table : file.m_tables)
            for (const auto& row : table.rows)
                for (const CVariant& v : row)
                    (void)v.ToText();
    }
    CJetFile raw;
    raw.Parse(std::string(reinterpret_cast<const char*>(data), size), why);
    return 0;
}
