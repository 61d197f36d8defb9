#pragma once
// The match handlers of the word list: they look at the text around a word the
// automaton found, confirm the identifier, address, phone number or custom
// word it anchors, and report it through the scan context (the search's user
// data) under the policies that loaded the word and enable its content type.
//
// Every handler keeps to the same rules: policies are selected from the
// word's policy list and the scan's; a word inside a longer word is refused
// where the handler tests the byte before it; bytes are read from the input
// text when lower-casing kept its length, else from the lowered copy; a report
// answered with 1 ends the search with result 1, otherwise the scan's stop
// flag decides.

#include <cstdint>
#include <string>

#include "dlp/cap/detectors/WordList.h"

namespace wordmatch {

// Every handler by string id; the handlers that begin with the before test
// are flagged so dispatch skips hits that cannot pass it.
WordList::HandlerMap handlers();

// Sets the content-type action that enables a type these handlers report
// ("iban", "address/us", "phone-number/hk", ...); false for any other name.
bool setWordTypeAction(cf::ScannerPolicy& policy, const std::string& type, uint32_t action);

// Custom words of policy lists and dictionaries (1000000): "word[/dictionary...]".
bool dictionaryWordCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
// Health-compliance lists (221 to 223).
bool hipaaCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);

// IBANs at their country code (100 to 199).
bool ibanCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
// Eleven-character BICs at their bank-and-country prefix (236).
bool swiftCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
// E-mail addresses around "@" (99).
bool emailCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
// English dates around a month name (209).
bool dateCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
// Korean passports (201 old form, 202 new form) and driving licences (203).
bool passportKrCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool drivingLicenseKrCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
// Chinese foreign (224) and special (225) ids, Greek ids (240).
bool idCnForeignCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool idCnSpecialCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool idGrCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);

// Phone numbers after a dialling prefix or area code: international (98),
// Korean (204), Japanese (206, 207), local (208), Chinese (229), Hong Kong and
// Macau (230, reported for both), Turkish (231), Colombian (239).
bool phoneIntlCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool phoneKrCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool phoneJpShortPrefixCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool phoneJpLongPrefixCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool phoneLocalCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool phoneCnCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool phoneHkMoCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool phoneTrCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool phoneCoCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);

// Postal addresses around a place word: US states (210 to 219), German places
// (232), Indian states (237), Colombian street types (238), UK post towns
// (244 to 368).
bool addressUsCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool addressDeCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool addressInCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool addressCoCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool addressGbCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
// Irish routing keys (369) and Polish street abbreviations (241).
bool addressIeCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool addressPlCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
// Japanese prefectures in kanji (242) and in Latin letters (243).
bool addressJpKanjiCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);
bool addressJpLatinCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);

// The last group of two or three hyphen-joined numbers in [from, to) of the
// lowered text (Japanese block and house numbers): its first offset in
// `position`, `found` set; both untouched when there is none.
void parseDashedDate(const SearchContext* context, uint64_t from, uint64_t to, uint64_t& position, bool& found);

// Canadian provinces (370), confirmed by a postal code after them.
bool addressCaCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);

// Brazilian cities (371 to 400), confirmed by a state of the city and a CEP code.
bool addressBrCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context);

// The e-mail test and report around the "@" that ends at the match position,
// for the selected policies.
bool matchEmailAddress(SearchContext* context, const AcMatch* match, const cf::PolicyActionList& selected);

}  // namespace wordmatch
