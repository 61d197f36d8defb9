#include "dlp/cap/validators/VatValidators.h"

#include <gtest/gtest.h>

#include "ValidatorTestUtil.h"

using kvx::test::expectCases;
using kvx::test::expectFamilyContract;
using kvx::test::ValidatorCase;

namespace {

const std::vector<ValidatorCase> kCases = {
    // Italy.
    {"validateVatIt", "IT00743110157", 0, 13, "valid"},
    {"validateVatIt", "IT 00743110157", 0, 14, "blank after the prefix"},
    {"validateVatIt", "IT00000000000", 0, 0, "eleven zeros"},
    {"validateVatIt", "IT00000000018", 0, 0, "company number 0"},
    {"validateVatIt", "IT12345671007", 0, 13, "office 100"},
    {"validateVatIt", "IT12345671106", 0, 0, "office 110"},
    {"validateVatIt", "IT12345671205", 0, 13, "office 120"},
    {"validateVatIt", "IT12345671213", 0, 13, "office 121"},
    {"validateVatIt", "IT00743110158", 0, 0, "Luhn fails"},
    {"validateVatIt", "IT  00743110157", 0, 0, "two blanks"},
    {"validateVatIt", "IT-00743110157", 0, 0, "hyphen after the prefix"},
    {"validateVatIt", "it00743110157", 0, 0, "lower-case prefix"},
    {"validateVatIt", "00743110157", 0, 0, "no prefix"},
    // Greece.
    {"validateVatGr", "EL094259216", 0, 11, "valid"},
    {"validateVatGr", "EL 094259216", 0, 12, "blank after the prefix"},
    {"validateVatGr", "GR094259216", 0, 0, "prefix GR"},
    {"validateVatGr", "EL094259217", 0, 0, "wrong check digit"},
    {"validateVatGr", "EL000000000", 0, 0, "sum 0"},
    // Finland.
    {"validateVatFi", "FI20774740", 0, 10, "valid"},
    {"validateVatFi", "FI 20774740", 0, 11, "blank after the prefix"},
    {"validateVatFi", "FI20774070", 0, 10, "r = 0 carries 0"},
    {"validateVatFi", "FI20774020", 0, 0, "r = 1: no valid number (0)"},
    {"validateVatFi", "FI20774021", 0, 0, "r = 1: no valid number (1)"},
    {"validateVatFi", "FI00000000", 0, 0, "sum 0"},
    {"validateVatFi", "FI20774741", 0, 0, "wrong check digit"},
    // Luxembourg.
    {"validateVatLu", "LU15027442", 0, 10, "valid"},
    {"validateVatLu", "LU 15027442", 0, 11, "blank after the prefix"},
    {"validateVatLu", "LU15027443", 0, 0, "wrong check digits"},
    // Ireland.
    {"validateVatIe", "IE6433435F", 0, 10, "valid"},
    {"validateVatIe", "IE 6433435F", 0, 11, "blank after the prefix"},
    {"validateVatIe", "IE6433415W", 0, 10, "S mod 23 = 0 gives W"},
    {"validateVatIe", "IE6433435G", 0, 0, "wrong letter"},
    {"validateVatIe", "IE6433435f", 0, 0, "lower-case letter"},
    {"validateVatIe", "IE6433435FA", 0, 0, "two final letters"},
    {"validateVatIe", "IE8Z49289F", 0, 0, "old form with a letter second"},
    {"validateVatIe", "IE0000000W", 0, 0, "sum 0"},
    // Slovenia.
    {"validateVatSi", "SI50223054", 0, 10, "valid"},
    {"validateVatSi", "SI 50223054", 0, 11, "blank after the prefix"},
    {"validateVatSi", "SI50223020", 0, 10, "r = 1 carries 0"},
    {"validateVatSi", "SI50223011", 0, 10, "r = 10 carries 1"},
    {"validateVatSi", "SI50223070", 0, 0, "r = 0: no valid number (0)"},
    {"validateVatSi", "SI50223071", 0, 0, "r = 0: no valid number (1)"},
    {"validateVatSi", "SI50223055", 0, 0, "wrong check digit"},
    // Germany.
    {"validateVatDe", "DE136695976", 0, 11, "valid"},
    {"validateVatDe", "DE 136695976", 0, 12, "blank after the prefix"},
    {"validateVatDe", "DE-136695976", 0, 12, "hyphen after the prefix"},
    {"validateVatDe", "DE136695030", 0, 11, "final previous value 1 carries 0"},
    {"validateVatDe", "DE136695977", 0, 0, "wrong check digit"},
    {"validateVatDe", "de136695976", 0, 0, "lower-case prefix"},
    {"validateVatDe", "DE.136695976", 0, 0, "dot after the prefix"},
    // Poland.
    {"validateVatPl", "PL8567346215", 0, 12, "valid"},
    {"validateVatPl", "PL 8567346215", 0, 13, "blank after the prefix"},
    {"validateVatPl", "PL8567346050", 0, 0, "r = 10 (0)"},
    {"validateVatPl", "PL8567346051", 0, 0, "r = 10 (1)"},
    {"validateVatPl", "PL8567346216", 0, 0, "wrong check digit"},
    {"validateVatPl", "pl8567346215", 0, 0, "lower-case prefix"},
    // Spain.
    {"validateVatEs", "ESA58818501", 0, 11, "prefix"},
    {"validateVatEs", "ES A58818501", 0, 12, "prefix and blank"},
    {"validateVatEs", "A58818501", 0, 9, "no prefix"},
    {"validateVatEs", "esP1234567d", 0, 11, "lower-case prefix and control letter"},
    {"validateVatEs", "eSp1234567D", 0, 11, "prefix letters of mixed case, lower-case body letter"},
    {"validateVatEs", "E12345674", 0, 9, "E without S is the body letter"},
    {"validateVatEs", "ES X1234567L", 0, 0, "body letter X"},
    {"validateVatEs", "ESK1234567D", 0, 0, "body letter K"},
    {"validateVatEs", "A69123453", 0, 0, "digits 69"},
    {"validateVatEs", "A89123459", 0, 0, "digits 89"},
    {"validateVatEs", "A79123451", 0, 9, "digits 79"},
    {"validateVatEs", "P12345674", 0, 0, "P with a digit control"},
    {"validateVatEs", "R12345674", 0, 0, "R with a digit control"},
    {"validateVatEs", "N12345674", 0, 9, "N with a digit control"},
    {"validateVatEs", "N1234567D", 0, 9, "N with a letter control"},
    {"validateVatEs", "R1234567D", 0, 9, "R with a letter control"},
    {"validateVatEs", "A5881850A", 0, 0, "A with a letter control"},
    {"validateVatEs", "N0012345E", 0, 9, "digits 00 take either here"},
    {"validateVatEs", "N00123455", 0, 9, "digits 00 take either here (digit)"},
    {"validateVatEs", "ESA58818502", 0, 0, "wrong control digit"},
    {"validateVatEs", "ES  A58818501", 0, 0, "two blanks"},
};

TEST(VatValidators, Cases) {
    expectCases(kCases);
}

TEST(VatValidators, Contract) {
    expectFamilyContract(cap::vatValidators(), kCases);
}

}  // namespace
