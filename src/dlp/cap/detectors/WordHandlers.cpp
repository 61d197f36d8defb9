/*
 * Turns hits of a multi-word search into reports against the scan's policies. The table built by
 * handlers() sends a string id to its callback, which wraps the match in a Hit, has select() keep
 * the policies that ask for this kind of data, checks the text around the word as that kind
 * demands and hands the found span to report(). The callbacks share the SearchContext, which
 * carries the original and lowered text, the policies and the result flag. A callback returns true
 * to end the search and false to let it go on. setWordTypeAction() ties the type strings used in
 * the reports to the policy setters.
 */
#include "dlp/cap/detectors/WordHandlers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "dlp/cap/detectors/AddressMatcher.h"
#include "dlp/cap/detectors/IbanDetect.h"
#include "dlp/cap/detectors/IdentifierMatcher.h"
#include "dlp/cap/detectors/PhoneMatcher.h"
#include "dlp/cap/detectors/SwiftCode.h"
#include "dlp/cap/detectors/WordTables.h"
#include "dlp/cap/scanner/ConfigChecks.h"
#include "dlp/cap/validators/DateValidators.h"
#include "dlp/cap/validators/ValidatorCommon.h"
#include "util/Logger.h"

namespace wordmatch {

namespace {

// One automaton hit as the handlers see it: offsets in the lowered text.
struct Hit {
    // These pointers are borrowed: a Hit is a short-lived local or temporary of one callback and
    // owns nothing, so it must not outlive the match and the context it was built from.
    SearchContext* context;
    const WordEntry* entry;
    const AcString* pattern;
    uint64_t start;
    uint64_t end;

    // The match position is the offset just after the word's last byte, so the start is found by
    // going back by the pattern's length: position 12 and length 5 give the range [7, 12). The
    // index picks one of the strings that the match carries for this position.
    Hit(const AcMatch* match, uint32_t index, SearchContext* c)
        : context(c),
          entry(static_cast<const WordEntry*>(match->strings[index].value)),
          pattern(&match->strings[index]),
          start(match->position - match->strings[index].length),
          end(match->position) {}

    uint32_t length() const { return pattern->length; }
    const char* lowered() const { return context->lowered; }
    uint64_t loweredLength() const { return context->loweredLength; }
    // Offsets come from the lowered text. They point to the same bytes of the original only while
    // lower-casing has kept the length, so this test guards every use of the original below.
    bool sameLength() const { return context->originalLength == context->loweredLength; }
    // The text a handler reads and reports from: the input when lower-casing
    // kept its length, else the lowered copy.
    const char* text() const { return sameLength() ? context->original : context->lowered; }
    // Has to be paired with text(): both follow the same choice, and mixing one with the other
    // buffer's length would put the end of the text in the wrong place.
    uint64_t textLength() const { return sameLength() ? context->originalLength : context->loweredLength; }

    // The start of the text passes.
    bool boundaryBefore() const { return start == 0 || cap::isSeparatorByte(lowered()[start - 1]); }
    // The end of the text passes, beyond it fails.
    bool boundaryAfter(uint64_t at) const {
        // Tested before the byte is read, so a matcher's end offset can be passed in directly. An
        // offset equal to the length is the end of the text and reads nothing.
        if (at > loweredLength()) return false;
        return at == loweredLength() || cap::isSeparatorByte(lowered()[at]);
    }

    // The policies of this word and of the scan whose getter is non-zero.
    bool select(cf::PolicyActionList& out, cf::PolicyGetter getter) const {
        // A scan without user data or a word without a policy list selects nothing. True means
        // that `out` holds at least one entry, which is what lets callers read selected[0] without
        // a test of their own.
        if (context->userData == nullptr || entry->policyListIndex == kNoList) return false;
        cf::filterPolicies(context->userData->policies, (*context->policyLists)[entry->policyListIndex], out, getter);
        return !out.empty();
    }

    // Reports a hit in [begin, begin + size) of `base` (whose length is
    // `baseLength`); true ends the search.
    bool report(const char* type, uint32_t typeId, const char* base, uint64_t baseLength, const char* match,
                uint64_t size, const cf::PolicyActionList& selected, const char* position = nullptr,
                const char* detail = "") const {
        // The context describes the surrounding text, so the position has to lie inside `base`.
        // Callers whose `match` points into another buffer, as the word lists do, pass the
        // position separately; the others leave it out and `match` serves for both.
        cap::MatchContext where(base, base + baseLength, position ? position : match);
        cf::ScanContext& scan = *context->userData;
        // A return value of 1 is recorded in the context's result and ends the search. With other
        // values the search ends only if the scan has its stop flag set.
        if (scan.threatDetected(type, match, static_cast<uint32_t>(size), selected, typeId, &where, detail) == 1) {
            context->result = 1;
            return true;
        }
        return scan.stopScan;
    }
};

// The argument is unsigned so that bytes of 0x80 and above compare as large values and not as
// negative ones. The range from tab to carriage return also takes in line feed, vertical tab and
// form feed.
bool isCSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whole-word test of custom words and health terms: white space or '<', '>'
// on both sides (the text's ends pass).
bool isWholeWord(const Hit& hit) {
    // Narrower than the separator test of boundaryBefore(): punctuation does not count here, so a
    // word followed directly by a comma is not a whole word.
    auto fits = [](unsigned char c) { return isCSpace(c) || c == '<' || c == '>'; };
    if (hit.start > 0 && !fits(static_cast<unsigned char>(hit.lowered()[hit.start - 1]))) return false;
    if (hit.end < hit.loweredLength() && !fits(static_cast<unsigned char>(hit.lowered()[hit.end]))) return false;
    return true;
}

// Gives null when the word belongs to no text list, so callers have to test the result before they
// loop over it.
const std::vector<std::string>* dictionaryNames(const Hit& hit) {
    if (hit.entry->textListIndex == kNoList) return nullptr;
    return &(*hit.context->textLists)[hit.entry->textListIndex];
}

}  // namespace

// Reports a word of a custom list. The first selected policy decides for the whole selection
// whether whole words and exact case are required; the other selected policies are not asked.
bool dictionaryWordCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context) {
    Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getWordListAction)) return false;
    const cf::ScannerPolicy& first = *selected[0].policy;
    if (first.getWordListWholeWordsOnly() && !isWholeWord(hit)) return false;

    // Tells whether the hit can be shown in its original spelling. If lower-casing changed the
    // length, the offset does not fit the original, and the pattern's own text is reported in its
    // place.
    const bool copied = hit.sameLength() && context->originalLength > hit.start;
    const char* matched = copied ? context->original + hit.start : hit.pattern->text;
    const std::vector<std::string>* names = dictionaryNames(hit);
    // Exact case is compared with the spelling stored in the entry, and only when the original
    // bytes can be addressed. The size test comes first, so that memcmp never reads past the
    // stored word when the two lengths differ.
    if (first.getWordListCaseSensitive() && copied &&
        (hit.entry->original.size() != hit.length() ||
         std::memcmp(matched, hit.entry->original.data(), hit.length()) != 0)) {
        // The word and the text may be sensitive: say which word, not what it is.
        std::string from;
        if (names != nullptr)
            for (const std::string& name : *names) from += (from.empty() ? "" : ", ") + name;
        KVX_LOG_DEBUG("discard matched word: string id %llu, dictionary '%s', %u bytes, because: case sensitive",
                      static_cast<unsigned long long>(stringId), from.c_str(), hit.length());
        return false;
    }

    // The type grows by one part for each named dictionary: a word found in lists "a" and "b" is
    // reported as "word/a/b". Empty names are left out so that no double slash appears.
    std::string type = "word";
    if (names != nullptr) {
        for (const std::string& name : *names) {
            if (name.empty()) continue;
            KVX_LOG_DEBUG("The word was found in dictionary: '%s'", name.c_str());
            type += "/" + name;
        }
    }
    // `matched` may point into the original text or the pattern, while the context is taken from
    // the lowered text, so the position has to be given explicitly.
    return hit.report(type.c_str(), 172, hit.lowered(), hit.loweredLength(), matched, hit.length(), selected,
                      hit.lowered() + hit.start);
}

