// The recorder's bus requests: start (with the resume of a paused file), pause, stop, clear,
// renaming and closing the online log, injected text lines and the queries.
#include "Cores/dispatch/Dispatcher.h"
#include "Cores/dispatch/KEVOMessage.h"
#include "Cores/messaging/Imc.h"
#include "Cores/services/FileSys.h"
#include "Logger/LoggerCore.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// Attempts Resume makes at opening the paused log; with the 10 ms sleep after each failure they
// span at least half a second, and the file lock is held all that time.
constexpr int kReopenAttempts = 50;
// The limit includes the closing zero byte, so OnLogStringMessage keeps at most 65534 bytes of
// text.
constexpr size_t kMaxTextPayload = 65535; // the payload length is 16-bit

// text cut to at most max bytes without splitting a UTF-8 sequence.
std::string CutAtCharacter(const std::string& text, size_t max) {
    if (text.size() <= max)
        return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx) the
    // cut would fall inside a character, so end moves back to that character's lead byte and the
    // whole character goes. With max 4 and "abc" followed by a two-byte character, text[4] is a
    // continuation byte, end becomes 3 and "abc" is returned.
    size_t end = max;
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

// Replies are written into the message object itself, so the sender finds them there. The return
// value is 0 for handled requests and for unknown ids alike; -1 marks a play control that was not
// forwarded or a clear request of another message type. No lock is held when the helpers are
// called, because m_fileLock and m_listLock are not recursive.
long CLoggerCore::OnMessageReceived(CMessage* pMsg) {
    switch (pMsg->GetMsgId()) {
    case IMC_GET_LOGFILENAMES:
        OnGetLogFileNames(pMsg);
        return 0;
    case IMC_UEVERSION: {
        auto* msg = static_cast<CMsgUEVersion*>(pMsg);
        // Versions of other devices are ignored but still answered with 0.
        if (msg->m_nDevice == 0) {
            std::lock_guard<std::mutex> lock(m_fileLock);
            (msg->m_bAppSide ? m_apVersion : m_cpVersion) = msg->m_nVersion;
        }
        return 0;
    }
    case IMC_CLOSE_ONLINELOG: {
        Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "OnMessageReceived"),
                     "Received IMC_CLOSE_ONLINELOG");
        CloseLogFile(false);
        auto* msg = static_cast<CMsgCloseOnlineLog*>(pMsg);
        msg->m_nResult = 0;
        msg->m_strText.clear();
        return 0;
    }
    case IMC_START:
    case IMC_PAUSE:
    case IMC_STOP: {
        auto* msg = static_cast<CMsgPlayControl*>(pMsg);
        if (!msg->m_bForwarded)
            return -1; // the main frame posts the copy that counts
        if (pMsg->GetMsgId() == IMC_START)
            OnStart(msg->m_nPrevPlayState);
        else if (pMsg->GetMsgId() == IMC_PAUSE)
            OnPause();
        else
            OnStop();
        return 0;
    }
    case IMC_CLEAR:
        // The id alone is not enough here: the cast checks the real type of the message before
        // anything is closed or cleared.
        if (!dynamic_cast<CMsgClear*>(pMsg))
            return -1;
        OnClear();
        return 0;
    case IMC_GET_DROPPEDKEVOMSGCOUNT: {
        auto* msg = static_cast<CMsgGetDroppedMsgCount*>(pMsg);
        msg->m_nDroppedCount = m_receiver.GetDroppedCount();
        msg->m_strReceiverName = "Logger";
        return 0;
    }
    case IMC_GET_LOGFILENAME_BYINDEX:
        OnGetLogFileNameByIndex(pMsg);
        return 0;
    case IMC_GET_UECPINFO:
        OnGetUeCpInfo(pMsg);
        return 0;
    case IMC_OPEN_ONLINE_NEWLOG: {
        Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "OnMessageReceived"),
                     "Received IMC_OPEN_ONLINE_NEWLOG");
        auto* msg = static_cast<CMsgOpenOnlineNewLog*>(pMsg);
        // The name is set before the close, so that it is already in place when a following file
        // is named. An empty name leaves the current naming as it is.
        if (!msg->m_strLogName.empty())
            SetCustomizedLogName(msg->m_strLogName);
        CloseLogFile(false);
        return 0;
    }
    case IMC_LOG_STRMSG:
        OnLogStringMessage(pMsg);
        return 0;
    case IMC_GET_BINLOGSPATH:
        static_cast<CMsgGetBinLogsPath*>(pMsg)->m_strPath = GetLogFilePath();
        return 0;
    case IMC_GET_LOG_NAME: {
        std::lock_guard<std::mutex> lock(m_fileLock);
        static_cast<CMsgGetLogName*>(pMsg)->m_strName = m_customisedName;
        return 0;
    }
    case IMC_GET_LOG_FULLPATH_NAME:
        static_cast<CMsgGetLogFullPathName*>(pMsg)->m_strPath = GetFullPath();
        return 0;
    case IMC_GET_CURRENT_LOG_NAME:
        static_cast<CMsgGetCurrentLogName*>(pMsg)->m_strName = GetFileName();
        return 0;
    default:
        return 0;
    }
}

