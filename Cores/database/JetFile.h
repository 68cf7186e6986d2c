// A Jet file as the Jet reader hands it over: its tables with columns and typed rows, read from
// the reader's framed output; and the run of the reader itself, a separate program.
#pragma once

#include "Cores/database/AdoTypes.h"

#include <cstdint>
#include <string>
#include <vector>

struct CJetColumn {
    std::string name;
    uint8_t type = 0; // JetFrame::Type
    uint32_t size = 0;
    uint8_t flags = 0;
    // The declared type of the column in a SQLite copy: the Jet type name.
    std::string DeclaredType() const;
};

struct CJetTable {
    std::string name;
    std::vector<CJetColumn> columns;
    std::vector<std::vector<CVariant>> rows;
};

class CJetFile {
public:
    uint32_t m_version = 0;
    uint32_t m_codePage = 0;
    std::vector<CJetTable> m_tables;

    // Reads framed output; false with the reason for anything malformed (each length is checked
    // against the bytes left).
    bool Parse(const std::string& bytes, std::string& why);
    // Runs the reader on path and parses its output; false with the reason.
    bool Read(const std::string& path, std::string& why);
    const CJetTable* Table(const std::string& name) const;

    // True when the file starts as a Jet 3/4 file.
    static bool IsJetFile(const std::string& path);
    // The SQLite file to use for path: path itself, or for a Jet file its sibling, made from
    // it at the first call (once). Empty, with the reason, when the Jet file cannot be read.
    static std::string StoreFor(const std::string& path, std::string& why);

    // The reader program: default jetread in the program folder.
    static void SetReaderPath(const std::string& path);
    static std::string ReaderPath();
    // The time the reader may take (default 30 s).
    static void SetReaderTimeout(uint32_t ms);
    static uint32_t ReaderTimeout();
};
