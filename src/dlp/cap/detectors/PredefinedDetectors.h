/*
 * Finds identifiers of many formats in a block of text by trying table rows at candidate
 * positions. Each pass first builds SelectedTypes, which asks the policies for their actions and
 * keeps the rows that at least one of them enables. tryRow runs a row's validator at a candidate,
 * and report hands a hit to the context. The resulting Outcome travels back up: GoOn moves on to
 * the next row, while Settled and Stopped leave the pass. Row positions carry meaning, because the
 * first pass derives its groups from row numbers.
 */
#pragma once
// The two passes of built-in content-type detectors that run over every block
// of extracted text:
//
//     if (cap::runPredefinedDetectors1(text, length, scan) == 1) return 1;
//     if (scan.stopScan) return 0;
//     if (cap::runPredefinedDetectors2(text, length, scan) == 1) return 1;
//
// The first pass anchors at digits (groups A, T, B, C and D below, plus the
// card step); the second pass tries its types at every token start. Each
// content type has a policy getter; a type that no policy of the scan enables
// is never tried. Every hit is reported through the context's threatDetected
// (ThreatReport.h) with the type's selected policies; an answer of 1 ends the
// pass with 1, the context's stop flag ends it with 0. The passes read only
// bytes inside [text, text + length), keep no state and take no lock.
//
// Templates over the scan context; its policy type must have the getters
// listed in CAP_PREDEFINED_DETECTOR_GETTERS, each returning the policy's
// action for one content type (0: not enabled), and getCreditCardFlags().

#include <cstddef>
#include <cstdint>
#include <string>

#include "dlp/cap/detectors/Isbn.h"
#include "dlp/cap/detectors/PaymentCard.h"
#include "dlp/cap/detectors/ThreatReport.h"
#include "dlp/cap/detectors/UkBankAccount.h"
#include "dlp/cap/validators/Validators.h"

// Every policy getter the two passes call, first pass then second pass.
// clang-format off
#define CAP_PREDEFINED_DETECTOR_GETTERS(X)                                                                            \
    X(getSsnUs) X(getSsnKo) X(getSsnKo2) X(getSsnTw) X(getHealthInsuranceKo) X(getSsnJp) X(getSsnCa) X(getSsnRo)       \
    X(getSsnIe) X(getIdDk) X(getIdPe) X(getTaxIdPe) X(getTaxIdEc) X(getIdCl) X(getIdFr) X(getSsnPl) X(getIdZa)         \
    X(getHealthInsuranceAu) X(getHealthInsuranceCa) X(getIdKz) X(getIdMy) X(getIdFi) X(getIdEc) X(getIdAr)             \
    X(getSsnSe) X(getPhoneIn) X(getPhoneBr) X(getIdBr) X(getTaxIdBr) X(getIdCz) X(getIdBe) X(getPassportUk)            \
    X(getIdIl) X(getTaxIdAu) X(getSsnGr) X(getIdAe) X(getPassportFr) X(getIdTr) X(getIdTh) X(getIdYu) X(getIdBg)       \
    X(getIdHr) X(getIdEe) X(getIdNo) X(getIdIs) X(getIdPt) X(getIdLv) X(getIdLt) X(getIdId) X(getSsnRu) X(getSsnNl)    \
    X(getSsnHu) X(getTaxIdAba) X(getHealthInsuranceUk) X(getSsnIn) X(getSsnFr) X(getSsnDe) X(getSsnCh) X(getIdDe)      \
    X(getSsnAt) X(getSsnLu) X(getSsnCy) X(getDrivingLicenseUsNyc) X(getIsbn) X(getDrivingLicenseUsCo)                  \
    X(getDrivingLicenseUsIa) X(getDrivingLicenseUsLa) X(getDrivingLicenseUsMt) X(getDrivingLicenseUsVt)                \
    X(getDrivingLicenseUsUt) X(getDrivingLicenseCaAb) X(getDrivingLicenseCaBc) X(getDrivingLicenseCaSk)                \
    X(getBankAccountCa) X(getBankAccountUs) X(getBankAccountUk) X(getDate) X(getIdCn) X(getIdMo) X(getSsnUk)           \
    X(getIdDe2) X(getIdSg) X(getIdPl) X(getTaxIdIt) X(getTaxIdUs) X(getDrivingLicenseIt) X(getDrivingLicenseUk)        \
    X(getDrivingLicenseDe) X(getDrivingLicenseBr) X(getDrivingLicenseUsFl) X(getDrivingLicenseUsMi)                    \
    X(getDrivingLicenseUsMn) X(getDrivingLicenseUsIl) X(getDrivingLicenseUsNj) X(getDrivingLicenseUsWa)                \
    X(getDrivingLicenseUsWi) X(getDrivingLicenseUsMd) X(getDrivingLicenseUsNh) X(getDrivingLicenseUsHi)                \
    X(getDrivingLicenseUsId) X(getDrivingLicenseUsKs) X(getDrivingLicenseUsMa) X(getDrivingLicenseCaOn)                \
    X(getDrivingLicenseCaQc) X(getDrivingLicenseCaNs) X(getDrivingLicenseCaNl) X(getDrivingLicenseCaMb)                \
    X(getDrivingLicenseIe) X(getPhoneUa) X(getPhoneUs) X(getPhoneDe) X(getPassportFi) X(getPassportIe)                 \
    X(getPassportCa) X(getPassportDe) X(getPassportAu) X(getPassportHk) X(getPassportMo) X(getPassportJp)              \
    X(getPassportCn) X(getVatIt) X(getVatGr) X(getVatFi) X(getVatLu) X(getVatIe) X(getVatSi) X(getVatDe) X(getVatPl)   \
    X(getVatEs) X(getIdIt) X(getIdAl) X(getTaxIdBg) X(getTaxIdEs) X(getTaxIdIn) X(getIdHk) X(getIdMx) X(getSsnEs)
