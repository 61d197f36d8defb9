/*
 * Recognises the parts of postal addresses around a place already located in text: US cities and
 * ZIP codes beside a state, Indian PIN codes, UK postcodes and whole Brazilian addresses. The US,
 * PIN and token-end helpers take explicit lengths, while the UK and Brazilian searches read a
 * NUL-terminated window that must already be lower-cased. For Brazil, matchBrazilAddress drives
 * the private helpers from the city outwards: first the state, then the CEP after it, then an
 * optional country word, and last the start of the street before the city. A missing state or CEP
 * ends the match, and the span is written only on success.
 */
#include "dlp/cap/detectors/AddressMatcher.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "dlp/cap/detectors/MatcherBytes.h"
#include "dlp/cap/detectors/WordTables.h"

using namespace matcher_bytes;

// Here k is the offset just past the state, and the result is the offset just past the fifth
// digit, or 0 for no match. One separator is required and one whitespace byte may follow it. For
// "ny 10001" with k = 2 and expected digit 1 the result is 8; with ", " between state and code it
// is 9.
size_t matchUsZipAfterState(const char* p, size_t n, size_t k, unsigned expectedDigit) {
    if (k + 6 > n || expectedDigit > 9) return 0;
    const char first = static_cast<char>('0' + expectedDigit);
    if (!isSeparator(p[k])) return 0;
    if (isWhitespace(p[k + 1])) {
        if (k + 7 > n || p[k + 2] != first || !allDigits(p + k + 3, 4)) return 0;
        return k + 7;
    }
    if (p[k + 1] != first || !allDigits(p + k + 2, 4)) return 0;
    return k + 6;
}

// Measures backwards from the state at p, where `before` is the number of readable bytes in front
// of it; the result is how many bytes back the city starts, or 0. The separators next to the state
// count towards the length, so "new york, " gives 2 + 7 letters + 1 inner space = 10.
size_t measureUsCityBeforeState(const char* p, size_t before) {
    constexpr size_t kMaxCity = 25;
    constexpr size_t kMaxWalk = 26;
    if (before <= 1) return 0;
    if (p[-1] != ' ' && p[-1] != ',') return 0;
    size_t start;  // bytes back from p to the first byte of the walk
    size_t counted;
    if (p[-2] == ',' && p[-1] == ' ') {
        if (before < 3 || !isLetter(p[-3])) return 0;
        start = 3;
        counted = 2;
    } else {
        if (!isLetter(p[-2])) return 0;
        start = 2;
        counted = 1;
    }
    size_t separators = 0;
    bool endedAfterSeparator = false;
    for (size_t step = 0; step < kMaxWalk && start + step <= before; ++step) {
        // The offset is made signed before it is negated; negating a size_t would wrap to a huge
        // positive index.
        char c = p[-static_cast<ptrdiff_t>(start + step)];
        if (isLetter(c)) {
            ++counted;
            endedAfterSeparator = false;
        } else if (c == ' ' || c == '\'' || c == '-') {
            // A city may hold two inner separators, so the third one ends the walk, and the two
            // already passed are added to the length.
            if (separators == 2) return counted >= 6 ? std::min(counted + 2, kMaxCity) : 0;
            ++separators;
            endedAfterSeparator = true;
        } else {
            break;
        }
    }
    // The count still includes the one or two separators beside the state, so the minimum is five
    // letters after a single separator and four after ", ".
    if (counted <= 5) return 0;
    return std::min(counted + separators - (endedAfterSeparator ? 1 : 0), kMaxCity);
}

// Returns the offset of the first six digits bounded on both sides by a separator or the window's
// edge. "12345678" gives nothing, since each six-digit slice touches another digit. Offset 0 is a
// valid hit, so callers must compare with kNoPinCode.
size_t findIndianPinCode(const char* window, size_t length) {
    if (length < 6) return kNoPinCode;
    for (size_t i = 0; i + 6 <= length; ++i) {
        if (!allDigits(window + i, 6)) continue;
        if (i > 0 && !isSeparator(window[i - 1])) continue;
        if (i + 6 < length && !isSeparator(window[i + 6])) continue;
        return i;
    }
    return kNoPinCode;
}

// The end of the text counts as a token end; both range tests come first so that text[position] is
// read only inside the text.
bool isTokenEndAt(const char* text, size_t length, size_t position) {
    if (position == length) return true;
    if (position > length) return false;
    return isSeparator(text[position]);
}

