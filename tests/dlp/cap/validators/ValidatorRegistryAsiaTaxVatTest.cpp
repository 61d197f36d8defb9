// Registry rows of the identity numbers of Asia, Africa and Oceania, the tax,
// VAT and passport numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dlp/cap/validators/Validators.h"

namespace {

using cap::EndRule;

// What the registry must say about one pair of identifier and id. Neither is enough alone:
// tax-id/us stands for two ids, and id 24 appears under two identifiers.
struct Row {
    const char* type;
    int id;
    const char* name;
    bool compact;
    EndRule end;
    // Total lengths in bytes, separators and prefixes included, such as 9, 11, 13 and 15 for
    // tax-id/bg.
    std::vector<int> lengths;
};

// The lengths are complete lists, so a validator that learns a new layout needs its length here as
// well as in the registry. The end rule describes the row as a whole: tax-id/bg is CleanEnd,
// although its validator accepts fewer following bytes after the nine-digit form.
const std::vector<Row> kExpected = {
    {"ssn/kr", 2, "validateSsnKr", true, EndRule::NoDigitAfter, {13, 14}},
    {"ssn/tw", 3, "validateSsnTw", false, EndRule::NoDigitAfter, {10}},
    {"ssn/jp", 4, "validateSsnJp", false, EndRule::CleanEnd, {12}},
    {"ssn/in", 22, "validateSsnIn", false, EndRule::CleanEnd, {12, 14}},
    {"id/sg", 34, "validateIdSg", false, EndRule::CleanEnd, {9}},
    {"id/cn", 36, "validateIdCn", false, EndRule::CleanEnd, {18}},
    {"id/mo", 37, "validateIdMo", false, EndRule::CleanEnd, {10}},
    {"id/hk", 38, "validateIdHk", false, EndRule::CleanEnd, {10, 11}},
    {"id/za", 39, "validateIdZa", false, EndRule::CleanEnd, {13, 15}},
    {"id/th", 41, "validateIdTh", false, EndRule::CleanEnd, {13, 17}},
    {"id/kz", 50, "validateIdKz", false, EndRule::CleanEnd, {12}},
    {"id/my", 51, "validateIdMy", false, EndRule::CleanEnd, {14}},
    {"id/id", 53, "validateIdId", false, EndRule::CleanEnd, {16}},
    {"id/il", 64, "validateIdIl", false, EndRule::CleanEnd, {9}},
    {"id/ae", 65, "validateIdAe", false, EndRule::CleanEnd, {18}},
    {"ssn/kr/frn", 109, "validateSsnKrFrn", true, EndRule::NoDigitAfter, {14, 15}},
    {"tax-id/us", 23, "validateTaxIdUs", false, EndRule::CleanEnd, {9}},
    {"tax-id/us", 24, "validateTaxIdIntl", false, EndRule::CleanEnd, {9}},
    {"tax-id/intl", 24, "validateTaxIdIntl", false, EndRule::CleanEnd, {9}},
    {"tax-id/it", 25, "validateTaxIdIt", false, EndRule::CleanEnd, {16}},
    {"tax-id/pe", 26, "validateTaxIdPe", false, EndRule::CleanEnd, {11, 12}},
    {"tax-id/ec", 27, "validateTaxIdEc", false, EndRule::CleanEnd, {13}},
    {"tax-id/au", 28, "validateTaxIdAu", false, EndRule::CleanEnd, {8, 9, 10, 11}},
    {"tax-id/br", 29, "validateTaxIdBr", false, EndRule::CleanEnd, {18}},
    {"tax-id/es", 30, "validateTaxIdEs", false, EndRule::CleanEnd, {9}},
    {"tax-id/bg", 31, "validateTaxIdBg", false, EndRule::CleanEnd, {9, 11, 13, 15}},
    {"tax-id/in", 32, "validateTaxIdIn", false, EndRule::CleanEnd, {10}},
    {"vat-number/it", 122, "validateVatIt", false, EndRule::CleanEnd, {13, 14}},
    {"vat-number/gr", 123, "validateVatGr", false, EndRule::CleanEnd, {11, 12}},
    {"vat-number/fi", 124, "validateVatFi", false, EndRule::CleanEnd, {10, 11}},
    {"vat-number/lu", 125, "validateVatLu", false, EndRule::CleanEnd, {10, 11}},
    {"vat-number/ie", 126, "validateVatIe", false, EndRule::CleanEnd, {10, 11}},
    {"vat-number/si", 127, "validateVatSi", false, EndRule::CleanEnd, {10, 11}},
    {"vat-number/de", 128, "validateVatDe", false, EndRule::CleanEnd, {11, 12}},
    {"vat-number/pl", 129, "validateVatPl", false, EndRule::CleanEnd, {12, 13}},
    {"vat-number/es", 130, "validateVatEs", false, EndRule::CleanEnd, {9, 11, 12}},
    {"passport/jp", 111, "validatePassportJp", false, EndRule::CleanEnd, {9}},
    {"passport/cn", 112, "validatePassportCn", false, EndRule::CleanEnd, {8, 9}},
    {"passport/mo", 113, "validatePassportMo", false, EndRule::CleanEnd, {9}},
    {"passport/hk", 114, "validatePassportHk", false, EndRule::CleanEnd, {9}},
    {"passport/gb", 115, "validatePassportGb", false, EndRule::CleanEnd, {9}},
    {"passport/fr", 116, "validatePassportFr", false, EndRule::CleanEnd, {9}},
    {"passport/fi", 117, "validatePassportFi", false, EndRule::CleanEnd, {9}},
    {"passport/ie", 118, "validatePassportIe", false, EndRule::CleanEnd, {9}},
    {"passport/ca", 119, "validatePassportCa", false, EndRule::CleanEnd, {9}},
    {"passport/de", 120, "validatePassportDe", false, EndRule::CleanEnd, {9}},
    {"passport/au", 121, "validatePassportAu", false, EndRule::CleanEnd, {8}},
};

// Every expected row exists once (identifier and id), with its validator
// name, call form, end rule and lengths.
TEST(ValidatorRegistryAsiaTaxVat, Rows) {
    for (const Row& r : kExpected) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.id));
        const cap::ValidatorInfo* rows[4];
        const size_t n = cap::findValidators(r.type, rows, 4);
        // Keeps the loop below inside rows, which has room for four. An identifier with more
        // validators than that needs a larger array here and a larger limit in the call.
        ASSERT_LE(n, 4u);
        const cap::ValidatorInfo* v = nullptr;
        for (size_t i = 0; i < n; ++i) {
            // An identifier can return rows with other ids: for tax-id/us and id 24, the row with
            // id 23 is passed over.
            if (rows[i]->typeId != r.id) continue;
            EXPECT_EQ(nullptr, v) << "listed twice";
            v = rows[i];
        }
        // Must be an ASSERT, since v is dereferenced below. It leaves the whole test, so rows
        // after a missing one are not checked in that run.
        ASSERT_NE(nullptr, v);
        EXPECT_STREQ(r.name, v->name);
        EXPECT_EQ(r.compact, v->takesCompactFlag());
        EXPECT_EQ(r.end, v->endRule);
        // Tries lengths that are not listed too, so a registry row that allows too much fails as
        // well as one that allows too little. The longest listed length is 18, well inside the
        // range.
        for (int len = 0; len < 40; ++len) {
            const bool listed = std::find(r.lengths.begin(), r.lengths.end(), len) != r.lengths.end();
            EXPECT_EQ(listed, v->allowsLength(static_cast<size_t>(len))) << "length " << len;
        }
        const cap::ValidatorInfo* byName = cap::findValidatorByName(r.name);
        ASSERT_NE(nullptr, byName);
        // Compares the functions, not the addresses of the rows, because validateTaxIdIntl is
        // registered under two identifiers and the search by name may return either row. Both
        // pointers are compared, so the check holds for validators with and without the compact
        // flag.
        EXPECT_TRUE(byName->validate == v->validate && byName->validateCompact == v->validateCompact);
    }
}

