// The two folders of the system: the program folder (executable, libraries, plug-ins, templates)
// and the home (config, Logs, DB, temp, RamDump, RecvDump, vantrace_data).
#pragma once

#include <string>

namespace Platform {

// Folder of /proc/self/exe, without a trailing slash.
std::string ProgramFolder();
// ORVA_HOME when set and not empty, else the program folder; no trailing slash.
std::string HomeFolder();
// folder + "/" + name, without doubling the separator.
std::string JoinPath(const std::string& folder, const std::string& name);

} // namespace Platform
