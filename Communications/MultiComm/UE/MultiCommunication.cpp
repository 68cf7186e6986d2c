// The links' port handling and the receive dump.
#include "Communications/MultiComm/UE/MultiCommunication.h"

#include "Communications/CommLog.h"
#include "Cores/messaging/Imc.h"
#include "Cores/services/XmlConfig.h"
#include "Communications/MultiComm/UE/SerialPortList.h"
#include "Platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the port of one device link and records the bytes it receives. A read counts itself as a
// port user, takes bytes from the port, passes them to OnBytesRead and the dump, then hands them
// to its caller. Closing first bars new users and wakes those inside, then waits for their count
// to reach zero before the port goes away. m_reconnectLock orders connecting and reconnecting and
// is taken before m_handleLock, which guards the port's state and path. The dump file has its own
// lock, m_dumpLock, so storing does not hold up port handling.
constexpr uint32_t kReadErrorPauseMs = 50;
constexpr int kReadPollSliceMs = 100; // a stop event set without a break is seen this soon
constexpr uint32_t kCloseSettleMs = 10;

// The recorder answers with the file it records into; empty while none is open.
std::string LogPathFromBus() {
    return CImc().GetLogFullPathName();
}

// The case of the extension does not matter: "A.BIN" counts as well as "a.bin".
bool HasBinExtension(const std::string& name) {
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold in a non-ASCII name.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".bin";
}

// Names of the regular files in folder for which keep() holds, in name order. A folder that
// cannot be read is logged and yields nothing to prune.
template <typename Keep> std::vector<std::string> ListFiles(const std::string& folder, Keep keep) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A failed increment sets ec and ends the loop, so the error is reported below and the names
    // gathered so far are dropped: nothing is pruned on the strength of half a listing.
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        // A separate error code keeps one entry that cannot be examined from ending the whole
        // listing.
        if (!it->is_regular_file(fec))
            continue;
        const std::string name = it->path().filename().string();
        if (keep(name))
            names.push_back(name);
    }
    if (ec) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CMultiCommunication", "ClearBinLogsFunc"),
                     "FindFirstFile() Fail! ErrCode: %d", ec.value());
        return {};
    }
    // Directory iteration has no defined order, and pruning deletes from the front of this list.
    std::sort(names.begin(), names.end());
    return names;
}

// Compares the spelling first, so "a/./b" matches "a/b" even when neither exists yet. For existing
// files the file system decides, which also finds the same file behind a symbolic link.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::path(a).lexically_normal() == fs::path(b).lexically_normal())
        return true;
    return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

} // namespace

// Shared by all links; null means that the bus is asked.
std::atomic<CMultiCommunication::LogPathSource> CMultiCommunication::ms_logPathSource{nullptr};

CMultiCommunication::CMultiCommunication(int device, int linkType)
    : m_nDevice(device), m_nLinkType(linkType) {
    m_nDumpFileCount =
        CXmlConfig::Instance()->GetAttributeInt("Common\\DumpFileCount", kDefaultDumpFileCount);
}

// The port goes first: a read stores its dump bytes while it counts as a port user, so once
// CloseHandle returns no such read can open a dump file again behind CloseDumpFile.
CMultiCommunication::~CMultiCommunication() {
    CloseHandle(__FILE__, __LINE__);
    CloseDumpFile(false);
}

void CMultiCommunication::SetLogPathSource(LogPathSource source) {
    ms_logPathSource.store(source);
}

// The wake stays set until a read consumes it or a successful open clears it, so a break asked
// between two reads ends the next one.
void CMultiCommunication::BreakRead() {
    m_readWake.Set();
}

// Reports closed as soon as closing starts, although the descriptor may still be open while users
// leave.
bool CMultiCommunication::IsOpen() {
    std::lock_guard<std::mutex> lock(m_handleLock);
    return m_hComm.IsOpen() && !m_closing;
}

std::string CMultiCommunication::GetComPath() {
    std::lock_guard<std::mutex> lock(m_handleLock);
    return m_sComPath;
}

void CMultiCommunication::SetComPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_handleLock);
    m_sComPath = path;
}

