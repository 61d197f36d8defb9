// ISBN-13 and ISBN-10 at a token start, cross-checked against python-stdnum
// and against the forms and rules this project adds or leaves out.
#include <gtest/gtest.h>

#include <string>

#include "dlp/cap/detectors/Isbn.h"
#include "dlp/cap/GuardPage.h"

namespace {

using kvx::test::GuardedBuffer;

// Reads through the pointer that place returns, not the string's own bytes, and passes the exact
// size, so no terminating zero is on offer as a token end.
size_t guardedIsbn(GuardedBuffer& guard, const std::string& text) {
    return cap::detectIsbn(guard.place(text.data(), text.size()), text.size());
}

// One row of the included table, filled by position, so the field order here must match the rows.
// An expected length of 0 means no ISBN.
struct IsbnReferenceCase {
    const char* candidate;
    bool stdnumValid;
    size_t expected;
    const char* what;
    const char* reason;  // why the expectation differs from stdnum
};

const IsbnReferenceCase kReferenceCases[] = {
#include "isbn_cases.inc"
};

// No Python runs here: the stdnum verdict is stored in each row.
TEST(IsbnTest, AgreesWithStdnumExceptWhereListed) {
    GuardedBuffer guard;
    size_t valid = 0;
    for (const IsbnReferenceCase& c : kReferenceCases) {
        EXPECT_EQ(c.expected, guardedIsbn(guard, c.candidate)) << '"' << c.candidate << "\" (" << c.what << ")";
        // Works both ways: a row that departs from stdnum must give a reason, and a row that
        // agrees must leave it empty, so stale reasons fail as well.
        const bool differs = c.stdnumValid != (c.expected != 0);
        EXPECT_EQ(differs, *c.reason != '\0') << c.candidate << ": a difference needs a reason";
        if (c.expected) ++valid;
    }
    // Keeps the table from shrinking to refusals, which a detector that always returns 0 would
    // pass.
    EXPECT_GT(valid, 50u);
}

struct IsbnCase {
    const char* text;
    size_t length;
    const char* what;
};

// Separators count towards the length: 13 digits and 4 hyphens give 17. An ISBN-10 is weighted 10
// down to 1 and the sum must divide by 11: 0306406152 gives 132, and 080442957X gives 209 with X
// as 10. 0123456789 sums to 165 and would pass too, so its refusal, like those of 9432101231 and
// 6555555556, comes from a separate rule.
const IsbnCase kFormCases[] = {
    {"9780306406157", 13, "ISBN-13 plain"},
    {"978-0-306-40615-7", 17, "ISBN-13 with hyphens"},
    {"978 0 306 40615 7", 17, "ISBN-13 with blanks"},
    {"978-0 306-40615 7", 0, "ISBN-13 with blanks and hyphens mixed"},
    {"9780306406157a", 0, "ISBN-13 followed by a letter"},
    {"978-0-306-40615-7x", 0, "hyphenated ISBN-13 followed by a letter"},
    {"9780306406157, next", 13, "ISBN-13 followed by a comma"},
    {"9780306406158", 0, "ISBN-13 check digit wrong"},
    {"9770306406155", 0, "EAN-13 that is no ISBN (prefix 977)"},
    {"978-0-306-40615", 0, "hyphenated ISBN-13 cut short"},
    {"0306406152", 10, "ISBN-10 plain"},
    {"0-306-40615-2", 13, "ISBN-10 with hyphens"},
    {"0 306 40615 2", 13, "ISBN-10 with blanks"},
    {"0-306 40615-2", 0, "ISBN-10 with blanks and hyphens mixed"},
    {"0306406152;", 10, "ISBN-10 followed by a semicolon"},
    {"0306406152/", 0, "ISBN-10 followed by a slash"},
    {"0306406153", 0, "ISBN-10 check digit wrong"},
    {"0123456789", 0, "the digits 0 to 9 in order"},
    {"080442957X", 10, "ISBN-10 with check character X"},
    {"080442957x", 0, "lower-case x"},
    {"9432101231", 0, "9 followed by a digit up to 4, check digit right"},
    {"6555555556", 0, "6 followed by a digit above 4, check digit right"},
    {"0306-40615-2-", 0, "a hyphen in the check character's place"},
    {"030640615", 0, "nine bytes"},
    {"", 0, "empty"},
};

TEST(IsbnTest, FormsAndRules) {
    GuardedBuffer guard;
    for (const IsbnCase& c : kFormCases) EXPECT_EQ(c.length, guardedIsbn(guard, c.text)) << c.what;
}

TEST(IsbnTest, ThirteenIsTriedBeforeTen) {
    // The first ten digits of this ISBN-13 are no ISBN-10, and the ISBN-13
    // wins even where they would be.
    EXPECT_EQ(13u, cap::detectIsbn("9780306406157", 13));
    // Calling the two checks directly shows that neither accepts the other's form. The blank ends
    // the ISBN-10 token, so 10 is returned although 14 bytes are available, and the three digits
    // behind it do not turn the text into an ISBN-13.
    EXPECT_EQ(0u, cap::checkIsbn10("9780306406157", 13));
    EXPECT_EQ(10u, cap::checkIsbn10("0306406152 978", 14));
    EXPECT_EQ(0u, cap::checkIsbn13("0306406152 978", 14));
}

}  // namespace
