// The search parameters and the matching of one field.
#include "Tracelens/SearchStrategy.h"

#include "Cores/services/logging/Logging.h"
#include "Platform/Library.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Platform/UserNotifier.h"

#include <dlfcn.h>
#include <locale.h>
#include <stdexcept>
#include <strings.h>
#include <wctype.h>

namespace {

// The lengths are compared first, so a prefix such as "Time" against "TimeStamp" fails at once.
// The size also bounds the comparison, since a view need not end in a NUL.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Returns a view into the caller's characters, so the text must outlive the result. A field of
// nothing but white space gives an empty view.
std::string_view TrimField(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    // Both positions are inclusive, hence the + 1: for "\t ab c\r\n", b is 2 and the last kept
    // character is at 5, so 4 characters remain, "ab c".
    s = s.substr(b, s.find_last_not_of(ws) - b + 1);
    while (!s.empty() && s.front() == '\n')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == '\n')
        s.remove_suffix(1);
    return s;
}

// Upper case through a UTF-8 locale of our own: the process locale is never changed. Bytes that
// are no UTF-8 stay distinct values that only match themselves.
locale_t Utf8Locale() {
    // Built once, on first use; C++ makes other threads wait for that, so matching threads can
    // share it without a lock.
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

// Gives one element per character, so a find on the result can't start in the middle of a UTF-8
// sequence. The mapping is one to one: "ß" does not become "SS".
std::u32string Upper(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        if (p[i] < 0x80) {
            const char32_t c = p[i];
            out += (c >= 'a' && c <= 'z') ? c - 32 : c;
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t length = 1;
        // Unicode ends at 0x10FFFF, so a byte that does not decode, say 0xFF, becomes 0x1100FF and
        // can't equal a real character.
        if (Platform::Text::DecodeUtf8(p + i, text.size() - i, cp, length))
            out += static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), Utf8Locale()));
        else
            out += static_cast<char32_t>(0x110000 + p[i]);
        i += length;
    }
    return out;
}

constexpr const char* kBadPatternBox =
    "Tracelens:\n"
    "Search content contains one or more special character(.[{}()\\*+?|^$), \n"
    "Please make sure each special character is preceded by an escape(\\). \n"
    "For exampe, if you want to search: \"C:\\Program Files\", you should revise the content to "
    "\"C\\:\\\\Program Files\"";

} // namespace

CSearchStrategy* CSearchStrategy::Instance() {
    // Shared by every viewer of the process and never freed: a late worker may still match.
    static CSearchStrategy* instance = new CSearchStrategy(
        Platform::JoinPath(Platform::ProgramFolder(), Platform::Library::FileName(kMatchloomName)));
    return instance;
}

// The result is dropped on purpose: without the library plain-text matching still works, and
// HasRegexLibrary tells the difference.
CSearchStrategy::CSearchStrategy(const std::string& libraryPath) {
    LoadRegexLibrary(libraryPath);
}

// Writes the entry pointers without the lock, while RegexMatch reads them without it too, so call
// this before other threads start matching. The limit counter is optional; only the search entry
// decides the result.
bool CSearchStrategy::LoadRegexLibrary(const std::string& libraryPath) {
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library)
        return false;
    m_library = library;
    m_regexSearch = reinterpret_cast<RegexSearchAFn>(dlsym(library, kRegexSearchEntry));
    m_limitHits = reinterpret_cast<RegexSearchLimitHitsFn>(dlsym(library, kRegexLimitHitsEntry));
    return m_regexSearch != nullptr;
}

void CSearchStrategy::SetSearchParams(const std::string& keyword, const std::string& columnSelector,
                                      const std::string& currentColumn, int matchCase,
                                      int matchWholeWord, int regularExpression, int listAll) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The values follow the declaration order of SSearchParams. The last four are all int, so a
    // swapped pair would still compile.
    m_params = {keyword,        columnSelector,    currentColumn, matchCase,
                matchWholeWord, regularExpression, listAll};
}

void CSearchStrategy::SetKeyword(const std::string& keyword) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_params.keyword = keyword;
}

