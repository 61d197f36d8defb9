/*
 * Runs a detector chosen by a name such as "SSN/USA" on a text and answers a match context whose
 * extra[0] holds the matched length. The name leads to a code, a kind and a family; tryByKind gets
 * the kind and a callback into run, which picks the family's row for the code and starts a
 * validator, a word-list search, a card check or one of two fixed detectors. A length of 0 means
 * no match all along this path. The tables are constant, but the word list and its policy are
 * shared by all callers of the one instance: the constructor loads the words with every type on,
 * and later word-list and card runs narrow the policy under m_lock before they scan.
 */
#include "dlp/cap/detectors/DetectorFunctionRegistry.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>

#include "dlp/cap/detectors/Isbn.h"
#include "dlp/cap/detectors/PaymentCard.h"
#include "dlp/cap/detectors/UkBankAccount.h"
#include "dlp/cap/detectors/WordHandlers.h"
#include "dlp/cap/validators/ValidatorCommon.h"
#include "dlp/cap/validators/ValidatorRegistry.h"

// One variant of a handler: what runs for a variant code.
struct DetectorFunctionRegistry::Variant {
    // Decides which of the fields below count. Validators reads first and, if set, second;
    // CompactModes reads first; WordListSearch reads first and typeId; Card reads mask; the last
    // two read none of them.
    enum Runs : uint8_t { Validators, CompactModes, WordListSearch, Card, IsbnDetector, UkBankAccount };
    // Looked up by run, which takes the first row that matches, so a code should stand once in a
    // table. In a family with anyCode set it is not compared at all.
    uint32_t code;
    Runs runs;
    const char* first;   // validator content type, or the word-list type to enable
    const char* second;  // a second validator tried when the first finds nothing
    uint32_t typeId;     // word-list variants: the id of the report to capture
    uint64_t mask;       // card variants: the brand's flag
};

// A family of variants: its table, and whether any variant code runs its
// one variant.
struct DetectorFunctionRegistry::Family {
    // Points to one of the constant tables below; the family does not own it.
    const Variant* variants;
    size_t count;
    // When true, run takes row 0 whatever code it was given, so such a table needs exactly one
    // row.
    bool anyCode;
};