// clang-format on

namespace cap {

namespace predefined {

using TypeValidator = size_t (*)(const char* text, size_t length);

// The validators with a form argument, in their dashed form.
inline size_t validateSsnUsDashed(const char* t, size_t n) {
    // DetectorRow stores a pointer to a function of two arguments, so this wrapper and the two
    // after it fix the third argument at 0.
    return validateSsnUs(t, n, 0);
}
inline size_t validateSsnKrDashed(const char* t, size_t n) {
    return validateSsnKr(t, n, 0);
}
inline size_t validateSsnKrFrnDashed(const char* t, size_t n) {
    return validateSsnKrFrn(t, n, 0);
}

// One static function per getter, so that rows selected by one getter share
// one function address (and one policy list).
template <class Policy>
struct Getters {
// The cast gives the getters one common signature, whatever integer type the policy returns. Being
// static, each has a plain address that fits DetectorRow::getter and can be compared between rows.
#define CAP_GETTER_FUNCTION(name)               \
    static uint32_t name(const Policy& p) {     \
        return static_cast<uint32_t>(p.name()); \
    }
    // A getter named in a table row must also be in this list, otherwise the row does not compile.
    CAP_PREDEFINED_DETECTOR_GETTERS(CAP_GETTER_FUNCTION)
#undef CAP_GETTER_FUNCTION
};

// Ties a content type to the policy setting that enables it and the function that recognises it.
// It holds just pointers and a number, which lets the tables be constexpr; the strings are
// literals and nothing is owned.
template <class Policy>
struct DetectorRow {
    const char* contentType;
    // Handed to threatDetected along with the name. It is not unique: both "ssn/ch" rows carry 12,
    // and "id/de/old" and "id/de/new" both carry 33.
    uint32_t typeId;
    // Serves as the row's identity too: SelectedTypes compares this address with the previous
    // row's to decide whether they share a policy list.
    uint32_t (*getter)(const Policy&);
    // The getter's name as text, by which setPredefinedTypeAction finds the matching setter.
    const char* getterName;
    // Answers how many bytes match at the start of the text it is given, or 0 for no match.
    TypeValidator validate;  // null for "ssn/gb", which has its own step
};

// Function pointer and name come from the same macro argument, so they cannot drift apart. The
// expansion refers to Policy, so it works only inside a template with a parameter of that name.
#define CAP_DETECTOR_ROW(type, id, getter, validator)          \
    DetectorRow<Policy> {                                      \
        type, id, &Getters<Policy>::getter, #getter, validator \
    }

// First pass, in the order of trial: group A rows 0-2, T row 3, B rows 4-76,
// C rows 77-79, D row 80.
enum FirstPassGroup : size_t {
    // Each value is the index of the group's first row, so a group ends where the next begins; B
    // has 77 - 4 = 73 rows. Adding a row means raising the later values as well, or types get
    // tried at the anchors of a neighbouring group.
    kGroupA = 0,
    kGroupT = 3,
    kGroupB = 4,
    kGroupC = 77,
    kGroupD = 80,
    // Also the array size of the table. Too many rows fail to compile, but too few leave
    // zero-filled rows at the end, whose null getter SelectedTypes would call.
    kFirstPassRows = 81,
};

// The table is a constant with static storage, one per policy type, so the pointer stays valid and
// needs no initialisation at run time.
template <class Policy>
const DetectorRow<Policy>* firstPassRows() {
    // Within a group, the order here is the order of reports at one position. A row that settles
    // the scan keeps the later ones from being tried.
    static constexpr DetectorRow<Policy> kRows[kFirstPassRows] = {
        CAP_DETECTOR_ROW("ssn/us", 1, getSsnUs, validateSsnUsDashed),
        CAP_DETECTOR_ROW("ssn/kr", 2, getSsnKo, validateSsnKrDashed),
        CAP_DETECTOR_ROW("ssn/kr/frn", 109, getSsnKo2, validateSsnKrFrnDashed),
        CAP_DETECTOR_ROW("ssn/tw", 3, getSsnTw, validateSsnTw),
        CAP_DETECTOR_ROW("health-insurance-number/kr", 71, getHealthInsuranceKo, validateHealthInsuranceKr),
        CAP_DETECTOR_ROW("ssn/jp", 4, getSsnJp, validateSsnJp),
        CAP_DETECTOR_ROW("ssn/ca", 6, getSsnCa, validateSsnCa),
        CAP_DETECTOR_ROW("ssn/ro", 7, getSsnRo, validateSsnRo),
        CAP_DETECTOR_ROW("ssn/ie", 8, getSsnIe, validateSsnIe),
        CAP_DETECTOR_ROW("id/dk", 57, getIdDk, validateIdDk),
        CAP_DETECTOR_ROW("id/pe", 58, getIdPe, validateIdPe),
        CAP_DETECTOR_ROW("tax-id/pe", 26, getTaxIdPe, validateTaxIdPe),
        CAP_DETECTOR_ROW("tax-id/ec", 27, getTaxIdEc, validateTaxIdEc),
        CAP_DETECTOR_ROW("id/cl", 59, getIdCl, validateIdCl),
        CAP_DETECTOR_ROW("id/fr", 60, getIdFr, validateIdFr),
        CAP_DETECTOR_ROW("ssn/pl", 16, getSsnPl, validateSsnPl),
        CAP_DETECTOR_ROW("id/za", 39, getIdZa, validateIdZa),
        CAP_DETECTOR_ROW("health-insurance-number/au", 73, getHealthInsuranceAu, validateHealthInsuranceAu),
        CAP_DETECTOR_ROW("health-insurance-number/ca", 75, getHealthInsuranceCa, validateHealthInsuranceCa),
        CAP_DETECTOR_ROW("id/kz", 50, getIdKz, validateIdKz),
        CAP_DETECTOR_ROW("id/my", 51, getIdMy, validateIdMy),
        CAP_DETECTOR_ROW("id/fi", 52, getIdFi, validateIdFi),
        CAP_DETECTOR_ROW("id/ec", 68, getIdEc, validateIdEc),
        CAP_DETECTOR_ROW("id/ar", 69, getIdAr, validateIdAr),
        CAP_DETECTOR_ROW("ssn/se", 21, getSsnSe, validateSsnSe),
        CAP_DETECTOR_ROW("phone-number/in", 105, getPhoneIn, validatePhoneIn),
        CAP_DETECTOR_ROW("phone-number/br", 108, getPhoneBr, validatePhoneBr),
        CAP_DETECTOR_ROW("id/br", 54, getIdBr, validateIdBr),
        CAP_DETECTOR_ROW("tax-id/br", 29, getTaxIdBr, validateTaxIdBr),
        CAP_DETECTOR_ROW("id/cz", 55, getIdCz, validateIdCz),
        CAP_DETECTOR_ROW("id/be", 56, getIdBe, validateIdBe),
        CAP_DETECTOR_ROW("passport/gb", 115, getPassportUk, validatePassportGb),
        CAP_DETECTOR_ROW("id/il", 64, getIdIl, validateIdIl),
        CAP_DETECTOR_ROW("tax-id/au", 28, getTaxIdAu, validateTaxIdAu),
        CAP_DETECTOR_ROW("ssn/gr", 20, getSsnGr, validateSsnGr),
        CAP_DETECTOR_ROW("id/ae", 65, getIdAe, validateIdAe),
        CAP_DETECTOR_ROW("passport/fr", 116, getPassportFr, validatePassportFr),
        CAP_DETECTOR_ROW("id/tr", 40, getIdTr, validateIdTr),
        CAP_DETECTOR_ROW("id/th", 41, getIdTh, validateIdTh),
        CAP_DETECTOR_ROW("id/yu", 42, getIdYu, validateIdYu),
        CAP_DETECTOR_ROW("id/bg", 43, getIdBg, validateIdBg),
        CAP_DETECTOR_ROW("id/hr", 44, getIdHr, validateIdHr),
        CAP_DETECTOR_ROW("id/ee", 45, getIdEe, validateIdEeLt),
        CAP_DETECTOR_ROW("id/no", 63, getIdNo, validateIdNo),
        CAP_DETECTOR_ROW("id/is", 47, getIdIs, validateIdIs),
        CAP_DETECTOR_ROW("id/pt", 48, getIdPt, validateIdPt),
        CAP_DETECTOR_ROW("id/lv", 49, getIdLv, validateIdLv),
        CAP_DETECTOR_ROW("id/lt", 46, getIdLt, validateIdEeLt),
        CAP_DETECTOR_ROW("id/id", 53, getIdId, validateIdId),
        CAP_DETECTOR_ROW("ssn/ru", 17, getSsnRu, validateSsnRu),
        CAP_DETECTOR_ROW("ssn/nl", 18, getSsnNl, validateSsnNl),
        CAP_DETECTOR_ROW("ssn/hu", 19, getSsnHu, validateSsnHu),
        CAP_DETECTOR_ROW("tax-id/us", 23, getTaxIdAba, validateTaxIdUs),
        CAP_DETECTOR_ROW("health-insurance-number/gb", 74, getHealthInsuranceUk, validateHealthInsuranceGb),
        CAP_DETECTOR_ROW("ssn/in", 22, getSsnIn, validateSsnIn),
        CAP_DETECTOR_ROW("ssn/fr", 9, getSsnFr, validateSsnFr),
        CAP_DETECTOR_ROW("ssn/de", 11, getSsnDe, validateSsnDe),
        CAP_DETECTOR_ROW("ssn/ch/old", 12, getSsnCh, validateSsnChOld),
        CAP_DETECTOR_ROW("ssn/ch/new", 12, getSsnCh, validateSsnChNew),
        CAP_DETECTOR_ROW("id/de/old", 33, getIdDe, validateIdDeOld),
        CAP_DETECTOR_ROW("ssn/at", 13, getSsnAt, validateSsnAt),
        CAP_DETECTOR_ROW("ssn/lu", 14, getSsnLu, validateSsnLu),
        CAP_DETECTOR_ROW("ssn/cy", 15, getSsnCy, validateSsnCy),
        CAP_DETECTOR_ROW("driving-license/us-nyc", 136, getDrivingLicenseUsNyc, validateDrivingLicenseUsNyc),
        CAP_DETECTOR_ROW("isbn", 77, getIsbn, detectIsbn),
        CAP_DETECTOR_ROW("driving-license/us-co", 146, getDrivingLicenseUsCo, validateDrivingLicenseUsCo),
        CAP_DETECTOR_ROW("driving-license/us-ia", 149, getDrivingLicenseUsIa, validateDrivingLicenseUsIa),
        CAP_DETECTOR_ROW("driving-license/us-la", 151, getDrivingLicenseUsLa, validateDrivingLicenseUsLa),
        CAP_DETECTOR_ROW("driving-license/us-mt", 153, getDrivingLicenseUsMt, validateDrivingLicenseUsMt),
        CAP_DETECTOR_ROW("driving-license/us-vt", 154, getDrivingLicenseUsVt, validateDrivingLicenseUsVt),
        CAP_DETECTOR_ROW("driving-license/us-ut", 155, getDrivingLicenseUsUt, validateDrivingLicenseUsUt),
        CAP_DETECTOR_ROW("driving-license/ca-ab", 160, getDrivingLicenseCaAb, validateDrivingLicenseCaAb),
        CAP_DETECTOR_ROW("driving-license/ca-bc", 161, getDrivingLicenseCaBc, validateDrivingLicenseCaBc),
        CAP_DETECTOR_ROW("driving-license/ca-sk", 163, getDrivingLicenseCaSk, validateDrivingLicenseCaSk),
        CAP_DETECTOR_ROW("bank-account/ca", 84, getBankAccountCa, validateBankAccountCa),
        CAP_DETECTOR_ROW("bank-account/us", 85, getBankAccountUs, validateBankAccountUs),
        CAP_DETECTOR_ROW("bank-account/gb", 86, getBankAccountUk, validateUkBankAccount),
        CAP_DETECTOR_ROW("date", 79, getDate, validateNumericDate),
        CAP_DETECTOR_ROW("id/cn", 36, getIdCn, validateIdCn),
        CAP_DETECTOR_ROW("id/mo", 37, getIdMo, validateIdMo),
        CAP_DETECTOR_ROW("ssn/gb", 5, getSsnUk, nullptr),
    };
    return kRows;
}

// Must equal the number of rows below, for the same reason as kFirstPassRows.
constexpr size_t kSecondPassRows = 59;

template <class Policy>
const DetectorRow<Policy>* secondPassRows() {
    // "tax-id/us" and "tax-id/intl" share getter, validator and id, so one match is reported under
    // both names unless the first report ends the pass. "ssn/es/nie" and "ssn/es" share a getter
    // too, but have their own validators and ids.
    static constexpr DetectorRow<Policy> kRows[kSecondPassRows] = {
        CAP_DETECTOR_ROW("id/de/new", 33, getIdDe2, validateIdDeNew),
        CAP_DETECTOR_ROW("id/sg", 34, getIdSg, validateIdSg),
        CAP_DETECTOR_ROW("id/pl", 35, getIdPl, validateIdPl),
        CAP_DETECTOR_ROW("tax-id/it", 25, getTaxIdIt, validateTaxIdIt),
        CAP_DETECTOR_ROW("tax-id/us", 24, getTaxIdUs, validateTaxIdIntl),
        CAP_DETECTOR_ROW("tax-id/intl", 24, getTaxIdUs, validateTaxIdIntl),
        CAP_DETECTOR_ROW("driving-license/it", 132, getDrivingLicenseIt, validateDrivingLicenseIt),
        CAP_DETECTOR_ROW("driving-license/gb", 133, getDrivingLicenseUk, validateDrivingLicenseGb),
        CAP_DETECTOR_ROW("driving-license/de", 134, getDrivingLicenseDe, validateDrivingLicenseDe),
        CAP_DETECTOR_ROW("driving-license/br", 135, getDrivingLicenseBr, validateDrivingLicenseBr),
        CAP_DETECTOR_ROW("driving-license/us-fl", 137, getDrivingLicenseUsFl, validateDrivingLicenseUsFl),
        CAP_DETECTOR_ROW("driving-license/us-mi", 138, getDrivingLicenseUsMi, validateDrivingLicenseUsMi),
        CAP_DETECTOR_ROW("driving-license/us-mn", 139, getDrivingLicenseUsMn, validateDrivingLicenseUsMn),
        CAP_DETECTOR_ROW("driving-license/us-il", 140, getDrivingLicenseUsIl, validateDrivingLicenseUsIl),
        CAP_DETECTOR_ROW("driving-license/us-nj", 141, getDrivingLicenseUsNj, validateDrivingLicenseUsNj),
        CAP_DETECTOR_ROW("driving-license/us-wa", 142, getDrivingLicenseUsWa, validateDrivingLicenseUsWa),
        CAP_DETECTOR_ROW("driving-license/us-wi", 143, getDrivingLicenseUsWi, validateDrivingLicenseUsWi),
        CAP_DETECTOR_ROW("driving-license/us-md", 144, getDrivingLicenseUsMd, validateDrivingLicenseUsMd),
        CAP_DETECTOR_ROW("driving-license/us-nh", 145, getDrivingLicenseUsNh, validateDrivingLicenseUsNh),
        CAP_DETECTOR_ROW("driving-license/us-hi", 147, getDrivingLicenseUsHi, validateDrivingLicenseUsHi),
        CAP_DETECTOR_ROW("driving-license/us-id", 148, getDrivingLicenseUsId, validateDrivingLicenseUsId),
        CAP_DETECTOR_ROW("driving-license/us-ks", 150, getDrivingLicenseUsKs, validateDrivingLicenseUsKs),
        CAP_DETECTOR_ROW("driving-license/us-ma", 152, getDrivingLicenseUsMa, validateDrivingLicenseUsMa),
        CAP_DETECTOR_ROW("driving-license/ca-on", 156, getDrivingLicenseCaOn, validateDrivingLicenseCaOn),
        CAP_DETECTOR_ROW("driving-license/ca-qc", 157, getDrivingLicenseCaQc, validateDrivingLicenseCaQc),
        CAP_DETECTOR_ROW("driving-license/ca-ns", 158, getDrivingLicenseCaNs, validateDrivingLicenseCaNs),
        CAP_DETECTOR_ROW("driving-license/ca-nl", 159, getDrivingLicenseCaNl, validateDrivingLicenseCaNl),
        CAP_DETECTOR_ROW("driving-license/ca-mb", 162, getDrivingLicenseCaMb, validateDrivingLicenseCaMb),
        CAP_DETECTOR_ROW("driving-license/ie", 164, getDrivingLicenseIe, validateDrivingLicenseIe),
        CAP_DETECTOR_ROW("phone-number/ua", 106, getPhoneUa, validatePhoneUa),
        CAP_DETECTOR_ROW("phone-number/us", 107, getPhoneUs, validatePhoneUs),
        CAP_DETECTOR_ROW("phone-number/de", 103, getPhoneDe, validatePhoneDe),
        CAP_DETECTOR_ROW("passport/fi", 117, getPassportFi, validatePassportFi),
        CAP_DETECTOR_ROW("passport/ie", 118, getPassportIe, validatePassportIe),
        CAP_DETECTOR_ROW("passport/ca", 119, getPassportCa, validatePassportCa),
        CAP_DETECTOR_ROW("passport/de", 120, getPassportDe, validatePassportDe),
        CAP_DETECTOR_ROW("passport/au", 121, getPassportAu, validatePassportAu),
        CAP_DETECTOR_ROW("passport/hk", 114, getPassportHk, validatePassportHk),
        CAP_DETECTOR_ROW("passport/mo", 113, getPassportMo, validatePassportMo),
        CAP_DETECTOR_ROW("passport/jp", 111, getPassportJp, validatePassportJp),
        CAP_DETECTOR_ROW("passport/cn", 112, getPassportCn, validatePassportCn),
        CAP_DETECTOR_ROW("vat-number/it", 122, getVatIt, validateVatIt),
        CAP_DETECTOR_ROW("vat-number/gr", 123, getVatGr, validateVatGr),
        CAP_DETECTOR_ROW("vat-number/fi", 124, getVatFi, validateVatFi),
        CAP_DETECTOR_ROW("vat-number/lu", 125, getVatLu, validateVatLu),
        CAP_DETECTOR_ROW("vat-number/ie", 126, getVatIe, validateVatIe),
        CAP_DETECTOR_ROW("vat-number/si", 127, getVatSi, validateVatSi),
        CAP_DETECTOR_ROW("vat-number/de", 128, getVatDe, validateVatDe),
        CAP_DETECTOR_ROW("vat-number/pl", 129, getVatPl, validateVatPl),
        CAP_DETECTOR_ROW("vat-number/es", 130, getVatEs, validateVatEs),
        CAP_DETECTOR_ROW("id/it", 61, getIdIt, validateIdIt),
        CAP_DETECTOR_ROW("id/al", 62, getIdAl, validateIdAl),
        CAP_DETECTOR_ROW("tax-id/bg", 31, getTaxIdBg, validateTaxIdBg),
        CAP_DETECTOR_ROW("tax-id/es", 30, getTaxIdEs, validateTaxIdEs),
        CAP_DETECTOR_ROW("tax-id/in", 32, getTaxIdIn, validateTaxIdIn),
        CAP_DETECTOR_ROW("id/hk", 38, getIdHk, validateIdHk),
        CAP_DETECTOR_ROW("id/mx", 66, getIdMx, validateIdMx),
        CAP_DETECTOR_ROW("ssn/es/nie", 83, getSsnEs, validateSsnEsNie),
        CAP_DETECTOR_ROW("ssn/es", 70, getSsnEs, validateSsnEs),
    };
    return kRows;
}

#undef CAP_DETECTOR_ROW

// The selected-policy lists of a table: one per distinct getter (rows that
// follow a row with the same getter share its list), filled from the
// context's policies in their order, and the rows whose list is not empty.
template <class Policy, size_t Rows>
struct SelectedTypes {
    // Sized for the worst case of a distinct getter in each row; slots past the last one used stay
    // empty. ofRow points into this array, so a copied object would still refer to the lists of
    // the original.
    SelectedPolicyList<Policy> lists[Rows];
    // Indexed by table row. Rows with a shared getter point to the same list.
    const SelectedPolicyList<Policy>* ofRow[Rows];
    // Row numbers fit in a byte because the tables have 81 and 59 rows; a table with more than 256
    // rows would need a wider type. Entries from activeCount on are not initialised.
    uint8_t active[Rows];  // rows with a non-empty list, in table order
    size_t activeCount = 0;

