// The two folders of the system: the program folder (executable, libraries, plug-ins, templates)
// and the home (config, Logs, DB, temp, RamDump, RecvDump, vantrace_data).
#pragma once

#include <string>

namespace Platform {

// Folder of /proc/self/exe, without a trailing slash.
std::string ProgramFolder();
// ORVA_HOME when set and not empty, else the program folder when it is writable, else the
// per-user data folder ($XDG_DATA_HOME/ORVA, created on first use); no trailing slash.
std::string HomeFolder();
// The same choice on given inputs: userHome stands in for $HOME when xdgDataHome is unset,
// empty or relative.
std::string ChooseHomeFolder(const char* orvaHome, const std::string& programFolder,
                             bool programWritable, const char* xdgDataHome, const char* userHome);
// folder + "/" + name, without doubling the separator.
std::string JoinPath(const std::string& folder, const std::string& name);

} // namespace Platform
