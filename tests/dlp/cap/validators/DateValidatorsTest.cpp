/*
 * Exercises date recognition in two forms: fully numeric dates through a validator chosen by name,
 * and dates that begin with a month word through two functions that complete a match once the word
 * is known. Numeric dates run from a table of texts and expected lengths, with a shorter list for
 * the shared contract check. The month functions get the buffer, its size and the length of the
 * word, and return the length of the whole match counted from the start of the word, or 0.
 */
#include "dlp/cap/validators/DateValidators.h"

#include <gtest/gtest.h>

#include <string>

#include "ValidatorTestUtil.h"

using kvx::test::expectCases;
using kvx::test::expectFamilyContract;
using kvx::test::ValidatorCase;

namespace {

// Either of the two short fields may be the month, so 12.13.2020 and 13-12-99 both pass, but
// 13.13.2020 fails because neither field is at most 12. Four-digit years run from 1900 to 2034,
// two-digit years are free. A comma may follow the date, while a further digit, a letter, a dot or
// a hyphen spoils it.
const std::vector<ValidatorCase> kCases = {
    // Day or month first.
    {"validateNumericDate", "12.05.2020", 0, 10, "dots"},
    {"validateNumericDate", "12-05/2020", 0, 10, "mixed separators"},
    {"validateNumericDate", "5/12/20", 0, 7, "two-digit year"},
    {"validateNumericDate", "12.05.2020, then", 0, 10, "comma after"},
    {"validateNumericDate", "1-1-20", 0, 6, "shortest"},
    {"validateNumericDate", "13-12-99", 0, 8, "day first"},
    {"validateNumericDate", "12.13.2020", 0, 10, "month first"},
    {"validateNumericDate", "31.02.2020", 0, 10, "no calendar test"},
    {"validateNumericDate", "01.01.1900", 0, 10, "earliest four-digit year"},
    {"validateNumericDate", "31.12.2034", 0, 10, "latest four-digit year"},
    {"validateNumericDate", "01.01.00", 0, 8, "two-digit year not restricted"},
    {"validateNumericDate", "12.05.20201", 0, 0, "fifth year digit"},
    {"validateNumericDate", "12.05.2020x", 0, 0, "letter after"},
    {"validateNumericDate", "12.05.2020.", 0, 0, "dot after"},
    {"validateNumericDate", "12.05.202", 0, 0, "three year digits"},
    {"validateNumericDate", "31-31-2020", 0, 0, "both above 12"},
    {"validateNumericDate", "13.13.2020", 0, 0, "both 13"},
    {"validateNumericDate", "32.01.2020", 0, 0, "32"},
    {"validateNumericDate", "00-05-2020", 0, 0, "day 00"},
    {"validateNumericDate", "05-00-2020", 0, 0, "month 00"},
    {"validateNumericDate", "01.01.1899", 0, 0, "1899"},
    {"validateNumericDate", "01.01.2035", 0, 0, "2035"},
    {"validateNumericDate", "1-1-2", 0, 0, "five bytes"},
    {"validateNumericDate", "123.05.2020", 0, 0, "three-digit field"},
    {"validateNumericDate", "12 05 2020", 0, 0, "blanks are not date separators"},
    {"validateNumericDate", "12..05.2020", 0, 0, "two separators"},
    {"validateNumericDate", "12.05-", 0, 0, "no year"},
    // Year first.
    {"validateNumericDate", "2020-12-31", 0, 10, "year first"},
    {"validateNumericDate", "2020-31-12", 0, 10, "year, day, month"},
    {"validateNumericDate", "2020-5-12", 0, 9, "one-digit month"},
    {"validateNumericDate", "2020-05-1", 0, 9, "one-digit day"},
    {"validateNumericDate", "2020-5-1", 0, 8, "one-digit month and day"},
    {"validateNumericDate", "2020/05.12", 0, 10, "mixed separators"},
    {"validateNumericDate", "1900-01-01", 0, 10, "1900"},
    {"validateNumericDate", "2034-12-31", 0, 10, "2034"},
    {"validateNumericDate", "2020-13-13", 0, 0, "13 and 13"},
    {"validateNumericDate", "2035-01-01", 0, 0, "2035"},
    {"validateNumericDate", "1899-12-31", 0, 0, "1899"},
    {"validateNumericDate", "2020-00-12", 0, 0, "month 00"},
    {"validateNumericDate", "2020-05-123", 0, 0, "three-digit day"},
    {"validateNumericDate", "20201-05-12", 0, 0, "five-digit year"},
    {"validateNumericDate", "2020-05-", 0, 0, "no day"},
    {"validateNumericDate", "2020-05-12-", 0, 0, "hyphen after"},
};

// Whole matches that a further digit would spoil.
const std::vector<ValidatorCase> kContractSamples = {
    {"validateNumericDate", "12.05.2020", 0, 10, ""},
    {"validateNumericDate", "2020-12-31", 0, 10, ""},
    {"validateNumericDate", "2020-5-12", 0, 9, ""},
    {"validateNumericDate", "5/12/20", 0, 7, ""},
};

TEST(DateValidators, NumericDates) {
    expectCases(kCases);
}

// kCases would not do here: "2020-05-1" followed by a 2 is a longer valid date, not a spoiled one.
TEST(DateValidators, Contract) {
    expectFamilyContract(cap::dateValidators(), kContractSamples);
}

struct MonthCase {
    std::string text;  // starts with the month word
    // Counts the blank after the word too: 8 for "January ", 4 for "Jan ".
    size_t wordLength;
    // Measured from the start of the text: 8 for "January " plus 7 for "5, 2020" is 15.
    size_t dayYear;  // matchDayYearAfterMonth
    size_t year;     // matchYearAfterMonth
    const char* reason;
};

// Each row gives both expected lengths, so a text meant for one function also shows that the other
// refuses it. The year ranges differ: 1910 to 2030 after a day, 1900 to 2030 right after the
// month.
const MonthCase kMonthCases[] = {
    {"January 5, 2020", 8, 15, 0, "one-digit day"},
    {"January 15, 2020", 8, 16, 0, "two-digit day"},
    {"Jan 5, 2020", 4, 11, 0, "short month word"},
    {"January 15, 1910", 8, 16, 0, "earliest year"},
    {"January 15, 2030", 8, 16, 0, "latest year"},
    {"January 15, 1909", 8, 0, 0, "1909"},
    {"January 15, 2031", 8, 0, 0, "2031"},
    {"January 31, 2020", 8, 16, 0, "day 31"},
    {"January 32, 2020", 8, 0, 0, "day 32"},
    {"January 0, 2020", 8, 15, 0, "day 0 is not rejected"},
    {"January 5, 2020x", 8, 15, 0, "bytes after the year not examined"},
    {"January 5,2020", 8, 0, 0, "no blank after the comma"},
    {"January 5 2020", 8, 0, 0, "no comma"},
    {"January 5, 202", 8, 0, 0, "buffer ends in the year"},
    {"January 123, 2020", 8, 0, 0, "three-digit day"},
    {"January 1900", 8, 0, 12, "year 1900"},
    {"January 2030", 8, 0, 12, "year 2030"},
    {"January 1899", 8, 0, 0, "1899"},
    {"January 2031", 8, 0, 0, "2031"},
    {"January 20201", 8, 0, 12, "bytes after the year not examined"},
    {"January 199", 8, 0, 0, "buffer ends in the year"},
    {"January 19x0", 8, 0, 0, "letter in the year"},
    {"Dec 1999", 4, 0, 8, "short month word"},
    {"January ", 8, 0, 0, "word only"},
};

TEST(DateValidators, MonthNameCompletion) {
    kvx::test::GuardedBuffer guard;
    for (const MonthCase& c : kMonthCases) {
        const char* p = guard.place(c.text);
        // The size is passed without a terminator, so a year cut short by the end of the buffer,
        // as in "January 5, 202", has to give 0.
        EXPECT_EQ(c.dayYear, cap::matchDayYearAfterMonth(p, c.text.size(), c.wordLength)) << c.text << ": " << c.reason;
        EXPECT_EQ(c.year, cap::matchYearAfterMonth(p, c.text.size(), c.wordLength)) << c.text << ": " << c.reason;
    }
}

TEST(DateValidators, MonthWordLongerThanTheBufferMatchesNothing) {
    kvx::test::GuardedBuffer guard;
    const char* p = guard.place(std::string("Jan"));
    // The word length 4 is above the size 3. A remainder computed as 3 - 4 in size_t would wrap to
    // a huge value and let reads run past the text, so this case pins the result to 0.
    EXPECT_EQ(0u, cap::matchDayYearAfterMonth(p, 3, 4));
    EXPECT_EQ(0u, cap::matchYearAfterMonth(p, 3, 4));
}

}  // namespace
