// The debugger files of a RAM dump: a script that loads the symbols and the dump, a debugger
// configuration and a batch file that starts the debugger with both. Templates come from the
// program folder, generated files go to the home.
#pragma once

#include <string>

class CRamDumpScripts {
public:
    CRamDumpScripts(std::string programFolder, std::string homeFolder);

    // One template line of the script as it is written, without its line feed.
    static std::string CmmLine(const std::string& line, const std::string& programFolder,
                               const std::string& dumpPath, const std::string& axfPath);
    // One template line of the configuration.
    static std::string T32Line(const std::string& line, const std::string& tempFolder,
                               const std::string& installFolder);
    // The debugger's folder: its program path up to a component "bin" (either separator);
    // empty when there is none.
    static std::string T32InstallFolder(const std::string& t32Path);
    // The line the batch file gets appended, with its line feed.
    static std::string RunLine(const std::string& t32Path, const std::string& configPath,
                               const std::string& scriptPath);

    // Copies the axf file into the home's RamDump folder under its own name; copy is then the
    // copy's path. Shows "Copy file %s to %s failed!" and answers false when it fails.
    bool CopyAxfFile(const std::string& axfPath, std::string& copy) const;
    bool GenCmmFile(const std::string& axfPath, const std::string& dumpPath,
                    std::string& scriptPath) const;
    bool GenRunBatFile(const std::string& t32Path, const std::string& scriptPath,
                       std::string& batchPath) const;
    bool GenT32File(const std::string& t32Path, std::string& configPath) const;

    // Where the menu command looks for a dump to offer.
    std::string DefaultDumpPath() const;

private:
    std::string m_programFolder;
    std::string m_homeFolder;
};