// Looks for the area's letters, then district digits with an optional letter, one whitespace byte,
// a digit and two letters. On success endOffset is the last letter itself, not the byte after it:
// "sw1a 1aa" with area "sw" gives 7. It is left untouched on failure.
bool findUkPostcode(const char* window, uint32_t areaIndex, size_t& endOffset) {
    if (window == nullptr || areaIndex >= kUkPostcodeAreaCount) return false;
    const char* area = kUkPostTowns[areaIndex].area;
    const size_t areaLength = std::strlen(area);
    const size_t w = std::strlen(window);
    const char* s = window;
    for (size_t i = 0; i + 5 < w && i + areaLength + 4 < w; ++i) {
        if (std::memcmp(s + i, area, areaLength) != 0) continue;
        size_t d = i + areaLength;
        size_t districtStart = d;
        while (d < w && isDigit(s[d])) ++d;
        if (d == districtStart) continue;
        if (d < w && isLowerLetter(s[d])) ++d;
        if (d >= w || !isWhitespace(s[d])) continue;
        ++d;
        if (d + 3 > w || !isDigit(s[d]) || !isLowerLetter(s[d + 1]) || !isLowerLetter(s[d + 2])) continue;
        const size_t last = d + 2;
        if (last + 1 < w && (isDigit(s[last + 1]) || isLowerLetter(s[last + 1]))) continue;
        // The final two letters of a UK postcode do not use c, i, k, m, o or v. Both bytes are
        // known to be letters here, which matters because strchr would also match a NUL.
        if (std::strchr("cikmov", s[d + 1]) || std::strchr("cikmov", s[d + 2])) continue;
        endOffset = last;
        return true;
    }
    return false;
}

namespace {

// First occurrence of `word` lying wholly in [from, to), or npos.
size_t findIn(const char* s, size_t from, size_t to, const char* word) {
    const size_t len = std::strlen(word);
    // Adding the length to o, rather than subtracting it from `to`, avoids unsigned wrap when the
    // range is shorter than the word.
    for (size_t o = from; o + len <= to; ++o)
        if (std::memcmp(s + o, word, len) == 0) return o;
    return std::string::npos;
}

// Last occurrence of `word` starting at or before `from` (and at or after 0).
size_t findBackward(const char* s, size_t from, const char* word) {
    const size_t len = std::strlen(word);
    // Testing o before decrementing it lets the loop visit offset 0 and then stop without
    // wrapping. The caller must pass a `from` that leaves room for the whole word.
    for (size_t o = from + 1; o-- > 0;)
        if (std::memcmp(s + o, word, len) == 0) return o;
    return std::string::npos;
}

}  // namespace

// Tries the two-letter abbreviation close after the city, then the full name within a wider range.
// The offsets set are inclusive: in "sao paulo, sp" cityEnd is 8, and first and last become 11 and
// 12. Since the search starts after the city, s[o - 1] exists.
bool findBrazilState(const char* s, size_t w, BrazilStateSearch& search) {
    const size_t after = search.cityEnd + 1;
    if (after >= w) return false;

    const size_t abbreviationEnd = std::min(after + 10, w);
    size_t o = findIn(s, after, abbreviationEnd, search.abbreviation);
    if (o != std::string::npos) {
        if (!isSeparator(s[o - 1])) return false;
        if (o + 2 < w && !isSeparator(s[o + 2])) return false;
        search.first = o;
        search.last = o + 1;
        return true;
    }

    const size_t nameLength = std::strlen(search.name);
    const size_t nameEnd = std::min(after + nameLength + 15, w);
    o = findIn(s, after, nameEnd, search.name);
    if (o == std::string::npos) return false;
    if (o > 0 && !isSeparator(s[o - 1])) return false;
    if (o + nameLength < w && !isSeparator(s[o + nameLength])) return false;
    search.first = o;
    search.last = o + nameLength - 1;
    return true;
}

