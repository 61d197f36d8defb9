#include "dlp/cap/detectors/PaymentCard.h"

#include "dlp/cap/validators/ValidatorCommon.h"

namespace cap {

namespace {

enum BrandIndex : size_t {
    kDinersClub,
    kAmex,
    kJcb,
    kVisa,
    kMastercard,
    kDiscover,
    kChinaUnionPay,
    kMir,
    kMaestro,
    kCarteBlanche,
};

const CardBrandInfo kBrands[kCardBrandCount] = {
    {"DINERS_CLUB", 0x1, "credit-card/diners"},
    {"AMEX", 0x4, "credit-card/amex"},
    {"JCB", 0x10, "credit-card/jcb"},
    {"VISA", 0x40, "credit-card/visa"},
    {"MASTERCARD", 0x100, "credit-card/mastercard"},
    {"DISCOVER", 0x400, "credit-card/discover"},
    {"CHINA_UNIONPAY", 0x1000, "credit-card/china-unionpay"},
    {"MIR", 0x4000, "credit-card/mir"},
    {"MAESTRO", 0x10000, "credit-card/maestro"},
    {"CARTE_BLANCHE", 0x40000, "credit-card/carte-blanche"},
};

// Brands in the order their rules are tried.
const BrandIndex kTrialOrder[kCardBrandCount] = {kMaestro,    kDiscover,   kAmex,         kJcb, kVisa,
                                                 kMastercard, kDinersClub, kCarteBlanche, kMir, kChinaUnionPay};

// Six-digit prefixes beginning 62 that belong to MAESTRO (all others are
// CHINA_UNIONPAY): four-digit prefix, then the digits five and six.
constexpr const char kMaestro62[] =
    "6200: 09; 6202: 72; 6210: 19, 55-56, 59, 92; 6212: 41, 50, 60, 89; 6213: 26, 38, 46-47, 56; 6214: 09, 27; "
    "6218: all; 6219: 70-76, 78, 84, 86, 92, 96, 99; 6220: 00-02, 04-20, 25, 33, 44, 55, 68-77, 79, 90-99; 6222: "
    "06, 10-25; 6224: 33; 6229: 32-33, 35-40, 42-43, 45-47, 49-53, 55, 57, 59-63, 67-68, 71-73, 75, 77-80, 82-83, "
    "86, 89-98; 6230: 00; 6233: 12; 6239: 77; 6262: 57; 6270: 89, 96; 6271: 01, 18-19, 23-24, 30-46, 60-69, 71-80, "
    "88; 6272: 10-19, 33, 40-43, 45-57, 59, 77-78, 89-99; 6273: 10-19, 21, 24, 47, 50-52, 54-68, 80, 84-85, 90-92, "
    "94-99; 6274: 00, 02-09, 20-22, 24-29, 41, 53-54, 56, 62, 67, 72, 79, 81-99; 6275: 00-16, 18-32, 34, 36-39, "
    "42, 48, 50-72, 74-99; 6276: 00-10, 19, 35-36, 40-44, 46-51, 53-59, 65, 69, 74-75, 80, 82-89, 92, 94, 96, "
    "98-99; 6277: 00-79, 81-99; 6278: 01-02, 16-17, 20-49, 57, 59-61, 63-64, 66-78, 92, 95, 98; 6279: 08, 10-20, "
    "31, 37, 46, 49-50, 56-68, 70-79, 87, 92, 95, 97-98; 6280: 01-08, 10-19, 28, 30-33, 35-37, 39, 43, 47, 60-62, "
    "64-71, 73-74, 77-82, 84-89, 95; 6281: 10-14, 16-39, 42, 55, 81-89; 6294: 41-53; 6298: 50-63, 65-68, 90-99";

// kMaestro62 as a table indexed by digits three to six.
struct Maestro62Table {
    bool maestro[10000];