bool CMultiCommunication::IsClosing() {
    std::lock_guard<std::mutex> lock(m_handleLock);
    return m_closing;
}

// The check and the count happen under one lock, so CloseHandle either sees this user or has
// already barred it. Each success needs one EndPortUse; PortUse pairs them.
bool CMultiCommunication::BeginPortUse() {
    std::lock_guard<std::mutex> lock(m_handleLock);
    if (!m_hComm.IsOpen() || m_closing)
        return false;
    ++m_portUsers;
    return true;
}

void CMultiCommunication::EndPortUse() {
    std::lock_guard<std::mutex> lock(m_handleLock);
    // notify_all, because two kinds of waiter share m_portIdle: the closing thread waiting for the
    // users, and other callers waiting for the close to end.
    if (--m_portUsers == 0)
        m_portIdle.notify_all();
}

// Must not be called by a thread that holds a PortUse itself: it would wait for its own count to
// drop.
void CMultiCommunication::CloseHandle(const char* file, int line) {
    std::unique_lock<std::mutex> lock(m_handleLock);
    if (m_closing) { // another thread closes it; wait for that
        m_portIdle.wait(lock, [&] { return !m_closing; });
        return;
    }
    if (!m_hComm.IsOpen())
        return;
    // Barring new users before waiting means the count can only fall. The wake is needed because a
    // read with no time limit would otherwise stay inside an idle port, and the wait releases the
    // lock so that users can leave.
    m_closing = true;
    m_closeWake.Set();
    m_portIdle.wait(lock, [&] { return m_portUsers == 0; });
    const int fd = m_hComm.Fd();
    // An exception must not skip the steps below: with m_closing left set, BeginPortUse would
    // refuse for good and other closers would wait without end.
    try {
        if (const int err = m_hComm.Close())
            Logging::Log(LOG_FATAL, LOG_LOCATION("CMultiCommunication", "CloseHandle"),
                         "File: %s, Line: %d  CloseHandle Error -> ErrCode:%4d, HANDLE: %0x", file,
                         line, err, static_cast<unsigned>(fd));
    } catch (const std::exception& e) {
        Logging::Log(LOG_FATAL, LOG_LOCATION("CMultiCommunication", "CloseHandle"),
                     "File: %s, Line: %d  CloseHandle Exception -> %s", file, line, e.what());
    }
    // Cleared after the last user has left, so none misses it, and before the port can be opened
    // again, so that the next port's reads and writes are not woken by an old close.
    m_closeWake.Clear();
    m_closing = false;
    m_portIdle.notify_all();
}

// Switching off drops the flag and leaves an open dump file open. Switching on prepares the
// folder; the file itself is created when the first bytes are stored or by CutDumpFile.
void CMultiCommunication::SetDumpRecv(bool on) {
    if (!on) {
        m_bRecording.store(false);
        return;
    }
    // StartDumpRecv
    const std::string folder = Platform::JoinPath(Platform::HomeFolder(), "RecvDump");
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The folder is checked instead of the result of create_directories, which is also false when
    // the folder already exists.
    if (!fs::is_directory(folder)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMultiCommunication", "StartDumpRecv"),
                     "CreateDirectory() fail! Errcode: %d, Path: %s", ec.value(), folder.c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_dumpLock);
        m_sDumpFolder = folder;
    }
    // Raised last, so that a read that sees recording on finds the dump folder already set.
    m_bRecording.store(true);
}

std::string CMultiCommunication::GetDumpFolder() {
    std::lock_guard<std::mutex> lock(m_dumpLock);
    return m_sDumpFolder;
}

std::string CMultiCommunication::GetDumpFilePath() {
    std::lock_guard<std::mutex> lock(m_dumpLock);
    return m_dumpFd >= 0 ? m_dumpFilePath : std::string();
}

// Applies from the next stored block on, also to the file now open.
void CMultiCommunication::SetDumpFileCut(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(m_dumpLock);
    m_dumpFileCut = bytes;
}

void CMultiCommunication::SetDumpFileCount(int count) {
    std::lock_guard<std::mutex> lock(m_dumpLock);
    m_nDumpFileCount = count;
}

