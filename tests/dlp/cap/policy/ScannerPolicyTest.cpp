#include "dlp/cap/policy/ScannerPolicy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PolicyTestSupport.h"

namespace {

using P = cf::ScannerPolicy;
using kvx::test::LogCapture;
using kvx::test::policy::Item;
using kvx::test::policy::ValueElement;

std::unique_ptr<P> loaded(const std::vector<Item>& content) {
    auto policy = std::make_unique<P>("p");
    ValueElement value(content);
    policy->loadContentSettings(value.get());
    return policy;
}

// Every content-type action that is not 0, by index.
std::map<uint32_t, uint32_t> nonZeroContent(const P& policy) {
    std::map<uint32_t, uint32_t> out;
    for (uint32_t i = 0; i < P::kContentTypeCount; ++i)
        if (policy.contentAction(static_cast<P::ContentType>(i)) != 0)
            out[i] = policy.contentAction(static_cast<P::ContentType>(i));
    return out;
}

TEST(ScannerPolicyTest, ParseActionTexts) {
    const struct {
        const char* text;
        uint32_t action;
    } cases[] = {
        {nullptr, 0},    {"", 0},
        {"0", 0},        {"1", 1},
        {"2", 2},        {"3", 3},
        {"4", 4},        {"5", 0},
        {"2abc", 2},     {"0block", 0},
        {"block", 1},    {"Block", 0},
        {"report", 2},   {"policyIncident", 4},
        {"blocked", 0},  {"block-only", 0},
        {"reported", 0}, {"ignored", 0},
        {" 1", 0},       {"block ", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.action, P::parseAction(c.text)) << (c.text ? c.text : "(null)");
}

TEST(ScannerPolicyTest, PolicyTypesAndActionNames) {
    EXPECT_EQ(2u, P::parsePolicyType("2"));
    EXPECT_EQ(2u, P::parsePolicyType("22"));
    EXPECT_EQ(1u, P::parsePolicyType("1"));
    EXPECT_EQ(1u, P::parsePolicyType(""));
    EXPECT_EQ(1u, P::parsePolicyType(nullptr));
    const char* const names[] = {"ignored", "blocked", "reported", "block-only", "policyIncident", "Unknown!"};
    for (uint32_t a = 0; a < 6; ++a) EXPECT_STREQ(names[a], P::actionName(a));
    EXPECT_STREQ("Unknown!", P::actionName(7));
}

TEST(ScannerPolicyTest, ConstructedAndResetRecords) {
    P policy("name");
    EXPECT_STREQ("name", policy.getName());
    EXPECT_EQ(1u, policy.getPolicyType());
    EXPECT_EQ(1u, policy.getThreshold());
    EXPECT_TRUE(nonZeroContent(policy).empty());

    policy.reset(3);
    for (uint32_t i = 0; i < P::kContentTypeCount; ++i)
        EXPECT_EQ(3u, policy.contentAction(static_cast<P::ContentType>(i))) << i;
    EXPECT_EQ(3u, policy.getAction());
    EXPECT_EQ(3u, policy.getWordListAction());
    EXPECT_EQ(3u, policy.getFileTypeAction());
    EXPECT_EQ(3u, policy.getClipboardSourceCodeAction());
    EXPECT_EQ(0u, policy.getCreditCardFlags());
    for (uint32_t slot = 0; slot < P::kChannelCount; ++slot) EXPECT_EQ(0u, policy.getChannelActions()[slot]);

    policy.setCreditCardFlags(P::kAllCardBrands);
    policy.addApplicableFileType("PDF");
    policy.setConditions(policyConditions::PolicyConditionJsonBuilder(R"({"id": "IBAN"})").build());
    policy.setHideNotifications(true);
    policy.reset(0);
    EXPECT_TRUE(nonZeroContent(policy).empty());
    EXPECT_EQ(0u, policy.getSsnKo2());
    EXPECT_EQ(0u, policy.getIdCnSpecial());
    EXPECT_EQ(0u, policy.getCreditCardFlags());
    EXPECT_EQ(0u, policy.getClipboardSourceCodeAction());
    EXPECT_EQ(1u, policy.getThreshold());
    EXPECT_TRUE(policy.appliesToAllFileTypes());
    EXPECT_EQ(nullptr, policy.getConditions());
    EXPECT_FALSE(policy.getHideNotifications());
    EXPECT_TRUE(policy.getUsers().empty());
    EXPECT_TRUE(policy.getUrlCategoryNames().empty());
    EXPECT_STREQ("name", policy.getName());

    policy.setIdCnSpecial(1);  // the named-detector registry's way of switching one type on
    EXPECT_EQ((std::map<uint32_t, uint32_t>{{P::kIdCnSpecial, 1}}), nonZeroContent(policy));
}

TEST(ScannerPolicyTest, FileTypesAndCustomConditions) {
    P policy("p");
    EXPECT_TRUE(policy.isFileTypeApplicable("anything"));
    policy.addApplicableFileType("Application/PDF");
    EXPECT_FALSE(policy.appliesToAllFileTypes());
    EXPECT_TRUE(policy.isFileTypeApplicable("application/pdf"));
    EXPECT_TRUE(policy.isFileTypeApplicable("APPLICATION/Pdf"));
    EXPECT_FALSE(policy.isFileTypeApplicable("application/pdfx"));
    EXPECT_EQ(1u, policy.getApplicableFileTypes().count("application/pdf"));

    EXPECT_FALSE(policy.hasCustomConditions());
    const struct {
        const char* json;
        bool custom;
    } cases[] = {
        {R"({"id": "SSN/USA"})", false},
        {R"({"condition": "OR", "rules": [{"id": "a"}, {"condition": "or", "rules": [{"id": "b"}]}]})", false},
        {R"({"condition": "OR", "rules": [{"id": "a"}, {"condition": "AND", "rules": [{"id": "b"}]}]})", true},
        {R"({"condition": "AND", "rules": [{"id": "a"}]})", true},
    };
    for (const auto& c : cases) {
        policy.setConditions(policyConditions::PolicyConditionJsonBuilder(c.json).build());
        EXPECT_EQ(c.custom, policy.hasCustomConditions()) << c.json;
    }
}

// Brand keys in byte order ('/' before letters), applied to one record in turn.
TEST(ScannerPolicyTest, CardBrandMasks) {
    const struct {
        std::map<std::string, uint32_t> brands;
        uint64_t mask;  // after these brands, starting from the previous row's mask
    } steps[] = {
        {{{"/visa", 2}}, 192},
        {{{"/visa", 1}}, 64},
        {{{"/visa", 0}}, 0},
        {{{"/", 1}}, 349525},
        {{{"/", 2}, {"/visa", 1}}, 1048447},
        {{{"/", 9}}, 0},
        {{{"amex", 3}, {"/carte-blanche", 4}, {"/diners", 2}}, 4 | 262144 | 3},
        {{}, 4 | 262144 | 3},
    };
    P policy("p");
    for (const auto& step : steps) {
        policy.loadCcSettings(step.brands);
        EXPECT_EQ(step.mask, policy.getCreditCardFlags()) << step.mask;
    }

    const struct {
        uint64_t brand;
        uint32_t action;
        uint64_t mask;
    } direct[] = {{64, 2, 192}, {64, 3, 64}, {64, 4, 64}, {64, 7, 0}, {349525, 2, 1048575}};
    for (const auto& d : direct) {
        uint64_t mask = 128;  // a stray upper bit of visa
        P::setMaskAction(mask, d.brand, d.action);
        EXPECT_EQ(d.mask, mask) << d.brand << " " << d.action;
    }
}

TEST(ScannerPolicyTest, UnknownCardBrandIsLoggedAndSkipped) {
    LogCapture log;
    P policy("p");
    policy.loadCcSettings({{"/solo", 1}, {"//visa", 1}, {"VISA", 1}});
    EXPECT_EQ(0u, policy.getCreditCardFlags());
    EXPECT_TRUE(log.has("solo is an invalid or unsupported credit card type name")) << log.text();
    EXPECT_TRUE(log.has("/visa is an invalid or unsupported credit card type name")) << log.text();
    EXPECT_TRUE(log.has("VISA is an invalid or unsupported credit card type name")) << log.text();
    EXPECT_TRUE(log.has("Credit cards scan flags are: x00000000")) << log.text();
}

TEST(ScannerPolicyTest, CreditCardItemOfTheContent) {
    LogCapture log;
    auto policy = loaded({{"credit-card", "", {{"/", "2"}, {"/visa", "1"}, {"/amex", ""}}}});
    EXPECT_EQ(1048447u, policy->getCreditCardFlags());
    EXPECT_TRUE(log.has("Credit cards scan flags are: x000FFF7F")) << log.text();

    EXPECT_EQ(0u, loaded({{"ssn", "", {{"us", "1"}}}})->getCreditCardFlags());
}

// Each content key, alone in a content item, sets exactly its fields.
TEST(ScannerPolicyTest, EveryContentKeySetsItsFields) {
    const struct {
        const char* group;  // the single key when key is empty
        const char* key;
        std::vector<P::ContentType> fields;
    } cases[] = {
        {"ssn", "us", {P::kSsnUs}},
        {"ssn", "ko", {P::kSsnKo, P::kSsnKo2}},
        {"ssn", "tw", {P::kSsnTw}},
        {"ssn", "jp", {P::kSsnJp}},
        {"ssn", "uk", {P::kSsnUk}},
        {"ssn", "ca", {P::kSsnCa}},
        {"ssn", "ro", {P::kSsnRo}},
        {"ssn", "ie", {P::kSsnIe}},
        {"idnumber", "pl", {P::kIdPl}},
        {"idnumber", "th", {P::kIdTh}},
        {"idnumber", "mx", {P::kIdMx}},
        {"idnumber", "my", {P::kIdMy}},
        {"idnumber", "dk", {P::kIdDk}},
        {"idnumber", "cl", {P::kIdCl}},
        {"tax_id", "it", {P::kTaxIdIt}},
        {"tax_id", "us", {P::kTaxIdUs}},
        {"tax_id", "intl", {P::kTaxIdUs}},
        {"tax_id", "aba", {P::kTaxIdAba}},
        {"health-insurance-number", "uk", {P::kHealthInsuranceUk}},
        {"ssn", "in", {P::kSsnIn}},
        {"ssn", "pl", {P::kSsnPl}},
        {"vat-number", "pl", {P::kVatPl}},
        {"tax_id", "es", {P::kTaxIdEs}},
        {"tax_id", "ec", {P::kTaxIdEc}},
        {"tax_id", "in", {P::kTaxIdIn}},
        {"ssn", "fr", {P::kSsnFr}},
        {"ssn", "es", {P::kSsnEs}},
        {"ssn", "de", {P::kSsnDe}},
        {"idnumber", "de", {P::kIdDe2, P::kIdDe}},
        {"idnumber", "sg", {P::kIdSg}},
        {"ssn", "at", {P::kSsnAt}},
        {"ssn", "ch", {P::kSsnCh}},
        {"ssn", "ru", {P::kSsnRu}},
        {"ssn", "nl", {P::kSsnNl}},
        {"bank-account", "", {P::kBankAccount}},
        {"isbn", "", {P::kIsbn}},
        {"e-mail", "", {P::kEmail}},
        {"swift", "", {P::kSwift}},
        {"bank-account-granular", "us", {P::kBankAccountUs}},
        {"bank-account-granular", "ca", {P::kBankAccountCa}},
        {"bank-account-granular", "uk", {P::kBankAccountUk}},
        {"address", "in", {P::kAddressIn}},
        {"phone-number-localized", "intl", {P::kPhoneIntl}},
        {"phone-number-localized", "local", {P::kPhoneLocal}},
        {"phone-number-localized", "ko", {P::kPhoneKo}},
        {"phone-number-localized", "jp", {P::kPhoneJp}},
        {"phone-number-localized", "ua", {P::kPhoneUa}},
        {"phone-number-localized", "us", {P::kPhoneUs}},
        {"phone-number-localized", "br", {P::kPhoneBr}},
        {"passport", "ko", {P::kPassportKo}},
        {"passport", "jp", {P::kPassportJp}},
        {"passport", "uk", {P::kPassportUk}},
        {"passport", "de", {P::kPassportDe}},
        {"passport", "au", {P::kPassportAu}},
        {"health-insurance-number", "ko", {P::kHealthInsuranceKo}},
        {"driving-license", "ko", {P::kDrivingLicenseKo}},
        {"driving-license", "it", {P::kDrivingLicenseIt}},
        {"driving-license", "uk", {P::kDrivingLicenseUk}},
        {"driving-license", "de", {P::kDrivingLicenseDe}},
        {"driving-license", "us-nyc", {P::kDrivingLicenseUsNyc}},
        {"driving-license", "us-fl", {P::kDrivingLicenseUsFl}},
        {"driving-license", "us-mi", {P::kDrivingLicenseUsMi}},
        {"driving-license", "us-mn", {P::kDrivingLicenseUsMn}},
        {"driving-license", "us-il", {P::kDrivingLicenseUsIl}},
        {"driving-license", "us-nj", {P::kDrivingLicenseUsNj}},
        {"driving-license", "us-wa", {P::kDrivingLicenseUsWa}},
        {"driving-license", "us-wi", {P::kDrivingLicenseUsWi}},
        {"driving-license", "us-md", {P::kDrivingLicenseUsMd}},
        {"driving-license", "us-nh", {P::kDrivingLicenseUsNh}},
        {"driving-license", "us-co", {P::kDrivingLicenseUsCo}},
        {"driving-license", "us-hi", {P::kDrivingLicenseUsHi}},
        {"driving-license", "us-id", {P::kDrivingLicenseUsId}},
        {"driving-license", "us-ia", {P::kDrivingLicenseUsIa}},
        {"driving-license", "us-ks", {P::kDrivingLicenseUsKs}},
        {"driving-license", "us-la", {P::kDrivingLicenseUsLa}},
        {"driving-license", "us-ma", {P::kDrivingLicenseUsMa}},
        {"driving-license", "us-mt", {P::kDrivingLicenseUsMt}},
        {"driving-license", "us-vt", {P::kDrivingLicenseUsVt}},
        {"driving-license", "us-ut", {P::kDrivingLicenseUsUt}},
        {"driving-license", "ca-on", {P::kDrivingLicenseCaOn}},
        {"driving-license", "ca-qc", {P::kDrivingLicenseCaQc}},
        {"driving-license", "ca-ns", {P::kDrivingLicenseCaNs}},
        {"driving-license", "ca-nl", {P::kDrivingLicenseCaNl}},
        {"driving-license", "ca-ab", {P::kDrivingLicenseCaAb}},
        {"driving-license", "ca-bc", {P::kDrivingLicenseCaBc}},
        {"driving-license", "ca-mb", {P::kDrivingLicenseCaMb}},
        {"driving-license", "ca-sk", {P::kDrivingLicenseCaSk}},
        {"driving-license", "ie", {P::kDrivingLicenseIe}},
        {"driving-license", "br", {P::kDrivingLicenseBr}},
        {"address", "co", {P::kAddressCo}},
        {"address", "pl", {P::kAddressPl}},
        {"address", "jp", {P::kAddressJp}},
        {"address", "uk", {P::kAddressUk}},
        {"address", "ie", {P::kAddressIe}},
        {"address", "ca", {P::kAddressCa}},
        {"address", "br", {P::kAddressBr}},
        {"idnumber", "gr", {P::kIdGr}},
        {"idnumber", "ec", {P::kIdEc}},
        {"idnumber", "ar", {P::kIdAr}},
        {"regex", "", {P::kRegex}},
        {"cap_date", "", {P::kDate}},
        {"address", "us", {P::kAddressUs}},
        {"address", "de", {P::kAddressDe}},
        {"phone-number-localized", "cn", {P::kPhoneCn}},
        {"phone-number-localized", "mo", {P::kPhoneMo}},
        {"phone-number-localized", "hk", {P::kPhoneHk}},
        {"phone-number-localized", "tr", {P::kPhoneTr}},
        {"phone-number-localized", "de", {P::kPhoneDe}},
        {"phone-number-localized", "co", {P::kPhoneCo}},
        {"phone-number-localized", "in", {P::kPhoneIn}},
        {"idnumber", "cn", {P::kIdCn, P::kIdCnForeign}},
        {"passport", "cn", {P::kPassportCn}},
        {"passport", "mo", {P::kPassportMo}},
        {"passport", "hk", {P::kPassportHk}},
        {"passport", "fr", {P::kPassportFr}},
        {"idnumber", "il", {P::kIdIl}},
        {"ssn", "gr", {P::kSsnGr}},
        {"idnumber", "ae", {P::kIdAe}},
        {"passport", "fi", {P::kPassportFi}},
        {"idnumber", "mo", {P::kIdMo}},
        {"idnumber", "fr", {P::kIdFr}},
        {"idnumber", "hk", {P::kIdHk}},
        {"idnumber", "za", {P::kIdZa}},
        {"health-insurance-number", "au", {P::kHealthInsuranceAu}},
        {"health-insurance-number", "ca", {P::kHealthInsuranceCa}},
        {"idnumber", "tr", {P::kIdTr}},
        {"idnumber", "kz", {P::kIdKz}},
        {"idnumber", "fi", {P::kIdFi}},
        {"ssn", "se", {P::kSsnSe}},
        {"idnumber", "id", {P::kIdId}},
        {"idnumber", "br", {P::kIdBr}},
        {"tax_id", "br", {P::kTaxIdBr}},
        {"idnumber", "cz", {P::kIdCz}},
        {"idnumber", "be", {P::kIdBe}},
        {"vat-number", "de", {P::kVatDe}},
        {"idnumber", "yu", {P::kIdYu}},
        {"tax_id", "bg", {P::kTaxIdBg}},
        {"idnumber", "bg", {P::kIdBg}},
        {"idnumber", "hr", {P::kIdHr}},
        {"idnumber", "ee", {P::kIdEe}},
        {"idnumber", "lt", {P::kIdLt}},
        {"idnumber", "no", {P::kIdNo}},
        {"idnumber", "is", {P::kIdIs}},
        {"idnumber", "pt", {P::kIdPt}},
        {"idnumber", "lv", {P::kIdLv}},
        {"idnumber", "it", {P::kIdIt}},
        {"idnumber", "al", {P::kIdAl}},
        {"idnumber", "pe", {P::kIdPe}},
        {"passport", "ie", {P::kPassportIe}},
        {"passport", "ca", {P::kPassportCa}},
        {"vat-number", "gr", {P::kVatGr}},
        {"vat-number", "it", {P::kVatIt}},
        {"vat-number", "fi", {P::kVatFi}},
        {"vat-number", "lu", {P::kVatLu}},
        {"vat-number", "es", {P::kVatEs}},
        {"tax_id", "au", {P::kTaxIdAu}},
        {"vat-number", "ie", {P::kVatIe}},
        {"vat-number", "si", {P::kVatSi}},
        {"tax_id", "pe", {P::kTaxIdPe}},
        {"ssn", "lu", {P::kSsnLu}},
        {"ssn", "cy", {P::kSsnCy}},
        {"ssn", "hu", {P::kSsnHu}},
    };
    size_t covered = 0;
    for (const auto& c : cases) {
        std::vector<Item> content;
        if (*c.key == '\0')
            content.push_back({c.group, "report", {}});
        else
            content.push_back({c.group, "", {{c.key, "report", {}}}});
        auto policy = loaded(content);
        std::map<uint32_t, uint32_t> want;
        for (P::ContentType f : c.fields) want[f] = 2;
        EXPECT_EQ(want, nonZeroContent(*policy)) << c.group << " / " << c.key;
        covered += c.fields.size();
    }
    // All but the three HIPAA actions and the Chinese special id, which no content key sets.
    EXPECT_EQ(P::kContentTypeCount - 4 + 1, covered);  // "tax_id" "us" and "intl" share one field
}

TEST(ScannerPolicyTest, KeysThatShareOrSplitFields) {
    auto both = loaded({{"tax_id", "", {{"us", "2"}, {"intl", "1"}}}});
    EXPECT_EQ(1u, both->getTaxIdUs());
    EXPECT_EQ(2u, loaded({{"tax_id", "", {{"us", "2"}}}})->getTaxIdUs());

    auto ko = loaded({{"ssn", "", {{"ko", "1"}}}});
    EXPECT_EQ((std::map<uint32_t, uint32_t>{{P::kSsnKo, 1}, {P::kSsnKo2, 1}}), nonZeroContent(*ko));

    auto ids = loaded({{"idnumber", "", {{"de", "4"}, {"cn", "3"}}}});
    EXPECT_EQ(4u, ids->getIdDe());
    EXPECT_EQ(4u, ids->getIdDe2());
    EXPECT_EQ(3u, ids->getIdCn());
    EXPECT_EQ(3u, ids->getIdCnForeign());
    EXPECT_EQ(0u, ids->getIdCnSpecial());

    // A later item with the same key replaces the earlier one; a value without text keeps the field.
    auto twice = loaded({{"e-mail", "1", {}}, {"e-mail", "2", {}}, {"swift", "", {}}});
    EXPECT_EQ(2u, twice->getEmail());
    EXPECT_EQ(0u, twice->getSwift());
}

TEST(ScannerPolicyTest, SingleKeysAndFlags) {
    auto policy = loaded({{"wordlist", "policyIncident", {}},
                          {"wordListIsCaseSensitive", "1", {}},
                          {"wordListWholeWordsOnly", "true", {}},
                          {"applist", "block", {}},
                          {"file-type", "2", {}}});
    EXPECT_EQ(4u, policy->getWordListAction());
    EXPECT_TRUE(policy->getWordListCaseSensitive());
    EXPECT_FALSE(policy->getWordListWholeWordsOnly());
    EXPECT_EQ(1u, policy->getAppListAction());
    EXPECT_EQ(1u, policy->getChannelActions()[P::kAppList]);
    EXPECT_EQ(2u, policy->getFileTypeAction());
    EXPECT_EQ(0u, policy->getClipboardSourceCodeAction());
    EXPECT_TRUE(nonZeroContent(*policy).empty());

    LogCapture log;
    auto empty = loaded({});
    EXPECT_TRUE(nonZeroContent(*empty).empty());
    EXPECT_EQ(0u, empty->getCreditCardFlags());
    EXPECT_TRUE(log.has("case sensitive word matching policy is missing, using default false.")) << log.text();
    EXPECT_TRUE(log.has("match whole words only policy is missing, using default false.")) << log.text();
    EXPECT_TRUE(log.has("wordlist is ignored")) << log.text();
    EXPECT_TRUE(log.has("Swift Bank Code is ignored")) << log.text();
    EXPECT_FALSE(log.has("SSNs:")) << "an absent group logs nothing";
    EXPECT_FALSE(log.has("Credit cards scan flags")) << "no credit-card item, no mask line";
}

TEST(ScannerPolicyTest, GroupLogLinesAsWritten) {
    LogCapture log;
    loaded({{"ssn", "", {{"us", "1"}, {"ko", "2"}, {"in", "3"}}},
            {"tax_id", "", {{"intl", "4"}, {"pe", "1"}}},
            {"address", "", {{"uk", "2"}}},
            {"idnumber", "", {{"de", "1"}, {"ar", "2"}}},
            {"phone-number-localized", "", {{"local", "2"}, {"ko", "1"}}},
            {"e-mail", "3", {}}});
    const char* const lines[] = {
        "e-mails are block-only",
        "SSNs: US: blocked, KO: reported, TW: ignored, JP: ignored, UK: ignored, CA: ignored",
        "SSNs: SE: ignored, IN: block-only",
        "Tax ID no.: IT: ignored, NA: policyIncident, ABA: ignored  PE/RUC: blocked, BG: ignored, AU: ignored",
        "Adress is US: ignored, DE: ignored, IN: ignored, CO: ignored, PL: ignored, JP: ignored, UK: 'reported', "
        "IE: 'ignored', CA: 'ignored', BR: ignored",
        "ID no.: PL: ignored, DK: ignored, CL: ignored, DE: blocked, SG: ignored, CN: ignored",
        "ID no.: IL: ignored, AE: ignored, FR: ignored, MX: ignored, MY: ignored, GR: ignored, Ec: ignored, Ar: "
        "reported",
        "Local phone no.: reported, kr: blocked, jp: ignored",
        "International phone numbers are ignored",
    };
    for (const char* line : lines) EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();
    EXPECT_FALSE(log.has("VAT no.:"));
}

}  // namespace
