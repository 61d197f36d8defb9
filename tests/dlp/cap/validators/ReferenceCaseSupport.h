#pragma once
// Runs a table of cases made by make_reference_cases*.py with python-stdnum:
// each candidate must get the expected verdict, and every difference from
// stdnum's verdict must carry its reason.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ValidatorTestUtil.h"

namespace kvx::test {

struct ReferenceCase {
    const char* validator;
    const char* module;
    int compact;
    const char* candidate;
    bool stdnumValid;
    bool expectedValid;
    const char* reason;  // why expectedValid differs from stdnumValid
};

// What a table covered, by stdnum module.
struct ReferenceTally {
    std::map<std::string, int> checked, valid, invalid;
    int differences = 0;
};

template <size_t N>
ReferenceTally expectReferenceCases(const ReferenceCase (&cases)[N]) {
    GuardedBuffer guard;
    ReferenceTally tally;
    for (const ReferenceCase& c : cases) {
        const cap::ValidatorInfo& v = validatorNamed(c.validator);
        const std::string candidate = c.candidate;
        const size_t got = runGuarded(guard, v, candidate, c.compact);
        EXPECT_EQ(c.expectedValid ? candidate.size() : 0u, got)
            << c.validator << "(\"" << candidate << "\") against " << c.module << " (stdnum says "
            << (c.stdnumValid ? "valid" : "invalid") << ")" << (*c.reason ? ": " : "") << c.reason;
        if (c.stdnumValid != c.expectedValid) {
            EXPECT_STRNE("", c.reason) << candidate << ": a difference needs a reason";
            ++tally.differences;
        }
        ++tally.checked[c.module];
        ++(c.expectedValid ? tally.valid : tally.invalid)[c.module];
    }
    return tally;
}

}  // namespace kvx::test
