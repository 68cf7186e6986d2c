// Folders, copies, log merging and 7-Zip packing for log exports.
#include "ORVA/ExportManager.h"

#include "Cores/logfile/LogDescrFile.h"
#include "Cores/logfile/LogFile.h"
#include "Cores/logfile/LogFileHeader.h"
#include "Cores/messaging/Imc.h"
#include "Cores/messaging/ImcIds.h"
#include "Cores/messaging/ImcMessages.h"
#include "Cores/services/FileSys.h"
#include "Cores/services/GeneralServices.h"
#include "Cores/services/Process.h"
#include "Cores/services/logging/Logging.h"
#include "Platform/Archive.h"
#include "Platform/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Does the file work of a log export: it chooses the logs, joins them and their indexes, copies
// files and folders, and has 7-Zip pack a work folder. GetLogNames yields logs oldest first, the
// order MergeLogFiles expects; that merge returns the bases MergeIndexFiles needs, so it has to
// run and succeed first. Records are streamed through a buffer of this size, 1 MiB, so large logs
// are not held in memory. The two remembered paths are shared between threads under m_lock; the
// other methods work on their arguments.
constexpr size_t kChunk = 1 << 20;

// The header offset word of a log; false when the file cannot be read.
bool ReadHeaderOffset(std::ifstream& in, uint32_t& offset) {
    uint8_t bytes[4] = {};
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes), 4))
        return false;
    // The word is little-endian whatever the host: bytes 10 02 00 00 give 0x210, or 528. The casts
    // come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    offset = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
             static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

// Copies in pieces of at most the buffer's size; 2.5 MiB goes as 1, 1 and 0.5 MiB. The buffer must
// not be empty, or count would never fall. A source that ends early fails the read, so a short
// copy is reported as false.
bool CopyRange(std::ifstream& in, std::ofstream& out, uint64_t from, uint64_t count,
               std::vector<char>& buffer) {
    in.seekg(static_cast<std::streamoff>(from));
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
        if (!in.read(buffer.data(), static_cast<std::streamsize>(n)))
            return false;
        if (!out.write(buffer.data(), static_cast<std::streamsize>(n)))
            return false;
        count -= n;
    }
    return true;
}

// The lexical test matches "/a/./b" with "/a/b" even when neither exists; equivalent() finds the
// same file under another spelling or through a link. An error in equivalent() counts as no match.
bool ContainsPath(const std::vector<std::string>& excluded, const fs::path& path) {
    std::error_code ec;
    for (const std::string& e : excluded)
        if (fs::path(e).lexically_normal() == path.lexically_normal() ||
            fs::equivalent(e, path, ec))
            return true;
    return false;
}

// ReplaceExtension changes its argument in place, hence the copy; the log's own path stays
// untouched.
std::string IndexOf(const std::string& log) {
    std::string index = log;
    FileSys::ReplaceExtension(index, "lif");
    return index;
}

} // namespace

CExportManager& CExportManager::Instance() {
    // Never destroyed: an export worker may still use it while statics are torn down.
    static CExportManager* instance = new CExportManager();
    return *instance;
}

// Registration happens on the first Instance() call, so an extracted-log path sent before then is
// not recorded.
CExportManager::CExportManager() {
    m_receiver.Listen(IMC_EXPORT_EXTRACTEDLOG);
    m_receiver.Register(this);
}

// Returns -1 for a message it does not take and 0 for one it stored. The cast below relies on the
// id check just above it.
long CExportManager::OnMessageReceived(CMessage* pMsg) {
    if (pMsg == nullptr || pMsg->GetMsgId() != IMC_EXPORT_EXTRACTEDLOG)
        return -1;
    std::lock_guard<std::mutex> guard(m_lock);
    m_strExtractedLogPath = static_cast<CMsgExportExtractedLog*>(pMsg)->m_strFilePath;
    return 0;
}

// Returned by value: a reference would be read after the lock is released, while a message may be
// replacing the string.
std::string CExportManager::GetExtractedLogPath() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strExtractedLogPath;
}

std::string CExportManager::GetLoggingPath() {
    // Asked at each export, outside the lock: the answer comes through the bus, and a run that
    // has not started its logging yet answers later.
    const std::string path = CImc().GetLoggingPath();
    std::lock_guard<std::mutex> guard(m_lock);
    // An empty answer leaves the last known path in place, so a later failed query still returns
    // the earlier folder.
    if (!path.empty())
        m_strLoggingPath = path;
    return m_strLoggingPath;
}

