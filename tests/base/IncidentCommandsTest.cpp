#include "base/IncidentCommands.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <vector>

#include "CommandsTestSupport.h"
#include "dlp/cap/scanner/PolicyIncident.h"
#include "base/RightsList.h"

using kvx::test::CommandsTest;

namespace {

PolicyIncidentItem incident(const std::string& file, const std::string& date, const std::string& hash) {
    PolicyIncidentItem item;
    item.fileName = file;
    item.appName = "gedit";
    item.appLabel = "Text Editor";
    item.threatName = "ssn";
    item.status = 0;
    item.dateText = date;
    item.hash = hash;
    item.policyName = "PII";
    item.threatMatch = "123-45-6789";
    return item;
}

class IncidentCommandsTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        store = context->scannerConfig.getPolicyIncident();
        ASSERT_NE(store, nullptr);
    }
    void add(PolicyIncidentItem item) { store->addIncident(item); }

    PolicyIncident* store = nullptr;
};

TEST_F(IncidentCommandsTest, ListsIncidentsWhoseHashIsKnown) {
    ASSERT_TRUE(run("GET:POLICYINCIDENTS:99"));
    EXPECT_EQ(reply, "");

    add(incident("/home/u/a.txt", "2024-05-01 10:00:00", "aaa"));
    add(incident("/home/u/b.txt", "2024-05-01 10:00:01", ""));  // hash not known yet
    add(incident("Paste", "2024-05-01 10:00:02", "ccc"));
    UserRemediationSettings settings;
    settings.remediationTimeInterval = 15;
    context->scannerConfig.setUserRemediationSettings(settings);

    ASSERT_TRUE(run("GET:POLICYINCIDENTS:99"));
    EXPECT_EQ(reply,
              "/home/u/a.txt\tssn\t0\t2024-05-01 10:00:00\tgedit\tText Editor\taaa\tPII\t123-45-6789\n"
              "Paste\tssn\t0\t2024-05-01 10:00:02\tgedit\tText Editor\tccc\tPII\t123-45-6789\n");
    EXPECT_EQ(store->expirySeconds, 900u);
}

