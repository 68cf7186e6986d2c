// Static helpers for paths, files and folders: existence, path parts, creation and removal,
// copying and moving with extension filters, listings, file times, time spans and sizes.
#pragma once

#include "Platform/Time.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Paths are UTF-8. On input '\' and '/' both separate folders; paths built here use '/'.
// Extension lists are texts such as "vtq|lif" (no dots, any case); "*" matches every file and the
// list ends at its first empty entry. Symbolic links are never followed into folders: walks list
// them as entries and removal unlinks them.
class FileSys {
public:
    using PathList = std::vector<std::string>;

    // Which time of a file an operation uses.
    enum FileTime : int { CreationTime = 0, AccessTime = 1, WriteTime = 2 };

    struct MultiCopyResult {
        uint32_t copied = 0;
        uint32_t failed = 0;
    };

    // Existence and kind.
    static bool FileExist(const std::string& path);
    static bool DirExist(const std::string& path);
    // "/" (any run of separators), or a drive letter and ':' as older paths carry them.
    static bool IsRoot(const std::string& path);
    // A leading separator, or a drive letter and ':' alone or followed by a separator.
    static bool IsAbsDir(const std::string& path);

    // Path parts; only the "." and ".." cases of GetUpperDir look at the current folder.
    // Everything up to and including the last separator (or the drive prefix "X:").
    static std::string GetPathInAllPath(const std::string& path);
    static std::string GetNameInPath(const std::string& path);
    // The name up to its last '.'; empty when the name has no '.'.
    static std::string GetTitleInPath(const std::string& path);
    // Without the dot; empty when the last '.' is not in the name.
    static std::string GetExtension(const std::string& path);
    // The part before the last separator ("/" for a file in the root); "." and ".." resolve
    // against the current folder; empty without a separator.
    static std::string GetUpperDir(const std::string& path);
    // Trims path itself of leading blanks and trailing separators first (a lone "/" stays).
    static std::string GetUpperDir(std::string& path);
    // path := its folder + "/" + its title + "." + extension; a bare name stays a bare name.
    static void ReplaceExtension(std::string& path, const std::string& extension);
    static std::string GetCurrentDir();
    static bool SetCurrentDir(const std::string& path);
    // The folder of the executable without a trailing separator; empty on failure.
    static std::string GetModuleDir();

    // Creation and removal.
    // Creates the folder and every missing parent; true when it exists afterwards. A root
    // answers false.
    static bool MkDir(const std::string& path);
    // True when path is not a folder or the removal ran. emptyOnly removes an empty folder only.
    static bool RmDir(const std::string& path, bool emptyOnly);
    // Keeps the folder's own files whose extension is listed (all with "*"), and so the folder.
    static bool RmDir(const std::string& path, const std::string& keepExtensions, bool emptyOnly);
    static bool RmFile(const std::string& path);
    // Deletes the file with the earliest access time anywhere below folder.
    static bool DeleteOldestFile(const std::string& folder);
    // Ages are whole seconds before now (UTC seconds since 1970; none: the clock). Only files
    // directly in folder whose extension is listed and whose age is above maxAgeSeconds go;
    // times in the future stay.
    static void RemoveOldFile(const std::string& folder, FileTime kind, int64_t maxAgeSeconds,
                              const std::string& extensions,
                              std::optional<int64_t> now = std::nullopt);
    static void RemoveOldFileByCreationTime(const std::string& folder, int64_t maxAgeSeconds,
                                            const std::string& extensions,
                                            std::optional<int64_t> now = std::nullopt);
    static void RemoveOldFileByAccessedTime(const std::string& folder, int64_t maxAgeSeconds,
                                            const std::string& extensions,
                                            std::optional<int64_t> now = std::nullopt);
    static void RemoveOldFileByModifiedTime(const std::string& folder, int64_t maxAgeSeconds,
                                            const std::string& extensions,
                                            std::optional<int64_t> now = std::nullopt);
    // Removes the sub-folders older than maxAgeSeconds with RmDir (sub-folder, keepExtensions,
    // false).
    static void RemoveOldFolder(const std::string& folder, FileTime kind, int64_t maxAgeSeconds,
                                const std::string& keepExtensions,
                                std::optional<int64_t> now = std::nullopt);
    static void RemoveOldFolderByCreationTime(const std::string& folder, int64_t maxAgeSeconds,
                                              const std::string& keepExtensions,
                                              std::optional<int64_t> now = std::nullopt);
    static void RemoveOldFolderByAccessedTime(const std::string& folder, int64_t maxAgeSeconds,
                                              const std::string& keepExtensions,
                                              std::optional<int64_t> now = std::nullopt);
    static void RemoveOldFolderByModifiedTime(const std::string& folder, int64_t maxAgeSeconds,
                                              const std::string& keepExtensions,
                                              std::optional<int64_t> now = std::nullopt);