// --- Play controls ------------------------------------------------------------------------------

void CLoggerCore::OnStart(int previousState) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "OnMessageReceived"), "Received IMC_START");
    // Clearing both flags switches the file-name query from the snapshot back to the live list.
    m_paused = false;
    m_stopped = false;
    {
        std::lock_guard<std::mutex> lock(m_fileLock);
        // A remembered path means a pause file may still be continued. Resume expects the file
        // lock to be held, and log operations stay disabled while it swaps m_current and merges.
        if (!m_pausedPath.empty()) {
            CImc().DisableLogOperations();
            Resume();
            CImc().EnableLogOperations();
        }
    }
    // Only a start out of the stopped state needs this, as OnStop has called StopLogging; a pause
    // does not. It runs after the block above has released the file lock.
    if (previousState == PLAYSTATE_STOPPED) {
        ClearAsn1Cache();
        StartLogging();
    }
}

// Under the file lock: reopens the paused file and appends the pause-period file to it.
void CLoggerCore::Resume() {
    // Later names continue the paused file's series, reopened or not.
    m_ruleName = m_savedRuleName;
    m_localSequence = m_savedSequence;
    // Bytes recorded in the pause-period file. With the default limits of 60 and 600 MB, 61 MB
    // written is too much on its own, and 50 MB written after a paused file of 560 MB is too much
    // in sum (610 >= 600). The return keeps m_pausedPath, so a later start tests again.
    const uint64_t written = m_written.load();
    if (written > static_cast<uint64_t>(m_hooks.resumeLimitMB) * kMB ||
        m_pausedSize + written >= static_cast<uint64_t>(m_maxFileMB.load()) * kMB)
        return; // too large to merge: recording goes on in the pause-period file

    // m_current must be free for the reopened file, so the pause-period log moves into a local.
    // Its name and counters are copied as well, since they live in members that describe whichever
    // file is current.
    COpenLog aside = std::move(m_current);
    const std::string asideName = m_fileName;
    const std::string asideRule = m_ruleName;
    const uint32_t asideWritten = m_written.load();
    const uint64_t asideFirst = m_first;
    const uint64_t asideLast = m_last;
    const int asideSeen = m_deviceSeen;
    const int asideProtocol = m_protocol;
    // Makes the pause-period file current again after a failed reopen or merge. It moves out of
    // aside, so it may run once only, and whatever m_current holds must be closed before.
    auto restoreAside = [&] {
        m_current = std::move(aside);
        m_fileName = asideName;
        m_written = asideWritten;
        m_first = asideFirst;
        m_last = asideLast;
        m_deviceSeen = asideSeen;
        m_protocol = asideProtocol;
    };

    const size_t slash = m_pausedPath.find_last_of("/\\");
    const std::string name =
        slash == std::string::npos ? m_pausedPath : m_pausedPath.substr(slash + 1);
    bool reopened = false;
    for (int attempt = 0; attempt < kReopenAttempts && !reopened; ++attempt) {
        reopened = OpenFileInternal(&name, true) != 0;
        if (!reopened)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reopened) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogger", "Resume"),
                     "Reopening %s failed %d times; recording goes on in %s", m_pausedPath.c_str(),
                     kReopenAttempts, asideName.c_str());
        restoreAside();
        return; // still remembered and listed
    }
    // Taken off the lists because the file is open again. The copy keeps its message range for the
    // merge result or the rollback; it stays all zero if the path was not in m_closed.
    ClosedLogEntry erased;
    EraseLogFileFromLists(m_pausedPath, &erased);

    COpenLog& target = m_current;
    // Both lengths are taken before anything is appended: they are the points to cut back to if
    // the merge fails, and the first also tells the index merge where the appended records begin.
    const uint64_t records = target.file->GetLength(); // P: where the pause-period records go
    const uint64_t indexLength = target.index->GetLength();
    // The merges read from the files, so records and elements still buffered in aside must be
    // written out first.
    const bool flushed = FlushAll(aside);
    // A pause period without records has nothing to merge.
    unsigned indexMerged = asideWritten <= CLogFile::kFirstRecord ? 1 : 0;
    unsigned logMerged = indexMerged;
    if (flushed && !logMerged) {
        LogDescriptorFilesMergeData indexData{aside.index.get(), target.index.get(),
                                              static_cast<uint32_t>(records)};
        auto mergeIndexes =
            m_hooks.mergeIndexes ? m_hooks.mergeIndexes : CLogDescrFile::MergeLogDescriptorFiles;
        // The index is merged on a worker while this thread merges the logs. The lambda holds
        // references to locals of this function, so the wait below must come before they are read
        // or go out of scope.
        Platform::Thread worker =
            Platform::Thread::Start("LoggerMergeIndex", "Logger",
                                    [&indexData, &indexMerged, mergeIndexes](Platform::Event&) {
                                        indexMerged = mergeIndexes(&indexData);
                                        return 0u;
                                    });
        LogFilesMergeData logData{aside.file.get(), target.file.get()};
        logMerged =
            m_hooks.mergeLogs ? m_hooks.mergeLogs(&logData) : CLogFile::MergeLogFiles(&logData);
        worker.WaitFor(Platform::kInfinite);
    }
    bool synced = false;
    if (flushed && indexMerged && logMerged) {
        try {
            target.file->Flush();
            target.index->Flush();
            // Unfinished while it grows, so that a killed run can be recovered.
            const uint8_t zero[4] = {};
            // The start of the log is overwritten with zeros, the mark by which
            // RecoverUnfinishedLogs finds a log whose writer was killed. Both files are then
            // positioned at their ends, so that new records and elements are appended and do not
            // overwrite old ones.
            target.file->Seek(static_cast<int64_t>(0), Platform::File::begin);
            target.file->Write(zero, sizeof zero);
            target.file->Seek(static_cast<int64_t>(0), Platform::File::end);
            target.index->SeekToEnd();
            synced = true;
        } catch (const std::exception& e) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CLogger", "Resume"), "Flushing %s failed: %s",
                         m_pausedPath.c_str(), e.what());
        }
    }
    // If the paused file held no records its range means nothing, and the pause period supplies
    // the first number. Paused 1 to 100 plus pause period 101 to 150 gives 1 to 150; with an empty
    // pause period the last number stays 100.
    const uint64_t resumedFirst =
        erased.m_nSize > CLogFile::kFirstRecord ? erased.m_nFirstMsgNumber : asideFirst;
    if (synced) {
        target.durable = target.file->GetLength();
        m_written = static_cast<uint32_t>(target.durable);
        m_first = resumedFirst;
        m_last = asideWritten > CLogFile::kFirstRecord ? asideLast : erased.m_nLastMsgNumber;
        // A device seen during the pause carries its protocol over; otherwise the values of the
        // reopened file stand.
        if (asideSeen == 1) {
            m_deviceSeen = 1;
            m_protocol = asideProtocol;
        }
        // Both paths are copied before the close, while aside.file is still there to ask.
        const std::string asidePath = aside.file->GetLogFilePathName();
        std::string asideIndex = asidePath;
        FileSys::ReplaceExtension(asideIndex, "lif");
        // The pause-period file is now part of the reopened one: closed unlisted, then gone.
        const uint32_t keepWritten = m_written;
        CloseFileInternal(aside, false);
        m_written = keepWritten;
        // The error code overloads do not throw; a file that cannot be removed simply stays in the
        // folder.
        std::error_code ec;
        std::filesystem::remove(asidePath, ec);
        std::filesystem::remove(asideIndex, ec);
        Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "Resume"), "Resumed %s with %s",
                     m_fileName.c_str(), asideName.c_str());
    } else {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CLogger", "Resume"),
                     "Merging %s into %s failed; the recording goes on in %s", asideName.c_str(),
                     m_fileName.c_str(), asideName.c_str());
        // Cuts off whatever part of the merge was appended, in log and index alike, so that the
        // paused file again ends with its own last record.
        try {
            target.file->SetLength(records);
            target.index->SetLength(indexLength);
        } catch (const std::exception&) {
        }
        // Emptied so that the close has nothing left to write behind the cut. The old message
        // range is put back first too, as the close lists this file again. Only then may
        // restoreAside replace m_current, which target refers to.
        target.records.clear();
        target.elements.clear();
        m_first = erased.m_nFirstMsgNumber;
        m_last = erased.m_nLastMsgNumber;
        CloseFileInternal(target, true);
        restoreAside();
    }
    // Reached after a merge and after a rolled-back one: in both cases the paused file is settled
    // and is not tried again. The early returns above skip this and keep it remembered.
    m_pausedPath.clear();
    m_pausedSize = 0;
}

