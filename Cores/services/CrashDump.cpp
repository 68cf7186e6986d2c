// Crash reports of failed threads, on demand and of unhandled exceptions, and the spare file.
// One lock serialises every report and the spare file, so two threads failing at once write
// whole reports one after the other; message boxes are shown after the lock is released, so a
// box waiting for the UI thread never holds up a failure on the UI thread itself.
#include "Cores/services/CrashDump.h"

#include "Cores/services/Process.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/CrashGuard.h"
#include "Platform/Format.h"
#include "Platform/Paths.h"
#include "Platform/Thread.h"
#include "Platform/Time.h"
#include "Platform/UserNotifier.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

#ifndef ORVA_PRODUCT_VERSION
// Lets the code build when the build settings supply no version. The value ends up in the report
// text and in the dump file names.
#define ORVA_PRODUCT_VERSION ""
#endif

namespace {

// 200 blocks of 1024 bytes. A shorter report written into the spare file is followed by a cut to
// its real length.
constexpr off_t kSpareFileSize = 204800;
constexpr const char* kSpareFileName = "ORVA_TempMiniDump.dmp";
constexpr const char* kTempFolder = "temp";
constexpr const char* kCaption = "ORVA";
constexpr const char* kHandledLocation = LOG_LOCATION("CrashDump", "ORVA_MiniDump_Handled");
constexpr const char* kUnhandledLocation = "ORVA_MiniDump_Unhandled :";

// The two mutexes are taken one after the other, not nested, so no lock order between them has to
// be kept. Code that holds mutex must not call DumpFolder, which takes configMutex and runs the
// provider.
struct DumpState {
    std::mutex mutex; // reports, the texts and the spare file
    std::string message;
    std::string dumpPath;
    std::string unhandledPath;
    std::string sparePath;
    std::string version;
    // -1 means that no spare file is ready: not created yet, already used up, or deleted.
    int spareFd = -1;

