#include "dlp/cap/detectors/PhoneMatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MatcherTestSupport.h"

using kvx::test::matchAfterWord;

namespace {

using Matcher = size_t (*)(const char*, size_t, size_t);

struct Case {
    const char* name;  // matcher under test
    Matcher matcher;
    std::string word;
    std::string rest;  // what follows the word; the text ends after it
    size_t want;
};

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(matchAfterWord(c.matcher, c.word, c.rest), c.want)
            << c.name << ": [" << c.word << "][" << c.rest << "]";
}

}  // namespace

TEST(PhoneMatcherTest, International) {
    const Matcher m = &matchIntlPhoneNumber;
    runCases({
        {"blank, groups by hyphens", m, "+1", " 555-123-4567", 15},
        {"area code in parentheses", m, "+1", "(555) 123-4567", 16},
        {"parenthesis never closed", m, "+1", " (555 123-4567", 0},
        {"stops at a blank after the number", m, "+1", " 555-123-4567 and more", 15},
        {"seven digits", m, "+44", "1234567", 0},
        {"eight digits then a letter", m, "+44", "12345678x", 11},
        {"seven digits then a letter", m, "+44", "1234567x", 0},
        {"twelve digits", m, "0044", "123456789012", 0},
        {"four blanks or colons skipped", m, "Phone", "::  12345678", 17},
        {"a fifth blank is read as a separator", m, "Phone", "     12345678", 18},
        {"two separators in a row", m, "+49", "555--1234567", 0},
        {"slash separator", m, "011-49", "30/1234567", 16},
        {"stops at a separator after eight digits", m, "+49", "1 2 3 4 5 6 7 8 9 0", 18},
    });
}

TEST(PhoneMatcherTest, Korean) {
    const Matcher eight = &matchKrPhoneEightDigits;
    const Matcher seven = &matchKrPhoneSevenDigits;
    const std::string telephone = "\xEC\xA0\x84\xED\x99\x94:";
    runCases({
        {"eight: hyphen, 4, hyphen, 4", eight, "02", "-1234-5678", 12},
        {"eight: run together", eight, "02", "12345678", 10},
        {"eight: a ninth digit follows", eight, "02", "-1234-56789", 0},
        {"seven: a ninth digit follows", seven, "02", "-1234-56789", 0},
        {"eight: first digit 0", eight, "02", "-0234-5678", 0},
        {"eight: mobile code", eight, "010", "1234.5678", 12},
        {"eight: service code 0505", eight, "0505", "_1234_5678 ", 14},
        {"eight: telephone word", eight, telephone, "1234-5678", 16},
        {"seven: 3 and 4", seven, "011", "123-4567", 11},
        {"eight: 3 and 4 is not eight", eight, "011", "123-4567", 0},
        {"seven: area code 031 has no seven-digit form", seven, "031", "1234567", 0},
        {"seven: run together before a blank", seven, "02", "1234567 ", 9},
        {"seven: a digit follows", seven, "02", "12345678", 0},
        {"eight: not a Korean word", eight, "099", "12345678", 0},
    });
}

TEST(PhoneMatcherTest, Japanese) {
    const Matcher mobile = &matchJpMobileNumber;
    const Matcher phone = &matchJpPhoneNumber;
    runCases({
        {"mobile: eight digits", mobile, "090", "12345678", 11},
        {"mobile: hyphenated", mobile, "090", "-1234-5678", 13},
        {"mobile: blanks", mobile, "080", " 1234 5678", 13},
        {"mobile: first digit 0 after the hyphen", mobile, "090", "-0234-5678", 0},
        {"mobile: first digit 0", mobile, "090", "01234567", 0},
        {"mobile: seven digits", mobile, "070", "1234567", 0},
        {"prefix: six digits", phone, "0010", "123456", 10},
        {"prefix: seven digits", phone, "0010", "1234567", 11},
        {"prefix: six zeros", phone, "0010", "000000", 0},
        {"prefix: too short", phone, "0010", "12345", 0},
        {"prefix: 2 and 4 after a separator", phone, "0120", " 12-3456", 12},
        {"prefix: 3 and 3 after a separator", phone, "0120", " 123 456 ", 12},
        {"prefix: 3 and 4 after a separator", phone, "0120", " 123 4567", 13},
        {"prefix: separator without groups", phone, "0120", " 1234567", 0},
    });
}

TEST(PhoneMatcherTest, LocalNumbers) {
    const Matcher m = &matchLocalPhoneNumber;
    runCases({
        {"three groups at the end of the text", m, " 0", "123 456 789", 13},
        {"three groups before a comma", m, " 0", "123 456 789, next", 13},
        {"three groups before a letter", m, " 0", "123 456 789x", 0},
        {"run together", m, "\n0", "123456789", 11},
        {"hyphens and dots", m, "\t0", "12-345.6789", 13},
        {"two separators in a row", m, " 0", "(12) 345-6789", 0},
        {"eight digits", m, " 0", "12345678", 0},
    });
}

TEST(PhoneMatcherTest, TurkishAndColombian) {
    const Matcher tr = &matchTrPhoneNumber;
    const Matcher co = &matchCoPhoneNumber;
    runCases({
        {"tr: seven digits", tr, "0212", "1234567", 11},
        {"tr: 3, 2, 2 after separators", tr, "0212", " 123 45 67", 14},
        {"tr: hyphens", tr, "0532", "-123-45-67", 14},
        {"tr: 3 and 4", tr, "0212", " 123 4567", 0},
        {"co: eight digits", co, "051", "23456789", 11},
        {"co: leading and one inner separator", co, "051", " 2345 6789", 13},
        {"co: first digit 1", co, "051", "12345678", 0},
        {"co: first digit 0 after the separator", co, "051", "-02345678", 0},
        {"co: three separators", co, "051", " 2-34-56789", 0},
        {"co: a letter inside", co, "051", "2345678x9", 0},
        {"co: text ends first", co, "051", "2345678", 0},
    });
}

TEST(PhoneMatcherTest, ChineseHongKongAndMacao) {
    const Matcher cn = &matchCnPhoneNumber;
    const Matcher hk = &matchHkMoPhoneNumber;
    runCases({
        {"cn: two-digit area code", cn, "086", "-21 1234 5678", 16},
        {"cn: Beijing area code 10", cn, "(86", ")10 1234 5678", 16},
        {"cn: mobile prefix", cn, "086", "13912345678", 14},
        {"cn: mobile prefix with groups", cn, "0086", " 139 1234 5678", 18},
        {"cn: three-digit area code", cn, "0086", "57112345678", 15},
        {"cn: too few digits", cn, "086", "5711234567", 0},
        {"hk: 4 and 4", hk, "(852)", "9123 4567", 14},
        {"hk: first digit 0", hk, "(852)", "0123 4567", 0},
        {"hk: skipped blank", hk, "00852", " 9123-4567", 15},
        {"mo: first digit 1", hk, "0853", "-1234 5678", 0},
        {"hk: seven digits", hk, "(852)", "9123456", 0},
    });
}
