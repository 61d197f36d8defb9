// Cross-check against an independent implementation of the published
// algorithms: reference_cases.inc is made by make_reference_cases.py with
// python-stdnum (valid numbers from random bodies, one-character mutations
// of them, and numbers of each class where this project decides otherwise).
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
#include "reference_cases.inc"
};

TEST(ReferenceCases, AgreeWithStdnumExceptWhereListed) {
    kvx::test::GuardedBuffer guard;
    std::map<std::string, int> checked, differences;
    for (const ReferenceCase& c : kReferenceCases) {
        const cap::ValidatorInfo& v = kvx::test::validatorNamed(c.validator);
        const std::string candidate = c.candidate;
        const size_t got = kvx::test::runGuarded(guard, v, candidate, c.compact);
        EXPECT_EQ(c.expectedValid ? candidate.size() : 0u, got)
            << c.validator << "(\"" << candidate << "\") against " << c.module << " (stdnum says "
            << (c.stdnumValid ? "valid" : "invalid") << ")" << (*c.reason ? ": " : "") << c.reason;
        if (c.stdnumValid != c.expectedValid) {
            EXPECT_STRNE("", c.reason) << candidate << ": a difference needs a reason";
            ++differences[c.module];
        }
        ++checked[c.module];
    }
    // Every module of the table was used, with valid and invalid cases.
    EXPECT_GE(checked.size(), 30u);
    for (const auto& m : checked) EXPECT_GE(m.second, 90) << m.first;
    int total = 0;
    for (const auto& d : differences) total += d.second;
    RecordProperty("deliberate_differences", total);
}

}  // namespace
