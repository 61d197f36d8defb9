#include "dlp/cap/validators/HealthBankValidators.h"

#include <gtest/gtest.h>

#include <string>

#include "ValidatorTestUtil.h"

using kvx::test::expectCases;
using kvx::test::expectFamilyContract;
using kvx::test::ValidatorCase;

namespace {

const std::vector<ValidatorCase> kCases = {
    // Korea.
    {"validateHealthInsuranceKr", "1-2345678901", 0, 12, "valid"},
    {"validateHealthInsuranceKr", "9-0000000000", 0, 12, "first digit 9"},
    {"validateHealthInsuranceKr", "4-2345678901", 0, 0, "first digit 4"},
    {"validateHealthInsuranceKr", "0-2345678901", 0, 0, "first digit 0"},
    {"validateHealthInsuranceKr", "12345678901", 0, 0, "no hyphen"},
    {"validateHealthInsuranceKr", "1-234567890", 0, 0, "nine digits after the hyphen"},
    // Canada, Ontario-style: Luhn over ten digits.
    {"validateHealthInsuranceCa", "1234567897", 0, 10, "valid"},
    {"validateHealthInsuranceCa", "9100000000", 0, 10, "check digit 0"},
    {"validateHealthInsuranceCa", "6000000007", 0, 10, "doubled 6 scores 3"},
    {"validateHealthInsuranceCa", "6000000008", 0, 0, "doubled 6 scored as 12"},
    {"validateHealthInsuranceCa", "1234567898", 0, 0, "wrong check digit"},
    {"validateHealthInsuranceCa", "123456789", 0, 0, "nine digits"},
    // Australia, Medicare: S = 170 for 2,1,2,3,4,5,6,7.
    {"validateHealthInsuranceAu", "212345670", 0, 9, "check digit 0"},
    {"validateHealthInsuranceAu", "612345674", 0, 9, "first digit 6"},
    {"validateHealthInsuranceAu", "712345675", 0, 0, "first digit 7"},
    {"validateHealthInsuranceAu", "112345678", 0, 0, "first digit 1"},
    {"validateHealthInsuranceAu", "212345671", 0, 0, "wrong check digit"},
    // United Kingdom, NHS.
    {"validateHealthInsuranceGb", "9434765919", 0, 10, "valid"},
    {"validateHealthInsuranceGb", "1000000060", 0, 10, "remainder 0 gives 0"},
    {"validateHealthInsuranceGb", "0000000060", 0, 0, "remainder 1: no check digit"},
    {"validateHealthInsuranceGb", "0000000000", 0, 0, "weighted sum 0"},
    {"validateHealthInsuranceGb", "9434765918", 0, 0, "wrong check digit"},
    // United States bank account: routing number 021000021.
    {"validateBankAccountUs", "021000021 1234567", 0, 17, "seven account digits"},
    {"validateBankAccountUs", "0210000211234567", 0, 16, "no blank: one run"},
    {"validateBankAccountUs", "021000021\t1234567", 0, 17, "TAB"},
    {"validateBankAccountUs", "021000021 12345678901234567", 0, 27, "seventeen account digits"},
    {"validateBankAccountUs", "021000021 1234567, next", 0, 17, "comma after"},
    {"validateBankAccountUs", "021000021 123456", 0, 0, "six account digits"},
    {"validateBankAccountUs", "021000021 123456 more", 0, 0, "six account digits, then text"},
    {"validateBankAccountUs", "021000021 123456789012345678", 0, 0, "eighteen account digits"},
    {"validateBankAccountUs", "021000021  1234567", 0, 0, "two blanks"},
    {"validateBankAccountUs", "021000021-1234567", 0, 0, "hyphen"},
    {"validateBankAccountUs", "021000021 1234567-", 0, 0, "hyphen after"},
    {"validateBankAccountUs", "021000022 1234567", 0, 0, "routing check fails"},
    {"validateBankAccountUs", "120000003 1234567", 0, 17, "prefix 12"},
    {"validateBankAccountUs", "130000006 1234567", 0, 0, "prefix 13"},
    {"validateBankAccountUs", "200000004 1234567", 0, 0, "prefix 20"},
    {"validateBankAccountUs", "210000007 1234567", 0, 17, "prefix 21"},
    {"validateBankAccountUs", "320000007 1234567", 0, 17, "prefix 32"},
    {"validateBankAccountUs", "330000000 1234567", 0, 0, "prefix 33"},
    {"validateBankAccountUs", "600000002 1234567", 0, 0, "prefix 60"},
    {"validateBankAccountUs", "610000005 1234567", 0, 17, "prefix 61"},
    {"validateBankAccountUs", "790000006 1234567", 0, 17, "prefix 79"},
    {"validateBankAccountUs", "800000006 1234567", 0, 0, "prefix 80"},
    {"validateBankAccountUs", "810000009 1234567", 0, 17, "prefix 81"},
    {"validateBankAccountUs", "02100002 1234567", 0, 0, "eight routing digits"},
    // Canadian bank account: 0, institution code, no check digit.
    {"validateBankAccountCa", "000112345 1234567", 0, 17, "institution 00"},
    {"validateBankAccountCa", "0011234561234567", 0, 16, "institution 01, one run"},
    {"validateBankAccountCa", "003000000\t12345678901234567", 0, 27, "institution 03, TAB"},
    {"validateBankAccountCa", "011000000 1234567", 0, 17, "institution 11"},
    {"validateBankAccountCa", "027000000 1234567", 0, 17, "institution 27"},
    {"validateBankAccountCa", "035000000 1234567", 0, 17, "institution 35"},
    {"validateBankAccountCa", "054000000 1234567", 0, 17, "institution 54"},
    {"validateBankAccountCa", "062000000 1234567", 0, 17, "institution 62"},
    {"validateBankAccountCa", "089000000 1234567", 0, 17, "institution 89"},
    {"validateBankAccountCa", "002000000 1234567", 0, 0, "institution 02"},
    {"validateBankAccountCa", "013000000 1234567", 0, 0, "institution 13"},
    {"validateBankAccountCa", "020000000 1234567", 0, 0, "institution 20"},
    {"validateBankAccountCa", "036000000 1234567", 0, 0, "institution 36"},
    {"validateBankAccountCa", "040000000 1234567", 0, 0, "institution 4x"},
    {"validateBankAccountCa", "051000000 1234567", 0, 0, "institution 51"},
    {"validateBankAccountCa", "063000000 1234567", 0, 0, "institution 63"},
    {"validateBankAccountCa", "070000000 1234567", 0, 0, "institution 7x"},
    {"validateBankAccountCa", "085000000 1234567", 0, 0, "institution 85"},
    {"validateBankAccountCa", "090000000 1234567", 0, 0, "institution 9x"},
    {"validateBankAccountCa", "100000000 1234567", 0, 0, "no leading 0"},
    {"validateBankAccountCa", "000112345 123456", 0, 0, "six account digits"},
    {"validateBankAccountCa", "000112345 123456789012345678", 0, 0, "eighteen account digits"},
};

// Whole matches whose account number is at its longest: one more digit
// would be an eighteenth.
const std::vector<ValidatorCase> kContractSamples = {
    {"validateHealthInsuranceKr", "1-2345678901", 0, 12, ""},
    {"validateHealthInsuranceCa", "1234567897", 0, 10, ""},
    {"validateHealthInsuranceAu", "212345670", 0, 9, ""},
    {"validateHealthInsuranceGb", "9434765919", 0, 10, ""},
    {"validateBankAccountUs", "021000021 12345678901234567", 0, 27, ""},
    {"validateBankAccountUs", "02100002112345678901234567", 0, 26, ""},
    {"validateBankAccountCa", "003000000\t12345678901234567", 0, 27, ""},
};

TEST(HealthBankValidators, Cases) {
    expectCases(kCases);
}

TEST(HealthBankValidators, Contract) {
    expectFamilyContract(cap::healthBankValidators(), kContractSamples);
}

}  // namespace
