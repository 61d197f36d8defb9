/*
 * Table tests for matchers that check the digits following an already found word and return the
 * total length including that word, or 0 for no match. They come in two call shapes: some get the
 * start of the word plus its length, others a pointer just behind the word. Both run on heap
 * buffers of the exact text size, so a read past the end can be caught.
 */
#include "dlp/cap/detectors/IdentifierMatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MatcherTestSupport.h"

using kvx::test::ExactBuffer;
using kvx::test::matchAfterWord;

namespace {

using Matcher = size_t (*)(const char*, size_t, size_t);

// For the matchers called with the pointer just after the word.
size_t matchAfterPointer(Matcher m, size_t wordLength, const std::string& rest) {
    // The word is not in the buffer at all; the matcher only learns its length, which it adds to
    // the result.
    ExactBuffer buffer(rest);
    return m(buffer.data(), buffer.size(), wordLength);
}

}  // namespace

TEST(IdentifierMatcherTest, DigitsAfterTheWord) {
    struct Case {
        const char* why;
        Matcher matcher;
        std::string word;
        std::string rest;
        size_t want;
    };
    // The whitespace that opens a word counts too: "\nSC" is 3 bytes and "123 4567" is 8, so 11.
    // For the Korean passport the letters decide the digits, two letters needing seven and one
    // letter eight. The blank after "1234-5678 " is not part of the match, which gives 2 + 9 = 11.
    const std::vector<Case> cases = {
        {"cn foreign: twelve digits", &matchCnForeignIdDigits, "CHN", "123456789012", 15},
        {"cn foreign: eleven digits", &matchCnForeignIdDigits, "CHN", "12345678901", 0},
        {"cn foreign: a letter inside", &matchCnForeignIdDigits, "CHN", "12345678901X", 0},
        {"cn special: ten digits", &matchCnSpecialIdDigits, " M", "1234567890", 12},
        {"cn special: a blank inside", &matchCnSpecialIdDigits, "\tH", "12345 67890", 0},
        {"kr passport: two letters, seven digits", &matchKrPassportDigits, " AB", "1234567", 10},
        {"kr passport: two letters, eight digits", &matchKrPassportDigits, " AB", "12345678", 0},
        {"kr passport: one letter, eight digits", &matchKrPassportDigits, " M", "12345678", 10},
        {"kr passport: one letter, seven digits", &matchKrPassportDigits, " M", "1234567 x", 0},
        {"kr passport: separators between digits", &matchKrPassportDigits, "\nSC", "123 4567", 11},
        {"kr passport: hyphen, then a blank after", &matchKrPassportDigits, " M", "1234-5678 ", 11},
        {"kr passport: too short", &matchKrPassportDigits, " AB", "123456", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(matchAfterWord(c.matcher, c.word, c.rest), c.want) << c.why;
}

TEST(IdentifierMatcherTest, NumbersAfterThePointer) {
    struct Case {
        const char* why;
        Matcher matcher;
        size_t wordLength;
        std::string rest;
        size_t want;
    };
    // A blank before the number is optional but counted: 5 + 1 + 12 = 18 with it, 6 + 12 = 18
    // without. The licence separators may be absent, but if present both must be the same.
    const std::vector<Case> cases = {
        {"kr licence: blank, dd-dddddd-dd", &matchKrDrivingLicenseNumber, 5, " 11-234567-89", 18},
        {"kr licence: blanks as separators", &matchKrDrivingLicenseNumber, 6, "11 234567 89", 18},
        {"kr licence: ten digits", &matchKrDrivingLicenseNumber, 5, "1123456789", 15},
        {"kr licence: mixed separators", &matchKrDrivingLicenseNumber, 6, "11-234567 89", 0},
        {"kr licence: nine digits", &matchKrDrivingLicenseNumber, 6, " 123456789", 0},
        {"gr: blank and six digits", &matchSixDigitToken, 2, " 123456", 9},
        {"gr: six digits", &matchSixDigitToken, 2, "123456x", 8},
        {"gr: five digits", &matchSixDigitToken, 2, " 12345", 0},
        {"gr: nothing left", &matchSixDigitToken, 2, "", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(matchAfterPointer(c.matcher, c.wordLength, c.rest), c.want) << c.why;
}