    std::mutex configMutex; // what later parts of the system install
    CrashDump::LoggingPathProvider provider;
    std::string mailbox;
    CrashDump::ShellOpener opener;
};

// Built on first use, and only once even when threads race for it, so a report made while other
// globals are still being constructed finds a valid state.
DumpState& State() {
    static DumpState state;
    return state;
}

// The error code is printed in hexadecimal: errno 13 shows as 0xD.
std::string CreateFailText(const std::string& path, int error) {
    return Platform::FormatText("Create the dump file fail! File path: %s, ErrCode is: 0x%X",
                                path.c_str(), static_cast<unsigned>(error));
}

// write may take only part of the data. With 10 bytes of which 4 are accepted, done becomes 4 and
// the next round offers the remaining 6. error is set only on failure.
bool WriteAll(int fd, const std::string& data, int& error) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            // A signal that interrupted the call before it wrote anything is no failure; the same
            // bytes are offered again.
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

// Creates path anew holding data. When createFailBox is given, a file that cannot be created
// adds the user's message there.
bool WriteNewFile(const std::string& path, const std::string& data, int& error,
                  std::vector<std::string>* createFailBox) {
    // O_TRUNC replaces an earlier report of the same name, so two failures with the same version
    // and context leave only the later one. O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile, such as xdg-open.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno;
        if (createFailBox)
            createFailBox->push_back(CreateFailText(path, error));
        return false;
    }
    bool ok = WriteAll(fd, data, error);
    // close stands first in the condition so the descriptor is released even after a failed write.
    // It can itself report a late write error, but that must not replace the error of an earlier
    // failure.
    if (close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    return ok;
}

// Gives the id alone, or the id with the name behind it, as in "1234 (Reader)", when the thread
// has a name. It describes the calling thread, so it has to run on the thread that failed.
std::string ThreadText() {
    std::string text = std::to_string(Platform::CurrentThreadId());
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0')
        text += std::string(" (") + name + ")";
    return text;
}

// The text report. context and exceptionText are left out when null.
std::string BuildReport(const std::string& version, const char* context,
                        const std::string* exceptionText, const std::string& backtrace) {
    SYSTEMTIME now{};
    Platform::GetLocalTime(now);
    std::string report = "ORVA crash report\n";
    report += "Product: ORVA " + version + "\n";
    report +=
        Platform::FormatText("Time: %04u-%02u-%02u %02u:%02u:%02u.%03u\n", now.wYear, now.wMonth,
                             now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    report += "Process: " + std::to_string(getpid()) + "\n";
    report += "Thread: " + ThreadText() + "\n";
    if (context)
        report += std::string("Context: ") + context + "\n";
    if (exceptionText)
        report += "Exception: " + *exceptionText + "\n";
    // The backtrace is passed in because callers capture it before they wait for the report lock.
    report += "Backtrace:\n" + backtrace;
    return report;
}

// The suffix brings its own underscore. Version "2.1" with "_Unhandled" gives
// "ORVA_2.1_Minidump_Unhandled.dmp", and an empty suffix gives "ORVA_2.1_Minidump.dmp".
std::string DumpFileName(const std::string& version, const std::string& suffix) {
    return "ORVA_" + version + "_Minidump" + suffix + ".dmp";
}

std::string ParentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/home/u/temp/a.dmp" gives "/home/u/temp"; a bare file name has no folder and gives an empty
    // string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Logs and shows each text in turn.
void Tell(const char* location, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        // Logged before the box appears, so the text is in the log even while the box waits for an
        // answer. The "%s" keeps percent signs in paths from being read as format codes.
        Logging::Log(LOG_ERROR, location, "%s", text.c_str());
        Platform::ShowMessage(text, kCaption, Platform::MB_OK);
    }
}

// Last resort of the catch blocks. It takes the report lock itself, which works because unwinding
// has released the caller's lock before the handler runs; calling it with that lock held would
// deadlock. It swallows a further exception, since one leaving a noexcept function ends the
// process.
void TellFatal(const char* location, const char* text) noexcept {
    try {
        {
            std::lock_guard<std::mutex> lock(State().mutex);
            State().message = text;
        }
        Tell(location, {text});
    } catch (...) {
        // Nothing is left to tell the user with.
    }
}

// Used when no opener is installed. A failed start is only logged, so the report that led here
// still counts as done.
void OpenWithDesktop(const std::string& target) {
    int error = 0;
    // Nobody waits for it; the handle going now still has it reaped once it ends.
    if (!SpawnProcess({"xdg-open", target}, std::string(), false, error))
        Logging::Log(LOG_WARN, LOG_LOCATION("CrashDump", "OpenWithDesktop"),
                     "Cannot start xdg-open for %s: %d", target.c_str(), error);
}

// Tries the dump folder first and the spare file second. The texts for the user are collected in
// boxes under the lock and shown after it is released. The result is 1 whether or not a report
// could be saved.
long HandledReport(const std::string& exceptionText, const char* contextWord) noexcept {
    try {
        const std::string context = contextWord ? contextWord : "";
        // Asked for before the lock is taken, because the provider is outside code: it may be slow
        // or may call LastMessage, which needs the same lock.
        const std::string folder = CrashDump::DumpFolder();
        const std::string backtrace = Platform::CurrentBacktrace();
        std::vector<std::string> boxes;
        // Stays empty until a named report is complete. The choice of the closing message, the
        // update of dumpPath and the log line below depend on it.
        std::string savedAt;
        {
            DumpState& s = State();
            std::lock_guard<std::mutex> lock(s.mutex);
            // With version "2.1" and context "Reader" the name becomes
            // "ORVA_2.1_Minidump_Reader.dmp". A null context leaves a bare underscore before the
            // extension.
            const std::string name = DumpFileName(s.version, "_" + context);
            const std::string path = Platform::JoinPath(folder, name);
            const std::string report =
                BuildReport(s.version, context.c_str(), &exceptionText, backtrace);
            int error = 0;
            if (WriteNewFile(path, report, error, &boxes)) {
                savedAt = path;
                boxes.push_back("ORVA encounter a error! Please press Ctrl+S to export log and "
                                "send it to us, it will help us to improve the ORVA. Thank you "
                                "for cooperation.");
            } else {
                boxes.push_back(
                    Platform::FormatText("ORVA encounter a error in ORVA_MiniDump_%s_Handled(), "
                                         "Fail ErrCode: %d. We will write to temp file.",
                                         context.c_str(), error));
                if (s.spareFd >= 0) {
                    // The reserved blocks take the report even when the disk is full; the copy
                    // goes under the dump name, next to the spare file when the dump folder
                    // cannot take it.
                    const int fd = s.spareFd;
                    // Given up before it is used, so the spare serves a single failure. A later
                    // one finds -1 and takes the branch that reports the spare as unavailable.
                    s.spareFd = -1;
                    // Withdraws the spare from the fatal-signal report before this report is
                    // written into it, so that the two do not share one file.
                    Platform::SetFatalSparePath("");
                    bool spared = lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, report, error);
                    // Drops the unused rest of the reservation: a report of 3000 bytes shortens
                    // the 204800-byte file to 3000.
                    if (spared && ftruncate(fd, static_cast<off_t>(report.size())) != 0)
                        error = errno; // the report is whole; a zeroed tail stays behind it
                    // Closes the descriptor whatever happened before. A failure to close counts as
                    // a failed write, and then no copies are attempted.
                    if (close(fd) != 0 && spared) {
                        error = errno;
                        spared = false;
                    }
                    if (spared) {
                        // Second attempt at the usual place. Passing null keeps the user from
                        // getting the same "cannot create" message again.
                        if (WriteNewFile(path, report, error, nullptr)) {
                            savedAt = path;
                        } else {
                            const std::string beside =
                                Platform::JoinPath(ParentFolder(s.sparePath), name);
                            // When the dump folder is the temp folder, both paths are the same and
                            // have just failed, so a third attempt is skipped.
                            if (beside != path && WriteNewFile(beside, report, error, nullptr))
                                savedAt = beside;
                        }
                    }
                } else {
                    boxes.push_back(CreateFailText(s.sparePath, error));
                }
                if (!savedAt.empty())
                    boxes.push_back("ORVA encounter a error! We put to the temp dump file. Please "
                                    "press Ctrl+S to export log and send it to us. Thank you for "
                                    "cooperation.");
                else
                    boxes.push_back(
                        Platform::FormatText("ORVA encounter a fatal error in "
                                             "ORVA_TempMiniDump_%s_Handled(), will exit! Write "
                                             "MiniDump file Fail! ErrCode: %d",
                                             context.c_str(), error));
            }
            // A failed attempt leaves the earlier path in place, so LastDumpPath keeps naming the
            // last report that was saved.
            if (!savedAt.empty())
                s.dumpPath = savedAt;
            // boxes cannot be empty here, as success and failure each add a text. The last one is
            // also the last that Tell will show.
            s.message = boxes.back();
        }
        Logging::Log(LOG_ERROR, kHandledLocation, "Exception in %s: %s. Crash report: %s",
                     context.c_str(), exceptionText.c_str(),
                     savedAt.empty() ? "none" : savedAt.c_str());
        Tell(kHandledLocation, boxes);
    } catch (...) {
        TellFatal(kHandledLocation,
                  "Catch a fatal error when dump the minidump! Need close the ORVA!");
    }
    return 1;
}

