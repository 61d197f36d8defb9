/*
 * Tests the driving licence validators through a table of sample texts with the match length
 * expected for each, where 0 means no match. The same table feeds two shared helpers: one takes
 * the samples alone, the other takes them together with the registry family from
 * drivingLicenceValidators. Brazil's samples are swapped for a single one on the second path,
 * because its number has no fixed digit count. A last test calls the Manitoba function directly,
 * to vary an argument that the table keeps at 0.
 */
#include "dlp/cap/validators/DrivingLicenceValidators.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ValidatorTestUtil.h"

using kvx::test::expectCases;
using kvx::test::expectFamilyContract;
using kvx::test::ValidatorCase;

namespace {

// Columns are validator name, text, third argument, expected length and reason. Refused rows
// mostly change one detail of an accepted one, so keep the rest valid when editing. In Britain 53
// is month 3 plus 50, so 01 to 12 and 51 to 62 pass while 13, 50 and 63 fail. Manitoba's sum 63
// ends in 3, which is character 10 of SMITHJ*123BC. Its character 4 is subtracted: '@' as 0 gives
// 66 and check digit 6, '/' as -1 gives 67 and 7. A '-' there is skipped, which flips the sign of
// the characters after it.
const std::vector<ValidatorCase> kCases = {
    // Italy.
    {"validateDrivingLicenseIt", "AB1234567C", 0, 10, "compact"},
    {"validateDrivingLicenseIt", "AB 1234567 C", 0, 12, "two blanks"},
    {"validateDrivingLicenseIt", "AB-1234567-C", 0, 12, "two hyphens"},
    {"validateDrivingLicenseIt", "VZ1234567Z", 0, 10, "first letter V"},
    {"validateDrivingLicenseIt", "AB 1234567-C", 0, 0, "mixed separators"},
    {"validateDrivingLicenseIt", "AB-1234567 C", 0, 0, "mixed separators the other way"},
    {"validateDrivingLicenseIt", "WB1234567C", 0, 0, "first letter W"},
    {"validateDrivingLicenseIt", "ab1234567c", 0, 0, "lower case"},
    {"validateDrivingLicenseIt", "AB123456CD", 0, 0, "six digits"},
    // United Kingdom: month field 53 is March plus 50.
    {"validateDrivingLicenseGb", "MORGA753116SM9IJ35", 0, 18, "compact"},
    {"validateDrivingLicenseGb", "MORGA753116SM9IJ 35", 0, 19, "blank before the last two digits"},
    {"validateDrivingLicenseGb", "morga703116sm9ij35", 0, 18, "either case, month 03"},
    {"validateDrivingLicenseGb", "MO999762996999IJ35", 0, 18, "9s as name filler, month 62, day field 99"},
    {"validateDrivingLicenseGb", "MORGA713116SM9IJ35", 0, 0, "month field 13"},
    {"validateDrivingLicenseGb", "MORGA763116SM9IJ35", 0, 0, "month field 63"},
    {"validateDrivingLicenseGb", "MORGA700116SM9IJ35", 0, 0, "month field 00"},
    {"validateDrivingLicenseGb", "MORGA750116SM9IJ35", 0, 0, "month field 50"},
    {"validateDrivingLicenseGb", "MORG1753116SM9IJ35", 0, 0, "digit other than 9 in the name"},
    {"validateDrivingLicenseGb", "MORGA753116SM9I135", 0, 0, "digit as character 16"},
    {"validateDrivingLicenseGb", "MORGA753116SMXIJ35", 0, 0, "letter as character 14"},
    {"validateDrivingLicenseGb", "MORGA753116SM9IJ 3", 0, 0, "one digit after the blank"},
    {"validateDrivingLicenseGb", "MORGA753116SM9IJ3", 0, 0, "seventeen bytes"},
    // Ireland.
    {"validateDrivingLicenseIe", "123456ABCD", 0, 10, "valid"},
    {"validateDrivingLicenseIe", "123456abcd", 0, 0, "lower-case letters"},
    {"validateDrivingLicenseIe", "12345ABCDE", 0, 0, "five digits"},
    // Germany.
    {"validateDrivingLicenseDe", "B072RRE2I55", 0, 11, "valid"},
    {"validateDrivingLicenseDe", "b07abcdef1x", 0, 11, "letters of either case"},
    {"validateDrivingLicenseDe", "107123456789", 0, 0, "twelve digits: no clean end"},
    {"validateDrivingLicenseDe", "BX72RRE2I55", 0, 0, "letter as character 2"},
    {"validateDrivingLicenseDe", "B072RRE2IX5", 0, 0, "letter as character 10"},
    // Brazil.
    {"validateDrivingLicenseBr", "12.345.678-9", 0, 12, "dd.ddd.ddd-d"},
    {"validateDrivingLicenseBr", "123.456.789-01", 0, 14, "eleven digits"},
    {"validateDrivingLicenseBr", "12.3.4-567", 0, 10, "seven digits"},
    {"validateDrivingLicenseBr", "12.345.678-", 0, 11, "run ends with the hyphen"},
    {"validateDrivingLicenseBr", "12.345.678-9 more", 0, 12, "blank after"},
    {"validateDrivingLicenseBr", "12.34.5-6", 0, 0, "six digits"},
    {"validateDrivingLicenseBr", "12.345.6789-012", 0, 0, "twelfth digit"},
    {"validateDrivingLicenseBr", "12.345-678.9", 0, 0, "dot after the hyphen"},
    {"validateDrivingLicenseBr", "12.345.678-9-1", 0, 0, "two hyphens"},
    {"validateDrivingLicenseBr", "12.345.678.9-1", 0, 0, "three dots"},
    {"validateDrivingLicenseBr", "12.345-6789", 0, 0, "one dot"},
    {"validateDrivingLicenseBr", "12..345678-9", 0, 0, "adjacent dots"},
    {"validateDrivingLicenseBr", "12.345.-6789", 0, 0, "hyphen next to a dot"},
    {"validateDrivingLicenseBr", "12345678901", 0, 0, "digits only"},
    {"validateDrivingLicenseBr", "12.345.678-9/", 0, 0, "slash after"},
    {"validateDrivingLicenseBr", "1.234.567-8", 0, 0, "one leading digit"},
    // Ontario: month pair then day pair in the last four digits.
    {"validateDrivingLicenseCaOn", "A12345678901231", 0, 15, "December 31"},
    {"validateDrivingLicenseCaOn", "a1234-56789-01231", 0, 17, "hyphens"},
    {"validateDrivingLicenseCaOn", "A12345678906230", 0, 15, "month 62"},
    {"validateDrivingLicenseCaOn", "A12345678905101", 0, 15, "month 51, day 01"},
    {"validateDrivingLicenseCaOn", "A12345678909913", 0, 0, "month 99"},
    {"validateDrivingLicenseCaOn", "A12345678901331", 0, 0, "month 13"},
    {"validateDrivingLicenseCaOn", "A12345678905031", 0, 0, "month 50"},
    {"validateDrivingLicenseCaOn", "A12345678906331", 0, 0, "month 63"},
    {"validateDrivingLicenseCaOn", "A12345678900031", 0, 0, "month 00"},
    {"validateDrivingLicenseCaOn", "A12345678901232", 0, 0, "day 32"},
    {"validateDrivingLicenseCaOn", "A12345678901200", 0, 0, "day 00"},
    {"validateDrivingLicenseCaOn", "A12345678901240", 0, 0, "day 40"},
    {"validateDrivingLicenseCaOn", "A1234-567890-1231", 0, 0, "hyphen in the wrong place"},
    {"validateDrivingLicenseCaOn", "112345678901231", 0, 0, "digit first"},
    // Quebec: Soundex-style digits 2-4, day pair, month pair.
    {"validateDrivingLicenseCaQc", "A123412120099", 0, 13, "compact"},
    {"validateDrivingLicenseCaQc", "A1234-121200-99", 0, 15, "hyphens"},
    {"validateDrivingLicenseCaQc", "A000431100099", 0, 13, "Soundex 000, day 31, month 10"},
    {"validateDrivingLicenseCaQc", "A100412120099", 0, 13, "Soundex 100"},
    {"validateDrivingLicenseCaQc", "A700412120099", 0, 0, "Soundex digit 7"},
    {"validateDrivingLicenseCaQc", "A050412120099", 0, 0, "0 followed by 5"},
    {"validateDrivingLicenseCaQc", "A102412120099", 0, 0, "0 followed by 2"},
    {"validateDrivingLicenseCaQc", "A123432120099", 0, 0, "day 32"},
    {"validateDrivingLicenseCaQc", "A123400120099", 0, 0, "day 00"},
    {"validateDrivingLicenseCaQc", "A123412130099", 0, 0, "month 13"},
    {"validateDrivingLicenseCaQc", "A123412000099", 0, 0, "month 00"},
    // Nova Scotia.
    {"validateDrivingLicenseCaNs", "ABCDE311212345", 0, 14, "five letters"},
    {"validateDrivingLicenseCaNs", "abCD 011212345", 0, 14, "blank at the end of the name"},
    {"validateDrivingLicenseCaNs", "AB   310112345", 0, 14, "three blanks"},
    {"validateDrivingLicenseCaNs", "AB C 311212345", 0, 0, "letter after a blank"},
    {"validateDrivingLicenseCaNs", "AB  D311212345", 0, 0, "letter after two blanks"},
    {"validateDrivingLicenseCaNs", "A BCD311212345", 0, 0, "blank as character 2"},
    {"validateDrivingLicenseCaNs", "ABCDE321212345", 0, 0, "day 32"},
    {"validateDrivingLicenseCaNs", "ABCDE001212345", 0, 0, "day 00"},
    {"validateDrivingLicenseCaNs", "ABCDE311312345", 0, 0, "month 13"},
    {"validateDrivingLicenseCaNs", "ABCDE310012345", 0, 0, "month 00"},
    {"validateDrivingLicenseCaNs", "ABCDE31121234X", 0, 0, "letter in the last five"},
    // Newfoundland and Labrador.
    {"validateDrivingLicenseCaNl", "A121231123", 0, 10, "valid"},
    {"validateDrivingLicenseCaNl", "a120101123", 0, 10, "lower-case letter"},
    {"validateDrivingLicenseCaNl", "A121331123", 0, 0, "month 13"},
    {"validateDrivingLicenseCaNl", "A120031123", 0, 0, "month 00"},
    {"validateDrivingLicenseCaNl", "A121232123", 0, 0, "day 32"},
    {"validateDrivingLicenseCaNl", "A121200123", 0, 0, "day 00"},
    // Alberta, British Columbia, Saskatchewan.
    {"validateDrivingLicenseCaAb", "123456-789", 0, 10, "valid"},
    {"validateDrivingLicenseCaAb", "123456789", 0, 0, "no hyphen"},
    {"validateDrivingLicenseCaAb", "12345-6789", 0, 0, "hyphen in the wrong place"},
    {"validateDrivingLicenseCaBc", "1234567", 0, 7, "valid"},
    {"validateDrivingLicenseCaBc", "123456", 0, 0, "six digits"},
    {"validateDrivingLicenseCaSk", "12345678", 0, 8, "valid"},
    {"validateDrivingLicenseCaSk", "1234567A", 0, 0, "letter"},
    // Manitoba: T = 50 + S - M + I - T + H - J + * - 1 + 2 - B + C = 63.
    {"validateDrivingLicenseCaMb", "SMITHJ*123BC", 0, 12, "compact"},
    {"validateDrivingLicenseCaMb", "SM-IT-HJ-*123BC", 0, 15, "hyphens"},
    {"validateDrivingLicenseCaMb", "smithj*123bc", 0, 12, "lower case"},
    {"validateDrivingLicenseCaMb", "ABC**D*560JK", 0, 12, "name padded with *"},
    {"validateDrivingLicenseCaMb", "SMI7HJ*129BC", 0, 12, "character 4 is not tested"},
    {"validateDrivingLicenseCaMb", "SMI-HJ*128BC", 0, 12, "a '-' as character 4 takes no turn"},
    {"validateDrivingLicenseCaMb", "SMI/HJ*127BC", 0, 12, "'/' as character 4 counts as -1"},
    {"validateDrivingLicenseCaMb", "SMI@HJ*126BC", 0, 12, "'@' as character 4 counts as 0"},
    {"validateDrivingLicenseCaMb", "SMITHJ*124BC", 0, 0, "wrong check digit"},
    {"validateDrivingLicenseCaMb", "SMITHJ*127BC", 0, 0, "check digit with * counted as 4"},
    {"validateDrivingLicenseCaMb", "ABC*ED*565JK", 0, 0, "letter after a *"},
    {"validateDrivingLicenseCaMb", "AB*CDE*560JK", 0, 0, "* as character 3 without * as 4"},
    {"validateDrivingLicenseCaMb", "SMITH**123BC", 0, 0, "* as character 6"},
    {"validateDrivingLicenseCaMb", "SMITHJ*124AC", 0, 0, "A as character 11"},
    {"validateDrivingLicenseCaMb", "SMITHJ*126BO", 0, 0, "O as character 12"},
    {"validateDrivingLicenseCaMb", "SM-IT-HJ*123BC", 0, 0, "third hyphen missing"},
    {"validateDrivingLicenseCaMb", "SMITHJ*1X3BC", 0, 0, "letter as character 9"},
};

// A new format rule is covered by adding a row to the table. Accepted rows fix the exact number of
// bytes matched, so a validator that stops early or runs on fails as well.
TEST(DrivingLicenceValidators, Cases) {
    expectCases(kCases);
}

// A Brazilian number may have seven to eleven digits, so one that is not yet full can still match
// when another digit follows: 12.345.678-9 matches 12 bytes, and 12.345.678-90 would be a longer
// number of ten digits. Formats with a fixed digit count do not grow in this way, so their samples
// are used as they are.
TEST(DrivingLicenceValidators, Contract) {
    // Brazil's run may grow by a digit: its contract sample has all eleven.
    std::vector<ValidatorCase> samples;
    // Names are compared by content with strcmp, as == on two character pointers would compare
    // addresses. The filter drops all Brazilian rows, the refused ones included, and keeps the
    // order of the others.
    for (const ValidatorCase& c : kCases)
        if (std::strcmp(c.validator, "validateDrivingLicenseBr") != 0) samples.push_back(c);
    // With eleven digits the number is full, so a further digit makes it invalid instead of
    // longer. This repeats a row of the table, and it has to be added by hand because the loop has
    // just left it out.
    samples.push_back({"validateDrivingLicenseBr", "123.456.789-01", 0, 14, "eleven digits"});
    // The family list comes from the registry side and the samples from this test, so the helper
    // gets both what is registered and texts to try on it. It must receive the filtered copy, not
    // kCases.
    expectFamilyContract(cap::drivingLicenceValidators(), samples);
}

// The table passes 0 as the third argument in all its rows, so it cannot show whether the value
// matters. This test calls the function directly and varies only that value.
TEST(DrivingLicenceValidators, ManitobaIgnoresItsThirdArgument) {
    // The compact form: seven name characters, two digits, the check digit 3 and two letters,
    // twelve bytes in all.
    const char* text = "SMITHJ*123BC";
    // Zero, one and a negative number must all give the full length of 12, so neither the sign nor
    // a test for non-zero may influence the match.
    for (int third : {0, 1, -7}) EXPECT_EQ(12u, cap::validateDrivingLicenseCaMb(text, 12, third));
    // Only the length differs here. The twelfth byte is still in memory, but the text is declared
    // to end after B, so the validator has to go by the length it is given and report no match.
    // The other accepted form is longer still, at 15 bytes with hyphens.
    EXPECT_EQ(0u, cap::validateDrivingLicenseCaMb(text, 11, 1));
}

}  // namespace
