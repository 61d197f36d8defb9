#include "util/OtpUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using namespace OtpUtils;

// CRC-16/MODBUS of the bytes by python3-crcmod (the unmodified algorithm).
uint16_t crcmodModbus(const std::string& bytes) {
    std::string hex;
    char two[3];
    for (unsigned char c : bytes) {
        snprintf(two, sizeof(two), "%02x", c);
        hex += two;
    }
    const std::string command =
        "/usr/bin/python3 -c \"import crcmod.predefined as p, sys; "
        "print(p.mkCrcFun('modbus')(bytes.fromhex(sys.argv[1])))\" " +
        (hex.empty() ? std::string("''") : hex);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) throw std::runtime_error("python3 did not start");
    char line[32] = {};
    if (!fgets(line, sizeof(line), pipe.get())) throw std::runtime_error("crcmod gave nothing");
    return static_cast<uint16_t>(std::stoul(line));
}

// Bit by bit, with each byte sign-extended before it enters the register.
uint16_t signExtendedReference(const std::string& bytes) {
    uint16_t reg = 0xFFFF;
    for (char c : bytes) {
        reg ^= static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? static_cast<uint16_t>((reg >> 1) ^ 0xA001) : reg >> 1;
    }
    return reg;
}

// `body` followed by two hex digits that give it residue `r`.
std::string withResidue(const std::string& body, uint32_t r) {
    const uint32_t m = constants().modulus;
    const uint32_t check = (r + m - checkCharacter(body + "00")) % m;
    char text[12];
    snprintf(text, sizeof(text), "%02X", check);
    return body + text;
}

// Restores the default constants after a test that changes them.
class OtpUtilsTest : public ::testing::Test {
protected:
    void TearDown() override { ASSERT_TRUE(setConstants(Constants())); }
};

