#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ValidatorTestUtil.h"
#include "dlp/cap/validators/Validators.h"

namespace {

// Cross-check against independent implementations: health_bank_date_cases.inc
// is made by make_health_bank_date_cases.py with python-stdnum (us.rtn,
// gb.nhs, luhn) and Python's calendar.
struct ReferenceCase {
    const char* validator;
    const char* reference;
    const char* candidate;
    bool referenceValid;
    bool expectedValid;
    const char* reason;  // why expectedValid differs from referenceValid
};

const ReferenceCase kReferenceCases[] = {
#include "health_bank_date_cases.inc"
};

TEST(HealthBankDateReference, AgreeWithReferencesExceptWhereListed) {
    kvx::test::GuardedBuffer guard;
    std::map<std::string, int> valid, invalid;
    for (const ReferenceCase& c : kReferenceCases) {
        const cap::ValidatorInfo& v = kvx::test::validatorNamed(c.validator);
        const std::string candidate = c.candidate;
        EXPECT_EQ(c.expectedValid ? candidate.size() : 0u, kvx::test::runGuarded(guard, v, candidate, 0))
            << c.validator << "(\"" << kvx::test::printable(candidate) << "\") against " << c.reference
            << (*c.reason ? ": " : "") << c.reason;
        if (c.referenceValid != c.expectedValid) {
            EXPECT_STRNE("", c.reason) << candidate;
        }
        ++(c.expectedValid ? valid : invalid)[c.reference];
    }
    for (const char* ref : {"us.rtn", "gb.nhs", "luhn", "datetime"}) {
        EXPECT_GE(valid[ref], 20) << ref;
        EXPECT_GE(invalid[ref], 20) << ref;
    }
}

}  // namespace
