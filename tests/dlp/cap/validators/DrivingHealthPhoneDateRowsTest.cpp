// The identifiers, numeric ids, validator names and match lengths of the
// driving-licence, health, bank, phone and date rows of the registry, as the
// callers report and rely on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dlp/cap/validators/Validators.h"

namespace {

// One expected registry row. The type is the key for findValidators and the name is the key for
// findValidatorByName, so both lookups are driven from the same record.
struct Row {
    const char* type;
    int id;
    const char* name;
    // The list has to be complete, because a length missing from it is asserted to be refused.
    // {10, 12} for Italy therefore also states that 11 is not allowed.
    std::vector<int> lengths;  // every length the row allows below 40
};

// Both ends are included: range(10, 14) gives 10, 11, 12, 13 and 14. If lo is above hi the result
// is empty.
std::vector<int> range(int lo, int hi) {
    std::vector<int> v;
    for (int n = lo; n <= hi; ++n) v.push_back(n);
    return v;
}

// Numeric ids are written out as literals so that renumbering a row in the registry fails here.
// Where a list runs up to 39, that is the last length the test loop tries, and the table says
// nothing about longer matches.
const std::vector<Row> kExpected = {
    {"driving-license/it", 132, "validateDrivingLicenseIt", {10, 12}},
    {"driving-license/gb", 133, "validateDrivingLicenseGb", {18, 19}},
    {"driving-license/de", 134, "validateDrivingLicenseDe", {11}},
    {"driving-license/br", 135, "validateDrivingLicenseBr", range(10, 14)},
    {"driving-license/ca-on", 156, "validateDrivingLicenseCaOn", {15, 17}},
    {"driving-license/ca-qc", 157, "validateDrivingLicenseCaQc", {13, 15}},
    {"driving-license/ca-ns", 158, "validateDrivingLicenseCaNs", {14}},
    {"driving-license/ca-nl", 159, "validateDrivingLicenseCaNl", {10}},
    {"driving-license/ca-ab", 160, "validateDrivingLicenseCaAb", {10}},
    {"driving-license/ca-bc", 161, "validateDrivingLicenseCaBc", {7}},
    {"driving-license/ca-mb", 162, "validateDrivingLicenseCaMb", {12, 15}},
    {"driving-license/ca-sk", 163, "validateDrivingLicenseCaSk", {8}},
    {"driving-license/ie", 164, "validateDrivingLicenseIe", {10}},
    {"driving-license/us-nyc", 136, "validateDrivingLicenseUsNyc", {9, 11}},
    {"driving-license/us-fl", 137, "validateDrivingLicenseUsFl", {13, 17}},
    {"driving-license/us-mi", 138, "validateDrivingLicenseUsMi", {13, 14, 16, 17}},
    {"driving-license/us-mn", 139, "validateDrivingLicenseUsMn", {13, 16, 17}},
    {"driving-license/us-il", 140, "validateDrivingLicenseUsIl", {12, 14}},
    {"driving-license/us-nj", 141, "validateDrivingLicenseUsNj", {15, 17}},
    {"driving-license/us-wa", 142, "validateDrivingLicenseUsWa", {12}},
    {"driving-license/us-wi", 143, "validateDrivingLicenseUsWi", {14, 17}},
    {"driving-license/us-md", 144, "validateDrivingLicenseUsMd", {13, 16, 17}},
    {"driving-license/us-nh", 145, "validateDrivingLicenseUsNh", {10, 11}},
    {"driving-license/us-co", 146, "validateDrivingLicenseUsCo", {9, 11}},
    {"driving-license/us-hi", 147, "validateDrivingLicenseUsHi", {9}},
    {"driving-license/us-id", 148, "validateDrivingLicenseUsId", {9}},
    {"driving-license/us-ia", 149, "validateDrivingLicenseUsIa", {9}},
    {"driving-license/us-ks", 150, "validateDrivingLicenseUsKs", {9, 11}},
    {"driving-license/us-la", 151, "validateDrivingLicenseUsLa", {9}},
    {"driving-license/us-ma", 152, "validateDrivingLicenseUsMa", {9}},
    {"driving-license/us-mt", 153, "validateDrivingLicenseUsMt", {13}},
    {"driving-license/us-vt", 154, "validateDrivingLicenseUsVt", {8}},
    {"driving-license/us-ut", 155, "validateDrivingLicenseUsUt", {9}},
    {"health-insurance-number/kr", 71, "validateHealthInsuranceKr", {12}},
    {"health-insurance-number/au", 73, "validateHealthInsuranceAu", {9}},
    {"health-insurance-number/gb", 74, "validateHealthInsuranceGb", {10}},
    {"health-insurance-number/ca", 75, "validateHealthInsuranceCa", {10}},
    {"bank-account/ca", 84, "validateBankAccountCa", range(16, 27)},
    {"bank-account/us", 85, "validateBankAccountUs", range(16, 27)},
    {"phone-number/de", 103, "validatePhoneDe", range(10, 30)},
    {"phone-number/in", 105, "validatePhoneIn", range(10, 39)},
    {"phone-number/ua", 106, "validatePhoneUa", range(10, 39)},
    {"phone-number/us", 107, "validatePhoneUs", range(10, 22)},
    {"phone-number/br", 108, "validatePhoneBr", {9, 10}},
    {"date", 79, "validateNumericDate", range(6, 10)},
};

TEST(DrivingHealthPhoneDateRows, OneRowPerIdentifierAsReported) {
    for (const Row& r : kExpected) {
        SCOPED_TRACE(r.type);
        // Two slots, although one row is expected, leave room for a duplicate row to show up in
        // the returned count.
        const cap::ValidatorInfo* found[2];
        // This must be a fatal assertion, since found[0] is read next and is set only if a row was
        // found. A failure ends the whole test, so the rows after it are not checked in that run.
        ASSERT_EQ(1u, cap::findValidators(r.type, found, 2));
        const cap::ValidatorInfo& v = *found[0];
        EXPECT_EQ(r.id, v.typeId);
        EXPECT_STREQ(r.name, v.name);
        EXPECT_FALSE(v.takesCompactFlag());
        EXPECT_EQ(cap::EndRule::CleanEnd, v.endRule);
        // Compares addresses, not contents: the lookup by type and the lookup by name must lead to
        // the same registry object.
        EXPECT_EQ(&v, cap::findValidatorByName(r.name));
        // Tries 0 to 39 and demands agreement both ways, so a length the registry allows by
        // mistake fails just as a missing one does. For driving-license/us-mi, 13, 14, 16 and 17
        // must pass while 15 must not.
        for (int n = 0; n < 40; ++n) {
            const bool listed = std::find(r.lengths.begin(), r.lengths.end(), n) != r.lengths.end();
            EXPECT_EQ(listed, v.allowsLength(static_cast<size_t>(n))) << "length " << n;
        }
    }
}

// The test above compares names as text, which would not notice a row whose name is right but
// whose function pointer belongs to another validator. Here the pointers themselves are compared
// for three rows.
TEST(DrivingHealthPhoneDateRows, RowsCallTheNamedFunctions) {
    // The cast turns the function's address into a cap::Validator, the form in which it is
    // compared with the pointer held by the row.
    EXPECT_EQ(static_cast<cap::Validator>(&cap::validateDrivingLicenseCaMb),
              cap::findValidatorByName("validateDrivingLicenseCaMb")->validate);
    EXPECT_EQ(&cap::validateNumericDate, cap::findValidatorByName("validateNumericDate")->validate);
    EXPECT_EQ(&cap::validatePhoneUs, cap::findValidatorByName("validatePhoneUs")->validate);
}

}  // namespace
