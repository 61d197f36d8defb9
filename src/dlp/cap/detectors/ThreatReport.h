#pragma once
// How the card and regular-expression detectors hand a hit to the scan that
// runs them.
//
// The detectors are templates over the scan context type. A context provides:
//
//   policies    an ordered list of std::shared_ptr<P>: the policies in force,
//               P being cf::ScannerPolicy or a class derived from it;
//   stopScan    true when the whole scan is to end;
//   int threatDetected(const char* contentType, const char* match, uint32_t length,
//                      const cap::SelectedPolicyList<P>& policies, uint32_t typeId,
//                      const cap::MatchContext* where, const char* detail);
//
// and P provides the policy's settings that a detector reads:
//
//   uint64_t getCreditCardFlags() const;  // two bits per brand (flag, flag * 2)
//   uint32_t getRegex() const;            // 0: no regular-expression scanning
//   uint32_t getSsnUs() const; ...        // the content-type actions that the
//                                         // predefined passes read (PredefinedDetectors.h)
//
// threatDetected answers 1 when the hit settled the scan (the detector stops
// at once and answers 1 to its caller); any other answer lets the detector go
// on unless it has set stopScan.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "dlp/cap/core/InlineList.h"
#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

// Where a hit lies: the text the detector was given, the match start and four
// words whose meaning belongs to threatDetected (the detectors always write 0,
// -1, -1, -1).
struct MatchContext {
    const char* textBegin = nullptr;
    const char* textEnd = nullptr;
    const char* matchStart = nullptr;
    int64_t extra[4] = {0, -1, -1, -1};

    MatchContext() = default;
    MatchContext(const char* begin, const char* end, const char* start)
        : textBegin(begin), textEnd(end), matchStart(start) {}
};

// One policy that a hit is reported to, with the value the detector gives it
// (the policy's action, or the report level of a card brand).
template <class Policy>
struct SelectedPolicy {
    std::shared_ptr<Policy> policy;
    uint32_t value = 0;
};

// The policies a hit of one content type is reported to, in the order of the
// context's policy list; up to four entries are held without heap memory.
template <class Policy>
using SelectedPolicyList = InlineList<SelectedPolicy<Policy>, 4>;

// The bytes that separate tokens: before a candidate for the detector passes,
// after a match for the validators (one table, isSeparatorByte).
inline bool isTokenBoundary(unsigned char c) {
    return isSeparatorByte(c);
}

// The policy type held by a context's policy list.
template <class Context>
using ContextPolicy = typename std::decay_t<decltype(*std::declval<Context&>().policies.begin())>::element_type;

}  // namespace cap