// The copy is made before the lock is released, so a caller never sees a half-changed set.
SSearchParams CSearchStrategy::GetParams() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_params;
}

// Copies the parameters under the lock on each call. A loop over many fields should take GetParams
// once and use the other overload, which also keeps its criteria constant.
bool CSearchStrategy::IsMatch(const std::string& fieldName, const std::string& fieldText) const {
    return IsMatch(GetParams(), fieldName, fieldText);
}

bool CSearchStrategy::RegexMatch(const std::string& text, const std::string& pattern,
                                 int matchCase) const {
    if (!m_regexSearch)
        return false;
    int pos = 0, length = 0;
    try {
        if (!m_regexSearch(text.c_str(), pattern.c_str(), matchCase, &pos, &length))
            return false;
    } catch (const std::exception&) {
        return false; // checked before the search; a bad pattern matches nothing
    }
    // An empty match does not count as a hit; otherwise a pattern like "x*" would select fields
    // holding no x at all.
    return length > 0 && pos >= 0 && static_cast<size_t>(pos) < text.size();
}

// Settles the column first, then matches the text. Only the field is trimmed; spaces in the
// keyword count. The parameters come from the caller, so no lock is taken here.
bool CSearchStrategy::IsMatch(const SSearchParams& params, std::string_view fieldName,
                              std::string_view fieldText) const {
    const std::string_view text = TrimField(fieldText);
    if (params.regularExpression) {
        if (!EqualsNoCase(params.columnSelector, "AllColumns")) {
            const std::string& wanted = EqualsNoCase(params.columnSelector, "CurrentColumn")
                                            ? params.currentColumn
                                            : params.columnSelector;
            if (!EqualsNoCase(fieldName, wanted))
                return false;
        }
        return RegexMatch(std::string(text), params.keyword, params.matchCase);
    }
    if (params.columnSelector != "AllColumns") {
        if (EqualsNoCase(params.columnSelector, "CurrentColumn")) {
            if (!EqualsNoCase(fieldName, params.currentColumn))
                return false;
        } else if (fieldName != params.columnSelector) {
            return false;
        }
    }
    // Whole word means the whole trimmed field: "open" matches " open " but not "open file".
    // Without it, an empty keyword is found in every field of the chosen column.
    if (params.matchCase) {
        if (params.matchWholeWord)
            return text == params.keyword;
        return text.find(params.keyword) != std::string_view::npos;
    }
    const std::u32string field = Upper(text);
    const std::u32string keyword = Upper(params.keyword);
    if (params.matchWholeWord)
        return field == keyword;
    return field.find(keyword) != std::u32string::npos;
}

// Tries the pattern on an empty text. Whether it matches is ignored; only an exception marks it as
// bad. Reporting it here lets RegexMatch stay silent for each field. A null pattern counts as
// empty.
bool CSearchStrategy::CheckKeywords(const char* pattern) const {
    if (!m_regexSearch) {
        Logging::Log(LOG_ERROR, LOG_LOCATION("CSearchStrategy", "CheckKeywords"),
                     "libMatchloom.so or its entry is missing; no regular expression search.");
        Platform::ShowMessage("Tracelens:\nlibMatchloom.so is missing!", "ORVA",
                              Platform::MB_OK | Platform::MB_ICONERROR);
        return false;
    }
    try {
        int pos = 0, length = 0;
        m_regexSearch("", pattern ? pattern : "", 0, &pos, &length);
        return true;
    } catch (const std::exception&) {
        Logging::Log(LOG_WARN, LOG_LOCATION("CSearchStrategy", "CheckKeywords"),
                     "illegal regular expression:%s", pattern ? pattern : "");
        Platform::ShowMessage(kBadPatternBox, "ORVA", Platform::MB_OK | Platform::MB_ICONWARNING);
        return false;
    }
}

// Also 0 when the library lacks the counter. The count is a running total, so one search's share
// is a difference: 5 before and 8 after means 3, if no other search ran meanwhile.
uint64_t CSearchStrategy::RegexLimitHits() const {
    return m_limitHits ? m_limitHits() : 0;
}