// The snapshot is taken after the close, so that a log listed by that close is part of it.
void CLoggerCore::OnPause() {
    CloseLogFile(true);
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "OnMessageReceived"),
                 "Received MsgPause. Closed log file and open new");
    m_paused = true;
    RecordPausedLogFile();
}

// Recording stops before the file is closed, and the snapshot comes last so that it can include
// the file just closed.
void CLoggerCore::OnStop() {
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "OnMessageReceived"),
                 "Recvd IMC_STOP, Stop Logger...");
    StopLogging();
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "OnMessageReceived"), "Close and new log file");
    CloseLogFile(false);
    m_stopped = true;
    RecordPausedLogFile();
}

void CLoggerCore::OnClear() {
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "OnMessageReceived"), "Received IMC_CLEAR");
    // Called before the lock is taken, since closing works on the state under m_fileLock.
    // ClearFileInfoList then takes the list lock inside the file lock, the order the two must
    // keep, and resets m_opened, which the file lock guards.
    CloseLogFile(false);
    std::lock_guard<std::mutex> fileLock(m_fileLock);
    ClearFileInfoList();
}

// --- Lists --------------------------------------------------------------------------------------

void CLoggerCore::RecordPausedLogFile() {
    std::lock_guard<std::mutex> lock(m_listLock);
    // Only the newest ten entries are kept: with 14 closed logs, from is 4 and entries 4 to 13 are
    // copied. Ten or fewer are copied whole.
    const size_t from = m_closed.size() > 10 ? m_closed.size() - 10 : 0;
    m_snapshot.assign(m_closed.begin() + static_cast<std::ptrdiff_t>(from), m_closed.end());
}

