/*
 * Tests the European social security number validators, first through a table of texts with
 * expected match lengths and then through the common family contract. The British number gets two
 * more tests, because its two-letter prefix is handled apart from the number part. One checks
 * which prefixes are accepted, and the other checks the combination, where the caller knows the
 * offset of the first digit and the matcher looks backwards for the prefix. For that function both
 * the length and the start of the hit matter.
 */
#include "dlp/cap/validators/EuropeSsnValidators.h"

#include <gtest/gtest.h>

#include "dlp/cap/GuardPage.h"
#include "ValidatorTestUtil.h"

using kvx::test::expectCases;
using kvx::test::expectFamilyContract;
using kvx::test::ValidatorCase;

namespace {

// The third column is the compact flag, which the British rows set: 0 expects 21 43 65 C and 1
// expects 214365C, and neither accepts the other's form. Check rules have edge cases worth
// tracing. Austrian serial 100 with 010180 leaves remainder 10, so it is worked out again as 101
// and carries 8. Russian sums are taken mod 101, so 405 gives 01 and 101 gives 00. Irish 1234567
// sums to 112, which leaves 20 mod 23, the letter T; a second letter A adds 9, and 121 leaves 6,
// the letter F.
const std::vector<ValidatorCase> kCases = {
    // United Kingdom, number part.
    {"validateSsnGb", "21 43 65 C", 0, 10, "spaced form"},
    {"validateSsnGb", "214365C", 1, 7, "compact form"},
    {"validateSsnGb", "21 43 65 D", 0, 10, "D is the last final letter"},
    {"validateSsnGb", "21 43 65 E", 0, 0, "final letter past D"},
    {"validateSsnGb", "21 43 65 c", 0, 0, "final letter lower case"},
    {"validateSsnGb", "214365C", 0, 0, "compact text with flag 0"},
    {"validateSsnGb", "21 43 65 C", 1, 0, "spaced text with flag 1"},
    {"validateSsnGb", "21 43 65 CD", 0, 0, "letter after the match"},
    // Romania.
    {"validateSsnRo", "1800101420010", 0, 13, "valid"},
    {"validateSsnRo", "1800101070061", 0, 13, "remainder 10 carries check digit 1"},
    {"validateSsnRo", "1800101070060", 0, 0, "remainder 10 never carries 0"},
    {"validateSsnRo", "0800101420010", 0, 0, "first digit 0"},
    {"validateSsnRo", "1801301420010", 0, 0, "month 13"},
    {"validateSsnRo", "1800132420010", 0, 0, "day 32"},
    {"validateSsnRo", "1800101530010", 0, 0, "county 53"},
    {"validateSsnRo", "1800101000010", 0, 0, "county 00"},
    // Ireland.
    {"validateSsnIe", "1234567T", 0, 8, "one letter"},
    {"validateSsnIe", "1234567T, next", 0, 8, "comma after the check letter"},
    {"validateSsnIe", "1234567TW", 0, 9, "second letter W adds nothing"},
    {"validateSsnIe", "1234567FA", 0, 9, "second letter A weighted 9 x 1"},
    {"validateSsnIe", "1234567TA", 0, 0, "second letter changes the sum"},
    {"validateSsnIe", "1234567T1", 0, 0, "ninth byte neither separator nor letter"},
    {"validateSsnIe", "1234567TWX", 0, 0, "two letters then no clean end"},
    {"validateSsnIe", "1234567t", 0, 0, "lower-case check letter"},
    {"validateSsnIe", "1234567U", 0, 0, "wrong check letter"},
    // France.
    {"validateSsnFr", "185057800608491", 0, 15, "key directly after"},
    {"validateSsnFr", "1850578006084 91", 0, 16, "blank before the key"},
    {"validateSsnFr", "185057800608492", 0, 0, "wrong key"},
    {"validateSsnFr", "285092A12345647", 0, 15, "Corsica 2A read as 19"},
    {"validateSsnFr", "185092B12345627", 0, 15, "Corsica 2B read as 18"},
    {"validateSsnFr", "285092A12345620", 0, 0, "2A with A counted as 0 is not the published key"},
    {"validateSsnFr", "185093A12345627", 0, 0, "letter in the department without 2 before it"},
    {"validateSsnFr", "185057800006497", 0, 15, "N divisible by 97 gives key 97"},
    {"validateSsnFr", "385057800608488", 0, 0, "first digit 3"},
    {"validateSsnFr", "185137800608425", 0, 0, "month 13"},
    {"validateSsnFr", "1850578006084  91", 0, 0, "two blanks before the key"},
    // Germany.
    {"validateSsnDe", "65170839J003", 0, 12, "valid"},
    {"validateSsnDe", "89170839J001", 0, 12, "area 89"},
    {"validateSsnDe", "83170839J005", 0, 0, "area 83"},
    {"validateSsnDe", "22170839J001", 0, 0, "area 22"},
    {"validateSsnDe", "65320839J000", 0, 0, "day 32"},
    {"validateSsnDe", "65170839J004", 0, 0, "wrong check digit"},
    {"validateSsnDe", "65170839j003", 0, 0, "lower-case letter"},
    // Switzerland.
    {"validateSsnChOld", "123.45.378.012", 0, 14, "old form"},
    {"validateSsnChOld", "123.45.578.012", 0, 0, "character 8 is 5"},
    {"validateSsnChOld", "123.45.300.012", 0, 0, "characters 9-10 are 00"},
    {"validateSsnChOld", "123.45.393.012", 0, 0, "characters 9-10 are 93"},
    {"validateSsnChNew", "756.9217.0769.85", 0, 16, "new form"},
    {"validateSsnChNew", "757.9217.0769.84", 0, 0, "prefix 757 with its own EAN check"},
    {"validateSsnChNew", "756.9217.0769.86", 0, 0, "wrong check digit"},
    {"validateSsnChNew", "7569217076985", 0, 0, "without dots"},
    // Austria.
    {"validateSsnAt", "1237 010180", 0, 11, "valid"},
    {"validateSsnAt", "1008 010180", 0, 11, "remainder 10: checked with serial 101"},
    {"validateSsnAt", "1000 010180", 0, 0, "remainder 10 never carries 0"},
    {"validateSsnAt", "1234 011380", 0, 11, "month has no upper bound"},
    {"validateSsnAt", "1238 320180", 0, 0, "day 32"},
    {"validateSsnAt", "1235 010080", 0, 0, "month 00"},
    {"validateSsnAt", "1237-010180", 0, 0, "hyphen in place of the blank"},
    // Luxembourg.
    {"validateSsnLu", "1983121212313", 0, 13, "Luhn and Verhoeff"},
    {"validateSsnLu", "1983121212314", 0, 0, "wrong Verhoeff digit"},
    {"validateSsnLu", "1983121212323", 0, 0, "wrong Luhn digit"},
    {"validateSsnLu", "1983023012312", 0, 0, "30 February"},
    // Cyprus.
    {"validateSsnCy", "12345678F", 0, 9, "valid"},
    {"validateSsnCy", "12345678G", 0, 0, "wrong letter"},
    // Poland.
    {"validateSsnPl", "85123100129", 0, 11, "valid"},
    {"validateSsnPl", "85123120125", 0, 0, "character 7 is 2"},
    {"validateSsnPl", "02270803624", 0, 0, "first digit 0"},
    {"validateSsnPl", "85123100128", 0, 0, "wrong check digit"},
    // Russia.
    {"validateSsnRu", "112-233-445 95", 0, 14, "sum below 100"},
    {"validateSsnRu", "112-233-445-95", 0, 14, "hyphen before the key"},
    {"validateSsnRu", "100-079-190 00", 0, 14, "sum 101 carries 00"},
    {"validateSsnRu", "999-999-999 01", 0, 14, "sum 405 carries 405 mod 101"},
    {"validateSsnRu", "112-233-445/95", 0, 0, "slash before the key"},
    {"validateSsnRu", "112 233 445 95", 0, 0, "blanks between the groups"},
    {"validateSsnRu", "112-233-445 96", 0, 0, "wrong key"},
    // Netherlands.
    {"validateSsnNl", "111222333", 0, 9, "valid"},
    {"validateSsnNl", "111222334", 0, 0, "wrong check digit"},
    {"validateSsnNl", "011222333", 0, 0, "first digit 0"},
    {"validateSsnNl", "100000009", 0, 0, "weighted sum 0"},
    // Hungary.
    {"validateSsnHu", "8123456786", 0, 10, "valid"},
    {"validateSsnHu", "7123456785", 0, 0, "first digit not 8"},
    {"validateSsnHu", "8123456000", 0, 0, "remainder 10 never matches"},
    // Greece.
    {"validateSsnGr", "01018012342", 0, 11, "valid"},
    {"validateSsnGr", "29020012349", 0, 11, "29 February 2000"},
    {"validateSsnGr", "31028012347", 0, 0, "31 February"},
    {"validateSsnGr", "01018012343", 0, 0, "Luhn fails"},
    // Sweden.
    {"validateSsnSe", "811218-9876", 0, 11, "hyphen"},
    {"validateSsnSe", "811218+9876", 0, 11, "plus tested like a hyphen"},
    {"validateSsnSe", "000229-1235", 0, 11, "29 February valid in 2000"},
    {"validateSsnSe", "990229-1237", 0, 0, "29 February in no century"},
    {"validateSsnSe", "811218/9876", 0, 0, "slash"},
    {"validateSsnSe", "8112189876", 0, 0, "no separator"},
    {"validateSsnSe", "811218-9877", 0, 0, "Luhn fails"},
    // Spain.
    {"validateSsnEs", "12345678Z", 0, 9, "letter directly after"},
    {"validateSsnEs", "12345678-Z", 0, 10, "hyphen before the letter"},
    {"validateSsnEs", "12345678 z", 0, 10, "blank and lower-case letter"},
    {"validateSsnEs", "10000009T", 0, 9, "remainder 0"},
    {"validateSsnEs", "12345678A", 0, 0, "wrong letter"},
    {"validateSsnEs", "12345678O", 0, 0, "O is never a control letter"},
    {"validateSsnEs", "12345678", 0, 0, "letter missing at the end"},
    {"validateSsnEs", "12345678/Z", 0, 0, "slash before the letter"},
    {"validateSsnEsNie", "X1234567L", 0, 9, "no separators"},
    {"validateSsnEsNie", "x1234567l", 0, 9, "lower case"},
    {"validateSsnEsNie", "X-1234567L", 0, 10, "separator after the first letter"},
    {"validateSsnEsNie", "X1234567 L", 0, 10, "separator before the control letter"},
    {"validateSsnEsNie", "X-1234567-L", 0, 11, "same separator twice"},
    {"validateSsnEsNie", "X 1234567 L", 0, 11, "blank twice"},
    {"validateSsnEsNie", "X-1234567 L", 0, 0, "two different separators"},
    {"validateSsnEsNie", "Y1234567X", 0, 9, "Y counts 1"},
    {"validateSsnEsNie", "Z1234567R", 0, 9, "Z counts 2"},
    {"validateSsnEsNie", "W1234567L", 0, 0, "first letter W"},
    {"validateSsnEsNie", "X1234567M", 0, 0, "wrong control letter"},
    {"validateSsnEsNie", "X123456L", 0, 0, "six digits"},
};

// Refused rows with a correct check value matter most here: 757.9217.0769.84 has a valid check
// digit, so only its prefix can be the cause of the refusal.
TEST(EuropeSsnValidators, Cases) {
    expectCases(kCases);
}

// British rows of both flag values are among the samples, so the helper receives the spaced and
// the compact form.
TEST(EuropeSsnValidators, Contract) {
    expectFamilyContract(cap::europeSsnValidators(), kCases);
}

// The prefix rule is tested apart from the number, so a wrong answer points to the letters alone
// and not to the digits or the end of the match.
TEST(EuropeSsnValidators, NinoPrefix) {
    struct Case {
        const char* prefix;
        bool ok;
    };
    // Three kinds of refusal are mixed here. Some letters are barred, such as D, F, I, U and V in
    // first place. O is barred only in second place, so AO fails while OA passes. Some pairs are
    // barred although their letters are fine elsewhere: ZZ fails while ZY passes, and BG and GB
    // both fail. Lower case and digits are refused as well.
    const Case cases[] = {
        {"AB", true},  {"ZY", true},  {"QQ", false}, {"DA", false}, {"FA", false}, {"IA", false}, {"UA", false},
        {"VA", false}, {"AO", false}, {"AD", false}, {"AI", false}, {"BG", false}, {"GB", false}, {"NK", false},
        {"KN", false}, {"TN", false}, {"NT", false}, {"ZZ", false}, {"ab", false}, {"A1", false}, {"OA", true},
    };
    kvx::test::GuardedBuffer guard;
    // The function takes a pointer without a length, so its caller must guarantee two readable
    // bytes. Just those two are placed, without the terminating zero, so the check may not count
    // on finding one.
    for (const Case& c : cases) EXPECT_EQ(c.ok, cap::isValidNinoPrefix(guard.place(c.prefix, 2))) << c.prefix;
}

// The walker's combination: a hit starts at the prefix and covers it.
TEST(EuropeSsnValidators, NinoWithPrefix) {
    // Describes a call by the place of the number's first digit, since that is where the search
    // for the prefix begins. On a refusal, length is 0 and start is only a filler.
    struct Case {
        const char* text;
        size_t digit;  // offset of the first digit
        size_t start;
        size_t length;
        const char* reason;
    };
    // The blank after the prefix must agree with the number's form. Spaced gives 2 + 1 + 10 = 13
    // bytes and compact gives 2 + 7 = 9, while the two mixed rows fail. Inside text, digit offset
    // 7 leads back over the blank at 6 to the prefix at 4. In the row with a lone B the digit is
    // at offset 2, so the prefix would have to start one byte before the buffer, and the matcher
    // must refuse without reading there.
    const Case cases[] = {
        {"AB 21 43 65 C", 3, 0, 13, "spaced"},
        {"AB214365C", 2, 0, 9, "compact"},
        {"id: AB 21 43 65 C.", 7, 0, 0, "no clean end after the number"},
        {"id: AB 21 43 65 C;", 7, 4, 13, "inside text"},
        {"AB 214365C", 3, 0, 0, "blank before a compact number"},
        {"AB21 43 65 C", 2, 0, 0, "no blank before a spaced number"},
        {"QQ 21 43 65 C", 3, 0, 0, "refused prefix"},
        {"XAB 21 43 65 C", 4, 0, 0, "letter before the prefix"},
        {"B 21 43 65 C", 2, 0, 0, "too few bytes before the blank"},
        {"214365C", 0, 0, 0, "no prefix at the buffer start"},
        {"AB 21 43 65 E", 3, 0, 0, "final letter E"},
    };
    kvx::test::GuardedBuffer guard;
    // Each case is placed in the buffer anew, so the pointer has to be taken again in every round.
    for (const Case& c : cases) {
        const std::string text = c.text;
        const char* p = guard.place(text);
        // 99 lies outside all the texts, so a hit that forgets to set start fails the comparison.
        // Declaring it inside the loop keeps a value from the previous case from passing by
        // chance.
        size_t start = 99;
        // The size is that of the whole text, not of what is left after the digit, because digit
        // is an offset from p and the matcher needs the bytes on both sides of it.
        const size_t got = cap::matchSsnGbWithPrefix(p, text.size(), c.digit, &start);
        EXPECT_EQ(c.length, got) << c.text << ": " << c.reason;
        // The start is compared only after a hit, so the matcher is free to leave it alone or
        // change it when it returns 0.
        if (got) {
            EXPECT_EQ(c.start, start) << c.text;
        }
    }
}

}  // namespace