    constexpr Maestro62Table() : maestro() {
        const char* p = kMaestro62;
        while (*p) {
            while (*p == ' ' || *p == ';') ++p;
            if (!*p) break;
            const int p4 = (p[2] - '0') * 10 + (p[3] - '0');  // "62xx:"
            p += 5;
            for (;;) {
                while (*p == ' ' || *p == ',') ++p;
                if (!*p || *p == ';') break;
                int lo = 0, hi = 99;
                if (*p == 'a') {  // "all"
                    p += 3;
                } else {
                    lo = hi = (p[0] - '0') * 10 + (p[1] - '0');
                    p += 2;
                    if (*p == '-') {
                        hi = (p[1] - '0') * 10 + (p[2] - '0');
                        p += 3;
                    }
                }
                for (int v = lo; v <= hi; ++v) maestro[p4 * 100 + v] = true;
            }
        }
    }
};
constexpr Maestro62Table kMaestro62Table{};

// Digit layouts: the digit counts after which the separators stand.
struct Layout {
    uint32_t count;
    uint32_t at[4];
};
constexpr Layout k4444 = {3, {4, 8, 12}};
constexpr Layout k465 = {2, {4, 10}};  // also 4-6-4
constexpr Layout k474 = {2, {4, 11}};
constexpr Layout k445 = {2, {4, 8}};
constexpr Layout k44443 = {4, {4, 8, 12, 16}};
constexpr Layout k613 = {1, {6}};

// One candidate number: its digits and the digit counts at its separators.
struct Candidate {
    const uint8_t* digits;
    uint32_t count;
    const uint32_t* boundaries;
    uint32_t separators;
    uint32_t p2, p4, p6;

    // No separators, or exactly the layout's.
    bool laidOut(const Layout& layout) const {
        if (separators == 0) return true;
        if (separators != layout.count) return false;
        for (uint32_t i = 0; i < separators; ++i)
            if (boundaries[i] != layout.at[i]) return false;
        return true;
    }
    uint32_t six() const { return p2 * 10000 + p4 * 100 + p6; }
};

bool isUnionPay60(uint32_t six) {
    switch (six) {
        case 602969:
        case 603367:
        case 603601:
        case 603694:
        case 603708:
        case 604823:
        case 606045:
        case 606052:
            return true;
        default:
            return false;
    }
}

bool isMaestro60(const Candidate& c) {
    const uint32_t six = c.six();
    if (c.p4 == 11) return false;
    if (six == 601300 || six == 601853 || isUnionPay60(six)) return false;
    if (c.p4 == 61) {
        switch (c.p6) {
            case 1:
            case 6:
            case 14:
            case 22:
            case 24:
            case 25:
            case 26:
            case 44:
            case 45:
            case 66:
            case 72:
            case 79:
                return true;
            default:
                return false;
        }
    }
    return true;
}

bool brandRuleHolds(BrandIndex brand, const Candidate& c) {
    const uint32_t n = c.count;
    const uint32_t p2 = c.p2, p4 = c.p4;
    switch (brand) {
        case kMaestro: {
            const bool prefix = p2 == 50 || (p2 >= 56 && p2 <= 59) || (p2 == 60 && isMaestro60(c)) || p2 == 61 ||
                                (p2 == 62 && kMaestro62Table.maestro[p4 * 100 + c.p6]) || p2 == 63 ||
                                (p2 == 64 && p4 <= 39) || (p2 >= 66 && p2 <= 69);
            if (!prefix || n < 12 || n > 19) return false;
            if (n == 13) return c.laidOut(k445);
            if (n == 15) return c.laidOut(k465);
            if (n == 16) return c.laidOut(k4444);
            if (n == 19) return c.laidOut(k44443);
            return true;
        }
        case kDiscover: {
            const bool prefix = (p2 == 60 && (p4 == 11 || p4 == 61 || c.six() == 601300 || c.six() == 601853)) ||
                                (p2 == 64 && p4 >= 40) || p2 == 65;
            if (!prefix || n < 16 || n > 19) return false;
            return n != 16 || c.laidOut(k4444);
        }
        case kAmex:
            return (p2 == 34 || p2 == 37) && n == 15 && c.laidOut(k465);
        case kJcb:
            if (!(p2 == 35 && p4 >= 28 && p4 <= 89) || n < 16 || n > 19) return false;
            return n != 16 || c.laidOut(k4444);
        case kVisa:
            return p2 >= 40 && p2 <= 49 && n == 16 && c.laidOut(k4444);
        case kMastercard: {
            const uint32_t four = p2 * 100 + p4;
            return ((four >= 2221 && four <= 2720) || (p2 >= 51 && p2 <= 55)) && n == 16 && c.laidOut(k4444);
        }
        case kDinersClub: {
            const bool prefix = (p2 == 30 && (p4 <= 60 || p4 == 95)) || p2 == 36 || p2 == 38 || p2 == 39;
            if (!prefix || n < 14 || n > 19) return false;
            if (n == 14) return c.laidOut(k465);
            if (n == 15) return c.laidOut(k474);
            if (n == 16) return c.laidOut(k4444);
            return true;
        }
        case kCarteBlanche:
            return p2 == 30 && p4 <= 59 && n == 14 && c.laidOut(k465);
        case kMir:
            return p2 == 22 && p4 <= 4 && n == 16 && c.laidOut(k4444);
        case kChinaUnionPay: {
            const bool prefix =
                (p2 == 60 && isUnionPay60(c.six())) || (p2 == 62 && !kMaestro62Table.maestro[p4 * 100 + c.p6]);
            if (!prefix || n < 16 || n > 19) return false;
            if (n == 16) return c.laidOut(k4444);
            if (n == 19) return c.laidOut(k613);
            return true;
        }
    }
    return false;
}

// The first brand asked for whose rule holds for the candidate, or null.
const CardBrandInfo* brandOf(const Candidate& c, uint64_t brandFlags) {
    for (BrandIndex b : kTrialOrder) {
        if ((brandFlags & kBrands[b].flag) == 0) continue;
        if (brandRuleHolds(b, c)) return &kBrands[b];
    }
    return nullptr;
}

inline bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The scan of the digits at a token start: confirmed digits (D) and boundaries
// (G), then, once a separator follows the twelfth digit, extension groups (E
// digits, T boundaries). Boundaries hold the digit count at each recorded
// separator; ends hold the byte offsets where a candidate may end.
class CardScan {
public:
    CardScan(const unsigned char* text, uint64_t length) : m_text(text), m_length(length) {}

