// Cross-check of the identity numbers of Asia, Africa and Oceania and of the
// tax and VAT validators against an independent implementation of the
// published algorithms: reference_cases_asia_tax_vat.inc is made by
// make_reference_cases_asia_tax_vat.py with python-stdnum (valid numbers from
// random bodies, one-character mutations of them, and numbers of each class
// where this project decides otherwise, each with its reason).
#include <gtest/gtest.h>

#include "ReferenceCaseSupport.h"
#include "dlp/cap/validators/Validators.h"

namespace {

using kvx::test::ReferenceCase;

const ReferenceCase kReferenceCases[] = {
#include "reference_cases_asia_tax_vat.inc"
};

TEST(ReferenceCasesAsiaTaxVat, AgreeWithStdnumExceptWhereListed) {
    kvx::test::ReferenceTally tally = kvx::test::expectReferenceCases(kReferenceCases);
    // Every module of the table was used, with enough valid and invalid cases.
    EXPECT_GE(tally.checked.size(), 26u);
    for (const auto& m : tally.checked) {
        EXPECT_GE(m.second, 90) << m.first;
        EXPECT_GE(tally.valid[m.first], 20) << m.first;
        EXPECT_GE(tally.invalid[m.first], 20) << m.first;
    }
    RecordProperty("deliberate_differences", tally.differences);
}

}  // namespace
