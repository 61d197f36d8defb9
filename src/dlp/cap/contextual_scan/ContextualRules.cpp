/*
 * Tests the window around one hit for single pieces of evidence. Each validateRule reads the
 * MatchContext and the rule's own constant data and appends to the caller's list, so a rule keeps
 * no state between calls. Keyword, file-type and file-size rules compare directly; the regex rule
 * gets its answer through a callback, and the function rule turns a detector's raw pointers into
 * text with matchedBytes.
 */
#include "dlp/cap/contextual_scan/ContextualRules.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dlp/cap/detectors/DetectorFunctionRegistry.h"
#include "util/Logger.h"
#include "util/StringAlgo.h"

namespace contextual {

bool KeywordRule::validateRule(const MatchContext& context, ItemList& result) const {
    for (const auto& term : m_terms) {
        if (context.text.find(term.first) == std::string::npos) continue;
        KVX_LOG_DEBUG("Matched keyword: %s", term.first.c_str());
        result.push_back({term.first, term.second});
        return true;
    }
    return false;
}

bool FileTypeRule::validateRule(const MatchContext& context, ItemList& result) const {
    for (const auto& term : terms()) {
        // buildRule lower-cases the terms, while the file type is compared as given, so the
        // caller's text must already be lower-case to match.
        if (term.first != context.fileType) continue;
        KVX_LOG_DEBUG("Matched keyword: %s", term.first.c_str());
        result.push_back({term.first, term.second});
        return true;
    }
    return false;
}

void FileSizeRule::addLimit(const std::string& entry) {
    // Both prefixes are 8 bytes long, so at least one byte must follow. minsize:1024 sets
    // m_minSize to 1024, a value that is not a number gives 0, and a later entry of the same kind
    // replaces the earlier one.
    if (entry.size() <= 8) return;
    const bool isMin = entry.compare(0, 8, "minsize:") == 0;
    const bool isMax = entry.compare(0, 8, "maxsize:") == 0;
    if (!isMin && !isMax) return;
    const long value = std::strtol(entry.c_str() + 8, nullptr, 10);
    // Cut to a signed 32-bit value.
    const int64_t cut = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    (isMin ? m_minSize : m_maxSize) = cut;
}

bool FileSizeRule::validateRule(const MatchContext& context, ItemList&) const {
    if (context.fileSize < m_minSize || context.fileSize > m_maxSize) return false;
    KVX_LOG_DEBUG("Matched file size: '%llu' ", static_cast<unsigned long long>(context.fileSize));
    return true;
}

RegexRule::RegexRule(std::string id, std::string pattern)
    : Rule(std::move(id)),
      m_pattern(std::move(pattern)),
      m_regex(std::make_unique<RegexMatcher::RegexHolder>(m_pattern, RegexMatcher::kSearchOptions, true)) {
    // An invalid pattern does not stop the pack from loading; the rule stays in it and is never
    // satisfied.
    if (!m_regex->isValid()) KVX_LOG_ERROR("The regex: '%s' is invalid", m_pattern.c_str());
}

namespace {

struct RegexSearch {
    const RegexRule* rule;
    ItemList* result;
    bool found = false;
};

int onRegexMatch(const char*, const char*, const char* matchStart, uint32_t matchLength, void* data) {
    auto* search = static_cast<RegexSearch*>(data);
    const std::string shown = cf::maskedForLog(matchStart, matchLength);
    // A discarded match leaves found unset, so it cannot satisfy the rule by itself.
    if (!StringAlgo::isUtf8Text(matchStart, matchLength)) {
        KVX_LOG_WARN("Discarding regex match: %.*s, reason: invalid UTF-8 sequence", static_cast<int>(shown.size()),
                     shown.data());
        return 0;
    }
    KVX_LOG_DEBUG("Matched regular expression: %.*s", static_cast<int>(shown.size()), shown.data());
    search->result->push_back({std::string(matchStart, matchLength), search->rule->id()});
    search->found = true;
    return 1;
}

}  // namespace

bool RegexRule::validateRule(const MatchContext& context, ItemList& result) const {
    if (!m_regex->isValid()) return false;
    RegexSearch search{this, &result};
    RegexMatcher::doRegexSearch(*m_regex, context.text.data(), context.text.data() + context.text.size(), &onRegexMatch,
                                &search);
    return search.found;
}

std::string matchedBytes(const cap::MatchContext& found) {
    // Offsets, so that no pointer is formed outside the text.
    const auto begin = reinterpret_cast<uintptr_t>(found.textBegin);
    const auto end = reinterpret_cast<uintptr_t>(found.textEnd);
    const auto start = reinterpret_cast<uintptr_t>(found.matchStart);
    // The length must be known to be positive before the cast below, which would turn a negative
    // one into a huge number. With 12 bytes left in the text, a length of 20 is cut to 12, and a
    // NUL at offset 5 cuts it further to 5.
    if (!found.textBegin || end < begin || start < begin || start > end || found.extra[0] <= 0) return std::string();
    const size_t length = std::min(static_cast<uint64_t>(found.extra[0]), static_cast<uint64_t>(end - start));
    const void* nul = std::memchr(found.matchStart, '\0', length);
    return std::string(found.matchStart,
                       nul ? static_cast<size_t>(static_cast<const char*>(nul) - found.matchStart) : length);
}

bool FunctionRule::validateRule(const MatchContext& context, ItemList& result) const {
    const cap::MatchContext found =
        DetectorFunctionRegistry::runDetector(m_name, context.text.data(), context.text.size());
    if (found.textBegin == nullptr || found.textEnd == nullptr || found.matchStart == nullptr) return false;
    // The item carries the detector's name where a regex rule gives its rule id, and it is
    // recorded even when matchedBytes returns nothing.
    result.push_back({matchedBytes(found), m_name});
    return true;
}

}  // namespace contextual
