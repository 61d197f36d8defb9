#include "util/OtpUtils.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "util/Logger.h"
#include "util/StringAlgo.h"

namespace OtpUtils {

namespace {

const int32_t kDurationMinutes[] = {15, 30, 60, 120, 240, 480, 1440, 2880, 7200, 20160, 43200};
const int kDurationCount = sizeof(kDurationMinutes) / sizeof(kDurationMinutes[0]);

// Every set of constants ever made current stays alive, so a reader never
// sees freed memory.
std::mutex s_constantsMutex;
std::deque<Constants>& constantsStore() {
    static std::deque<Constants> store(1);
    return store;
}
std::atomic<const Constants*> s_current{&constantsStore().front()};

bool allHex(const std::string& text) {
    for (char c : text) {
        if (StringAlgo::hexDigitValue(c) < 0) return false;
    }
    return true;
}

// text[begin, end) as a hexadecimal number; false for a non-hex character or a
// value above `limit`. An empty range reads 0.
bool hexField(const std::string& text, size_t begin, size_t end, uint64_t limit, uint64_t& out) {
    out = 0;
    for (size_t i = begin; i < end && i < text.size(); ++i) {
        int v = StringAlgo::hexDigitValue(text[i]);
        if (v < 0 || out > (limit - static_cast<uint64_t>(v)) / 16) return false;
        out = out * 16 + static_cast<uint64_t>(v);
    }
    return true;
}

std::string hex4(uint16_t value) {
    char text[8];
    snprintf(text, sizeof(text), "%04X", value);
    return text;
}

struct CrcTable {
    uint16_t entries[256];
    CrcTable() {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t reg = static_cast<uint16_t>(i);
            for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0xA001) : reg >> 1;
            entries[i] = reg;
        }
    }
};
const CrcTable kCrcTable;

}  // namespace

uint32_t OtpInfo::packed() const {
    return static_cast<uint32_t>(version) | (static_cast<uint32_t>(kind) << 8) | (static_cast<uint32_t>(scope) << 16) |
           (static_cast<uint32_t>(shortForm ? 1 : 0) << 24) | (static_cast<uint32_t>(transferLimit & 0xF) << 28);
}

std::string checkConstants(const Constants& c) {
    if (c.modulus <= 3 || c.modulus >= 256) return "the modulus must lie between 4 and 255";
    if (c.residue < c.modulus - 1 || c.residue > 255 || c.residue % c.modulus != 2) {
        return "the residue constant must lie between the modulus - 1 and 255 and leave 2 modulo the modulus";
    }
    if (c.tag.size() != 4 || !allHex(c.tag)) return "the tag must be four hexadecimal digits";
    if (c.epochDay < 0 || c.epochHalfHour < 0 || c.epochMinute < 0) return "the epochs must not be negative";
    return std::string();
}

bool holdsDefaults(const Constants& c) {
    const Constants d;
    return c.modulus == d.modulus && c.epochDay == d.epochDay && c.epochHalfHour == d.epochHalfHour &&
           c.epochMinute == d.epochMinute && c.residue == d.residue && strcasecmp(c.tag.c_str(), d.tag.c_str()) == 0;
}

bool setConstants(const Constants& c) {
    if (!checkConstants(c).empty()) return false;
    std::lock_guard<std::mutex> lock(s_constantsMutex);
    constantsStore().push_back(c);
    s_current.store(&constantsStore().back(), std::memory_order_release);
    return true;
}

const Constants& constants() {
    return *s_current.load(std::memory_order_acquire);
}

uint32_t checkCharacter(const std::string& text) {
    const uint32_t m = constants().modulus;
    uint32_t residue = 0;
    uint32_t weight = 1 % m;
    for (size_t i = text.size(); i-- > 0;) {
        int v = StringAlgo::hexDigitValue(text[i]);
        if (v > 0) residue = (residue + static_cast<uint32_t>(v) * weight) % m;
        weight = (weight * 16) % m;
    }
    return residue;
}

OtpInfo passwordInfo(const std::string& text) {
    OtpInfo info;
    const size_t n = text.size();
    if (n < 8) return info;
    info.kind = kDevicePassword;
    if (n <= 11) {
        info.version = 1;
        return info;
    }
    if (n <= 13) {
        info.version = 1;
        info.shortForm = true;
        info.kind = isdigit(static_cast<unsigned char>(text[2])) ? kCapPassword : kAllDevicesPassword;
        return info;
    }
    uint32_t r = checkCharacter(text);
    if (r == 0) {
        info.kind = kUniversalPassword;
        return info;
    }
    info.version = static_cast<uint8_t>(r);
    char kindChar = r == 2 ? text[7] : r == 3 ? text[6] : '0';
    if (r == 3) info.transferLimit = static_cast<uint8_t>(std::max(0, StringAlgo::hexDigitValue(text[7])));
    int value = std::max(0, StringAlgo::hexDigitValue(kindChar));
    info.kind = static_cast<uint8_t>(value & 12);
    info.scope = static_cast<uint8_t>(value & 3);
    return info;
}