    // Copying and moving. The single-file forms put the file into destFolder under its own name,
    // replacing an existing one, and create the folder when missing.
    static bool CopyFileW(const std::string& sourceFile, const std::string& destFolder);
    static bool MoveFileW(const std::string& sourceFile, const std::string& destFolder);
    // Copies the files whose extension is included and not excluded; recursive copies
    // sub-folders into same-named sub-folders. copiedList receives the targets, failedList the
    // sources that failed; both may be null.
    static void CopyFiles(const std::string& sourceFolder, const std::string& destFolder,
                          const std::string& includeExtensions,
                          const std::string& excludeExtensions, bool recursive,
                          PathList* copiedList = nullptr, PathList* failedList = nullptr);
    // As CopyFiles, moving; with include "*" and exclude "" an emptied source folder goes too.
    static void MoveFiles(const std::string& sourceFolder, const std::string& destFolder,
                          const std::string& includeExtensions,
                          const std::string& excludeExtensions, bool recursive,
                          PathList* copiedList = nullptr, PathList* failedList = nullptr);

    // Listing and ordering. Both append folder + "/" + name; false when folder is no folder.
    // Without recursion EnumFile also lists sub-folders whose extension matches.
    static bool EnumFile(const std::string& folder, PathList& list, bool recursive,
                         const std::string& extensions);
    static bool EnumFolder(const std::string& folder, PathList& list, bool recursive);
    // Oldest first by the chosen time in whole seconds (creation for unknown kinds), stable;
    // false with list unchanged when a path cannot be examined.
    static bool SortByTime(PathList& list, int kind);
    // earliest: all bits set and path empty when folder holds no file.
    static bool FindEarliestAccessedFile(const std::string& folder, FILETIME& earliest,
                                         std::string& path);

    // Times as local calendar time. Creation is the birth time where the file system keeps
    // one, else the modification time.
    static bool GetFileSystemTime(const std::string& path, SYSTEMTIME& time, int kind);
    static bool GetFileCreationTime(const std::string& path, SYSTEMTIME& time);
    static bool GetFileAccessTime(const std::string& path, SYSTEMTIME& time);
    static bool GetFileModifiedTime(const std::string& path, SYSTEMTIME& time);
    // Spans from start to end, truncated towards zero; 0 when either time is not a valid
    // calendar time.
    static int64_t GetTimeSpanMilliSeconds(const SYSTEMTIME& start, const SYSTEMTIME& end);
    static int64_t GetTimeSpanSeconds(const SYSTEMTIME& start, const SYSTEMTIME& end);
    static int64_t GetTimeSpanMinutes(const SYSTEMTIME& start, const SYSTEMTIME& end);
    static int64_t GetTimeSpanHours(const SYSTEMTIME& start, const SYSTEMTIME& end);
    static int32_t GetTimeSpanDays(const SYSTEMTIME& start, const SYSTEMTIME& end);
    static int32_t GetTimeSpanWeeks(const SYSTEMTIME& start, const SYSTEMTIME& end);
    static int32_t GetTimeSpanYears(const SYSTEMTIME& start, const SYSTEMTIME& end);

    // Sizes. 0 when the file cannot be examined.
    static uint64_t GetFileSize(const std::string& path);
    // Total of the file sizes in path (and below it when recursive); for "/" the used space of
    // its file system.
    static uint64_t GetFolderSize(const std::string& path, bool recursive);

private:
    static MultiCopyResult CopyFilesEx(std::string source, std::string destination,
                                       const std::string& include, const std::string& exclude,
                                       bool recursive, bool move, PathList* copiedList,
                                       PathList* failedList);
    static bool GetFolderSizeEx(const std::string& path, bool recursive, bool rootAsDrive,
                                uint64_t* size, uint32_t* folderCount, uint32_t* fileCount);
    static bool GetFileSize64(const char* path, uint64_t* size);
};
