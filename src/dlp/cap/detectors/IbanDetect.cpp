/*
 * Validates an IBAN candidate against a per-country table of length and opening format, then by
 * the mod-97 checksum. The same table feeds a word list through addIbanCountries, so a table index
 * ties a listed country code to the rules validateIban applies. Validation runs from cheap to
 * costly: length, start of the account part, then conversion of the characters to decimal digits
 * and the remainder. The table is constant and no other state is kept between calls.
 */
#include "dlp/cap/detectors/IbanDetect.h"

#include "util/Logger.h"

namespace {

// Each row holds the country code, the total length without separators (code and check digits
// included), whether the account part starts with letters or digits, and how many characters that
// start has. Row order matters: it fixes both countryIndex and the ids handed out by
// addIbanCountries. A length above 34 would also need a larger digit buffer in validateIban.
const IbanCountry kIbanCountries[kIbanCountryCount] = {
    {"IT", 27, true, 1},  {"SM", 27, true, 1},  {"LV", 21, true, 4},  {"GI", 23, true, 4},  {"RO", 24, true, 4},
    {"NL", 18, true, 4},  {"MU", 30, true, 4},  {"BG", 22, true, 4},  {"MT", 31, true, 4},  {"GB", 22, true, 4},
    {"IE", 22, true, 4},  {"SA", 24, false, 2}, {"EE", 20, false, 2}, {"MK", 19, false, 3}, {"LU", 20, false, 3},
    {"ME", 22, false, 3}, {"RS", 22, false, 3}, {"SE", 24, false, 3}, {"IL", 23, false, 3}, {"BA", 20, false, 3},
    {"GR", 27, false, 3}, {"HU", 28, false, 3}, {"CY", 28, false, 3}, {"BE", 16, false, 3}, {"LB", 28, false, 4},
    {"IS", 26, false, 4}, {"AD", 24, false, 4}, {"PT", 25, false, 4}, {"ES", 24, false, 4}, {"CZ", 24, false, 4},
    {"SK", 24, false, 4}, {"NO", 15, false, 4}, {"DK", 18, false, 4}, {"FO", 18, false, 4}, {"GL", 18, false, 4},
    {"CH", 21, false, 5}, {"LI", 21, false, 5}, {"TR", 26, false, 5}, {"AT", 20, false, 5}, {"LT", 20, false, 5},
    {"FR", 27, false, 5}, {"MC", 27, false, 5}, {"NC", 27, false, 5}, {"PF", 27, false, 5}, {"PM", 27, false, 5},
    {"TF", 27, false, 5}, {"WF", 27, false, 5}, {"YT", 27, false, 5}, {"SI", 19, false, 5}, {"FI", 18, false, 6},
    {"HR", 21, false, 7}, {"AL", 28, false, 8}, {"PL", 28, false, 8}, {"DE", 22, false, 8}, {"UA", 29, false, 8},
    {"AO", 25, false, 8}, {"BF", 27, false, 8}, {"BI", 16, false, 8}, {"CM", 27, false, 8}, {"CV", 25, false, 8},
    {"IR", 26, false, 8}, {"KZ", 20, false, 8}, {"MG", 27, false, 8}, {"MR", 27, false, 8}, {"MZ", 25, false, 8},
    {"TN", 24, false, 8}, {"AE", 23, false, 8}, {"GE", 22, true, 2},  {"MD", 24, true, 2},  {"BH", 22, true, 4},
    {"KW", 30, true, 4},  {"BJ", 28, true, 1},  {"CI", 28, true, 1},  {"ML", 28, true, 1},  {"SN", 28, true, 1},
};

inline bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool isLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool isWhitespace(unsigned char c) {
    return (c >= '\t' && c <= '\r') || c == ' ';
}
// Narrower than isWhitespace: a line break is no separator, so it ends an IBAN instead of being
// skipped.
inline bool isIbanSeparator(unsigned char c) {
    return c == '\t' || c == ' ' || c == '-';
}

// Appends a digit, or a letter as its two-digit value (A = 10 .. Z = 35).
inline bool appendAlnum(unsigned char c, char* digits, size_t& n) {
    if (isDigit(c)) {
        digits[n++] = static_cast<char>(c);
        return true;
    }
    if (isLetter(c)) {
        // Setting bit 0x20 folds case, so 'B' and 'b' both give 11.
        int v = (c | 0x20) - 'a' + 10;
        digits[n++] = static_cast<char>('0' + v / 10);
        digits[n++] = static_cast<char>('0' + v % 10);
        return true;
    }
    return false;
}

}  // namespace