namespace {

using Variant = DetectorFunctionRegistry::Variant;
using Family = DetectorFunctionRegistry::Family;

// A validator; the same in its mode 0, then 1; two validators in turn; a
// word-list search for one type; one card brand; the ISBN detector; the UK
// bank-account check.
#define V(type) Variant::Validators, type, nullptr, 0, 0
// These macros fill the five fields after the code, in the order runs, first, second, typeId,
// mask. A new field in Variant has to be added to each of them.
#define VM(type) Variant::CompactModes, type, nullptr, 0, 0
// The order of the two types matters: b is tried only after a has found nothing.
#define V2(a, b) Variant::Validators, a, b, 0, 0
// The id comes first here but is stored after the type. {3, W(67, "id/gr")} becomes code 3,
// WordListSearch, first "id/gr", no second, typeId 67, mask 0. Both must describe the same type:
// the name switches the type on and the id picks its reports out.
#define W(id, type) Variant::WordListSearch, type, nullptr, id, 0
// Leaves both type names null, so a card row must never reach runValidators or runWordList.
#define C(mask) Variant::Card, nullptr, nullptr, 0, mask
#define ISBN Variant::IsbnDetector, nullptr, nullptr, 0, 0
#define UKBANK Variant::UkBankAccount, nullptr, nullptr, 0, 0

// A country keeps its code from table to table, for example 2 for Germany and 41 for the USA, but
// a code has a meaning only together with its family. The codes must agree with those in m_names,
// which is the link between a name and its row.
const DetectorFunctionRegistry::Variant kFindSsn[] = {
    {1, V("ssn/ro")},                      // Romania
    {2, V("ssn/de")},                      // Germany
    {4, V("ssn/fr")},                      // France
    {5, V("ssn/ru")},                      // Russia
    {12, V("ssn/se")},                     // Sweden
    {15, V("ssn/es")},                     // Spain
    {21, V("ssn/ca")},                     // Canada
    {22, VM("ssn/gb")},                    // UK
    {24, VM("ssn/kr")},                    // Korea
    {30, V("ssn/pl")},                     // Poland
    {34, V("ssn/jp")},                     // Japan
    {36, V("ssn/in")},                     // India
    {38, V("ssn/at")},                     // Austria
    {41, VM("ssn/us")},                    // USA
    {54, V("ssn/nl")},                     // Netherlands
    {55, V2("ssn/ch/old", "ssn/ch/new")},  // Switzerland
};
// Code 0 is a real code here, matched like the others, unlike the 0 in the one-row tables further
// down. Greece is the one row that goes through the word list; the others call validators
// directly.
const DetectorFunctionRegistry::Variant kFindNationalId[] = {
    {0, V("id/al")},                    // Albania
    {2, V2("id/de/old", "id/de/new")},  // Germany
    {3, W(67, "id/gr")},                // Greece
    {4, V("id/fr")},                    // France
    {6, V("id/bg")},                    // Bulgaria
    {7, V("id/it")},                    // Italy
    {8, V("id/is")},                    // Iceland
    {11, V("id/fi")},                   // Finland
    {13, V("id/no")},                   // Norway
    {14, V("id/dk")},                   // Denmark
    {16, V("id/ec")},                   // Ecuador
    {17, V("id/ee")},                   // Estonia
    {18, V("id/br")},                   // Brazil
    {19, V("id/cl")},                   // Chile
    {20, V("id/hr")},                   // Croatia
    {26, V("id/cn")},                   // China
    {27, V("id/hk")},                   // Hong Kong
    {28, V("id/mo")},                   // Macao
    {30, V("id/pl")},                   // Poland
    {31, V("id/pt")},                   // Portugal
    {32, V("id/pe")},                   // Peru
    {33, V("id/mx")},                   // Mexico
    {35, V("id/il")},                   // Israel
    {39, V("id/ar")},                   // Argentina
    {42, V("id/th")},                   // Thailand
    {43, V("id/sg")},                   // Singapore
    {45, V("id/za")},                   // South Africa
    {46, V("id/tr")},                   // Turkey
    {47, V("id/kz")},                   // Kazakhstan
    {48, V("id/lv")},                   // Latvia
    {49, V("id/lt")},                   // Lithuania
    {50, V("id/id")},                   // Indonesia
    {51, V("id/cz")},                   // Czech
    {52, V("id/be")},                   // Belgium
    {56, V("id/my")},                   // Malaysia
};
// Korea is found by a word-list search, so its m_names entry has kind 2; the other rows call
// validators and have kind 0 or 1.
const DetectorFunctionRegistry::Variant kFindPassport[] = {
    {2, V("passport/de")},            // Germany
    {4, V("passport/fr")},            // France
    {10, V("passport/ie")},           // Ireland
    {11, V("passport/fi")},           // Finland
    {21, V("passport/ca")},           // Canada
    {22, V("passport/gb")},           // UK
    {24, W(110, "passport/kr/new")},  // Korea
    {26, V("passport/cn")},           // China
    {27, V("passport/hk")},           // Hong Kong
    {28, V("passport/mo")},           // Macao
    {34, V("passport/jp")},           // Japan
    {37, V("passport/au")},           // Australia
};
// Mixes both ways of searching. Moving a row from V to W or back also means changing its kind in
// m_names, since the names that lead to W rows have kind 2 and those that lead to V rows do not.
const DetectorFunctionRegistry::Variant kFindPhoneNumber[] = {
    {2, V("phone-number/de")},        // Germany
    {18, V("phone-number/br")},       // Brazil
    {24, W(97, "phone-number/kr")},   // Korea
    {26, W(99, "phone-number/cn")},   // China
    {27, W(101, "phone-number/hk")},  // Hong Kong
    {28, W(100, "phone-number/mo")},  // Macao
    {34, W(98, "phone-number/jp")},   // Japan
    {36, V("phone-number/in")},       // India
    {40, V("phone-number/ua")},       // Ukraine
    {41, V("phone-number/us")},       // USA
    {46, W(102, "phone-number/tr")},  // Turkey
    {57, W(104, "phone-number/co")},  // Colombia
};
// Countries use their usual codes, while US states take 58 to 77 and Canadian provinces 78 to 85,
// so that one number is enough to tell them apart within this family.
const DetectorFunctionRegistry::Variant kFindDrivingLicense[] = {
    {2, V("driving-license/de")},        // Germany
    {7, V("driving-license/it")},        // Italy
    {18, V("driving-license/br")},       // Brazil
    {22, V("driving-license/gb")},       // UK
    {24, W(131, "driving-license/kr")},  // Korea
    {58, V("driving-license/us-nyc")},   // USA-NewYork
    {59, V("driving-license/us-fl")},    // USA-Florida
    {60, V("driving-license/us-mi")},    // USA-Michigan
    {61, V("driving-license/us-mn")},    // USA-Minnesota
    {62, V("driving-license/us-il")},    // USA-Illinois
    {63, V("driving-license/us-nj")},    // USA-NewJersey
    {64, V("driving-license/us-wa")},    // USA-Washington
    {65, V("driving-license/us-wi")},    // USA-Wisconsin
    {66, V("driving-license/us-md")},    // USA-Maryland
    {67, V("driving-license/us-nh")},    // USA-NewHampshire
    {68, V("driving-license/us-co")},    // USA-Colorado
    {69, V("driving-license/us-hi")},    // USA-Hawaii
    {70, V("driving-license/us-id")},    // USA-Idaho
    {71, V("driving-license/us-ia")},    // USA-Iowa
    {72, V("driving-license/us-ks")},    // USA-Kansas
    {73, V("driving-license/us-la")},    // USA-Louisiana
    {74, V("driving-license/us-ma")},    // USA-Massachusetts
    {75, V("driving-license/us-mt")},    // USA-Montana
    {76, V("driving-license/us-vt")},    // USA-Vermont
    {77, V("driving-license/us-ut")},    // USA-Utah
    {78, V("driving-license/ca-on")},    // CA-Ontario
    {79, V("driving-license/ca-qc")},    // CA-Quebec
    {80, V("driving-license/ca-ns")},    // CA-NovaScotia
    {81, V("driving-license/ca-nl")},    // CA-NewfoundlandAndLabrador
    {82, V("driving-license/ca-ab")},    // CA-Alberta
    {83, V("driving-license/ca-bc")},    // CA-BritishColumbia
    {84, V("driving-license/ca-mb")},    // CA-Manitoba
    {85, V("driving-license/ca-sk")},    // CA-Saskatchewan
};
// Codes 41 and 98 run the same validator, so "Tax_ID/USA" and "Tax_ID/International" accept the
// same numbers, and a change to that validator affects both names.
const DetectorFunctionRegistry::Variant kFindTaxId[] = {
    {6, V("tax-id/bg")},     // Bulgaria
    {15, V("tax-id/es")},    // Spain
    {16, V("tax-id/ec")},    // Ecuador
    {18, V("tax-id/br")},    // Brazil
    {32, V("tax-id/pe")},    // Peru
    {36, V("tax-id/in")},    // India
    {37, V("tax-id/au")},    // Australia
    {41, V("tax-id/intl")},  // USA
    {98, V("tax-id/intl")},  // International
};
const DetectorFunctionRegistry::Variant kFindVatId[] = {
    {2, V("vat-number/de")},   // Germany
    {3, V("vat-number/gr")},   // Greece
    {7, V("vat-number/it")},   // Italy
    {10, V("vat-number/ie")},  // Ireland
    {11, V("vat-number/fi")},  // Finland
    {15, V("vat-number/es")},  // Spain
    {25, V("vat-number/lu")},  // Luxembourg
    {30, V("vat-number/pl")},  // Poland
    {44, V("vat-number/si")},  // Slovenia
};
const DetectorFunctionRegistry::Variant kFindHealthInsuranceNumber[] = {
    {21, V("health-insurance-number/ca")},  // Canada
    {22, V("health-insurance-number/gb")},  // UK
    {24, V("health-insurance-number/kr")},  // Korea
    {37, V("health-insurance-number/au")},  // Australia
};
// All rows are word-list searches, so every address lookup takes m_lock and runs one at a time,
// and can report a start offset of its own.
const DetectorFunctionRegistry::Variant kFindAddress[] = {
    {2, W(81, "address/de")},   // Germany
    {10, W(92, "address/ie")},  // Ireland
    {18, W(94, "address/br")},  // Brazil
    {21, W(93, "address/ca")},  // Canada
    {22, W(91, "address/gb")},  // UK
    {30, W(89, "address/pl")},  // Poland
    {34, W(90, "address/jp")},  // Japan
    {36, W(87, "address/in")},  // India
    {41, W(80, "address/us")},  // USA
    {57, W(88, "address/co")},  // Colombia
};
// The UK row calls its own check instead of a validator from the registry.
const DetectorFunctionRegistry::Variant kFindBankAccount[] = {
    {21, V("bank-account/ca")},  // Canada
    {22, UKBANK},                // UK
    {41, V("bank-account/us")},  // USA
};
// Each brand has one bit of its own, and the ten masks together give 0x55555, the value the
// constructor sets. A new brand needs a new bit here and in that constant.
const DetectorFunctionRegistry::Variant kFindCreditCard[] = {
    {86, C(0x4)},      // Amex
    {87, C(0x400)},    // Discover
    {88, C(0x10000)},  // Maestro
    {89, C(0x40000)},  // Diners (Carte Blanche)
    {90, C(0x10)},     // JCB
    {91, C(0x40)},     // Visa
    {92, C(0x1)},      // Diners
    {93, C(0x100)},    // Mastercard
    {94, C(0x1000)},   // China UnionPay
    {95, C(0x4000)},   // MIR
};

// The 0 in these one-row tables is only a filler: the names reach them with code 98, and anyCode
// makes run accept it.
const Variant kDate[] = {{0, V("date")}};
const Variant kIsbn[] = {{0, ISBN}};
const Variant kIban[] = {{0, W(78, "iban")}};
const Variant kSwift[] = {{0, W(82, "swift")}};
const Variant kEmail[] = {{0, W(76, "e-mail")}};

// Each family: its variants, and whether any code runs its one variant.
const Family kFindSsnFamily{kFindSsn, std::size(kFindSsn), false};
const Family kFindNationalIdFamily{kFindNationalId, std::size(kFindNationalId), false};
const Family kFindPassportFamily{kFindPassport, std::size(kFindPassport), false};
const Family kFindPhoneNumberFamily{kFindPhoneNumber, std::size(kFindPhoneNumber), false};
const Family kFindDrivingLicenseFamily{kFindDrivingLicense, std::size(kFindDrivingLicense), false};
const Family kFindTaxIdFamily{kFindTaxId, std::size(kFindTaxId), false};
const Family kFindVatIdFamily{kFindVatId, std::size(kFindVatId), false};
const Family kFindHealthInsuranceNumberFamily{kFindHealthInsuranceNumber, std::size(kFindHealthInsuranceNumber), false};
const Family kFindAddressFamily{kFindAddress, std::size(kFindAddress), false};
const Family kFindBankAccountFamily{kFindBankAccount, std::size(kFindBankAccount), false};
const Family kFindCreditCardFamily{kFindCreditCard, std::size(kFindCreditCard), false};
// With false here, "Date" would look for code 98 in a table that holds code 0 and never find
// anything. The same goes for the four families below.
const Family kDateFamily{kDate, std::size(kDate), true};
const Family kIsbnFamily{kIsbn, std::size(kIsbn), true};
const Family kIbanFamily{kIban, std::size(kIban), true};
const Family kSwiftFamily{kSwift, std::size(kSwift), true};
const Family kEmailFamily{kEmail, std::size(kEmail), true};

#undef V
#undef VM
#undef V2
#undef W
#undef C
#undef ISBN
#undef UKBANK

// The first validator row of a content type (the table is static).
const cap::ValidatorInfo* validatorOf(const char* contentType) {
    // There is room for one row, so a type with several rows is represented by its first. An
    // unknown type gives null, which callers have to check.
    const cap::ValidatorInfo* row = nullptr;
    return cap::findValidators(contentType, &row, 1) > 0 ? row : nullptr;
}

// Gives the length reported by the first validator run that succeeds, 0 when none does. It touches
// neither the policy nor the word list and so needs no lock.
uint64_t runValidators(const Variant& v, const char* text, uint64_t length) {
    const cap::ValidatorInfo* first = validatorOf(v.first);
    // A content type without a validator row counts as no match rather than an error, so a
    // misspelt type in a table shows up only as a detector that never finds anything.
    if (first == nullptr) return 0;
    // One validator in two modes: mode 1 runs only when mode 0 found nothing, so a mode 0 match
    // wins even if mode 1 would have given a longer one.
    if (v.runs == Variant::CompactModes) {
        if (size_t n = cap::runValidator(*first, text, length, 0)) return n;
        return cap::runValidator(*first, text, length, 1);
    }
    // Plain rows use mode 0 only. For Switzerland "ssn/ch/old" is tried first, and a non-zero
    // length from it ends the search before "ssn/ch/new" is looked up.
    if (size_t n = cap::runValidator(*first, text, length, 0)) return n;
    if (v.second == nullptr) return 0;
    const cap::ValidatorInfo* second = validatorOf(v.second);
    return second ? cap::runValidator(*second, text, length, 0) : 0;
}

}  // namespace