// Serves three word lists that differ only in the reported type. The string id chooses drugs or
// diseases, and what is left counts as companies. These lists share the word-list action and its
// whole-word setting with the custom words, but case is not compared here.
bool hipaaCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context) {
    Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getWordListAction)) return false;
    if (selected[0].policy->getWordListWholeWordsOnly() && !isWholeWord(hit)) return false;
    const char* type = "hipaa-companies";
    uint32_t typeId = 167;
    if (stringId == kDrugsListId) {
        type = "hipaa-drugs";
        typeId = 165;
    } else if (stringId == kDiseasesListId) {
        type = "hipaa-diseases";
        typeId = 166;
    }
    return hit.report(type, typeId, hit.lowered(), hit.loweredLength(), hit.pattern->text, hit.length(), selected,
                      hit.lowered() + hit.start, type);
}

// The hit is the start of a possible IBAN. The cheap tests on the neighbouring bytes come before
// the full validation, which also receives the country's index, worked out from the string id.
bool ibanCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context) {
    Hit hit(match, index, context);
    if (!hit.boundaryBefore()) return false;
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getBankAccount)) return false;
    // The two check digits must follow the hit directly, and at least one more byte must come
    // after them. The length test comes first and keeps both reads inside the text.
    if (hit.end + 2 >= hit.loweredLength() || !cap::isDigit(hit.lowered()[hit.end]) ||
        !cap::isDigit(hit.lowered()[hit.end + 1]))
        return false;
    const char* text = hit.text();
    // Goes into the validation as the number of bytes left in the text; afterwards it is taken as
    // the size of the number, both for the boundary test and for the report.
    uint64_t length = hit.textLength() - hit.start;
    if (!validateIban(text + hit.start, length, static_cast<uint32_t>(stringId - kFirstIbanCountryId))) return false;
    if (!hit.boundaryAfter(hit.start + length)) return false;
    return hit.report("iban", 78, text, hit.textLength(), text + hit.start, length, selected);
}

bool swiftCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getSwift)) return false;
    if (!isSwiftCode(context, match)) return false;
    const char* text = hit.text();
    // The span is placed from the match position and not from the hit's start: it begins six bytes
    // before the end of the hit and has a fixed size of 11. In a SWIFT code the four letters of
    // the bank and the two of the country make up those first six bytes.
    return hit.report("swift", 82, text, hit.textLength(), text + match->position - 6, 11, selected);
}

// The hit marks the "@" of a possible address. Policies are selected first, so the walk through
// the text in matchEmailAddress() happens only when some policy wants addresses.
bool emailCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getEmail)) return false;
    return matchEmailAddress(context, match, selected);
}

namespace {

// Where the local part's backward walk stops (the part begins after it).
bool endsLocalPart(unsigned char c) {
    // Everything above 'z' ends the local part, which includes braces and all bytes outside ASCII.
    // Zero is tested before strchr, which would otherwise find the string's own terminator and
    // report a match.
    return c > 'z' || isCSpace(c) || c == 0 || c == 1 || c == 0x14 || std::strchr("\"'(,:;<=>[", c) != nullptr;
}
bool refusedInLocalPart(unsigned char c) {
    // Has to be asked after endsLocalPart(): tabs and line ends are also below 32, but they end
    // the address properly and must not refuse it.
    return c < 32 || std::strchr(")@\\]$%#/*!+", c) != nullptr;
}
bool endsDomain(unsigned char c) {
    // The domain has its own set of end characters: a slash, a closing bracket or a backslash ends
    // it, while some of these refuse the address when they turn up in the local part.
    return c > 'z' || isCSpace(c) || c == 0 || c == 1 || c == 0x15 || std::strchr("\\]\"'),/:;<=>", c) != nullptr;
}
bool refusedInDomain(unsigned char c) {
    return c < 32 || std::strchr("(@[$%#*!+", c) != nullptr;
}

bool isAsciiAlnum(char c) {
    return cap::isDigit(c) || cap::isLetter(c);
}

}  // namespace

// Widens the "@" into a full address in both directions over the lowered text, then checks the
// shape of the result. Lengths and characters are tested here; the selection comes from the caller
// and is only passed on to the report.
bool matchEmailAddress(SearchContext* context, const AcMatch* match, const cf::PolicyActionList& selected) {
    const char* t = context->lowered;
    const uint64_t n = context->loweredLength;
    const uint64_t p = match->position;  // the byte after the "@"
    // Makes sure of two bytes before the "@" and five after it, so that the fixed reads at p - 2
    // and p, and the start of the domain walk, stay inside the text.
    if (p < 3 || p + 4 >= n) return false;
    if (!isAsciiAlnum(t[p - 2]) || !isAsciiAlnum(t[p])) return false;

    // Stays 0 when the walk back meets the start of the text before any end character, so an
    // address may begin at the first byte.
    uint64_t local = 0;
    // The condition lowers i before the body runs, so the first byte looked at is p - 3; the byte
    // at p - 2 has already been tested as a letter or digit.
    for (uint64_t i = p - 2; i-- > 0;) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (endsLocalPart(c)) {
            local = i + 1;
            break;
        }
        if (refusedInLocalPart(c)) return false;
    }
    // p - 1 is the "@", so the difference is the length of the local part, and 62 bytes is the
    // longest that passes.
    if (p - 1 - local > 62) return false;

    uint64_t domainEnd = p + 1;
    uint64_t dots = 0;
    uint64_t lastDot = 0;
    for (; domainEnd < n; ++domainEnd) {
        const unsigned char c = static_cast<unsigned char>(t[domainEnd]);
        if (endsDomain(c)) break;
        if (refusedInDomain(c)) return false;
        if (c == '.') {
            ++dots;
            lastDot = domainEnd;
        }
    }
    if (dots == 0 || t[local] == '-' || t[local] == '.') return false;
    if (dots == 1 && lastDot == domainEnd - 1) return false;

    // For "example.com" the last dot gives ".com", which counts as 4. The range of 3 to 7
    // therefore allows a last label of 2 to 6 bytes.
    const uint64_t label = domainEnd - lastDot;  // the dot included
    if (label < 3 || label > 7) return false;
    const char* tld = t + lastDot + 1;
    if (label >= 4) {
        static const char* const kFileLabels[] = {"png", "tif", "jpg", "icn", "gif", "dll"};
        for (const char* f : kFileLabels)
            if (std::memcmp(tld, f, 3) == 0) return false;
    }
    // A label with the punycode prefix also holds digits and hyphens, so it may use any printable
    // character except the blank; other labels must consist of letters. The five bytes of the
    // prefix include the dot.
    const bool punycode = label >= 5 && std::memcmp(t + lastDot, ".xn--", 5) == 0;
    for (uint64_t i = 0; i + 1 < label; ++i) {
        const unsigned char c = static_cast<unsigned char>(tld[i]);
        if (punycode ? (c < 0x21 || c > 0x7E) : !cap::isLetter(tld[i])) return false;
    }
    if (domainEnd - local < 8) return false;

    const Hit hit(match, 0, context);  // for the text and the report only
    const char* text = hit.text();
    return hit.report("e-mail", 76, text, hit.textLength(), text + local, domainEnd - local, selected);
}

