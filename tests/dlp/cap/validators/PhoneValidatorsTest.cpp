#include "dlp/cap/validators/PhoneValidators.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ValidatorTestUtil.h"

using kvx::test::expectCases;
using kvx::test::expectFamilyContract;
using kvx::test::ValidatorCase;

namespace {

const std::vector<ValidatorCase> kCases = {
    // Germany.
    {"validatePhoneDe", "0301234567", 0, 10, "030 and seven digits"},
    {"validatePhoneDe", "030 1234567", 0, 11, "blank after the area code"},
    {"validatePhoneDe", "030/1234567", 0, 11, "slash"},
    {"validatePhoneDe", "030-123/4567", 0, 12, "one hyphen and one slash"},
    {"validatePhoneDe", "(030) 1234567", 0, 13, "area code in parentheses"},
    {"validatePhoneDe", "(0301)1234567", 0, 13, "four digits in parentheses"},
    {"validatePhoneDe", "(301)1234567", 0, 12, "no 0 in parentheses, twelve bytes"},
    {"validatePhoneDe", "(3012) 123456", 0, 13, "no 0, ')' as sixth byte"},
    {"validatePhoneDe", "030 123456789012", 0, 16, "fifteen digits"},
    {"validatePhoneDe", "030 1234567 x", 0, 11, "trailing blank cut back"},
    {"validatePhoneDe", "030 1 2 3 4 5 6 7 8 9 0 1 2", 0, 27, "blanks between digits"},
    {"validatePhoneDe", "030 - 1 / 2 3 4 5 6 7 8 9 0 1", 0, 29, "run stops at position 29"},
    {"validatePhoneDe", "030 - 12 / 3 4 5 6 7 8 9 0 1 2", 0, 0, "run goes on at position 29"},
    {"validatePhoneDe", "030123456", 0, 0, "nine bytes"},
    {"validatePhoneDe", "030 123456", 0, 0, "nine digits"},
    {"validatePhoneDe", "030 1234567890123", 0, 0, "sixteen digits"},
    {"validatePhoneDe", "030 1234567-", 0, 0, "run ends with '-': cut back, '-' after"},
    {"validatePhoneDe", "030 1234567- x", 0, 0, "'-' and blank cut back, '-' after"},
    {"validatePhoneDe", "030/1234/567", 0, 0, "second slash keeps seven digits"},
    {"validatePhoneDe", "030/12345678/9", 0, 0, "second slash, then '/' after the match"},
    {"validatePhoneDe", "030-1234567-8", 0, 0, "second hyphen, then '-' after the match"},
    {"validatePhoneDe", "030-1234-5678", 0, 0, "second hyphen keeps seven digits"},
    {"validatePhoneDe", "030-/1234567", 0, 0, "slash directly after a hyphen"},
    {"validatePhoneDe", "030/-1234567", 0, 0, "hyphen directly after a slash"},
    {"validatePhoneDe", "030  1234567", 0, 0, "two blanks"},
    {"validatePhoneDe", "03 01234567", 0, 0, "blank among the first three bytes"},
    {"validatePhoneDe", "1301234567", 0, 0, "no leading 0"},
    {"validatePhoneDe", "0A01234567", 0, 0, "letter second"},
    {"validatePhoneDe", "(301)123456", 0, 0, "no 0 in parentheses, eleven bytes"},
    {"validatePhoneDe", "(30)12345678", 0, 0, "no 0, ')' as fourth byte"},
    {"validatePhoneDe", "(03011)123456", 0, 0, "five digits in parentheses"},
    {"validatePhoneDe", "(0) 123456789", 0, 0, "one digit in parentheses"},
    {"validatePhoneDe", "(030 1234567", 0, 0, "parenthesis not closed"},
    {"validatePhoneDe", "0301234567.", 0, 0, "dot after"},
    // Brazil.
    {"validatePhoneBr", "912345678", 0, 9, "nine bytes"},
    {"validatePhoneBr", "91234-5678", 0, 10, "hyphen"},
    {"validatePhoneBr", "9x234-5678", 0, 10, "second byte not tested"},
    {"validatePhoneBr", "901234567", 0, 0, "90"},
    {"validatePhoneBr", "812345678", 0, 0, "not 9"},
    {"validatePhoneBr", "9123-45678", 0, 0, "hyphen too early"},
    {"validatePhoneBr", "91234 5678", 0, 0, "blank in place of the hyphen"},
    // Ukraine.
    {"validatePhoneUa", "0441234567", 0, 10, "compact"},
    {"validatePhoneUa", "(044)123-45-67", 0, 14, "parentheses and hyphens"},
    {"validatePhoneUa", "(044) 123-45-67", 0, 15, "blank after the parenthesis"},
    {"validatePhoneUa", "044 123 45 67", 0, 13, "blanks"},
    {"validatePhoneUa", "044.123.45.67", 0, 13, "dots"},
    {"validatePhoneUa", "044 - 123 - 45 - 67", 0, 19, "blank, hyphen, blank"},
    {"validatePhoneUa", "0101234567", 0, 10, "code 10"},
    {"validatePhoneUa", "0991234567", 0, 10, "code 99"},
    {"validatePhoneUa", "(020)123-45-67", 0, 0, "code 20"},
    {"validatePhoneUa", "0091234567", 0, 0, "code 09"},
    {"validatePhoneUa", "0421234567", 0, 0, "code 42 not listed"},
    {"validatePhoneUa", "044--1234567", 0, 0, "two hyphens"},
    {"validatePhoneUa", "044  1234567", 0, 0, "two blanks"},
    {"validatePhoneUa", "044123456", 0, 0, "nine bytes"},
    {"validatePhoneUa", "04412345678", 0, 0, "digit after"},
    {"validatePhoneUa", "(044123-45-67", 0, 0, "parenthesis not closed"},
    // India.
    {"validatePhoneIn", "01123456789", 0, 11, "area 11 after a leading 0"},
    {"validatePhoneIn", "1123456789", 0, 10, "area 11"},
    {"validatePhoneIn", "011-23456789", 0, 12, "hyphen after the area code"},
    {"validatePhoneIn", "011 23456789", 0, 12, "blank after two digits"},
    {"validatePhoneIn", "011 - 23456789", 0, 14, "blanks around the hyphen"},
    {"validatePhoneIn", "0612 2345678", 0, 12, "area 612"},
    {"validatePhoneIn", "0621-2345678", 0, 12, "area 621"},
    {"validatePhoneIn", "08912345678", 0, 11, "area 891"},
    {"validatePhoneIn", "9876543210", 0, 10, "mobile: four-digit code, fifth digit 5"},
    {"validatePhoneIn", "9876-543210", 0, 11, "hyphen before the fifth digit"},
    {"validatePhoneIn", "98765 43210", 0, 11, "blank after two digits"},
    {"validatePhoneIn", "98\t76543210", 0, 11, "TAB inside the code"},
    {"validatePhoneIn", "2023456789", 0, 10, "area 20"},
    {"validatePhoneIn", "9812845678", 0, 0, "mobile, fifth digit 8"},
    {"validatePhoneIn", "01183456789", 0, 0, "area 11, next digit 8"},
    {"validatePhoneIn", "2013456789", 0, 0, "area 20, next digit 1"},
    {"validatePhoneIn", "0513 2345678", 0, 0, "no area code, first digit 5"},
    {"validatePhoneIn", "98765-43210", 0, 0, "hyphen before the sixth digit"},
    {"validatePhoneIn", "98-76-543210", 0, 0, "two hyphens"},
    {"validatePhoneIn", "987654321 0", 0, 0, "blank before the tenth digit"},
    {"validatePhoneIn", "9 876543210", 0, 0, "blank after one digit"},
    {"validatePhoneIn", "9876 -543210", 0, 0, "blank and hyphen after the code: no group separator"},
    {"validatePhoneIn", "987 -6543210", 0, 0, "separator as the fourth byte of a four-digit code"},
    {"validatePhoneIn", "0 1123456789", 0, 0, "blank after the leading 0"},
    {"validatePhoneIn", "0923456789", 0, 0, "leading 0 and nine digits"},
    {"validatePhoneIn", "11234567890", 0, 0, "eleven digits"},
    {"validatePhoneIn", "1123456789x", 0, 0, "letter after"},
    {"validatePhoneIn", "98.76543210", 0, 0, "dot"},
    // United States.
    {"validatePhoneUs", "2125551234", 0, 10, "ten digits"},
    {"validatePhoneUs", "212-555-1234", 0, 12, "hyphens"},
    {"validatePhoneUs", "(212) 555-1234", 0, 14, "parentheses"},
    {"validatePhoneUs", "(212)555-1234", 0, 13, "parentheses without blank"},
    {"validatePhoneUs", "212 - 555 - 1234", 0, 16, "blank, hyphen, blank"},
    {"validatePhoneUs", "1-212-555-1234", 0, 14, "country code and hyphens"},
    {"validatePhoneUs", "12125551234", 0, 11, "country code, compact"},
    {"validatePhoneUs", "1 212 555 1234", 0, 14, "country code and blanks"},
    {"validatePhoneUs", "1(212)555-1234", 0, 14, "country code and parentheses"},
    {"validatePhoneUs", "1 - 212 - 555 - 1234", 0, 20, "blank, hyphen, blank everywhere"},
    {"validatePhoneUs", "201-555-1234", 0, 12, "area 201"},
    {"validatePhoneUs", "200-555-1234", 0, 0, "area 200 rejected"},
    {"validatePhoneUs", "988-555-1234", 0, 0, "area 988 rejected"},
    {"validatePhoneUs", "292-555-1234", 0, 0, "area second digit 9"},
    {"validatePhoneUs", "112-555-1234", 0, 0, "area starting 1 after the country code"},
    {"validatePhoneUs", "212-155-1234", 0, 0, "exchange starting 1"},
    {"validatePhoneUs", "212--555-1234", 0, 0, "two hyphens"},
    {"validatePhoneUs", "212.555.1234", 0, 0, "dots"},
    {"validatePhoneUs", "212-555-12345", 0, 0, "five last digits"},
    {"validatePhoneUs", "212-555-1234x", 0, 0, "letter after"},
    {"validatePhoneUs", "(212 555-1234", 0, 0, "parenthesis not closed"},
    {"validatePhoneUs", "212)555-1234", 0, 0, "parenthesis not opened"},
    {"validatePhoneUs", "(212)) 555-1234", 0, 0, "two closing parentheses"},
};

// Whole matches that a further digit would spoil.
const std::vector<ValidatorCase> kContractSamples = {
    {"validatePhoneDe", "030 123456789012", 0, 16, ""}, {"validatePhoneDe", "(0301)12345678901", 0, 17, ""},
    {"validatePhoneBr", "91234-5678", 0, 10, ""},       {"validatePhoneBr", "912345678", 0, 9, ""},
    {"validatePhoneUa", "(044) 123-45-67", 0, 15, ""},  {"validatePhoneUa", "0441234567", 0, 10, ""},
    {"validatePhoneIn", "011-23456789", 0, 12, ""},     {"validatePhoneIn", "9876543210", 0, 10, ""},
    {"validatePhoneUs", "1-212-555-1234", 0, 14, ""},   {"validatePhoneUs", "(212) 555-1234", 0, 14, ""},
};

TEST(PhoneValidators, Cases) {
    expectCases(kCases);
}

TEST(PhoneValidators, Contract) {
    expectFamilyContract(cap::phoneValidators(), kContractSamples);
}

TEST(PhoneValidators, CodeListsAreSortedWithTheirSizes) {
    struct List {
        const cap::PhoneCodeList& list;
        size_t count;
        size_t width;
    };
    const List lists[] = {{cap::ukrainianPhoneCodes(), 47, 2},
                          {cap::indianAreaCodes2(), 8, 2},
                          {cap::indianAreaCodes3(), 51, 3},
                          {cap::rejectedUsAreaCodes(), 234, 3}};
    for (const List& l : lists) {
        ASSERT_EQ(l.count, l.list.count);
        for (size_t i = 0; i < l.list.count; ++i) {
            EXPECT_EQ(l.width, std::strlen(l.list.codes[i])) << l.list.codes[i];
            if (i > 0) {
                EXPECT_LT(std::strcmp(l.list.codes[i - 1], l.list.codes[i]), 0) << l.list.codes[i];
            }
        }
    }
}

TEST(PhoneValidators, ContainsCodeFindsEveryCodeAndNothingElse) {
    // Every member is found by the bisection, every other key of its width is not.
    const cap::PhoneCodeList& ua = cap::ukrainianPhoneCodes();
    const cap::PhoneCodeList& us = cap::rejectedUsAreaCodes();
    int found2 = 0, found3 = 0;
    for (int v = 0; v < 100; ++v) {
        char key[3];
        snprintf(key, sizeof key, "%02d", v);
        found2 += cap::containsCode2(ua, key);
    }
    for (int v = 0; v < 1000; ++v) {
        char key[4];
        snprintf(key, sizeof key, "%03d", v);
        found3 += cap::containsCode3(us, key);
    }
    EXPECT_EQ(47, found2);
    EXPECT_EQ(234, found3);

    const cap::PhoneCodeList& in3 = cap::indianAreaCodes3();
    EXPECT_TRUE(cap::containsCode3(in3, "612"));
    EXPECT_TRUE(cap::containsCode3(in3, "621"));
    EXPECT_TRUE(cap::containsCode3(in3, "120"));  // first
    EXPECT_TRUE(cap::containsCode3(in3, "891"));  // last
    EXPECT_FALSE(cap::containsCode3(in3, "611"));
    EXPECT_FALSE(cap::containsCode3(in3, "61"));    // shorter key
    EXPECT_FALSE(cap::containsCode3(in3, "6120"));  // longer key
    EXPECT_FALSE(cap::containsCode2(ua, "441"));
    EXPECT_FALSE(cap::containsCode2(ua, ""));
    EXPECT_TRUE(cap::containsCode2(cap::indianAreaCodes2(), "80"));
    EXPECT_FALSE(cap::containsCode2(cap::PhoneCodeList{nullptr, 0}, "80"));
}

TEST(PhoneValidators, GroupSeparator) {
    struct Case {
        std::string text;
        int expected;
    };
    const Case cases[] = {
        {"5", 0},   {"-5", 1},  {" 5", 1},   {" - 5", 3},  {"", -1},    {"-", -1},
        {" ", -1},  {" -", -1}, {" - ", -1}, {"--5", -1},  {"  5", -1}, {" -5", -1},
        {".5", -1}, {"/5", -1}, {"\t5", -1}, {" - x", -1}, {"x", -1},
    };
    kvx::test::GuardedBuffer guard;
    for (const Case& c : cases) {
        const char* p = guard.place(c.text);
        EXPECT_EQ(c.expected, cap::phoneGroupSeparator(p, c.text.size())) << "\"" << c.text << "\"";
    }
}

}  // namespace
