// Writes a generated reports.txt of any size: the large database of the benchmark and of the
// reload tests. Two variants share every name and id but differ in module ids and format lines,
// so an answer shows which file it came from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace ReportsGenerator {

constexpr int kRecordsPerModule = 500;

// Module id of record i in a variant.
inline int32_t ModuleIdOf(int i, int variant) {
    return variant * 100000 + i / kRecordsPerModule + 1;
}
inline int32_t MessageIdOf(int i) {
    return i + 1;
}
// Every eighth record is a command.
inline bool IsCommand(int i) {
    return i % 8 == 7;
}
inline std::string ModuleNameOf(int i) {
    return "MOD" + std::to_string(i / kRecordsPerModule);
}
inline std::string SubNameOf(int i) {
    return "Sub" + std::to_string(i);
}
inline std::string FormatLineOf(int i, int variant) {
    if (IsCommand(i))
        return "void command_" + std::to_string(i) + "(int first, int second)";
    return "QUILN_TRACE \"v" + std::to_string(variant) + " item " + std::to_string(i) +
           ": value %d, count %u, name %s\"";
}

// count records in the EnumVals section, CR LF line ends as the Windows tools write them.
inline bool Write(const std::string& path, int count, uint32_t version, int variant = 0) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    static const char* const kLevels[] = {"P_INFO", "P_VALUE", "P_WARNING", "P_ERROR", "P_DEBUG"};
    std::fprintf(f, "DbVersion\r\n%u,0\r\n<end>\r\n", version);
    std::fprintf(f, "BuildInfo\r\ngenerated database, variant %d, %d records\r\n<end>\r\n", variant,
                 count);
    std::fprintf(f, "EnumVals\r\n");
    for (int i = 0; i < count; ++i)
        std::fprintf(f, "%d,%d,%d,%d,%s,%s,%s,%s\r\n", ModuleIdOf(i, variant), MessageIdOf(i),
                     IsCommand(i) ? 1 : 0, i % 4, ModuleNameOf(i).c_str(), SubNameOf(i).c_str(),
                     kLevels[i % 5], FormatLineOf(i, variant).c_str());
    std::fprintf(f, "<end>\r\n");
    return std::fclose(f) == 0;
}

} // namespace ReportsGenerator