namespace {

// Reads the byte at `at` without a range test, so callers must make sure that the offset lies
// inside the text. A hyphen is allowed in addition to the separators.
bool isDateLead(const char* text, uint64_t at) {
    return cap::isSeparatorByte(text[at]) || text[at] == '-';
}

}  // namespace

// The hit is a month name. The form with the month first is tried before the one with the day
// first, and the first that fits is reported, so one hit gives at most one date.
bool dateCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getDate)) return false;
    const char* text = hit.text();
    const uint64_t size = hit.textLength();
    const char* month = text + hit.start;
    const uint64_t remaining = size - hit.start;

    // Month first; the start of the text counts as a boundary.
    const size_t monthFirst = cap::matchDayYearAfterMonth(month, remaining, hit.length());
    if (monthFirst != 0 && (hit.start == 0 || isDateLead(text, hit.start - 1)))
        return hit.report("date", 79, text, size, month, monthFirst, selected);

    // Day first: "D Month YYYY" or "DD Month YYYY".
    const uint64_t s = hit.start;
    // The start must be at least 4, so that a two-digit day, its blank and the byte before the day
    // can be read. With s = 4 and two digits the day begins at 1, and the byte tested in front of
    // it is at 0.
    if (s <= 3 || text[s - 1] != ' ' || !cap::isDigit(text[s - 2])) return false;
    uint64_t day = s - 2;
    if (!cap::isDigit(text[s - 3])) {
        if (text[s - 2] == '0') return false;
    } else {
        const char d1 = text[s - 3];
        const char d2 = text[s - 2];
        if (d1 == '0' && d2 == '0') return false;
        // Days 01 to 31 pass: a first digit of 0, 1 or 2 takes any second digit, with 00 refused
        // above, and a first digit of 3 takes only 0 or 1.
        if (d1 != '0' && d1 != '1' && d1 != '2' && !(d1 == '3' && (d2 == '0' || d2 == '1'))) return false;
        day = s - 3;
    }
    // The word itself must end in a blank, so list entries without one can match only in the form
    // with the month first.
    if (hit.length() == 0 || month[hit.length() - 1] != ' ') return false;
    const size_t year = cap::matchYearAfterMonth(month, remaining, hit.length());
    // The byte before the day must be a separator or a hyphen. This refuses longer numbers: in
    // "112 may 2020" the day is read as 12 and the 1 in front of it fails.
    if (year == 0 || !isDateLead(text, day - 1)) return false;
    // The year length is counted from the month, so the bytes from the day to the month are added.
    // In " 12 may 2020" the month is at 4 and the day at 1, which gives 8 + 3 = 11 bytes.
    return hit.report("date", 79, text, size, text + day, year + (s - day), selected);
}

bool passportKrCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context) {
    Hit hit(match, index, context);
    if (!hit.boundaryBefore()) return false;
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getPassportKo)) return false;
    const char* text = hit.text();
    // The matcher starts at the first byte of the hit and gets the hit's length as well, so its
    // result covers prefix and digits together and can be used directly for the boundary test and
    // the report.
    const size_t length = matchKrPassportDigits(text + hit.start, hit.textLength() - hit.start, hit.length());
    if (length == 0 || !hit.boundaryAfter(hit.start + length)) return false;
    return hit.report(stringId == 201 ? "passport/kr/old" : "passport/kr/new", 110, text, hit.textLength(),
                      text + hit.start, length, selected);
}

namespace {

// A number right after the word, reported from the word's first byte; the
// match position is the number's side.
bool reportNumberAfterWord(const Hit& hit, const char* type, uint32_t typeId, cf::PolicyGetter getter,
                           size_t (*matcher)(const char*, size_t, size_t)) {
    cf::PolicyActionList selected;
    if (!hit.select(selected, getter)) return false;
    const char* text = hit.text();
    // The matcher reads from the end of the word, but its result is used as a size from the word's
    // start. A matcher plugged in here therefore has to return a length in that sense.
    const size_t length = matcher(text + hit.end, hit.textLength() - hit.end, hit.length());
    if (length == 0) return false;
    return hit.report(type, typeId, text, hit.textLength(), text + hit.start, length, selected, text + hit.end);
}

}  // namespace

bool drivingLicenseKrCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    return reportNumberAfterWord(Hit(match, index, context), "driving-license/kr", 131,
                                 &cf::ScannerPolicy::getDrivingLicenseKo, &matchKrDrivingLicenseNumber);
}

bool idGrCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    return reportNumberAfterWord(Hit(match, index, context), "id/gr", 67, &cf::ScannerPolicy::getIdGr,
                                 &matchSixDigitToken);
}

bool idCnForeignCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    Hit hit(match, index, context);
    const char* low = hit.lowered();
    // The number is checked before the policies are selected. Match, size and context are all
    // taken from the lowered text, so the lengths of the two texts need not agree.
    const size_t length = matchCnForeignIdDigits(low + hit.start, hit.loweredLength() - hit.start, hit.length());
    if (length == 0) return false;
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getIdCnForeign)) return false;
    return hit.report("id/cn/foreign", 36, low, hit.loweredLength(), low + hit.start, length, selected);
}

bool idCnSpecialCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getIdCnSpecial)) return false;
    const char* low = hit.lowered();
    size_t length = matchCnSpecialIdDigits(low + hit.start, hit.loweredLength() - hit.start, hit.length());
    if (length == 0) return false;
    const char* at = low + hit.start;
    // The word may begin with a white-space byte that serves as its left boundary. It is taken off
    // the report, and the length shrinks with it so that the end stays where it was.
    if (isCSpace(static_cast<unsigned char>(*at))) {
        ++at;
        --length;
    }
    return hit.report("id/cn/special", 36, low, hit.loweredLength(), at, length, selected);
}

namespace {

using PhoneMatcher = size_t (*)(const char*, size_t, size_t);

// The number measured from the word's first byte in the lowered text, 0 when
// none or when it does not end cleanly (with `afterTest`).
size_t phoneLength(const Hit& hit, PhoneMatcher matcher, bool afterTest = true) {
    const size_t length = matcher(hit.lowered() + hit.start, hit.loweredLength() - hit.start, hit.length());
    if (length == 0 || (afterTest && !hit.boundaryAfter(hit.start + length))) return 0;
    return length;
}

// Common path of the phone types that need a clean byte on both sides: boundary before, policy,
// number, boundary after. The callers differ only in type, id, getter and matcher.
bool reportPhone(const Hit& hit, const char* type, uint32_t typeId, cf::PolicyGetter getter, PhoneMatcher matcher) {
    if (!hit.boundaryBefore()) return false;
    cf::PolicyActionList selected;
    if (!hit.select(selected, getter)) return false;
    const size_t length = phoneLength(hit, matcher);
    if (length == 0) return false;
    const char* low = hit.lowered();
    return hit.report(type, typeId, low, hit.loweredLength(), low + hit.start, length, selected);
}

}  // namespace

