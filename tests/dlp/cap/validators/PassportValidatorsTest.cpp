#include "dlp/cap/validators/PassportValidators.h"

#include <gtest/gtest.h>

#include "ValidatorTestUtil.h"

using kvx::test::expectCases;
using kvx::test::expectFamilyContract;
using kvx::test::ValidatorCase;

namespace {

const std::vector<ValidatorCase> kCases = {
    // Japan.
    {"validatePassportJp", "TK1234567", 0, 9, "T"},
    {"validatePassportJp", "MZ1234567", 0, 9, "M"},
    {"validatePassportJp", "tk1234567", 0, 9, "lower case"},
    {"validatePassportJp", "XK1234567", 0, 0, "first letter X"},
    {"validatePassportJp", "T11234567", 0, 0, "digit second"},
    {"validatePassportJp", "TK123456", 0, 0, "six digits"},
    // China.
    {"validatePassportCn", "P1234567", 0, 8, "P and seven digits"},
    {"validatePassportCn", "p1234567", 0, 8, "lower-case p"},
    {"validatePassportCn", "E12345678", 0, 9, "E and eight digits"},
    {"validatePassportCn", "d12345678", 0, 9, "lower-case d"},
    {"validatePassportCn", "G12345678", 0, 9, "G"},
    {"validatePassportCn", "S12345678", 0, 9, "S"},
    {"validatePassportCn", "E1234567", 0, 0, "E and seven digits"},
    {"validatePassportCn", "P12345678", 0, 0, "P and eight digits"},
    {"validatePassportCn", "A12345678", 0, 0, "letter A"},
    // Macao.
    {"validatePassportMo", "MA1234567", 0, 9, "valid"},
    {"validatePassportMo", "ma1234567", 0, 9, "lower case"},
    {"validatePassportMo", "MB1234567", 0, 0, "second letter B"},
    {"validatePassportMo", "AM1234567", 0, 0, "letters swapped"},
    // Hong Kong.
    {"validatePassportHk", "K12345678", 0, 9, "valid"},
    {"validatePassportHk", "k12345678", 0, 9, "lower case"},
    {"validatePassportHk", "H12345678", 0, 0, "letter H"},
    {"validatePassportHk", "K1234567", 0, 0, "seven digits"},
    // United Kingdom.
    {"validatePassportGb", "123456789", 0, 9, "nine digits"},
    {"validatePassportGb", "12345678", 0, 0, "eight digits"},
    {"validatePassportGb", "12345678A", 0, 0, "letter last"},
    {"validatePassportGb", "123456789-", 0, 0, "hyphen after"},
    // France.
    {"validatePassportFr", "12AB34567", 0, 9, "valid"},
    {"validatePassportFr", "12ab34567", 0, 9, "lower-case letters"},
    {"validatePassportFr", "1AB234567", 0, 0, "one digit first"},
    {"validatePassportFr", "12A134567", 0, 0, "one letter"},
    // Finland.
    {"validatePassportFi", "XP1234567", 0, 9, "valid"},
    {"validatePassportFi", "xp1234567", 0, 9, "lower case"},
    {"validatePassportFi", "X11234567", 0, 0, "one letter"},
    // Ireland.
    {"validatePassportIe", "PA1234567", 0, 9, "valid"},
    {"validatePassportIe", "pa1234567", 0, 0, "lower case"},
    {"validatePassportIe", "PA123456", 0, 0, "six digits"},
    // Canada.
    {"validatePassportCa", "AB1234564", 0, 9, "valid"},
    {"validatePassportCa", "AB1234565", 0, 0, "check digit off by one"},
    {"validatePassportCa", "AB1234563", 0, 0, "check digit off by one, down"},
    {"validatePassportCa", "ab1234564", 0, 0, "lower case"},
    {"validatePassportCa", "BA1234564", 0, 0, "letters swapped"},
    // Germany.
    {"validatePassportDe", "C01X00T47", 0, 9, "valid"},
    {"validatePassportDe", "Z12345678", 0, 9, "Z and digits"},
    {"validatePassportDe", "I12345678", 0, 9, "I first"},
    {"validatePassportDe", "CFGHJKLMN", 0, 9, "letters only"},
    {"validatePassportDe", "A01X00T47", 0, 0, "starting with A"},
    {"validatePassportDe", "B01X00T47", 0, 0, "starting with B"},
    {"validatePassportDe", "C01A00T47", 0, 0, "vowel A"},
    {"validatePassportDe", "C01X00T4E", 0, 0, "vowel E last"},
    {"validatePassportDe", "C01X00U47", 0, 0, "vowel U"},
    {"validatePassportDe", "CB1234567", 0, 0, "letter B"},
    {"validatePassportDe", "C000XT147", 0, 0, "three zeros"},
    {"validatePassportDe", "C1234X000", 0, 0, "three zeros last"},
    {"validatePassportDe", "C00X00T47", 0, 9, "two zeros twice"},
    {"validatePassportDe", "c01x00t47", 0, 0, "lower case"},
    // Australia.
    {"validatePassportAu", "N1234567", 0, 8, "N"},
    {"validatePassportAu", "n1234567", 0, 8, "lower-case n"},
    {"validatePassportAu", "X1234567", 0, 8, "X"},
    {"validatePassportAu", "D1234567", 0, 0, "D"},
    {"validatePassportAu", "N12345678", 0, 0, "eight digits"},
};

TEST(PassportValidators, Cases) {
    expectCases(kCases);
}

TEST(PassportValidators, Contract) {
    expectFamilyContract(cap::passportValidators(), kCases);
}

}  // namespace
