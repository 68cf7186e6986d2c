// File over a POSIX descriptor: one writer at a time, not inherited by child processes.
#pragma once

#include "Cores/services/logging/File.h"

class CMfcFile : public File {
public:
    CMfcFile() = default;
    ~CMfcFile() override;
    CMfcFile(const CMfcFile&) = delete;
    CMfcFile& operator=(const CMfcFile&) = delete;

    int Open(const std::string& path, OldFileDeletionFlag flag) override;
    void Close() override;
    size_t Read(void* buffer, size_t count) override;
    void Write(const void* data, size_t count) override;
    uint64_t GetLength() override;

private:
    int m_fd = -1;
};