bool phoneIntlCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    return reportPhone(Hit(match, index, context), "phone-number", 95, &cf::ScannerPolicy::getPhoneIntl,
                       &matchIntlPhoneNumber);
}

bool phoneJpShortPrefixCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    return reportPhone(Hit(match, index, context), "phone-number/jp", 98, &cf::ScannerPolicy::getPhoneJp,
                       &matchJpMobileNumber);
}

bool phoneJpLongPrefixCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    return reportPhone(Hit(match, index, context), "phone-number/jp", 98, &cf::ScannerPolicy::getPhoneJp,
                       &matchJpPhoneNumber);
}

bool phoneCnCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    return reportPhone(Hit(match, index, context), "phone-number/cn", 99, &cf::ScannerPolicy::getPhoneCn,
                       &matchCnPhoneNumber);
}

bool phoneTrCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    return reportPhone(Hit(match, index, context), "phone-number/tr", 102, &cf::ScannerPolicy::getPhoneTr,
                       &matchTrPhoneNumber);
}

bool phoneCoCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    return reportPhone(Hit(match, index, context), "phone-number/co", 104, &cf::ScannerPolicy::getPhoneCo,
                       &matchCoPhoneNumber);
}

bool phoneKrCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    const Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getPhoneKo) || !hit.boundaryBefore()) return false;
    // The Korean matchers test the byte after the number themselves.
    size_t length = phoneLength(hit, &matchKrPhoneEightDigits, false);
    // The seven-digit form is tried only when the eight-digit one finds nothing, so the longer
    // reading wins.
    if (length == 0) length = phoneLength(hit, &matchKrPhoneSevenDigits, false);
    if (length == 0) return false;
    const char* low = hit.lowered();
    return hit.report("phone-number/kr", 97, low, hit.loweredLength(), low + hit.start, length, selected);
}

bool phoneLocalCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    const Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getPhoneLocal)) return false;
    // Neither side is checked with the Hit boundaries here: the word may carry its own leading
    // separator, and the end is left to the matcher.
    size_t length = phoneLength(hit, &matchLocalPhoneNumber, false);
    if (length == 0) return false;
    const char* at = hit.lowered() + hit.start;
    // Drops a separator at the front of the word from the report and shortens the length by the
    // same byte.
    if (cap::isSeparatorByte(*at)) {
        ++at;
        --length;
    }
    return hit.report("phone-number/local", 96, hit.lowered(), hit.loweredLength(), at, length, selected);
}

// One hit, reported for Macau and then for Hong Kong, each to its own
// selection (an empty one records nothing).
bool phoneHkMoCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    const Hit hit(match, index, context);
    if (!hit.boundaryBefore()) return false;
    cf::PolicyActionList macau;
    cf::PolicyActionList hongKong;
    // Both selections are made before either is tested, because each report below needs its own
    // list. Combining the calls with || would leave the second list empty whenever the first one
    // matched.
    const bool anyMacau = hit.select(macau, &cf::ScannerPolicy::getPhoneMo);
    const bool anyHongKong = hit.select(hongKong, &cf::ScannerPolicy::getPhoneHk);
    if (!anyMacau && !anyHongKong) return false;
    const size_t length = phoneLength(hit, &matchHkMoPhoneNumber);
    if (length == 0) return false;
    const char* low = hit.lowered();
    // A true result from the Macau report ends the search at once, and the Hong Kong report is
    // then not made.
    if (hit.report("phone-number/mo", 100, low, hit.loweredLength(), low + hit.start, length, macau)) return true;
    return hit.report("phone-number/hk", 101, low, hit.loweredLength(), low + hit.start, length, hongKong);
}

namespace {

// White space of the address tests: tab, line feed, carriage return, blank.
bool isAddressSpace(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Reports [first, last) of the text chosen by the same-length rule.
bool reportAddress(const Hit& hit, const char* type, uint32_t typeId, uint64_t first, uint64_t last,
                   const cf::PolicyActionList& selected) {
    // The offsets come from the lowered text, and text() uses the original only if they fit it.
    // `last` is exclusive, so callers add one to the index of a final byte.
    const char* text = hit.text();
    return hit.report(type, typeId, text, hit.textLength(), text + first, last - first, selected);
}

}  // namespace

// Builds the span outwards from the state name: the ZIP code is measured forwards from the state's
// first byte and the city backwards from it, and both must be found. The ids 210 to 219 registered
// for this callback reach the ZIP matcher as 0 to 9.
bool addressUsCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context) {
    const Hit hit(match, index, context);
    if (!hit.boundaryBefore()) return false;
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getAddressUs)) return false;
    const char* text = hit.text();
    const size_t zip = matchUsZipAfterState(text + hit.start, hit.textLength() - hit.start, hit.length(),
                                            static_cast<unsigned>(stringId - 210));
    if (zip == 0) return false;
    const size_t city = measureUsCityBeforeState(text + hit.start, hit.start);
    if (city == 0) return false;
    return reportAddress(hit, "address/us", 80, hit.start - city, hit.start + zip, selected);
}

bool addressInCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    const Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getAddressIn)) return false;
    const char* low = hit.lowered();
    if (!hit.boundaryAfter(hit.end)) return false;
    if (hit.start > 0 && !isCSpace(static_cast<unsigned char>(low[hit.start - 1]))) return false;
    // The search window runs from 30 bytes before the word's end to 30 bytes after it, cut at the
    // ends of the text. A word at [100, 106) gives the window [76, 136).
    const uint64_t from = hit.start >= 31 ? hit.end - 30 : 0;
    const uint64_t to = std::min<uint64_t>(hit.end + 30, hit.loweredLength());
    if (from >= to) return false;
    const size_t found = findIndianPinCode(low + from, to - from);
    if (found == kNoPinCode) return false;
    // The result is relative to the window and has to be moved back to a text offset. A code
    // before the word makes the span run from the code to the word's end; otherwise it runs from
    // the word through the six digits, so a code at 110 after a word at 100 gives [100, 116).
    const uint64_t pin = from + found;
    if (pin < hit.start) return reportAddress(hit, "address/in", 87, pin, hit.end, selected);
    return reportAddress(hit, "address/in", 87, hit.start, pin + 6, selected);
}

