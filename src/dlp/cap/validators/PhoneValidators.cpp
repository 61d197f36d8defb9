#include "dlp/cap/validators/PhoneValidators.h"

#include <cstring>

#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

namespace {

// Sorted, for the bisection of containsCode2 / containsCode3.
const char* const kUkrainianCodes[] = {"10", "32", "33", "34", "35", "36", "37", "38", "39", "41", "43", "44",
                                       "45", "46", "47", "48", "50", "51", "52", "53", "54", "55", "56", "57",
                                       "61", "62", "63", "64", "65", "66", "67", "68", "69", "70", "73", "80",
                                       "89", "90", "91", "92", "93", "94", "95", "96", "97", "98", "99"};
const char* const kIndianCodes2[] = {"11", "20", "22", "33", "40", "44", "79", "80"};
const char* const kIndianCodes3[] = {"120", "124", "129", "135", "141", "160", "161", "172", "175", "181", "217",
                                     "231", "233", "240", "241", "250", "251", "253", "257", "260", "261", "265",
                                     "343", "413", "422", "431", "452", "462", "474", "484", "512", "522", "532",
                                     "542", "551", "562", "581", "591", "612", "621", "641", "657", "712", "721",
                                     "724", "751", "761", "831", "836", "870", "891"};
const char* const kRejectedUsAreaCodes[] = {
    "200", "221", "222", "230", "232", "233", "235", "237", "238", "241", "243", "244", "245", "247", "255", "257",
    "258", "259", "261", "265", "266", "271", "273", "275", "277", "280", "282", "285", "286", "287", "288", "300",
    "322", "324", "328", "329", "333", "335", "338", "342", "344", "348", "349", "350", "353", "355", "356", "357",
    "358", "359", "362", "363", "366", "370", "371", "372", "373", "374", "375", "376", "377", "378", "379", "381",
    "383", "384", "388", "389", "400", "420", "421", "422", "426", "427", "429", "433", "436", "439", "444", "446",
    "448", "449", "451", "452", "453", "454", "455", "457", "459", "460", "461", "462", "465", "466", "467", "471",
    "472", "476", "477", "481", "482", "483", "485", "486", "487", "488", "489", "536", "537", "560", "565", "568",
    "572", "576", "583", "621", "624", "625", "632", "634", "635", "637", "638", "642", "643", "645", "648", "652",
    "653", "654", "656", "663", "665", "666", "668", "673", "674", "675", "676", "685", "686", "687", "722", "723",
    "728", "729", "733", "735", "736", "738", "739", "741", "744", "745", "746", "748", "749", "750", "751", "752",
    "755", "756", "759", "761", "766", "768", "771", "776", "777", "783", "788", "789", "821", "822", "823", "824",
    "826", "827", "834", "836", "837", "841", "842", "846", "851", "852", "853", "861", "871", "874", "875", "880",
    "881", "882", "883", "884", "885", "886", "887", "889", "921", "922", "923", "924", "926", "933", "942", "943",
    "944", "945", "946", "948", "953", "955", "957", "958", "960", "961", "962", "963", "964", "965", "966", "967",
    "968", "969", "974", "976", "977", "981", "982", "983", "987", "988"};

#define KVX_CODE_LIST(array) \
    { array, sizeof(array) / sizeof(array[0]) }
const PhoneCodeList kUkrainian = KVX_CODE_LIST(kUkrainianCodes);
const PhoneCodeList kIndian2 = KVX_CODE_LIST(kIndianCodes2);
const PhoneCodeList kIndian3 = KVX_CODE_LIST(kIndianCodes3);
const PhoneCodeList kRejectedUs = KVX_CODE_LIST(kRejectedUsAreaCodes);
#undef KVX_CODE_LIST

bool containsCode(const PhoneCodeList& list, const char* key) {
    size_t lo = 0, hi = list.count;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int cmp = std::strcmp(list.codes[mid], key);
        if (cmp == 0) return true;
        if (cmp < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return false;
}

// True when `count` digits start at text[pos] inside the buffer.
inline bool digitsAt(const char* text, size_t length, size_t pos, size_t count) {
    if (pos + count > length) return false;
    for (size_t i = 0; i < count; ++i)
        if (!isDigit(text[pos + i])) return false;
    return true;
}

inline bool byteAt(const char* text, size_t length, size_t pos, char c) {
    return pos < length && text[pos] == c;
}

}  // namespace

const PhoneCodeList& ukrainianPhoneCodes() {
    return kUkrainian;
}
const PhoneCodeList& indianAreaCodes2() {
    return kIndian2;
}
const PhoneCodeList& indianAreaCodes3() {
    return kIndian3;
}
const PhoneCodeList& rejectedUsAreaCodes() {
    return kRejectedUs;
}

bool containsCode2(const PhoneCodeList& list, const char* key) {
    return std::strlen(key) == 2 && containsCode(list, key);
}

bool containsCode3(const PhoneCodeList& list, const char* key) {
    return std::strlen(key) == 3 && containsCode(list, key);
}

int phoneGroupSeparator(const char* p, size_t remaining) {
    if (remaining == 0) return -1;
    if (isDigit(p[0])) return 0;
    if ((p[0] == '-' || p[0] == ' ') && remaining > 1 && isDigit(p[1])) return 1;
    if (p[0] == ' ' && remaining > 3 && p[1] == '-' && p[2] == ' ' && isDigit(p[3])) return 3;
    return -1;
}

size_t validatePhoneDe(const char* text, size_t length) {
    if (length < 10) return 0;
    int digits = 0;
    size_t pos = 0;
    if (text[0] == '(') {
        size_t close = 1;
        while (close < 5 && close < length && isDigit(text[close])) ++close;
        if (!byteAt(text, length, close, ')')) return 0;
        const bool trunkPrefix = close >= 3 && text[1] == '0';
        if (!trunkPrefix && !((close == 4 || close == 5) && length >= 12)) return 0;
        digits = static_cast<int>(close - 1);
        pos = close + 1;
    } else if (text[0] != '0' || !isDigit(text[1])) {
        return 0;
    }

    // The run of digits, blanks, '-' and '/'; the byte it stops at (or the
    // end of the buffer) must be at position 29 or before.
    const size_t kLastStopPosition = 29;
    int dashes = 0, slashes = 0;
    char prev = 0;
    size_t end = 0;  // after the last digit of the run
    for (; pos < length; ++pos) {
        const char c = text[pos];
        if (isDigit(c)) {
            if (++digits > 15) return 0;
            end = pos + 1;
        } else if (c == ' ' || c == '-' || c == '/') {
            if (pos < 3) break;
            if (c == ' ' && prev == ' ') break;
            if (c == '-' && (dashes == 1 || prev == '/')) break;
            if (c == '/' && (slashes == 1 || prev == '-')) break;
            dashes += c == '-';
            slashes += c == '/';
        } else {
            break;
        }
        prev = c;
    }
    if (pos > kLastStopPosition || digits < 10 || end == 0) return 0;

    int dashesKept = 0, slashesKept = 0;
    for (size_t i = 0; i < end; ++i) {
        dashesKept += text[i] == '-';
        slashesKept += text[i] == '/';
    }
    if (dashesKept > 1 || slashesKept > 1) return 0;
    return isBoundaryAt(text, length, end) ? end : 0;
}

size_t validatePhoneBr(const char* text, size_t length) {
    if (length < 9 || text[0] != '9' || text[1] == '0') return 0;
    if (!digitsAt(text, length, 2, 3)) return 0;
    const size_t last = text[5] == '-' ? 6 : 5;
    if (!digitsAt(text, length, last, 4)) return 0;
    const size_t n = last + 4;
    return isBoundaryAt(text, length, n) ? n : 0;
}

size_t validatePhoneUa(const char* text, size_t length) {
    if (length < 10) return 0;
    char code[3] = {0, 0, 0};
    size_t pos;
    if (text[0] == '(') {
        if (text[1] != '0' || !digitsAt(text, length, 2, 2) || text[4] != ')') return 0;
        code[0] = text[2];
        code[1] = text[3];
        pos = 5;
    } else {
        if (text[0] != '0' || !digitsAt(text, length, 1, 2)) return 0;
        code[0] = text[1];
        code[1] = text[2];
        pos = 3;
    }
    if (code[0] == '0' || code[0] == '2' || !containsCode2(kUkrainian, code)) return 0;

    static const size_t kGroups[3] = {3, 2, 2};
    for (size_t g : kGroups) {
        if (byteAt(text, length, pos, ' ')) ++pos;
        if (byteAt(text, length, pos, '-') || byteAt(text, length, pos, '.')) {
            ++pos;
            if (byteAt(text, length, pos, ' ')) ++pos;
        }
        if (!digitsAt(text, length, pos, g)) return 0;
        pos += g;
    }
    return isBoundaryAt(text, length, pos) ? pos : 0;
}

size_t validatePhoneIn(const char* text, size_t length) {
    const size_t s = text[0] == '0' ? 1 : 0;  // first significant digit
    if (length < 10 + s) return 0;
    if (text[s] < '1' || text[s] > '9' || !isDigit(text[s + 1])) return 0;

    // Ten significant digits with the separators allowed between them.
    bool dash = false;
    size_t pos = s;
    for (int count = 1;; ++count) {
        if (pos >= length || !isDigit(text[pos])) return 0;
        ++pos;
        if (count == 10) break;
        const size_t gap = pos;
        while (pos < length && !isDigit(text[pos])) {
            const char c = text[pos];
            if (c == '-') {
                if (dash || count >= 5) return 0;
                dash = true;
            } else if (c == ' ' || c == '\t') {
                const bool dashNext = byteAt(text, length, pos + 1, '-');
                const bool dashBefore = text[pos - 1] == '-';
                const bool digitsBefore = pos >= 2 && isDigit(text[pos - 1]) && isDigit(text[pos - 2]);
                if (!dashNext && !dashBefore && !digitsBefore) return 0;
            } else {
                return 0;
            }
            ++pos;
        }
        if (count == 9 && pos > gap) return 0;  // nothing directly before the tenth digit
    }
    const size_t n = pos;
    if (!isBoundaryAt(text, length, n)) return 0;

    // Area code of two, three or four bytes from the first significant digit.
    size_t codeLength;
    const char code2[3] = {text[s], text[s + 1], 0};
    const char code3[4] = {text[s], text[s + 1], text[s + 2], 0};
    if (containsCode2(kIndian2, code2)) {
        codeLength = 2;
    } else if (isDigit(text[s + 2]) && containsCode3(kIndian3, code3)) {
        codeLength = 3;
    } else {
        if (text[s] < '6' || !isDigit(text[s + 3])) return 0;
        codeLength = 4;
    }
    const size_t after = s + codeLength;
    const int gap = phoneGroupSeparator(text + after, length - after);
    if (gap < 0) return 0;
    const char next = text[after + static_cast<size_t>(gap)];
    return next >= '2' && next <= '7' ? n : 0;
}

size_t validatePhoneUs(const char* text, size_t length) {
    if (length < 10) return 0;
    size_t pos = 0;
    if (text[0] == '1') {
        pos = 1;
        if (text[1] == '-') {
            pos = 2;
        } else if (text[1] == ' ') {
            pos = byteAt(text, length, 2, '-') && byteAt(text, length, 3, ' ') ? 4 : 2;
        }
    }
    const bool paren = byteAt(text, length, pos, '(');
    if (paren) ++pos;
    if (!digitsAt(text, length, pos, 3)) return 0;
    if (text[pos] < '2' || text[pos + 1] > '8') return 0;
    const char area[4] = {text[pos], text[pos + 1], text[pos + 2], 0};
    pos += 3;
    if (paren) {
        if (!byteAt(text, length, pos, ')')) return 0;
        ++pos;
    }
    int gap = phoneGroupSeparator(text + pos, length - pos);
    if (gap < 0) return 0;
    pos += static_cast<size_t>(gap);
    if (!digitsAt(text, length, pos, 3) || text[pos] < '2') return 0;
    pos += 3;
    gap = phoneGroupSeparator(text + pos, length - pos);
    if (gap < 0) return 0;
    pos += static_cast<size_t>(gap);
    if (!digitsAt(text, length, pos, 4)) return 0;
    pos += 4;
    if (!isBoundaryAt(text, length, pos)) return 0;
    return containsCode3(kRejectedUs, area) ? 0 : pos;
}

namespace {
const ValidatorInfo kRows[] = {
    {"phone-number/de", 103, "validatePhoneDe", validatePhoneDe, nullptr, EndRule::CleanEnd, {}, 10, 30},
    {"phone-number/in", 105, "validatePhoneIn", validatePhoneIn, nullptr, EndRule::CleanEnd, {}, 10, 0},
    {"phone-number/ua", 106, "validatePhoneUa", validatePhoneUa, nullptr, EndRule::CleanEnd, {}, 10, 0},
    {"phone-number/us", 107, "validatePhoneUs", validatePhoneUs, nullptr, EndRule::CleanEnd, {}, 10, 22},
    {"phone-number/br", 108, "validatePhoneBr", validatePhoneBr, nullptr, EndRule::CleanEnd, {9, 10}, 0, 0},
};
const ValidatorFamily kFamily{"Phone numbers", kRows, sizeof(kRows) / sizeof(kRows[0])};
}  // namespace

const ValidatorFamily& phoneValidators() {
    return kFamily;
}

}  // namespace cap
