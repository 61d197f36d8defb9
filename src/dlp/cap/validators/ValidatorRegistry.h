#pragma once
// The table of content validators: which validator serves which content type
// identifier, under which numeric id a hit is reported, how it is called and
// which match lengths it can return.
//
// The token walkers and the named-detector handlers look validators up here
// instead of naming them one by one:
//
//     const cap::ValidatorInfo* found[4];
//     size_t n = cap::findValidators("tax-id/us", found, 4);   // two rows
//     for (size_t i = 0; i < n; ++i)
//         if (size_t len = cap::runValidator(*found[i], text, length, 0))
//             report(found[i]->contentType, found[i]->typeId, len);
//
// One validator may serve several identifiers (one row each) and one
// identifier may be served by several validators (one row each). Every family
// of validators keeps its rows in its own source file and exposes them as a
// ValidatorFamily; ValidatorRegistry.cpp lists the families (a new family adds
// one line there and one include to Validators.h). The table is static,
// read-only and safe to read from any thread.

#include <cstddef>
#include <cstdint>

namespace cap {

// (text, bytes to the end) -> match length, 0 for none.
using Validator = size_t (*)(const char* text, size_t length);
// The same with the compact flag: 0 the form with separators, 1 without.
using CompactValidator = size_t (*)(const char* text, size_t length, int compact);

// What must follow a match.
enum class EndRule : uint8_t {
    CleanEnd,      // end of buffer or a separator byte (isBoundaryAt)
    NoDigitAfter,  // end of buffer or any byte other than '0'-'9'
};

struct ValidatorInfo {
    const char* contentType;           // reported identifier, e.g. "ssn/us"
    int typeId;                        // reported numeric id
    const char* name;                  // validator name, e.g. "validateSsnUs"
    Validator validate;                // set unless the validator takes the compact flag
    CompactValidator validateCompact;  // set for the compact-flag validators
    EndRule endRule;
    // Match lengths: the listed ones when lengths[0] != 0 (zero-terminated),
    // else minLength up to maxLength (maxLength 0: no upper bound).
    uint8_t lengths[8];
    uint8_t minLength;
    uint8_t maxLength;

    bool takesCompactFlag() const { return validateCompact != nullptr; }
    bool allowsLength(size_t n) const;
};

struct ValidatorFamily {
    const char* name;  // e.g. "European social-security numbers"
    const ValidatorInfo* rows;
    size_t count;
};

// The families known to this build, in a fixed order.
const ValidatorFamily* validatorFamilies(size_t* count);

// Calls `f(const ValidatorInfo&)` for every row of every family.
template <class F>
void forEachValidator(F&& f) {
    size_t families = 0;
    const ValidatorFamily* fam = validatorFamilies(&families);
    for (size_t i = 0; i < families; ++i)
        for (size_t j = 0; j < fam[i].count; ++j) f(fam[i].rows[j]);
}

// Fills `out` with up to `max` rows whose content type equals `contentType`,
// in table order; returns how many rows exist (which may exceed `max`).
size_t findValidators(const char* contentType, const ValidatorInfo** out, size_t max);

// The first row whose validator is named `name`, or nullptr.
const ValidatorInfo* findValidatorByName(const char* name);

// Calls the row's validator; `compact` is passed only to the compact-flag
// validators and ignored by the others.
inline size_t runValidator(const ValidatorInfo& v, const char* text, size_t length, int compact = 0) {
    if (length == 0) return 0;
    return v.validateCompact ? v.validateCompact(text, length, compact) : v.validate(text, length);
}

}  // namespace cap