// Looks for a postal code of four or five digits in front of the town. For "d-80331 munich" the
// town is at 8, the code runs from 2 to 7, and the country letter moves the start of the span to
// 0.
bool addressDeCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    const Hit hit(match, index, context);
    const char* low = hit.lowered();
    if (hit.start < 5 || !isAddressSpace(low[hit.start - 1])) return false;
    uint64_t codeEnd = hit.start - 1;
    // One white-space byte has been passed already, so up to four may stand between the code and
    // the town.
    for (int extra = 0; extra < 3 && codeEnd > 0 && isAddressSpace(low[codeEnd - 1]); ++extra) --codeEnd;
    uint64_t code = codeEnd;
    while (code > 0 && cap::isDigit(low[code - 1]) && codeEnd - code < 6) --code;
    // The walk above counts up to six digits, one more than allowed, so that a longer number shows
    // up as 6 and is refused instead of being cut down to its last five digits.
    if (codeEnd - code < 4 || codeEnd - code > 5) return false;
    uint64_t first = code;
    if (code > 0) {
        if (low[code - 1] == '-') {
            // "D-" before the code: the country letter starts the address.
            if (code < 2 || low[code - 2] != 'd' || (code > 2 && !cap::isSeparatorByte(low[code - 3]))) return false;
            first = code - 2;
        } else if (!cap::isSeparatorByte(low[code - 1])) {
            return false;
        }
    }
    if (!hit.boundaryAfter(hit.end)) return false;
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getAddressDe)) return false;
    return reportAddress(hit, "address/de", 81, first, hit.end, selected);
}

bool addressCoCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    const Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getAddressCo)) return false;
    const char* low = hit.lowered();
    const uint64_t n = hit.loweredLength();
    if (hit.end >= n || !cap::isDigit(low[hit.end])) return false;
    // The house token runs up to white space or the end of the text and may hold digits and
    // lower-case letters only. With the tests below its last byte may be a letter and the ones
    // before it must be digits: "45a" passes, "4ab" does not.
    uint64_t tokenEnd = hit.end;
    while (tokenEnd < n && !isCSpace(static_cast<unsigned char>(low[tokenEnd]))) {
        if (!cap::isDigit(low[tokenEnd]) && !cap::isLower(low[tokenEnd])) return false;
        ++tokenEnd;
    }
    const uint64_t token = tokenEnd - hit.end;
    if (token > 4) return false;
    if (token == 3 && !cap::isDigit(low[hit.end + 1])) return false;
    if (token == 4 && (!cap::isDigit(low[hit.end + 1]) || !cap::isDigit(low[hit.end + 2]))) return false;
    return reportAddress(hit, "address/co", 88, hit.start, tokenEnd, selected);
}

namespace {

// The leftmost run of digits, '/' and '-' holding a digit in [from, to) whose
// digit lies before `digitLimit`; its first byte, or `to` when none.
uint64_t houseNumberRun(const char* low, uint64_t from, uint64_t to, uint64_t digitLimit) {
    // The run may reach past `digitLimit`; the limit only decides which digits count. A run made
    // of '/' and '-' alone is skipped as a whole, because i moves to its end.
    for (uint64_t i = from; i < to; ++i) {
        if (!cap::isDigit(low[i]) && low[i] != '/' && low[i] != '-') continue;
        uint64_t j = i;
        bool digit = false;
        while (j < to && (cap::isDigit(low[j]) || low[j] == '/' || low[j] == '-')) {
            if (cap::isDigit(low[j]) && j < digitLimit) digit = true;
            ++j;
        }
        if (digit) return i;
        i = j;
    }
    return to;
}

// Walks back from `from` (exclusive) over at most `limit` bytes to the third
// white-space byte: true with `at` on it, or true with `at` 0 when the text
// starts first (`spaces` says how many were passed); false when the limit
// comes first or nothing lies before `from`.
bool thirdSpaceBack(const char* low, uint64_t from, uint64_t limit, uint64_t& at, int& spaces) {
    spaces = 0;
    for (uint64_t i = from; i-- > 0;) {
        if (from - i > limit) return false;
        // The test for the third space comes before the one for the start of the text, so a third
        // space at offset 0 gives `spaces` 3. That is how afterThirdSpace() tells this case from
        // reaching the start with fewer spaces.
        if (isAddressSpace(low[i]) && ++spaces == 3) {
            at = i;
            return true;
        }
        if (i == 0) {
            at = 0;
            return true;
        }
    }
    return false;
}

// The span starts on the third white-space byte back, or at the text's start
// after at least one; false when that is more than `limit` bytes back.
bool threeWordsBack(const char* low, uint64_t from, uint64_t limit, uint64_t& start) {
    uint64_t at = 0;
    int spaces = 0;
    // `start` is written only on success, so a caller can keep its previous value when this
    // returns false.
    if (!thirdSpaceBack(low, from, limit, at, spaces) || spaces == 0) return false;
    start = at;
    return true;
}

// Just after the third white-space byte back, the text's start, or
// `fallback` when the limit comes first.
uint64_t afterThirdSpace(const char* low, uint64_t from, uint64_t limit, uint64_t fallback) {
    uint64_t at = 0;
    int spaces = 0;
    if (!thirdSpaceBack(low, from, limit, at, spaces)) return fallback;
    return spaces == 3 ? at + 1 : 0;
}

bool isEircodeChar(char c) {
    // The zero byte is excluded first, since strchr would find it as the terminator of the list.
    return cap::isDigit(c) || (c != 0 && std::strchr("acdefhknprtvwxy", c) != nullptr);
}

}  // namespace

// Starts from the town, looks for a postcode in the text after it and then for the beginning of
// the address before it. The ids 244 to 368 registered for this callback reach the postcode search
// as 0 to 124, which must stay in step with the table in handlers().
bool addressGbCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context) {
    const Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getAddressUk)) return false;
    const char* low = hit.lowered();
    // At most 25 bytes are copied into the 26 zeroed ones, so the window is a terminated string
    // even when the text ends early.
    char window[26] = {};
    std::memcpy(window, low + hit.end, std::min<uint64_t>(25, hit.loweredLength() - hit.end));
    size_t postcodeEnd = 0;
    if (!findUkPostcode(window, static_cast<uint32_t>(stringId - 244), postcodeEnd)) return false;
    // The postcode search gives the index of the last byte within the window, so one is added for
    // an exclusive end.
    const uint64_t last = hit.end + postcodeEnd + 1;

    // A house number in the 40 bytes before the town, else three words back.
    const uint64_t from = hit.start > 40 ? hit.start - 40 : 0;
    uint64_t first = houseNumberRun(low, from, hit.start, hit.start);
    // A result equal to the word's start means that no house number was found. The address then
    // begins three words back, and it is refused if there are fewer than three within 40 bytes and
    // the text's start is not reached either.
    if (first == hit.start && !threeWordsBack(low, hit.start, 40, first)) return false;
    return reportAddress(hit, "address/gb", 91, first, last, selected);
}

