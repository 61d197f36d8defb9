#pragma once
// Payment-card numbers of ten brands: the brand table and the token detector
// that finds a card number at a token start and reports it. A policy's brand
// mask comes from its content settings (cf::ScannerPolicy::loadCcSettings).
//
//     int r = cap::detectPaymentCard(token, bytesToEnd, cap::kAllCardBrandFlags, scan, &where);
//
// The detector reads raw bytes (no case folding, no Unicode digits): a number
// of 12 to 19 digits starting with '2' to '6', optionally grouped with blanks
// or hyphens, whose issuer prefix, length and grouping fit a brand that the
// call asks for and whose Luhn check passes. It never reads at or past
// text + length, holds no state and takes no lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dlp/cap/detectors/ThreatReport.h"

namespace cap {

// One card brand. A call names the brands to look for by the OR of their
// flags; a policy's brand mask holds two bits per brand: `flag` (watched) and
// `flag * 2` (reported with level 2 instead of 1).
struct CardBrandInfo {
    const char* word;         // the brand's name in policies and reports, "VISA"
    uint64_t flag;            // one bit
    const char* contentType;  // "credit-card/visa"
};

constexpr size_t kCardBrandCount = 10;
// The flags of all ten brands.
constexpr uint64_t kAllCardBrandFlags = 0x55555;

// The brands in flag order (DINERS_CLUB 0x1 first, CARTE_BLANCHE 0x40000 last).
const CardBrandInfo* cardBrands();
// The brand with this exact (case-sensitive) name, or null.
const CardBrandInfo* cardBrandByWord(const std::string& word);

// A card found at a token start: its brand (null for none) and its length in
// bytes, separators included.
struct CardMatch {
    const CardBrandInfo* brand = nullptr;
    uint32_t length = 0;
};

// Finds a card number of one of the brands in `brandFlags` that begins at
// `text`; `length` is the number of bytes from there to the end of the text.
CardMatch findPaymentCard(const char* text, uint64_t length, uint64_t brandFlags);

// Finds a card at the token start and reports it to every policy of the
// context whose brand mask has the brand's flag (value 2 when the mask also
// has the next higher bit, else 1), as the brand's content type with type id
// 0, the caller's match record and the brand word as detail. Answers 1 when a
// card was reported and threatDetected answered 1; 0 otherwise (no card, no
// policy watching the brand, or any other answer).
template <class Context>
int detectPaymentCard(const char* text, uint64_t length, uint64_t brandFlags, Context& context,
                      const MatchContext* match) {
    const CardMatch card = findPaymentCard(text, length, brandFlags);
    if (card.brand == nullptr) return 0;
    using Policy = ContextPolicy<Context>;
    SelectedPolicyList<Policy> selected;
    for (const auto& policy : context.policies) {
        if (!policy) continue;
        const uint64_t mask = policy->getCreditCardFlags();
        if ((mask & card.brand->flag) == 0) continue;
        selected.push_back({policy, (mask & (card.brand->flag << 1)) != 0 ? 2u : 1u});
    }
    if (selected.empty()) return 0;
    const int answer =
        context.threatDetected(card.brand->contentType, text, card.length, selected, 0, match, card.brand->word);
    return answer == 1 ? 1 : 0;
}

}  // namespace cap
