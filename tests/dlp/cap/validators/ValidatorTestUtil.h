#pragma once
// Table-driven checks shared by the validator tests. Every call places the
// input at the very end of a guarded buffer (dlp/cap/GuardPage.h), so a validator that
// reads at or past its length faults.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dlp/cap/GuardPage.h"
#include "dlp/cap/validators/ValidatorRegistry.h"

namespace kvx::test {

struct ValidatorCase {
    const char* validator;  // registry name, e.g. "validateSsnUs"
    std::string input;      // the whole buffer; the candidate starts at its first byte
    int compact;            // passed to the compact-flag validators only
    size_t expected;        // match length, 0 for none
    const char* reason;
};

inline std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

inline const cap::ValidatorInfo& validatorNamed(const char* name) {
    const cap::ValidatorInfo* v = cap::findValidatorByName(name);
    if (!v) throw std::invalid_argument(std::string("no validator ") + name);
    return *v;
}

// Runs the validator on `input` placed at the end of the guarded buffer.
inline size_t runGuarded(GuardedBuffer& guard, const cap::ValidatorInfo& v, const std::string& input, int compact) {
    const char* p = guard.place(input);
    return cap::runValidator(v, p, input.size(), compact);
}

inline void expectCases(const std::vector<ValidatorCase>& cases) {
    GuardedBuffer guard;
    for (const ValidatorCase& c : cases) {
        const cap::ValidatorInfo& v = validatorNamed(c.validator);
        EXPECT_EQ(c.expected, runGuarded(guard, v, c.input, c.compact))
            << c.validator << "(\"" << printable(c.input) << "\", compact " << c.compact << "): " << c.reason;
        if (c.expected) {
            EXPECT_TRUE(v.allowsLength(c.expected)) << c.validator << " length " << c.expected;
        }
    }
}

// The contract checks of one valid candidate `valid` (exactly one match):
// alone it matches whole; every truncation stays inside the buffer and
// returns no longer match than it has bytes; what may follow the match
// depends on the row's end rule.
inline void expectContract(const cap::ValidatorInfo& v, const std::string& valid, int compact) {
    SCOPED_TRACE(std::string(v.name) + "(\"" + printable(valid) + "\")");
    GuardedBuffer guard;
    const size_t n = valid.size();
    ASSERT_EQ(n, runGuarded(guard, v, valid, compact)) << "sample must match whole";
    for (size_t k = 1; k < n; ++k) {
        const size_t got = runGuarded(guard, v, valid.substr(0, k), compact);
        EXPECT_TRUE(got == 0 || (got <= k && v.allowsLength(got))) << "truncated to " << k << " gave " << got;
    }
    // Always a clean end: separator bytes (with a non-ASCII byte and NUL).
    for (char after : std::string(",;:\"' \n\t\r<=>{|\x7F\xC3\x80", 17) + std::string(1, '\0'))
        EXPECT_EQ(n, runGuarded(guard, v, valid + after, compact)) << "followed by byte " << int(after & 0xFF);
    // Never after a digit.
    EXPECT_EQ(0u, runGuarded(guard, v, valid + "7", compact)) << "followed by a digit";
    // '-', '.', '/' and letters: only the no-digit-after rule accepts them.
    const bool lenient = v.endRule == cap::EndRule::NoDigitAfter;
    for (char after : std::string("-./x("))
        EXPECT_EQ(lenient ? n : 0u, runGuarded(guard, v, valid + after, compact)) << "followed by '" << after << "'";
}

// Every row of a family has at least one case in the table that matches
// whole, and that case passes the contract checks.
inline void expectFamilyContract(const cap::ValidatorFamily& family, const std::vector<ValidatorCase>& cases) {
    for (size_t i = 0; i < family.count; ++i) {
        const cap::ValidatorInfo& v = family.rows[i];
        bool found = false;
        for (const ValidatorCase& c : cases) {
            if (std::string(c.validator) != v.name || c.expected == 0 || c.expected != c.input.size()) continue;
            found = true;
            expectContract(v, c.input, c.compact);
        }
        EXPECT_TRUE(found) << v.name << " has no whole-match case";
    }
}

}  // namespace kvx::test