bool addressIeCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    const Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getAddressIe)) return false;
    const char* low = hit.lowered();
    const uint64_t n = hit.loweredLength();
    // These minimums keep the later offsets valid: hit.start - 5 cannot go below zero, and the
    // blank and the four characters after the routing key can be read.
    if (hit.start < 15 || n - hit.end < 5) return false;
    const char before = low[hit.start - 1];
    if (before != '\t' && before != '\n' && before != ' ' && before != ',') return false;
    if (low[hit.end] != ' ' && low[hit.end] != '\t') return false;
    for (uint64_t i = hit.end + 1; i <= hit.end + 4; ++i)
        if (!isEircodeChar(low[i])) return false;

    // A street word in the 40 bytes before the routing key, leftmost first.
    static const char* const kStreetWords[] = {"crescent", "terrace", "avenue", "square", "street", "close", "court",
                                               "cres.",    "drive",   "place",  "saint",  "house",  "ave.",  "lane",
                                               "park",     "road",    "tce.",   "cl.",    "ct.",    "dr.",   "ln.",
                                               "pk.",      "pl.",     "rd.",    "st.",    "sq.",    "st,",   "rd,"};
    const uint64_t from = hit.start > 40 ? hit.start - 40 : 0;
    // The window ends early at a zero byte, and windowEnd then also serves as the mark for "no
    // street word found".
    uint64_t windowEnd = from;
    while (windowEnd < hit.start && low[windowEnd] != '\0') ++windowEnd;
    uint64_t street = windowEnd;
    for (uint64_t i = from; i < windowEnd && street == windowEnd; ++i) {
        for (const char* word : kStreetWords) {
            const size_t size = std::strlen(word);
            // The strict comparison demands at least one more byte of the window after the street
            // word, so a word that touches the routing key is not taken.
            if (i + size < windowEnd && std::memcmp(low + i, word, size) == 0) {
                street = i;
                break;
            }
        }
    }
    if (street == windowEnd) return false;

    // Digits in the five bytes before the routing key do not count as a house number. In "dublin
    // 2, d02 x285" the 2 stands three bytes before the key and is passed over.
    uint64_t first = houseNumberRun(low, from, hit.start, hit.start - 5);
    // Without a house number the three words are counted back from the street word and not from
    // the routing key, within 30 bytes.
    if (first == hit.start && !threeWordsBack(low, street, 30, first)) return false;
    return reportAddress(hit, "address/ie", 92, first, hit.end + 5, selected);
}

namespace {

// The house number between a Polish street word and the postal code, white
// space removed.
bool isPolishHouseNumber(const std::string& t) {
    // Counts the digits wherever they stand, not just the leading ones. The tests below rely on
    // the caller passing text that begins with a digit and so is not empty.
    size_t digits = 0;
    for (char c : t) digits += cap::isDigit(c) ? 1 : 0;
    if (digits == t.size()) return true;
    // With exactly one other character, t[digits] is the last byte. "12a" passes because that byte
    // is a letter, and "12/3" because it is a digit, which puts the other character further in.
    if (t.size() - digits == 1 && (cap::isLetter(t[digits]) || cap::isDigit(t[digits]))) return true;
    if (t.size() > 1 && cap::isLetter(t.back()) && !cap::isDigit(t[t.size() - 2])) return false;
    int a = 0;
    int b = 0;
    char x = 0;
    char y = 0;
    const char* s = t.c_str();
    // The return value counts the conversions, so the numbers must match the formats exactly:
    // "12a/3b" gives 4 and "12a/3" gives 3. Since %c does not skip white space, the caller has to
    // remove it first.
    return std::sscanf(s, "%d%c/%d%c", &a, &x, &b, &y) == 4 || std::sscanf(s, "%d%c/%d", &a, &x, &b) == 3 ||
           std::sscanf(s, "%d/%d%c", &a, &b, &y) == 3 || std::sscanf(s, "%d/%d", &a, &b) == 2 ||
           std::sscanf(s, "%d%cm.%d%c", &a, &x, &b, &y) == 4 || std::sscanf(s, "%d%cm.%d", &a, &x, &b) == 3 ||
           std::sscanf(s, "%dm.%d%c", &a, &b, &y) == 3 || std::sscanf(s, "%dm.%d", &a, &b) == 2;
}

}  // namespace

bool addressPlCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    const Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getAddressPl)) return false;
    const char* low = hit.lowered();
    const uint64_t n = hit.loweredLength();

    // Postal code "dd-ddd" after white space, beginning before end + 40.
    uint64_t code = 0;
    for (uint64_t i = hit.end + 5; code == 0;) {
        if (i >= hit.end + 40 || i >= n) return false;
        if (!cap::isDigit(low[i])) {
            ++i;
            continue;
        }
        // The whole code needs six bytes, and this test makes the reads up to i + 5 valid.
        if (n - i < 6) return false;
        if (cap::isDigit(low[i + 1]) && low[i + 2] == '-' && cap::isDigit(low[i + 3]) && cap::isDigit(low[i + 4]) &&
            cap::isDigit(low[i + 5]) && isAddressSpace(low[i - 1]))
            code = i;
        else
            i += 3;
    }

    // The house number begins at the first digit between the street word and the postal code. At
    // most 49 bytes are collected from there, without white space, so that the format test sees
    // compact text.
    uint64_t number = hit.end;
    while (number < code && !cap::isDigit(low[number])) ++number;
    if (number == code) return false;
    std::string text;
    for (uint64_t i = number; i < code && i - number < 49; ++i)
        if (!isCSpace(static_cast<unsigned char>(low[i]))) text += low[i];
    if (!isPolishHouseNumber(text)) return false;
    return reportAddress(hit, "address/pl", 89, hit.start, code + 6, selected);
}

bool addressBrCb(const AcMatch* match, uint32_t index, uint64_t stringId, SearchContext* context) {
    const Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getAddressBr)) return false;
    if (!hit.boundaryBefore() || !hit.boundaryAfter(hit.end)) return false;
    const uint64_t n = hit.loweredLength();
    if (hit.start < 10 || n - hit.end < 9) return false;
    // The city with up to 60 bytes before it and 50 after, as a C string.
    char window[160] = {};
    const uint64_t from = hit.start >= 60 ? hit.start - 60 : 0;
    // The third bound keeps the copy within the buffer for a long city name and leaves the last
    // byte zero, so the window remains a terminated string.
    const uint64_t to = std::min<uint64_t>({hit.end + 50, n, from + sizeof(window) - 1});
    std::memcpy(window, hit.lowered() + from, to - from);
    BrazilAddressSpan span;
    // The matcher works with window offsets and an inclusive end. A city at 200 gives from = 140
    // and cityStart = 60, and a name of 7 bytes ends at index 66. The span comes back in the same
    // terms, hence the added `from` and the + 1.
    const size_t cityStart = hit.start - from;
    if (!matchBrazilAddress(window, cityStart, cityStart + hit.length() - 1,
                            static_cast<uint32_t>(stringId - kFirstBrazilCityId), span))
        return false;
    return reportAddress(hit, "address/br", 94, from + span.first, from + span.last + 1, selected);
}