int CMultiCommunication::GetDumpFileCount() {
    std::lock_guard<std::mutex> lock(m_dumpLock);
    return m_nDumpFileCount;
}

// The length is checked before a block is written, so a block is not split to meet the cut and a
// file may exceed it by one block. With the default cut of 104857601, a file of 104857600 bytes
// still takes a block of 4096 and is closed at 104861696 when the next block comes.
void CMultiCommunication::StoreDumpData(const uint8_t* data, int length) {
    if (!m_bRecording.load() || length <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_dumpLock);
    if (m_dumpFd >= 0 && m_dumpFileLength >= m_dumpFileCut)
        CloseDumpFd(false);
    // Without a file, for instance while no log is open, this block is not stored; the next one
    // tries again.
    if (m_dumpFd < 0 && !CreateNewDumpFile())
        return;
    size_t done = 0;
    // write may take less than it was given, so the rest is offered again. After an error the
    // lengths below count just the bytes that got out.
    while (done < static_cast<size_t>(length)) {
        const ssize_t n = ::write(m_dumpFd, data + done, static_cast<size_t>(length) - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CMultiCommunication", "StoreDumpData"),
                         "Write dump file %s failed! ErrCode: %d", m_dumpFilePath.c_str(), errno);
            break;
        }
        done += static_cast<size_t>(n);
    }
    m_dumpFileLength += done;
    m_nStoredSize.fetch_add(done);
}

void CMultiCommunication::CloseDumpFile(bool warnWhenNone) {
    std::lock_guard<std::mutex> lock(m_dumpLock);
    CloseDumpFd(warnWhenNone);
}

// m_dumpFilePath keeps the old name; GetDumpFilePath goes by the descriptor and reports an empty
// path once it is closed.
void CMultiCommunication::CloseDumpFd(bool warnWhenNone) {
    if (m_dumpFd >= 0) {
        ::close(m_dumpFd);
        m_dumpFd = -1;
        m_dumpFileLength = 0;
    } else if (warnWhenNone) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMultiCommunication", "CloseDevice"),
                     "Dump file was closed before call StopDumpRecv()");
    }
}

void CMultiCommunication::CutDumpFile() {
    if (!m_bRecording.load())
        return;
    std::lock_guard<std::mutex> lock(m_dumpLock);
    CloseDumpFd(false);
    // Index 0 gives the new file the plain log name without a number. If it cannot be created now,
    // the next stored block tries again.
    m_nDumpFileIndex = 0;
    m_nStoredSize.store(0);
    CreateNewDumpFile();
}

// Maps "/home/u/vantrace_data/run1.vtq" to "/home/u/RecvDump/run1.bin". Only whole path components
// are replaced, and an extension other than ".vtq" stays, so some logs map to their own path;
// CreateNewDumpFile checks for that.
std::string CMultiCommunication::ReplaceLogPath(const std::string& logPath) const {
    fs::path p(logPath);
    if (p.extension() == ".vtq")
        p.replace_extension(".bin");
    fs::path out;
    for (const fs::path& part : p)
        out /= part == "vantrace_data" ? fs::path("RecvDump") : part;
    return out.string();
}

// Runs under m_dumpLock, so a log path source must not call back into methods of this link that
// take that lock.
bool CMultiCommunication::CreateNewDumpFile() {
    const LogPathSource source = ms_logPathSource.load();
    const std::string logPath = source ? source() : LogPathFromBus();
    if (logPath.empty())
        return false;
    std::string path = ReplaceLogPath(logPath);
    // The first file of a series is "run1.bin", the next ones "run1_01.bin", "run1_02.bin" and so
    // on.
    if (m_nDumpFileIndex > 0) {
        const fs::path p(path);
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%02d.bin", m_nDumpFileIndex);
        path = (p.parent_path() / (p.stem().string() + suffix)).string();
    }
    // Advanced before the checks below, so an attempt that fails from here on also uses up its
    // number.
    ++m_nDumpFileIndex;
    // Opening with O_TRUNC would empty the log while it is being recorded.
    if (SameFile(path, logPath)) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CMultiCommunication", "CreateNewDumpFile"),
                     "Dump file %s is the log being recorded; no dump file written", path.c_str());
        return false;
    }

    // ClearBinLogsFunc takes the target folder from this path, so it is set first. Pruning comes
    // before opening, so the new file is not among the candidates.
    m_dumpFilePath = path;
    ClearBinLogsFunc();
    m_dumpFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // errno is saved at once, before the logging can change it.
    const int err = m_dumpFd < 0 ? errno : 0;
    m_dumpFileLength = 0;
    Logging::Log(LOG_INFO, LOG_LOCATION("CMultiCommunication", "CreateNewDumpFile"),
                 "Create dump file %s! ErrCode: %d, Path: %s",
                 m_dumpFd >= 0 ? "successed" : "failed", err, path.c_str());
    return m_dumpFd >= 0;
}