bool CExportManager::MakeSureFolderExists(const std::string& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    fs::create_directories(folder, ec);
    // Looks again before failing, because another thread or process may have created the folder in
    // the meantime.
    if (ec && !fs::is_directory(folder)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "MakeSureFolderExists"),
                     "Create folder: %s fail, ErrCode: %d.", folder.c_str(), ec.value());
        return false;
    }
    return true;
}

// An empty name is refused, but a folder that does not exist is success, since remove_all reports
// no error for it.
bool CExportManager::DeleteDirectory(const std::string& folder) {
    if (folder.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "DeleteDirectory"),
                     "Folder: %s is empty.", folder.c_str());
        return false;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "DeleteDirectory"),
                     "Delete directory %s fail,ErrCode: %d.", folder.c_str(), ec.value());
        return false;
    }
    return true;
}

bool CExportManager::CompressFiles(const std::string& archive, const std::string& work,
                                   uint32_t ms) {
    const std::string program = CGeneralServices::FindArchiver();
    if (program.empty()) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "CompressFiles"),
                     "CompressFiles fail, ErrCode: %d, CreateProcess parameters: %s", ENOENT, "7z");
        return false;
    }
    const std::vector<std::string> argv = {program, "a",     "-tzip",    "-mx1",
                                           "--",    archive, work + "/*"};
    std::string line;
    for (const std::string& a : argv)
        line += (line.empty() ? "" : " ") + a;
    Logging::Log(LOG_INFO, LOG_LOCATION("CExportManager", "CompressFiles"),
                 "Compress command is: %s", line.c_str());
    int error = 0;
    std::shared_ptr<CProcessHandle> process = SpawnProcess(argv, work, true, error);
    if (!process) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "CompressFiles"),
                     "CompressFiles fail, ErrCode: %d, CreateProcess parameters: %s", error,
                     line.c_str());
        return false;
    }
    if (!process->Wait(ms)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "CompressFiles"),
                     "7-Zip still runs after %u ms: ended.", ms);
        process->Terminate();
        // Waits without a practical limit after ending the process, so the packer is no longer
        // using work or the archive when the caller cleans up.
        process->Wait(0xFFFFFFFFu);
        return false;
    }
    const int code = process->ExitCode();
    // 1 is 7-Zip's warning (a file it could not read); the archive holds the rest.
    if (code != 0 && code != 1) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "CompressFiles"),
                     "7-Zip ended with %d: %s", code, line.c_str());
        return false;
    }
    std::error_code ec;
    // The exit code alone is not enough: success also requires a regular file at the expected
    // path.
    if (!fs::is_regular_file(archive, ec)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "CompressFiles"),
                     "7-Zip left no archive %s.", archive.c_str());
        return false;
    }
    return true;
}

// A folder that cannot be created is only logged here; the copy that follows then fails and gives
// the result. A destination without a folder part skips that step. The caller argument serves the
// log lines only.
bool CExportManager::CopyAndRenameExportFile(const std::string& source,
                                             const std::string& destination, const char* caller) {
    const std::string parent = fs::path(destination).parent_path().string();
    if (!parent.empty() && !MakeSureFolderExists(parent))
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "CopyAndRenameExportFile"),
                     "Path: %s.", parent.c_str());
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "CopyAndRenameExportFile"),
                     "%s File: %s doesn't exist.", caller, source.c_str());
        return false;
    }
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "CopyAndRenameExportFile"),
                     "%s, ErrCode: %d, Cannot copy file: %s to: %s. \n Make sure the file is not "
                     "in use and that the specified folder exists.",
                     caller, ec.value(), source.c_str(), destination.c_str());
        return false;
    }
    return true;
}