// Looks for two or three numbers joined by hyphens; no calendar check is made, and the callers use
// it for block and house numbers. A later group overwrites an earlier one, so the last in the
// range wins. `position` and `found` stay untouched when there is none, which means the caller has
// to initialise both.
void parseDashedDate(const SearchContext* context, uint64_t from, uint64_t to, uint64_t& position, bool& found) {
    const char* low = context->lowered;
    to = std::min<uint64_t>(to, context->loweredLength);
    for (uint64_t i = from; i < to;) {
        if (!cap::isDigit(low[i])) {
            ++i;
            continue;
        }
        char group[16] = {};
        size_t size = 0;
        bool afterSpace = false;
        uint64_t j = i;
        // Stops at 15 characters, so the zeroed buffer keeps its terminator for sscanf.
        for (; j < to && size < 15; ++j) {
            const char c = low[j];
            if (cap::isDigit(c)) {
                // White space is dropped around hyphens but separates numbers: "1 - 2 - 3" becomes
                // "1-2-3", while in "12 3-4" the group ends after 12 and the next one starts at
                // the 3.
                if (afterSpace) break;
                group[size++] = c;
            } else if (c == '-') {
                group[size++] = c;
                afterSpace = false;
            } else if (isCSpace(static_cast<unsigned char>(c))) {
                afterSpace = true;
            } else {
                break;
            }
        }
        int a = 0;
        int b = 0;
        int c = 0;
        // Two conversions are enough, so "15-3" counts as well as "1-2-3"; a lone number gives 1
        // and is ignored.
        if (std::sscanf(group, "%d-%d-%d", &a, &b, &c) >= 2) {
            position = i;
            found = true;
        }
        // The group holds at least the digit at i, so j lies beyond i and the loop moves on.
        i = j;
    }
}

namespace {

bool bytesAt(const char* text, uint64_t at, uint64_t end, const char* word) {
    const size_t size = std::strlen(word);
    // The length is tested before the bytes are compared, so a word that would cross `end` is no
    // match and nothing beyond it is read.
    return at + size <= end && std::memcmp(text + at, word, size) == 0;
}

}  // namespace

// Follows the address forwards from the hit, from large unit to small: a district, city or ward
// within 30 bytes, then a smaller unit within the next 60. Either that smaller unit or a
// hyphenated number must be present. The markers are UTF-8 bytes, three to a character.
bool addressJpKanjiCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    static const char kDistrict[] = "\xE9\x83\xA1";           // gun
    static const char kCity[] = "\xE5\xB8\x82";               // shi
    static const char kWard[] = "\xE5\x8C\xBA";               // ku
    static const char kTown[] = "\xE7\x94\xBA";               // machi / cho
    static const char kVillage[] = "\xE6\x9D\x91";            // mura
    static const char kBlock[] = "\xE4\xB8\x81\xE7\x9B\xAE";  // chome
    const Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getAddressJp)) return false;
    const char* low = hit.lowered();
    const uint64_t n = hit.loweredLength();

    uint64_t anchor = 0;
    bool town = false;
    for (uint64_t i = hit.end; i < hit.end + 30 && i + 3 <= n && !town; ++i) {
        const bool district = bytesAt(low, i, n, kDistrict);
        if (!district && !bytesAt(low, i, n, kCity) && !bytesAt(low, i, n, kWard)) continue;
        anchor = i + 3;
        const uint64_t limit = std::min<uint64_t>(i + 3 + 60, n);
        for (uint64_t j = i + 3; j < limit && !town; ++j) {
            // The larger unit decides what may follow: a town is accepted after each of them, a
            // village only after a district, and a block only after a city or ward.
            const char* word = nullptr;
            if (bytesAt(low, j, limit, kTown))
                word = kTown;
            else if (district && bytesAt(low, j, limit, kVillage))
                word = kVillage;
            else if (!district && bytesAt(low, j, limit, kBlock))
                word = kBlock;
            if (word != nullptr) {
                anchor = j + std::strlen(word);
                town = true;
            }
        }
    }
    // The anchor is set to i + 3 or later as soon as a marker is found, so zero can only mean that
    // there was none.
    if (anchor == 0) return false;
    bool dashed = false;
    // The start is passed by value and the position by reference, so using `anchor` for both is
    // sound. If a number is found the anchor moves to its first byte; otherwise it keeps its place
    // after the last marker.
    parseDashedDate(context, anchor, anchor + 30, anchor, dashed);
    if (!town && !dashed) return false;
    return reportAddress(hit, "address/jp", 90, hit.start, anchor, selected);
}

// The mirror image of the Kanji form: written in Latin letters the address runs from small to
// large, so the search goes backwards. For "1-2-3 ginza-cho, chuo-ku, tokyo" the hit is at 26,
// "ku" at 22, "cho" at 12 and the number at 0, and the span begins at 0.
bool addressJpLatinCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    const Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getAddressJp)) return false;
    if (hit.start == 0 || !hit.boundaryBefore()) return false;
    const char* low = hit.lowered();

    bool town = false;
    // A separate flag is needed here because the anchor can validly be 0.
    bool remembered = false;
    uint64_t anchor = 0;
    for (uint64_t q = hit.start > 10 ? hit.start - 10 : 0; q < hit.start && !town; ++q) {
        const bool district = bytesAt(low, q, hit.start, "gun");
        if (!district && !bytesAt(low, q, hit.start, "ku") && !bytesAt(low, q, hit.start, "shi")) continue;
        remembered = true;
        anchor = q;
        // Without this the unsigned q - 3 in the next loop would wrap around. The shortest town
        // word has three bytes, so nothing could fit before q anyway.
        if (q < 3) continue;
        for (uint64_t r = q > 20 ? q - 20 : 0; r <= q - 3 && !town; ++r) {
            for (const char* word : {"cho", "machi", "mura", "son"}) {
                if (!district && (std::strcmp(word, "mura") == 0 || std::strcmp(word, "son") == 0)) continue;
                if (bytesAt(low, r, q, word)) {
                    anchor = r;
                    town = true;
                    break;
                }
            }
        }
    }
    if (!remembered) return false;
    // Keeps the anchor as the start if no number is found in the 50 bytes before it; of several
    // numbers, the one nearest to the anchor is used.
    uint64_t first = anchor;
    bool dashed = false;
    parseDashedDate(context, anchor > 50 ? anchor - 50 : 0, anchor, first, dashed);
    if (!town && !dashed) return false;
    return reportAddress(hit, "address/jp", 90, first, hit.end, selected);
}

