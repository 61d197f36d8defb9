#include "util/StringAlgo.h"

#include <cstring>

#include "util/Logger.h"

namespace {

struct KnownDevice {
    uint32_t deviceType;
    uint32_t vendorId;
    uint32_t productId;
    uint32_t level;
};

const KnownDevice kKnownDevices[] = {
    {1, 0x0411, 0x00ED, 3}, {1, 0x08E6, 0x8000, 3}, {1, 0x08EC, 0x0506, 3}, {1, 0x090C, 0xAB00, 3},
    {1, 0x0951, 0x1690, 3}, {1, 0x0951, 0x169D, 3}, {1, 0x0951, 0x0018, 3}, {1, 0x0A16, 0x3003, 2},
    {1, 0x0EDC, 0x0411, 3}, {1, 0x124C, 0x4006, 4}, {1, 0x1307, 0x0163, 2}, {1, 0x1307, 0x1169, 2},
    {1, 0x1307, 0x1177, 2}, {1, 0x13FE, 0x1E27, 3}, {1, 0x13FE, 0x3327, 3}, {1, 0x13FE, 0x3527, 3},
    {1, 0x178C, 0x2002, 3}, {1, 0x18A5, 0x024C, 3}, {1, 0x1953, 0x0203, 3}, {1, 0x1953, 0x1001, 3},
    {1, 0x1DFA, 0x1E27, 4}, {1, 0x1DFA, 0x3327, 3}, {1, 0x1DFA, 0x58C7, 3}, {1, 0x1E1D, 0x1000, 3},
    {1, 0x1E1D, 0x2000, 4}, {1, 0x1E1D, 0x3100, 4}, {1, 0x1E1D, 0x3111, 3}, {1, 0x1E1D, 0x5104, 3},
    {1, 0x1E1D, 0x5111, 3}, {1, 0x1E1D, 0xE100, 4}, {1, 0x1E1D, 0xE104, 3}, {1, 0x2009, 0x5004, 3},
    {1, 0x2009, 0x5016, 3}, {1, 0x2009, 0x5032, 3}, {1, 0x2009, 0x7032, 4}, {1, 0x25F6, 0x2040, 3},
    {1, 0x26BD, 0x9917, 3}, {1, 0x2D9B, 0x2000, 3},
};

uint8_t hexValue(unsigned char c) {
    if (c >= 0x20 && c <= 0x3F) return static_cast<uint8_t>(c - '0');
    if (c >= 0x60 && c <= 0x7F) return static_cast<uint8_t>(c - 'a' + 10);
    return static_cast<uint8_t>(c - 'A' + 10);
}

bool inRange(uint8_t b, uint8_t lo, uint8_t hi) {
    return b >= lo && b <= hi;
}

// Length (1 to 4) of the character of UTF-8 text that starts at p, 0 when
// p[0] starts none: a control character other than TAB, LF, CR, a byte that
// starts no well-formed sequence, or one cut off before `remaining` ends.
inline size_t textCharLength(const uint8_t* p, size_t remaining) {
    const uint8_t b = p[0];
    if (b == 9 || b == 10 || b == 13 || (b >= 0x20 && b <= 0x7E)) return 1;
    size_t extra;
    uint8_t lo = 0x80;
    uint8_t hi = 0xBF;  // range of the second byte
    if (inRange(b, 0xC2, 0xDF)) {
        extra = 1;
    } else if (b == 0xE0) {
        extra = 2;
        lo = 0xA0;
    } else if (inRange(b, 0xE1, 0xEC) || inRange(b, 0xEE, 0xEF)) {
        extra = 2;
    } else if (b == 0xED) {
        extra = 2;
        hi = 0x9F;
    } else if (b == 0xF0) {
        extra = 3;
        lo = 0x90;
    } else if (inRange(b, 0xF1, 0xF3)) {
        extra = 3;
    } else if (b == 0xF4) {
        extra = 3;
        hi = 0x8F;
    } else {
        return 0;
    }
    if (remaining <= extra) return 0;
    if (!inRange(p[1], lo, hi)) return 0;
    for (size_t k = 2; k <= extra; ++k) {
        if (!inRange(p[k], 0x80, 0xBF)) return 0;
    }
    return extra + 1;
}

char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

namespace StringAlgo {

uint32_t lookupKnownDeviceKind(uint32_t deviceType, uint32_t vendorId, uint32_t productId) {
    for (const KnownDevice& d : kKnownDevices) {
        if (d.deviceType == deviceType && d.vendorId == vendorId && d.productId == productId) return d.level;
    }
    return 0;
}

uint32_t lookupKnownDeviceKindByIds(uint32_t vendorId, uint32_t productId) {
    for (const KnownDevice& d : kKnownDevices) {
        if (d.vendorId == vendorId && d.productId == productId) return d.level;
    }
    return 0;
}

void padLeft(std::string& s, size_t width, char fill) {
    if (s.size() < width) s.insert(0, width - s.size(), fill);
}

void hexEncode(const void* bytes, size_t count, std::string& out) {
    static const char kDigits[] = "0123456789abcdef";
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    out.clear();
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[p[i] >> 4]);
        out.push_back(kDigits[p[i] & 0x0F]);
    }
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hexDecode(const std::string& text, std::string& out) {
    out.clear();
    out.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        uint8_t hi = hexValue(static_cast<unsigned char>(text[i]));
        uint8_t lo = hexValue(static_cast<unsigned char>(text[i + 1]));
        out.push_back(static_cast<char>(static_cast<uint8_t>(hi * 16 + lo)));
    }
    return text.size() % 2 == 0;
}