    CardMatch run(uint64_t brandFlags) {
        uint64_t endOffset = 0;
        if (!scanNumber(endOffset)) return {};
        if (!endNumber(endOffset)) return {};
        return tryCandidates(brandFlags);
    }

private:
    enum class Step { Next, End, NoCard };

    uint32_t boundaryCount() const { return m_g + m_t; }
    bool hasBoundary() const { return boundaryCount() > 0; }
    uint32_t lastBoundary() const { return m_b[boundaryCount() - 1]; }
    uint32_t groupSinceLast() const { return m_d + m_e - lastBoundary(); }
    void addEnd(uint64_t offset) {
        if (m_endCount < kMaxEnds) m_ends[m_endCount++] = offset;
    }
    // Drops the extension group after the last boundary, and that boundary.
    void dropLastGroup() {
        m_e = lastBoundary() - m_d;
        --m_t;
    }

    // Reads the number; false when there is no card, else the offset where
    // the number ended.
    bool scanNumber(uint64_t& endOffset) {
        uint64_t i = 0;
        while (i < m_length) {
            const unsigned char c = m_text[i];
            Step step;
            if (isDigit(c)) {
                step = onDigit(i);
            } else if (c == ' ' || c == '-') {
                step = onSeparator(i);
            } else {
                step = onOther(i);
            }
            if (step == Step::NoCard) return false;
            if (step == Step::End) {
                endOffset = i;
                return true;
            }
        }
        endOffset = m_length;
        return true;
    }

    Step onDigit(uint64_t& i) {
        m_digits[m_d + m_e] = static_cast<uint8_t>(m_text[i] - '0');
        if (m_ext)
            ++m_e;
        else
            ++m_d;
        if (m_d + m_e > kMaxDigits) {
            // Overflow: only an extension group can be given up.
            if (m_t == 0) return Step::NoCard;
            dropLastGroup();
            return Step::End;
        }
        if (i + 1 == m_length) {
            if (m_d + m_e >= 13) addEnd(m_length);
            if (hasBoundary() && groupSinceLast() <= 2) {
                if (m_t == 0) return Step::NoCard;
                dropLastGroup();
            }
        }
        ++i;
        return Step::Next;
    }

    Step onSeparator(uint64_t& i) {
        const unsigned char c = m_text[i];
        const unsigned char prev = m_text[i - 1];  // the first byte is a digit
        const bool prevDigit = isDigit(prev);
        const bool last = i + 1 == m_length;
        const unsigned char next = last ? 0 : m_text[i + 1];
        if (m_d >= 12 && prevDigit) addEnd(i);

        if (prev == c) return c == '-' ? Step::NoCard : Step::End;
        if (last && !prevDigit) {
            if (m_blankGrouped) return Step::NoCard;
            ++i;
            return Step::Next;
        }
        if (prev == ' ' && c == '-') {
            if (next == ' ') {
                if (i + 2 == m_length || isDigit(m_text[i + 2])) {
                    if (m_blankGrouped) return Step::NoCard;
                    i += 2;
                    return Step::Next;
                }
                return Step::End;
            }
            if (isDigit(next)) {
                if (m_blankGrouped) return Step::NoCard;
                ++i;
                return Step::Next;
            }
            return Step::End;
        }
        if (prev == '-' && c == ' ') {
            if (m_blankGrouped || !isDigit(next)) return Step::NoCard;
            ++i;
            return Step::Next;
        }

        // After a digit.
        Step step;
        if (m_g == 0 && !last) {
            if (i <= 3) return Step::NoCard;
            if (i >= 12) {
                if (c == ' ') return Step::End;
                m_blankGrouped = false;
            } else {
                m_blankGrouped = c == ' ' && isDigit(next);
            }
            step = record();
        } else if (m_blankGrouped) {
            if (c == '-') return Step::NoCard;
            step = record();
        } else if (c == ' ' && isDigit(next)) {
            return Step::End;
        } else {
            step = record();
        }
        if (step == Step::Next) ++i;
        return step;
    }