// Keeps fewer than the configured number of dump files, deleting in name order: every ".bin" in
// RecvDump, and, where dumps go beside logs in a log folder of the user's, only the files named
// after a log there ("<log title>.bin", "<log title>_NN.bin"), never a log itself.
void CMultiCommunication::ClearBinLogsFunc() {
    // Leaves room for the file about to be created: with a limit of 3 and files a, b and c, a is
    // deleted and two remain. A limit of zero or less deletes every listed file. A file that
    // cannot be deleted is still counted off, so no further file is deleted in its place.
    auto prune = [&](const std::string& folder, const std::vector<std::string>& names) {
        size_t count = names.size();
        for (const std::string& name : names) {
            if (count < static_cast<size_t>(std::max(m_nDumpFileCount, 0)) || count == 0)
                break;
            const std::string path = Platform::JoinPath(folder, name);
            if (::unlink(path.c_str()) != 0)
                Logging::Log(LOG_ERROR, LOG_LOCATION("CMultiCommunication", "ClearBinLogsFunc"),
                             "Delete %s failed! ErrCode: %d", path.c_str(), errno);
            --count;
        }
    };

    if (!m_sDumpFolder.empty())
        prune(m_sDumpFolder, ListFiles(m_sDumpFolder, HasBinExtension));

    // The second pass is for dumps written outside RecvDump. It is skipped when the target is
    // RecvDump itself, which has just been pruned.
    const std::string target = fs::path(m_dumpFilePath).parent_path().string();
    if (target.empty() || (!m_sDumpFolder.empty() && SameFile(target, m_sDumpFolder)))
        return;
    auto exists = [&](const std::string& name) {
        std::error_code ec;
        return fs::exists(Platform::JoinPath(target, name), ec);
    };
    auto isLog = [&](const std::string& title) {
        return exists(title + ".vtq") || exists(title + ".lif");
    };
    // T.bin is the dump of the log T.vtq; without T.vtq, T.lif makes it a log recorded under a
    // .bin name. T_NN.bin is a later dump of the log T.
    prune(target, ListFiles(target, [&](const std::string& name) {
              if (!HasBinExtension(name))
                  return false;
              const std::string title = name.substr(0, name.size() - 4);
              if (exists(title + ".vtq"))
                  return true;
              if (exists(title + ".lif"))
                  return false;
              // With "run.vtq" in the folder, "run_01.bin" passes: its title ends in an underscore
              // and digits, and "run" is a log. At least two digits are needed, so "run_1.bin" is
              // left alone.
              const size_t us = title.rfind('_');
              if (us == std::string::npos || us + 3 > title.size())
                  return false;
              for (size_t k = us + 1; k < title.size(); ++k)
                  if (!std::isdigit(static_cast<unsigned char>(title[k])))
                      return false;
              return isLog(title.substr(0, us));
          }));
}

// --- The port code both serial links share
// ----------------------------------------------------------------------------------

void CMultiCommunication::LogOpenFailure(const std::string& path, int err, bool failedToOpen,
                                         const PortLocations& at) {
    if (failedToOpen)
        Logging::Log(LOG_ERROR, at.connect, "Open %s Failed! ErrorCode: %d", path.c_str(), err);
    else // a port left open unconfigured would pass for connected at the next try
        Logging::Log(LOG_ERROR, at.connect, "InitDcb Failed! ErrorCode: %d", err);
}

