// Card numbers at a token start: groupings, lengths, brand ranges, the Luhn
// check, the report to the policies that watch the brand, and the brand mask
// of a policy's card list. Test numbers are public test numbers or random
// bodies completed with a Luhn check digit; none is real card data.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ThreatReportTestSupport.h"
#include "dlp/cap/detectors/PaymentCard.h"
#include "dlp/cap/validators/GuardPage.h"
#include "dlp/cap/validators/ValidatorCommon.h"

namespace {

using kvx::test::GuardedBuffer;
using kvx::test::reports::detectorPolicy;
using kvx::test::reports::DetectorPolicyPtr;
using kvx::test::reports::RecordingScanContext;

constexpr uint64_t kAll = cap::kAllCardBrandFlags;

struct CardCase {
    const char* text;
    uint64_t flags;
    const char* brand;  // "" for no card
    uint32_t length;
    const char* what;
};

// Runs the case with its bytes at the very end of readable memory, so that a
// read past the given length faults.
void expectCard(GuardedBuffer& guard, const CardCase& c) {
    const std::string text = c.text;
    const char* at = guard.place(text.data(), text.size());
    const cap::CardMatch m = cap::findPaymentCard(at, text.size(), c.flags);
    const std::string brand = m.brand ? m.brand->word : "";
    EXPECT_EQ(c.brand, brand) << '"' << text << "\": " << c.what;
    EXPECT_EQ(*c.brand ? c.length : 0u, m.length) << '"' << text << "\": " << c.what;
}

const CardCase kGroupingCases[] = {
    {"4111111111111111", kAll, "VISA", 16, "plain at the end of the text"},
    {"4111111111111111,", kAll, "VISA", 16, "followed by a comma"},
    {"4111111111111111\nnext", kAll, "VISA", 16, "followed by a newline"},
    {"4111111111111111 x", kAll, "VISA", 16, "followed by a blank and a letter"},
    {"4111111111111111.", kAll, "", 0, "followed by a period"},
    {"4111111111111111)", kAll, "", 0, "followed by a closing parenthesis"},
    {"4111111111111111x", kAll, "", 0, "followed by a letter"},
    {"4111 1111 1111 1111", kAll, "VISA", 19, "single blanks"},
    {"4111-1111-1111-1111", kAll, "VISA", 19, "single hyphens"},
    {"4111 - 1111 - 1111 - 1111", kAll, "VISA", 25, "blank, hyphen, blank"},
    {"4111 1111 1111 1111 x", kAll, "VISA", 19, "grouped, then a blank and a letter"},
    {"4111 1111 1111 1111.", kAll, "", 0, "grouped, then a period"},
    {"4111-1111-1111-1111-", kAll, "VISA", 19, "a trailing hyphen ends the text"},
    {"4111 1111-1111 1111", kAll, "", 0, "a hyphen inside a blank-grouped number"},
    {"4111--1111--1111--1111", kAll, "", 0, "two hyphens"},
    {"4111  1111  1111  1111", kAll, "", 0, "two blanks"},
    {"4111 1111 1111 1111 2222", kAll, "VISA", 19, "a fifth group overflows and is dropped"},
    {"4111 1111 1111 1111 22", kAll, "VISA", 19, "a last group of two digits is dropped"},
    {"4111 -1111 -1111 -1111", kAll, "VISA", 22, "blank then hyphen before each group"},
    {"4111- 1111- 1111- 1111", kAll, "VISA", 22, "hyphen then blank after each group"},
    {"4111 1111 - 1111 1111", kAll, "", 0, "a skipped hyphen inside a blank-grouped number"},
    {"4111-1111-1111-1111- x", kAll, "", 0, "hyphen then blank not followed by a digit"},
    {"4111-1111-1111-1111-x", kAll, "VISA", 19, "a hyphen, then a letter"},
    {"411 1111 1111 1111 1", kAll, "", 0, "a separator after the third digit"},
    {"4111 11 1111 1111 11", kAll, "", 0, "an inner group of two digits"},
    {"41111111111111111111", kAll, "", 0, "twenty digits"},
    {"6011 9458 0730 2157 364", kAll, "DISCOVER", 23, "19 digits grouped 4-4-4-4-3"},
    {"6011 945807302157364", kAll, "DISCOVER", 20, "19 digits grouped 4-15"},
    {"6011945807302157364", kAll, "DISCOVER", 19, "19 digits plain"},
    {"3681 930364 26210", kAll, "", 0, "15-digit DINERS_CLUB grouped 4-6-5"},
    {"3681 9303642 6210", kAll, "DINERS_CLUB", 17, "15-digit DINERS_CLUB grouped 4-7-4"},
    {"3782 822463 10005", kAll, "AMEX", 17, "AMEX grouped 4-6-5"},
    {"3782 8224 6310 005", kAll, "", 0, "AMEX grouped 4-4-4-3"},
    {"6221264547527720400", kAll, "CHINA_UNIONPAY", 19, "19 digits plain"},
    {"622126 4547527720400", kAll, "CHINA_UNIONPAY", 20, "19 digits grouped 6-13"},
    {"6221 2645 4752 7720 400", kAll, "", 0, "19-digit CHINA_UNIONPAY grouped 4-4-4-4-3"},
    {"6759548145429", kAll, "MAESTRO", 13, "13-digit MAESTRO plain"},
    {"6759 5481 45429", kAll, "MAESTRO", 15, "13-digit MAESTRO grouped 4-4-5"},
    {"6759 548145 429", kAll, "", 0, "13-digit MAESTRO grouped 4-6-3"},
    {"41111111111", kAll, "", 0, "fewer than 12 bytes"},
    {"7111111111111111", kAll, "", 0, "first digit outside 2-6"},
    {"4111111111111112", kAll, "", 0, "Luhn check fails"},
};

TEST(PaymentCardTest, GroupingsAndEnds) {
    GuardedBuffer guard;
    for (const CardCase& c : kGroupingCases) expectCard(guard, c);
}

const CardCase kBrandRangeCases[] = {
    {"2720992997220036", kAll, "MASTERCARD", 16, "prefix 272099"},
    {"2721003224538320", kAll, "", 0, "prefix 272100 is no brand"},
    {"6061003640562242", kAll, "DISCOVER", 16, "prefix 606100"},
    {"6061011549909513", kAll, "MAESTRO", 16, "prefix 606101 with MAESTRO asked for"},
    {"6061011549909513", kAll & ~0x10000ull, "DISCOVER", 16, "prefix 606101 without MAESTRO"},
    {"6210190613589524", kAll, "MAESTRO", 16, "prefix 621019 is MAESTRO within 62"},
    {"6225888584719540", kAll, "CHINA_UNIONPAY", 16, "prefix 622588 is CHINA_UNIONPAY"},
    {"6225888584719540", 0x10000, "", 0, "CHINA_UNIONPAY prefix, only MAESTRO asked for"},
    {"30569309025904", kAll, "DINERS_CLUB", 14, "3056 with DINERS_CLUB and CARTE_BLANCHE asked for"},
    {"30569309025904", 0x40000, "CARTE_BLANCHE", 14, "3056 with CARTE_BLANCHE alone"},
    {"3056 930902 5904", 0x40000, "CARTE_BLANCHE", 16, "CARTE_BLANCHE grouped 4-6-4"},
    {"2201907029313755", kAll, "MIR", 16, "MIR"},
    {"501856086563", kAll, "MAESTRO", 12, "12-digit MAESTRO"},
    {"4111111111111111", 0x100, "", 0, "VISA number, only MASTERCARD asked for"},
    {"4111111111111111", 0, "", 0, "no brand asked for"},
    {"5555555555554444", kAll, "MASTERCARD", 16, "MASTERCARD test number"},
    {"3530111333300000", kAll, "JCB", 16, "JCB test number"},
};

TEST(PaymentCardTest, BrandRanges) {
    GuardedBuffer guard;
    for (const CardCase& c : kBrandRangeCases) expectCard(guard, c);
}

// Generated from python-stdnum: random bodies under each brand's prefixes with
// their Luhn check digit, in the brand's groupings, and mutations of them.
const CardCase kGeneratedCases[] = {
#include "payment_card_cases.inc"
};

TEST(PaymentCardTest, LuhnValidNumbersOfEveryBrandAndTheirMutations) {
    GuardedBuffer guard;
    size_t cards = 0;
    for (const CardCase& c : kGeneratedCases) {
        expectCard(guard, c);
        if (*c.brand) ++cards;
    }
    EXPECT_GT(cards, 100u);
}

TEST(PaymentCardTest, AnyFoundCardIsAWellFormedLuhnValidNumber) {
    // Random mixes of digits and the bytes that decide groupings and ends,
    // each at the very end of readable memory.
    GuardedBuffer guard;
    std::mt19937 rng(223);
    const std::string alphabet = "0123456789012345678901234567890123456789    ----.x,)\n";
    size_t found = 0;
    for (int round = 0; round < 200000; ++round) {
        std::string text(std::uniform_int_distribution<size_t>(0, 40)(rng), ' ');
        for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
        if (!text.empty() && round % 2 == 0) text[0] = static_cast<char>('2' + rng() % 5);
        const cap::CardMatch m = cap::findPaymentCard(guard.place(text.data(), text.size()), text.size(), kAll);
        if (m.brand == nullptr) {
            EXPECT_EQ(0u, m.length);
            continue;
        }
        ++found;
        ASSERT_LE(m.length, text.size()) << text;
        std::vector<uint8_t> digits;
        for (size_t i = 0; i < m.length; ++i) {
            const char ch = text[i];
            ASSERT_TRUE((ch >= '0' && ch <= '9') || ch == ' ' || ch == '-') << '"' << text << '"';
            if (ch >= '0' && ch <= '9') digits.push_back(static_cast<uint8_t>(ch - '0'));
        }
        ASSERT_GE(digits.size(), 12u) << text;
        ASSERT_LE(digits.size(), 19u) << text;
        EXPECT_TRUE(cap::luhnValid(digits.data(), digits.size())) << text;
        EXPECT_TRUE(text[m.length - 1] >= '0' && text[m.length - 1] <= '9') << '"' << text << '"';
    }
    EXPECT_GT(found, 0u);
}

TEST(PaymentCardTest, CardsInsideTextEndAtTheirLastDigit) {
    // Only the bytes from the token start on are given; what follows decides.
    const std::string text = "card: 4111 1111 1111 1111; expires soon";
    const cap::CardMatch m = cap::findPaymentCard(text.data() + 6, text.size() - 6, kAll);
    ASSERT_NE(nullptr, m.brand);
    EXPECT_STREQ("credit-card/visa", m.brand->contentType);
    EXPECT_EQ(19u, m.length);
}

TEST(PaymentCardTest, ReportGoesToThePoliciesWatchingTheBrandWithTheirLevel) {
    auto visa = detectorPolicy("visa", 0x40);
    auto visaLevel2 = detectorPolicy("visa level 2", 0xC0);
    auto master = detectorPolicy("mastercard", 0x300);
    RecordingScanContext scan({visa, master, visaLevel2});
    const std::string text = "4111-1111-1111-1111 rest";
    const cap::MatchContext where(text.data(), text.data() + text.size(), text.data());

    EXPECT_EQ(0, cap::detectPaymentCard(text.data(), text.size(), kAll, scan, &where));

    ASSERT_EQ(1u, scan.reports.size());
    const auto& r = scan.reports[0];
    EXPECT_EQ("credit-card/visa", r.contentType);
    EXPECT_EQ(text.data(), r.match);
    EXPECT_EQ(19u, r.length);
    EXPECT_EQ(0u, r.typeId);
    EXPECT_EQ(&where, r.where);
    EXPECT_EQ("VISA", r.detail);
    const std::vector<std::pair<std::string, uint32_t>> expected = {{"visa", 1}, {"visa level 2", 2}};
    EXPECT_EQ(expected, r.policies);
}

TEST(PaymentCardTest, AnswerIsOneOnlyWhenTheReportSettlesTheScan) {
    const std::string text = "5555555555554444";
    for (int answer : {0, 1, 2, 3}) {
        RecordingScanContext scan({detectorPolicy("p", 0x100)});
        scan.answer = [answer](RecordingScanContext&, const kvx::test::reports::RecordedThreat&) { return answer; };
        EXPECT_EQ(answer == 1 ? 1 : 0, cap::detectPaymentCard(text.data(), text.size(), kAll, scan, nullptr))
            << "threatDetected answered " << answer;
        EXPECT_EQ(1u, scan.reports.size());
    }
}

TEST(PaymentCardTest, CardThatNoPolicyWatchesIsNotReported) {
    RecordingScanContext scan({detectorPolicy("amex only", 0x4), nullptr});
    scan.answer = [](RecordingScanContext&, const kvx::test::reports::RecordedThreat&) { return 1; };
    const std::string text = "4111111111111111";
    EXPECT_EQ(0, cap::detectPaymentCard(text.data(), text.size(), kAll, scan, nullptr));
    EXPECT_TRUE(scan.reports.empty());
}

TEST(PaymentCardTest, BrandTableNamesAndContentTypes) {
    uint64_t all = 0;
    for (size_t i = 0; i < cap::kCardBrandCount; ++i) {
        const cap::CardBrandInfo& b = cap::cardBrands()[i];
        EXPECT_EQ(&b, cap::cardBrandByWord(b.word));
        EXPECT_EQ(0u, all & (b.flag | b.flag << 1)) << b.word;
        all |= b.flag;
    }
    EXPECT_EQ(cap::kAllCardBrandFlags, all);
    EXPECT_STREQ("credit-card/china-unionpay", cap::cardBrandByWord("CHINA_UNIONPAY")->contentType);
    EXPECT_STREQ("credit-card/carte-blanche", cap::cardBrandByWord("CARTE_BLANCHE")->contentType);
    EXPECT_STREQ("credit-card/diners", cap::cardBrandByWord("DINERS_CLUB")->contentType);
}

}  // namespace
