// Template lines are read as text (a trailing CR dropped) and written with "\n"; the batch file
// is the template's bytes and one more line. Failures are told to the user or logged, as the
// dialog's steps have always done.
#include "ORVA/RamDumpScripts.h"

#include "Cores/services/logging/Logging.h"
#include "Platform/Paths.h"
#include "Platform/UserNotifier.h"

#include <filesystem>
#include <fstream>

namespace {

// Builds the debugger's script, configuration and batch file from templates in the program folder
// and puts them in the home. GenCmmFile and GenT32File send each template line through CmmLine or
// T32Line by way of RewriteLines, which replaces lines with known beginnings and keeps the rest.
// GenRunBatFile copies its template, has GenT32File write the configuration, then appends the line
// naming both generated files. GenCmmFile therefore belongs before it, as the source of the script
// path. The log lines carry CRamDumpDlg as their class.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

void ShowNotExist(const std::string& path) {
    Platform::ShowMessage(Platform::FormatText("File %s is not exist!", path.c_str()));
}

void LogOpenFailed(const char* location, bool capital, const std::string& path) {
    if (capital)
        Logging::Log(LOG_WARN, location, "Open file %s failed!", path.c_str());
    else
        Logging::Log(LOG_WARN, location, "open file %s failed!", path.c_str());
}

// Copies template to output line by line through change; false (after the WARN line) when
// either file cannot be opened. location names the caller, capital the spelling of its line.
template <typename Change>
bool RewriteLines(const std::string& templatePath, const std::string& outputPath,
                  const char* location, bool capital, Change change) {
    // The template is opened before the output is truncated, so an unreadable template leaves an
    // earlier output file untouched.
    std::ifstream in(templatePath, std::ios::binary);
    if (!in) {
        LogOpenFailed(location, capital, templatePath);
        return false;
    }
    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    if (!out) {
        LogOpenFailed(location, capital, outputPath);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Binary mode leaves the CR of a CRLF line in place, and getline removes only the line
        // feed: "SYS=x\r\n" arrives as "SYS=x\r" and is written as "SYS=x\n". A last line without
        // a line feed gains one.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out << change(line) << '\n';
    }
    // The flush brings out write errors, such as a full disk, while they can still be returned.
    // This failure logs nothing here.
    return static_cast<bool>(out.flush());
}

} // namespace

CRamDumpScripts::CRamDumpScripts(std::string programFolder, std::string homeFolder)
    : m_programFolder(std::move(programFolder)), m_homeFolder(std::move(homeFolder)) {}

// Prefixes are matched case-sensitively at the very start of the line, so an indented command
// passes through unchanged.
std::string CRamDumpScripts::CmmLine(const std::string& line, const std::string& programFolder,
                                     const std::string& dumpPath, const std::string& axfPath) {
    if (StartsWith(line, "TASK.CONFIG"))
        return "TASK.CONFIG " + Platform::JoinPath(programFolder, "freertos/freertos.t32") +
               " 0 0x400; load FreeRTOS awareness";
    if (StartsWith(line, "MENU.ReProgram"))
        return "MENU.ReProgram " + Platform::JoinPath(programFolder, "freertos/freertos.men") +
               "; load FreeRTOS menu";
    if (StartsWith(line, "data.load.binary")) {
        // The text from the last blank on keeps the template's load address.
        const size_t blank = line.find_last_of(' ');
        // substr starts at the blank itself. With dump /d/a.bin, "data.load.binary old.bin 0x100"
        // becomes "data.load.binary /d/a.bin  0x100", with two blanks before the address. A line
        // without a blank has no address to keep, and the npos test avoids a substr that would
        // throw.
        return "data.load.binary " + dumpPath + " " +
               (blank == std::string::npos ? std::string() : line.substr(blank));
    }
    if (StartsWith(line, "data.load.elf"))
        return "data.load.elf " + axfPath + " /noclear";
    return line;
}

std::string CRamDumpScripts::T32Line(const std::string& line, const std::string& tempFolder,
                                     const std::string& installFolder) {
    if (StartsWith(line, "TMP="))
        return "TMP=" + tempFolder;
    if (StartsWith(line, "SYS="))
        return "SYS=" + installFolder;
    // A folder such as C:\T32 gives C:\T32\pdf, while /opt/t32 gives /opt/t32/pdf.
    if (StartsWith(line, "HELP=")) {
        // The help folder in the installation's own separator.
        const char separator = installFolder.find('\\') != std::string::npos ? '\\' : '/';
        return "HELP=" + installFolder + separator + "pdf";
    }
    return line;
}

// Takes the first "bin" that is a whole component. In /opt/binutils/bin/t32 the match at 5 is
// followed by "u" and skipped; the one at 14 has separators on both sides, so the result is
// /opt/binutils.
std::string CRamDumpScripts::T32InstallFolder(const std::string& t32Path) {
    for (size_t at = t32Path.find("bin"); at != std::string::npos;
         at = t32Path.find("bin", at + 1)) {
        // at > 0 keeps at - 1 from wrapping when the path itself begins with "bin".
        const bool startsComponent = at > 0 && (t32Path[at - 1] == '/' || t32Path[at - 1] == '\\');
        const size_t end = at + 3;
        const bool endsComponent =
            end == t32Path.size() || t32Path[end] == '/' || t32Path[end] == '\\';
        if (startsComponent && endsComponent)
            return t32Path.substr(0, at - 1);
    }
    return std::string();
}