// Calls itself for sub-folders, and the first failed copy ends the whole walk with what was
// already copied left in place. When destination lies inside source it belongs in excluded, or the
// walk could copy its own output.
bool CExportManager::CopyFolder(const std::string& destination, const std::string& source,
                                const char* caller, const std::vector<std::string>& excluded) {
    if (!MakeSureFolderExists(destination)) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "CopyFolder"),
                     "%s Create folder: %s fail.", caller, destination.c_str());
        return false;
    }
    std::error_code ec;
    // A missing source is success, and by then the destination exists as an empty folder.
    if (!fs::exists(source, ec))
        return true;
    fs::directory_iterator it(source, ec);
    if (ec)
        return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        // Tested before the kind of entry, so excluding a folder drops everything below it.
        if (ContainsPath(excluded, path))
            continue;
        std::error_code kind;
        if (it->is_symlink(kind))
            continue; // a link may lead out of the folder; the archive takes real files only
        if (it->is_directory(kind)) {
            // Only folders are skipped for a leading dot; a regular file such as ".config" is
            // copied.
            if (name.empty() || name[0] == '.')
                continue;
            if (!CopyFolder((fs::path(destination) / name).string(), path.string(), caller,
                            excluded))
                return false;
        } else if (it->is_regular_file(kind)) {
            // The whole path is searched, not just the name: "/data/x.ldb/a.txt" is left out too,
            // although the folder x.ldb itself is created.
            if (path.string().find(".ldb") != std::string::npos)
                continue;
            std::error_code copy;
            fs::copy_file(path, fs::path(destination) / name, fs::copy_options::overwrite_existing,
                          copy);
            if (copy) {
                Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "CopyFolder"),
                             "%s CopyFile %s to %s fail. errCode::%d", caller,
                             path.string().c_str(), destination.c_str(), copy.value());
                return false;
            }
        }
    }
    return true;
}

