#include "dlp/cap/detectors/RegexMatcher.h"

#include <climits>
#include <cstddef>

#include "util/Logger.h"

namespace RegexMatcher {

namespace {

constexpr int kOutputPairs = 8;

unsigned long computeRecursionLimit() {
    // PCRE answers this call with the negative size of one frame of its
    // recursive matcher.
    int frame = -pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
    if (frame <= 0) frame = 1024;
    unsigned long limit = kRecursionStackBytes / static_cast<unsigned long>(frame);
    return limit < 100 ? 100 : limit;
}

}  // namespace

unsigned long recursionLimit() {
    static const unsigned long limit = computeRecursionLimit();
    return limit;
}

RegexHolder::RegexHolder(const std::string& pattern, int options, bool study) : m_pattern(pattern) {
    const char* error = nullptr;
    int errorOffset = 0;
    m_code = pcre_compile(pattern.c_str(), options, &error, &errorOffset, nullptr);
    if (m_code == nullptr) {
        KVX_LOG_ERROR("failed to compile regex: %s, rx: '%s'", error ? error : "", pattern.c_str());
        return;
    }
    if (!study) return;
    error = nullptr;
    m_extra = pcre_study(m_code, 0, &error);
    if (m_extra == nullptr && error != nullptr)
        KVX_LOG_ERROR("failed to optimize regex: %s, rx: '%s'", error, pattern.c_str());
}

RegexHolder::~RegexHolder() {
    if (m_extra != nullptr) pcre_free_study(m_extra);
    if (m_code != nullptr) pcre_free(m_code);
}

bool isValidRegex(const std::string& pattern) {
    RegexHolder holder(pattern, kValidateOptions, false);
    return holder.isValid();
}

void doRegexSearch(const std::string& pattern, const char* begin, const char* end, MatchCallback callback,
                   void* context) {
    RegexHolder holder(pattern, kSearchOptions, true);
    if (!holder.isValid()) {
        KVX_LOG_ERROR("The regex: '%s' is invalid", pattern.c_str());
        return;
    }
    doRegexSearch(holder, begin, end, callback, context);
}

void doRegexSearch(const RegexHolder& regex, const char* begin, const char* end, MatchCallback callback,
                   void* context) {
    if (!regex.isValid() || begin == nullptr || end <= begin || callback == nullptr) return;
    const std::ptrdiff_t span = end - begin;
    const int length = span > INT_MAX ? INT_MAX : static_cast<int>(span);

    // The holder's study data stay untouched: the limits go into a copy.
    pcre_extra extra{};
    if (regex.extra() != nullptr) extra = *regex.extra();
    extra.flags |= PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = kMatchLimit;
    extra.match_limit_recursion = recursionLimit();

    int ovector[kOutputPairs * 3];
    int start = 0;
    for (;;) {
        const int rc = pcre_exec(regex.code(), &extra, begin, length, start, 0, ovector, kOutputPairs * 3);
        if (rc < 0) {
            if (rc == PCRE_ERROR_MATCHLIMIT || rc == PCRE_ERROR_RECURSIONLIMIT) {
                KVX_LOG_WARN("regex search stopped at the %s limit, no further match: rx: '%s'",
                             rc == PCRE_ERROR_MATCHLIMIT ? "match" : "recursion", regex.pattern().c_str());
            } else if (rc != PCRE_ERROR_NOMATCH) {
                KVX_LOG_WARN("regex search failed with PCRE error %d, rx: '%s'", rc, regex.pattern().c_str());
            }
            return;
        }
        const int matchEnd = ovector[1];
        // \K inside a lookahead can put the reported start after the end.
        const int matchStart = ovector[0] <= matchEnd ? ovector[0] : matchEnd;
        int next = matchEnd == start ? start + 1 : matchEnd;
        if (next <= start) next = start + 1;
        const int answer =
            callback(begin, end, begin + matchStart, static_cast<uint32_t>(matchEnd - matchStart), context);
        if (answer == 1 || next >= length) return;
        start = next;
    }
}

}  // namespace RegexMatcher