const IbanCountry* ibanCountries() {
    return kIbanCountries;
}

// Ids are consecutive in table order, so a word's id minus the first id is its countryIndex. The
// caller's counter ends one past the last id used.
void addIbanCountries(WordList& list, uint32_t& stringId, const PolicyPtr& policy) {
    const std::string noDictionary;
    for (const IbanCountry& c : kIbanCountries) list.addWord(c.code, stringId++, policy, noDictionary);
}

// Whitespace passes too, but an empty range does not.
bool isLettersOnly(const char* p, size_t count) {
    if (count == 0) return false;
    for (size_t i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (!isLetter(c) && !isWhitespace(c)) return false;
    }
    return true;
}

// Works from the last digit back, keeping the weight w reduced so that long numbers never
// overflow. For "123" and 97: 3, then 23, then 123 % 97 = 26. Non-digits are skipped without
// moving the weight; unusable arguments give 0.
int decimalStringModulo(const char* begin, const char* end, int divisor) {
    if (divisor < 1 || begin == nullptr || end <= begin) return 0;
    int64_t r = 0;
    int64_t w = 1;
    for (const char* p = end; p != begin;) {
        unsigned char c = static_cast<unsigned char>(*--p);
        if (!isDigit(c)) continue;
        r = ((c - '0') * w + r) % divisor;
        w = (w * 10) % divisor;
    }
    return static_cast<int>(r);
}

// The text must start at the country code, whose letters are not compared with the table here. On
// entry length is the bytes available; only success changes it, to the bytes matched.
bool validateIban(const char* text, uint64_t& length, uint32_t countryIndex) {
    if (countryIndex >= kIbanCountryCount) {
        KVX_LOG_ERROR("Invalid value for IBAN index, skipping IBAN validation");
        return false;
    }
    const IbanCountry& country = kIbanCountries[countryIndex];
    const uint64_t avail = length;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    if (avail < country.length) return false;

    uint64_t off = 4;
    while (off < avail && isIbanSeparator(s[off])) ++off;
    // Separators already skipped don't count towards the IBAN: 22 bytes with one space after the
    // check digits leave 21, too few for GB.
    if (country.length > avail + 4 - off) return false;

    if (off + country.startCount > avail) return false;
    if (country.startLetters) {
        if (!isLettersOnly(text + off, country.startCount)) return false;
    } else {
        for (uint64_t i = off; i < off + country.startCount; ++i) {
            // A space inside the start ends this check: in "DE89 3704 0044" only 3704 of the eight
            // is tested here.
            if (isWhitespace(s[i])) break;
            if (!isDigit(s[i])) return false;
        }
    }

    // Account part, then country code and check digits, as one decimal number.
    char digits[2 * 34 + 8];
    size_t n = 0;
    const uint32_t wanted = country.length - 4u;
    uint32_t taken = 0;
    // Counts separators as well, so "GB82 WEST 1234 5698 7654 32" matches 27 bytes, not 22.
    uint64_t pos = 4;
    while (taken < wanted && pos < avail) {
        unsigned char c = s[pos++];
        if (isIbanSeparator(c)) continue;
        if (!appendAlnum(c, digits, n)) return false;
        ++taken;
    }
    // A text that ends before the last character holds no complete IBAN.
    if (taken < wanted) return false;
    // The first four bytes go last, as the checksum requires: "GB82" adds 161182. A separator
    // among them fails.
    for (int i = 0; i < 4; ++i)
        if (!appendAlnum(s[i], digits, n)) return false;
    if (decimalStringModulo(digits, digits + n, 97) != 1) return false;
    length = pos;
    return true;
}
