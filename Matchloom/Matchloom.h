// The regular-expression library's entry points, as the search engine looks them up by name in
// libMatchloom.so. Text and pattern are zero-terminated UTF-8; invalid bytes never match a
// character but do not fail the search.
#pragma once

#include <cstdint>

extern "C" {
// First match of pattern in text: true with its byte offset and length. matchCase 0 folds case.
// A pattern that does not compile throws std::runtime_error, whatever the text. A match that
// runs into the engine's match, depth or stack limits is answered as no match.
typedef bool (*RegexSearchAFn)(const char* text, const char* pattern, int matchCase, int* matchPos,
                               int* matchLength);
// How many searches of this process ended on a limit so far.
typedef uint64_t (*RegexSearchLimitHitsFn)();
}

inline constexpr const char* kMatchloomName = "Matchloom";
inline constexpr const char* kRegexSearchEntry = "RegexSearchA";
inline constexpr const char* kRegexLimitHitsEntry = "RegexSearchLimitHits";
