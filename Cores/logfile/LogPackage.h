// Log packages (.zip, .7z) unpacked by 7-Zip as an outside process, and the clean-up of what it
// left: links go (only regular files count) and database names are brought to their usual case.
#pragma once

#include <string>
#include <vector>

namespace LogPackage {

// What an unpack run gave.
struct UnpackResult {
    bool started = false; // the archiver ran (false: none found, or it could not start)
    int exitCode = -1;    // 0 done, 1 warnings, 2 and more failed; -1 when it did not end normally
    std::string output;   // standard output and error together, cut at 64 KiB
};

// Runs archiver with x -y -o<target>/ -- <archive>, standard input /dev/null (an encrypted
// package fails at once instead of asking), no time limit. The target folder is created first.
UnpackResult Unpack(const std::string& archiver, const std::string& archive,
                    const std::string& target);

// Removes every symbolic link in folder and below it: a link entry of a package must not lead a
// later reader or a move outside the folder.
void RemoveLinks(const std::string& folder);

// A regular file directly in folder whose name differs from one of names only in case is
// renamed to it (a package built on a case-blind file system).
void NormaliseNames(const std::string& folder, const std::vector<std::string>& names);

// The regular files directly in folder (no links, no folders), sorted by name.
std::vector<std::string> RegularFiles(const std::string& folder);

// Case-blind comparison of a file's extension (without the dot).
bool HasExtension(const std::string& path, const char* extension);

} // namespace LogPackage