bool addressCaCb(const AcMatch* match, uint32_t index, uint64_t, SearchContext* context) {
    const Hit hit(match, index, context);
    cf::PolicyActionList selected;
    if (!hit.select(selected, &cf::ScannerPolicy::getAddressCa)) return false;
    const char* low = hit.lowered();
    const uint64_t n = hit.loweredLength();
    // strchr also finds the terminating zero, so a zero byte in the text has to be excluded
    // separately.
    if (hit.end >= n || std::strchr(" \t,\r\n", low[hit.end]) == nullptr || low[hit.end] == '\0') return false;
    if (hit.start == 0 || !hit.boundaryBefore()) return false;

    // Postal code "ana nan" after white space, within 14 bytes of the word.
    uint64_t last = 0;
    // i stands on the white space before the code. The bound i + 7 < n covers the last of the
    // seven characters, and the test for i + 8 == n lets the code end the text.
    for (uint64_t i = hit.end; i <= hit.end + 14 && i + 7 < n; ++i) {
        const char* c = low + i + 1;
        if (isAddressSpace(low[i]) && cap::isLetter(c[0]) && cap::isDigit(c[1]) && cap::isLetter(c[2]) && c[3] == ' ' &&
            cap::isDigit(c[4]) && cap::isLetter(c[5]) && cap::isDigit(c[6]) &&
            (i + 8 == n || !isAsciiAlnum(low[i + 8]))) {
            last = i + 8;
            break;
        }
    }
    if (last == 0) return false;

    // The street number: a run of digits and '-' after a non-alphanumeric
    // byte within 49 bytes; far enough (more than three blanks) it starts the
    // span, else three words before it do.
    int spaces = 0;
    uint64_t i = hit.start;
    while (i > 0 && hit.start - i < 49) {
        const char c = low[i - 1];
        if (cap::isDigit(c) || c == '-') {
            uint64_t run = i - 1;
            while (run > 0 && (cap::isDigit(low[run - 1]) || low[run - 1] == '-')) --run;
            // A run that reaches the start of the text has nothing in front of it, so it starts
            // the span whatever the count of blanks.
            if (run == 0) return reportAddress(hit, "address/ca", 93, 0, last, selected);
            if (!isAsciiAlnum(low[run - 1])) {
                // In "unit 5 at 12 king st, toronto" three blanks lie between 12 and the word,
                // which is not more than three, so the span goes back three words from 12 and
                // begins at the 5. If the third blank is out of reach, the number itself is the
                // start.
                const uint64_t first = spaces > 3 ? run : afterThirdSpace(low, run, 48, run);
                return reportAddress(hit, "address/ca", 93, first, last, selected);
            }
            while (run > 0 && !isAddressSpace(low[run - 1])) --run;  // the whole word
            // Digits at the end of a mixed word are not a street number. The search goes on before
            // that word, and i has become smaller, so the loop ends.
            i = run;
            continue;
        }
        if (isAddressSpace(c)) ++spaces;
        --i;
    }
    // No usable number was found: the span begins up to three words before the hit, or at the hit
    // itself when the third blank lies beyond 49 bytes.
    return reportAddress(hit, "address/ca", 93, afterThirdSpace(low, hit.start, 49, hit.start), last, selected);
}

// Links string ids to callbacks. Several callbacks subtract a base from the id or compare it with
// a fixed value, such as 210 for US states, 244 for UK towns and 201 for the old Korean passport,
// so a change to a number here has to be made there too. An id assigned twice keeps the later
// handler.
WordList::HandlerMap handlers() {
    WordList::HandlerMap map;
    const bool before = true;
    map[kCustomWordId] = WordHandler(&dictionaryWordCb);
    for (uint64_t id : {kDrugsListId, kDiseasesListId, kCompaniesListId}) map[id] = WordHandler(&hipaaCb);
    map[99] = WordHandler(&emailCb);
    for (uint64_t id = 100; id <= 199; ++id) map[id] = WordHandler(&ibanCb, before);
    map[201] = WordHandler(&passportKrCb, before);
    map[202] = WordHandler(&passportKrCb, before);
    map[203] = WordHandler(&drivingLicenseKrCb);
    map[209] = WordHandler(&dateCb);
    map[224] = WordHandler(&idCnForeignCb);
    map[225] = WordHandler(&idCnSpecialCb);
    map[236] = WordHandler(&swiftCb, before);
    map[240] = WordHandler(&idGrCb);
    map[98] = WordHandler(&phoneIntlCb, before);
    map[204] = WordHandler(&phoneKrCb, before);
    map[206] = WordHandler(&phoneJpShortPrefixCb, before);
    map[207] = WordHandler(&phoneJpLongPrefixCb, before);
    map[208] = WordHandler(&phoneLocalCb);
    map[229] = WordHandler(&phoneCnCb, before);
    map[230] = WordHandler(&phoneHkMoCb, before);
    map[231] = WordHandler(&phoneTrCb, before);
    map[239] = WordHandler(&phoneCoCb, before);
    for (uint64_t id = 210; id <= 219; ++id) map[id] = WordHandler(&addressUsCb, before);
    map[232] = WordHandler(&addressDeCb);
    map[237] = WordHandler(&addressInCb);
    map[238] = WordHandler(&addressCoCb);
    map[241] = WordHandler(&addressPlCb);
    map[369] = WordHandler(&addressIeCb);
    map[370] = WordHandler(&addressCaCb, before);
    map[242] = WordHandler(&addressJpKanjiCb);
    map[243] = WordHandler(&addressJpLatinCb, before);
    for (uint64_t id = kFirstBrazilCityId; id <= 400; ++id) map[id] = WordHandler(&addressBrCb, before);
    for (uint64_t id = 244; id <= 368; ++id) map[id] = WordHandler(&addressGbCb);
    return map;
}

namespace {

// Pairs a type string with a pointer to the policy's setter member, so that a new type needs a new
// row and no new branch.
struct WordTypeSetter {
    const char* type;
    void (cf::ScannerPolicy::*set)(uint32_t);
};

// Each reported type and the content-type action that enables its handler.
const WordTypeSetter kWordTypeSetters[] = {
    {"iban", &cf::ScannerPolicy::setBankAccount},
    {"swift", &cf::ScannerPolicy::setSwift},
    {"e-mail", &cf::ScannerPolicy::setEmail},
    {"date", &cf::ScannerPolicy::setDate},
    {"passport/kr/old", &cf::ScannerPolicy::setPassportKo},
    {"passport/kr/new", &cf::ScannerPolicy::setPassportKo},
    {"driving-license/kr", &cf::ScannerPolicy::setDrivingLicenseKo},
    {"id/gr", &cf::ScannerPolicy::setIdGr},
    {"id/cn/foreign", &cf::ScannerPolicy::setIdCnForeign},
    {"id/cn/special", &cf::ScannerPolicy::setIdCnSpecial},
    {"phone-number", &cf::ScannerPolicy::setPhoneIntl},
    {"phone-number/kr", &cf::ScannerPolicy::setPhoneKo},
    {"phone-number/jp", &cf::ScannerPolicy::setPhoneJp},
    {"phone-number/local", &cf::ScannerPolicy::setPhoneLocal},
    {"phone-number/cn", &cf::ScannerPolicy::setPhoneCn},
    {"phone-number/mo", &cf::ScannerPolicy::setPhoneMo},
    {"phone-number/hk", &cf::ScannerPolicy::setPhoneHk},
    {"phone-number/tr", &cf::ScannerPolicy::setPhoneTr},
    {"phone-number/co", &cf::ScannerPolicy::setPhoneCo},
    {"address/us", &cf::ScannerPolicy::setAddressUs},
    {"address/de", &cf::ScannerPolicy::setAddressDe},
    {"address/in", &cf::ScannerPolicy::setAddressIn},
    {"address/co", &cf::ScannerPolicy::setAddressCo},
    {"address/gb", &cf::ScannerPolicy::setAddressUk},
    {"address/ie", &cf::ScannerPolicy::setAddressIe},
    {"address/pl", &cf::ScannerPolicy::setAddressPl},
    {"address/br", &cf::ScannerPolicy::setAddressBr},
    {"address/jp", &cf::ScannerPolicy::setAddressJp},
    {"address/ca", &cf::ScannerPolicy::setAddressCa},
};

}  // namespace

// Compares the full type string, without prefixes or case folding, and leaves the policy untouched
// when it returns false. Custom words and the health lists have no row and give false. Both
// passport types share one setter, so setting either changes the action for both.
bool setWordTypeAction(cf::ScannerPolicy& policy, const std::string& type, uint32_t action) {
    for (const WordTypeSetter& row : kWordTypeSetters) {
        if (type != row.type) continue;
        (policy.*row.set)(action);
        return true;
    }
    return false;
}

}  // namespace wordmatch
