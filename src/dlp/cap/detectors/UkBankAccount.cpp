#include "dlp/cap/detectors/UkBankAccount.h"

#include <algorithm>
#include <cstring>

#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

namespace {

// Positions of the digits in u v w x y z a b c d e f g h.
enum : int { kA = 6, kB = 7, kC = 8, kG = 12, kH = 13 };

inline int digitAt(const char* d, int i) {
    return d[i] - '0';
}

int32_t weightedTotal(const char* d, const int32_t* w, uint32_t method) {
    int32_t total = 0;
    for (int i = 0; i < 14; ++i) {
        int32_t p = digitAt(d, i) * w[i];
        if (method == kDoubleAlternate) {
            // Each product adds the sum of its decimal digits.
            int32_t s = 0;
            for (int32_t q = p < 0 ? -p : p; q > 0; q /= 10) s += q % 10;
            p = p < 0 ? -s : s;
        }
        total += p;
    }
    return total;
}

bool standardPasses(const char* d, const int32_t* w, uint32_t method) {
    const int32_t total = weightedTotal(d, w, method);
    switch (method) {
        case kModulus10:
        case kDoubleAlternate:
            return total % 10 == 0;
        case kModulus11:
            return total % 11 == 0;
        default:
            return false;
    }
}

void replaceSortCode(char* d, const char* sortCode) {
    std::memcpy(d, sortCode, 6);
}

const char* substituteFor(uint32_t sortCode) {
    size_t n = 0;
    const SortCodeSubstitution* subs = sortCodeSubstitutions(&n);
    for (size_t i = 0; i < n; ++i)
        if (subs[i].sortCode == sortCode) return subs[i].replacement;
    return nullptr;
}

bool checkPasses(const char* digits, const ModulusWeightRow& row, uint32_t sortCode, bool firstCheck) {
    char d[14];
    std::memcpy(d, digits, 14);
    int32_t w[14];
    std::memcpy(w, row.weights, sizeof w);
    const uint32_t method = row.method;
    switch (row.exception) {
        case 0:
        case 11:
        case 12:
        case 13:
            return standardPasses(d, w, method);
        case 1:
            return method == kDoubleAlternate && (weightedTotal(d, w, method) + 27) % 10 == 0;
        case 2:
        case 9:
            if (method != kModulus11) return false;
            if (firstCheck) {
                static const int32_t kG9[14] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 7, 10, 9, 3, 1};
                static const int32_t kOther[14] = {0, 0, 1, 2, 5, 3, 6, 4, 8, 7, 10, 9, 3, 1};
                if (digitAt(d, kA) != 0) std::memcpy(w, digitAt(d, kG) == 9 ? kG9 : kOther, sizeof w);
            } else {
                replaceSortCode(d, "309634");
            }
            return weightedTotal(d, w, method) % 11 == 0;
        case 3:
            if ((digitAt(d, kC) == 6 || digitAt(d, kC) == 9) && method == kDoubleAlternate) return true;
            return standardPasses(d, w, method);
        case 4:
            return method == kModulus11 && weightedTotal(d, w, method) % 11 == digitAt(d, kG) * 10 + digitAt(d, kH);
        case 5: {
            if (const char* sub = substituteFor(sortCode)) replaceSortCode(d, sub);
            if (firstCheck) {
                if (method != kModulus11) return false;
                const int32_t r = weightedTotal(d, w, method) % 11;
                if (r == 0) return digitAt(d, kG) == 0;
                if (r == 1) return false;
                return 11 - r == digitAt(d, kG);
            }
            if (method != kDoubleAlternate) return false;
            const int32_t r = weightedTotal(d, w, method) % 10;
            if (r == 0) return digitAt(d, kH) == 0;
            return 10 - r == digitAt(d, kH);
        }
        case 6: {
            const int a = digitAt(d, kA);
            if (a >= 4 && a <= 8 && digitAt(d, kG) == digitAt(d, kH)) return true;
            return standardPasses(d, w, method);
        }
        case 7:
            if (digitAt(d, kG) == 9) std::memset(w, 0, 8 * sizeof w[0]);
            return standardPasses(d, w, method);
        case 8:
            replaceSortCode(d, "090126");
            return standardPasses(d, w, method);
        case 10: {
            const int ab = digitAt(d, kA) * 10 + digitAt(d, kB);
            if ((ab == 9 || ab == 99) && digitAt(d, kG) == 9) std::memset(w, 0, 8 * sizeof w[0]);
            return standardPasses(d, w, method);
        }
        case 14: {
            if (method != kModulus11) return false;
            if (standardPasses(d, w, method)) return true;
            const int h = digitAt(d, kH);
            if (h != 0 && h != 1 && h != 9) return false;
            // The account digits become 0 a b c d e f g.
            std::memmove(d + kA + 1, d + kA, 7);
            d[kA] = '0';
            return standardPasses(d, w, method);
        }
        default:
            return false;
    }
}

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The form of the text and its 14 digits; 0 when no form fits.
size_t readForm(const char* t, size_t length, char* digits) {
    if (length < 14) return 0;
    if (length == 14 || isSeparatorByte(t[14])) {
        for (int i = 0; i < 14; ++i)
            if (!isDigit(t[i])) return 0;
        std::memcpy(digits, t, 14);
        return 14;
    }
    if (t[6] == ' ') {
        if (length > 15 && !isSeparatorByte(t[15])) return 0;
        for (int i = 0; i < 15; ++i)
            if (i != 6 && !isDigit(t[i])) return 0;
        std::memcpy(digits, t, 6);
        std::memcpy(digits + 6, t + 7, 8);
        return 15;
    }
    if (t[8] == ' ') {
        if (length < 17 || (length > 17 && !isSeparatorByte(t[17]))) return 0;
        if (t[2] != t[5] || (t[2] != ' ' && t[2] != '-')) return 0;
        static const int kPos[14] = {0, 1, 3, 4, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16};
        for (int i = 0; i < 14; ++i) {
            if (!isDigit(t[kPos[i]])) return 0;
            digits[i] = t[kPos[i]];
        }
        return 17;
    }
    return 0;
}

}  // namespace