std::string CRamDumpScripts::RunLine(const std::string& t32Path, const std::string& configPath,
                                     const std::string& scriptPath) {
    return "\"" + t32Path + "\" -c " + configPath + " -s " + scriptPath + "\n";
}

// Names a file in the same RamDump folder that CopyAxfFile fills. The path is only built; whether
// the file exists is not tested.
std::string CRamDumpScripts::DefaultDumpPath() const {
    return Platform::JoinPath(m_homeFolder, "RamDump/RamDumpData.bin");
}

bool CRamDumpScripts::CopyAxfFile(const std::string& axfPath, std::string& copy) const {
    namespace fs = std::filesystem;
    const fs::path folder = Platform::JoinPath(m_homeFolder, "RamDump");
    const fs::path target = folder / fs::path(axfPath).filename();
    std::error_code ec;
    // An error here is not examined on its own, since the next calls reuse ec. A folder that could
    // not be made shows up as a failed copy.
    fs::create_directories(folder, ec);
    // A file already in the folder is its own copy.
    if (!fs::equivalent(axfPath, target, ec))
        fs::copy_file(axfPath, target, fs::copy_options::overwrite_existing, ec);
    // When the source is already the target, no copy runs and ec is clear; the second test then
    // still rejects something that is not a regular file, such as a directory.
    if (ec || !fs::is_regular_file(target)) {
        Platform::ShowMessage(
            Platform::FormatText("Copy file %s to %s failed!", axfPath.c_str(), target.c_str()));
        return false;
    }
    // Assigned last because OnOK passes one string as both axfPath and copy. Setting it earlier
    // would change the source path while it is still needed.
    copy = target.string();
    return true;
}

bool CRamDumpScripts::GenCmmFile(const std::string& axfPath, const std::string& dumpPath,
                                 std::string& scriptPath) const {
    const std::string templatePath = Platform::JoinPath(m_programFolder, "zr530_tpl.cmm");
    scriptPath = Platform::JoinPath(m_homeFolder, "zr530.cmm");
    // A missing template is shown to the user, whereas one that exists but cannot be opened is
    // only logged by RewriteLines. scriptPath is set in either case, so a filled path does not
    // mean success.
    if (!std::filesystem::exists(templatePath)) {
        ShowNotExist(templatePath);
        return false;
    }
    return RewriteLines(
        templatePath, scriptPath, LOG_LOCATION("CRamDumpDlg", "GenCmmFile"), true,
        [&](const std::string& line) { return CmmLine(line, m_programFolder, dumpPath, axfPath); });
}

bool CRamDumpScripts::GenT32File(const std::string& t32Path, std::string& configPath) const {
    const std::string templatePath = Platform::JoinPath(m_programFolder, "RamDump2RamLog.t32");
    configPath = Platform::JoinPath(m_homeFolder, "NewRamDump2RamLog.t32");
    if (!std::filesystem::exists(templatePath)) {
        ShowNotExist(templatePath);
        return false;
    }
    const std::string tempFolder = Platform::JoinPath(m_homeFolder, "temp");
    const std::string installFolder = T32InstallFolder(t32Path);
    return RewriteLines(
        templatePath, configPath, LOG_LOCATION("CRamDumpDlg", "GenT32File"), false,
        [&](const std::string& line) { return T32Line(line, tempFolder, installFolder); });
}

bool CRamDumpScripts::GenRunBatFile(const std::string& t32Path, const std::string& scriptPath,
                                    std::string& batchPath) const {
    const std::string templatePath = Platform::JoinPath(m_programFolder, "RunT32.batm");
    batchPath = Platform::JoinPath(m_homeFolder, "RunT32.bat");
    std::error_code ec;
    // Overwriting starts each run from the bare template. Otherwise the append below would add one
    // more start line per run.
    std::filesystem::copy_file(templatePath, batchPath,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpDlg", "GenRunBatFile"),
                     "Copy file %s to %s failed!", templatePath.c_str(), batchPath.c_str());
        return false;
    }
    std::string configPath;
    // configPath is assigned before GenT32File can fail, so the log line can name the file. On
    // failure the batch file stays behind without its start line.
    if (!GenT32File(t32Path, configPath)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpDlg", "GenRunBatFile"),
                     "Generate %s file failed", configPath.c_str());
        return false;
    }
    // Append mode keeps the template bytes just copied; opening for plain output would discard
    // them.
    std::ofstream out(batchPath, std::ios::binary | std::ios::app);
    if (!out) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CRamDumpDlg", "GenRunBatFile"), "open file %s failed!",
                     batchPath.c_str());
        return false;
    }
    out << RunLine(t32Path, configPath, scriptPath);
    return static_cast<bool>(out.flush());
}