namespace named_detector {

bool isLeadingSeparator(unsigned char c) {
    return cap::isSeparatorByte(c);
}
// Accepts all that isLeadingSeparator accepts and also the four brackets, so a change to the
// separator bytes affects both tests.
bool isWordSeparator(unsigned char c) {
    return isLeadingSeparator(c) || c == '(' || c == ')' || c == '[' || c == ']';
}
bool isDigitByte(char c) {
    return cap::isDigit(c);
}

}  // namespace named_detector

// Receives the reports of a scan and keeps the one runWordList waits for. Nothing stops after a
// match here: if the wanted type is reported more than once, the later report overwrites the
// earlier one.
int onNamedDetectorMatch(cf::ScanContext*, uint32_t typeId, const char*, const char* match, uint32_t matchLength,
                         const char*, bool, const char*, void* callbackData, bool, void*,
                         const cf::MatchLocation* location, const std::vector<cf::ContextMatchItem>*) {
    auto* capture = static_cast<NamedDetectorCapture*>(callbackData);
    // Reports of other types are dropped, so a scan that also reports something else cannot be
    // mistaken for the wanted type.
    if (capture == nullptr || typeId != capture->wantedCode) return 0;
    capture->found = true;
    capture->matchedLength = matchLength;
    // Copies the bytes, so the text in the capture does not depend on the scan's buffer once the
    // callback has returned.
    capture->matchedText.assign(match, matchLength);
    if (location) capture->matchRecord = *location;
    return 0;
}