TEST_F(OtpUtilsTest, CrcIsModbusWithSignExtendedBytes) {
    EXPECT_EQ(crc16("123456789", 9), 0x4B37);
    for (const std::string text : {"", "123456789", "1078155675SN1", "ABCDEFhost.example.com"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(crc16(text.data(), text.size()), crcmodModbus(text));
    }
    for (const std::string text : {"\x80", "1078155675S\xc3\xa9rie", "\xff\xfe"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(crc16(text.data(), text.size()), signExtendedReference(text));
        EXPECT_NE(crc16(text.data(), text.size()), crcmodModbus(text));
    }
}

TEST_F(OtpUtilsTest, DeviceCodeAndAuthenticityCode) {
    // "%d%04X%04X%s": type 1, vendor 0x0781, product 0x5567.
    EXPECT_EQ(makeDeviceCode(1, 0x781, 0x5567, "SN1"), [] {
        char text[5];
        snprintf(text, sizeof(text), "%04X", crcmodModbus("107815567SN1"));
        return std::string(text);
    }());
    const std::string accented = "S\xc3\xa9rie";
    char plain[5];
    snprintf(plain, sizeof(plain), "%04X", crcmodModbus("107815567" + accented));
    EXPECT_NE(makeDeviceCode(1, 0x781, 0x5567, accented), plain);
    // Negative types print with their sign; long serials are cut at 255 characters.
    EXPECT_NE(makeDeviceCode(-1, 0, 0, ""), makeDeviceCode(1, 0, 0, ""));
    EXPECT_EQ(makeDeviceCode(1, 0, 0, std::string(400, 'x')), makeDeviceCode(1, 0, 0, std::string(246, 'x')));
    EXPECT_EQ(makeDeviceCode(1, 0, 0, std::string(246, 'x')).size(), 4u);

    std::string code;
    ASSERT_TRUE(computeCode("", nullptr, "", nullptr, code));
    EXPECT_EQ(code, "FFFF");
    // The device code is upper-cased; a non-hex device code gives none.
    std::string upper;
    ASSERT_TRUE(computeCode("pc", "u", "ab12", "t", code));
    ASSERT_TRUE(computeCode("pc", "u", "AB12", "t", upper));
    EXPECT_EQ(code, upper);
    EXPECT_FALSE(computeCode("pc", "u", "AG12", "t", code));
}

TEST_F(OtpUtilsTest, BaseConversionsKeepLeadingZeros) {
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"00A", "00A"},  {"0", "0"},  {"000", "000"}, {"ZZ", "50F"}, {"zz", "50F"},
        {"0ZZ", "050F"}, {"A-B", ""}, {"0-", "0"},    {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string text = c.typed;
        base36ToHex(text);
        EXPECT_EQ(text, c.stored);
    }
    std::string back = "050F";
    hexToBase36(back);
    EXPECT_EQ(back, "0ZZ");
    // A long value converts exactly (no 64-bit overflow).
    std::string big = "00123456789ABCDEF0123456789ABCDEF";
    hexToBase36(big);
    base36ToHex(big);
    EXPECT_EQ(big, "00123456789ABCDEF0123456789ABCDEF");

    std::string out;
    EXPECT_FALSE(convertBase("G", 16, 36, out)) << "a letter at or above the source base";
    EXPECT_TRUE(convertBase("9", 2, 10, out)) << "decimal digits are not tested against the base";
    EXPECT_EQ(out, "9");
    out.clear();
    EXPECT_FALSE(convertBase("1 2", 10, 16, out));
}

TEST_F(OtpUtilsTest, ClassificationByLengthAndResidue) {
    struct Case {
        std::string text;
        uint8_t version, kind, scope;
        bool shortForm;
        uint8_t transferLimit;
    } cases[] = {
        {"1234567", 0, 12, 0, false, 0},
        {"12345678", 1, 0, 0, false, 0},
        {"12345678901", 1, 0, 0, false, 0},
        {"125456789012", 1, 8, 0, true, 0},
        {"12A456789012", 1, 4, 0, true, 0},
        {"12A4567890123", 1, 4, 0, true, 0},
        {withResidue("AB123407E00000", 0), 0, 12, 0, false, 0},
        {withResidue("AB123407E00000", 1), 1, 0, 0, false, 0},
        {withResidue("AB1234090000000", 2), 2, 8, 1, false, 0},
        {withResidue("AB12340E0000000", 2), 2, 12, 2, false, 0},
        {withResidue("AB1234E11000000", 3), 3, 12, 2, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const OtpInfo info = passwordInfo(c.text);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.scope, c.scope);
        EXPECT_EQ(info.shortForm, c.shortForm);
        EXPECT_EQ(info.transferLimit, c.transferLimit);
    }
    OtpInfo packed;
    packed.version = 3;
    packed.kind = 8;
    packed.scope = 2;
    packed.shortForm = true;
    packed.transferLimit = 1;
    EXPECT_EQ(packed.packed(), 0x11020803u);

    EXPECT_EQ(durationMinutes("125456789012A"), -1) << "13 characters";
    EXPECT_EQ(durationMinutes("AB1234AE000000"), 43200);
    EXPECT_EQ(durationMinutes("AB1234BE000000"), 0);
    EXPECT_EQ(durationMinutes("AB12340E000000"), 15);
}

TEST_F(OtpUtilsTest, ValidityWindowEdges) {
    const Constants& c = constants();
    // Version 3: 30 minutes from start minute 0x100 after E3.
    const std::string v3 = withResidue("AB1234801001E0100", 3);
    const int64_t start = c.epochMinute + 0x100 * 60;
    struct Case {
        const char* what;
        std::string text;
        int64_t stored, now;
        bool revoked;
        int expected;
    } cases[] = {
        {"v3 before start", v3, 0, start - 1, false, kNotYetInForce},
        {"v3 at start", v3, 0, start, false, kInForce},
        {"v3 revoked", v3, 0, start, true, kInForceRevoked},
        {"v3 last second", v3, 0, start + 1799, false, kInForce},
        {"v3 at start + duration", v3, 0, start + 1800, false, kExpired},
        {"v3 character 8 not 1", withResidue("AB1234802001E0100", 3), 0, start, false, kExpired},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(passwordInfo(k.text).version, 3);
        EXPECT_EQ(otpHasExpired(k.text, k.stored, k.now, k.revoked), k.expected);
    }

    // Version 1, long form: duration index 0 (15 minutes), created on day 0x20
    // after E1.
    const std::string v1 = "ABCD020AB";
    ASSERT_EQ(passwordInfo(v1).version, 1);
    const int64_t day = (c.epochDay + 0x20) * 86400;
    EXPECT_EQ(otpHasExpired(v1, day + 60, day + 60 + 20 * 60, false), kExpired) << "entered 20 minutes ago";
    EXPECT_EQ(otpHasExpired(v1, day + 60, day + 60 + 15 * 60, false), kInForce);
    EXPECT_EQ(otpHasExpired(v1, day - 1, day + 60, false), kExpired) << "entered before its creation day";
    // Not entered yet: it can be entered until 00:14:59 of the next day.
    EXPECT_EQ(otpHasExpired(v1, 0, day + 86400 + 899, false), kInForce);
    EXPECT_EQ(otpHasExpired(v1, 0, day + 86400 + 900, false), kExpired);

    // Unreadable texts are expired rather than misread.
    EXPECT_EQ(otpHasExpired("ABCDG20AB", 0, day, false), kExpired);
    EXPECT_EQ(otpHasExpired(withResidue("AB1234801001EFFFFFFFFFFFFFFF", 3), 0, day, false), kExpired);
    EXPECT_EQ(otpHasExpired(std::string(31, '1'), 0, day, false), kExpired);
}

TEST_F(OtpUtilsTest, ValidationChecksFormatAndCode) {
    const int64_t now = 1800000000;
    const std::string device = makeDeviceCode(1, 0x781, 0x5567, "SN1");
    std::string password;
    ASSERT_TRUE(makePassword(device, "pc-1", "user-1", "token", kDevicePassword, 2, 60, now, password));

    EXPECT_TRUE(validate(password, nullptr, nullptr, nullptr, nullptr)) << "format only";
    EXPECT_TRUE(validate(password, "pc-1", "user-1", device.c_str(), "token"));
    EXPECT_FALSE(validate(password, "pc-2", "user-1", device.c_str(), "token"));
    EXPECT_FALSE(validate(password, "pc-1", "user-1", device.c_str(), nullptr));
    EXPECT_FALSE(validate(password, "pc-1", "user-1", nullptr, nullptr)) << "a user asks for the identity code";
    EXPECT_FALSE(validate(password.substr(0, 7), nullptr, nullptr, nullptr, nullptr));
    std::string lower = password;
    lower[2] = 'x';
    EXPECT_FALSE(validate(lower, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(validate(withResidue("AB1234801001E0100", 0), nullptr, nullptr, nullptr, nullptr));

    std::string identity;
    ASSERT_TRUE(makePassword("", "pc-1", "user-1", nullptr, kAllDevicesPassword, 2, 60, now, identity));
    EXPECT_TRUE(validate(identity, "pc-1", "user-1", nullptr, nullptr));
    EXPECT_TRUE(matchIdentityPassword(identity, "pc-1", "user-1"));
    EXPECT_FALSE(matchIdentityPassword(identity, "pc-1", "user-2"));
}

TEST_F(OtpUtilsTest, MadePasswordsRoundTripUnderTwoConstantSets) {
    Constants other;
    other.modulus = 7;
    other.residue = 9;
    other.epochDay = 10000;
    other.epochHalfHour = 480000;
    other.epochMinute = 864000000;
    other.tag = "00FF";
    const Constants sets[] = {Constants(), other};
    const int64_t now = 1800000123;
    for (const Constants& set : sets) {
        SCOPED_TRACE(set.modulus);
        ASSERT_TRUE(setConstants(set));
        for (int32_t minutes : {-5, 14, 15, 100, 1440, 100000}) {
            SCOPED_TRACE(minutes);
            const std::string device = makeDeviceCode(1, 0x781, 0x5567, "SN1");
            std::string password;
            ASSERT_TRUE(makePassword(device, "pc-1", "", nullptr, kDevicePassword, 0, minutes, now, password));
            ASSERT_GE(password.size(), 14u);
            const OtpInfo info = passwordInfo(password);
            EXPECT_EQ(info.version, 2);
            EXPECT_EQ(info.kind, kDevicePassword);
            EXPECT_EQ(info.scope, 0);
            EXPECT_EQ(durationMinutes(password), minutes >= 43200  ? 43200
                                                 : minutes >= 1440 ? 1440
                                                 : minutes >= 60   ? 60
                                                                   : 15);
            EXPECT_EQ(otpHasExpired(password, now, now, false), kInForce);
            EXPECT_EQ(otpHasExpired(password, now, now + durationMinutes(password) * 60 + 1, false), kExpired);
            EXPECT_TRUE(matchDevicePassword(password, 1, 0x781, 0x5567, "SN1", "pc-1", ""));
            EXPECT_FALSE(matchDevicePassword(password, 1, 0x781, 0x5567, "SN2", "pc-1", ""));
            // Typed and back.
            std::string typed = password;
            hexToBase36(typed);
            base36ToHex(typed);
            EXPECT_EQ(typed, password);
        }
    }
    // Before (or right after) the half-hour epoch no readable password can be made.
    std::string password;
    EXPECT_FALSE(makePassword("", "pc", nullptr, nullptr, 4, 0, 60, 1000, password));
}

TEST_F(OtpUtilsTest, ConstantsAreChecked) {
    struct Case {
        uint32_t modulus, residue;
        const char* tag;
        bool ok;
    } cases[] = {
        {251, 253, "5A3C", true}, {4, 6, "abcd", true},      {3, 5, "5A3C", false},
        {256, 2, "5A3C", false},  {251, 252, "5A3C", false}, {7, 2, "5A3C", false},
        {7, 258, "5A3C", false},  {251, 253, "5A3", false},  {251, 253, "5G3C", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.modulus) + " " + std::to_string(c.residue) + " " + c.tag);
        Constants k;
        k.modulus = c.modulus;
        k.residue = c.residue;
        k.tag = c.tag;
        EXPECT_EQ(checkConstants(k).empty(), c.ok);
        EXPECT_EQ(setConstants(k), c.ok);
        EXPECT_EQ(constants().modulus, c.ok ? c.modulus : constants().modulus);
        ASSERT_TRUE(setConstants(Constants()));
    }
}

}  // namespace