    // Reads the policies' actions once, before scanning starts, so the pass works with this
    // snapshot and does not call the getters again for each candidate.
    template <class Context>
    SelectedTypes(const DetectorRow<Policy>* rows, const Context& context) {
        size_t used = 0;
        for (size_t r = 0; r < Rows; ++r) {
            // Only the row directly before is compared. If two rows with the same getter were
            // moved apart, each would get its own list with the same content, and the policies
            // would be asked twice.
            if (r > 0 && rows[r].getter == rows[r - 1].getter) {
                ofRow[r] = ofRow[r - 1];
            } else {
                SelectedPolicyList<Policy>& list = lists[used++];
                for (const auto& policy : context.policies) {
                    // The context may hold empty policy entries; they are skipped here as in the
                    // card mask loop of the first pass.
                    if (!policy) continue;
                    const uint32_t action = rows[r].getter(*policy);
                    if (action != 0) list.push_back({policy, action});
                }
                ofRow[r] = &list;
            }
            // Rows are visited in rising order, so active is sorted. The first pass depends on
            // that when it cuts active into one range per group.
            if (!ofRow[r]->empty()) active[activeCount++] = static_cast<uint8_t>(r);
        }
    }
    // Takes a table row number, not a position in active.
    bool enabled(size_t row) const { return !ofRow[row]->empty(); }
};

// What a trial means for the pass: carry on, end with answer 1, or end with answer 0.
enum class Outcome { GoOn, Settled, Stopped };

// Reports one hit; Settled when threatDetected answered 1, Stopped when the
// context's stop flag is up afterwards.
template <class Context, class Policy>
Outcome report(Context& context, const DetectorRow<Policy>& row, const SelectedPolicyList<Policy>& list,
               const char* text, uint64_t length, const char* match, size_t matchLength) {
    // This object lives on the stack and is passed by address, so it is valid only until
    // threatDetected returns.
    const MatchContext where(text, text + length, match);
    const int answer = context.threatDetected(row.contentType, match, static_cast<uint32_t>(matchLength), list,
                                              row.typeId, &where, "");
    // The answer is tested before the stop flag, so a report that both answers 1 and raises the
    // flag counts as Settled and the pass ends with 1. Answers other than 1 leave the decision to
    // the flag.
    if (answer == 1) return Outcome::Settled;
    return context.stopScan ? Outcome::Stopped : Outcome::GoOn;
}

// Tries one row at `candidate`.
template <class Context, class Policy, size_t Rows>
Outcome tryRow(Context& context, const DetectorRow<Policy>* rows, const SelectedTypes<Policy, Rows>& selected, size_t r,
               const char* text, uint64_t length, const char* candidate) {
    // The validator gets everything from the candidate to the end of the text, not just the
    // current token: with length 100 and a candidate at offset 40 it may look at 60 bytes. It has
    // to find the end of the match itself. The row's validator must not be null here.
    const size_t n = rows[r].validate(candidate, static_cast<size_t>(text + length - candidate));
    if (n == 0) return Outcome::GoOn;
    return report(context, rows[r], *selected.ofRow[r], text, length, candidate, n);
}

// Compares with ASCII codes directly, so the result does not depend on the locale and bytes above
// 127 are simply not digits.
inline bool isAsciiDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

}  // namespace predefined

// The first pass: types anchored at a digit and the card step. 1 when a
// report settled the scan, 0 otherwise.
template <class Context>
int runPredefinedDetectors1(const char* text, uint64_t length, Context& context) {
    using namespace predefined;
    using Policy = ContextPolicy<Context>;
    // Nothing is tried in blocks of fewer than six bytes.
    if (text == nullptr || length < 6) return 0;

    // Flags of all policies are merged, so the card step runs once per position for the whole scan
    // instead of once per policy. A mask of 0 switches it off.
    uint64_t cardMask = 0;
    for (const auto& policy : context.policies)
        if (policy) cardMask |= policy->getCreditCardFlags();
    const DetectorRow<Policy>* rows = firstPassRows<Policy>();
    const SelectedTypes<Policy, kFirstPassRows> selected(rows, context);
    // Card flags are not part of the table, so both must be empty before the text can be skipped.
    if (selected.activeCount == 0 && cardMask == 0) return 0;

    // Active rows of each group, in table order.
    size_t bounds[4] = {0, 0, 0, 0};  // ends of A, T, B, C in `selected.active`
    // Each bound is the end of its group's range in active and the start of the next group's.
    // Active rows 1, 5 and 78 give bounds 1, 1, 2, 3: A is [0, 1), T is empty, B is [1, 2) and C
    // is [2, 3). The comparisons are cumulative so that an empty group inherits the end of the one
    // before it.
    for (size_t i = 0; i < selected.activeCount; ++i) {
        const size_t r = selected.active[i];
        if (r < kGroupT) bounds[0] = i + 1;
        if (r < kGroupB) bounds[1] = i + 1;
        if (r < kGroupC) bounds[2] = i + 1;
        if (r < kGroupD) bounds[3] = i + 1;
    }
    // Row 80 lies outside the four bounds, so tryRange does not reach it; its null validator could
    // not be called by tryRow. It is handled by a step of its own at the end of the loop.
    const bool ssnGb = selected.enabled(kGroupD);

    // from and to are positions in active, not table rows. The first result other than GoOn ends
    // the range and is passed on unchanged.
    auto tryRange = [&](size_t from, size_t to, const char* candidate) {
        for (size_t i = from; i < to; ++i) {
            const Outcome o = tryRow(context, rows, selected, selected.active[i], text, length, candidate);
            if (o != Outcome::GoOn) return o;
        }
        return Outcome::GoOn;
    };
    // Called just for results that end the pass, so what is not Settled here is Stopped and gives
    // 0.
    auto finish = [](Outcome o) { return o == Outcome::Settled ? 1 : 0; };

    // The position moves on by one byte even after a hit. Later digits of a reported number can
    // therefore be anchors again if they meet a group's condition, for instance a digit after a
    // dash for group C.
    for (uint64_t p = 0; p < length; ++p) {
        const unsigned char c = static_cast<unsigned char>(text[p]);
        if (!isAsciiDigit(c)) continue;
        // At the start of the text prev is a placeholder 0. The tests below check p as well
        // instead of relying on how that value is classified.
        const unsigned char prev = p > 0 ? static_cast<unsigned char>(text[p - 1]) : 0;
        const char* at = text + p;

        // Group A: the start of a digit run.
        if (p == 0 || !isAsciiDigit(prev)) {
            // What comes before just has to be something other than a digit, so a number directly
            // after a letter is tried here too.
            const Outcome o = tryRange(0, bounds[0], at);
            if (o != Outcome::GoOn) return finish(o);
        }
        // Group T: an upper-case letter and '1' or '2', the letter not after a digit.
        if ((c == '1' || c == '2') && p > 0 && prev >= 'A' && prev <= 'Z' &&
            (p == 1 || !isAsciiDigit(static_cast<unsigned char>(text[p - 2])))) {
            // The candidate starts at the letter, one byte before the digit, which the p > 0 test
            // above allows. In "A123456789" the anchor is p = 1 and the validator starts at offset
            // 0.
            const Outcome o = tryRange(bounds[0], bounds[1], at - 1);
            if (o != Outcome::GoOn) return finish(o);
        }
        // Shared by the card step and groups B and C. The start of the text counts as a boundary.
        const bool afterBoundary = p == 0 || isTokenBoundary(prev);
        if (afterBoundary) {
            if (cardMask != 0) {
                const MatchContext where(text, text + length, at);
                // Cards are tried before the group B rows at the same position. A result other
                // than 0 ends the pass with 1 at once, so those rows are then not reached.
                if (detectPaymentCard(at, length - p, cardMask, context, &where) != 0) return 1;
            }
            // The card step yields no Outcome, so the stop flag has to be read here before more
            // types are tried.
            if (context.stopScan) return 0;
            const Outcome o = tryRange(bounds[1], bounds[2], at);
            if (o != Outcome::GoOn) return finish(o);
        }
        // Group C: after a boundary or '-'.
        if (afterBoundary || prev == '-') {
            // The dash is tested in addition to isTokenBoundary, so these rows can also match in
            // the middle of a dashed sequence.
            const Outcome o = tryRange(bounds[2], bounds[3], at);
            if (o != Outcome::GoOn) return finish(o);
        }
        // Group D: "ssn/gb", two letters before the digits.
        if (ssnGb && p > 0) {
            // The match begins before the current digit, so the matcher gets the whole text and
            // the digit's offset and hands back where the match starts. The p > 0 test leaves room
            // for something in front of the digit.
            size_t start = 0;
            const size_t n = matchSsnGbWithPrefix(text, length, p, &start);
            if (n != 0) {
                // Calls report directly because the row has no validator for tryRow. The reported
                // match begins at text + start, not at the digit.
                const Outcome o =
                    report(context, rows[kGroupD], *selected.ofRow[kGroupD], text, length, text + start, n);
                if (o != Outcome::GoOn) return finish(o);
            }
        }
    }
    return 0;
}

// The second pass: types tried at every token start. 1 when a report settled
// the scan, 0 otherwise.
template <class Context>
int runPredefinedDetectors2(const char* text, uint64_t length, Context& context) {
    using namespace predefined;
    using Policy = ContextPolicy<Context>;
    // At least nine bytes are needed, compared with six in the first pass.
    if (text == nullptr || length <= 8) return 0;

    const DetectorRow<Policy>* rows = secondPassRows<Policy>();
    const SelectedTypes<Policy, kSecondPassRows> selected(rows, context);
    // Cards belong to the first pass, so an empty selection is enough to leave here.
    if (selected.activeCount == 0) return 0;

    uint64_t p = 0;
    // Each round skips boundaries, tries the rows at the token start, then skips the rest of the
    // token. With blanks as boundaries, " AB 12" is tried at offsets 1 and 4. A hit does not
    // change the advance, so a match that spans several tokens does not keep the later ones from
    // being tried.
    while (p < length) {
        while (p < length && isTokenBoundary(static_cast<unsigned char>(text[p]))) ++p;
        // Reached when the text ends in boundaries; without it the validators would be called with
        // no bytes left.
        if (p >= length) break;
        for (size_t i = 0; i < selected.activeCount; ++i) {
            // A hit with GoOn does not end the loop, so one token can be reported under several
            // content types, in table order.
            const Outcome o = tryRow(context, rows, selected, selected.active[i], text, length, text + p);
            if (o == Outcome::Settled) return 1;
            // Same mapping as finish in the first pass: a raised stop flag ends the pass with 0,
            // not 1.
            if (o == Outcome::Stopped) return 0;
        }
        while (p < length && !isTokenBoundary(static_cast<unsigned char>(text[p]))) ++p;
    }
    return 0;
}

}  // namespace cap

namespace cf {
// A forward declaration is enough because the function below takes the policy by reference; the
// full type is needed only where it is defined.
class ScannerPolicy;
}

namespace cap {

// Sets `action` on the policy for one content type of the predefined passes,
// named by its identifier ("ssn/us", "passport/hk", ...; "tax-id/us" names
// the first pass's ABA setting, "tax-id/intl" the second pass's setting of
// both its tax-id rows) or a card brand's identifier
// ("credit-card/visa"); false for an unknown identifier. For cap-probe and
// tests: policies otherwise come from the server's content settings.
bool setPredefinedTypeAction(cf::ScannerPolicy& policy, const std::string& contentType, uint32_t action);

}  // namespace cap
