// The per-run folder of the diagnostic logs and the pruning of old dated log folders.
#pragma once

#include "Platform/Time.h"

#include <string>

class CRunFolder {
public:
    // home + "/Logs/" + yyyymmdd_hhmmss of the local start time.
    static std::string BuildPath(const std::string& home, const SYSTEMTIME& localStart);

    // Creates the run folder of BuildPath (parents included) and answers its path. When another
    // run started in the same second holds that folder, "_2", "_3", ... is appended, so that no
    // run writes over another's logs. Start-up goes on whether or not it could be created.
    static std::string Create(const std::string& home, const SYSTEMTIME& localStart);

    // Removes the sub-folders of debugLogFolder whose name holds "DATE" followed by a date
    // (yyyymmdd) two or more days before today; today's and yesterday's stay, and so do names
    // without "DATE" or whose date is no real calendar date. Errors are ignored.
    static void PruneDebugLogs(const std::string& debugLogFolder, const SYSTEMTIME& localNow);

    // The date after "DATE" in a folder name; false when there is none or it is not a real date.
    static bool ParseFolderDate(const std::string& name, int& year, int& month, int& day);
};
