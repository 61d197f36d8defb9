#include "dlp/cap/detectors/DetectorFunctionRegistry.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "dlp/cap/detectors/Isbn.h"
#include "dlp/cap/detectors/PaymentCard.h"
#include "dlp/cap/detectors/UkBankAccount.h"
#include "dlp/cap/detectors/WordHandlers.h"
#include "dlp/cap/validators/ValidatorCommon.h"
#include "dlp/cap/validators/ValidatorRegistry.h"

// One variant of a handler: what runs for a variant code.
struct DetectorFunctionRegistry::Variant {
    enum Runs : uint8_t { Validators, CompactModes, WordListSearch, Card, IsbnDetector, UkBankAccount };
    uint32_t code;
    Runs runs;
    const char* first;   // validator content type, or the word-list type to enable
    const char* second;  // a second validator tried when the first finds nothing
    uint32_t typeId;     // word-list variants: the id of the report to capture
    uint64_t mask;       // card variants: the brand's flag
};

namespace {

using Variant = DetectorFunctionRegistry::Variant;

// A validator; the same in its mode 0, then 1; two validators in turn; a
// word-list search for one type; one card brand; the ISBN detector; the UK
// bank-account check.
#define V(type) Variant::Validators, type, nullptr, 0, 0
#define VM(type) Variant::CompactModes, type, nullptr, 0, 0
#define V2(a, b) Variant::Validators, a, b, 0, 0
#define W(id, type) Variant::WordListSearch, type, nullptr, id, 0
#define C(mask) Variant::Card, nullptr, nullptr, 0, mask
#define ISBN Variant::IsbnDetector, nullptr, nullptr, 0, 0
#define UKBANK Variant::UkBankAccount, nullptr, nullptr, 0, 0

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
const DetectorFunctionRegistry::Variant kFindBankAccount[] = {
    {21, V("bank-account/ca")},  // Canada
    {22, UKBANK},                // UK
    {41, V("bank-account/us")},  // USA
};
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

const Variant kDate[] = {{0, V("date")}};
const Variant kIsbn[] = {{0, ISBN}};
const Variant kIban[] = {{0, W(78, "iban")}};
const Variant kSwift[] = {{0, W(82, "swift")}};
const Variant kEmail[] = {{0, W(76, "e-mail")}};

#undef V
#undef VM
#undef V2
#undef W
#undef C
#undef ISBN
#undef UKBANK

// The first validator row of a content type (the table is static).
const cap::ValidatorInfo* validatorOf(const char* contentType) {
    const cap::ValidatorInfo* row = nullptr;
    return cap::findValidators(contentType, &row, 1) > 0 ? row : nullptr;
}

uint64_t runValidators(const Variant& v, const char* text, uint64_t length) {
    const cap::ValidatorInfo* first = validatorOf(v.first);
    if (first == nullptr) return 0;
    if (v.runs == Variant::CompactModes) {
        if (size_t n = cap::runValidator(*first, text, length, 0)) return n;
        return cap::runValidator(*first, text, length, 1);
    }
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
bool isWordSeparator(unsigned char c) {
    return isLeadingSeparator(c) || c == '(' || c == ')' || c == '[' || c == ']';
}
bool isDigitByte(char c) {
    return cap::isDigit(c);
}

}  // namespace named_detector

int onNamedDetectorMatch(cf::ScanContext*, uint32_t typeId, const char*, const char* match, uint32_t matchLength,
                         const char*, bool, const char*, void* callbackData, bool, void*,
                         const cf::MatchLocation* location, const std::vector<cf::ContextMatchItem>*) {
    auto* capture = static_cast<NamedDetectorCapture*>(callbackData);
    if (capture == nullptr || typeId != capture->wantedCode) return 0;
    capture->found = true;
    capture->matchedLength = matchLength;
    capture->matchedText.assign(match, matchLength);
    if (location) capture->matchRecord = *location;
    return 0;
}

DetectorFunctionRegistry& DetectorFunctionRegistry::instance() {
    static DetectorFunctionRegistry registry;
    return registry;
}

DetectorFunctionRegistry::DetectorFunctionRegistry()
    : m_policy(std::make_shared<cf::ScannerPolicy>("context")), m_words(wordmatch::handlers()) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Every content type on, so the list holds every built-in table.
    m_policy->reset(1);
    m_policy->setCreditCardFlags(0x55555);
    std::istringstream none;
    m_words.loadWords(none, m_policy, 0, "");
    m_words.finalize();
    m_policies.push_back(m_policy);
    m_names = {
        {"SSN/USA", {41, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/Austria", {38, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/Canada", {21, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/France", {4, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/Germany", {2, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/Japan", {34, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/Korea", {24, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/Netherlands", {54, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/Poland", {30, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/Romania", {1, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/Spain", {15, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/Switzerland", {55, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/UK", {22, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/Russia", {5, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/India", {36, 0, &DetectorFunctionRegistry::findSsn}},
        {"SSN/Sweden", {12, 0, &DetectorFunctionRegistry::findSsn}},
        {"ID/Belgium", {52, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Brazil", {18, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Bulgaria", {6, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Chile", {19, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Croatia", {20, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Czech", {51, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Denmark", {14, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Estonia", {17, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Finland", {11, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/France", {4, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Iceland", {8, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Indonesia", {50, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Israel", {35, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Kazakhstan", {47, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Latvia", {48, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Lithuania", {49, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Norway", {13, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Peru", {32, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Portugal", {31, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/South_Africa", {45, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Thailand", {42, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Turkey", {46, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/UAE", {29, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/China_Mainland", {26, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Macao", {28, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Malaysia", {56, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Argentina", {39, 0, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Albania", {0, 1, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Germany", {2, 1, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Italy", {7, 1, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Poland", {30, 1, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Singapore", {43, 1, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Hong_Kong", {27, 1, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Mexico", {33, 1, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Ecuador", {16, 1, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Spain", {15, 1, &DetectorFunctionRegistry::findNationalId}},
        {"ID/Greece", {3, 2, &DetectorFunctionRegistry::findNationalId}},
        {"Passport/UK", {22, 0, &DetectorFunctionRegistry::findPassport}},
        {"Passport/France", {4, 0, &DetectorFunctionRegistry::findPassport}},
        {"Passport/Japan", {34, 1, &DetectorFunctionRegistry::findPassport}},
        {"Passport/China_Mainland", {26, 1, &DetectorFunctionRegistry::findPassport}},
        {"Passport/Macao", {28, 1, &DetectorFunctionRegistry::findPassport}},
        {"Passport/Hong_Kong", {27, 1, &DetectorFunctionRegistry::findPassport}},
        {"Passport/Finland", {11, 1, &DetectorFunctionRegistry::findPassport}},
        {"Passport/Ireland", {10, 1, &DetectorFunctionRegistry::findPassport}},
        {"Passport/Canada", {21, 1, &DetectorFunctionRegistry::findPassport}},
        {"Passport/Germany", {2, 1, &DetectorFunctionRegistry::findPassport}},
        {"Passport/Australia", {37, 1, &DetectorFunctionRegistry::findPassport}},
        {"Passport/Korea", {24, 2, &DetectorFunctionRegistry::findPassport}},
        {"Phone_Number/Brazil", {18, 0, &DetectorFunctionRegistry::findPhoneNumber}},
        {"Phone_Number/Germany", {2, 1, &DetectorFunctionRegistry::findPhoneNumber}},
        {"Phone_Number/India", {36, 1, &DetectorFunctionRegistry::findPhoneNumber}},
        {"Phone_Number/Ukraine", {40, 1, &DetectorFunctionRegistry::findPhoneNumber}},
        {"Phone_Number/USA", {41, 1, &DetectorFunctionRegistry::findPhoneNumber}},
        {"Phone_Number/Japan", {34, 2, &DetectorFunctionRegistry::findPhoneNumber}},
        {"Phone_Number/Korea", {24, 2, &DetectorFunctionRegistry::findPhoneNumber}},
        {"Phone_Number/Turkey", {46, 2, &DetectorFunctionRegistry::findPhoneNumber}},
        {"Phone_Number/China_Mainland", {26, 2, &DetectorFunctionRegistry::findPhoneNumber}},
        {"Phone_Number/Macao", {28, 2, &DetectorFunctionRegistry::findPhoneNumber}},
        {"Phone_Number/Hong_Kong", {27, 2, &DetectorFunctionRegistry::findPhoneNumber}},
        {"Phone_Number/Colombia", {57, 2, &DetectorFunctionRegistry::findPhoneNumber}},
        {"Driving_License/Brazil", {18, 0, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-NewYork", {58, 0, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Colorado", {68, 0, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Iowa", {71, 0, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Louisiana", {73, 0, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Montana", {75, 0, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Vermont", {76, 0, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Utah", {77, 0, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/CA-Alberta", {82, 0, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/CA-BritishColumbia", {83, 0, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/CA-Saskatchewan", {85, 0, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/Germany", {2, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/Italy", {7, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/Ireland", {10, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/UK", {22, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Florida", {59, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Michigan", {60, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Minnesota", {61, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Illinois", {62, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-NewJersey", {63, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Washington", {64, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Wisconsin", {65, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Maryland", {66, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-NewHampshire", {67, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Hawaii", {69, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Idaho", {70, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Kansas", {72, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/USA-Massachusetts", {74, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/CA-Ontario", {78, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/CA-Quebec", {79, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/CA-NovaScotia", {80, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/CA-NewfoundlandAndLabrador", {81, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/CA-Manitoba", {84, 1, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Driving_License/Korea", {24, 2, &DetectorFunctionRegistry::findDrivingLicense}},
        {"Tax_ID/Australia", {37, 0, &DetectorFunctionRegistry::findTaxId}},
        {"Tax_ID/Brazil", {18, 0, &DetectorFunctionRegistry::findTaxId}},
        {"Tax_ID/Peru", {32, 0, &DetectorFunctionRegistry::findTaxId}},
        {"Tax_ID/Bulgaria", {6, 1, &DetectorFunctionRegistry::findTaxId}},
        {"Tax_ID/International", {98, 1, &DetectorFunctionRegistry::findTaxId}},
        {"Tax_ID/Spain", {15, 1, &DetectorFunctionRegistry::findTaxId}},
        {"Tax_ID/USA", {41, 1, &DetectorFunctionRegistry::findTaxId}},
        {"Tax_ID/Ecuador", {16, 1, &DetectorFunctionRegistry::findTaxId}},
        {"Tax_ID/India", {36, 1, &DetectorFunctionRegistry::findTaxId}},
        {"Vat_ID/Finland", {11, 1, &DetectorFunctionRegistry::findVatId}},
        {"Vat_ID/Germany", {2, 1, &DetectorFunctionRegistry::findVatId}},
        {"Vat_ID/Greece", {3, 1, &DetectorFunctionRegistry::findVatId}},
        {"Vat_ID/Ireland", {10, 1, &DetectorFunctionRegistry::findVatId}},
        {"Vat_ID/Italy", {7, 1, &DetectorFunctionRegistry::findVatId}},
        {"Vat_ID/Luxembourg", {25, 1, &DetectorFunctionRegistry::findVatId}},
        {"Vat_ID/Poland", {30, 1, &DetectorFunctionRegistry::findVatId}},
        {"Vat_ID/Slovenia", {44, 1, &DetectorFunctionRegistry::findVatId}},
        {"Vat_ID/Spain", {15, 1, &DetectorFunctionRegistry::findVatId}},
        {"Health_Insurance_Number/Australia", {37, 0, &DetectorFunctionRegistry::findHealthInsuranceNumber}},
        {"Health_Insurance_Number/Korea", {24, 0, &DetectorFunctionRegistry::findHealthInsuranceNumber}},
        {"Health_Insurance_Number/UK", {22, 0, &DetectorFunctionRegistry::findHealthInsuranceNumber}},
        {"Health_Insurance_Number/Canada", {21, 0, &DetectorFunctionRegistry::findHealthInsuranceNumber}},
        {"Address/USA", {41, 2, &DetectorFunctionRegistry::findAddress}},
        {"Address/Germany", {2, 2, &DetectorFunctionRegistry::findAddress}},
        {"Address/India", {36, 2, &DetectorFunctionRegistry::findAddress}},
        {"Address/Colombia", {57, 2, &DetectorFunctionRegistry::findAddress}},
        {"Address/Poland", {30, 2, &DetectorFunctionRegistry::findAddress}},
        {"Address/Japan", {34, 2, &DetectorFunctionRegistry::findAddress}},
        {"Address/UnitedKingdom", {22, 2, &DetectorFunctionRegistry::findAddress}},
        {"Address/Ireland", {10, 2, &DetectorFunctionRegistry::findAddress}},
        {"Address/Canada", {21, 2, &DetectorFunctionRegistry::findAddress}},
        {"Address/Brazil", {18, 2, &DetectorFunctionRegistry::findAddress}},
        {"Bank_Account/CA", {21, 0, &DetectorFunctionRegistry::findBankAccount}},
        {"Bank_Account/USA", {41, 0, &DetectorFunctionRegistry::findBankAccount}},
        {"Bank_Account/UK", {22, 0, &DetectorFunctionRegistry::findBankAccount}},
        {"Credit_Card/Amex", {86, 0, &DetectorFunctionRegistry::findCreditCard}},
        {"Credit_Card/Discover", {87, 0, &DetectorFunctionRegistry::findCreditCard}},
        {"Credit_Card/Maestro", {88, 0, &DetectorFunctionRegistry::findCreditCard}},
        {"Credit_Card/Diners(Carte_Blanche)", {89, 0, &DetectorFunctionRegistry::findCreditCard}},
        {"Credit_Card/JCB", {90, 0, &DetectorFunctionRegistry::findCreditCard}},
        {"Credit_Card/Visa", {91, 0, &DetectorFunctionRegistry::findCreditCard}},
        {"Credit_Card/Diners", {92, 0, &DetectorFunctionRegistry::findCreditCard}},
        {"Credit_Card/Mastercard", {93, 0, &DetectorFunctionRegistry::findCreditCard}},
        {"Credit_Card/China_UnionPay", {94, 0, &DetectorFunctionRegistry::findCreditCard}},
        {"Credit_Card/MIR", {95, 0, &DetectorFunctionRegistry::findCreditCard}},
        {"Date", {98, 0, &DetectorFunctionRegistry::findDate}},
        {"ISBN", {98, 0, &DetectorFunctionRegistry::findIsbn}},
        {"IBAN", {98, 2, &DetectorFunctionRegistry::findIban}},
        {"SWIFT", {98, 2, &DetectorFunctionRegistry::findSwift}},
        {"E-mail", {98, 2, &DetectorFunctionRegistry::findEmail}},
    };
}

const DetectorFunctionRegistry::Entry* DetectorFunctionRegistry::find(const std::string& name) const {
    auto it = m_names.find(name);
    return it == m_names.end() ? nullptr : &it->second;
}

cap::MatchContext DetectorFunctionRegistry::runDetector(const std::string& name, const char* text, uint64_t length) {
    cap::MatchContext none;
    none.extra[0] = 0;
    DetectorFunctionRegistry& registry = instance();
    const Entry* entry = registry.find(name);
    if (entry == nullptr || text == nullptr) return none;
    uint64_t position = 0, matched = 0;
    if (!invokeHandler(registry, text, length, static_cast<uint32_t>(entry->code), entry->handler, position, matched,
                       static_cast<uint32_t>(entry->kind)))
        return none;
    cap::MatchContext found(text, text + length, text + position);
    found.extra[0] = static_cast<int64_t>(matched);
    return found;
}

bool DetectorFunctionRegistry::invokeHandler(DetectorFunctionRegistry& registry, const char* text, uint64_t length,
                                             uint32_t code, Handler handler, uint64_t& position, uint64_t& matchLength,
                                             uint32_t kind) {
    auto tryAt = [&](const char* at, uint64_t available, uint64_t* start) {
        return (registry.*handler)(at, available, code, start);
    };
    return tryByKind(text, length, kind, tryAt, position, matchLength);
}

uint64_t DetectorFunctionRegistry::run(const Variant* variants, size_t count, bool anyCode, const char* text,
                                       uint64_t length, uint32_t code, uint64_t* start) {
    const Variant* v = nullptr;
    for (size_t i = 0; i < count && v == nullptr; ++i)
        if (anyCode || variants[i].code == code) v = &variants[i];
    if (v == nullptr) return 0;
    switch (v->runs) {
        case Variant::Validators:
        case Variant::CompactModes:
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

uint64_t DetectorFunctionRegistry::runWordList(const Variant& v, const char* text, uint64_t length, uint64_t* start) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_policy->reset(0);
    m_policy->setCreditCardFlags(0);
    wordmatch::setWordTypeAction(*m_policy, v.first, 1);
    NamedDetectorCapture capture;
    capture.wantedCode = v.typeId;
    cf::ScanContext scan("", m_policies, cf::kOpOnAccess);
    scan.callback = &onNamedDetectorMatch;
    scan.callbackData = &capture;
    m_words.search(text, length, &scan);
    if (!capture.found) return 0;
    if (start) *start = static_cast<uint64_t>(capture.matchRecord.matchStart - capture.matchRecord.textBegin);
    return capture.matchedLength;
}

uint64_t DetectorFunctionRegistry::runCard(const Variant& v, const char* text, uint64_t length) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_policy->reset(0);
    m_policy->setCreditCardFlags(v.mask);
    NamedDetectorCapture capture;
    cf::ScanContext scan("", m_policies, cf::kOpOnAccess);
    scan.callback = &onNamedDetectorMatch;
    scan.callbackData = &capture;
    const cap::MatchContext where(text, text + length, text);
    if (cap::detectPaymentCard(text, length, v.mask, scan, &where) == 0) return 0;
    return std::min<uint64_t>(24, length);
}

#define KVX_REGISTRY_HANDLER(Name, Table, AnyCode)                                                               \
    uint64_t DetectorFunctionRegistry::Name(const char* text, uint64_t length, uint32_t code, uint64_t* start) { \
        return run(Table, sizeof(Table) / sizeof(Table[0]), AnyCode, text, length, code, start);                 \
    }
KVX_REGISTRY_HANDLER(findSsn, kFindSsn, false)
KVX_REGISTRY_HANDLER(findNationalId, kFindNationalId, false)
KVX_REGISTRY_HANDLER(findPassport, kFindPassport, false)
KVX_REGISTRY_HANDLER(findPhoneNumber, kFindPhoneNumber, false)
KVX_REGISTRY_HANDLER(findDrivingLicense, kFindDrivingLicense, false)
KVX_REGISTRY_HANDLER(findTaxId, kFindTaxId, false)
KVX_REGISTRY_HANDLER(findVatId, kFindVatId, false)
KVX_REGISTRY_HANDLER(findHealthInsuranceNumber, kFindHealthInsuranceNumber, false)
KVX_REGISTRY_HANDLER(findAddress, kFindAddress, false)
KVX_REGISTRY_HANDLER(findBankAccount, kFindBankAccount, false)
KVX_REGISTRY_HANDLER(findCreditCard, kFindCreditCard, false)
KVX_REGISTRY_HANDLER(findDate, kDate, true)
KVX_REGISTRY_HANDLER(findIsbn, kIsbn, true)
KVX_REGISTRY_HANDLER(findIban, kIban, true)
KVX_REGISTRY_HANDLER(findSwift, kSwift, true)
KVX_REGISTRY_HANDLER(findEmail, kEmail, true)
#undef KVX_REGISTRY_HANDLER