    // Records a separator after a digit as a boundary.
    Step record() {
        if (hasBoundary() && groupSinceLast() <= 2) {
            if (m_t == 0) return Step::NoCard;  // a confirmed group
            dropLastGroup();
            return Step::End;
        }
        if (boundaryCount() >= kMaxDigits) return Step::NoCard;  // cannot happen: one per digit at most
        m_b[boundaryCount()] = m_d + m_e;
        if (!m_ext) {
            if (m_d >= 12) {
                m_ext = true;
                m_t = 1;
            } else {
                ++m_g;
            }
        } else {
            ++m_t;
        }
        return Step::Next;
    }

    // Any other byte ends the number.
    Step onOther(uint64_t i) {
        const bool acceptable = m_text[i - 1] == ' ' || isSeparatorByte(m_text[i]);
        if (!acceptable) {
            if (m_t == 0) return Step::NoCard;
            dropLastGroup();
            return Step::End;
        }
        if (m_d + m_e >= 13) addEnd(i);
        if (!hasBoundary()) return m_d >= 12 ? Step::End : Step::NoCard;
        if (groupSinceLast() <= 2) {
            if (m_t == 0) return Step::NoCard;
            dropLastGroup();
        }
        return Step::End;
    }

    // End of the number: fewer than 12 confirmed digits is no card; a boundary
    // with no digit after it is discarded; without a recorded end the number
    // ends where reading stopped.
    bool endNumber(uint64_t endOffset) {
        if (m_d <= 11) return false;
        if (hasBoundary() && lastBoundary() >= m_d + m_e) {
            if (m_t > 0)
                --m_t;
            else
                --m_g;
        }
        if (m_endCount == 0) addEnd(endOffset);
        return true;
    }

    // Candidates shortest first (the confirmed digits, then each extension
    // group added in turn); the first brand whose rule holds
    // decides, and the candidate stands or falls by its Luhn check.
    CardMatch tryCandidates(uint64_t brandFlags) const {
        Candidate c{};
        c.digits = m_digits;
        c.boundaries = m_b;
        c.p2 = m_digits[0] * 10u + m_digits[1];
        c.p4 = m_digits[2] * 10u + m_digits[3];
        c.p6 = m_digits[4] * 10u + m_digits[5];
        for (uint32_t j = 0; j <= m_t && j < m_endCount; ++j) {
            c.count = j == 0 ? m_d : (j < m_t ? m_b[m_g + j] : m_d + m_e);
            c.separators = m_g + j;
            const CardBrandInfo* brand = brandOf(c, brandFlags);
            if (brand == nullptr) continue;
            if (!luhnValid(m_digits, c.count)) continue;
            return {brand, static_cast<uint32_t>(m_ends[j])};
        }
        return {};
    }

    static constexpr uint32_t kMaxDigits = 19;
    static constexpr uint32_t kMaxEnds = 24;

    const unsigned char* m_text;
    uint64_t m_length;
    uint8_t m_digits[kMaxDigits + 1] = {};
    uint32_t m_d = 0;
    uint32_t m_e = 0;
    bool m_ext = false;
    uint32_t m_b[kMaxDigits] = {};
    uint32_t m_g = 0;
    uint32_t m_t = 0;
    uint64_t m_ends[kMaxEnds] = {};
    uint32_t m_endCount = 0;
    bool m_blankGrouped = false;
};

}  // namespace

const CardBrandInfo* cardBrands() {
    return kBrands;
}

const CardBrandInfo* cardBrandByWord(const std::string& word) {
    for (const CardBrandInfo& b : kBrands)
        if (word == b.word) return &b;
    return nullptr;
}

CardMatch findPaymentCard(const char* text, uint64_t length, uint64_t brandFlags) {
    if (text == nullptr || length < 12 || text[0] < '2' || text[0] > '6') return {};
    if ((brandFlags & kAllCardBrandFlags) == 0) return {};
    CardScan scan(reinterpret_cast<const unsigned char*>(text), length);
    return scan.run(brandFlags);
}

}  // namespace cap
