// The found-results save layout.
#include "Tracelens/FoundResultsText.h"

#include <strings.h>

// Builds a delimited table in memory. Build keeps the columns with a non-empty header, then passes
// the header line and each row through AppendField, which ends a field with its separator, the
// last one of a line too. MessageColumn tells Build which column to quote in the data rows.
int CFoundResultsText::MessageColumn(const std::vector<std::string>& headers) {
    for (size_t i = 0; i < headers.size(); ++i)
        if (strcasecmp(headers[i].c_str(), "Message") == 0)
            return static_cast<int>(i);
    return -1;
}

void CFoundResultsText::AppendField(std::string& out, const std::string& text, bool csv,
                                    bool quote) {
    if (!csv) {
        for (char c : text)
            out += c == '\r' || c == '\n' || c == '\t' ? ' ' : c;
        out += '\t';
        return;
    }
    if (!quote && text.find_first_of(",\"\r\n") == std::string::npos) {
        out += text;
        out += ',';
        return;
    }
    // Quotes inside the field are doubled so that a reader does not take one for the field's end:
    // a"b is written as "a""b", with the comma after it.
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += "\",";
}

std::string CFoundResultsText::Build(const std::vector<std::string>& headers,
                                     const std::vector<int>& rows, const CellText& cell,
                                     bool csv) {
    std::vector<int> columns;
    for (size_t i = 0; i < headers.size(); ++i)
        if (!headers[i].empty())
            columns.push_back(static_cast<int>(i));
    const int message = MessageColumn(headers);
    std::string out;
    // A guess of 64 bytes a field, counting the header line as a row; longer texts only make the
    // string grow.
    out.reserve(64 * (rows.size() + 1) * (columns.size() + 1));
    for (int c : columns)
        AppendField(out, headers[static_cast<size_t>(c)], csv, false);
    out += "\r\n";
    for (int row : rows) {
        for (int c : columns)
            AppendField(out, cell(row, c), csv, c == message);
        out += "\r\n";
    }
    return out;
}
