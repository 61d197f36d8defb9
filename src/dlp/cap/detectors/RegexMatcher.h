#pragma once
// Regular-expression matching over PCRE (libpcre3) for the policy expressions
// and the contextual rule packs.
//
// A RegexHolder owns one compiled pattern and its study data; it is immutable
// after construction, so any number of threads may search with one holder at
// once. Every search runs under a match limit and a recursion limit: a pattern
// that backtracks without end, or a repeat that would recurse deeper than the
// stack allows, stops the search as if nothing further matched and logs a
// warning, so that no text can stall or crash the scanning thread.

#include <pcre.h>

#include <cstdint>
#include <string>

namespace RegexMatcher {

// Compile options of isValidRegex, and of every search.
constexpr int kValidateOptions = PCRE_MULTILINE;
constexpr int kSearchOptions = PCRE_MULTILINE | PCRE_NEWLINE_ANY;

// Calls of the internal match function allowed per start position of one
// search step (PCRE's own default is 10,000,000).
constexpr unsigned long kMatchLimit = 1000000;
// Stack that nested matching may use; the recursion limit is this divided by
// the size of one frame of the PCRE build in use.
constexpr unsigned long kRecursionStackBytes = 2 * 1024 * 1024;

// The recursion limit derived from kRecursionStackBytes (computed once).
unsigned long recursionLimit();

class RegexHolder {
public:
    // Compiles the pattern with the given options and PCRE's default character
    // tables; when `study` is set and compiling succeeded, studies it. Failures
    // are logged at ERROR with PCRE's message and the pattern.
    RegexHolder(const std::string& pattern, int options, bool study);
    ~RegexHolder();
    RegexHolder(const RegexHolder&) = delete;
    RegexHolder& operator=(const RegexHolder&) = delete;

    bool isValid() const { return m_code != nullptr; }
    const pcre* code() const { return m_code; }
    const pcre_extra* extra() const { return m_extra; }  // null without study data
    const std::string& pattern() const { return m_pattern; }

private:
    std::string m_pattern;
    pcre* m_code = nullptr;
    pcre_extra* m_extra = nullptr;
};

// Gets the text, the match start and the match length; answers 1 to stop the
// search.
using MatchCallback = int (*)(const char* textBegin, const char* textEnd, const char* matchStart, uint32_t matchLength,
                              void* context);

// True when the pattern compiles with kValidateOptions.
bool isValidRegex(const std::string& pattern);

// Compiles and studies the pattern with kSearchOptions, then hands every match
// in [begin, end), in order, to the callback. A pattern that does not compile
// is logged at ERROR as "The regex: '%s' is invalid" and finds nothing.
void doRegexSearch(const std::string& pattern, const char* begin, const char* end, MatchCallback callback,
                   void* context);

// The same with a pattern compiled beforehand (an invalid holder finds
// nothing). After a match the search goes on at its end, or one byte further
// for an empty match at the position searched from; it stops when the
// callback answers 1, at the end of the text, or at a limit (logged at WARN).
// Texts longer than INT_MAX bytes are searched in their first INT_MAX bytes.
void doRegexSearch(const RegexHolder& regex, const char* begin, const char* end, MatchCallback callback, void* context);

}  // namespace RegexMatcher
