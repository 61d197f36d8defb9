#include "util/StringAlgo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(StringAlgoTest, KnownDeviceTable) {
    struct Case {
        uint32_t type, vid, pid, level;
    };
    const Case cases[] = {
        {1, 0x0951, 0x1690, 3}, {6, 0x0951, 0x1690, 0}, {1, 0x0411, 0x00ED, 3}, {1, 0x2D9B, 0x2000, 3},
        {1, 0x124C, 0x4006, 4}, {1, 0x0A16, 0x3003, 2}, {1, 0x1E1D, 0xE100, 4}, {1, 0x0951, 0x1691, 0},
        {1, 0x1691, 0x0951, 0}, {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringAlgo::lookupKnownDeviceKind(c.type, c.vid, c.pid), c.level)
            << std::hex << c.type << " " << c.vid << " " << c.pid;
    }
    EXPECT_EQ(StringAlgo::lookupKnownDeviceKindByIds(0x0951, 0x1690), 3u);
    EXPECT_EQ(StringAlgo::lookupKnownDeviceKindByIds(0x1DFA, 0x1E27), 4u);
    EXPECT_EQ(StringAlgo::lookupKnownDeviceKindByIds(0x1DFA, 0x1E28), 0u);
}

TEST(StringAlgoTest, PadLeft) {
    struct Case {
        std::string in;
        size_t width;
        std::string out;
    };
    const Case cases[] = {{"7", 3, "007"}, {"123", 3, "123"}, {"12345", 3, "12345"}, {"", 2, "00"}};
    for (const Case& c : cases) {
        std::string s = c.in;
        StringAlgo::padLeft(s, c.width, '0');
        EXPECT_EQ(s, c.out);
    }
}

