/*
 * Tests the driving licence validators of US states against a table of candidates with the length
 * each must return, 0 meaning rejected. The table is used twice, for the plain verdicts and for
 * the checks shared by the validator families. It holds chosen values near the limits of each
 * rule, while the last test goes through the whole range of one field, the Florida birth code, in
 * both written layouts. That sweep finds a layout that treats a code differently and confirms how
 * many codes pass, and the table rows fix where the limits lie.
 */
#include "dlp/cap/validators/UsDrivingLicenceValidators.h"

#include <gtest/gtest.h>

#include <string>

#include "ValidatorTestUtil.h"

using kvx::test::expectCases;
using kvx::test::expectFamilyContract;
using kvx::test::ValidatorCase;

namespace {

const std::vector<ValidatorCase> kCases = {
    // Florida: Soundex 123, 456, birth code 901 (401 after subtracting 500).
    {"validateDrivingLicenseUsFl", "A123456789011", 0, 13, "compact"},
    {"validateDrivingLicenseUsFl", "a123-456-78-901-1", 0, 17, "hyphens"},
    {"validateDrivingLicenseUsFl", "A123456785311", 0, 13, "birth code 531"},
    {"validateDrivingLicenseUsFl", "A123456784711", 0, 13, "birth code 471"},
    {"validateDrivingLicenseUsFl", "A000456780011", 0, 13, "Soundex 000, birth code 001"},
    {"validateDrivingLicenseUsFl", "A053456789011", 0, 0, "Soundex 0 5"},
    {"validateDrivingLicenseUsFl", "A173456789011", 0, 0, "Soundex digit 7"},
    {"validateDrivingLicenseUsFl", "A123000789011", 0, 0, "second group 000"},
    {"validateDrivingLicenseUsFl", "A123456784721", 0, 0, "birth code 472"},
    {"validateDrivingLicenseUsFl", "A123456784811", 0, 0, "birth code 481"},
    {"validateDrivingLicenseUsFl", "A123456780321", 0, 0, "birth code remainder 32"},
    {"validateDrivingLicenseUsFl", "A123456780401", 0, 0, "birth code remainder 0"},
    {"validateDrivingLicenseUsFl", "A123456789721", 0, 0, "birth code 972"},
    {"validateDrivingLicenseUsFl", "A123-456-789-011", 0, 0, "hyphen in the wrong place"},
    // Wisconsin: the same rules, one digit longer.
    {"validateDrivingLicenseUsWi", "A1234567890112", 0, 14, "compact"},
    {"validateDrivingLicenseUsWi", "A123-4567-8901-12", 0, 17, "hyphens"},
    {"validateDrivingLicenseUsWi", "A1234567853112", 0, 14, "birth code 531"},
    {"validateDrivingLicenseUsWi", "A1234567847212", 0, 0, "birth code 472"},
    {"validateDrivingLicenseUsWi", "A0534567890112", 0, 0, "Soundex 0 5"},
    {"validateDrivingLicenseUsWi", "A1230007890112", 0, 0, "second group 000"},
    // Illinois.
    {"validateDrivingLicenseUsIl", "A12345678001", 0, 12, "last three 001"},
    {"validateDrivingLicenseUsIl", "A12345678371", 0, 12, "last three 371"},
    {"validateDrivingLicenseUsIl", "A123-4567-8632", 0, 14, "hyphens, 632 is 32"},
    {"validateDrivingLicenseUsIl", "A12345678031", 0, 0, "multiple of 31"},
    {"validateDrivingLicenseUsIl", "A12345678372", 0, 0, "above 372"},
    {"validateDrivingLicenseUsIl", "A12345678000", 0, 0, "zero"},
    {"validateDrivingLicenseUsIl", "A12345678631", 0, 0, "631 is 31"},
    {"validateDrivingLicenseUsIl", "A12345678600", 0, 0, "600 is not reduced"},
    {"validateDrivingLicenseUsIl", "A12300078001", 0, 0, "second group 000"},
    {"validateDrivingLicenseUsIl", "A72345678001", 0, 0, "Soundex digit 7"},
    // Michigan.
    {"validateDrivingLicenseUsMi", "A123456789012", 0, 13, "compact"},
    {"validateDrivingLicenseUsMi", "A 123456789012", 0, 14, "blank after the letter"},
    {"validateDrivingLicenseUsMi", "A123 456 789 012", 0, 16, "three blanks"},
    {"validateDrivingLicenseUsMi", "a 123 456 789 012", 0, 17, "four blanks"},
    {"validateDrivingLicenseUsMi", "A123026789012", 0, 13, "second group 026"},
    {"validateDrivingLicenseUsMi", "A123100789012", 0, 13, "second group 100"},
    {"validateDrivingLicenseUsMi", "A123025789012", 0, 0, "second group 025"},
    {"validateDrivingLicenseUsMi", "A123456000012", 0, 0, "third group 000"},
    {"validateDrivingLicenseUsMi", "A723456789012", 0, 0, "Soundex digit 7"},
    {"validateDrivingLicenseUsMi", "A123-456-789-012", 0, 0, "hyphens"},
    {"validateDrivingLicenseUsMi", "A 123 456789012", 0, 0, "blanks of two layouts"},
    // Maryland.
    {"validateDrivingLicenseUsMd", "A123456789012", 0, 13, "compact"},
    {"validateDrivingLicenseUsMd", "A123-456-789-012", 0, 16, "three hyphens"},
    {"validateDrivingLicenseUsMd", "A-123-456-789-012", 0, 17, "four hyphens"},
    {"validateDrivingLicenseUsMd", "A-123456789012", 0, 0, "hyphen second without one sixth"},
    {"validateDrivingLicenseUsMd", "A123 456 789 012", 0, 0, "blanks"},
    {"validateDrivingLicenseUsMd", "A123025789012", 0, 0, "second group 025"},
    {"validateDrivingLicenseUsMd", "A123456000012", 0, 0, "third group 000"},
    // Minnesota: Maryland's layouts without field tests.
    {"validateDrivingLicenseUsMn", "A123025000012", 0, 13, "no field tests"},
    {"validateDrivingLicenseUsMn", "A923-456-789-012", 0, 16, "three hyphens"},
    {"validateDrivingLicenseUsMn", "A-923-456-789-012", 0, 17, "four hyphens"},
    {"validateDrivingLicenseUsMn", "A-12-3456789012", 0, 0, "hyphen second and fifth"},
    {"validateDrivingLicenseUsMn", "A12345678901", 0, 0, "eleven digits"},
    // New Jersey.
    {"validateDrivingLicenseUsNj", "A12345670012341", 0, 15, "compact"},
    {"validateDrivingLicenseUsNj", "A1234 56700 12341", 0, 17, "blanks"},
    {"validateDrivingLicenseUsNj", "A12345676152341", 0, 15, "pair 61, month 52"},
    {"validateDrivingLicenseUsNj", "A12345677505341", 0, 15, "pair 75, month 05"},
    {"validateDrivingLicenseUsNj", "A12345678962341", 0, 15, "pair 89, month 62"},
    {"validateDrivingLicenseUsNj", "A12345670012340", 0, 0, "ends in 0"},
    {"validateDrivingLicenseUsNj", "A12345676012341", 0, 0, "pair 60"},
    {"validateDrivingLicenseUsNj", "A12345670112341", 0, 0, "pair 01"},
    {"validateDrivingLicenseUsNj", "A12345679512341", 0, 0, "pair 95"},
    {"validateDrivingLicenseUsNj", "A12345670013341", 0, 0, "month 13"},
    {"validateDrivingLicenseUsNj", "A12345670050341", 0, 0, "month 50"},
    {"validateDrivingLicenseUsNj", "A12345670030341", 0, 0, "month pair starting 3"},
    // Washington: T = 50 + S - M + I - T + H - J + 4 - 1 + 2 - B + C = 67.
    {"validateDrivingLicenseUsWa", "SMITHJ*127BC", 0, 12, "valid"},
    {"validateDrivingLicenseUsWa", "smithj*127bc", 0, 12, "lower case"},
    {"validateDrivingLicenseUsWa", "AB***D*565JK", 0, 12, "stars from character 3"},
    {"validateDrivingLicenseUsWa", "ABC**D*564JK", 0, 12, "stars from character 4"},
    {"validateDrivingLicenseUsWa", "ABC**D*560JK", 0, 0, "Manitoba's check digit, * counted as 0"},
    {"validateDrivingLicenseUsWa", "ABCD*E*563JK", 0, 12, "star as character 5 only"},
    {"validateDrivingLicenseUsWa", "SMITHJ*123BC", 0, 0, "wrong check digit"},
    {"validateDrivingLicenseUsWa", "ABC*ED*565JK", 0, 0, "* as character 4, letter as 5"},
    {"validateDrivingLicenseUsWa", "AB*CD**566JK", 0, 0, "* as character 3, letter as 4"},
    {"validateDrivingLicenseUsWa", "SMITHJ*124EC", 0, 0, "E as character 11"},
    {"validateDrivingLicenseUsWa", "SMITHJ*122BY", 0, 0, "Y as character 12"},
    {"validateDrivingLicenseUsWa", "SMITHJ1127BC", 0, 0, "digit as character 7"},
    // New York.
    {"validateDrivingLicenseUsNyc", "123456789", 0, 9, "nine digits"},
    {"validateDrivingLicenseUsNyc", "123 456 789", 0, 11, "blanks"},
    {"validateDrivingLicenseUsNyc", "123 456789", 0, 0, "one blank"},
    {"validateDrivingLicenseUsNyc", "12345678", 0, 0, "eight digits"},
    // New Hampshire.
    {"validateDrivingLicenseUsNh", "NHL12345678", 0, 11, "NHL and eight digits"},
    {"validateDrivingLicenseUsNh", "nhlX1234567", 0, 11, "any fourth byte, either case"},
    {"validateDrivingLicenseUsNh", "NHL-1234567 ", 0, 11, "separator as twelfth byte"},
    {"validateDrivingLicenseUsNh", "NHL123456789", 0, 0, "digit as twelfth byte"},
    {"validateDrivingLicenseUsNh", "NHX12345678", 0, 0, "not NHL"},
    {"validateDrivingLicenseUsNh", "NHL1234567", 0, 0, "ten bytes are read as the other layout"},
    {"validateDrivingLicenseUsNh", "12ABC34315", 0, 10, "month 12, day 31"},
    {"validateDrivingLicenseUsNh", "01abc34005 x", 0, 10, "day 00 passes"},
    {"validateDrivingLicenseUsNh", "13ABC34315", 0, 0, "month 13"},
    {"validateDrivingLicenseUsNh", "00ABC34315", 0, 0, "month 00"},
    {"validateDrivingLicenseUsNh", "12ABC34325", 0, 0, "day 32"},
    {"validateDrivingLicenseUsNh", "12ABC34405", 0, 0, "day starting 4"},
    {"validateDrivingLicenseUsNh", "12ABC34315x", 0, 0, "eleventh byte a letter"},
    {"validateDrivingLicenseUsNh", "12AB134315", 0, 0, "digit among the letters"},
    // Colorado: day of the year 366 only when YY is a multiple of 4.
    {"validateDrivingLicenseUsCo", "211231234", 0, 9, "compact"},
    {"validateDrivingLicenseUsCo", "21-123-1234", 0, 11, "hyphens"},
    {"validateDrivingLicenseUsCo", "243661234", 0, 9, "366 in year 24"},
    {"validateDrivingLicenseUsCo", "003661234", 0, 9, "366 in year 00"},
    {"validateDrivingLicenseUsCo", "213651234", 0, 9, "365 in year 21"},
    {"validateDrivingLicenseUsCo", "213661234", 0, 0, "366 in year 21"},
    {"validateDrivingLicenseUsCo", "963671234", 0, 0, "367"},
    {"validateDrivingLicenseUsCo", "210001234", 0, 0, "day 000"},
    {"validateDrivingLicenseUsCo", "211230000", 0, 0, "number 0000"},
    {"validateDrivingLicenseUsCo", "21-1231234", 0, 0, "one hyphen"},
    // Hawaii, Idaho, Iowa, Kansas, Louisiana, Massachusetts.
    {"validateDrivingLicenseUsHi", "H12345678", 0, 9, "upper-case H"},
    {"validateDrivingLicenseUsHi", "h12345678", 0, 9, "lower-case h"},
    {"validateDrivingLicenseUsHi", "J12345678", 0, 0, "not H"},
    {"validateDrivingLicenseUsId", "AB123456C", 0, 9, "valid"},
    {"validateDrivingLicenseUsId", "ab123456c", 0, 9, "lower case"},
    {"validateDrivingLicenseUsId", "AB1234567", 0, 0, "digit last"},
    {"validateDrivingLicenseUsIa", "123AB4567", 0, 9, "valid"},
    {"validateDrivingLicenseUsIa", "123A14567", 0, 0, "one letter"},
    {"validateDrivingLicenseUsKs", "K12345678", 0, 9, "compact"},
    {"validateDrivingLicenseUsKs", "k12-34-5678", 0, 11, "hyphens"},
    {"validateDrivingLicenseUsKs", "K12-345678", 0, 0, "one hyphen"},
    {"validateDrivingLicenseUsKs", "L12345678", 0, 0, "not K"},
    {"validateDrivingLicenseUsLa", "001234567", 0, 9, "valid"},
    {"validateDrivingLicenseUsLa", "011234567", 0, 0, "not 00"},
    {"validateDrivingLicenseUsMa", "SA1234567", 0, 9, "SA and seven digits"},
    {"validateDrivingLicenseUsMa", "s12345678", 0, 9, "S and eight digits"},
    {"validateDrivingLicenseUsMa", "sa1234567", 0, 9, "lower case"},
    {"validateDrivingLicenseUsMa", "SA12345678", 0, 0, "SA and eight digits"},
    {"validateDrivingLicenseUsMa", "SB1234567", 0, 0, "letter other than A"},
    {"validateDrivingLicenseUsMa", "T12345678", 0, 0, "not S"},
    // Montana: MM, three digits, YYYY, 41, DD.
    {"validateDrivingLicenseUsMt", "0112320004131", 0, 13, "31 January 2000"},
    {"validateDrivingLicenseUsMt", "0212320004129", 0, 13, "29 February 2000"},
    {"validateDrivingLicenseUsMt", "0212319004129", 0, 0, "29 February 1900"},
    {"validateDrivingLicenseUsMt", "0112318004101", 0, 13, "1 January 1800"},
    {"validateDrivingLicenseUsMt", "1212321004131", 0, 13, "31 December 2100"},
    {"validateDrivingLicenseUsMt", "1212317994131", 0, 0, "1799"},
    {"validateDrivingLicenseUsMt", "0112321014101", 0, 0, "2101"},
    {"validateDrivingLicenseUsMt", "0112320004231", 0, 0, "not 41"},
    {"validateDrivingLicenseUsMt", "0100020004131", 0, 0, "characters 3-5 000"},
    {"validateDrivingLicenseUsMt", "2112320004101", 0, 0, "first digit 2"},
    {"validateDrivingLicenseUsMt", "0112320004141", 0, 0, "day 41"},
    // Utah: S = 156, check (10 - 6) mod 10.
    {"validateDrivingLicenseUsUt", "123456784", 0, 9, "valid"},
    {"validateDrivingLicenseUsUt", "000000050", 0, 9, "S mod 10 = 0 gives 0"},
    {"validateDrivingLicenseUsUt", "123456789", 0, 0, "wrong check"},
    // Vermont: S = 106, v = 4.
    {"validateDrivingLicenseUsVt", "12345674", 0, 8, "valid"},
    {"validateDrivingLicenseUsVt", "00000000", 0, 8, "v = 0 as 0"},
    {"validateDrivingLicenseUsVt", "0000000A", 0, 8, "v = 0 as A"},
    {"validateDrivingLicenseUsVt", "0000000a", 0, 8, "v = 0 as a"},
    {"validateDrivingLicenseUsVt", "0000006A", 0, 8, "11 - S mod 11 = 10 gives v = 0"},
    {"validateDrivingLicenseUsVt", "0000006B", 0, 0, "B"},
    {"validateDrivingLicenseUsVt", "1234567A", 0, 0, "A where v = 4"},
    {"validateDrivingLicenseUsVt", "12345670", 0, 0, "wrong digit"},
    {"validateDrivingLicenseUsVt", "1234567", 0, 0, "check character missing"},
};

TEST(UsDrivingLicenceValidators, Cases) {
    expectCases(kCases);
}

TEST(UsDrivingLicenceValidators, Contract) {
    // The full table goes in without a filter, unlike that of the tax numbers. It includes
    // candidates longer than their accepted length, such as "NHL-1234567 ", where the twelfth byte
    // is looked at but not counted and the result is 11.
    expectFamilyContract(cap::usDrivingLicenceValidators(), kCases);
}

// Every birth code 000..999 in both layouts: both agree, and exactly the
// days 1-31 of twelve forty-day months pass, once plain and once plus 500.
TEST(UsDrivingLicenceValidators, FloridaLayoutsAgreeOnEveryBirthCode) {
    // One guard serves all 2000 calls of the loop, two for each code, so the validator's result
    // has to be taken before the next candidate is placed.
    kvx::test::GuardedBuffer guard;
    const cap::ValidatorInfo& fl = kvx::test::validatorNamed("validateDrivingLicenseUsFl");
    // Counts codes, not calls: a code that passes in both layouts adds 1.
    int accepted = 0;
    // A code is 40 for each month already past plus the day, with 500 added in the second series.
    // 901 - 500 = 401 = 10 * 40 + 1 is day 1 of the eleventh month, and 471 = 11 * 40 + 31 is the
    // last day of the twelfth. Remainders 0 and 32 to 39 stand for no day, and 481 to 499 lie
    // beyond the twelfth month. 500 itself comes down to 0 and fails as well.
    for (int code = 0; code < 1000; ++code) {
        char c[4];
        // The leading zeros matter: code 1 must become "001", or the candidate would be too short
        // and fail for its length instead of its birth code. Three digits and the closing NUL just
        // fill the four bytes. A loop bound above 1000 would need a larger buffer, since snprintf
        // would cut 1000 down to "100" and test the wrong code.
        snprintf(c, sizeof c, "%03d", code);
        // The parts around the code satisfy the other Florida rules: Soundex 123 has no digit
        // above 6, and the second group 456 is not 000. The birth code is then the one thing that
        // can change the verdict. Code 901 gives A123456789011, the first row of kCases, with 9 +
        // 3 + 1 = 13 bytes.
        const std::string compact = std::string("A12345678") + c + "1";
        // Holds the same letter and digits as the compact form, with hyphens after the third,
        // sixth, eighth and eleventh digits, which makes 17 bytes. If one of the two strings is
        // changed, the other must change with it, or the comparison below no longer concerns a
        // single number.
        const std::string hyphens = std::string("A123-456-78-") + c + "-1";
        const size_t a = kvx::test::runGuarded(guard, fl, compact, 0);
        const size_t b = kvx::test::runGuarded(guard, fl, hyphens, 0);
        // Compares acceptance, not the results themselves, because an accepted code gives 13 in
        // one layout and 17 in the other. The exact lengths are checked by the table. EXPECT lets
        // the loop go on after a mismatch, so one run reports every code on which the layouts
        // differ.
        EXPECT_EQ(a != 0, b != 0) << code;
        // The comparison yields 0 or 1, so the length is not added. Taking the compact result is
        // enough, as the line above already demands the same verdict from the other layout.
        accepted += a != 0;
    }
    // The total is 744 of 1000 codes. The plain series runs from 001 to 471 and the other from 501
    // to 971, so they do not overlap and no code is counted twice. Months are not told apart by
    // length: 1 * 40 + 31 = 071, a 31st day in the second month, has to pass too. A total does not
    // say which codes passed; the rows for 032, 040, 471, 472, 481, 531 and 972 in kCases settle
    // the edges.
    EXPECT_EQ(2 * 12 * 31, accepted);  // twelve forty-day months of 31 days, with and without 500
}

}  // namespace