// Removes each entry with this path from both lists. The copy for the caller comes from m_closed
// only, and erased may be null when it is not wanted.
void CLoggerCore::EraseLogFileFromLists(const std::string& path, ClosedLogEntry* erased) {
    std::lock_guard<std::mutex> lock(m_listLock);
    for (auto* list : {&m_closed, &m_snapshot}) {
        for (auto it = list->begin(); it != list->end();) {
            if (it->m_strFullPath == path) {
                if (erased && list == &m_closed)
                    *erased = *it;
                // erase invalidates it and returns the next entry, so the loop advances only in
                // the other branch.
                it = list->erase(it);
            } else {
                ++it;
            }
        }
    }
}

// Empties the live list only; m_snapshot keeps its entries.
void CLoggerCore::ClearFileInfoList() {
    std::lock_guard<std::mutex> lock(m_listLock);
    m_closed.clear();
    m_opened = 0;
}

void CLoggerCore::OnGetLogFileNames(CMessage* pMsg) {
    auto* msg = static_cast<CMsgGetLogFilesName*>(pMsg);
    std::lock_guard<std::mutex> lock(m_listLock);
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "OnMessageReceived"),
                 "Recved MsgGetLogFileNames: iFileIndex:%d, nCount:%d", msg->m_nIndex,
                 msg->m_nCount);
    // While paused or stopped the answer comes from the snapshot, so files closed in the meantime
    // do not shift the indexes.
    const std::vector<ClosedLogEntry>& list = m_paused || m_stopped ? m_snapshot : m_closed;
    const int n = static_cast<int>(list.size());
    // Index -1 asks for the last m_nCount logs. With 12 logs and a count of 5 the start is 7 and
    // entries 7 to 11 are returned; with 3 logs it is held at 0 and all three are returned.
    if (msg->m_nIndex == -1)
        msg->m_nIndex = std::max(0, n - msg->m_nCount);
    if (msg->m_nCount >= 1 && msg->m_nIndex >= 0) {
        int added = 0;
        for (int i = msg->m_nIndex; i < n && added < msg->m_nCount; ++i, ++added)
            msg->m_arrNames.push_back(list[static_cast<size_t>(i)].m_strFullPath);
    }
    // The count becomes the number of names in the message, which can be less than was asked for,
    // down to 0 when the start lies beyond the list.
    msg->m_nCount = static_cast<int>(msg->m_arrNames.size());
    msg->m_nError = 0;
}

