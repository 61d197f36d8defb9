/*
 * Checks the tax number validators against a table of candidates with known verdicts, a verdict
 * being the number of bytes accepted, or 0. The table feeds two tests: one compares the verdicts,
 * the other hands the rows to the checks shared by the validator families. The shorter Bulgarian
 * forms have a narrower rule for what may follow them, so they leave the second test and get their
 * own, which builds its candidates from a valid number. The last test calls the Spanish control
 * functions directly, with digit values instead of a candidate string.
 */
#include "dlp/cap/validators/TaxIdValidators.h"

#include <gtest/gtest.h>

#include <string>

#include "ValidatorTestUtil.h"

using kvx::test::expectCases;
using kvx::test::expectFamilyContract;
using kvx::test::ValidatorCase;

namespace {

// The fourth value is the accepted length, which leaves out what follows the number: "175074752 x"
// gives 9. Many rejected rows break a single rule, so that the rule in the note is what rejects
// them. With weights 3, 7, 1 repeated, 130000006 sums to 3 + 21 + 6 = 30, divisible by 10, and
// fails for prefix 13 alone; keep this in mind when adding rows. Other rows pin special
// remainders: 2010007097 with weights 5432765432 sums to 89, 89 mod 11 = 1, and 11 - 1 = 10 is
// written as 0.
const std::vector<ValidatorCase> kCases = {
    // United States, routing-style number.
    {"validateTaxIdUs", "011000015", 0, 9, "valid"},
    {"validateTaxIdUs", "121000358", 0, 9, "valid, prefix 12"},
    {"validateTaxIdUs", "011000016", 0, 0, "sum not divisible by 10"},
    {"validateTaxIdUs", "130000006", 0, 0, "prefix 13"},
    {"validateTaxIdUs", "200000004", 0, 0, "prefix 20"},
    {"validateTaxIdUs", "210000007", 0, 9, "prefix 21"},
    {"validateTaxIdUs", "320000007", 0, 9, "prefix 32"},
    {"validateTaxIdUs", "330000000", 0, 0, "prefix 33"},
    {"validateTaxIdUs", "600000002", 0, 0, "prefix 60"},
    {"validateTaxIdUs", "610000005", 0, 9, "prefix 61"},
    {"validateTaxIdUs", "800000006", 0, 0, "prefix 80"},
    {"validateTaxIdUs", "810000009", 0, 9, "prefix 81"},
    // Securities-style identifier.
    {"validateTaxIdIntl", "037833100", 0, 9, "digits only"},
    {"validateTaxIdIntl", "38259P508", 0, 9, "with a letter"},
    {"validateTaxIdIntl", "ABCIEF120", 0, 9, "letters, check digit 0"},
    {"validateTaxIdIntl", "000000000", 0, 0, "nine zeros"},
    {"validateTaxIdIntl", "38259P509", 0, 0, "wrong check digit"},
    {"validateTaxIdIntl", "38259p508", 0, 0, "lower-case letter"},
    {"validateTaxIdIntl", "38259P50A", 0, 0, "letter as check digit"},
    // Italy.
    {"validateTaxIdIt", "RSSMRA85T10A562S", 0, 16, "valid"},
    {"validateTaxIdIt", "RSSMRA85Z10A562B", 0, 16, "month letter not tested"},
    {"validateTaxIdIt", "RSSMRA85T99A562U", 0, 16, "day not tested"},
    {"validateTaxIdIt", "BABABA85T10A562M", 0, 16, "A and B at odd positions count 1 and 0"},
    {"validateTaxIdIt", "RSSMRA85T10A562T", 0, 0, "wrong check letter"},
    {"validateTaxIdIt", "RSSMRA8RT10A562E", 0, 0, "letter in place of a digit"},
    {"validateTaxIdIt", "rssmra85t10a562s", 0, 0, "lower case"},
    // Peru.
    {"validateTaxIdPe", "20100070970", 0, 11, "remainder 1 carries 0"},
    {"validateTaxIdPe", "20100070091", 0, 11, "remainder 0 carries 1"},
    {"validateTaxIdPe", "2010007097-0", 0, 12, "hyphen before the check digit"},
    {"validateTaxIdPe", "16123456789", 0, 11, "kind 16"},
    {"validateTaxIdPe", "11123456787", 0, 0, "kind 11"},
    {"validateTaxIdPe", "20100070971", 0, 0, "wrong check digit"},
    {"validateTaxIdPe", "201000709-70", 0, 0, "hyphen in the wrong place"},
    // Ecuador.
    {"validateTaxIdEc", "1714307103001", 0, 13, "natural person"},
    {"validateTaxIdEc", "1714307104001", 0, 0, "natural person, identity card check fails"},
    {"validateTaxIdEc", "1714307103002", 0, 0, "natural person, establishment 002"},
    {"validateTaxIdEc", "1760001550001", 0, 13, "public body"},
    {"validateTaxIdEc", "1760001550002", 0, 0, "public body, establishment 0002"},
    {"validateTaxIdEc", "1760001551001", 0, 0, "public body, digit 10 not 0"},
    {"validateTaxIdEc", "1760001560001", 0, 0, "public body, wrong check digit"},
    {"validateTaxIdEc", "1792060346001", 0, 13, "private company"},
    {"validateTaxIdEc", "1792060347001", 0, 0, "private company, wrong check digit"},
    {"validateTaxIdEc", "1772060346001", 0, 0, "third digit 7"},
    {"validateTaxIdEc", "1782060346001", 0, 0, "third digit 8"},
    {"validateTaxIdEc", "2592060346001", 0, 0, "province 25"},
    // Australia.
    {"validateTaxIdAu", "123456782", 0, 9, "nine digits"},
    {"validateTaxIdAu", "123 456 782", 0, 11, "blanks after the third and sixth digits"},
    {"validateTaxIdAu", "123 456782", 0, 10, "blank after the third digit"},
    {"validateTaxIdAu", "123456 782", 0, 10, "blank after the sixth digit"},
    {"validateTaxIdAu", "12345679", 0, 8, "eight digits"},
    {"validateTaxIdAu", "123 456 79", 0, 10, "eight digits, two blanks"},
    {"validateTaxIdAu", "123 45679", 0, 9, "eight digits, blank after the third"},
    {"validateTaxIdAu", "123456 79", 0, 9, "eight digits, blank after the sixth"},
    {"validateTaxIdAu", "12345 6782", 0, 0, "blank after the fifth digit"},
    {"validateTaxIdAu", "123  456782", 0, 0, "two blanks"},
    {"validateTaxIdAu", "123456783", 0, 0, "sum not divisible by 11"},
    {"validateTaxIdAu", "000000000", 0, 0, "sum 0"},
    {"validateTaxIdAu", "1234567820", 0, 0, "ten digits"},
    // Brazil.
    {"validateTaxIdBr", "11.222.333/0001-81", 0, 18, "valid"},
    {"validateTaxIdBr", "11.222.333/0000-09", 0, 18, "r = 1 carries 0"},
    {"validateTaxIdBr", "11.222.333/0005-05", 0, 18, "r = 0 carries 0"},
    {"validateTaxIdBr", "11.222.333/0001-82", 0, 0, "wrong second check digit"},
    {"validateTaxIdBr", "11.222.333/0001-71", 0, 0, "wrong first check digit"},
    {"validateTaxIdBr", "11222333000181", 0, 0, "without punctuation"},
    {"validateTaxIdBr", "11.222.333-0001-81", 0, 0, "hyphen in place of the slash"},
    // Spain.
    {"validateTaxIdEs", "A58818501", 0, 9, "A takes a digit"},
    {"validateTaxIdEs", "A5881850A", 0, 0, "A with a letter control"},
    {"validateTaxIdEs", "P1234567D", 0, 9, "P takes a letter"},
    {"validateTaxIdEs", "P12345674", 0, 0, "P with a digit control"},
    {"validateTaxIdEs", "Q12345674", 0, 0, "Q with a digit control"},
    {"validateTaxIdEs", "W12345674", 0, 0, "W with a digit control"},
    {"validateTaxIdEs", "S1234567D", 0, 9, "S takes a letter"},
    {"validateTaxIdEs", "R12345674", 0, 9, "R takes either: digit"},
    {"validateTaxIdEs", "R1234567D", 0, 9, "R takes either: letter"},
    {"validateTaxIdEs", "N0012345E", 0, 9, "digits 00 take a letter"},
    {"validateTaxIdEs", "N00123455", 0, 0, "digits 00 with a digit control"},
    {"validateTaxIdEs", "P1234567E", 0, 0, "wrong control letter"},
    {"validateTaxIdEs", "P1234567d", 0, 0, "lower-case control letter"},
    {"validateTaxIdEs", "I12345674", 0, 0, "letter I"},
    {"validateTaxIdEs", "X12345674", 0, 0, "letter X"},
    {"validateTaxIdEs", "a58818501", 0, 0, "lower-case first letter"},
    // Bulgaria.
    {"validateTaxIdBg", "175074752", 0, 9, "nine digits at the end"},
    {"validateTaxIdBg", "BG175074752", 0, 11, "prefix"},
    {"validateTaxIdBg", "175074752 x", 0, 9, "nine digits before a blank"},
    {"validateTaxIdBg", "175074752\tx", 0, 9, "nine digits before a TAB"},
    {"validateTaxIdBg", "175074752\r\n", 0, 9, "nine digits before CR"},
    {"validateTaxIdBg", "175074752,", 0, 0, "nine digits before a comma"},
    {"validateTaxIdBg", "175074752;", 0, 0, "nine digits before a semicolon"},
    {"validateTaxIdBg", "123450044", 0, 9, "first remainder 10: second weights"},
    {"validateTaxIdBg", "175074753", 0, 0, "wrong ninth digit"},
    {"validateTaxIdBg", "1750747520019", 0, 13, "thirteen digits"},
    {"validateTaxIdBg", "BG1750747520019", 0, 15, "thirteen digits with prefix"},
    {"validateTaxIdBg", "1750747520019,", 0, 13, "thirteen digits before a comma"},
    {"validateTaxIdBg", "1750747520154", 0, 13, "thirteen digits, remainder 10: second weights"},
    {"validateTaxIdBg", "1750747520018", 0, 0, "four more digits whose check fails"},
    {"validateTaxIdBg", "1750747530019", 0, 0, "thirteen digits, wrong ninth digit"},
    {"validateTaxIdBg", "17507475200", 0, 0, "two more digits"},
    {"validateTaxIdBg", "bg175074752", 0, 0, "lower-case prefix"},
    // India.
    {"validateTaxIdIn", "ABCPE1234F", 0, 10, "valid"},
    {"validateTaxIdIn", "abcpe1234f", 0, 10, "lower case"},
    {"validateTaxIdIn", "ABCTE1234F", 0, 10, "fourth letter T"},
    {"validateTaxIdIn", "ABCKE1234F", 0, 0, "fourth letter K"},
    {"validateTaxIdIn", "ABCPE0000F", 0, 0, "digits all 0"},
    {"validateTaxIdIn", "ABCP11234F", 0, 0, "digit at position 5"},
    {"validateTaxIdIn", "ABCPE12345", 0, 0, "digit at position 10"},
};

TEST(TaxIdValidators, Cases) {
    expectCases(kCases);
}

// The nine-digit Bulgarian forms end only at the end of the buffer or before
// whitespace, so they are left out of the shared contract checks and tested
// in BulgarianNineDigitEnd.
TEST(TaxIdValidators, Contract) {
    std::vector<ValidatorCase> cases;
    // For Bulgaria the rows expecting 13 or 15 stay. Those expecting 9 or 11 go, and so do its
    // rejected rows, whose expected value is 0. The long form may stand before a comma
    // ("1750747520019," gives 13), the short one may not ("175074752," gives 0). Going through
    // std::string compares the text of the name, not an address.
    for (const ValidatorCase& c : kCases)
        if (std::string(c.validator) != "validateTaxIdBg" || c.expected >= 13) cases.push_back(c);
    expectFamilyContract(cap::taxIdValidators(), cases);
}

// Candidates are made from one valid number, with and without its prefix, in three ways: a byte
// added, bytes cut from the end, or some of four further digits added. The number with nothing
// behind it is left to kCases.
TEST(TaxIdValidators, BulgarianNineDigitEnd) {
    kvx::test::GuardedBuffer guard;
    const cap::ValidatorInfo& bg = kvx::test::validatorNamed("validateTaxIdBg");
    for (const std::string number : {"175074752", "BG175074752"}) {
        const size_t n = number.size();
        // The byte behind the number must not be counted, so the result stays n: 9 without the
        // prefix, 11 with it. The message prints the byte as a number because TAB, LF and CR would
        // not be readable.
        for (char after : std::string("\t\n\r "))
            EXPECT_EQ(n, kvx::test::runGuarded(guard, bg, number + after, 0)) << number << " + byte " << int(after);
        // The comma, the brace, VT, FF, 0x7F and NUL are separators for cap::isSeparatorByte, yet
        // they must reject here, so that function cannot replace the end test of the short form.
        // NUL is added through a string of its own because a std::string built from a literal
        // stops at the first NUL.
        for (char after : std::string(",;:\"'<=>{|\x7F\v\f-./x(") + std::string(1, '\0'))
            EXPECT_EQ(0u, kvx::test::runGuarded(guard, bg, number + after, 0)) << number << " + byte " << int(after);
        // Cut to 9 bytes, BG175074752 becomes BG1750747, which has a permitted length but too few
        // digits. The loop stops before n, where the number is whole and valid.
        for (size_t k = 1; k < n; ++k)
            EXPECT_EQ(0u, kvx::test::runGuarded(guard, bg, number.substr(0, k), 0)) << "truncated to " << k;
        // Every truncation of the thirteen-digit form inside four more digits.
        const std::string longer = number + "0019";
        // These are 10 to 12 bytes without the prefix and 12 to 14 with it. The nine digits at the
        // front are valid by themselves, but a digit follows, so the validator must not fall back
        // to the short form. Length cannot decide it: eleven digits are as long as BG and nine
        // digits. The loop ends before the complete forms of 13 and 15 bytes, which are valid.
        for (size_t k = n + 1; k < longer.size(); ++k)
            EXPECT_EQ(0u, kvx::test::runGuarded(guard, bg, longer.substr(0, k), 0)) << "truncated to " << k;
    }
}

TEST(TaxIdValidators, SpanishCompanyControl) {
    // In 5881850 the digits at odd positions, doubled and reduced to their digit sums, give 1 + 7
    // + 7 + 0 = 15, and the others give 8 + 1 + 5 = 14. The total 29 needs 1 to reach 30. 0000000
    // covers the wrap: its control is 0, not 10, and its letter is J.
    struct {
        const char* digits;
        int control;
        char letter;
    } cases[] = {{"5881850", 1, 'A'}, {"1234567", 4, 'D'}, {"0000000", 0, 'J'}, {"0000005", 9, 'I'}};
    for (const auto& c : cases) {
        uint8_t d[7];
        // The control function works on values 0 to 9, so the characters are converted first. The
        // loop reads seven characters without testing the length, so digits in the table must have
        // at least seven.
        for (int i = 0; i < 7; ++i) d[i] = static_cast<uint8_t>(c.digits[i] - '0');
        EXPECT_EQ(c.control, cap::spanishCompanyControl(d)) << c.digits;
        // Uses the expected digit, not the computed one, so an error in the digit does not show up
        // again as a wrong letter.
        EXPECT_EQ(c.letter, cap::spanishCompanyControlLetter(c.control)) << c.digits;
    }
}

}  // namespace