TEST_F(IncidentCommandsTest, JustificationOfAStoredIncident) {
    add(incident("/home/u/a.txt", "2024-05-01 10:00:00", "aaa"));
    add(incident("/home/u/b.txt", "2024-05-01 10:00:01", ""));
    struct Case {
        std::string fields;
        std::string reply;
    } cases[] = {
        // The justification keeps its TABs and ends at a line feed.
        {"2024-05-01 10:00:00\tgedit\t/home/u/a.txt\tneeded\tfor the audit\nignored",
         "OK\t2024-05-01 10:00:00\tgedit\t/home/u/a.txt"},
        {"2024-05-01 10:00:00\tvim\t/home/u/a.txt\twhy", "FAILED"},
        {"2024-05-01 10:00:09\tgedit\t/home/u/a.txt\twhy", "FAILED"},
        {"2024-05-01 10:00:01\tgedit\t/home/u/b.txt\twhy", "FAILED"},  // no hash
        {"", "FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        ASSERT_TRUE(run("PUT:BUSINESS_JUSTIFICATION:" + c.fields));
        EXPECT_EQ(reply, c.reply);
    }
    PolicyIncidentItem probe = incident("/home/u/a.txt", "", "aaa");
    ASSERT_TRUE(store->findIncident(probe));
    EXPECT_EQ(probe.status, 2u);
    EXPECT_EQ(probe.justification, "needed\tfor the audit");
    ASSERT_TRUE(run("GET:POLICYINCIDENTS:99"));
    EXPECT_EQ(reply, "/home/u/a.txt\tssn\t2\t2024-05-01 10:00:00\tgedit\tText Editor\taaa\tPII\t123-45-6789\n");
}

// Records what the rights list was handed, and accepts or refuses it.
class RecordingRights : public RightsList {
public:
    explicit RecordingRights(bool accept) : m_accept(accept) {}
    bool addPolicyIncident(const RightItem& request) override {
        requests.push_back(request);
        return m_accept;
    }
    std::vector<RightItem> requests;

private:
    bool m_accept;
};

TEST(DeviceIncidentCommandTest, HandsTheDeviceToTheRightsList) {
    struct Case {
        std::string request;
        bool accept;
        std::string reply;
        uint32_t type, vendorId, productId;
        std::string serial;
    } cases[] = {
        {"PUT:POLICY_INCIDENT_DC:1\t1921\t21863\tSN1\tignored", true, "OK", 1, 1921, 21863, "SN1"},
        {"PUT:POLICY_INCIDENT_DC:20\t12abc\tx\t", true, "OK", 20, 12, 0, ""},
        {"PUT:POLICY_INCIDENT_DC:", true, "OK", 0, 0, 0, ""},
        // A refusal is not reported as success.
        {"PUT:POLICY_INCIDENT_DC:1\t1\t2\tSN", false, "FAILED", 1, 1, 2, "SN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        RecordingRights rights(c.accept);
        std::string reply;
        EXPECT_TRUE(IncidentCommands::putPolicyIncidentDc(c.request, reply, rights));
        EXPECT_EQ(reply, c.reply);
        ASSERT_EQ(rights.requests.size(), 1u);
        const RightItem& info = rights.requests[0];
        EXPECT_EQ(info.kind, "6");
        EXPECT_EQ(info.right, 1u);
        EXPECT_EQ(info.deviceType, c.type);
        EXPECT_EQ(info.vendorId, c.vendorId);
        EXPECT_EQ(info.productId, c.productId);
        EXPECT_EQ(info.serialNumber, c.serial);
        EXPECT_EQ(info.policyId, 0u);
    }
}

TEST_F(IncidentCommandsTest, DeviceIncidentBeforeTheRightsAreLoadedFails) {
    RightsList unloaded;
    EXPECT_TRUE(IncidentCommands::putPolicyIncidentDc("PUT:POLICY_INCIDENT_DC:1\t1\t2\tSN", reply, unloaded));
    EXPECT_EQ(reply, "FAILED");
    EXPECT_TRUE(run("PUT:POLICY_INCIDENT_DC:1\t1\t2\tSN"));
    EXPECT_EQ(reply, "OK");
}

TEST_F(IncidentCommandsTest, ThreatMessagesRecordTheirEvents) {
    PolicyIncidentItem stored = incident("/home/u/a.txt", "2024-05-01 10:00:00", "aaa");
    add(stored);
    struct Case {
        std::string fields;
        bool result;
        std::string reply;
        int eventType;  // 0: none
    } cases[] = {
        {"paste\t1\tssn\t123-45-6789\tPaste\tgedit\t0\tPII\th\t42", true, "1", 29},
        {"paste\t0\tssn\t123-45-6789\tPaste\tgedit\t1\tPII\th\t42", true, "1", 28},
        {"clipboard\t1\tcc\t4111\tClipboard\tfirefox", true, "1", 29},
        // A cancelled remediation reports the stored incident.
        {"userRemediationCancel\t2\tssn\t123-45-6789\t/home/u/a.txt\tgedit\t0\tPII\taaa\t42", true, "1", 50},
        {"userRemediationCancel\t2\tssn\t123-45-6789\t/home/u/a.txt\tgedit\t0\tPII\tzzz\t42", false, "0", 0},
        {"userRemediationCancel\t2\tssn\t123-45-6789\t/home/u/other.txt\tgedit", false, "0", 0},
        {"", false, "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        const int before = eventCount();
        const int beforeOfType = c.eventType ? eventCount(c.eventType) : 0;
        EXPECT_EQ(run("PUT:THREAT_MESSAGE:" + c.fields), c.result);
        EXPECT_EQ(reply, c.reply);
        EXPECT_EQ(eventCount(), before + (c.eventType ? 1 : 0));
        if (c.eventType) {
            EXPECT_EQ(eventCount(c.eventType), beforeOfType + 1);
        }
    }
}

TEST(ThreatEventDataTest, TakesFieldsTwoToSeven) {
    const Json::Value data =
        IncidentCommands::threatEventData("paste\t1\tssn\t123-45-6789\tPaste\tgedit\t1\tPII\thash\t42");
    EXPECT_EQ(data["threat.threatName"].asString(), "ssn");
    EXPECT_EQ(data["threat.threatMatch"].asString(), "123-45-6789");
    EXPECT_EQ(data["threat.displayName"].asString(), "Paste");
    EXPECT_EQ(data["threat.appName"].asString(), "gedit");
    EXPECT_TRUE(data["threat.hideNotification"].asBool());
    EXPECT_EQ(data["threat.policyName"].asString(), "PII");
    EXPECT_EQ(data.size(), 6u);

    for (const char* hide : {"0", "", "true", " 1", "11"}) {
        SCOPED_TRACE(hide);
        const Json::Value other = IncidentCommands::threatEventData(std::string("paste\t1\ts\tm\td\ta\t") + hide);
        EXPECT_FALSE(other["threat.hideNotification"].asBool());
        EXPECT_EQ(other["threat.policyName"].asString(), "");
    }
}

}  // namespace
