/*
 * Feeds sample identity numbers of Asian countries and of South Africa to the validator named in
 * each row. One constant table serves both tests: the first compares the length a validator
 * returns with the length in the row, the second hands the same rows to the shared contract check
 * along with the whole family. The rows are grouped by country and set accepted texts beside
 * refused ones that often differ in a single place, so a changed rule shows up as a few failing
 * rows whose last field gives the reason.
 */
#include "dlp/cap/validators/AsiaAfricaOceaniaIdValidators.h"

#include <gtest/gtest.h>

#include "ValidatorTestUtil.h"

using kvx::test::expectCases;
using kvx::test::expectFamilyContract;
using kvx::test::ValidatorCase;

namespace {

// Flag 0 takes the hyphen and flag 1 the compact form for both South Korean validators; the others
// use 0 throughout. Date tests differ by country: 31 February passes in validateSsnKr and
// validateIdCn, while Kazakhstan, Malaysia and Indonesia refuse days that February lacks.
// Kazakhstan reads the century from digit 7, so 960229 passes with 1 (1896) and with 3 (1996).
// Malaysia has no century digit: 000229 passes because of 2000, 010229 fails in both centuries.
// Indonesia also accepts the day plus 40, so 45 is the fifth and 72 would be day 32.
const std::vector<ValidatorCase> kCases = {
    // South Korea, resident registration number.
    {"validateSsnKr", "800101-1234560", 0, 14, "with hyphen"},
    {"validateSsnKr", "8001011234560", 1, 13, "compact"},
    {"validateSsnKr", "800101-1234560A", 0, 14, "letter after is accepted"},
    {"validateSsnKr", "800101-12345601", 0, 0, "digit after"},
    {"validateSsnKr", "8001011234560", 0, 0, "compact text with flag 0"},
    {"validateSsnKr", "800101-1234560", 1, 0, "hyphen with flag 1"},
    {"validateSsnKr", "800101-5234561", 0, 0, "G is 5"},
    {"validateSsnKr", "800101-0234560", 0, 0, "G is 0"},
    {"validateSsnKr", "800101-1234561", 0, 0, "wrong check digit"},
    {"validateSsnKr", "801301-1234567", 0, 0, "month 13"},
    {"validateSsnKr", "800231-1234569", 0, 14, "day 31 in February: no calendar test"},
    // South Korea, foreigner registration number.
    {"validateSsnKrFrn", "800101-50234569", 0, 15, "with hyphen"},
    {"validateSsnKrFrn", "80010150234569", 1, 14, "compact"},
    {"validateSsnKrFrn", "800101-50294569", 0, 15, "digit 10 is not counted"},
    {"validateSsnKrFrn", "800101-00234565", 0, 15, "digit 7 is 0"},
    {"validateSsnKrFrn", "800101-40234566", 0, 0, "digit 7 is 4"},
    {"validateSsnKrFrn", "800101-50634561", 0, 0, "digit 9 is 6"},
    {"validateSsnKrFrn", "800101-50234553", 0, 0, "digit 13 is 5"},
    {"validateSsnKrFrn", "800101-50234568", 0, 0, "wrong check digit"},
    {"validateSsnKrFrn", "800101-50234569x", 0, 15, "letter after is accepted"},
    {"validateSsnKrFrn", "800101-502345690", 0, 0, "digit after"},
    // Japan.
    {"validateSsnJp", "123456789018", 0, 12, "valid"},
    {"validateSsnJp", "123456780070", 0, 12, "r = 1 carries 0"},
    {"validateSsnJp", "123456780010", 0, 12, "r = 0 carries 0"},
    {"validateSsnJp", "123456789019", 0, 0, "wrong check digit"},
    {"validateSsnJp", "1234-5678-9018", 0, 0, "hyphens"},
    // India.
    {"validateSsnIn", "234123412346", 0, 12, "twelve digits"},
    {"validateSsnIn", "2341 2341 2346", 0, 14, "three groups"},
    {"validateSsnIn", "2341-2341-2346", 0, 0, "groups separated by hyphens"},
    {"validateSsnIn", "2341 23412346", 0, 0, "one blank only"},
    {"validateSsnIn", "234123412347", 0, 0, "Verhoeff fails"},
    // Taiwan.
    {"validateSsnTw", "A123456789", 0, 10, "valid"},
    {"validateSsnTw", "I123456781", 0, 10, "I has code 34"},
    {"validateSsnTw", "O223456784", 0, 10, "O has code 35"},
    {"validateSsnTw", "A123456789B", 0, 10, "letter after is accepted"},
    {"validateSsnTw", "A1234567890", 0, 0, "digit after"},
    {"validateSsnTw", "A323456783", 0, 0, "second character 3"},
    {"validateSsnTw", "a123456789", 0, 0, "lower-case letter"},
    {"validateSsnTw", "A123456788", 0, 0, "sum not divisible by 10"},
    // South Africa.
    {"validateIdZa", "8001015009087", 0, 13, "thirteen digits"},
    {"validateIdZa", "800101 5009 087", 0, 15, "three groups"},
    {"validateIdZa", "8001015003080", 0, 13, "D a multiple of 10 carries 0"},
    {"validateIdZa", "0001015009085", 0, 0, "first digit 0"},
    {"validateIdZa", "8013015009082", 0, 0, "month 13"},
    {"validateIdZa", "8001015009285", 0, 0, "digit 11 is 2"},
    {"validateIdZa", "8001015009088", 0, 0, "wrong check digit"},
    {"validateIdZa", "800101 5009087", 0, 0, "second blank missing"},
    // Thailand.
    {"validateIdTh", "1101700000010", 0, 13, "remainder 1 carries 0"},
    {"validateIdTh", "1101700000061", 0, 13, "remainder 0 carries 1"},
    {"validateIdTh", "1-1017-00000-01-0", 0, 17, "dashed"},
    {"validateIdTh", "9101700203056", 0, 13, "compact form may start with 9"},
    {"validateIdTh", "9-1017-00203-05-6", 0, 0, "dashed form starting with 9"},
    {"validateIdTh", "1001700203051", 0, 0, "compact form with second digit 0"},
    {"validateIdTh", "1901700203053", 0, 0, "compact form with second digit 9"},
    {"validateIdTh", "0101700203052", 0, 0, "first digit 0"},
    {"validateIdTh", "1101700000011", 0, 0, "wrong check digit"},
    // Kazakhstan.
    {"validateIdKz", "800101300125", 0, 12, "valid"},
    {"validateIdKz", "800101300706", 0, 12, "first remainder 10: second weights"},
    {"validateIdKz", "800101300720", 0, 0, "both remainders 10"},
    {"validateIdKz", "800101700120", 0, 0, "century digit 7"},
    {"validateIdKz", "960229100011", 0, 12, "29 February 1896"},
    {"validateIdKz", "960229300014", 0, 12, "29 February 1996"},
    {"validateIdKz", "970229300016", 0, 0, "29 February 1997"},
    {"validateIdKz", "240229500017", 0, 12, "29 February 2024"},
    {"validateIdKz", "000000000000", 0, 0, "first digit 0"},
    {"validateIdKz", "800101300126", 0, 0, "wrong check digit"},
    // Malaysia.
    {"validateIdMy", "800101-14-5678", 0, 14, "valid"},
    {"validateIdMy", "800101-00-5678", 0, 14, "place code 00"},
    {"validateIdMy", "800101-80-5678", 0, 0, "place code 80"},
    {"validateIdMy", "800101-17-5678", 0, 0, "place code 17"},
    {"validateIdMy", "800101-97-5678", 0, 0, "place code 97"},
    {"validateIdMy", "000229-14-1234", 0, 14, "29 February 2000"},
    {"validateIdMy", "010229-14-1234", 0, 0, "29 February 1901 and 2001"},
    {"validateIdMy", "800101145678", 0, 0, "without hyphens"},
    // Indonesia.
    {"validateIdId", "3201010501900001", 0, 16, "valid"},
    {"validateIdId", "3201014501900001", 0, 16, "day field 45 is the fifth"},
    {"validateIdId", "3201017201900001", 0, 0, "day field 72"},
    {"validateIdId", "3201010513900001", 0, 0, "month 13"},
    {"validateIdId", "3201012902000001", 0, 16, "29 February 2000"},
    {"validateIdId", "3201013002000001", 0, 0, "30 February"},
    {"validateIdId", "1001010501900001", 0, 0, "province 10"},
    {"validateIdId", "9401010501900001", 0, 16, "province 94"},
    // Israel.
    {"validateIdIl", "123456782", 0, 9, "Luhn"},
    {"validateIdIl", "123456783", 0, 0, "Luhn fails"},
    {"validateIdIl", "12345678", 0, 0, "eight digits"},
    // United Arab Emirates.
    {"validateIdAe", "784-1990-1234567-1", 0, 18, "valid"},
    {"validateIdAe", "784-1898-1234567-1", 0, 18, "year 1898"},
    {"validateIdAe", "784-1897-1234567-1", 0, 0, "year 1897"},
    {"validateIdAe", "784-2099-1234567-1", 0, 0, "year 2099"},
    {"validateIdAe", "785-1990-1234567-1", 0, 0, "not 784"},
    {"validateIdAe", "784199012345671", 0, 0, "without hyphens"},
    // Singapore.
    {"validateIdSg", "S1234567D", 0, 9, "S row"},
    {"validateIdSg", "T1234567J", 0, 9, "T adds 4"},
    {"validateIdSg", "F1234567N", 0, 9, "F row"},
    {"validateIdSg", "G1234567X", 0, 9, "G adds 4, F row"},
    {"validateIdSg", "s1234567d", 0, 9, "lower-case letters"},
    {"validateIdSg", "S1234567E", 0, 0, "wrong check letter"},
    {"validateIdSg", "A1234567D", 0, 0, "first letter A"},
    {"validateIdSg", "S12345678", 0, 0, "digit in place of the check letter"},
    // Mainland China.
    {"validateIdCn", "11010519491231002X", 0, 18, "check X"},
    {"validateIdCn", "11010519491231002x", 0, 0, "lower-case x"},
    {"validateIdCn", "110105194712310025", 0, 0, "year 1947"},
    {"validateIdCn", "110105206812310028", 0, 18, "year 2068"},
    {"validateIdCn", "110105206912310025", 0, 0, "year 2069"},
    {"validateIdCn", "110105194913310021", 0, 0, "month 13"},
    {"validateIdCn", "110105194902310026", 0, 18, "31 February: no calendar test"},
    {"validateIdCn", "110105194912310021", 0, 0, "wrong check digit"},
    // Macao.
    {"validateIdMo", "1234567(8)", 0, 10, "first digit 1"},
    {"validateIdMo", "5234567(0)", 0, 10, "first digit 5"},
    {"validateIdMo", "7234567(0)", 0, 10, "first digit 7"},
    {"validateIdMo", "2234567(8)", 0, 0, "first digit 2"},
    {"validateIdMo", "1234567-8", 0, 0, "no brackets"},
    // Hong Kong.
    {"validateIdHk", "A123456(3)", 0, 10, "one letter"},
    {"validateIdHk", "C123450(A)", 0, 10, "check character A"},
    {"validateIdHk", "AB987654(3)", 0, 11, "two letters"},
    {"validateIdHk", "CA123456(A)", 0, 11, "two letters, check A"},
    {"validateIdHk", "XA123456(8)", 0, 0, "first of two letters X"},
    {"validateIdHk", "A1234567(8)", 0, 11, "the second of two leading bytes is not tested"},
    {"validateIdHk", "A123456(4)", 0, 0, "sum not divisible by 11"},
    {"validateIdHk", "a123456(3)", 0, 0, "lower-case letter"},
    {"validateIdHk", "A123456(a)", 0, 0, "lower-case check"},
    {"validateIdHk", "A123456 3", 0, 0, "no brackets"},
};

// A refused row should have one fault only. The Chinese rows for 1947 and 2069 have weighted sums
// of 161 and 172, which both leave 7 modulo 11 and call for the 5 they end in, so the year alone
// refuses them. Kazakhstan has a two-step check: 80010130070 weighted by 1 to 11 sums to 109,
// remainder 10, so the second weights, 3 to 11 and then 1 and 2, give 72 and remainder 6, the last
// digit. With 80010130072 both remainders are 10, so no check digit can fit.
TEST(AsiaAfricaOceaniaIdValidators, Cases) {
    expectCases(kCases);
}

// The contract check gets the full table, refused rows and rows with trailing bytes included, so a
// new row has to hold here as well as in Cases. Hong Kong is easy to get wrong when adding one:
// with a single letter the missing first place adds 36 * 9 = 324, so A123456(3) sums to 324 + 80 +
// 77 + 3 = 484 = 44 * 11.
TEST(AsiaAfricaOceaniaIdValidators, Contract) {
    expectFamilyContract(cap::asiaAfricaOceaniaIdValidators(), kCases);
}

}  // namespace