// Unlike HandledReport it does not use the spare file. A saved report leads to the mail question
// and the opened folder; a failed one ends after its messages.
long UnhandledReport(const std::string& exceptionText) noexcept {
    try {
        const std::string folder = CrashDump::DumpFolder();
        const std::string backtrace = Platform::CurrentBacktrace();
        std::vector<std::string> boxes;
        std::string path;
        bool written = false;
        {
            DumpState& s = State();
            std::lock_guard<std::mutex> lock(s.mutex);
            path = Platform::JoinPath(folder, DumpFileName(s.version, "_Unhandled"));
            const std::string report = BuildReport(s.version, nullptr, &exceptionText, backtrace);
            int error = 0;
            written = WriteNewFile(path, report, error, &boxes);
            if (written)
                s.unhandledPath = path;
            else
                boxes.push_back(Platform::FormatText(
                    "ORVA encounter a fatal error in ORVA_MiniDump_Unhandled(), "
                    "will exit! Write MiniDump file Fail! ErrCode: %d",
                    error));
            // After a successful write there is no text yet, and the previous message stays until
            // the mail question replaces it.
            if (!boxes.empty())
                s.message = boxes.back();
        }
        Tell(kUnhandledLocation, boxes);
        // Without a file there is nothing to mail or to show in the folder.
        if (!written)
            return 1;

        std::string mailbox;
        CrashDump::ShellOpener opener;
        {
            // Copied so that the message box and the opener run without a lock. The setters can
            // then be called while the user is still deciding.
            std::lock_guard<std::mutex> lock(State().configMutex);
            mailbox = State().mailbox;
            opener = State().opener;
        }
        if (!opener)
            opener = OpenWithDesktop;
        if (!mailbox.empty()) {
            // This text becomes part of a mailto link, so its line breaks are written in
            // percent-encoded form.
            const std::string body =
                "The dmp file path: " + path +
                "%0a%0dIf no the .dmp file in the attachment, please help to add it as attachment "
                "manually. Thank you.%0a%0d如果邮件附件中没有.dmp文件, 请从上面的路径中手动添加它. "
                "谢谢.";
            const std::string link = "mailto:" + mailbox +
                                     "?subject=ORVA%20issue%20report%20unhandled&body=" + body +
                                     "&attach=" + path;
            const std::string question = Platform::FormatText(
                "Please send us the file '%s', it will help us improve ORVA. Thank you for your "
                "cooperation!\r\n请把弹出窗口中的'%s' 这个文件加到邮件附件中发送给我们, "
                "帮助我们改进ORVA, 谢谢.\r\nDo you want to send this file by e-mail?",
                path.c_str(), path.c_str());
            {
                // Stored before the box opens, so LastMessage already gives the question while the
                // user is reading it. The lock is released again before the wait.
                std::lock_guard<std::mutex> lock(State().mutex);
                State().message = question;
            }
            if (Platform::ShowMessage(question, kCaption, Platform::MB_YESNO) == Platform::IDYES)
                opener(link);
        }
        // Done whatever the answer was, and also when no mailbox is set, so the user can find the
        // file.
        opener(folder);
    } catch (...) {
        TellFatal(kUnhandledLocation, "Exception in ORVA_MiniDump_Unhandled(), it a fatal error!");
    }
    return 1;
}

