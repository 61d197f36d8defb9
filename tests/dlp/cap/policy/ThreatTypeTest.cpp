#include "dlp/cap/policy/ThreatType.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cctype>
#include <string>

#include "LogCapture.h"

namespace {

using kvx::test::LogCapture;

std::string mixedCase(const std::string& text, bool upperFirst) {
    std::string out = text;
    bool upper = upperFirst;
    for (char& c : out) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c)) : c);
            upper = !upper;
        }
    }
    return out;
}

TEST(ThreatTypeTest, EveryRowIsFoundInAnyLetterCase) {
    ASSERT_EQ(177u, ThreatType::pairCount());
    const ThreatType::Pair* pairs = ThreatType::pairs();
    for (size_t i = 0; i < ThreatType::pairCount(); ++i) {
        const std::string id = pairs[i].clientId;
        if (i > 0) {
            EXPECT_LT(strcasecmp(pairs[i - 1].clientId, id.c_str()), 0) << "order at " << id;
        }
        for (const std::string& probe : {id, mixedCase(id, true), mixedCase(id, false)}) {
            EXPECT_STREQ(pairs[i].serverName, ThreatType::findByClientId(probe.c_str())) << probe;
        }
    }
}

TEST(ThreatTypeTest, KnownPairs) {
    const struct {
        const char* id;
        const char* name;
    } cases[] = {
        {"address/br", "Address/Brazil"},
        {"vat-number/si", "Vat_ID/Slovenia"},
        {"SSN/US", "SSN/USA"},
        {"driving-license/br", "Driving_License/Brazil"},
        {"driving-license/ca-ab", "Driving_License/CA-Alberta"},
        {"driving-license/ie", "Driving_License/Ireland"},
        {"id/cn", "ID/China_Mainland"},
        {"id/cn/foreign", "ID/China_Mainland"},
        {"id/cn/special", "ID/China_Mainland"},
        {"credit-card/carte-blanche", "Credit_Card/Diners(Carte_Blanche)"},
        {"hipaa-drugs", "hipaa/hipaa-drugs"},
        {"phone-number", "Phone_Number/International"},
        {"iban", "IBAN"},
        {"ssn/us/x", ""},
        {"ssn/u", ""},
        {"", ""},
        {"zzz", ""},
        {"aaa", ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.name, ThreatType::findByClientId(c.id)) << c.id;
    EXPECT_STREQ("", ThreatType::findByClientId(nullptr));
}

TEST(ThreatTypeTest, ServerNamesOfHits) {
    const struct {
        const char* id;
        const char* description;
        const char* name;
    } cases[] = {
        {"ssn/us", "", "SSN/USA"},
        {"word", "anything", "word"},
        {"words/custom", "", "words/custom"},
        {"regular-expression", "IPv4", "Internet_Protocol_Address/IPv4"},
        {"regular-expression", "IPv6", "Internet_Protocol_Address/IPv6"},
        {"regular-expression", "ipv4", "regex/ipv4"},
        {"regular-expression", "", "regex/"},
        {"regular-expressions/x", "Project names", "regex/Project names"},
    };
    LogCapture log;
    for (const auto& c : cases) EXPECT_EQ(c.name, ThreatType::threatClientIdToServerId(c.id, c.description)) << c.id;
    EXPECT_EQ("", log.text()) << "known ids log nothing";

    EXPECT_EQ("ssn/xx", ThreatType::threatClientIdToServerId("ssn/xx", "desc"));
    EXPECT_TRUE(log.has("Unknown client threat type: ID='ssn/xx', description='desc'")) << log.text();
    EXPECT_EQ("regex/x", ThreatType::ipThreatServerId("x"));
}

}  // namespace