TEST(StringAlgoTest, HexRoundTripAndOddLength) {
    std::string out = "stale";
    StringAlgo::hexEncode("\x00\xab\xff", 3, out);
    EXPECT_EQ(out, "00abff");
    StringAlgo::hexEncode(nullptr, 0, out);
    EXPECT_EQ(out, "");

    struct Case {
        std::string text;
        std::string bytes;
        bool even;
    };
    const Case cases[] = {
        {"00ABff", std::string("\x00\xab\xff", 3), true},
        {"abc", "\xab", false},
        {"", "", true},
        {"7", "", false},
        {"0123456789abcdefABCDEF", "\x01\x23\x45\x67\x89\xab\xcd\xef\xab\xcd\xef", true},
    };
    for (const Case& c : cases) {
        std::string bytes = "stale";
        EXPECT_EQ(StringAlgo::hexDecode(c.text, bytes), c.even) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

TEST(StringAlgoTest, Utf8TextTable) {
    struct Case {
        std::string bytes;
        bool text;
    };
    const Case cases[] = {
        {"plain text\r\nwith\ttab", true},
        {"\xc3\xa9t\xc3\xa9", true},  // é
        {"\xe2\x82\xac", true},       // €
        {"\xf0\x9f\x98\x80", true},   // U+1F600
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
        {"\xed\x9f\xbf", true},       // U+D7FF, just below the surrogates
        {"\x80", false},              // lone continuation
        {"\xc0\x80", false},          // overlong NUL
        {"\xc1\xbf", false},          // overlong
        {"\xe0\x80\x80", false},      // overlong three-byte
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {std::string("a\0b", 3), false},  // NUL
        {"a\x7f", false},                 // DEL
        {"\x1b[0m", false},               // ESC
        {"\xe2\x82", false},              // cut short
        {"\xf0\x9f\x98", false},
        {"\xc3(", false},  // bad continuation
        {"\xe2\x28\xa1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringAlgo::isUtf8Text(c.bytes.data(), c.bytes.size()), c.text) << ::testing::PrintToString(c.bytes);
    }
    EXPECT_FALSE(StringAlgo::isUtf8Text(nullptr, 0));
    EXPECT_TRUE(StringAlgo::isUtf8Text("", 0));
    // Only `count` bytes are looked at.
    EXPECT_TRUE(StringAlgo::isUtf8Text("ab\x80", 2));
}

// Reads "\\" as a backslash and "\xNN" as byte NN; false on anything else
// after a backslash.
bool unescape(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' && StringAlgo::hexDigitValue(text[i + 2]) >= 0 &&
                   StringAlgo::hexDigitValue(text[i + 3]) >= 0) {
            out +=
                static_cast<char>(StringAlgo::hexDigitValue(text[i + 2]) * 16 + StringAlgo::hexDigitValue(text[i + 3]));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Every byte value, alone and beside a backslash and text, comes out as text
// that isUtf8Text accepts and reads back to the same bytes.
TEST(StringAlgoTest, EscapeToUtf8TextIsTextAndReversible) {
    for (int b = 0; b < 256; ++b) {
        const std::string bytes = std::string("a\\") + static_cast<char>(b) + "\xc3\xa9";
        std::string escaped;
        StringAlgo::escapeToUtf8Text(bytes.data(), bytes.size(), escaped);
        SCOPED_TRACE(::testing::PrintToString(bytes) + " -> " + escaped);
        EXPECT_TRUE(StringAlgo::isUtf8Text(escaped.data(), escaped.size()));
        std::string back;
        EXPECT_TRUE(unescape(escaped, back));
        EXPECT_EQ(back, bytes);
        std::string expected = "a\\\\";
        if (b == '\\') {
            expected += "\\\\";
        } else if (b == 9 || b == 10 || b == 13 || (b >= 0x20 && b < 0x7f)) {
            expected += static_cast<char>(b);
        } else {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02X", b);
            expected += hex;
        }
        EXPECT_EQ(escaped, expected + "\xc3\xa9");
    }
    std::string out = "stale";
    StringAlgo::escapeToUtf8Text(nullptr, 3, out);
    EXPECT_EQ(out, "");
    // Only `count` bytes are looked at; a NUL among them is escaped.
    StringAlgo::escapeToUtf8Text("a\0b\x80", 3, out);
    EXPECT_EQ(out, "a\\x00b");
}

TEST(StringAlgoTest, WildcardMatchTable) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", ".txt", true},
        {"*.txt", "a.txt.bak", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a*b*c", "aXbYc", true},
        {"*", "", true},
        {"", "", true},
        {"**", "", true},
        {"", "a", false},
        {"?", "", false},
        {"a*", "abc", true},
        {"*a*", "bab", true},
        {"ABC", "abc", false},
        {"*.TXT", "a.txt", false},
        {"a*b", "aXbXb", true},
        {"a*b", "aXbXc", false},
        {"*ab*ab", "xabyabzab", true},
        {"a*?", "a", false},
        {"a*?", "ab", true},
        {"*?*?", "x", false},
        {"report-*-2024?.pdf", "report-q1-20241.pdf", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringAlgo::wildcardMatch(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
    }
}

TEST(StringAlgoTest, MaskRange) {
    struct Case {
        size_t start, count;
        std::string out;
    };
    const Case cases[] = {
        {2, 3, "ab***fgh"}, {2, 0, "ab******"},  {6, 5, "abcdef**"}, {7, 1, "abcdefg*"},
        {8, 1, "abcdefgh"}, {20, 1, "abcdefgh"}, {0, 8, "********"},
    };
    for (const Case& c : cases) {
        std::string s = "abcdefgh";
        StringAlgo::maskRange(&s[0], s.size(), '*', c.start, c.count);
        EXPECT_EQ(s, c.out) << c.start << "+" << c.count;
    }
    StringAlgo::maskRange(nullptr, 8, '*', 0, 1);  // no buffer: nothing
}

TEST(StringAlgoTest, MaskByThreatType) {
    struct Case {
        const char* type;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"ssn/us", "123-45-6789", "XXXXXXX6789"},
        {"ssn", "12345", "X2345"},
        {"ssn/us", "1234", "1234"},
        {"credit-card", "4111 1111 1111 1111", "4111 11XXXXXXXXXXXX"},
        {"credit-card/visa", "4111-1111-1111-1111", "4111-11XXXXXXXXXXXX"},
        {"credit-card", "411111", "411111"},
        {"credit-card", "4111 11", "4111 11"},
        {"credit-card", "41111", "41111"},
        {"credit-car", "4111 1111 1111 1111", "4111 1111 1111 1111"},
        {"iban", "DE89370400440532013000", "DE89370400440532013000"},
        {"SSN", "123-45-6789", "123-45-6789"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        maskStringByThreatType(c.type, &s[0], s.size());
        EXPECT_EQ(s, c.out) << c.type << ": " << c.in;
    }
    std::string s = "123-45-6789";
    maskStringByThreatType(nullptr, &s[0], s.size());
    EXPECT_EQ(s, "123-45-6789");
}

TEST(StringAlgoTest, AsciiCase) {
    EXPECT_EQ(strCaseCompare("Charles-Proxy", "charles-proxy"), 0);
    EXPECT_LT(strCaseCompare("abc", "ABD"), 0);
    EXPECT_GT(strCaseCompare("abcd", "ABC"), 0);
    EXPECT_LT(strCaseCompare("", "a"), 0);
    // Bytes above ASCII are compared as they are.
    EXPECT_NE(strCaseCompare("\xc3\xa9", "\xc3\x89"), 0);
    EXPECT_EQ(toUpperCopy("abc-XYZ \xc3\xa9"), "ABC-XYZ \xc3\xa9");
    EXPECT_EQ(toLowerCopy("ABC-xyz \xc3\x89"), "abc-xyz \xc3\x89");
}

}  // namespace
