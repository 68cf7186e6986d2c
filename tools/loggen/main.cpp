// loggen: writes a generated trace log, its index and optionally a matching text database.
//   loggen <log.vtq> <count> [<reports.txt>] [--first n] [--gaps] [--db-records n]
//          [--no-index] [--description text] [--graph n] [--plant text --plant-at n,m,...]
#include "tools/loggen/LogGenerator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Base 0 lets strtoull read decimal, 0x hex and leading-zero octal, so "010" gives 8 and "0x10"
// gives 16. A leading minus is refused up front because strtoull would wrap it to a huge positive
// value. On failure out keeps its old value.
bool ParseNumber(const char* text, uint64_t& out) {
    if (text == nullptr || *text == '\0' || *text == '-')
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a leftover error from
    // an earlier call would make a good number look bad.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    // The end pointer must sit on the terminator, so "12a" fails instead of being read as 12.
    if (errno != 0 || *end != '\0')
        return false;
    out = v;
    return true;
}

// "n,m,...": at least one number, each one whole.
bool ParseNumberList(const char* text, std::vector<uint64_t>& out) {
    // Numbers gather here first, so a bad item late in the list leaves out untouched.
    std::vector<uint64_t> numbers;
    std::string rest = text ? text : "";
    for (size_t start = 0;;) {
        const size_t comma = rest.find(',', start);
        // Without a further comma the length becomes npos minus start, which substr cuts to the
        // end of the text. An empty item, as in "1,,2" or "1,", then fails in ParseNumber.
        const std::string item = rest.substr(start, comma - start);
        uint64_t n = 0;
        if (!ParseNumber(item.c_str(), n))
            return false;
        numbers.push_back(n);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Appending instead of assigning is what makes the option repeatable: "--plant-at 3 --plant-at
    // 7,9" ends up as 3, 7, 9.
    out.insert(out.end(), numbers.begin(), numbers.end());
    return true;
}

// One option: its name, whether it takes a value, and what it does with it.
struct OptionRow {
    const char* name;
    bool takesValue;
    const char* help;
    // Returns false to reject the value. For rows with takesValue false it is called with a null
    // pointer, so such a row must not read it.
    std::function<bool(const char* value, LogGenerator::Options&)> apply;
};

const std::vector<OptionRow>& Options() {
    // Built once on first use and kept for the whole run, so the row pointer main takes into it
    // stays valid.
    static const std::vector<OptionRow> rows = {
        {"--first", true, "number of the first message (default 1, may pass 2^32)",
         [](const char* v, LogGenerator::Options& o) { return ParseNumber(v, o.first); }},
        {"--gaps", false, "leave holes in the numbering",
         [](const char*, LogGenerator::Options& o) {
             o.gaps = true;
             return true;
         }},
        {"--db-records", true, "reports in the database the messages cycle through (64)",
         [](const char* v, LogGenerator::Options& o) {
             uint64_t n = 0;
             // The range is checked while the number is still 64 bits wide, so the cast to int
             // below cannot cut it.
             if (!ParseNumber(v, n) || n < 1 || n > 1000000)
                 return false;
             o.databaseRecords = static_cast<int>(n);
             return true;
         }},
        {"--no-index", false, "write no .lif",
         [](const char*, LogGenerator::Options& o) {
             o.index = false;
             return true;
         }},
        {"--description", true, "the log's description text",
         [](const char* v, LogGenerator::Options& o) {
             o.description = v;
             return true;
         }},
        {"--graph", true, "make 1 message in n a graph message (the database holds them too)",
         [](const char* v, LogGenerator::Options& o) {
             return ParseNumber(v, o.graphEvery) && o.graphEvery >= 1;
         }},
        {"--plant", true, "a text to put in the name of the messages --plant-at names",
         [](const char* v, LogGenerator::Options& o) {
             o.plantText = v;
             return !o.plantText.empty() && o.plantText.size() <= LogGenerator::kMaxPlantText;
         }},
        {"--plant-at", true, "message numbers n,m,... that carry the planted text (repeatable)",
         [](const char* v, LogGenerator::Options& o) { return ParseNumberList(v, o.plantAt); }},
    };
    return rows;
}

// Returns 2 so that callers can hand it on as the exit status; a failed generation exits with 1
// instead.
int Usage(const char* program) {
    std::fprintf(stderr, "usage: %s <log.vtq> <count> [<reports.txt>] [options]\n", program);
    for (const OptionRow& s : Options())
        std::fprintf(stderr, "  %s%s  %s\n", s.name, s.takesValue ? " <value>" : "", s.help);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    LogGenerator::Options options;
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A single dash does not make an option: "-5" lands among the positional arguments and is
        // refused later by ParseNumber if it stands for the count.
        if (std::strncmp(arg, "--", 2) != 0) {
            positional.push_back(arg);
            continue;
        }
        const OptionRow* row = nullptr;
        for (const OptionRow& r : Options())
            if (std::strcmp(r.name, arg) == 0)
                row = &r;
        if (row == nullptr) {
            std::fprintf(stderr, "unknown option %s\n", arg);
            return Usage(argv[0]);
        }
        const char* value = nullptr;
        if (row->takesValue) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg);
                return Usage(argv[0]);
            }
            // The next argument is taken whatever it looks like, so "--first --gaps" tries to read
            // "--gaps" as a number and fails.
            value = argv[++i];
        }
        if (!row->apply(value, options)) {
            std::fprintf(stderr, "bad value for %s: %s\n", arg, value ? value : "");
            return Usage(argv[0]);
        }
    }
    if (positional.size() < 2 || positional.size() > 3)
        return Usage(argv[0]);
    options.logPath = positional[0];
    if (!ParseNumber(positional[1], options.count)) {
        std::fprintf(stderr, "bad count %s\n", positional[1]);
        return Usage(argv[0]);
    }
    if (positional.size() == 3)
        options.reportsPath = positional[2];

    // True when exactly one of the two was given. The test waits until after the loop because the
    // options may come in either order.
    if (options.plantText.empty() != options.plantAt.empty()) {
        std::fprintf(stderr, "--plant and --plant-at go together\n");
        return Usage(argv[0]);
    }

    LogGenerator::Result result;
    std::string error;
    if (!LogGenerator::Generate(options, result, error)) {
        std::fprintf(stderr, "loggen: %s\n", error.c_str());
        return 1;
    }
    std::printf("%llu records, numbers %llu..%llu, %llu bytes\n",
                static_cast<unsigned long long>(result.records),
                static_cast<unsigned long long>(result.firstNumber),
                static_cast<unsigned long long>(result.lastNumber),
                static_cast<unsigned long long>(result.logBytes));
    if (result.planted > 0)
        std::printf("planted in %llu messages\n", static_cast<unsigned long long>(result.planted));
    return 0;
}