// The registry is built on the first call, which therefore also pays for loading the word list.
// The language makes concurrent first calls wait until the constructor is done.
DetectorFunctionRegistry& DetectorFunctionRegistry::instance() {
    static DetectorFunctionRegistry registry;
    return registry;
}

// The order of the steps matters: the policy is opened up, the words are loaded under it and
// finalized, and only then can searches run. Later calls narrow the policy but never reload the
// words, so a type left off here could not be found afterwards.
DetectorFunctionRegistry::DetectorFunctionRegistry()
    : m_policy(std::make_shared<cf::ScannerPolicy>("context")), m_words(wordmatch::handlers()) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Every content type on, so the list holds every built-in table.
    m_policy->reset(1);
    // The union of the ten brand masks in kFindCreditCard: 0x1, 0x4, 0x10, 0x40 and so on up to
    // 0x40000.
    m_policy->setCreditCardFlags(0x55555);
    // An empty stream: no words are read from it, and the list consists of the built-in tables.
    std::istringstream none;
    m_words.loadWords(none, m_policy, 0, "");
    m_words.finalize();
    // Shares the policy object instead of copying it. Scans are given m_policies, so what
    // runWordList and runCard later set on m_policy takes effect in them.
    m_policies.push_back(m_policy);
    // Each value is the code to look up in the family, the kind handed to tryByKind, and the
    // family. Kind 2 stands exactly at the names whose row is a word-list search, and a new entry
    // must keep to that. The families have static storage, so the pointers stay valid as long as
    // the registry lives.
    m_names = {
        {"SSN/USA", {41, 0, &kFindSsnFamily}},
        {"SSN/Austria", {38, 0, &kFindSsnFamily}},
        {"SSN/Canada", {21, 0, &kFindSsnFamily}},
        {"SSN/France", {4, 0, &kFindSsnFamily}},
        {"SSN/Germany", {2, 0, &kFindSsnFamily}},
        {"SSN/Japan", {34, 0, &kFindSsnFamily}},
        {"SSN/Korea", {24, 0, &kFindSsnFamily}},
        {"SSN/Netherlands", {54, 0, &kFindSsnFamily}},
        {"SSN/Poland", {30, 0, &kFindSsnFamily}},
        {"SSN/Romania", {1, 0, &kFindSsnFamily}},
        {"SSN/Spain", {15, 0, &kFindSsnFamily}},
        {"SSN/Switzerland", {55, 0, &kFindSsnFamily}},
        {"SSN/UK", {22, 0, &kFindSsnFamily}},
        {"SSN/Russia", {5, 0, &kFindSsnFamily}},
        {"SSN/India", {36, 0, &kFindSsnFamily}},
        {"SSN/Sweden", {12, 0, &kFindSsnFamily}},
        {"ID/Belgium", {52, 0, &kFindNationalIdFamily}},
        {"ID/Brazil", {18, 0, &kFindNationalIdFamily}},
        {"ID/Bulgaria", {6, 0, &kFindNationalIdFamily}},
        {"ID/Chile", {19, 0, &kFindNationalIdFamily}},
        {"ID/Croatia", {20, 0, &kFindNationalIdFamily}},
        {"ID/Czech", {51, 0, &kFindNationalIdFamily}},
        {"ID/Denmark", {14, 0, &kFindNationalIdFamily}},
        {"ID/Estonia", {17, 0, &kFindNationalIdFamily}},
        {"ID/Finland", {11, 0, &kFindNationalIdFamily}},
        {"ID/France", {4, 0, &kFindNationalIdFamily}},
        {"ID/Iceland", {8, 0, &kFindNationalIdFamily}},
        {"ID/Indonesia", {50, 0, &kFindNationalIdFamily}},
        {"ID/Israel", {35, 0, &kFindNationalIdFamily}},
        {"ID/Kazakhstan", {47, 0, &kFindNationalIdFamily}},
        {"ID/Latvia", {48, 0, &kFindNationalIdFamily}},
        {"ID/Lithuania", {49, 0, &kFindNationalIdFamily}},
        {"ID/Norway", {13, 0, &kFindNationalIdFamily}},
        {"ID/Peru", {32, 0, &kFindNationalIdFamily}},
        {"ID/Portugal", {31, 0, &kFindNationalIdFamily}},
        {"ID/South_Africa", {45, 0, &kFindNationalIdFamily}},
        {"ID/Thailand", {42, 0, &kFindNationalIdFamily}},
        {"ID/Turkey", {46, 0, &kFindNationalIdFamily}},
        {"ID/UAE", {29, 0, &kFindNationalIdFamily}},
        {"ID/China_Mainland", {26, 0, &kFindNationalIdFamily}},
        {"ID/Macao", {28, 0, &kFindNationalIdFamily}},
        {"ID/Malaysia", {56, 0, &kFindNationalIdFamily}},
        {"ID/Argentina", {39, 0, &kFindNationalIdFamily}},
        {"ID/Albania", {0, 1, &kFindNationalIdFamily}},
        {"ID/Germany", {2, 1, &kFindNationalIdFamily}},
        {"ID/Italy", {7, 1, &kFindNationalIdFamily}},
        {"ID/Poland", {30, 1, &kFindNationalIdFamily}},
        {"ID/Singapore", {43, 1, &kFindNationalIdFamily}},
        {"ID/Hong_Kong", {27, 1, &kFindNationalIdFamily}},
        {"ID/Mexico", {33, 1, &kFindNationalIdFamily}},
        {"ID/Ecuador", {16, 1, &kFindNationalIdFamily}},
        {"ID/Spain", {15, 1, &kFindNationalIdFamily}},
        {"ID/Greece", {3, 2, &kFindNationalIdFamily}},
        {"Passport/UK", {22, 0, &kFindPassportFamily}},
        {"Passport/France", {4, 0, &kFindPassportFamily}},
        {"Passport/Japan", {34, 1, &kFindPassportFamily}},
        {"Passport/China_Mainland", {26, 1, &kFindPassportFamily}},
        {"Passport/Macao", {28, 1, &kFindPassportFamily}},
        {"Passport/Hong_Kong", {27, 1, &kFindPassportFamily}},
        {"Passport/Finland", {11, 1, &kFindPassportFamily}},
        {"Passport/Ireland", {10, 1, &kFindPassportFamily}},
        {"Passport/Canada", {21, 1, &kFindPassportFamily}},
        {"Passport/Germany", {2, 1, &kFindPassportFamily}},
        {"Passport/Australia", {37, 1, &kFindPassportFamily}},
        {"Passport/Korea", {24, 2, &kFindPassportFamily}},
        {"Phone_Number/Brazil", {18, 0, &kFindPhoneNumberFamily}},
        {"Phone_Number/Germany", {2, 1, &kFindPhoneNumberFamily}},
        {"Phone_Number/India", {36, 1, &kFindPhoneNumberFamily}},
        {"Phone_Number/Ukraine", {40, 1, &kFindPhoneNumberFamily}},
        {"Phone_Number/USA", {41, 1, &kFindPhoneNumberFamily}},
        {"Phone_Number/Japan", {34, 2, &kFindPhoneNumberFamily}},
        {"Phone_Number/Korea", {24, 2, &kFindPhoneNumberFamily}},
        {"Phone_Number/Turkey", {46, 2, &kFindPhoneNumberFamily}},
        {"Phone_Number/China_Mainland", {26, 2, &kFindPhoneNumberFamily}},
        {"Phone_Number/Macao", {28, 2, &kFindPhoneNumberFamily}},
        {"Phone_Number/Hong_Kong", {27, 2, &kFindPhoneNumberFamily}},
        {"Phone_Number/Colombia", {57, 2, &kFindPhoneNumberFamily}},
        {"Driving_License/Brazil", {18, 0, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-NewYork", {58, 0, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Colorado", {68, 0, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Iowa", {71, 0, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Louisiana", {73, 0, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Montana", {75, 0, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Vermont", {76, 0, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Utah", {77, 0, &kFindDrivingLicenseFamily}},
        {"Driving_License/CA-Alberta", {82, 0, &kFindDrivingLicenseFamily}},
        {"Driving_License/CA-BritishColumbia", {83, 0, &kFindDrivingLicenseFamily}},
        {"Driving_License/CA-Saskatchewan", {85, 0, &kFindDrivingLicenseFamily}},
        {"Driving_License/Germany", {2, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/Italy", {7, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/Ireland", {10, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/UK", {22, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Florida", {59, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Michigan", {60, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Minnesota", {61, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Illinois", {62, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-NewJersey", {63, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Washington", {64, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Wisconsin", {65, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Maryland", {66, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-NewHampshire", {67, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Hawaii", {69, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Idaho", {70, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Kansas", {72, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/USA-Massachusetts", {74, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/CA-Ontario", {78, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/CA-Quebec", {79, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/CA-NovaScotia", {80, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/CA-NewfoundlandAndLabrador", {81, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/CA-Manitoba", {84, 1, &kFindDrivingLicenseFamily}},
        {"Driving_License/Korea", {24, 2, &kFindDrivingLicenseFamily}},
        {"Tax_ID/Australia", {37, 0, &kFindTaxIdFamily}},
        {"Tax_ID/Brazil", {18, 0, &kFindTaxIdFamily}},
        {"Tax_ID/Peru", {32, 0, &kFindTaxIdFamily}},
        {"Tax_ID/Bulgaria", {6, 1, &kFindTaxIdFamily}},
        {"Tax_ID/International", {98, 1, &kFindTaxIdFamily}},
        {"Tax_ID/Spain", {15, 1, &kFindTaxIdFamily}},
        {"Tax_ID/USA", {41, 1, &kFindTaxIdFamily}},
        {"Tax_ID/Ecuador", {16, 1, &kFindTaxIdFamily}},
        {"Tax_ID/India", {36, 1, &kFindTaxIdFamily}},
        {"Vat_ID/Finland", {11, 1, &kFindVatIdFamily}},
        {"Vat_ID/Germany", {2, 1, &kFindVatIdFamily}},
        {"Vat_ID/Greece", {3, 1, &kFindVatIdFamily}},
        {"Vat_ID/Ireland", {10, 1, &kFindVatIdFamily}},
        {"Vat_ID/Italy", {7, 1, &kFindVatIdFamily}},
        {"Vat_ID/Luxembourg", {25, 1, &kFindVatIdFamily}},
        {"Vat_ID/Poland", {30, 1, &kFindVatIdFamily}},
        {"Vat_ID/Slovenia", {44, 1, &kFindVatIdFamily}},
        {"Vat_ID/Spain", {15, 1, &kFindVatIdFamily}},
        {"Health_Insurance_Number/Australia", {37, 0, &kFindHealthInsuranceNumberFamily}},
        {"Health_Insurance_Number/Korea", {24, 0, &kFindHealthInsuranceNumberFamily}},
        {"Health_Insurance_Number/UK", {22, 0, &kFindHealthInsuranceNumberFamily}},
        {"Health_Insurance_Number/Canada", {21, 0, &kFindHealthInsuranceNumberFamily}},
        {"Address/USA", {41, 2, &kFindAddressFamily}},
        {"Address/Germany", {2, 2, &kFindAddressFamily}},
        {"Address/India", {36, 2, &kFindAddressFamily}},
        {"Address/Colombia", {57, 2, &kFindAddressFamily}},
        {"Address/Poland", {30, 2, &kFindAddressFamily}},
        {"Address/Japan", {34, 2, &kFindAddressFamily}},
        {"Address/UnitedKingdom", {22, 2, &kFindAddressFamily}},
        {"Address/Ireland", {10, 2, &kFindAddressFamily}},
        {"Address/Canada", {21, 2, &kFindAddressFamily}},
        {"Address/Brazil", {18, 2, &kFindAddressFamily}},
        {"Bank_Account/CA", {21, 0, &kFindBankAccountFamily}},
        {"Bank_Account/USA", {41, 0, &kFindBankAccountFamily}},
        {"Bank_Account/UK", {22, 0, &kFindBankAccountFamily}},
        {"Credit_Card/Amex", {86, 0, &kFindCreditCardFamily}},
        {"Credit_Card/Discover", {87, 0, &kFindCreditCardFamily}},
        {"Credit_Card/Maestro", {88, 0, &kFindCreditCardFamily}},
        {"Credit_Card/Diners(Carte_Blanche)", {89, 0, &kFindCreditCardFamily}},
        {"Credit_Card/JCB", {90, 0, &kFindCreditCardFamily}},
        {"Credit_Card/Visa", {91, 0, &kFindCreditCardFamily}},
        {"Credit_Card/Diners", {92, 0, &kFindCreditCardFamily}},
        {"Credit_Card/Mastercard", {93, 0, &kFindCreditCardFamily}},
        {"Credit_Card/China_UnionPay", {94, 0, &kFindCreditCardFamily}},
        {"Credit_Card/MIR", {95, 0, &kFindCreditCardFamily}},
        {"Date", {98, 0, &kDateFamily}},
        {"ISBN", {98, 0, &kIsbnFamily}},
        {"IBAN", {98, 2, &kIbanFamily}},
        {"SWIFT", {98, 2, &kSwiftFamily}},
        {"E-mail", {98, 2, &kEmailFamily}},
    };
}

// The pointer leads into m_names and is valid only while that entry stays there. An unknown name
// gives null.
const DetectorFunctionRegistry::Entry* DetectorFunctionRegistry::find(const std::string& name) const {
    auto it = m_names.find(name);
    return it == m_names.end() ? nullptr : &it->second;
}

// On a match the context spans the whole text, points at the match and carries its length in
// extra[0]. An unknown name, a null text and a search without result all give the same context
// with length 0, so a caller cannot tell them apart.
cap::MatchContext DetectorFunctionRegistry::runDetector(const std::string& name, const char* text, uint64_t length) {
    cap::MatchContext none;
    // Set before the first return, because callers read the length from here on every path.
    none.extra[0] = 0;
    DetectorFunctionRegistry& registry = instance();
    const Entry* entry = registry.find(name);
    if (entry == nullptr || text == nullptr) return none;
    const auto code = static_cast<uint32_t>(entry->code);
    // Binds the family and code, so that tryByKind needs to know only where to try and how many
    // bytes are available there. The start pointer is passed through for rows that find their
    // match further into the text.
    auto tryAt = [&](const char* at, uint64_t available, uint64_t* start) {
        return registry.run(*entry->family, at, available, code, start);
    };
    // Both are filled in by tryByKind and used only when it answers true.
    uint64_t position = 0, matched = 0;
    if (!tryByKind(text, length, static_cast<uint32_t>(entry->kind), tryAt, position, matched)) return none;
    // Word-list handlers report offsets in the lower-cased copy of the text,
    // which is longer or shorter than the text when lower-casing changed the
    // length of a character: the match is cut to the text.
    if (position > length) position = length;
    // Must come after the position has been cut, or the unsigned difference could wrap to a huge
    // number. With length 20, position 18 and matched 5, the match becomes 2 bytes; with position
    // 23 it is first moved to 20 and the length becomes 0.
    if (matched > length - position) matched = length - position;
    cap::MatchContext found(text, text + length, text + position);
    found.extra[0] = static_cast<int64_t>(matched);
    return found;
}

// Gives the matched length, or 0. Only a word-list row writes to start; for all others the
// caller's value stays as it was.
uint64_t DetectorFunctionRegistry::run(const Family& family, const char* text, uint64_t length, uint32_t code,
                                       uint64_t* start) {
    const Variant* v = nullptr;
    // Stops at the first accepted row. Code 41 in the SSN family passes over the rows before it
    // and ends at "ssn/us"; in the date family, row 0 is accepted at once for code 98.
    for (size_t i = 0; i < family.count && v == nullptr; ++i)
        if (family.anyCode || family.variants[i].code == code) v = &family.variants[i];
    // A code without a row in the family is answered like a text without a match.
    if (v == nullptr) return 0;
    // The validator, ISBN and UK account branches run without m_lock, so they can work in
    // parallel; the word-list and card branches each take it themselves. Taking it here as well
    // would lock the same std::mutex twice in one thread.
    switch (v->runs) {
        case Variant::Validators:
        case Variant::CompactModes:
            // Both cases share one function, which looks at runs again to choose between two modes
            // and two validators.
            return runValidators(*v, text, length);
        case Variant::IsbnDetector:
            return cap::detectIsbn(text, length);
        case Variant::UkBankAccount:
            return cap::validateUkBankAccount(text, length);
        case Variant::WordListSearch:
            return runWordList(*v, text, length, start);
        case Variant::Card:
            return runCard(*v, text, length);
    }
    return 0;
}

// Searches the full word list with a single type switched on and gives the length of the captured
// match.
uint64_t DetectorFunctionRegistry::runWordList(const Variant& v, const char* text, uint64_t length, uint64_t* start) {
    // Held until the function returns, not just while the policy is set: another call that changed
    // the shared policy during the search would change which types this one reports.
    std::lock_guard<std::mutex> lock(m_lock);
    // The reset has to come before the type is enabled, or it would undo that. It also clears away
    // the type that the previous call had switched on.
    m_policy->reset(0);
    // The constructor and runCard set brand flags on this same policy, so they are cleared here to
    // keep cards out of a word-list search.
    m_policy->setCreditCardFlags(0);
    wordmatch::setWordTypeAction(*m_policy, v.first, 1);
    NamedDetectorCapture capture;
    // The policy limits what is searched for, and this id limits what is kept; both come from the
    // same row.
    capture.wantedCode = v.typeId;
    cf::ScanContext scan("", m_policies, cf::kOpOnAccess);
    // The callback and its data go together: onNamedDetectorMatch casts the pointer back to a
    // NamedDetectorCapture, and capture has to outlive the search.
    scan.callback = &onNamedDetectorMatch;
    scan.callbackData = &capture;
    m_words.search(text, length, &scan);
    // Leaves without touching start, so the caller must look at the returned length before using
    // the offset.
    if (!capture.found) return 0;
    // The offset is measured within the buffer that the report points into, which may be the
    // lower-cased copy. It can therefore lie beyond the end of the caller's text, and runDetector
    // cuts it back.
    if (start) *start = static_cast<uint64_t>(capture.matchRecord.matchStart - capture.matchRecord.textBegin);
    return capture.matchedLength;
}

// Checks for one card brand. The answer comes from the return value of detectPaymentCard, and the
// length given back is an upper bound, not the measured length of the number.
uint64_t DetectorFunctionRegistry::runCard(const Variant& v, const char* text, uint64_t length) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_policy->reset(0);
    // The brand is given twice, here through the policy that the scan sees and below as an
    // argument. Both must be the same mask.
    m_policy->setCreditCardFlags(v.mask);
    NamedDetectorCapture capture;
    cf::ScanContext scan("", m_policies, cf::kOpOnAccess);
    scan.callback = &onNamedDetectorMatch;
    scan.callbackData = &capture;
    // Covers the whole text, with the current position at its first byte.
    const cap::MatchContext where(text, text + length, text);
    if (cap::detectPaymentCard(text, length, v.mask, scan, &where) == 0) return 0;
    // A fixed span of 24 bytes, shortened when the text is shorter: 100 available bytes give 24,
    // and 16 give 16. It can thus include bytes that follow the card number.
    return std::min<uint64_t>(24, length);
}
