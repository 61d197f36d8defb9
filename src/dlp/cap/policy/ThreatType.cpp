#include "dlp/cap/policy/ThreatType.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "util/Logger.h"

namespace ThreatType {

namespace {

const Pair kPairs[] = {
    {"address/br", "Address/Brazil"},
    {"address/ca", "Address/Canada"},
    {"address/co", "Address/Colombia"},
    {"address/de", "Address/Germany"},
    {"address/gb", "Address/UnitedKingdom"},
    {"address/ie", "Address/Ireland"},
    {"address/in", "Address/India"},
    {"address/jp", "Address/Japan"},
    {"address/pl", "Address/Poland"},
    {"address/us", "Address/USA"},
    {"bank-account/ca", "Bank_Account/CA"},
    {"bank-account/gb", "Bank_Account/UK"},
    {"bank-account/us", "Bank_Account/USA"},
    {"credit-card/amex", "Credit_Card/Amex"},
    {"credit-card/carte-blanche", "Credit_Card/Diners(Carte_Blanche)"},
    {"credit-card/china-unionpay", "Credit_Card/China_UnionPay"},
    {"credit-card/diners", "Credit_Card/Diners"},
    {"credit-card/discover", "Credit_Card/Discover"},
    {"credit-card/jcb", "Credit_Card/JCB"},
    {"credit-card/maestro", "Credit_Card/Maestro"},
    {"credit-card/mastercard", "Credit_Card/Mastercard"},
    {"credit-card/mir", "Credit_Card/MIR"},
    {"credit-card/visa", "Credit_Card/Visa"},
    {"date", "Date"},
    {"driving-license/br", "Driving_License/Brazil"},
    {"driving-license/ca-ab", "Driving_License/CA-Alberta"},
    {"driving-license/ca-bc", "Driving_License/CA-BritishColumbia"},
    {"driving-license/ca-mb", "Driving_License/CA-Manitoba"},
    {"driving-license/ca-nl", "Driving_License/CA-NewfoundlandAndLabrador"},
    {"driving-license/ca-ns", "Driving_License/CA-NovaScotia"},
    {"driving-license/ca-on", "Driving_License/CA-Ontario"},
    {"driving-license/ca-qc", "Driving_License/CA-Quebec"},
    {"driving-license/ca-sk", "Driving_License/CA-Saskatchewan"},
    {"driving-license/de", "Driving_License/Germany"},
    {"driving-license/gb", "Driving_License/UK"},
    {"driving-license/ie", "Driving_License/Ireland"},
    {"driving-license/it", "Driving_License/Italy"},
    {"driving-license/kr", "Driving_License/Korea"},
    {"driving-license/us-co", "Driving_License/USA-Colorado"},
    {"driving-license/us-fl", "Driving_License/USA-Florida"},
    {"driving-license/us-hi", "Driving_License/USA-Hawaii"},
    {"driving-license/us-ia", "Driving_License/USA-Iowa"},
    {"driving-license/us-id", "Driving_License/USA-Idaho"},
    {"driving-license/us-il", "Driving_License/USA-Illinois"},
    {"driving-license/us-ks", "Driving_License/USA-Kansas"},
    {"driving-license/us-la", "Driving_License/USA-Louisiana"},
    {"driving-license/us-ma", "Driving_License/USA-Massachusetts"},
    {"driving-license/us-md", "Driving_License/USA-Maryland"},
    {"driving-license/us-mi", "Driving_License/USA-Michigan"},
    {"driving-license/us-mn", "Driving_License/USA-Minnesota"},
    {"driving-license/us-mt", "Driving_License/USA-Montana"},
    {"driving-license/us-nh", "Driving_License/USA-NewHampshire"},
    {"driving-license/us-nj", "Driving_License/USA-NewJersey"},
    {"driving-license/us-nyc", "Driving_License/USA-NewYork"},
    {"driving-license/us-ut", "Driving_License/USA-Utah"},
    {"driving-license/us-vt", "Driving_License/USA-Vermont"},
    {"driving-license/us-wa", "Driving_License/USA-Washington"},
    {"driving-license/us-wi", "Driving_License/USA-Wisconsin"},
    {"e-mail", "E-mail"},
    {"health-insurance-number/au", "Health_Insurance_Number/Australia"},
    {"health-insurance-number/ca", "Health_Insurance_Number/Canada"},
    {"health-insurance-number/gb", "Health_Insurance_Number/UK"},
    {"health-insurance-number/kr", "Health_Insurance_Number/Korea"},
    {"hipaa-companies", "hipaa/hipaa-companies"},
    {"hipaa-diseases", "hipaa/hipaa-diseases"},
    {"hipaa-drugs", "hipaa/hipaa-drugs"},
    {"iban", "IBAN"},
    {"id/ae", "ID/UAE"},
    {"id/al", "ID/Albania"},
    {"id/ar", "ID/Argentina"},
    {"id/be", "ID/Belgium"},
    {"id/bg", "ID/Bulgaria"},
    {"id/br", "ID/Brazil"},
    {"id/cl", "ID/Chile"},
    {"id/cn", "ID/China_Mainland"},
    {"id/cn/foreign", "ID/China_Mainland"},
    {"id/cn/special", "ID/China_Mainland"},
    {"id/cz", "ID/Czech"},
    {"id/de/new", "ID/Germany"},
    {"id/de/old", "ID/Germany"},
    {"id/dk", "ID/Denmark"},
    {"id/ec", "ID/Ecuador"},
    {"id/ee", "ID/Estonia"},
    {"id/fi", "ID/Finland"},
    {"id/fr", "ID/France"},
    {"id/gr", "ID/Greece"},
    {"id/hk", "ID/Hong_Kong"},
    {"id/hr", "ID/Croatia"},
    {"id/id", "ID/Indonesia"},
    {"id/il", "ID/Israel"},
    {"id/is", "ID/Iceland"},
    {"id/it", "ID/Italy"},
    {"id/kz", "ID/Kazakhstan"},
    {"id/lt", "ID/Lithuania"},
    {"id/lv", "ID/Latvia"},
    {"id/mo", "ID/Macao"},
    {"id/mx", "ID/Mexico"},
    {"id/my", "ID/Malaysia"},
    {"id/no", "ID/Norway"},
    {"id/pe", "ID/Peru"},
    {"id/pl", "ID/Poland"},
    {"id/pt", "ID/Portugal"},
    {"id/sg", "ID/Singapore"},
    {"id/th", "ID/Thailand"},
    {"id/tr", "ID/Turkey"},
    {"id/za", "ID/South_Africa"},
    {"isbn", "ISBN"},
    {"passport/au", "Passport/Australia"},
    {"passport/ca", "Passport/Canada"},
    {"passport/cn", "Passport/China_Mainland"},
    {"passport/de", "Passport/Germany"},
    {"passport/fi", "Passport/Finland"},
    {"passport/fr", "Passport/France"},
    {"passport/gb", "Passport/UK"},
    {"passport/hk", "Passport/Hong_Kong"},
    {"passport/ie", "Passport/Ireland"},
    {"passport/jp", "Passport/Japan"},
    {"passport/kr/new", "Passport/Korea"},
    {"passport/kr/old", "Passport/Korea"},
    {"passport/mo", "Passport/Macao"},
    {"phone-number", "Phone_Number/International"},
    {"phone-number/br", "Phone_Number/Brazil"},
    {"phone-number/cn", "Phone_Number/China_Mainland"},
    {"phone-number/co", "Phone_Number/Colombia"},
    {"phone-number/de", "Phone_Number/Germany"},
    {"phone-number/hk", "Phone_Number/Hong_Kong"},
    {"phone-number/in", "Phone_Number/India"},
    {"phone-number/jp", "Phone_Number/Japan"},
    {"phone-number/kr", "Phone_Number/Korea"},
    {"phone-number/mo", "Phone_Number/Macao"},
    {"phone-number/tr", "Phone_Number/Turkey"},
    {"phone-number/ua", "Phone_Number/Ukraine"},
    {"phone-number/us", "Phone_Number/USA"},
    {"ssn/at", "SSN/Austria"},
    {"ssn/ca", "SSN/Canada"},
    {"ssn/ch/new", "SSN/Switzerland"},
    {"ssn/ch/old", "SSN/Switzerland"},
    {"ssn/cy", "SSN/Cyprus"},
    {"ssn/de", "SSN/Germany"},
    {"ssn/es", "SSN/Spain"},
    {"ssn/es/nie", "SSN/Spain"},
    {"ssn/fr", "SSN/France"},
    {"ssn/gb", "SSN/UK"},
    {"ssn/gr", "SSN/Greece"},
    {"ssn/hu", "SSN/Hungary"},
    {"ssn/ie", "SSN/Ireland"},
    {"ssn/in", "SSN/India"},
    {"ssn/jp", "SSN/Japan"},
    {"ssn/kr", "SSN/Korea"},
    {"ssn/kr/frn", "SSN/Korea"},
    {"ssn/lu", "SSN/Luxembourg"},
    {"ssn/nl", "SSN/Netherlands"},
    {"ssn/pl", "SSN/Poland"},
    {"ssn/ro", "SSN/Romania"},
    {"ssn/ru", "SSN/Russia"},
    {"ssn/se", "SSN/Sweden"},
    {"ssn/tw", "SSN/Taiwan"},
    {"ssn/us", "SSN/USA"},
    {"swift", "SWIFT"},
    {"tax-id/au", "Tax_ID/Australia"},
    {"tax-id/bg", "Tax_ID/Bulgaria"},
    {"tax-id/br", "Tax_ID/Brazil"},
    {"tax-id/ec", "Tax_ID/Ecuador"},
    {"tax-id/es", "Tax_ID/Spain"},
    {"tax-id/in", "Tax_ID/India"},
    {"tax-id/intl", "Tax_ID/International"},
    {"tax-id/pe", "Tax_ID/Peru"},
    {"tax-id/us", "Tax_ID/USA"},
    {"vat-number/de", "Vat_ID/Germany"},
    {"vat-number/es", "Vat_ID/Spain"},
    {"vat-number/fi", "Vat_ID/Finland"},
    {"vat-number/gr", "Vat_ID/Greece"},
    {"vat-number/ie", "Vat_ID/Ireland"},
    {"vat-number/it", "Vat_ID/Italy"},
    {"vat-number/lu", "Vat_ID/Luxembourg"},
    {"vat-number/pl", "Vat_ID/Poland"},
    {"vat-number/si", "Vat_ID/Slovenia"},
};

constexpr size_t kPairCount = sizeof(kPairs) / sizeof(kPairs[0]);
static_assert(kPairCount == 177, "the threat-type table has 177 pairs");

}  // namespace

const Pair* pairs() {
    return kPairs;
}

size_t pairCount() {
    return kPairCount;
}

const char* findByClientId(const char* clientId) {
    if (clientId == nullptr) return "";
    const Pair* end = kPairs + kPairCount;
    const Pair* found = std::lower_bound(kPairs, end, clientId,
                                         [](const Pair& p, const char* id) { return strcasecmp(p.clientId, id) < 0; });
    if (found != end && strcasecmp(found->clientId, clientId) == 0) return found->serverName;
    return "";
}

std::string ipThreatServerId(const char* description) {
    const std::string d = description ? description : "";
    if (d == "IPv4" || d == "IPv6") return "Internet_Protocol_Address/" + d;
    return "regex/" + d;
}

std::string threatClientIdToServerId(const char* clientId, const char* description) {
    const char* id = clientId ? clientId : "";
    if (std::strncmp(id, "word", 4) == 0) return id;
    if (std::strncmp(id, "regular-expression", 18) == 0) return ipThreatServerId(description);
    const char* name = findByClientId(id);
    if (*name != '\0') return name;
    KVX_LOG_ERROR("Unknown client threat type: ID='%s', description='%s'", id, description ? description : "");
    return id;
}

}  // namespace ThreatType
