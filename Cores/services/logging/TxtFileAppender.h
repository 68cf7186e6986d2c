// The text appender: a three-part header, then one line per record, all in UTF-16LE.
#pragma once

#include "Cores/services/logging/File.h"
#include "Cores/services/logging/Logging.h"

#include <memory>

class CTxtFileAppender : public FileAppender {
public:
    CTxtFileAppender(std::string path, OldFileDeletionFlag flag);
    ~CTxtFileAppender() override;

    bool Open() override;
    void Append(const LogMessage& record) override;
    int OpenFile(const std::string& path, OldFileDeletionFlag flag) override;
    void CloseFile() override;
    uint64_t FileSize() override;

    // The line of a record without its line feed, as UTF-8.
    static std::string FormatLine(const LogMessage& record);

private:
    void WriteText(const std::string& utf8);

    std::unique_ptr<File> m_file;
};