void CLoggerCore::OnGetLogFileNameByIndex(CMessage* pMsg) {
    auto* msg = static_cast<CMsgGetLogFileNameByIndex*>(pMsg);
    std::lock_guard<std::mutex> lock(m_listLock);
    // Searched from the newest log back, so that the latest one wins if ranges overlap. Both ends
    // of a range belong to it. Without a match the message is left untouched, m_nError included,
    // so the sender must preset it.
    for (auto it = m_closed.rbegin(); it != m_closed.rend(); ++it) {
        if (it->m_nFirstMsgNumber <= msg->m_nMsgNumber &&
            msg->m_nMsgNumber <= it->m_nLastMsgNumber) {
            msg->m_strPath = it->m_strFullPath;
            msg->m_nFirstMsgNumber = it->m_nFirstMsgNumber;
            msg->m_nLastMsgNumber = it->m_nLastMsgNumber;
            msg->m_nLogId = it->m_nLogId;
            msg->m_nError = 0;
            return;
        }
    }
}

void CLoggerCore::OnGetUeCpInfo(CMessage* pMsg) {
    auto* msg = static_cast<CMsgGetUeCpInfo*>(pMsg);
    if (msg->m_nDevice != 0)
        return;
    // This data has its own lock, so the query does not wait for file work such as a resume.
    std::lock_guard<std::mutex> lock(m_ueCpLock);
    msg->m_UeCpInfo = m_ueCpInfo;
    msg->m_nResult = 0;
    const auto& t = m_ueCpInfo.m_texts;
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "OnMessageReceived"),
                 "Rx MsgGetUeCpInfo(%s, %s, %s, %s, %s)", t[0].c_str(), t[1].c_str(), t[2].c_str(),
                 t[3].c_str(), t[4].c_str());
}

void CLoggerCore::OnLogStringMessage(CMessage* pMsg) {
    Logging::Log(LOG_INFO, LOG_LOCATION("CLogger", "OnMessageReceived"), "Received IMC_LOG_STRMSG");
    auto* msg = static_cast<CMsgLogStringMessage*>(pMsg);
    // One byte is left free for the zero appended below, which keeps the payload within 65535
    // bytes.
    const std::string text = CutAtCharacter(msg->m_strText, kMaxTextPayload - 1);
    std::vector<uint8_t> payload(text.begin(), text.end());
    payload.push_back(0);
    auto* message = new CKEVOMessage(0, 0, msg->m_nDevice, payload.data(),
                                     static_cast<int>(payload.size()), 1, 1);
    // The line is handed to the dispatcher like any other trace message and not written to the
    // file here.
    CDispatcher::Instance()->HandleMessage(message);
}
