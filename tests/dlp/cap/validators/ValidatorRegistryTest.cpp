#include "dlp/cap/validators/ValidatorRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dlp/cap/validators/Validators.h"

namespace {

struct Row {
    const char* type;
    int id;
    const char* name;
    bool compact;
    cap::EndRule end;
    std::vector<int> lengths;
};

using cap::EndRule;

// The identifiers, ids, names, call forms, end rules and lengths that the
// callers report and rely on.
const std::vector<Row> kExpected = {
    {"ssn/gb", 5, "validateSsnGb", true, EndRule::CleanEnd, {7, 10}},
    {"ssn/ro", 7, "validateSsnRo", false, EndRule::CleanEnd, {13}},
    {"ssn/ie", 8, "validateSsnIe", false, EndRule::CleanEnd, {8, 9}},
    {"ssn/fr", 9, "validateSsnFr", false, EndRule::CleanEnd, {15, 16}},
    {"ssn/de", 11, "validateSsnDe", false, EndRule::CleanEnd, {12}},
    {"ssn/ch/old", 12, "validateSsnChOld", false, EndRule::CleanEnd, {14}},
    {"ssn/ch/new", 12, "validateSsnChNew", false, EndRule::CleanEnd, {16}},
    {"ssn/at", 13, "validateSsnAt", false, EndRule::CleanEnd, {11}},
    {"ssn/lu", 14, "validateSsnLu", false, EndRule::CleanEnd, {13}},
    {"ssn/cy", 15, "validateSsnCy", false, EndRule::CleanEnd, {9}},
    {"ssn/pl", 16, "validateSsnPl", false, EndRule::CleanEnd, {11}},
    {"ssn/ru", 17, "validateSsnRu", false, EndRule::CleanEnd, {14}},
    {"ssn/nl", 18, "validateSsnNl", false, EndRule::CleanEnd, {9}},
    {"ssn/hu", 19, "validateSsnHu", false, EndRule::CleanEnd, {10}},
    {"ssn/gr", 20, "validateSsnGr", false, EndRule::CleanEnd, {11}},
    {"ssn/se", 21, "validateSsnSe", false, EndRule::CleanEnd, {11}},
    {"ssn/es", 70, "validateSsnEs", false, EndRule::CleanEnd, {9, 10}},
    {"ssn/es/nie", 83, "validateSsnEsNie", false, EndRule::CleanEnd, {9, 10, 11}},
    {"id/de/new", 33, "validateIdDeNew", false, EndRule::CleanEnd, {10}},
    {"id/de/old", 33, "validateIdDeOld", false, EndRule::CleanEnd, {10}},
    {"id/pl", 35, "validateIdPl", false, EndRule::CleanEnd, {9}},
    {"id/tr", 40, "validateIdTr", false, EndRule::CleanEnd, {11}},
    {"id/yu", 42, "validateIdYu", false, EndRule::CleanEnd, {13}},
    {"id/bg", 43, "validateIdBg", false, EndRule::CleanEnd, {10}},
    {"id/hr", 44, "validateIdHr", false, EndRule::CleanEnd, {11}},
    {"id/ee", 45, "validateIdEeLt", false, EndRule::CleanEnd, {11}},
    {"id/lt", 46, "validateIdEeLt", false, EndRule::CleanEnd, {11}},
    {"id/is", 47, "validateIdIs", false, EndRule::CleanEnd, {10, 11}},
    {"id/pt", 48, "validateIdPt", false, EndRule::CleanEnd, {12, 13, 14}},
    {"id/lv", 49, "validateIdLv", false, EndRule::CleanEnd, {11, 12}},
    {"id/fi", 52, "validateIdFi", false, EndRule::CleanEnd, {11}},
    {"id/cz", 55, "validateIdCz", false, EndRule::CleanEnd, {11}},
    {"id/be", 56, "validateIdBe", false, EndRule::CleanEnd, {14}},
    {"id/dk", 57, "validateIdDk", false, EndRule::CleanEnd, {11}},
    {"id/fr", 60, "validateIdFr", false, EndRule::CleanEnd, {12}},
    {"id/it", 61, "validateIdIt", false, EndRule::CleanEnd, {16}},
    {"id/al", 62, "validateIdAl", false, EndRule::CleanEnd, {10}},
    {"id/no", 63, "validateIdNo", false, EndRule::CleanEnd, {11}},
    {"ssn/us", 1, "validateSsnUs", true, EndRule::NoDigitAfter, {9, 11}},
    {"ssn/ca", 6, "validateSsnCa", false, EndRule::CleanEnd, {11}},
    {"id/br", 54, "validateIdBr", false, EndRule::CleanEnd, {11, 14}},
    {"id/pe", 58, "validateIdPe", false, EndRule::CleanEnd, {9, 10}},
    {"id/cl", 59, "validateIdCl", false, EndRule::CleanEnd, {12}},
    {"id/mx", 66, "validateIdMx", false, EndRule::CleanEnd, {18}},
    {"id/ec", 68, "validateIdEc", false, EndRule::CleanEnd, {10}},
    {"id/ar", 69, "validateIdAr", false, EndRule::CleanEnd, {8, 9, 10}},
};

TEST(ValidatorRegistry, RowsOfTheseFamilies) {
    std::map<std::string, const cap::ValidatorInfo*> byType;
    cap::forEachValidator([&](const cap::ValidatorInfo& v) {
        auto ins = byType.emplace(v.contentType, &v);  // one identifier may have several ids ("tax-id/us")
        EXPECT_TRUE(ins.second || ins.first->second->typeId != v.typeId)
            << "identifier listed twice: " << v.contentType;
        EXPECT_NE(v.validate == nullptr, v.validateCompact == nullptr) << v.name << " needs exactly one entry point";
    });
    for (const Row& r : kExpected) {
        SCOPED_TRACE(r.type);
        auto it = byType.find(r.type);
        ASSERT_NE(it, byType.end());
        const cap::ValidatorInfo& v = *it->second;
        EXPECT_EQ(r.id, v.typeId);
        EXPECT_STREQ(r.name, v.name);
        EXPECT_EQ(r.compact, v.takesCompactFlag());
        EXPECT_EQ(r.end, v.endRule);
        for (int n = 0; n < 40; ++n) {
            const bool listed = std::find(r.lengths.begin(), r.lengths.end(), n) != r.lengths.end();
            EXPECT_EQ(listed, v.allowsLength(static_cast<size_t>(n))) << "length " << n;
        }
    }
}

TEST(ValidatorRegistry, NamesNameOneFunction) {
    std::map<std::string, const void*> fn;
    cap::forEachValidator([&](const cap::ValidatorInfo& v) {
        const void* p =
            v.validate ? reinterpret_cast<const void*>(v.validate) : reinterpret_cast<const void*>(v.validateCompact);
        auto ins = fn.emplace(v.name, p);
        EXPECT_EQ(ins.first->second, p) << v.name;
    });
    EXPECT_EQ(reinterpret_cast<const void*>(&cap::validateIdEeLt),
              reinterpret_cast<const void*>(cap::findValidatorByName("validateIdEeLt")->validate));
    EXPECT_EQ(nullptr, cap::findValidatorByName("validateNothing"));
}

TEST(ValidatorRegistry, FindValidators) {
    const cap::ValidatorInfo* out[1];
    ASSERT_EQ(1u, cap::findValidators("ssn/us", out, 1));
    EXPECT_EQ(1, out[0]->typeId);
    EXPECT_EQ(0u, cap::findValidators("ssn/xx", out, 1));
    EXPECT_EQ(1u, cap::findValidators("id/de/new", nullptr, 0));  // counts without filling
}

TEST(ValidatorRegistry, RunValidatorPassesTheCompactFlagOnlyWhereTaken) {
    const cap::ValidatorInfo& us = *cap::findValidatorByName("validateSsnUs");
    EXPECT_EQ(9u, cap::runValidator(us, "123456789", 9, 1));
    EXPECT_EQ(0u, cap::runValidator(us, "123456789", 9, 0));
    const cap::ValidatorInfo& ca = *cap::findValidatorByName("validateSsnCa");
    EXPECT_EQ(11u, cap::runValidator(ca, "046 454 286", 11, 1));
    EXPECT_EQ(0u, cap::runValidator(ca, "046 454 286", 0, 0));
}

TEST(ValidatorRegistry, RangeLengths) {
    cap::ValidatorInfo open{"x", 0, "x", nullptr, nullptr, EndRule::CleanEnd, {}, 10, 0};
    EXPECT_FALSE(open.allowsLength(9));
    EXPECT_TRUE(open.allowsLength(10));
    EXPECT_TRUE(open.allowsLength(200));
    cap::ValidatorInfo range{"x", 0, "x", nullptr, nullptr, EndRule::CleanEnd, {}, 16, 27};
    EXPECT_FALSE(range.allowsLength(15));
    EXPECT_TRUE(range.allowsLength(27));
    EXPECT_FALSE(range.allowsLength(28));
}

}  // namespace
