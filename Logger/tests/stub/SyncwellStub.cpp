// A stand-in for the database updater: records each call in the file ORVA_SYNCWELL_STUB_RECORD
// names and answers ORVA_SYNCWELL_STUB_ANSWER (1: an import was tried).
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int UpdateDatabase(int device, int ueVersion,
                                                                     int*, int*, int fileType) {
    if (const char* record = std::getenv("ORVA_SYNCWELL_STUB_RECORD")) {
        if (FILE* f = std::fopen(record, "a")) {
            std::fprintf(f, "UpdateDatabase %d %d %d\n", device, ueVersion, fileType);
            std::fclose(f);
        }
    }
    const char* answer = std::getenv("ORVA_SYNCWELL_STUB_ANSWER");
    return answer && answer[0] == '1' ? 1 : 0;
}