// The lock is taken here and not in ConnectLocked, because Reconnect already holds this
// non-recursive mutex when it connects.
bool CMultiCommunication::ConnectDevice(const std::string& path, int baudRate) {
    std::lock_guard<std::mutex> lock(m_reconnectLock);
    return ConnectLocked(path, baudRate);
}

// The caller holds m_reconnectLock. A port already open at the path is kept as it is, and baudRate
// is not looked at then. Otherwise path and rate are stored before the open is tried, so that
// Reconnect can use them even after a failed connect.
bool CMultiCommunication::BeginConnect(const std::string& path, int baudRate,
                                       const PortLocations& at) {
    if (IsOpen() && GetComPath() == path) {
        m_bConnected.store(true);
        return true;
    }
    ClosePort();
    SetComPath(path);
    m_nBaudRate.store(baudRate);
    Logging::Log(LOG_INFO, at.connect, "Open %s", path.c_str());
    return false;
}

void CMultiCommunication::ClosePort() {
    if (!IsOpen())
        return;
    CloseHandle(__FILE__, __LINE__);
    Platform::SleepMs(kCloseSettleMs);
}

// Holds m_reconnectLock throughout, so ConnectDevice on another thread waits. Success is judged by
// whether the port is open, not by what ConnectLocked returns. Its own pauses add up to at most
// 100 + 10 * (15 + 5) = 300 ms, on top of the time ConnectLocked takes.
bool CMultiCommunication::Reconnect() {
    std::lock_guard<std::mutex> lock(m_reconnectLock);
    CloseHandle(__FILE__, __LINE__);
    Platform::SleepMs(100);
    const std::string path = GetComPath();
    const int baudRate = m_nBaudRate.load();
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (!IsOpen()) {
            Platform::SleepMs(15);
            ConnectLocked(path, baudRate);
        }
        if (IsOpen())
            return true;
        Platform::SleepMs(5);
    }
    return false;
}

// Each round checks the stop event, then a break, then tries to read, and waits only if nothing
// was there. Bytes that have already arrived are therefore returned even with waitMs 0.
bool CMultiCommunication::ReadPort(uint8_t* dest, size_t length, int* bytesRead,
                                   Platform::Event* stop, int waitMs, const PortLocations& at) {
    using Clock = std::chrono::steady_clock;
    if (bytesRead)
        *bytesRead = 0;
    // Held until return, so the port cannot be closed during the read or the wait. The object's
    // destructor gives it back on every way out.
    PortUse use(*this);
    if (!use) {
        Logging::Log(LOG_DEBUG, at.read, "Device %d - m_hComm is invalid!", m_nDevice);
        // The pause on failures keeps a reader that calls again at once from spinning.
        Platform::SleepMs(kReadErrorPauseMs);
        return false;
    }
    // Must come before the loop, where a read of 0 bytes is examined as a possible hang-up.
    if (length == 0)
        return true; // nothing asked for
    auto hungUp = [&] {
        Logging::Log(LOG_DEBUG, at.read, "Device %d - The port hung up!", m_nDevice);
        Platform::SleepMs(kReadErrorPauseMs);
        return false;
    };
    // With a negative waitMs this value is not used; the time check below is skipped.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (stop && stop->IsSet()) {
            Logging::Log(LOG_INFO, at.read, "Device %d - Will kill Thread!", m_nDevice);
            return false;
        }
        // A break asked before the bytes are taken wins over them: the reader first applies
        // what the break was for (a new stream mode), so no byte is read under the old one.
        if (m_readWake.IsSet()) {
            m_readWake.Clear();
            return true;
        }
        const ssize_t n = m_hComm.Read(dest, length);
        if (n > 0) {
            OnBytesRead(static_cast<uint32_t>(n));
            // Bytes received at the default rate are not dumped, even while recording is on.
            if (m_nBaudRate.load() != kDefaultBaudRate)
                StoreDumpData(dest, static_cast<int>(n));
            if (bytesRead)
                *bytesRead = static_cast<int>(n);
            return true;
        }
        const int err = n < 0 ? errno : 0;
        // Zero bytes or EIO alone do not prove a hang-up, so the port is asked. If it has not hung
        // up, zero bytes lead on to the wait, while EIO is handled as an error below.
        if ((n == 0 || err == EIO) && m_hComm.HasHungUp())
            return hungUp();
        if (n < 0 && err != EAGAIN) {
            Logging::Log(LOG_DEBUG, at.read,
                         "Device %d - Loop %d: ReadFile Error Code is not ERROR_IO_PENDING! "
                         "Err: 0x%X, bRes: %d",
                         m_nDevice, 0, static_cast<unsigned>(err), 0);
            Platform::SleepMs(kReadErrorPauseMs);
            return false;
        }
        // Waits are cut into slices so that the stop event, which does not wake the port, is
        // looked at regularly. A waitMs of 250 on a silent line gives waits of about 100, 100 and
        // 50 ms, then true with 0 bytes.
        int slice = kReadPollSliceMs;
        if (waitMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            slice = static_cast<int>(std::clamp<long long>(left, 0, slice));
            if (slice == 0)
                return true; // nothing came in time
        }
        // Ready and TimedOut both go round again: the next read shows whether bytes are there, and
        // the top of the loop checks stop and the deadline.
        switch (m_hComm.Wait(false, slice, {&m_closeWake, &m_readWake})) {
        case Platform::PortWait::Ready:
        case Platform::PortWait::TimedOut:
            break;
        case Platform::PortWait::Woken:
            // A close is checked before a break, so a read woken by both fails and leaves the port
            // quickly, without the pause: CloseHandle is waiting for it.
            if (m_closeWake.IsSet())
                return false;
            if (m_readWake.IsSet()) {
                m_readWake.Clear();
                // With stop set as well, the loop goes round and returns false at its top, so the
                // reader learns that it should end.
                if (!(stop && stop->IsSet()))
                    return true; // broken off: nothing read
            }
            break;
        case Platform::PortWait::HangUp:
            return hungUp();
        case Platform::PortWait::Error:
            Logging::Log(LOG_ERROR, at.read,
                         "Device %d - GetOverlappedResult return FALSE, ErrCode: %d", m_nDevice,
                         errno);
            Platform::SleepMs(kReadErrorPauseMs);
            return false;
        }
    }
}

