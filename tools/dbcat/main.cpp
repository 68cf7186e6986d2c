// dbcat <file> [<statement>]: lists the tables of an Access (Jet) or SQLite database, or runs one
// statement on it: a query prints a header line and its rows, one a line, tab-separated; an
// action statement runs through CADODatabase::Execute. Exit 1 on error.
#include "Cores/database/ADODatabase.h"
#include "Cores/database/AdoBackend.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: dbcat <file> [<statement>]\n");
        return 2;
    }
    CADODatabase db;
    if (!db.Open(std::string("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + argv[1])) {
        std::fprintf(stderr, "dbcat: cannot open %s\n", argv[1]);
        return 1;
    }
    try {
        if (argc == 2) {
            for (const std::string& name : db.GetActiveConnection()->TableNames())
                std::printf("%s\n", name.c_str());
            return 0;
        }
        const std::string statement = AdoText::TrimLeft(argv[2]);
        if (AdoText::Upper(statement.substr(0, 7)) != "SELECT ") {
            if (!db.Execute(statement)) {
                std::fprintf(stderr, "dbcat: the statement failed\n");
                return 1;
            }
            std::printf("%ld rows\n", db.GetRecordsAffected());
            return 0;
        }
        CADORecordset rs(&db);
        if (!rs.Open(statement, CADORecordset::openQuery)) {
            std::fprintf(stderr, "dbcat: the query failed\n");
            return 1;
        }
        std::string header;
        for (long i = 0; i < rs.GetFieldCount(); ++i) {
            CADOFieldInfo info;
            rs.GetFieldInfo(static_cast<int>(i), &info);
            header += (i ? "\t" : "") + info.m_strName;
        }
        std::printf("%s\n", header.c_str());
        if (!rs.IsEOF()) {
            const std::string rows = rs.GetString("\t", "\n", "");
            std::fwrite(rows.data(), 1, rows.size(), stdout);
        }
    } catch (const CComError& e) {
        std::fprintf(stderr, "dbcat: %s\n", e.Description().c_str());
        return 1;
    }
    return 0;
}
