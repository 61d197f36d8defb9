// Cross-check against an independent implementation of the published
// algorithms: reference_cases.inc is made by make_reference_cases.py with
// python-stdnum (valid numbers from random bodies, one-character mutations
// of them, and numbers of each class where this project decides otherwise).
#include <gtest/gtest.h>

#include "ReferenceCaseSupport.h"
#include "dlp/cap/validators/Validators.h"

namespace {

using kvx::test::ReferenceCase;

const ReferenceCase kReferenceCases[] = {
#include "reference_cases.inc"
};

TEST(ReferenceCases, AgreeWithStdnumExceptWhereListed) {
    const kvx::test::ReferenceTally tally = kvx::test::expectReferenceCases(kReferenceCases);
    // Every module of the table was used, with valid and invalid cases.
    EXPECT_GE(tally.checked.size(), 30u);
    for (const auto& m : tally.checked) EXPECT_GE(m.second, 90) << m.first;
    RecordProperty("deliberate_differences", tally.differences);
}

}  // namespace