bool extractCode(const std::string& text, const OtpInfo& info, std::string& out) {
    if (text.size() <= 5 || info.version < 1 || info.version > 3) return false;
    if (info.version == 1 && info.shortForm) {
        out = {text[1], text[3], text[4], text[5]};
    } else if (info.version == 1) {
        out = text.substr(0, 4);
    } else {
        out = text.substr(2, 4);
    }
    return true;
}

uint16_t crc16(const void* data, size_t length) {
    const signed char* bytes = static_cast<const signed char*>(data);
    uint16_t reg = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        reg ^= static_cast<uint16_t>(static_cast<int16_t>(bytes[i]));
        reg = static_cast<uint16_t>((reg >> 8) ^ kCrcTable.entries[reg & 0xFF]);
    }
    return reg;
}

bool computeCode(const std::string& machine, const char* user, const std::string& deviceCode, const char* token,
                 std::string& out) {
    if (!allHex(deviceCode)) return false;
    std::string text;
    text.reserve(deviceCode.size() + machine.size() + 64);
    for (char c : deviceCode) text += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    text += machine;
    if (user) text += user;
    if (token) text += token;
    out = hex4(crc16(text.data(), text.size()));
    return true;
}

std::string makeDeviceCode(int32_t deviceType, uint32_t vendorId, uint32_t productId, const std::string& serial) {
    char text[256];
    int n = snprintf(text, sizeof(text), "%d%04X%04X%s", deviceType, vendorId, productId, serial.c_str());
    size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof(text) - 1);
    return hex4(crc16(text, length));
}

bool validate(const std::string& text, const char* machine, const char* user, const char* deviceCode,
              const char* token) {
    if (text.size() < 8 || !allHex(text)) return false;
    const uint32_t r = checkCharacter(text);
    if (r < 1 || r > 3) return false;
    OtpInfo info = passwordInfo(text);
    info.version = static_cast<uint8_t>(r);

    std::string expected;
    if (!deviceCode && !token) {
        if (!user) return true;
        if (!computeCode(machine ? machine : "", user, std::string(), nullptr, expected)) return false;
    } else if (!computeCode(machine ? machine : "", user ? user : "", deviceCode ? deviceCode : "", token ? token : "",
                            expected)) {
        return false;
    }
    std::string code;
    return extractCode(text, info, code) && code == expected;
}

int otpHasExpired(const std::string& text, int64_t stored, int64_t now, bool revoked) {
    const int ok = revoked ? kInForceRevoked : kInForce;
    const size_t n = text.size();
    if (n < 6 || n > 30) return kExpired;
    const OtpInfo info = passwordInfo(text);
    const Constants& c = constants();
    const uint64_t maxTime = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 4);

    if (info.version == 3) {
        if ((text[7] != '0' && text[7] != '1') || text[8] != '1') return kExpired;
        uint64_t minutes = 0, startMinute = 0;
        if (!hexField(text, 9, 13, 0xFFFF, minutes)) return kExpired;
        if (!hexField(text, 13, n - 2, maxTime / 60, startMinute)) return kExpired;
        const int64_t duration = static_cast<int64_t>(minutes) * 60;
        const int64_t start = static_cast<int64_t>(startMinute) * 60 + c.epochMinute;
        if (start == 0 || duration == 0) return kExpired;
        KVX_LOG_DEBUG("Found OTPv4 password! (startTime: '%" PRId64 "', currentTime: '%" PRId64
                      "'), timeDiff: %" PRId64,
                      start, now, start - now);
        if (start + duration <= now) return kExpired;
        return now >= start ? ok : kNotYetInForce;
    }
    if (info.version != 1 && info.version != 2) return kExpired;

    size_t indexAt = 6, fieldAt = 8;
    if (info.version == 1) {
        indexAt = info.shortForm ? 6 : 4;
        fieldAt = info.shortForm ? 7 : 5;
    }
    const int index = StringAlgo::hexDigitValue(text[indexAt]);
    if (index < 0 || index >= kDurationCount) return kExpired;
    const int64_t duration = static_cast<int64_t>(kDurationMinutes[index]) * 60;
    const int64_t unit = info.version == 1 ? 86400 : 1800;
    const int64_t epoch = info.version == 1 ? c.epochDay : c.epochHalfHour;
    uint64_t number = 0;
    if (fieldAt > n - 2 || !hexField(text, fieldAt, n - 2, maxTime / static_cast<uint64_t>(unit), number)) {
        return kExpired;
    }
    const int64_t issued = (static_cast<int64_t>(number) + epoch) * unit;
    if (issued == 0) return kExpired;
    if (stored != 0 && (stored < issued || stored + duration < now)) return kExpired;
    if (issued + duration + 86399 < now) return kExpired;
    return ok;
}