// Adapts the argument order of the platform's handler to that of ORVA_MiniDump_Handled and drops
// its result.
void OnGuardedException(const char* contextWord, std::exception_ptr error) {
    ORVA_MiniDump_Handled(error, contextWord);
}

// Every guarded thread reports through this library from the moment it is loaded.
struct CHandlerInstaller {
    // Runs during the library's static initialisation. It only registers a function and does not
    // touch DumpState, which is built at the first report.
    CHandlerInstaller() { Platform::SetExceptionHandler(&OnGuardedException); }
} g_handlerInstaller;

} // namespace

// May be called again: texts and paths are cleared, and an open spare descriptor is closed before
// a new one is made. The folder is fetched before the lock, as the provider must not run under it.
extern "C" int ORVA_CreateDumpTempFile() {
    try {
        const std::string folder = CrashDump::DumpFolder();
        DumpState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.message.clear();
        s.dumpPath.clear();
        s.unhandledPath.clear();
        s.sparePath.clear();
        s.version.clear();
        if (s.spareFd >= 0) {
            close(s.spareFd);
            s.spareFd = -1;
        }
        s.version = ORVA_PRODUCT_VERSION;
        const std::string temp = Platform::JoinPath(Platform::HomeFolder(), kTempFolder);
        s.sparePath = Platform::JoinPath(temp, kSpareFileName);

        // Set up before the spare file is attempted, so fatal signals are still reported when this
        // function goes on to return 0.
        Platform::InstallFatalSignalHandlers();
        Platform::SetFatalReportPath(
            Platform::JoinPath(folder, DumpFileName(s.version, "_Unhandled")));
        // The spare is not offered to the fatal-signal report until its space is reserved further
        // down.
        Platform::SetFatalSparePath("");

        std::error_code ec;
        // The error_code form does not throw for a file system error. A folder that could not be
        // made shows up as a failed open on the next step.
        std::filesystem::create_directories(temp, ec);
        const int fd = open(s.sparePath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CrashDump", "ORVA_CreateDumpTempFile"),
                         "Cannot create %s, errno %d", s.sparePath.c_str(), errno);
            return 0;
        }
        // Claims real disk blocks, where merely setting the length could leave a sparse file that
        // fails on a full disk. It returns its error code instead of setting errno, which is why
        // error is logged here.
        const int error = posix_fallocate(fd, 0, kSpareFileSize);
        if (error != 0) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CrashDump", "ORVA_CreateDumpTempFile"),
                         "Cannot reserve %s, errno %d", s.sparePath.c_str(), error);
            close(fd);
            return 0;
        }
        // Published only once the reservation has succeeded; on the failure paths above spareFd
        // stays -1 and HandledReport does without a spare.
        s.spareFd = fd;
        Platform::SetFatalSparePath(s.sparePath);
        return 1;
    } catch (...) {
        return 0;
    }
}

