// Small services: packing and unpacking archives with 7-Zip, running a command line with a time
// limit, and path helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CGeneralServices {
public:
    static constexpr uint32_t kArchiveTimeLimitMs = 10000;

    // 0 done; -1 an existing archive could not be deleted; -2 no 7-Zip; -3 7-Zip failed or ran
    // out of time.
    static int ArchiveFiles(const std::string& source, const std::string& archive,
                            uint32_t ms = kArchiveTimeLimitMs);
    // Extracts without folder structure, overwriting. -1 when the folder cannot be created.
    static int ExtractArchivedFiles(const std::string& archive, const std::string& folder,
                                    uint32_t ms = kArchiveTimeLimitMs);
    // Runs the command line (split by the Windows rules) or the argument vector, in folder when
    // given. 0 when it ended with exit code 0 within ms; -1 it did not start; -2 it ran out of
    // time and was ended; -3 it ended with another exit code.
    static int ExecuteCommandLine(const std::string& commandLine, uint32_t ms,
                                  const std::string& folder = std::string());
    static int ExecuteCommandLine(const std::vector<std::string>& argv, uint32_t ms,
                                  const std::string& folder = std::string());
    static bool IsExistingDirectory(const std::string& path);
    // Whether the user interface language of the locale is Chinese; decided once.
    static bool IsChineseUi();
    // The part after the last '\' (or, without one, the last '/'). A path with neither fails
    // with an error text that quotes it.
    static bool GetFileNameFromPath(const std::string& path, std::string& fileName,
                                    std::string& error);
    // The 7-Zip program: "7z" or "7zz" in the program folder, then on PATH; empty when none.
    static std::string FindArchiver();
};
