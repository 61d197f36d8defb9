#include <gtest/gtest.h>

#include "PingTestSupport.h"
#include "base/PingRequest.h"

using kvx::test::entries;
using kvx::test::keyOnly;
using kvx::test::kv;
using kvx::test::ParsedReply;
using kvx::test::replyEnvelope;

namespace {

typedef PingRequest::PairList PairList;

// The pairs that readSettings makes of one "SettingsResponse" value.
PairList settingsOf(const std::string& sectionValue, const char* prefix = nullptr) {
    ParsedReply reply(replyEnvelope("Ping", kv("other", "x") + kv("SettingsResponse", sectionValue)));
    PairList out;
    EXPECT_TRUE(PingRequest::readSettings(reply.map("Ping"), "SettingsResponse", out, prefix));
    return out;
}

// A custom notification entry: name, text, flag.
std::string notification(const std::string& name, const std::string& text, const std::string& flag) {
    return kv(name, kv("text", text) + kv("flag", flag));
}

}  // namespace

TEST(PingReplyItemsTest, SettingsPairs) {
    struct Case {
        const char* name;
        std::string value;
        PairList expected;
    } cases[] = {
        {"one pair", kv("refreshinterval", "300"), {{"refreshinterval", "300"}}},
        {"key without text skipped", "<item><key/><value>1</value></item>" + kv("a", "1"), {{"a", "1"}}},
        {"no value element gives empty text", keyOnly("a") + kv("b", ""), {{"a", ""}, {"b", ""}}},
        {"order kept", kv("z", "1") + kv("a", "2") + kv("z", "3"), {{"z", "1"}, {"a", "2"}, {"z", "3"}}},
        {"custom strings with text stay plain", kv("clientCustomStrings", "plain"), {{"clientCustomStrings", "plain"}}},
        {"custom strings expanded",
         kv("clientCustomStrings", notification("msgConnected", "Hello", "0") + notification("msgB", "Bye", "false")),
         {{"notif.msgConnected", "0:Hello"}, {"notif.msgB", "1:Bye"}}},
        {"custom strings: incomplete entries skipped",
         kv("clientCustomStrings", kv("noflag", kv("text", "T")) + kv("notext", kv("text", "") + kv("flag", "1")) +
                                       notification("ok", "T", "1")),
         {{"notif.ok", "1:T"}}},
        {"device-type notifications",
         kv("devicetypeCustomStrings", kv("1", "0") + kv("60", "0") + kv("x", "")),
         {{"dt_notifications", "10" + std::string(46, '1')}}},
        {"device-type notifications without entries",
         kv("devicetypeCustomStrings", ""),
         {{"dt_notifications", std::string(48, '1')}}},
        {"device-type notifications: every type",
         kv("devicetypeCustomStrings", kv("0", "0") + kv("47", "0") + kv("47", "2")),
         {{"dt_notifications", "0" + std::string(47, '1')}}},
        {"empty section", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settingsOf(c.value), c.expected);
    }
}

TEST(PingReplyItemsTest, SettingsKeyPrefixAndAbsentSection) {
    EXPECT_EQ(settingsOf(kv("a", "1"), "p."), (PairList{{"p.a", "1"}}));
    ParsedReply reply(replyEnvelope("Ping", kv("RightsResponse", "")));
    PairList out;
    EXPECT_FALSE(PingRequest::readSettings(reply.map("Ping"), "SettingsResponse", out, nullptr));
    EXPECT_FALSE(PingRequest::readWhiteList(reply.map("Ping"), "WhiteListResponse", out));
    EXPECT_FALSE(PingRequest::readSettings(nullptr, "SettingsResponse", out, nullptr));
    EXPECT_TRUE(out.empty());
}

TEST(PingReplyItemsTest, WhiteList) {
    ParsedReply reply(replyEnvelope(
        "Reprovision", kv("WhiteListResponse", entries({"<item>a.exe</item><item>hash-a</item>",  // kept
                                                        "<item>only-one</item>",                  // skipped
                                                        "<item>b.exe</item><item/>",              // no data
                                                        "<item>c.exe</item><x>n</x><item>hash-c</item>"}))));
    PairList out;
    ASSERT_TRUE(PingRequest::readWhiteList(reply.map("Reprovision"), "WhiteListResponse", out));
    EXPECT_EQ(out, (PairList{{"a.exe", "hash-a"}, {"c.exe", "hash-c"}}));
}

TEST(PingReplyItemsTest, Rights) {
    const std::string full = kv("devicetypeid", "3") + kv("devicevid", "0781") + kv("devicepid", "5581") +
                             kv("devicesn", "SN1") + kv("rightid", "10") + kv("usewhitelist", "2") + kv("sid", "S-1") +
                             kv("is_class", "1") + kv("kind", "k") + kv("policyid", "77");
    const std::string sparse = kv("devicetypeid", "dummy") + kv("devicevid", "ff") + kv("is_class", "2");
    ParsedReply reply(replyEnvelope("Ping", kv("RightsResponse", entries({full, sparse, ""}))));
    std::vector<RightItem> rights(1, RightItem("9", "", "", "", "", "", "", "", "", ""));
    ASSERT_TRUE(PingRequest::readRights(reply.map("Ping"), "RightsResponse", rights));
    ASSERT_EQ(rights.size(), 2u);  // emptied first; the entry without items skipped
    const RightItem& a = rights[0];
    EXPECT_EQ(a.deviceType, 3u);
    EXPECT_EQ(a.vendorId, 0x781u);
    EXPECT_EQ(a.productId, 0x5581u);
    EXPECT_EQ(a.serialNumber, "SN1");
    EXPECT_EQ(a.right, 10u);
    EXPECT_TRUE(a.useWhitelist);
    EXPECT_EQ(a.sid, "S-1");
    EXPECT_TRUE(a.isClass);
    EXPECT_EQ(a.kind, "k");
    EXPECT_EQ(a.policyId, 77u);
    const RightItem& b = rights[1];
    EXPECT_EQ(b.deviceType, 0u);
    EXPECT_EQ(b.vendorId, 0u);  // "dummy" clears the ids
    EXPECT_EQ(b.right, 1u);     // no "rightid": allow
    EXPECT_FALSE(b.isClass);    // only 1 sets it
    EXPECT_FALSE(b.useWhitelist);

    ParsedReply empty(replyEnvelope("Ping", kv("RightsResponse", "")));
    EXPECT_TRUE(PingRequest::readRights(empty.map("Ping"), "RightsResponse", rights));
    EXPECT_TRUE(rights.empty());
    EXPECT_FALSE(PingRequest::readRights(empty.map("Ping"), "Other", rights));
}

TEST(PingReplyItemsTest, SectionList) {
    struct Case {
        const char* sections;
        uint32_t section;
        bool expected;
    } cases[] = {
        {"", 5, false},
        {"5", 5, true},
        {"1|2|3|4|6|8|12", 5, false},
        {"1|5", 5, true},
        {" 5|1", 5, true},
        {"+5", 5, true},
        {"05x", 5, true},
        {"x", 0, true},
        {"|", 0, true},
        {"15|50", 5, false},
        {"1|2|3|4|6|8|12", 12, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PingRequest::parseSectionList(c.sections, c.section), c.expected) << c.sections << " " << c.section;
    }
}
