// 7-Zip through its command line, run as a child with a time limit; path helpers.
#include "Cores/services/GeneralServices.h"

#include "Cores/services/FileSys.h"
#include "Cores/services/Process.h"
#include "Cores/services/logging/Logging.h"

#include "Platform/UserNotifier.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Finds 7-Zip, runs it as a child with a time limit and turns the outcome into small negative
// codes. Packing and unpacking both look up the program, build an argument vector and pass it to
// the vector form of ExecuteCommandLine, which spawns, waits and kills on timeout; the string form
// splits its text and ends in the same place. The rest answers questions about paths and the
// locale.
bool IsExecutable(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Builds text for the log, not for running: quotes inside an argument are not escaped. {"7z", "a
// b"} becomes 7z "a b".
std::string Joined(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty())
            line += ' ';
        line += arg.find_first_of(" \t") == std::string::npos ? arg : Quoted(arg);
    }
    return line;
}

// A wait cursor for as long as the command runs.
class CWaitCursor {
public:
    CWaitCursor() { Platform::BeginWaitCursor(); }
    ~CWaitCursor() { Platform::EndWaitCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

} // namespace

std::string CGeneralServices::FindArchiver() {
    static const char* const kNames[] = {"7z", "7zz"};
    const std::string programFolder = FileSys::GetModuleDir();
    if (!programFolder.empty())
        for (const char* name : kNames)
            if (IsExecutable(programFolder + "/" + name))
                return programFolder + "/" + name;
    const char* path = std::getenv("PATH");
    if (path == nullptr)
        return std::string();
    // The names are the outer loop, so a 7z in the last PATH folder still wins over a 7zz in the
    // first.
    for (const char* name : kNames) {
        std::string folders = path;
        size_t start = 0;
        while (start <= folders.size()) {
            const size_t end = folders.find(':', start);
            // Without a further colon the length is npos and the rest is taken. "/a::/b" gives
            // "/a", "" and "/b"; the empty one is skipped, not read as the current folder.
            std::string folder =
                folders.substr(start, end == std::string::npos ? end : end - start);
            if (!folder.empty() && IsExecutable(folder + "/" + name))
                return folder + "/" + name;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return std::string();
}

int CGeneralServices::ArchiveFiles(const std::string& source, const std::string& archive,
                                   uint32_t ms) {
    struct stat st;
    // lstat also sees a dangling link under the archive's name. An old archive must go first
    // because the 7-Zip command "a" adds to an existing one.
    if (::lstat(archive.c_str(), &st) == 0 && !FileSys::RmFile(archive))
        return -1;
    const std::string program = FindArchiver();
    if (program.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CGeneralServices", "ArchiveFiles"),
                     "Archive application <7z.exe> does not exist.");
        return -2;
    }
    // After "--" a name that starts with '-' is a name, not a switch.
    return ExecuteCommandLine({program, "a", "--", archive, source}, ms) == 0 ? 0 : -3;
}

int CGeneralServices::ExtractArchivedFiles(const std::string& archive, const std::string& folder,
                                           uint32_t ms) {
    if (!IsExistingDirectory(folder) && !FileSys::MkDir(folder))
        return -1;
    const std::string program = FindArchiver();
    if (program.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CGeneralServices", "ExtractArchivedFiles"),
                     "Archive application <7z.exe> does not exist.");
        return -2;
    }
    // The -o switch takes its folder without a space, so both share one argument. With -y and -aoa
    // 7-Zip asks no questions, which matters as its standard input is /dev/null. Start failure,
    // timeout and bad exit all become -3.
    return ExecuteCommandLine({program, "e", "-o" + folder, "-y", "-aoa", "--", archive}, ms) == 0
               ? 0
               : -3;
}

int CGeneralServices::ExecuteCommandLine(const std::string& commandLine, uint32_t ms,
                                         const std::string& folder) {
    std::vector<std::string> argv = SplitCommandLine(commandLine, true);
    if (argv.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CGeneralServices", "ExecuteCommandLine"),
                     "Command-line execution failed! Command-line: %s,  Error-code: %d",
                     commandLine.c_str(), ENOENT);
        return -1;
    }
    return ExecuteCommandLine(argv, ms, folder);
}

int CGeneralServices::ExecuteCommandLine(const std::vector<std::string>& argv, uint32_t ms,
                                         const std::string& folder) {
    CWaitCursor cursor;
    int error = 0;
    std::shared_ptr<CProcessHandle> process = SpawnProcess(argv, folder, true, error);
    if (!process) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CGeneralServices", "ExecuteCommandLine"),
                     "Command-line execution failed! Command-line: %s,  Error-code: %d",
                     Joined(argv).c_str(), error);
        return -1;
    }
    if (!process->Wait(ms)) {
        process->Terminate();
        process->Wait(0xFFFFFFFFu); // SIGKILL is not refused; reap it now
        return -2;
    }
    // Wait returned true, so the exit code is final. A child killed by a signal reports 128 plus
    // the signal number and so lands in -3 too.
    return process->ExitCode() == 0 ? 0 : -3;
}

bool CGeneralServices::IsExistingDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CGeneralServices::IsChineseUi() {
    static const bool chinese = [] {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = std::getenv(name);
            // The first variable that is set and not empty decides: LC_ALL=en_US with LANG=zh_CN
            // gives false. The checks run left to right, so a short value is not read past its
            // end. zh_TW.UTF-8 matches, zho does not.
            if (value && *value)
                return value[0] == 'z' && value[1] == 'h' &&
                       (value[2] == '\0' || value[2] == '_' || value[2] == '.' || value[2] == '@');
        }
        return false;
    }();
    return chinese;
}

bool CGeneralServices::GetFileNameFromPath(const std::string& path, std::string& fileName,
                                           std::string& error) {
    error.clear();
    size_t at = path.rfind('\\');
    if (at == std::string::npos)
        at = path.rfind('/');
    if (at == std::string::npos) {
        error = "Invalid file path: \"" + path + "\".";
        return false;
    }
    // For /a/b.txt the separator is at 2 and the name starts at 3. A path ending in the separator
    // succeeds with an empty name; on the failure above, fileName keeps its old value.
    fileName = path.substr(at + 1);
    return true;
}
