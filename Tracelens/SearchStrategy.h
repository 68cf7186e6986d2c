// What a search looks for and how one field is matched: the process-wide search parameters and
// the regular-expression library, opened once from the program folder.
#pragma once

#include "Matchloom/Matchloom.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// One copy of the parameters: a search matches against the copy taken when it starts, so the
// dialog can change them meanwhile.
struct SSearchParams {
    std::string keyword;
    std::string columnSelector; // "AllColumns", "CurrentColumn" or a column name
    std::string currentColumn;  // the column last clicked, for "CurrentColumn"
    int matchCase = 0;
    int matchWholeWord = 0;
    int regularExpression = 0;
    int listAll = 0;
};

class CSearchStrategy {
public:
    static CSearchStrategy* Instance();

    // Opens the library at path (a test's own; the singleton opens the program folder's).
    explicit CSearchStrategy(const std::string& libraryPath);
    CSearchStrategy(const CSearchStrategy&) = delete;
    CSearchStrategy& operator=(const CSearchStrategy&) = delete;

    // Whether the library and its entry were found; the library is never closed.
    bool LoadRegexLibrary(const std::string& libraryPath);
    bool HasRegexLibrary() const { return m_regexSearch != nullptr; }

    void SetSearchParams(const std::string& keyword, const std::string& columnSelector,
                         const std::string& currentColumn, int matchCase, int matchWholeWord,
                         int regularExpression, int listAll);
    // The search-in-results dialog changes the keyword only.
    void SetKeyword(const std::string& keyword);
    SSearchParams GetParams() const;

    // One field against the current parameters, or against a copy taken earlier.
    bool IsMatch(const std::string& fieldName, const std::string& fieldText) const;
    bool IsMatch(const SSearchParams& params, std::string_view fieldName,
                 std::string_view fieldText) const;
    // Whether a regular expression compiles; a bad one or a missing library is shown to the user.
    bool CheckKeywords(const char* pattern) const;
    // Regular-expression searches of this process that ended on a limit so far.
    uint64_t RegexLimitHits() const;

private:
    bool RegexMatch(const std::string& text, const std::string& pattern, int matchCase) const;

    mutable std::mutex m_lock; // the parameters: set on the UI thread, copied by workers
    SSearchParams m_params;
    void* m_library = nullptr;
    RegexSearchAFn m_regexSearch = nullptr;
    RegexSearchLimitHitsFn m_limitHits = nullptr;
};