// "tax-id/us" has two rows, in the order ids 23 and 24; the securities-style
// validator serves "tax-id/intl" too, both reported with id 24.
TEST(ValidatorRegistryAsiaTaxVat, OneIdentifierTwoValidators) {
    const cap::ValidatorInfo* rows[4];
    // The order is part of the contract here, so the rows are checked by index. The ASSERT makes
    // sure that both entries were filled before they are read.
    ASSERT_EQ(2u, cap::findValidators("tax-id/us", rows, 4));
    EXPECT_EQ(23, rows[0]->typeId);
    EXPECT_EQ(24, rows[1]->typeId);
    EXPECT_EQ(&cap::validateTaxIdUs, rows[0]->validate);
    EXPECT_EQ(&cap::validateTaxIdIntl, rows[1]->validate);
    // Reuses the array, so rows[0] now belongs to tax-id/intl and rows[1] is left from the search
    // before.
    ASSERT_EQ(1u, cap::findValidators("tax-id/intl", rows, 4));
    EXPECT_EQ(24, rows[0]->typeId);
    EXPECT_EQ(&cap::validateTaxIdIntl, rows[0]->validate);
    EXPECT_EQ(9u, cap::runValidator(*rows[0], "037833100", 9));
}

// The named-detector handler tries flag 0 and then 1 on the Korean resident
// number; the registry passes the flag through.
TEST(ValidatorRegistryAsiaTaxVat, KoreanCompactFlag) {
    const cap::ValidatorInfo* kr = cap::findValidatorByName("validateSsnKr");
    ASSERT_NE(nullptr, kr);
    // With flag 0 the thirteen digits without a hyphen are refused, and with flag 1 they are
    // accepted at full length. The hyphenated form of 14 bytes passes with flag 0, which is why a
    // caller that wants both forms has to try both flags.
    EXPECT_EQ(0u, cap::runValidator(*kr, "8001011234560", 13, 0));
    EXPECT_EQ(13u, cap::runValidator(*kr, "8001011234560", 13, 1));
    EXPECT_EQ(14u, cap::runValidator(*kr, "800101-1234560", 14, 0));
}

}  // namespace
