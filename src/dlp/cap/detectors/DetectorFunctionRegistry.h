#pragma once
// The named-detector registry: runs one built-in detector, chosen by its
// server threat name ("SSN/USA", "Address/Canada", "Credit_Card/Visa", ...),
// over a text and reports where the first match is. Contextual function rules
// call it.
//
// A name selects a family of content types, the variant code of the country
// or brand, and the invocation kind that decides where in the text the
// family's variant is tried (tryByKind). Word-list and card variants
// run through a private scan context whose only policy is the registry's own,
// switched on for exactly one content type; a handler therefore holds the
// registry's lock for its whole run, so at most one handler runs at a time.
//
// Built once, on the first instance() call, and read-only afterwards except
// for the private policy (changed only under the lock).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dlp/cap/detectors/ThreatReport.h"
#include "dlp/cap/detectors/WordList.h"
#include "dlp/cap/scanner/ScanContext.h"

// What the private scan context captures of the report it is waiting for.
struct NamedDetectorCapture {
    uint32_t wantedCode = 0;  // numeric content-type id to capture
    bool found = false;
    uint64_t matchedLength = 0;
    std::string matchedText;
    cap::MatchContext matchRecord;
};

// The private scan context's threat callback: keeps the latest threat whose id
// is the capture's wanted code; other threats change nothing.
int onNamedDetectorMatch(cf::ScanContext* context, uint32_t typeId, const char* threatType, const char* match,
                         uint32_t matchLength, const char* detail, bool blocked, const char* policyName,
                         void* callbackData, bool hideNotification, void* reserved, const cf::MatchLocation* location,
                         const std::vector<cf::ContextMatchItem>* items);

class DetectorFunctionRegistry {
public:
    struct Variant;
    struct Family;

    struct Entry {
        int32_t code;
        int32_t kind;  // 0 at digits, 1 at token starts, 2 once over the whole text
        const Family* family;
    };

    // The one registry, built on first use.
    static DetectorFunctionRegistry& instance();

    // Runs the detector named `name` (exact bytes) over the text. A match gives
    // {text, text + length, match start, extra {match length, -1, -1, -1}},
    // the match always inside the text; an unknown name or no match
    // {null, null, null, extra {0, -1, -1, -1}}.
    static cap::MatchContext runDetector(const std::string& name, const char* text, uint64_t length);

    // Tries `tryAt(text, bytes available, out start) -> match length` where
    // `kind` says; `position` and `matchLength` are set to 0 first and hold
    // the first match when the answer is true.
    template <class Try>
    static bool tryByKind(const char* text, uint64_t length, uint32_t kind, Try&& tryAt, uint64_t& position,
                          uint64_t& matchLength);

    // The entry of a name, or null.
    const Entry* find(const std::string& name) const;
    const std::map<std::string, Entry>& names() const { return m_names; }

private:
    DetectorFunctionRegistry();
    DetectorFunctionRegistry(const DetectorFunctionRegistry&) = delete;
    DetectorFunctionRegistry& operator=(const DetectorFunctionRegistry&) = delete;

    // The family's variant for `code` over the text: the match length, 0 for none.
    uint64_t run(const Family& family, const char* text, uint64_t length, uint32_t code, uint64_t* start);
    uint64_t runWordList(const Variant& v, const char* text, uint64_t length, uint64_t* start);
    uint64_t runCard(const Variant& v, const char* text, uint64_t length);

    std::shared_ptr<cf::ScannerPolicy> m_policy;
    PolicyList m_policies;
    std::mutex m_lock;  // held by every handler for its whole run
    WordList m_words;
    std::map<std::string, Entry> m_names;
};

namespace named_detector {
// Invocation kind 1: separators skipped before the first try, and those
// between tries (brackets and parentheses too).
bool isLeadingSeparator(unsigned char c);
bool isWordSeparator(unsigned char c);
bool isDigitByte(char c);
}  // namespace named_detector

template <class Try>
bool DetectorFunctionRegistry::tryByKind(const char* text, uint64_t length, uint32_t kind, Try&& tryAt,
                                         uint64_t& position, uint64_t& matchLength) {
    position = 0;
    matchLength = 0;
    if (kind == 2) {
        uint64_t start = 0;
        const uint64_t n = tryAt(text, length, &start);
        if (n == 0) return false;
        position = start;
        matchLength = n;
        return true;
    }
    if ((kind != 0 && kind != 1) || length < 2) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    uint64_t p = 0;
    if (kind == 1) {
        while (p < length && named_detector::isLeadingSeparator(bytes[p])) ++p;
        if (p == length) return false;
    }
    for (;;) {
        uint64_t unused = 0;
        if (const uint64_t n = tryAt(text + p, length - p, &unused)) {
            position = p;
            matchLength = n;
            return true;
        }
        // The next try needs at least two bytes.
        uint64_t q = p + 1;
        while (q + 1 < length &&
               (kind == 0 ? !named_detector::isDigitByte(text[q]) : named_detector::isWordSeparator(bytes[q])))
            ++q;
        if (q + 1 >= length) return false;
        p = q;
    }
}