// Does not count itself as a port user: the caller must hold a PortUse for the whole call, or
// CloseHandle could close the port beneath it. done counts the bytes the port accepted, also on
// failure.
int CMultiCommunication::WritePort(const uint8_t* data, size_t length, uint32_t timeoutMs,
                                   size_t& done) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    done = 0;
    while (done < length) {
        const ssize_t n = m_hComm.Write(data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN and a write of 0 bytes both mean that the port takes nothing now, and lead to the
        // wait.
        if (n < 0 && errno != EAGAIN)
            return errno;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The deadline is checked after a write was tried, so a timeout of 0 still sends what the
        // port accepts at once.
        const Platform::PortWait w =
            left > 0 ? m_hComm.Wait(true, static_cast<int>(left), {&m_closeWake})
                     : Platform::PortWait::TimedOut;
        if (w == Platform::PortWait::Ready)
            continue;
        if (w == Platform::PortWait::TimedOut) {
            m_hComm.Discard(false, true); // nothing of it stays queued
            return ETIMEDOUT;
        }
        // m_closeWake is the only handle passed to the wait, so Woken means a close. A hang-up or
        // a failed wait is reported as EIO.
        return w == Platform::PortWait::Woken ? ECANCELED : EIO;
    }
    return 0;
}

// The output strings are left unchanged when the port is not found.
bool CMultiCommunication::FindPortInfo(const std::string& path, std::string& name,
                                       std::string& driver, std::string& version,
                                       const PortLocations& at) {
    std::vector<std::string> names, drivers, versions;
    CSerialPortList::GetPortInfo(names, drivers, versions);
    if (names.empty()) {
        Logging::Log(LOG_ERROR, at.devInfo, "Can't get any COM port!");
        return false;
    }
    // The three lists run in parallel: one index gives the name, driver and version of the same
    // port.
    for (size_t i = 0; i < names.size(); ++i) {
        if (CSerialPortList::PathInName(names[i]) == path) {
            name = names[i];
            driver = drivers[i];
            version = versions[i];
            return true;
        }
    }
    return false;
}
