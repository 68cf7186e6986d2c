// The rules a path given by a remote client must pass before the program writes to it or reads a
// database from it. A refused path changes nothing; the caller logs the reason.
#pragma once

#include <cstdint>
#include <string>

namespace RemotePaths {

// Largest database source accepted.
constexpr uint64_t kMaxDatabaseSourceBytes = 256ull * 1024 * 1024;

// A zip archive to be written: a relative path is taken under home; no ".." component; the
// deepest folder that exists resolves inside home; the last component is no link, ends in ".zip"
// (any case) and is absent or a regular file that starts with "PK". On success target is the
// absolute path (folders still missing are the caller's to create).
bool CheckRemoteSaveTarget(const std::string& path, const std::string& home, std::string& target,
                           std::string& reason);

// A text database to be copied in: a relative path is taken under home; no ".." component; a
// readable regular file of at most kMaxDatabaseSourceBytes in which the version reader finds a
// version. On success source is the absolute path.
bool CheckRemoteDatabaseSource(const std::string& path, const std::string& home,
                               std::string& source, std::string& reason);

} // namespace RemotePaths