// Works in two passes: the first checks every log and computes the layout, the second writes. With
// header offsets 1004 and 504, the bases are 4 and 1004, and the merged header starts at 1504. The
// logs must be closed and unchanging, because sizes and offsets from the first pass are relied on
// in the second.
bool CExportManager::MergeLogFiles(const std::vector<std::string>& logs, const std::string& target,
                                   std::vector<uint32_t>& bases) {
    bases.clear();
    if (logs.empty())
        return false;
    std::vector<uint32_t> offsets;
    uint64_t next = CLogFile::kFirstRecord;
    for (const std::string& log : logs) {
        std::ifstream in(log, std::ios::binary);
        uint32_t offset = 0;
        const uint64_t length = FileSys::GetFileSize(log);
        if (!in || !ReadHeaderOffset(in, offset) || offset < CLogFile::kFirstRecord ||
            offset > length) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CExportManager", "MergeLogFiles"),
                         "%s has no sound header offset (%u of %llu bytes): not merged.",
                         log.c_str(), offset, static_cast<unsigned long long>(length));
            return false;
        }
        bases.push_back(static_cast<uint32_t>(next));
        offsets.push_back(offset);
        // Adds the record bytes only, without the log's own 4-byte offset word. The sum is 64-bit
        // so that passing the 32-bit limit shows.
        next += offset - CLogFile::kFirstRecord;
        // Checked after each log, so the casts of next to 32 bits, for the following base and for
        // headerOffset, cannot cut anything off.
        if (next > 0xFFFFFFFFull) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CExportManager", "MergeLogFiles"),
                         "The merged records would reach %llu bytes: not merged.",
                         static_cast<unsigned long long>(next));
            bases.clear();
            return false;
        }
    }
    const uint32_t headerOffset = static_cast<uint32_t>(next);
    const std::string& newest = logs.back();

    // The newest header, its bookmarks moved behind the older logs' records. A header that
    // does not load goes as it was.
    std::vector<uint8_t> headerBytes;
    {
        std::ifstream in(newest, std::ios::binary);
        const uint64_t length = FileSys::GetFileSize(newest);
        // Cannot go below zero, as an offset beyond the length was refused above. An offset equal
        // to the length gives an empty header.
        headerBytes.resize(static_cast<size_t>(length - offsets.back()));
        in.seekg(offsets.back());
        if (!in.read(reinterpret_cast<char*>(headerBytes.data()),
                     static_cast<std::streamsize>(headerBytes.size())))
            return false;
    }
    // How far the newest log's records move: base 1004 gives 1000. For a single log it is 0, and
    // the header is copied byte for byte.
    const uint32_t shift = bases.back() - CLogFile::kFirstRecord;
    if (shift != 0) {
        try {
            CLogFileHeaderEx header;
            Platform::MemoryViewStream view(headerBytes.data(), headerBytes.size());
            Platform::Archive load(view, Platform::Archive::kLoad);
            header.Serialize(load);
            // Positions count from the start of the newest log's own file, so 200 becomes 1200
            // with a shift of 1000. The headers of the older logs are never read, so their
            // bookmarks are not carried over.
            for (CLogBookmark& mark : header.m_bookmarks)
                mark.m_position += shift;
            // kNoAnchor marks the absence of an anchor; adding the shift would turn it into a
            // position.
            if (header.GetAnchorPosition() != CLogFileHeader::kNoAnchor)
                header.SetAnchorPosition(header.GetAnchorPosition() + shift);
            Platform::MemoryStream stored;
            {
                // The inner block ends the archive's life before TakeData empties the stream it
                // writes to.
                Platform::Archive store(stored, Platform::Archive::kStore);
                header.Serialize(store);
                store.Flush();
            }
            // Replaced only once everything has succeeded, so an exception at an earlier step
            // leaves the original bytes for the catch branch to keep.
            headerBytes = stored.TakeData();
        } catch (const std::exception& e) {
            Logging::Log(LOG_WARN, LOG_LOCATION("CExportManager", "MergeLogFiles"),
                         "Header of %s kept as it was: %s", newest.c_str(), e.what());
        }
    }

    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "MergeLogFiles"),
                     "Open file to write merged fileherader fail. %s", target.c_str());
        bases.clear();
        return false;
    }
    // The counterpart of ReadHeaderOffset: 1504 is written as E0 05 00 00. It can go first because
    // the first pass already knows the final offset.
    const uint8_t word[4] = {
        static_cast<uint8_t>(headerOffset), static_cast<uint8_t>(headerOffset >> 8),
        static_cast<uint8_t>(headerOffset >> 16), static_cast<uint8_t>(headerOffset >> 24)};
    out.write(reinterpret_cast<const char*>(word), 4);
    std::vector<char> buffer(kChunk);
    for (size_t i = 0; i < logs.size(); ++i) {
        std::ifstream in(logs[i], std::ios::binary);
        // Skips each log's offset word and stops before its header, so the records of all logs
        // follow one another without a gap.
        if (!CopyRange(in, out, CLogFile::kFirstRecord, offsets[i] - CLogFile::kFirstRecord,
                       buffer)) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "MergeLogFiles"),
                         "Reading %s for the merge failed.", logs[i].c_str());
            out.close();
            std::error_code ec;
            fs::remove(target, ec);
            bases.clear();
            return false;
        }
    }
    out.write(reinterpret_cast<const char*>(headerBytes.data()),
              static_cast<std::streamsize>(headerBytes.size()));
    out.close();
    // Tested after close(), which flushes the last bytes. Stream errors stay set, so a failed
    // write of the offset word or the header also shows up here.
    if (!out) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "MergeLogFiles"),
                     "Serialize fail, ErrorMessage: %s.", std::strerror(errno));
        std::error_code ec;
        fs::remove(target, ec);
        bases.clear();
        return false;
    }
    return true;
}

