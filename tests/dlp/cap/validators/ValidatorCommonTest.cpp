/*
 * Tests the helpers that validators build on: separator and boundary tests, calendar dates,
 * pictures and check digits. The byte test covers all 256 values, while the others use small
 * tables or single examples chosen at their limits.
 */
#include "dlp/cap/validators/ValidatorCommon.h"

#include <gtest/gtest.h>

#include <string>

#include "dlp/cap/GuardPage.h"

namespace {

TEST(ValidatorCommon, SeparatorBytes) {
    // The length 16 is given because the first byte is NUL; without it the string would be empty.
    // It must be raised when a byte is added to the list.
    const std::string listed("\x00\x01\t\n\v\f\r \"',:;<=>", 16);
    for (int c = 0; c < 256; ++c) {
        const bool expected = listed.find(static_cast<char>(c)) != std::string::npos || c >= 0x7B;
        EXPECT_EQ(expected, cap::isSeparatorByte(static_cast<unsigned char>(c))) << "byte " << c;
        // Where char is signed, bytes from 0x80 up are negative, and a plain comparison with 0x7B
        // would miss them. Both overloads must agree.
        EXPECT_EQ(expected, cap::isSeparatorByte(static_cast<char>(c))) << "signed byte " << c;
    }
    for (char c : std::string("-./()aZ09_#")) EXPECT_FALSE(cap::isSeparatorByte(c)) << c;
}

TEST(ValidatorCommon, BoundaryAt) {
    const char text[] = "ab,c-";
    EXPECT_FALSE(cap::isBoundaryAt(text, 5, 0));
    EXPECT_TRUE(cap::isBoundaryAt(text, 5, 2));   // ','
    EXPECT_FALSE(cap::isBoundaryAt(text, 5, 4));  // '-'
    EXPECT_TRUE(cap::isBoundaryAt(text, 5, 5));   // the end
    EXPECT_TRUE(cap::isBoundaryAt(text, 3, 3));   // a shorter length is the end
    EXPECT_TRUE(cap::isBoundaryAt(text, 5, 9));   // past the end, not read
}

TEST(ValidatorCommon, CalendarDate) {
    struct Case {
        int y, m, d;
        bool ok;
    };
    const Case cases[] = {
        {2000, 2, 29, true},   {1900, 2, 29, false}, {2004, 2, 29, true},   {2003, 2, 29, false},
        {1799, 12, 31, false}, {1800, 1, 1, true},   {2100, 12, 31, true},  {2101, 1, 1, false},
        {2020, 4, 31, false},  {2020, 4, 30, true},  {2020, 0, 1, false},   {2020, 13, 1, false},
        {2020, 1, 0, false},   {2020, 1, 31, true},  {2020, 12, 32, false}, {2020, 2, -1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ok, cap::isValidCalendarDate(c.y, c.m, c.d)) << c.y << "-" << c.m << "-" << c.d;
}

TEST(ValidatorCommon, Picture) {
    kvx::test::GuardedBuffer guard;
    struct Case {
        const char* text;
        const char* picture;
        bool ok;
    };
    const Case cases[] = {
        {"12-AB", "dd-LL", true}, {"12-Ab", "dd-LL", false}, {"12-Ab", "dd-ll", true}, {"1Z", "AA", true},
        {"1z", "AA", false},      {"1z", "aa", true},        {"12.3", "dd-d", false},  {"12", "ddd", false},
    };
    for (const Case& c : cases) {
        const std::string s = c.text;
        EXPECT_EQ(c.ok, cap::matchPicture(guard.place(s), s.size(), c.picture, std::string(c.picture).size()))
            << c.text << " / " << c.picture;
    }
    uint8_t v[4] = {};
    const std::string s = "1-Zb";
    // Values are stored without a gap for the hyphen: "1-Zb" fills three entries, not four. Digits
    // keep their value and letters go on from 10 in either case, so Z is 10 + 25 = 35 and b is 11.
    ASSERT_TRUE(cap::matchPicture(guard.place(s), s.size(), "d-Ll", 4, v));
    EXPECT_EQ(1, v[0]);
    EXPECT_EQ(35, v[1]);
    EXPECT_EQ(11, v[2]);
}

TEST(ValidatorCommon, CheckDigitRoutines) {
    auto digits = [](const char* s, uint8_t* out) {
        size_t n = 0;
        for (; s[n]; ++n) out[n] = static_cast<uint8_t>(s[n] - '0');
        return n;
    };
    uint8_t d[32];
    size_t n = digits("79927398713", d);  // the classic Luhn example
    EXPECT_TRUE(cap::luhnValid(d, n));
    // The Luhn sum of the valid number is 70; a last digit of 4 instead of 3 makes it 71, no
    // longer divisible by 10.
    d[n - 1] = 4;
    EXPECT_FALSE(cap::luhnValid(d, n));
    n = digits("2363", d);  // the classic Verhoeff example
    EXPECT_TRUE(cap::verhoeffValid(d, n));
    d[n - 1] = 4;
    EXPECT_FALSE(cap::verhoeffValid(d, n));
    // Unlike the two routines above, this one takes the number without its check digit and returns
    // the digit.
    n = digits("3339200596", d);  // a Croatian personal number without its check digit 1
    EXPECT_EQ(1, cap::iso7064Mod11_10CheckDigit(d, n));
}

}  // namespace
