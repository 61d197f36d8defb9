// Cross-check of the identity numbers of Asia, Africa and Oceania and of the
// tax and VAT validators against an independent implementation of the
// published algorithms: reference_cases_asia_tax_vat.inc is made by
// make_reference_cases_asia_tax_vat.py with python-stdnum (valid numbers from
// random bodies, one-character mutations of them, and numbers of each class
// where this project decides otherwise, each with its reason).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ValidatorTestUtil.h"
#include "dlp/cap/validators/Validators.h"

namespace {

struct ReferenceCase {
    const char* validator;
    const char* module;
    int compact;
    const char* candidate;
    bool stdnumValid;
    bool expectedValid;
    const char* reason;  // why expectedValid differs from stdnumValid
};

const ReferenceCase kReferenceCases[] = {
#include "reference_cases_asia_tax_vat.inc"
};

TEST(ReferenceCasesAsiaTaxVat, AgreeWithStdnumExceptWhereListed) {
    kvx::test::GuardedBuffer guard;
    std::map<std::string, int> checked, valid, invalid;
    int differences = 0;
    for (const ReferenceCase& c : kReferenceCases) {
        const cap::ValidatorInfo& v = kvx::test::validatorNamed(c.validator);
        const std::string candidate = c.candidate;
        const size_t got = kvx::test::runGuarded(guard, v, candidate, c.compact);
        EXPECT_EQ(c.expectedValid ? candidate.size() : 0u, got)
            << c.validator << "(\"" << candidate << "\") against " << c.module << " (stdnum says "
            << (c.stdnumValid ? "valid" : "invalid") << ")" << (*c.reason ? ": " : "") << c.reason;
        if (c.stdnumValid != c.expectedValid) {
            EXPECT_STRNE("", c.reason) << candidate << ": a difference needs a reason";
            ++differences;
        }
        ++checked[c.module];
        ++(c.expectedValid ? valid : invalid)[c.module];
    }
    // Every module of the table was used, with enough valid and invalid cases.
    EXPECT_GE(checked.size(), 26u);
    for (const auto& m : checked) {
        EXPECT_GE(m.second, 90) << m.first;
        EXPECT_GE(valid[m.first], 20) << m.first;
        EXPECT_GE(invalid[m.first], 20) << m.first;
    }
    RecordProperty("deliberate_differences", differences);
}

}  // namespace