int modulusCheck(const char* digits, const ModulusWeightRow& row, uint32_t sortCode, bool firstCheck) {
    return checkPasses(digits, row, sortCode, firstCheck) ? 0 : 1;
}

size_t validateUkBankAccount(const char* text, size_t length) {
    char d[14];
    const size_t n = readForm(text, length, d);
    if (n == 0) return 0;
    uint32_t sortCode = 0;
    for (int i = 0; i < 6; ++i) sortCode = sortCode * 10 + static_cast<uint32_t>(digitAt(d, i));
    size_t count = 0;
    const ModulusWeightRow* rows = modulusWeightTable(&count);
    if (count == 0 || sortCode < rows[0].start) return n;
    // The first row whose range holds the sort code (rows sorted by start,
    // ranges of different sort codes disjoint), and the row after it when
    // it holds the sort code too.
    const ModulusWeightRow* end = rows + count;
    const ModulusWeightRow* after =
        std::upper_bound(rows, end, sortCode, [](uint32_t code, const ModulusWeightRow& r) { return code < r.start; });
    const ModulusWeightRow* first = nullptr;
    const ModulusWeightRow* second = nullptr;
    if (after != rows) {
        const ModulusWeightRow* last = after - 1;
        if (last != rows && last[-1].start == last->start && last[-1].end == last->end) --last;
        if (sortCode <= last->end) {
            first = last;
            if (first + 1 < end && sortCode >= first[1].start && sortCode <= first[1].end) second = first + 1;
        }
    }
    if (first == nullptr) return n;
    const bool firstPasses = modulusCheck(d, *first, sortCode, true) == 0;
    bool valid;
    switch (first->exception) {
        case 2:
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
            valid = firstPasses || (second != nullptr && modulusCheck(d, *second, sortCode, false) == 0);
            break;
        default:
            valid = firstPasses && (second == nullptr || modulusCheck(d, *second, sortCode, false) == 0);
            break;
    }
    return valid ? n : 0;
}

}  // namespace cap
