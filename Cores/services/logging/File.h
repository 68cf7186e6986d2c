// The small file interface the log appenders write through.
#pragma once

#include "Cores/services/logging/Logging.h"

#include <cstddef>
#include <cstdint>
#include <string>

class File {
public:
    virtual ~File() = default;
    // Nonzero on success. NEW_FILE truncates an existing file.
    virtual int Open(const std::string& path, OldFileDeletionFlag flag) = 0;
    virtual void Close() = 0;
    // Bytes read; throws std::system_error on a read error.
    virtual size_t Read(void* buffer, size_t count) = 0;
    // The data have reached the operating system when it returns; throws std::system_error.
    virtual void Write(const void* data, size_t count) = 0;
    virtual uint64_t GetLength() = 0;
};
