// Text log files: UTF-16LE without byte-order mark, each line ended by a single line feed.
#include "Cores/services/logging/TxtFileAppender.h"

#include "Cores/services/logging/MfcFile.h"
#include "Cores/services/logging/Utf16Text.h"

#include <cstdio>

#ifndef ORVA_PRODUCT_NAME
#define ORVA_PRODUCT_NAME ""
#endif
#ifndef ORVA_PRODUCT_VERSION
#define ORVA_PRODUCT_VERSION ""
#endif

// Opening makes a CMfcFile, and once that holds the file the header is written, also when old text
// is kept, so each opening adds one. Append turns a record into a UTF-8 line, and WriteText
// converts it and passes it to the file at once. m_file is the shared state: it is set while a
// file is open and null otherwise.
CTxtFileAppender::CTxtFileAppender(std::string path, OldFileDeletionFlag flag)
    : FileAppender(std::move(path), flag) {}

CTxtFileAppender::~CTxtFileAppender() {
    CloseFile();
}

bool CTxtFileAppender::Open() {
    return OpenFile(m_path, m_flag) != 0;
}

int CTxtFileAppender::OpenFile(const std::string& path, OldFileDeletionFlag flag) {
    // Assigning destroys an earlier CMfcFile and so releases its lock before Open takes one;
    // reopening the same path would otherwise fail against its own lock.
    m_file = std::make_unique<CMfcFile>();
    const int opened = m_file->Open(path, flag);
    if (!opened) {
        m_file.reset();
        return 0;
    }
    WriteText("ORVA diagnostic file\n");
    // The version line needs both names, as the program's version information had them.
    const std::string productName = ORVA_PRODUCT_NAME;
    const std::string productVersion = ORVA_PRODUCT_VERSION;
    if (!productName.empty() && !productVersion.empty())
        WriteText("Version:" + productVersion + "\n");
    WriteText(std::string(49, '_') + "\n");
    return opened;
}

void CTxtFileAppender::CloseFile() {
    if (m_file) {
        m_file->Close();
        m_file.reset();
    }
}

uint64_t CTxtFileAppender::FileSize() {
    return m_file ? m_file->GetLength() : 0;
}

// Level names are padded on the left to six characters: "2024:03:05 09:07:02.045  UNDEF T:"
// followed by the text.
std::string CTxtFileAppender::FormatLine(const LogMessage& record) {
    const SYSTEMTIME& t = record.time;
    char time[48];
    std::snprintf(time, sizeof time, "%u:%02u:%02u %02u:%02u:%02u.%03u", unsigned{t.wYear},
                  unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                  unsigned{t.wSecond}, unsigned{t.wMilliseconds});
    time[31] = '\0'; // a time that does not fit 32 characters is cut to 31
    char head[96];
    std::snprintf(head, sizeof head, "%s %6s T:", time, LogLevelName(record.level));
    return head + record.text;
}

void CTxtFileAppender::Append(const LogMessage& record) {
    if (!m_file)
        return;
    WriteText(FormatLine(record));
    WriteText("\n");
}

void CTxtFileAppender::WriteText(const std::string& utf8) {
    std::string bytes;
    // Enough for any input: a one-byte character becomes two bytes, a four-byte one a surrogate
    // pair of four.
    bytes.reserve(utf8.size() * 2);
    LogText::AppendUtf16Le(bytes, utf8);
    m_file->Write(bytes.data(), bytes.size());
}
