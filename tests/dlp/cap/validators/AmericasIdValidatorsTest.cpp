/*
 * Runs identity-number validators for countries of the Americas against one table of sample texts.
 * A row names its validator by string, gives the text and a flag, and states how many bytes must
 * match, 0 meaning that the text is refused. Both tests read the same table, one for the result of
 * each row and one together with the whole validator family, so a row added for either reaches the
 * other.
 */
#include "dlp/cap/validators/AmericasIdValidators.h"

#include <gtest/gtest.h>

#include "ValidatorTestUtil.h"

using kvx::test::expectCases;
using kvx::test::expectFamilyContract;
using kvx::test::ValidatorCase;

namespace {

// The length covers the number alone: "123-45-6789A" has 12 bytes and yields 11. For validateSsnUs
// flag 0 takes the hyphenated form and flag 1 the compact one, and the wrong flag gives 0; the
// other validators here are run with 0 only. Chile shows how a check character comes about:
// 12531905, weighted from the right by 2 to 7 and then 2 and 3, sums to 111, which leaves 1 modulo
// 11, and 11 - 1 = 10 is written K. 12531913 sums to 110, which leaves 0, and 11 is written 0.
const std::vector<ValidatorCase> kCases = {
    // United States.
    {"validateSsnUs", "123-45-6789", 0, 11, "with hyphens"},
    {"validateSsnUs", "123456789", 1, 9, "compact"},
    {"validateSsnUs", "123-45-6789A", 0, 11, "letter after is accepted"},
    {"validateSsnUs", "123-45-6789-", 0, 11, "hyphen after is accepted"},
    {"validateSsnUs", "123-45-67890", 0, 0, "digit after"},
    {"validateSsnUs", "899-99-9999", 0, 11, "highest area"},
    {"validateSsnUs", "666-12-3456", 0, 0, "area 666"},
    {"validateSsnUs", "000-12-3456", 0, 0, "area 000"},
    {"validateSsnUs", "900-12-3456", 0, 0, "area 900"},
    {"validateSsnUs", "123-00-4567", 0, 0, "group 00"},
    {"validateSsnUs", "123-45-0000", 0, 0, "serial 0000"},
    {"validateSsnUs", "123456789", 0, 0, "compact text with flag 0"},
    {"validateSsnUs", "123-45-6789", 1, 0, "hyphens with flag 1"},
    // Canada.
    {"validateSsnCa", "046 454 286", 0, 11, "blanks"},
    {"validateSsnCa", "046-454-286", 0, 11, "hyphens"},
    {"validateSsnCa", "046-454 286", 0, 0, "mixed separators"},
    {"validateSsnCa", "846 454 288", 0, 0, "Luhn-valid, first digit 8"},
    {"validateSsnCa", "046 454 287", 0, 0, "Luhn fails"},
    {"validateSsnCa", "046454286", 0, 0, "no separators"},
    // Brazil.
    {"validateIdBr", "390.533.447-05", 0, 14, "dotted"},
    {"validateIdBr", "39053344705", 0, 11, "eleven digits"},
    {"validateIdBr", "390.533.447 05", 0, 0, "blank in place of the hyphen"},
    {"validateIdBr", "390.533.447-06", 0, 0, "wrong second check digit"},
    {"validateIdBr", "390.533.447-15", 0, 0, "wrong first check digit"},
    // Peru.
    {"validateIdPe", "101174102", 0, 9, "digit check"},
    {"validateIdPe", "10117410-2", 0, 10, "hyphen"},
    {"validateIdPe", "10117410G", 0, 9, "letter check"},
    {"validateIdPe", "10117410<G", 0, 10, "machine-readable filler"},
    {"validateIdPe", "101174005", 0, 9, "i = 10 carries 5"},
    {"validateIdPe", "10117400J", 0, 9, "i = 10 carries J"},
    {"validateIdPe", "10117410g", 0, 0, "lower-case letter"},
    {"validateIdPe", "10117410-3", 0, 0, "wrong digit"},
    {"validateIdPe", "10117410", 0, 0, "check character missing"},
    // Chile.
    {"validateIdCl", "12.531.909-2", 0, 12, "digit check"},
    {"validateIdCl", "12.531.905-K", 0, 12, "v = 10 is K"},
    {"validateIdCl", "12.531.905-k", 0, 0, "lower-case k"},
    {"validateIdCl", "12.531.913-0", 0, 12, "v = 11 is 0"},
    {"validateIdCl", "02.531.909-2", 0, 0, "first digit 0"},
    {"validateIdCl", "12531909-2", 0, 0, "no dots"},
    // Mexico.
    {"validateIdMx", "HEGG560427MVZRRL04", 0, 18, "check over the 37-symbol alphabet"},
    {"validateIdMx", "HEGG560427MVZRRL06", 0, 0, "check over an alphabet without the letter after N"},
    {"validateIdMx", "BOXW310820HNERXN09", 0, 18, "valid"},
    {"validateIdMx", "HEGG000229MVZRRL06", 0, 18, "29 February of year 00"},
    {"validateIdMx", "HEGG560431MVZRRL08", 0, 0, "31 April"},
    {"validateIdMx", "HEGG560427XVZRRL08", 0, 0, "sex letter X"},
    {"validateIdMx", "HEGG560427MVZRRL0A", 0, 0, "letter as check digit"},
    // Ecuador.
    {"validateIdEc", "1714307103", 0, 10, "valid"},
    {"validateIdEc", "1014307100", 0, 10, "sum a multiple of 10 carries 0"},
    {"validateIdEc", "2514307103", 0, 0, "province 25"},
    {"validateIdEc", "1764307102", 0, 0, "third digit 6"},
    {"validateIdEc", "1714307104", 0, 0, "wrong check digit"},
    // Argentina.
    {"validateIdAr", "20 123 456", 0, 10, "two blanks"},
    {"validateIdAr", "20 123456", 0, 9, "blank after two digits"},
    {"validateIdAr", "20123 456", 0, 9, "blank after five digits"},
    {"validateIdAr", "20123456", 0, 8, "eight digits"},
    {"validateIdAr", "2012345", 0, 0, "seven digits"},
    {"validateIdAr", "20 12 3456", 0, 0, "blank in the wrong place"},
    {"validateIdAr", "20.123.456", 0, 0, "dots"},
};

// A refusal proves a rule only if the rest of the text is right: 846 454 288 has the Luhn sum 60,
// so its first digit 8 is what refuses it.
TEST(AmericasIdValidators, Cases) {
    expectCases(kCases);
}

TEST(AmericasIdValidators, Contract) {
    expectFamilyContract(cap::americasIdValidators(), kCases);
}

}  // namespace