// The path is kept after the spare has been used, so the file can still be deleted then. Called
// before ORVA_CreateDumpTempFile, or a second time when the file is gone, it returns 0.
extern "C" int ORVA_DeleteDumpTempFile() {
    try {
        DumpState& s = State();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.spareFd >= 0) {
            close(s.spareFd);
            s.spareFd = -1;
        }
        // Withdrawn before the unlink, so a fatal report is not directed to a file that is being
        // removed.
        Platform::SetFatalSparePath("");
        if (s.sparePath.empty())
            return 0;
        return unlink(s.sparePath.c_str()) == 0 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// The text is turned into a std::string before HandledReport's own try block is entered, and that
// may throw. The outer try catches it, so no exception leaves through the C interface.
extern "C" long ORVA_MiniDump_Handled(const char* exceptionText, const char* contextWord) {
    try {
        return HandledReport(exceptionText ? exceptionText : "no exception information",
                             contextWord);
    } catch (...) {
        TellFatal(kHandledLocation,
                  "Catch a fatal error when dump the minidump! Need close the ORVA!");
        return 1;
    }
}

// Describing the exception happens outside HandledReport, so a failure there needs this handler of
// its own.
long ORVA_MiniDump_Handled(std::exception_ptr error, const char* contextWord) {
    try {
        return HandledReport(Platform::DescribeException(error), contextWord);
    } catch (...) {
        TellFatal(kHandledLocation,
                  "Catch a fatal error when dump the minidump! Need close the ORVA!");
        return 1;
    }
}

// Records the calling thread without context or exception text. There is no fallback to the spare
// file, and a successful call shows no box, because only a failure puts a text into boxes.
extern "C" long ORVA_CreateMiniDump() {
    try {
        const std::string folder = CrashDump::DumpFolder();
        const std::string backtrace = Platform::CurrentBacktrace();
        std::vector<std::string> boxes;
        bool written = false;
        {
            DumpState& s = State();
            std::lock_guard<std::mutex> lock(s.mutex);
            const std::string path = Platform::JoinPath(folder, DumpFileName(s.version, ""));
            int error = 0;
            // BuildReport runs under the lock because it reads the version, which
            // ORVA_CreateDumpTempFile may be resetting on another thread.
            written = WriteNewFile(path, BuildReport(s.version, nullptr, nullptr, backtrace), error,
                                   &boxes);
            if (written)
                s.dumpPath = path;
            if (!boxes.empty())
                s.message = boxes.back();
        }
        Tell("ORVA_CreateMiniDump :", boxes);
        // Here 0 means success, while the handled and unhandled reports return 1 in both cases.
        return written ? 0 : -1;
    } catch (...) {
        TellFatal("ORVA_CreateMiniDump :",
                  "Catch a fatal error when dump the minidump! Need close the ORVA!");
        return -1;
    }
}

// A null text is replaced before the string is built, since constructing a std::string from a null
// pointer is undefined.
extern "C" long ORVA_MiniDump_Unhandled(const char* exceptionText) {
    try {
        return UnhandledReport(exceptionText ? exceptionText : "no exception information");
    } catch (...) {
        TellFatal(kUnhandledLocation, "Exception in ORVA_MiniDump_Unhandled(), it a fatal error!");
        return 1;
    }
}

long ORVA_MiniDump_Unhandled(std::exception_ptr error) {
    try {
        return UnhandledReport(Platform::DescribeException(error));
    } catch (...) {
        TellFatal(kUnhandledLocation, "Exception in ORVA_MiniDump_Unhandled(), it a fatal error!");
        return 1;
    }
}

namespace CrashDump {

// Takes effect with the next DumpFolder call; a report that has already copied the old provider
// finishes with it.
void SetLoggingPathProvider(LoggingPathProvider provider) {
    std::lock_guard<std::mutex> lock(State().configMutex);
    State().provider = std::move(provider);
}

void SetSupportMailbox(const std::string& mailbox) {
    std::lock_guard<std::mutex> lock(State().configMutex);
    State().mailbox = mailbox;
}

void SetShellOpener(ShellOpener opener) {
    std::lock_guard<std::mutex> lock(State().configMutex);
    State().opener = std::move(opener);
}

// The provider is called on a copy after configMutex is released, so it may call the setters here
// without deadlock. Callers must not hold the report lock.
std::string DumpFolder() {
    LoggingPathProvider provider;
    {
        std::lock_guard<std::mutex> lock(State().configMutex);
        provider = State().provider;
    }
    std::string folder;
    if (provider) {
        try {
            folder = provider();
        } catch (...) {
            // An exception counts as no answer, so a broken provider sends reports to the temp
            // folder and does not stop them.
            folder.clear();
        }
    }
    // "/data/run//" becomes "/data/run". The size test leaves a lone "/" as it is, so trimming
    // cannot turn an answer into an empty one.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.empty()) {
        // Never the filesystem root: without a run folder, reports go beside the spare file.
        folder = Platform::JoinPath(Platform::HomeFolder(), kTempFolder);
        // The result is ignored on purpose of this call: if the folder is still missing, opening
        // the report file fails and gives the error to show.
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    return folder;
}

// Returns a copy made under the lock, so the caller's string is unaffected by later reports. The
// call waits while a report is being written.
std::string LastDumpPath() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().dumpPath;
}

// Can be called while a message box is open, because the report lock is released before boxes are
// shown.
std::string LastMessage() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().message;
}

} // namespace CrashDump
