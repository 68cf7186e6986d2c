// libMatchloom.so: first-match search over PCRE2 with JIT, compiled patterns cached per thread.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "Matchloom/Matchloom.h"

#include <pcre2.h>

#include <atomic>
#include <cstring>
#include <list>
#include <stdexcept>
#include <string>

// C linkage keeps the entry names unmangled, so dlsym finds them by the plain strings in the
// header.
#define MATCHLOOM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Runaway patterns such as (a+)+$ end here instead of taking minutes per field.
constexpr uint32_t kMatchLimit = 2'000'000;
// Bounds backtracking depth in the interpreter; JIT code is bounded by its stack instead.
constexpr uint32_t kDepthLimit = 100'000;
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 1024 * 1024;
// Enough for the keywords of the searches one thread runs in turn.
constexpr size_t kCachedPatterns = 8;

// One count for the whole process, although caches are per thread. Relaxed order is enough, since
// no other data is published through it.
std::atomic<uint64_t> g_limitHits{0};

// Owns its compiled code and match data. Copying is disabled because two owners would free the
// same pointers.
struct CompiledPattern {
    std::string pattern;
    bool caseless = false;
    pcre2_code* code = nullptr;
    pcre2_match_data* matchData = nullptr;

    CompiledPattern() = default;
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;
    ~CompiledPattern() {
        // Both free functions accept null, so an entry that was only partly filled can be
        // destroyed too.
        pcre2_match_data_free(matchData);
        pcre2_code_free(code);
    }
};

// What one thread needs to search: limits, JIT stack and recent patterns. Match data and the JIT
// stack are written during a match, so giving each thread its own cache makes locks unnecessary.
class ThreadCache {
public:
    ThreadCache() {
        m_context = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(m_context, kMatchLimit);
        pcre2_set_depth_limit(m_context, kDepthLimit);
        m_jitStack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        // Without a stack of its own, JIT code falls back to PCRE2's small default one.
        if (m_jitStack)
            pcre2_jit_stack_assign(m_context, nullptr, m_jitStack);
    }
    ThreadCache(const ThreadCache&) = delete;
    ThreadCache& operator=(const ThreadCache&) = delete;
    ~ThreadCache() {
        // Members are destroyed only after this body, so the patterns are cleared here to go
        // before the stack and context.
        m_patterns.clear();
        pcre2_jit_stack_free(m_jitStack);
        pcre2_match_context_free(m_context);
    }

    pcre2_match_context* Context() const { return m_context; }

    // Most recently used first; the oldest is dropped past the cache size.
    CompiledPattern& Get(const char* pattern, bool caseless) {
        for (auto it = m_patterns.begin(); it != m_patterns.end(); ++it) {
            // Case folding is compiled into the code, so one pattern searched both ways takes two
            // entries.
            if (it->caseless == caseless && it->pattern == pattern) {
                // Splicing relinks the node without copying it, so the code and match data stay
                // where they are.
                m_patterns.splice(m_patterns.begin(), m_patterns, it);
                return m_patterns.front();
            }
        }
        int error = 0;
        PCRE2_SIZE offset = 0;
        uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
        if (caseless)
            options |= PCRE2_CASELESS;
        // Compiled before the list is touched, so a pattern that fails leaves the cache as it was.
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern),
                                         PCRE2_ZERO_TERMINATED, options, &error, &offset, nullptr);
        if (!code) {
            PCRE2_UCHAR text[256];
            pcre2_get_error_message(error, text, sizeof text);
            throw std::runtime_error("regular expression at offset " + std::to_string(offset) +
                                     ": " + reinterpret_cast<const char*>(text));
        }
        // Without JIT (an unsupported machine) the interpreter serves, under the same limits.
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        m_patterns.emplace_front();
        CompiledPattern& entry = m_patterns.front();
        entry.pattern = pattern;
        entry.caseless = caseless;
        entry.code = code;
        // Sized from the pattern, so there is room for all of its groups and pcre2_match does not
        // return 0 for too few slots.
        entry.matchData = pcre2_match_data_create_from_pattern(code, nullptr);
        // The ninth entry pushes out the one at the back; the new one is at the front and cannot
        // be hit.
        if (m_patterns.size() > kCachedPatterns)
            m_patterns.pop_back();
        if (!entry.matchData) {
            // Removing the entry also frees its code, and no later lookup can find it without
            // match data.
            m_patterns.pop_front();
            throw std::runtime_error("regular expression: out of memory");
        }
        return entry;
    }

private:
    pcre2_match_context* m_context = nullptr;
    pcre2_jit_stack* m_jitStack = nullptr;
    std::list<CompiledPattern> m_patterns;
};

bool IsLimit(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
           rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

} // namespace

MATCHLOOM_EXPORT bool RegexSearchA(const char* text, const char* pattern, int matchCase,
                                   int* matchPos, int* matchLength) {
    if (!pattern)
        throw std::runtime_error("regular expression: no pattern");
    thread_local ThreadCache cache;
    // Looked up before the text is checked, so a bad pattern throws even when text is null.
    CompiledPattern& compiled = cache.Get(pattern, matchCase == 0);
    if (!text)
        return false;
    const int rc = pcre2_match(compiled.code, reinterpret_cast<PCRE2_SPTR>(text), std::strlen(text),
                               0, 0, compiled.matchData, cache.Context());
    // No match and errors are both negative. The output values are left untouched in either case.
    if (rc < 0) {
        if (IsLimit(rc))
            g_limitHits.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // The first pair holds start and end of the whole match in bytes: 2 and 12 give position 2,
    // length 10.
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(compiled.matchData);
    if (matchPos)
        *matchPos = static_cast<int>(ovector[0]);
    if (matchLength)
        *matchLength = static_cast<int>(ovector[1] - ovector[0]);
    return true;
}

MATCHLOOM_EXPORT uint64_t RegexSearchLimitHits() {
    return g_limitHits.load(std::memory_order_relaxed);
}