bool isUtf8Text(const void* bytes, size_t count) {
    if (!bytes) return false;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    size_t i = 0;
    while (i < count) {
        const size_t length = textCharLength(p + i, count - i);
        if (!length) return false;
        i += length;
    }
    return true;
}

void escapeToUtf8Text(const void* bytes, size_t count, std::string& out) {
    static const char kDigits[] = "0123456789ABCDEF";
    out.clear();
    if (!bytes) return;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    out.reserve(count + count / 4);
    size_t i = 0;
    while (i < count) {
        const size_t length = textCharLength(p + i, count - i);
        if (!length) {
            out += "\\x";
            out.push_back(kDigits[p[i] >> 4]);
            out.push_back(kDigits[p[i] & 0x0F]);
            ++i;
        } else if (p[i] == '\\') {
            out += "\\\\";
            ++i;
        } else {
            out.append(reinterpret_cast<const char*>(p + i), length);
            i += length;
        }
    }
}

bool wildcardMatch(const char* pattern, const char* text) {
    if (!pattern || !text) return false;
    const char* star = nullptr;    // last '*' seen in the pattern
    const char* resume = nullptr;  // text position that star currently swallows up to
    while (*text) {
        if (*pattern == '*') {
            star = pattern++;
            if (!*pattern) return true;
            resume = text;
        } else if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (star) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

void maskRange(char* buffer, size_t length, char mask, size_t start, size_t count) {
    if (!buffer || start >= length) return;
    size_t n = (count != 0 && count <= length - start) ? count : length - start;
    memset(buffer + start, mask, n);
}

}  // namespace StringAlgo

void maskStringByThreatType(const char* contentType, char* buffer, size_t length) {
    if (!contentType || !buffer || length == 0) return;
    if (strncmp(contentType, "ssn", 3) == 0) {
        if (length <= 4) return;
        KVX_LOG_DEBUG("Mask SSN before sending it to server");
        memset(buffer, 'X', length - 4);
        return;
    }
    if (strncmp(contentType, "credit-card", 11) == 0) {
        size_t digits = 0;
        size_t i = 0;
        for (; i < length; ++i) {
            if (buffer[i] >= '0' && buffer[i] <= '9' && ++digits == 6) break;
        }
        if (i >= length || i + 1 == length) return;
        KVX_LOG_DEBUG("Mask credit card before sending it to server");
        memset(buffer + i + 1, 'X', length - i - 1);
    }
}

int strCaseCompare(const char* a, const char* b) {
    if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    while (true) {
        int ca = static_cast<unsigned char>(asciiLower(static_cast<char>(*p)));
        int cb = static_cast<unsigned char>(asciiLower(static_cast<char>(*q)));
        if (ca != cb || ca == 0) return ca - cb;
        ++p;
        ++q;
    }
}

std::string toUpperCopy(const std::string& s) {
    std::string r(s);
    for (char& c : r) c = asciiUpper(c);
    return r;
}

std::string toLowerCopy(const std::string& s) {
    std::string r(s);
    for (char& c : r) c = asciiLower(c);
    return r;
}