int32_t durationMinutes(const std::string& text) {
    if (text.size() < 14) return -1;
    const int index = StringAlgo::hexDigitValue(text[6]);
    if (index < 0 || index >= kDurationCount) return 0;
    return kDurationMinutes[index];
}

bool matchDevicePassword(const std::string& text, int32_t deviceType, uint32_t vendorId, uint32_t productId,
                         const std::string& serial, const std::string& machine, const std::string& user) {
    const OtpInfo info = passwordInfo(text);
    std::string code, expected;
    if (!extractCode(text, info, code)) return false;
    const std::string deviceCode =
        info.shortForm ? std::string() : makeDeviceCode(deviceType, vendorId, productId, serial);
    return computeCode(machine, user.c_str(), deviceCode, nullptr, expected) && expected == code;
}

bool matchIdentityPassword(const std::string& text, const std::string& machine, const std::string& user) {
    std::string code, expected;
    if (!extractCode(text, passwordInfo(text), code)) return false;
    return computeCode(machine, user.c_str(), std::string(), nullptr, expected) && expected == code;
}

bool convertBase(const std::string& text, unsigned from, unsigned to, std::string& out) {
    if (from < 2 || from > 36 || to < 2 || to > 36) return false;
    // Room for the target digits: length x ceil(log(from) / log(to)) + 1.
    unsigned perDigit = 1;
    for (uint64_t power = to; power < from; power *= to) ++perDigit;
    const size_t room = text.size() * perDigit + 1;
    std::vector<uint32_t> digits;  // least significant first
    digits.reserve(room);
    for (char c : text) {
        unsigned value;
        if (c >= '0' && c <= '9') {
            value = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'Z') {
            value = static_cast<unsigned>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'z') {
            value = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return false;
        }
        if (value >= 10 && value >= from) return false;
        uint32_t carry = value;
        for (uint32_t& d : digits) {
            uint32_t v = d * from + carry;
            d = v % to;
            carry = v / to;
        }
        while (carry) {
            if (digits.size() >= room) return false;
            digits.push_back(carry % to);
            carry /= to;
        }
    }
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (size_t i = digits.size(); i-- > 0;) out += kDigits[digits[i]];
    return true;
}

namespace {

void convertKeepingZeros(std::string& text, unsigned from, unsigned to) {
    size_t zeros = 0;
    while (zeros < text.size() && text[zeros] == '0') ++zeros;
    std::string converted(zeros, '0');
    if (!convertBase(text, from, to, converted)) converted.resize(zeros);
    text.swap(converted);
}

}  // namespace

void hexToBase36(std::string& text) {
    convertKeepingZeros(text, 16, 36);
}

void base36ToHex(std::string& text) {
    convertKeepingZeros(text, 36, 16);
}

bool makePassword(const std::string& deviceCode, const std::string& machine, const char* user, const char* token,
                  uint8_t kind, uint8_t scope, int32_t minutes, int64_t now, std::string& out) {
    const Constants& c = constants();
    std::string code;
    if (!computeCode(machine, user, deviceCode, token, code)) return false;
    int index = 0;
    for (int i = 0; i < kDurationCount; ++i) {
        if (kDurationMinutes[i] <= minutes) index = i;
    }
    const int64_t halfHours = now / 1800 - c.epochHalfHour;
    // Before the epoch the field would wrap; too close to it the password
    // would be too short to read as version 2.
    if (halfHours < 0x1000 || halfHours > 0xFFFFFFFFLL) return false;

    char text[32];
    snprintf(text, sizeof(text), "%X", static_cast<uint32_t>(now));
    snprintf(text, sizeof(text), "%X", crc16(text, strlen(text)));
    std::string tag = text + c.tag;
    if (tag[0] == '0') tag.erase(0, 1);
    tag.resize(2);

    snprintf(text, sizeof(text), "%X%X%X", index, (kind & 12) + (scope & 3), static_cast<uint32_t>(halfHours));
    std::string body = tag + code + text;
    const uint32_t residue = checkCharacter(body + "00");
    snprintf(text, sizeof(text), "%02X", c.residue - residue);
    out = body + text;
    return true;
}

}  // namespace OtpUtils