// Tries the cheap way first, joining the existing indexes, and falls back to indexing the merged
// log. The flag merged guards each step, so the first failure skips the rest and leads to the
// rebuild. mergedLog must already be complete, since the fallback reads it.
bool CExportManager::MergeIndexFiles(const std::vector<std::string>& logs,
                                     const std::vector<uint32_t>& bases,
                                     const std::string& mergedLog, const std::string& target) {
    bool merged = !logs.empty() && logs.size() == bases.size();
    std::error_code ec;
    for (size_t i = 0; merged && i < logs.size(); ++i)
        merged = fs::is_regular_file(IndexOf(logs[i]), ec);
    if (merged) {
        // The first log's base is 4, the place its records already had, so its index needs no
        // moving and a plain copy starts the target.
        fs::copy_file(IndexOf(logs[0]), target, fs::copy_options::overwrite_existing, ec);
        merged = !ec;
    }
    for (size_t i = 1; merged && i < logs.size(); ++i) {
        Platform::File source;
        Platform::File out;
        if (!source.Open(IndexOf(logs[i]), Platform::File::modeRead) ||
            !out.Open(target, Platform::File::modeReadWrite)) {
            merged = false;
            break;
        }
        LogDescriptorFilesMergeData data{&source, &out, bases[i]};
        merged = CLogDescrFile::MergeLogDescriptorFiles(&data) != 0;
    }
    if (merged) {
        // Opening for writing records the grown length in the header.
        CLogDescrFile index("ExportLog");
        merged = index.Open(target, 1, 0, 0) != 0;
        index.Close();
    }
    if (merged)
        return true;
    Logging::Log(LOG_WARN, LOG_LOCATION("CExportManager", "MergeIndexFiles"),
                 "The indexes do not merge: %s is built from the merged log.", target.c_str());
    // A partly merged index must not survive, or it would remain at target if the rebuild failed.
    fs::remove(target, ec);
    CLogDescrFile built("ExportLog");
    const std::string besideLog = IndexOf(mergedLog);
    if (!built.CreateFromLog(mergedLog, nullptr, 0, nullptr, nullptr))
        return false;
    built.Close();
    if (besideLog != target) {
        // The rebuilt index is taken from beside the merged log and moved to target. A rename does
        // not cross file systems, so both paths need to be on the same one; otherwise the result
        // is false.
        fs::rename(besideLog, target, ec);
        return !ec;
    }
    return true;
}

// Leaves list as it was when there is no log to offer, so callers have to check for an empty one.
// Online, list should arrive empty, as entries already in it count towards the limit of two.
void CExportManager::GetLogNames(bool online, std::vector<std::string>& list,
                                 std::map<std::string, uint64_t>& sizes) {
    CImc imc;
    if (!online) {
        CMsgGetLoadedLogInf* pMsg = new CMsgGetLoadedLogInf();
        if (imc.GetLoadedLogInf(pMsg, "ExportLog") && !pMsg->m_strLogPath.empty()) {
            list.push_back(pMsg->m_strLogPath);
            sizes[pMsg->m_strLogPath] = FileSys::GetFileSize(pMsg->m_strLogPath);
            Logging::Log(LOG_INFO, LOG_LOCATION("CExportManager", "GetLogNames"),
                         "The file: %s size is %llu.", pMsg->m_strLogPath.c_str(),
                         static_cast<unsigned long long>(sizes[pMsg->m_strLogPath]));
        }
        // The reply is read from the message itself, so the reference is given up only after the
        // last use of its path.
        pMsg->DecRef();
        return;
    }
    // Comes before the names and sizes are read, so that the file just recorded is closed when it
    // is measured. When closing fails, nothing is listed.
    if (!imc.CloseOnlineLogFile())
        return;
    std::vector<std::string> names;
    int index = -1;
    if (!imc.GetLogFilesName(10, names, index))
        return;
    int lastTaken = -1;
    for (int i = static_cast<int>(names.size()) - 1; i >= 0; --i) {
        const std::string& name = names[static_cast<size_t>(i)];
        const uint64_t size = FileSys::GetFileSize(name);
        // A file of 4 bytes or less has room for the offset word at most, and so holds no records.
        // It is passed over without moving lastTaken.
        if (size <= CLogFile::kFirstRecord) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "GetLogNames"),
                         "The file: %s size is 0.", name.c_str());
            continue;
        }
        // Stops at a gap, so that the logs joined are neighbours. If 4 is taken and 3 is empty,
        // then at 2 the distance is 4 - 2 = 2 and the search ends. Empty logs newer than the first
        // one taken do not matter, as lastTaken is still -1.
        if (lastTaken >= 0 && lastTaken - i > 1) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "GetLogNames"),
                         "Last file index: %d, Current file index: %d.", lastTaken, i);
            break;
        }
        if (list.size() >= 2) {
            Logging::Log(LOG_ERROR, LOG_LOCATION("CExportManager", "GetLogNames"),
                         "Files array count: %d.", static_cast<int>(list.size()));
            break;
        }
        // The loop runs from newest to oldest, so inserting at the front leaves the list oldest
        // first.
        list.insert(list.begin(), name);
        sizes[name] = size;
        lastTaken = i;
        Logging::Log(LOG_INFO, LOG_LOCATION("CExportManager", "GetLogNames"),
                     "The file: %s size is %llu.", name.c_str(),
                     static_cast<unsigned long long>(size));
    }
}
