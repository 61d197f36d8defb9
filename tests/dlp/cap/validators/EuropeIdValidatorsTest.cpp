/*
 * Tests the European identity number validators with a table of texts and the match length
 * expected for each, 0 standing for a refusal. The table goes to one helper by itself and to
 * another together with the family from europeIdValidators, so a single sample serves both the
 * format rules and the common contract. The last test looks at the registry instead, where two
 * countries have rows of their own but use one function.
 */
#include "dlp/cap/validators/EuropeIdValidators.h"

#include <gtest/gtest.h>

#include "ValidatorTestUtil.h"

using kvx::test::expectCases;
using kvx::test::expectFamilyContract;
using kvx::test::ValidatorCase;

namespace {

// Many refused rows isolate one rule. For Turkey, 12345678950 has tenth digit 5 from (7 x 25 - 20)
// mod 10 and eleventh digit 0 from the sum 50 of the first ten. Date fields may carry an offset:
// Bulgarian month 42 is February 2006 and 25 is May 1806, Icelandic day 52 is 12. Remainders have
// special cases too: the Estonian 37605030064 leaves 10 with the first weights, so a second set
// decides and gives 4. In Latvia the test for digit runs comes before the 32 prefix, so
// 32000012345 is refused.
const std::vector<ValidatorCase> kCases = {
    // Germany.
    {"validateIdDeNew", "T220001293", 0, 10, "letter first"},
    {"validateIdDeNew", "1220001297", 0, 0, "digits only"},
    {"validateIdDeNew", "T220001294", 0, 0, "wrong check digit"},
    {"validateIdDeNew", "t220001293", 0, 0, "lower-case letter"},
    {"validateIdDeOld", "1234567897", 0, 10, "valid"},
    {"validateIdDeOld", "0000000000", 0, 0, "weighted sum 0"},
    {"validateIdDeOld", "1234567898", 0, 0, "wrong check digit"},
    // Poland.
    {"validateIdPl", "ABA300000", 0, 9, "check digit is the fourth character"},
    {"validateIdPl", "ABA300001", 0, 0, "wrong sum"},
    {"validateIdPl", "AB1300000", 0, 0, "digit among the letters"},
    // Turkey.
    {"validateIdTr", "12345678950", 0, 11, "valid"},
    {"validateIdTr", "02345678982", 0, 0, "first digit 0"},
    {"validateIdTr", "12345678951", 0, 0, "wrong eleventh digit"},
    {"validateIdTr", "12345678940", 0, 0, "wrong tenth digit"},
    // Former Yugoslavia.
    {"validateIdYu", "0101006500006", 0, 13, "year 006"},
    {"validateIdYu", "0101990000000", 0, 13, "m = 11 carries 0"},
    {"validateIdYu", "0101101500013", 0, 0, "year 101"},
    {"validateIdYu", "0113990500001", 0, 0, "month 13"},
    // Bulgaria.
    {"validateIdBg", "7523169263", 0, 10, "valid"},
    {"validateIdBg", "0642151239", 0, 10, "month field 42: February 2006"},
    {"validateIdBg", "0625151238", 0, 10, "month field 25: May 1806"},
    {"validateIdBg", "7502300013", 0, 0, "30 February"},
    // Croatia.
    {"validateIdHr", "33392005961", 0, 11, "valid"},
    {"validateIdHr", "33392005962", 0, 0, "wrong check digit"},
    // Estonia and Lithuania.
    {"validateIdEeLt", "37605030299", 0, 11, "Estonian"},
    {"validateIdEeLt", "33309240064", 0, 11, "Lithuanian"},
    {"validateIdEeLt", "37605030064", 0, 11, "first remainder 10: second weights"},
    {"validateIdEeLt", "87605030293", 0, 0, "first digit 8"},
    {"validateIdEeLt", "37613030299", 0, 0, "month 13"},
    // Iceland.
    {"validateIdIs", "1201743399", 0, 10, "ten digits"},
    {"validateIdIs", "120174-3399", 0, 11, "with hyphen"},
    {"validateIdIs", "1201740109", 0, 10, "remainder 0 carries 0"},
    {"validateIdIs", "1201740709", 0, 0, "remainder 1 never matches"},
    {"validateIdIs", "5201743389", 0, 10, "day field 52 stands for 12"},
    {"validateIdIs", "1201743398", 0, 0, "century digit 8"},
    {"validateIdIs", "120174 3399", 0, 0, "blank in place of the hyphen"},
    // Portugal.
    {"validateIdPt", "000000000ZZ4", 0, 12, "compact"},
    {"validateIdPt", "00000000 0 ZZ4", 0, 14, "two blanks"},
    {"validateIdPt", "00000000-0ZZ4", 0, 13, "one hyphen"},
    {"validateIdPt", "123456789ZZ1", 0, 12, "letters weigh 35"},
    {"validateIdPt", "000000000zz4", 0, 0, "lower-case letters"},
    {"validateIdPt", "000000000ZZ5", 0, 0, "wrong check digit"},
    {"validateIdPt", "00000000  0ZZ4", 0, 0, "two separators in a row"},
    // Latvia.
    {"validateIdLv", "161175-19997", 0, 12, "with hyphen"},
    {"validateIdLv", "16117519997", 0, 11, "eleven digits"},
    {"validateIdLv", "329517-48261", 0, 12, "32 prefix: no date or check"},
    {"validateIdLv", "23456789999", 0, 0, "rising run"},
    {"validateIdLv", "32000012345", 0, 0, "rising run beats the 32 prefix"},
    {"validateIdLv", "98765432100", 0, 0, "falling run"},
    {"validateIdLv", "12121212345", 0, 0, "run repeating every second digit"},
    {"validateIdLv", "12312312312", 0, 0, "run repeating every third digit"},
    {"validateIdLv", "16117510010", 0, 0, "remainder that needs 10"},
    {"validateIdLv", "31027519999", 0, 0, "31 February"},
    // Finland.
    {"validateIdFi", "131052-308T", 0, 11, "valid"},
    {"validateIdFi", "290200A1239", 0, 11, "29 February 2000"},
    {"validateIdFi", "290200-1239", 0, 0, "29 February 1900"},
    {"validateIdFi", "131052-308t", 0, 0, "lower-case control"},
    {"validateIdFi", "131052B308T", 0, 0, "unknown century sign"},
    // Czech Republic.
    {"validateIdCz", "710319/2745", 0, 11, "valid"},
    {"validateIdCz", "715319/0000", 0, 11, "month field above 50"},
    {"validateIdCz", "000229/0002", 0, 11, "29 February of year 00"},
    {"validateIdCz", "710319/2746", 0, 0, "not divisible by 11"},
    {"validateIdCz", "7103192745", 0, 0, "no slash"},
    // Belgium.
    {"validateIdBe", "591-0123456-77", 0, 14, "full ten-digit value"},
    {"validateIdBe", "591-0123476-00", 0, 14, "remainder 0 written 00"},
    {"validateIdBe", "591-0123456-78", 0, 0, "wrong remainder"},
    // Denmark.
    {"validateIdDk", "211062-5629", 0, 11, "valid"},
    {"validateIdDk", "290200-1234", 0, 11, "year 00 tried as 2000"},
    {"validateIdDk", "290201-1234", 0, 0, "29 February 1901 and 2001"},
    {"validateIdDk", "011062-5629", 0, 0, "first digit 0"},
    {"validateIdDk", "2110625629", 0, 0, "no hyphen"},
    // France.
    {"validateIdFr", "880692310285", 0, 12, "digits"},
    {"validateIdFr", "8806ab312345", 0, 12, "letters of either case"},
    {"validateIdFr", "881392310285", 0, 0, "characters 3-4 are 13"},
    {"validateIdFr", "8806a-312345", 0, 0, "hyphen in the middle"},
    // Italy.
    {"validateIdIt", "RCCMNL83S18D969H", 0, 16, "valid"},
    {"validateIdIt", "CNTCHR83T41D969D", 0, 16, "day plus 40"},
    {"validateIdIt", "RCCMNL83F18D969I", 0, 0, "month letter F"},
    {"validateIdIt", "RCCMNL83S32D969V", 0, 0, "day 32"},
    {"validateIdIt", "RCCMNL83S18D96LQ", 0, 0, "letter in place of a digit"},
    {"validateIdIt", "RCCMNL83S18D969A", 0, 0, "wrong check letter"},
    // Albania.
    {"validateIdAl", "J55515012A", 0, 10, "month field 55: May 1995"},
    {"validateIdAl", "J00501501K", 0, 10, "letter first"},
    {"validateIdAl", "500101123S", 0, 10, "digit first: 1850"},
    {"validateIdAl", "J01301501K", 0, 0, "month 13"},
    {"validateIdAl", "J55515012B", 0, 0, "wrong letter"},
    // Norway.
    {"validateIdNo", "15108695088", 0, 11, "valid"},
    {"validateIdNo", "01014560013", 0, 0, "individual 600 with year 45"},
    {"validateIdNo", "01018560026", 0, 11, "individual 600 with year 85: 1885"},
    {"validateIdNo", "15108695089", 0, 0, "wrong second check digit"},
};

// Lengths count separators inside the number: the Icelandic 1201743399 matches 10 bytes and
// 120174-3399 matches 11.
TEST(EuropeIdValidators, Cases) {
    expectCases(kCases);
}

// Unlike the licence formats, the whole table can be passed on unfiltered, refused rows included.
// Keep that in mind when adding a format whose match could grow with further digits.
TEST(EuropeIdValidators, Contract) {
    expectFamilyContract(cap::europeIdValidators(), kCases);
}

// The two countries share a number format, so one function serves both, yet callers must still be
// able to tell them apart by type id. Merging the two rows would break that, and splitting the
// function would let the rules drift apart.
TEST(EuropeIdValidators, EstoniaAndLithuaniaShareOneValidator) {
    // Each array has a spare slot so that a second row under the same identifier can be seen in
    // the count.
    const cap::ValidatorInfo* ee[2];
    const cap::ValidatorInfo* lt[2];
    // Both counts are asserted fatally before element 0 of either array is read, since an
    // identifier without a row would leave nothing to read.
    ASSERT_EQ(1u, cap::findValidators("id/ee", ee, 2));
    ASSERT_EQ(1u, cap::findValidators("id/lt", lt, 2));
    // Equal function pointers prove the sharing. The ids below must stay different, 45 for id/ee
    // and 46 for id/lt, because they are what distinguishes the two results.
    EXPECT_EQ(ee[0]->validate, lt[0]->validate);
    EXPECT_EQ(45, ee[0]->typeId);
    EXPECT_EQ(46, lt[0]->typeId);
}

}  // namespace