namespace {

// Works on a local search so that a candidate that fails leaves `found` unchanged.
bool tryBrazilState(const char* s, size_t w, size_t cityEnd, uint32_t state, BrazilStateSearch& found) {
    if (state >= kBrazilStateCount) return false;
    BrazilStateSearch search;
    search.cityEnd = cityEnd;
    search.abbreviation = kBrazilStates[state].abbreviation;
    search.name = kBrazilStates[state].name;
    if (!findBrazilState(s, w, search)) return false;
    found = search;
    return true;
}

// The first "ddddd-ddd" (one or more hyphens) lying wholly in [from, to); a run
// of digits other than five does not start one. Sets its first and last offsets.
bool findCep(const char* s, size_t w, size_t from, size_t to, size_t& first, size_t& last) {
    size_t i = from;
    while (i < to) {
        if (!isDigit(s[i])) {
            ++i;
            continue;
        }
        size_t run = i;
        while (run < w && isDigit(s[run])) ++run;
        if (run - i == 5) {
            size_t j = run;
            while (j < w && s[j] == '-') ++j;
            if (j > run && j + 3 <= to && allDigits(s + j, 3)) {
                first = i;
                last = j + 2;
                return true;
            }
        }
        // Skips the whole run, so the last five digits of "123456-789" before the hyphen are not
        // taken for a CEP start.
        i = run;
    }
    return false;
}

// The country word after the CEP, when it stands alone: its last offset.
bool findCountry(const char* s, size_t w, size_t cepLast, size_t& last) {
    const size_t from = cepLast + 1;
    const size_t to = std::min(from + 12, w);
    for (const char* word : {"brazil", "brasil"}) {
        size_t o = findIn(s, from, to, word);
        if (o == std::string::npos) continue;
        // A word directly after the CEP has a digit before it and is refused here.
        if (!isSeparator(s[o - 1])) continue;
        if (o + 6 < w && !isSeparator(s[o + 6])) continue;
        last = o + 5;
        return true;
    }
    return false;
}

// The order of the word lists decides, not the distance: a word tried earlier wins even if a later
// one stands nearer the city. For one word, the occurrence nearest the city is taken.
size_t addressStart(const char* s, size_t cs) {
    struct Rule {
        const char* word;
        size_t length;
    };
    const Rule before[] = {{"estr.", 5}, {"r.", 2}};
    for (const Rule& r : before) {
        if (cs < r.length) continue;
        size_t o = findBackward(s, cs - r.length, r.word);
        if (o != std::string::npos) return o;
    }
    if (cs >= 3 && cs - 3 > 1) {
        for (const char* word : {"tv.", "av.", "rua"}) {
            size_t o = findBackward(s, cs - 3, word);
            if (o != std::string::npos) return o;
        }
    }
    const Rule after[] = {{"conj.", 5}, {"avenida", 7}};
    for (const Rule& r : after) {
        if (cs < r.length) continue;
        size_t o = findBackward(s, cs - r.length, r.word);
        if (o != std::string::npos) return o;
    }
    // The start of the second word of three or more letters before the city.
    size_t start = cs;
    size_t run = 0;
    int words = 0;
    for (size_t i = cs; i-- > 0;) {
        if (isLetter(s[i])) {
            ++run;
            continue;
        }
        if (run >= 3) {
            // In "no 12 vila mariana, santos" the city is at 20; "mariana" sets the start to 11,
            // then "vila" moves it to 6 and ends the walk. Without any such word the city's own
            // start is returned.
            start = i + 1;
            if (++words == 2) break;
        }
        run = 0;
    }
    return start;
}

}  // namespace

// The city offsets are inclusive. If the city's name is in the shared table, the states listed
// there are tried in order and stateIndex serves only for the range check; otherwise stateIndex is
// the one state tried.
bool matchBrazilAddress(const char* window, size_t cityStart, size_t cityEnd, uint32_t stateIndex,
                        BrazilAddressSpan& span) {
    if (window == nullptr || stateIndex >= kBrazilStateCount) return false;
    const char* s = window;
    const size_t w = std::strlen(window);
    if (cityStart > cityEnd || cityEnd >= w) return false;

    // 1. A state of the city near it.
    BrazilStateSearch state;
    bool found = false;
    const BrazilCityStates& shared = brazilCityStates();
    auto it = shared.find(std::string(s + cityStart, cityEnd - cityStart + 1));
    if (it != shared.end()) {
        for (uint32_t candidate : it->second)
            if ((found = tryBrazilState(s, w, cityEnd, candidate, state))) break;
    } else {
        found = tryBrazilState(s, w, cityEnd, stateIndex, state);
    }
    if (!found) return false;

    // 2. and 3. The CEP after the state, ending cleanly, not starting "00".
    const size_t from = state.last + 2;
    // The CEP must end within 21 bytes after the state. In "sao paulo, sp 01310-100" state.last is
    // 12, so the search runs from 14 to the window's end at 23 and finds the CEP at 14 to 22.
    size_t to = state.last + 22;
    if (to > w) {
        to = w;
        if (from >= to || to - from < 8) return false;
    }
    size_t cepFirst = 0, cepLast = 0;
    if (!findCep(s, w, from, to, cepFirst, cepLast)) return false;
    // findCep looks only at digits and hyphens, so these edge tests are what refuse "x01310-100"
    // and "01310-1000".
    if (cepFirst > 0 && !isSeparator(s[cepFirst - 1])) return false;
    if (cepLast + 1 < w && !isSeparator(s[cepLast + 1])) return false;
    if (s[cepFirst] == '0' && s[cepFirst + 1] == '0') return false;

    // 4. and 5. The country word, then the end of the address.
    size_t end = std::max(state.last, cepLast);
    size_t countryLast = 0;
    // The country word is optional: it can extend the span, but its absence does not fail the
    // match.
    if (cepLast + 1 < w && findCountry(s, w, cepLast, countryLast)) end = std::max(end, countryLast);

    // 6. The start: a street word before the city, else the words before it.
    span.first = addressStart(s, cityStart);
    span.last = end;
    return true;
}
