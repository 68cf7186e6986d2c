// The files the found-results dialogs save: CSV (comma after each field) or text (tab after each
// field), the non-empty headers first, one line per row, CR LF line ends. Written in code page
// 936 by the dialogs; Qt-free so the layout is tested and measured on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CFoundResultsText {
public:
    using CellText = std::function<const std::string&(int row, int column)>;

    // The whole file as UTF-8. rows: the list rows in order; columns whose header is empty are
    // left out. CSV quotes the "Message" column (its header in any case) always, and any field
    // holding a comma, quote, CR or LF, quotes doubled; text turns CR, LF and tab into a blank.
    static std::string Build(const std::vector<std::string>& headers, const std::vector<int>& rows,
                             const CellText& cell, bool csv);
    static void AppendField(std::string& out, const std::string& text, bool csv, bool quote);
    // Where the "Message" column is, -1 without one.
    static int MessageColumn(const std::vector<std::string>& headers);
};
