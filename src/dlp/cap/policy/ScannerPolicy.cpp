#include "dlp/cap/policy/ScannerPolicy.h"

#include <tinyxml.h>

#include <cctype>
#include <cstring>

#include "base/soap/SoapAdapter.h"
#include "util/Logger.h"

namespace cf {

namespace {

const char* textOf(const TiXmlElement* element) {
    return element ? element->GetText() : nullptr;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

ScannerPolicy::ScannerPolicy(std::string name) : m_name(std::move(name)) {}

ScannerPolicy::~ScannerPolicy() = default;

void ScannerPolicy::clearChannelActions() {
    for (uint32_t& slot : m_channel) slot = 0;
}

void ScannerPolicy::reset(uint32_t value) {
    m_users.clear();
    m_dictionaryList.clear();
    m_recipientsWhitelist.clear();
    m_urlCategoryNames.clear();
    m_policyType = 1;
    m_policyId = 0;
    m_kind.clear();
    m_action = value;
    clearChannelActions();
    m_conditions.reset();
    m_applicableFileTypes.clear();
    m_creditCardFlags = 0;
    for (uint32_t& action : m_content) action = value;
    m_wordListAction = value;
    m_fileTypeAction = value;
    m_clipboardSourceCode = value;
    m_wordListCaseSensitive = false;
    m_wordListWholeWordsOnly = false;
    m_hideNotifications = false;
    m_isGlobalThreshold = false;
    m_notificationTitle.clear();
    m_notificationBody.clear();
    m_fileSizeThreshold = 0;
    m_useCombined = false;
    m_threshold = 1;
}

uint32_t ScannerPolicy::parseAction(const char* text) {
    if (text == nullptr) return 0;
    if (text[0] >= '0' && text[0] <= '4') return static_cast<uint32_t>(text[0] - '0');
    if (std::strcmp(text, "block") == 0) return 1;
    if (std::strcmp(text, "report") == 0) return 2;
    if (std::strcmp(text, "policyIncident") == 0) return 4;
    return 0;
}

uint32_t ScannerPolicy::parsePolicyType(const char* text) {
    return text != nullptr && text[0] == '2' ? 2 : 1;
}

const char* ScannerPolicy::actionName(uint32_t action) {
    switch (action) {
        case 0:
            return "ignored";
        case 1:
            return "blocked";
        case 2:
            return "reported";
        case 3:
            return "block-only";
        case 4:
            return "policyIncident";
        default:
            return "Unknown!";
    }
}

void ScannerPolicy::setMaskAction(uint64_t& mask, uint64_t brands, uint32_t action) {
    const uint64_t upper = brands << 1;
    switch (action) {
        case 2:
            mask |= brands | upper;
            break;
        case 1:
        case 3:
        case 4:
            mask = (mask | brands) & ~upper;
            break;
        default:
            mask &= ~(brands | upper);
            break;
    }
}

void ScannerPolicy::readAction(uint32_t& field, const char* key, const ItemMap& map) {
    auto it = map.find(key);
    if (it == map.end()) return;
    const char* text = textOf(it->second);
    if (text != nullptr) field = parseAction(text);
}

bool ScannerPolicy::hasCustomConditions() const {
    return m_conditions != nullptr && !m_conditions->isSimpleThreatList();
}

bool ScannerPolicy::isFileTypeApplicable(const std::string& type) const {
    return m_applicableFileTypes.empty() || m_applicableFileTypes.count(lowerCase(type)) != 0;
}

void ScannerPolicy::addApplicableFileType(const std::string& type) {
    m_applicableFileTypes.insert(lowerCase(type));
}

// ---- content settings ----

namespace {

using P = ScannerPolicy;

struct GroupField {
    const char* key;
    P::ContentType field;
};

struct GroupLog {
    const char* format;  // one "%s" per field
    std::vector<P::ContentType> fields;
};

struct ContentGroup {
    const char* key;
    std::vector<GroupField> fields;  // in read order
    std::vector<GroupLog> logs;
};

// Groups in read order; "file-type" is read after the third.
const std::vector<ContentGroup>& contentGroups() {
    static const std::vector<ContentGroup> groups = {
        {"bank-account-granular",
         {{"us", P::kBankAccountUs}, {"ca", P::kBankAccountCa}, {"uk", P::kBankAccountUk}},
         {{"Bank Account is US: %s, CA: %s, UK: %s", {P::kBankAccountUs, P::kBankAccountCa, P::kBankAccountUk}}}},
        {"address",
         {{"us", P::kAddressUs},
          {"de", P::kAddressDe},
          {"in", P::kAddressIn},
          {"co", P::kAddressCo},
          {"pl", P::kAddressPl},
          {"jp", P::kAddressJp},
          {"uk", P::kAddressUk},
          {"ie", P::kAddressIe},
          {"ca", P::kAddressCa},
          {"br", P::kAddressBr}},
         {{"Adress is US: %s, DE: %s, IN: %s, CO: %s, PL: %s, JP: %s, UK: '%s', IE: '%s', CA: '%s', BR: %s",
           {P::kAddressUs, P::kAddressDe, P::kAddressIn, P::kAddressCo, P::kAddressPl, P::kAddressJp, P::kAddressUk,
            P::kAddressIe, P::kAddressCa, P::kAddressBr}}}},
        {"phone-number-localized",
         {{"intl", P::kPhoneIntl},
          {"ko", P::kPhoneKo},
          {"jp", P::kPhoneJp},
          {"cn", P::kPhoneCn},
          {"mo", P::kPhoneMo},
          {"hk", P::kPhoneHk},
          {"co", P::kPhoneCo},
          {"tr", P::kPhoneTr},
          {"de", P::kPhoneDe},
          {"local", P::kPhoneLocal},
          {"in", P::kPhoneIn},
          {"ua", P::kPhoneUa},
          {"us", P::kPhoneUs},
          {"br", P::kPhoneBr}},
         {{"International phone numbers are %s", {P::kPhoneIntl}},
          {"Local phone no.: %s, kr: %s, jp: %s, cn: %s, mo: %s, hk: %s, tr: %s, de: %s",
           {P::kPhoneLocal, P::kPhoneKo, P::kPhoneJp, P::kPhoneCn, P::kPhoneMo, P::kPhoneHk, P::kPhoneTr, P::kPhoneDe}},
          {"Local phone no.: co: %s, in: %s, ua: %s, us: %s, br: %s",
           {P::kPhoneCo, P::kPhoneIn, P::kPhoneUa, P::kPhoneUs, P::kPhoneBr}}}},
        {"health-insurance-number",
         {{"ko", P::kHealthInsuranceKo},
          {"au", P::kHealthInsuranceAu},
          {"ca", P::kHealthInsuranceCa},
          {"uk", P::kHealthInsuranceUk}},
         {{"Korean HIN: %s, Australian HIN: %s, UK HIN: %s, Canadian HIN: %s",
           {P::kHealthInsuranceKo, P::kHealthInsuranceAu, P::kHealthInsuranceUk, P::kHealthInsuranceCa}}}},
        {"ssn",
         {{"us", P::kSsnUs}, {"ko", P::kSsnKo}, {"ko", P::kSsnKo2}, {"tw", P::kSsnTw}, {"jp", P::kSsnJp},
          {"uk", P::kSsnUk}, {"ca", P::kSsnCa}, {"ro", P::kSsnRo},  {"ie", P::kSsnIe}, {"fr", P::kSsnFr},
          {"pl", P::kSsnPl}, {"es", P::kSsnEs}, {"de", P::kSsnDe},  {"ch", P::kSsnCh}, {"at", P::kSsnAt},
          {"lu", P::kSsnLu}, {"cy", P::kSsnCy}, {"ru", P::kSsnRu},  {"nl", P::kSsnNl}, {"hu", P::kSsnHu},
          {"gr", P::kSsnGr}, {"se", P::kSsnSe}, {"in", P::kSsnIn}},
         {{"SSNs: US: %s, KO: %s, TW: %s, JP: %s, UK: %s, CA: %s",
           {P::kSsnUs, P::kSsnKo, P::kSsnTw, P::kSsnJp, P::kSsnUk, P::kSsnCa}},
          {"SSNs: RO: %s, FR: %s, PL: %s, ES: %s, DE: %s, AT: %s",
           {P::kSsnRo, P::kSsnFr, P::kSsnPl, P::kSsnEs, P::kSsnDe, P::kSsnAt}},
          {"SSNs: CH: %s, RU: %s, NL: %s, LU: %s, CY: %s, HU: %s, GR: %s, IE: %s",
           {P::kSsnCh, P::kSsnRu, P::kSsnNl, P::kSsnLu, P::kSsnCy, P::kSsnHu, P::kSsnGr, P::kSsnIe}},
          {"SSNs: SE: %s, IN: %s", {P::kSsnSe, P::kSsnIn}}}},
        {"tax_id",
         {{"it", P::kTaxIdIt},
          {"us", P::kTaxIdUs},
          {"intl", P::kTaxIdUs},
          {"aba", P::kTaxIdAba},
          {"pe", P::kTaxIdPe},
          {"bg", P::kTaxIdBg},
          {"au", P::kTaxIdAu},
          {"br", P::kTaxIdBr},
          {"es", P::kTaxIdEs},
          {"ec", P::kTaxIdEc},
          {"in", P::kTaxIdIn}},
         {{"Tax ID no.: IT: %s, NA: %s, ABA: %s  PE/RUC: %s, BG: %s, AU: %s",
           {P::kTaxIdIt, P::kTaxIdUs, P::kTaxIdAba, P::kTaxIdPe, P::kTaxIdBg, P::kTaxIdAu}},
          {"Tax ID no.: BR: %s, ES: %s, EC: %s, IN: %s", {P::kTaxIdBr, P::kTaxIdEs, P::kTaxIdEc, P::kTaxIdIn}}}},
        {"idnumber",
         {{"pl", P::kIdPl}, {"dk", P::kIdDk}, {"pe", P::kIdPe}, {"cl", P::kIdCl},        {"de", P::kIdDe2},
          {"de", P::kIdDe}, {"sg", P::kIdSg}, {"cn", P::kIdCn}, {"cn", P::kIdCnForeign}, {"mo", P::kIdMo},
          {"hk", P::kIdHk}, {"za", P::kIdZa}, {"tr", P::kIdTr}, {"th", P::kIdTh},        {"yu", P::kIdYu},
          {"bg", P::kIdBg}, {"hr", P::kIdHr}, {"ee", P::kIdEe}, {"lt", P::kIdLt},        {"no", P::kIdNo},
          {"is", P::kIdIs}, {"pt", P::kIdPt}, {"lv", P::kIdLv}, {"it", P::kIdIt},        {"al", P::kIdAl},
          {"kz", P::kIdKz}, {"fi", P::kIdFi}, {"id", P::kIdId}, {"br", P::kIdBr},        {"cz", P::kIdCz},
          {"be", P::kIdBe}, {"il", P::kIdIl}, {"ae", P::kIdAe}, {"fr", P::kIdFr},        {"mx", P::kIdMx},
          {"my", P::kIdMy}, {"gr", P::kIdGr}, {"ec", P::kIdEc}, {"ar", P::kIdAr}},
         {{"ID no.: PL: %s, DK: %s, CL: %s, DE: %s, SG: %s, CN: %s",
           {P::kIdPl, P::kIdDk, P::kIdCl, P::kIdDe, P::kIdSg, P::kIdCn}},
          {"ID no.: MO: %s, HK: %s, ZA: %s, TR: %s, TH: %s, KZ: %s",
           {P::kIdMo, P::kIdHk, P::kIdZa, P::kIdTr, P::kIdTh, P::kIdKz}},
          {"ID no.: FI: %s, ID: %s, BR: %s, CZ: %s, BE: %s", {P::kIdFi, P::kIdId, P::kIdBr, P::kIdCz, P::kIdBe}},
          {"ID no.: PE: %s, LT: %s, YU: %s, HR: %s, EE: %s, LV: %s",
           {P::kIdPe, P::kIdLt, P::kIdYu, P::kIdHr, P::kIdEe, P::kIdLv}},
          {"ID no.: IT: %s, BG: %s, AL: %s, NO: %s, IS: %s, PT: %s",
           {P::kIdIt, P::kIdBg, P::kIdAl, P::kIdNo, P::kIdIs, P::kIdPt}},
          {"ID no.: IL: %s, AE: %s, FR: %s, MX: %s, MY: %s, GR: %s, Ec: %s, Ar: %s",
           {P::kIdIl, P::kIdAe, P::kIdFr, P::kIdMx, P::kIdMy, P::kIdGr, P::kIdEc, P::kIdAr}}}},
        {"vat-number",
         {{"de", P::kVatDe},
          {"pl", P::kVatPl},
          {"si", P::kVatSi},
          {"ie", P::kVatIe},
          {"lu", P::kVatLu},
          {"fi", P::kVatFi},
          {"gr", P::kVatGr},
          {"it", P::kVatIt},
          {"es", P::kVatEs}},
         {{"VAT no.: DE: %s, PL: %s, SI: %s, IE: %s, LU: %s, FI: %s",
           {P::kVatDe, P::kVatPl, P::kVatSi, P::kVatIe, P::kVatLu, P::kVatFi}},
          {"VAT no.: GR: %s, IT: %s, ES: %s", {P::kVatGr, P::kVatIt, P::kVatEs}}}},
        {"passport",
         {{"ko", P::kPassportKo},
          {"jp", P::kPassportJp},
          {"uk", P::kPassportUk},
          {"fr", P::kPassportFr},
          {"fi", P::kPassportFi},
          {"ie", P::kPassportIe},
          {"ca", P::kPassportCa},
          {"cn", P::kPassportCn},
          {"mo", P::kPassportMo},
          {"hk", P::kPassportHk},
          {"de", P::kPassportDe},
          {"au", P::kPassportAu}},
         {{"passport no.: KO: %s, JP: %s, CN: %s, MO: %s, HK: %s, UK: %s",
           {P::kPassportKo, P::kPassportJp, P::kPassportCn, P::kPassportMo, P::kPassportHk, P::kPassportUk}},
          {"passport no.: FR: %s, FI: %s, IE: %s, DE: %s, CA: %s, AU: %s",
           {P::kPassportFr, P::kPassportFi, P::kPassportIe, P::kPassportDe, P::kPassportCa, P::kPassportAu}}}},
        {"driving-license",
         {{"ko", P::kDrivingLicenseKo},      {"it", P::kDrivingLicenseIt},      {"uk", P::kDrivingLicenseUk},
          {"de", P::kDrivingLicenseDe},      {"br", P::kDrivingLicenseBr},      {"us-nyc", P::kDrivingLicenseUsNyc},
          {"us-fl", P::kDrivingLicenseUsFl}, {"us-mi", P::kDrivingLicenseUsMi}, {"us-mn", P::kDrivingLicenseUsMn},
          {"us-il", P::kDrivingLicenseUsIl}, {"us-nj", P::kDrivingLicenseUsNj}, {"us-wa", P::kDrivingLicenseUsWa},
          {"us-wi", P::kDrivingLicenseUsWi}, {"us-md", P::kDrivingLicenseUsMd}, {"us-nh", P::kDrivingLicenseUsNh},
          {"us-co", P::kDrivingLicenseUsCo}, {"us-hi", P::kDrivingLicenseUsHi}, {"us-id", P::kDrivingLicenseUsId},
          {"us-ia", P::kDrivingLicenseUsIa}, {"us-ks", P::kDrivingLicenseUsKs}, {"us-la", P::kDrivingLicenseUsLa},
          {"us-ma", P::kDrivingLicenseUsMa}, {"us-mt", P::kDrivingLicenseUsMt}, {"us-vt", P::kDrivingLicenseUsVt},
          {"us-ut", P::kDrivingLicenseUsUt}, {"ca-on", P::kDrivingLicenseCaOn}, {"ca-qc", P::kDrivingLicenseCaQc},
          {"ca-ns", P::kDrivingLicenseCaNs}, {"ca-nl", P::kDrivingLicenseCaNl}, {"ca-ab", P::kDrivingLicenseCaAb},
          {"ca-bc", P::kDrivingLicenseCaBc}, {"ca-mb", P::kDrivingLicenseCaMb}, {"ca-sk", P::kDrivingLicenseCaSk},
          {"ie", P::kDrivingLicenseIe}},
         {{"Driving license no.: KO: %s, IT: %s, UK: %s, DE: %s, BR: %s, IE: %s, US-NYC: %s, US-FL: %s",
           {P::kDrivingLicenseKo, P::kDrivingLicenseIt, P::kDrivingLicenseUk, P::kDrivingLicenseDe,
            P::kDrivingLicenseBr, P::kDrivingLicenseIe, P::kDrivingLicenseUsNyc, P::kDrivingLicenseUsFl}},
          {"Driving license no.: US-MI: %s, US-MN: %s, US-IL: %s, US-NJ: %s, US-WA: %s, US-WI: %s",
           {P::kDrivingLicenseUsMi, P::kDrivingLicenseUsMn, P::kDrivingLicenseUsIl, P::kDrivingLicenseUsNj,
            P::kDrivingLicenseUsWa, P::kDrivingLicenseUsWi}},
          {"Driving license no.: US-MD: %s, US-NH: %s, US-CO: %s, US-HI: %s, US-ID: %s, US-IA: %s",
           {P::kDrivingLicenseUsMd, P::kDrivingLicenseUsNh, P::kDrivingLicenseUsCo, P::kDrivingLicenseUsHi,
            P::kDrivingLicenseUsId, P::kDrivingLicenseUsIa}},
          {"Driving license no.: US-KS: %s, US-LA: %s, US-MA: %s, US-MT: %s, US-VT: %s, US-UT: %s",
           {P::kDrivingLicenseUsKs, P::kDrivingLicenseUsLa, P::kDrivingLicenseUsMa, P::kDrivingLicenseUsMt,
            P::kDrivingLicenseUsVt, P::kDrivingLicenseUsUt}},
          {"Driving license no.: CA-ON: %s, CA-QC: %s, CA-NS: %s, CA-NL: %s, CA-AB: %s",
           {P::kDrivingLicenseCaOn, P::kDrivingLicenseCaQc, P::kDrivingLicenseCaNs, P::kDrivingLicenseCaNl,
            P::kDrivingLicenseCaAb}},
          {"Driving license no.: CA-BC: %s, CA-MB: %s, CA-SK: %s",
           {P::kDrivingLicenseCaBc, P::kDrivingLicenseCaMb, P::kDrivingLicenseCaSk}}}},
    };
    return groups;
}

// `format` with its "%s" placeholders replaced, in order, by `names`.
std::string fillPlaceholders(const char* format, const std::vector<const char*>& names) {
    std::string out;
    size_t next = 0;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && next < names.size()) {
            out += names[next++];
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

struct CardBrandKey {
    const char* key;
    uint64_t lowerBit;
};

const CardBrandKey kCardBrandKeys[] = {
    {"diners", 1},
    {"amex", 4},
    {"jcb", 16},
    {"visa", 64},
    {"mastercard", 256},
    {"discover", 1024},
    {"china-unionpay", 4096},
    {"mir", 16384},
    {"maestro", 65536},
    {"carte-blanche", 262144},
};

}  // namespace

void ScannerPolicy::logContentGroup(const char* group) const {
    for (const ContentGroup& g : contentGroups()) {
        if (std::strcmp(g.key, group) != 0) continue;
        for (const GroupLog& line : g.logs) {
            std::vector<const char*> names;
            for (ContentType field : line.fields) names.push_back(actionName(m_content[field]));
            KVX_LOG_DEBUG("%s", fillPlaceholders(line.format, names).c_str());
        }
    }
}

void ScannerPolicy::loadContentSettings(const TiXmlElement* content) {
    ItemMap c;
    SoapAdapter::readItemMap(content, c);

    readAction(m_wordListAction, "wordlist", c);
    KVX_LOG_DEBUG("wordlist is %s", actionName(m_wordListAction));

    auto readFlag = [&c](const char* key, bool& flag, const char* format, const char* missing) {
        auto it = c.find(key);
        const char* text = it == c.end() ? nullptr : textOf(it->second);
        if (text == nullptr) {
            KVX_LOG_INFO("%s", missing);
            return;
        }
        flag = parseAction(text) != 0;
        KVX_LOG_DEBUG(format, boolText(flag));
    };
    readFlag("wordListIsCaseSensitive", m_wordListCaseSensitive, "case sensitive word matching: %s",
             "case sensitive word matching policy is missing, using default false.");
    readFlag("wordListWholeWordsOnly", m_wordListWholeWordsOnly, "match whole words only: %s",
             "match whole words only policy is missing, using default false.");

    readAction(m_channel[kAppList], "applist", c);
    KVX_LOG_DEBUG("apps are %s", actionName(m_channel[kAppList]));
    const struct {
        const char* key;
        ContentType field;
        const char* format;
    } singles[] = {
        {"bank-account", kBankAccount, "IBANs are %s"},
        {"isbn", kIsbn, "ISBNs are %s"},
        {"e-mail", kEmail, "e-mails are %s"},
        {"regex", kRegex, "Regular-expressions are %s"},
        {"cap_date", kDate, "Date is %s"},
        {"swift", kSwift, "Swift Bank Code is %s"},
    };
    for (const auto& single : singles) {
        readAction(m_content[single.field], single.key, c);
        KVX_LOG_DEBUG(single.format, actionName(m_content[single.field]));
    }

    const std::vector<ContentGroup>& groups = contentGroups();
    for (size_t i = 0; i < groups.size(); ++i) {
        const ContentGroup& group = groups[i];
        if (i == 3) readAction(m_fileTypeAction, "file-type", c);
        auto it = c.find(group.key);
        if (it == c.end() || it->second == nullptr) continue;
        ItemMap g;
        SoapAdapter::readItemMap(it->second, g);
        for (const GroupField& field : group.fields) readAction(m_content[field.field], field.key, g);
        logContentGroup(group.key);
    }

    auto cards = c.find("credit-card");
    if (cards != c.end() && cards->second != nullptr) {
        ItemMap brandItems;
        SoapAdapter::readItemMap(cards->second, brandItems);
        std::map<std::string, uint32_t> brands;
        for (const auto& item : brandItems) {
            const char* text = textOf(item.second);
            if (text != nullptr) brands[item.first] = parseAction(text);
        }
        loadCcSettings(brands);
    }
}

void ScannerPolicy::loadCcSettings(const std::map<std::string, uint32_t>& brands) {
    for (const auto& entry : brands) {
        const std::string key = !entry.first.empty() && entry.first[0] == '/' ? entry.first.substr(1) : entry.first;
        uint64_t bits = 0;
        if (key.empty()) {
            bits = kAllCardBrands;
        } else {
            for (const CardBrandKey& brand : kCardBrandKeys)
                if (key == brand.key) bits = brand.lowerBit;
        }
        if (bits == 0) {
            KVX_LOG_ERROR("%s is an invalid or unsupported credit card type name", key.c_str());
            continue;
        }
        setMaskAction(m_creditCardFlags, bits, entry.second);
    }
    KVX_LOG_DEBUG("Credit cards scan flags are: x%08X", static_cast<unsigned>(m_creditCardFlags));
}

}  // namespace cf
