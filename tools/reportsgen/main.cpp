// reportsgen: writes a generated text trace database.
//   reportsgen <path> [records (100000)] [version (1)] [variant (0)]
#include "Cores/tests/data/ReportsGenerator.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // argc includes the program name, so this allows the path and up to three optional values.
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: %s <path> [records] [version] [variant]\n", argv[0]);
        // Exit status 2 stands for bad arguments, 1 for a failed write.
        return 2;
    }
    const int records = argc > 2 ? std::atoi(argv[2]) : 100000;
    const unsigned long version = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
    const int variant = argc > 4 ? std::atoi(argv[4]) : 0;
    if (records < 0 || variant < 0) {
        std::fprintf(stderr, "records and variant must not be negative\n");
        return 2;
    }
    // The version is narrowed to 32 bits here, so a larger number keeps only its low 32 bits.
    if (!ReportsGenerator::Write(argv[1], records, static_cast<uint32_t>(version), variant)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
