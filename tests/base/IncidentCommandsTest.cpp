#include "base/IncidentCommands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "CommandsTestSupport.h"
#include "LogCapture.h"
#include "base/IpcServer.h"
#include "base/LogEvent.h"
#include "base/PolicyIncidentUtil.h"
#include "base/RightsList.h"
#include "dlp/cap/data_at_rest/PersistentScanCache.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "dlp/cap/scanner/PolicyIncident.h"
#include "dlp/cap/scanner/ScanCache.h"

using kvx::test::CommandsTest;

namespace {

PolicyIncidentItem incident(const std::string& file, const std::string& date, const std::string& hash) {
    PolicyIncidentItem item;
    item.fileName = file;
    item.appName = "gedit";
    item.appLabel = "Text Editor";
    item.threatName = "ssn";
    item.status = 0;
    item.created = time(nullptr);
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

    // The match as the clipboard reply shows it.
    ASSERT_TRUE(run("GET:POLICYINCIDENTS:99"));
    EXPECT_EQ(reply,
              "/home/u/a.txt\tssn\t0\t2024-05-01 10:00:00\tgedit\tText Editor\taaa\tPII\tXXXXXXX6789\n"
              "Paste\tssn\t0\t2024-05-01 10:00:02\tgedit\tText Editor\tccc\tPII\tXXXXXXX6789\n");
    EXPECT_EQ(store->expirySeconds.load(), 900u);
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
    EXPECT_EQ(reply, "/home/u/a.txt\tssn\t2\t2024-05-01 10:00:00\tgedit\tText Editor\taaa\tPII\tXXXXXXX6789\n");
}

// After a switch of console user, the next user neither sees nor justifies
// the incidents of the one before; each user's list is its own.
TEST_F(IncidentCommandsTest, IncidentsBelongToTheConsoleUserTheyWereRecordedFor) {
    uint32_t consoleUser = 1500;
    store->setUserSource([&consoleUser] { return consoleUser; });
    add(incident("/home/a/card.txt", "2024-05-01 10:00:00", "aaa"));
    consoleUser = 1600;
    add(incident("/home/b/card.txt", "2024-05-01 10:00:01", "bbb"));
    // The same incident again, now of the second user: it is that user's too.
    add(incident("/home/a/card.txt", "2024-05-01 10:00:00", "aaa"));

    struct Case {
        uint32_t requester;
        std::string files;  // the file field of each listed line
    } cases[] = {
        {1500, "/home/a/card.txt;"},
        {1600, "/home/b/card.txt;/home/a/card.txt;"},
        {0, ""},
        {1700, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requester);
        ASSERT_TRUE(run("GET:POLICYINCIDENTS:99", c.requester));
        std::string files;
        for (const std::string& line : kvx::test::splitFields(reply, '\n')) {
            if (!line.empty()) files += kvx::test::splitFields(line).at(0) + ";";
        }
        EXPECT_EQ(files, c.files);
    }
    // A justification reaches only the requester's own incidents.
    const std::string ofB = "PUT:BUSINESS_JUSTIFICATION:2024-05-01 10:00:01\tgedit\t/home/b/card.txt\tmine";
    const std::string ofBoth = "PUT:BUSINESS_JUSTIFICATION:2024-05-01 10:00:00\tgedit\t/home/a/card.txt\tmine";
    ASSERT_TRUE(run(ofB, 1500));
    EXPECT_EQ(reply, "FAILED");
    ASSERT_TRUE(run(ofB, 1600));
    EXPECT_EQ(reply, "OK\t2024-05-01 10:00:01\tgedit\t/home/b/card.txt");
    ASSERT_TRUE(run(ofBoth, 1600));
    EXPECT_EQ(reply, "OK\t2024-05-01 10:00:00\tgedit\t/home/a/card.txt");
    ASSERT_TRUE(run("GET:POLICYINCIDENTS:99", 1500));
    EXPECT_EQ(kvx::test::splitFields(reply).at(2), "0");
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
        // The notifier learns nothing of a refusal.
        {"PUT:POLICY_INCIDENT_DC:1\t1\t2\tSN", false, "OK", 1, 1, 2, "SN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        RecordingRights rights(c.accept);
        UserCommandLimit limit("device policy incident");
        std::string reply;
        EXPECT_TRUE(IncidentCommands::putPolicyIncidentDc(c.request, reply, rights, 1000, limit,
                                                          std::chrono::steady_clock::now()));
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

// Each user's device incidents: a burst of 20, then one every 500 ms; a
// refused one reaches no rights list and still reads "OK".
TEST(DeviceIncidentCommandTest, DeviceIncidentsOfOneUserAreLimited) {
    kvx::test::LogCapture log;
    RecordingRights rights(true);
    UserCommandLimit limit("device policy incident");
    const auto start = std::chrono::steady_clock::now();
    struct Case {
        int atMs;
        uint32_t user;
        int sent;
        size_t handedOn;  // in all, so far
    } cases[] = {
        {0, 1000, 25, 20},
        {0, 1001, 1, 21},
        {500, 1000, 2, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.atMs) + " ms, uid " + std::to_string(c.user));
        for (int i = 0; i < c.sent; ++i) {
            std::string reply;
            EXPECT_TRUE(IncidentCommands::putPolicyIncidentDc("PUT:POLICY_INCIDENT_DC:1\t1921\t21863\tSN1", reply,
                                                              rights, c.user, limit,
                                                              start + std::chrono::milliseconds(c.atMs)));
            EXPECT_EQ(reply, "OK");
        }
        EXPECT_EQ(rights.requests.size(), c.handedOn);
    }
    EXPECT_EQ(log.count("device policy incident of uid: 1000 refused: more than 20 in a burst"), 1u) << log.text();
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

// A console user's message of 1 MB: each text field of the event is cut to
// what a notification holds, at a character.
TEST_F(IncidentCommandsTest, ThreatMessageFieldsAreCutToWhatANotificationHolds) {
    const std::string huge(1000 * 1000, 'x');
    // "a" then two-byte characters: byte 256 is inside one.
    std::string accents = "a";
    for (int i = 0; i < 400; ++i) accents += "\xc3\xa9";
    struct Case {
        const char* name;
        std::string fields;
        const char* key;
        size_t size;
    } cases[] = {
        {"threat", "paste\t1\t" + huge + "\tm\tPaste\tgedit\t0\tPII\th\t42", "threat.threatName", 256},
        {"match", "paste\t1\tssn\t" + huge + "\tPaste\tgedit\t0\tPII\th\t42", "threat.threatMatch", 256},
        {"display name", "paste\t1\tssn\tm\t" + huge + "\tgedit\t0\tPII\th\t42", "threat.displayName", 4096},
        {"application", "paste\t1\tssn\tm\tPaste\t" + huge + "\t0\tPII\th\t42", "threat.appName", 1024},
        {"policy", "paste\t1\tssn\tm\tPaste\tgedit\t0\t" + huge + "\th\t42", "threat.policyName", 256},
        {"at a character", "paste\t1\t" + accents + "\tm\tPaste\tgedit\t0\tPII\th\t42", "threat.threatName", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json::Value data = IncidentCommands::threatEventData(c.fields);
        const std::string value = data[c.key].asString();
        EXPECT_EQ(value.size(), c.size);
    }
    EXPECT_EQ(IncidentCommands::threatEventData(cases[5].fields)["threat.threatName"].asString(),
              accents.substr(0, 255));

    // What reaches the row: the display name and "threat|match|app|policy|".
    ASSERT_TRUE(run("PUT:THREAT_MESSAGE:paste\t1\t" + huge + "\t" + huge + "\t" + huge + "\t" + huge + "\t0\t" + huge +
                    "\t" + huge + "\t" + huge));
    DbStatement statement = context->database.createStatement(
        "SELECT length(file_name), length(file_type) FROM events_log WHERE event_type = 29");
    const DbRow row = statement.firstRow();
    EXPECT_EQ(row.getInt(0), 4096);
    EXPECT_EQ(row.getInt(1), 256 + 256 + 1024 + 256 + 4);
}

// Each user's threat messages: a burst of 20, then one every 500 ms; the
// refusals are logged once a minute with the number left out.
TEST_F(IncidentCommandsTest, ThreatMessagesOfOneUserAreLimited) {
    kvx::test::LogCapture log;
    UserCommandLimit limit("threat message");
    const auto start = std::chrono::steady_clock::now();
    struct Case {
        int atMs;
        uint32_t user;
        int sent;
        int taken;
    } cases[] = {
        {0, 1000, 20, 20},      // the burst
        {0, 1000, 5, 0},        // then refused
        {0, 1001, 1, 1},        // another user has a burst of its own
        {500, 1000, 3, 1},      // one more after the interval
        {10500, 1000, 25, 20},  // the burst is whole again
        {70500, 1000, 21, 20},  // a minute later: one more line
    };
    int events = eventCount(29);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.atMs) + " ms, uid " + std::to_string(c.user));
        int taken = 0;
        for (int i = 0; i < c.sent; ++i) {
            const bool result = IncidentCommands::putThreatMessage(
                "PUT:THREAT_MESSAGE:paste\t1\tssn\tXXX-XX-6789\tPaste\tgedit\t0\tPII\th\t42", reply, *context, c.user,
                limit, start + std::chrono::milliseconds(c.atMs));
            EXPECT_EQ(reply, result ? "1" : "0");
            if (result) ++taken;
        }
        EXPECT_EQ(taken, c.taken);
        events += taken;
        EXPECT_EQ(eventCount(29), events);
    }
    EXPECT_EQ(log.count("threat message of uid: 1000 refused"), 2u) << log.text();
    EXPECT_TRUE(log.has("(11 more refused since the last line)")) << log.text();
    EXPECT_EQ(log.count("threat message of uid: 1001"), 0u);
}

// While the events of users' commands that the server has not taken hold
// their bound, a threat message records nothing, whatever its kind, and is
// refused in the log; the daemon's own events are still stored, and once the
// server has taken the rows, messages are recorded again.
TEST_F(IncidentCommandsTest, ThreatMessagesPastTheBoundOfUsersEventsAreRefused) {
    add(incident("/home/u/a.txt", "2024-05-01 10:00:00", "aaa"));
    context->optionsStore.setOptionInt("user_events_max_kb", 1, false);
    kvx::test::LogCapture log;
    UserCommandLimit limit("threat message");
    const auto now = std::chrono::steady_clock::now();
    const auto send = [&](const std::string& fields) {
        const bool result =
            IncidentCommands::putThreatMessage("PUT:THREAT_MESSAGE:" + fields, reply, *context, 1000, limit, now);
        EXPECT_EQ(reply, result ? "1" : "0");
        return result;
    };
    const std::string paste = "paste\t1\tssn\tXXX-XX-6789\tPaste\tgedit\t0\tPII\th\t42";
    const std::string cancel = "userRemediationCancel\t2\tssn\t123-45-6789\t/home/u/a.txt\tgedit\t0\tPII\taaa\t42";
    // One message with a display name of 2,000 bytes passes the 1 KiB.
    ASSERT_TRUE(send("paste\t1\tssn\tXXX-XX-6789\t" + std::string(2000, 'd') + "\tgedit\t0\tPII\th\t42"));
    const int events = eventCount();
    for (const std::string& fields : {paste, cancel}) {
        SCOPED_TRACE(fields);
        EXPECT_FALSE(send(fields));
        EXPECT_EQ(eventCount(), events);
    }
    EXPECT_TRUE(
        log.has("threat message of uid: 1000 refused: the events of users' commands waiting for the server "
                "hold their bound"))
        << log.text();

    Json::Value data(Json::objectValue);
    data["threat.displayName"] = "Clipboard";
    EXPECT_GT(context->eventsLog.addEvent(LogEvent(29, &data)), 0);

    ASSERT_TRUE(context->database.executeUpdate("update events_log set event_state = 2"));
    EXPECT_TRUE(send(paste));
    EXPECT_TRUE(send(cancel));
    EXPECT_EQ(eventCount(50), 1);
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

namespace {

using kvx::test::FakeConsoleUser;
using kvx::test::ServerRunner;

// The command table over an agent context with a fake notifier of the
// console user, a real persistent scan cache of the test's own, loaded
// policies and a clock the test moves.
class IncidentFlowTest : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        mkdir(dir.file("tmp").c_str(), 0700);
        notifier.reset(new ServerRunner(dir.file("tmp/kvx_client_local_server_" + std::to_string(getuid()))));
        ASSERT_TRUE(notifier->startAndWait());
        mkdir(dir.file("cache").c_str(), 0700);
        mkdir(dir.file("files").c_str(), 0700);
        cache.reset(new scan_persist::PersistentScanCache(dir.file("cache"), magic));
        ASSERT_TRUE(cache->start());
        ScannerConfig::Hooks hooks;
        hooks.notify = [](const std::string& message) { IpcServer::sendNotifierRequest(message); };
        ScannerConfig::usePersistentCache(hooks, [this] { return cache.get(); });
        context->scannerConfig.setHooks(hooks);
        store = context->scannerConfig.getPolicyIncident();
        store->setClock([this] { return now.load(); });
    }
    void TearDown() override {
        cache.reset();
        notifier.reset();
        CommandsTest::TearDown();
    }

    void loadPolicies(const reply::Node& policies) {
        const std::string path = dir.file("reply.XML");
        std::ofstream(path) << reply::document(reply::contentReply(policies));
        ASSERT_TRUE(context->scannerConfig.loadConfig(path, false, nullptr));
    }
    std::vector<std::string> received() {
        IpcServer::waitForNotifierPushes();
        std::lock_guard<std::mutex> lock(notifier->served.mutex);
        return notifier->served.requests;
    }
    std::vector<std::string> incidentMessages() {
        std::vector<std::string> out;
        for (const std::string& m : received()) {
            if (m.compare(0, 15, "policyIncident\t") == 0) out.push_back(m);
        }
        return out;
    }
    bool waitForIncidentMessages(size_t count) {
        return notifier->served.waitFor([&] {
            size_t n = 0;
            for (const std::string& m : notifier->served.requests) n += m.compare(0, 15, "policyIncident\t") == 0;
            return n >= count;
        });
    }
    // The incident list's lines.
    std::vector<std::string> incidentLines() {
        EXPECT_TRUE(run("GET:POLICYINCIDENTS:42"));
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end = reply.find('\n'); end != std::string::npos; end = reply.find('\n', start)) {
            lines.push_back(reply.substr(start, end - start));
            start = end + 1;
        }
        EXPECT_EQ(start, reply.size()) << "every line ends with a line feed";
        return lines;
    }
    // PUT:BUSINESS_JUSTIFICATION for a line of the list, as the notifier sends it.
    std::string justify(const std::string& line, const std::string& why) {
        const std::vector<std::string> f = kvx::test::splitFields(line);
        EXPECT_TRUE(run("PUT:BUSINESS_JUSTIFICATION:" + f[3] + '\t' + f[4] + '\t' + f[0] + '\t' + why + '\n'));
        return reply;
    }

    FakeConsoleUser user{true, getuid(), getgid()};
    FileMagic magic{"/usr/lib/file/magic.mgc", "/nonexistent-fingerprints"};
    std::unique_ptr<ServerRunner> notifier;
    std::unique_ptr<scan_persist::PersistentScanCache> cache;
    PolicyIncident* store = nullptr;
    std::atomic<int64_t> now{time(nullptr)};  // scans stamp incidents with the real time
};

TEST_F(IncidentFlowTest, AFileIncidentIsAnnouncedJustifiedAndExpires) {
    // A device's file name may hold any byte but '/' and NUL.
    const std::string file = dir.file("files") + "/cards\tof\nmay.txt";
    const std::string shown = dir.file("files") + "/cards?of?may.txt";
    std::ofstream(file) << "visa 4111111111111111\n";
    const std::string md5 = kvx::test::commandOutput("md5sum < '" + file + "'").substr(0, 32);
    ScanCache& scanCache = *context->scanCache;
    const FileUtil::FileIdentity version = FileUtil::FileIdentity::ofPath(file);
    scanCache.getStatus(file, version, "/usr/bin/cat").setStatus(1);
    scanCache.getStatus("/media/usb/other.txt", version, "/usr/bin/cat").setStatus(1);

    PolicyIncidentItem blocked = incident(file, "2026-12-14 04:00:00", "");
    blocked.appName = blocked.appLabel = "/usr/bin/cat";
    blocked.created = now;
    store->addIncident(blocked);
    // Announced once the cache's thread has hashed the file.
    ASSERT_TRUE(waitForIncidentMessages(1));
    const std::vector<std::string> message = kvx::test::splitFields(incidentMessages()[0]);
    ASSERT_EQ(message.size(), 10u);
    EXPECT_EQ(message[1], shown);
    EXPECT_EQ(message[7], md5);
    // The cache's thread stores the file's record just after it called back.
    for (int i = 0; i < 2000 && !cache->getInfo(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    std::vector<std::string> lines = incidentLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              shown + "\tssn\t0\t2026-12-14 04:00:00\t/usr/bin/cat\t/usr/bin/cat\t" + md5 + "\tPII\tXXXXXXX6789");
    PolicyIncidentItem probe;
    EXPECT_FALSE(store->IsWhitelisted(file, "/usr/bin/cat", probe));

    EXPECT_EQ(justify(lines[0], "customer order"), "OK\t2026-12-14 04:00:00\t/usr/bin/cat\t" + shown);
    // Only the file's own verdict is dropped, not the whole cache.
    EXPECT_EQ(scanCache.getStatus(file, version, "/usr/bin/cat").status(), NotScanned);
    EXPECT_EQ(scanCache.getStatus("/media/usb/other.txt", version, "/usr/bin/cat").status(), 1u);
    EXPECT_TRUE(store->IsWhitelisted(file, "/usr/bin/cat", probe));
    EXPECT_EQ(probe.justification, "customer order");
    EXPECT_EQ(kvx::test::splitFields(incidentLines()[0])[2], "2");

    // The list's interval comes from the remediation settings (minutes):
    // the next list after it has passed no longer holds the incident.
    UserRemediationSettings settings;
    settings.remediationTimeInterval = 1;
    context->scannerConfig.setUserRemediationSettings(settings);
    EXPECT_EQ(incidentLines().size(), 1u);
    now += 59;
    EXPECT_EQ(incidentLines().size(), 1u);
    scanCache.getStatus(file, version, "/usr/bin/cat").setStatus(1);
    now += 1;
    EXPECT_TRUE(incidentLines().empty());
    EXPECT_EQ(scanCache.getStatus(file, version, "/usr/bin/cat").status(), NotScanned);
    EXPECT_FALSE(store->IsWhitelisted(file, "/usr/bin/cat", probe));
    EXPECT_TRUE(store->incidentsExpired.load());
}

// A justification lets through the justified file only: another file of
// the same size and times renamed over its name is not whitelisted, nor is a
// descriptor of a file the name no longer gives.
TEST_F(IncidentFlowTest, AJustificationHoldsForTheJustifiedFileOnly) {
    const std::string file = dir.file("files") + "/cards.txt";
    std::ofstream(file) << "visa 4111111111111111\n";
    PolicyIncidentItem blocked = incident(file, "2026-12-14 04:00:00", "");
    blocked.appName = blocked.appLabel = "/usr/bin/cat";
    blocked.created = now;
    store->addIncident(blocked);
    ASSERT_TRUE(waitForIncidentMessages(1));
    for (int i = 0; i < 2000 && !cache->getInfo(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> lines = incidentLines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(justify(lines[0], "customer order"), "OK\t2026-12-14 04:00:00\t/usr/bin/cat\t" + file);

    PolicyIncidentItem probe;
    const int justified = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(justified, 0);
    EXPECT_TRUE(store->IsWhitelisted(file, "/usr/bin/cat", probe));
    EXPECT_TRUE(store->IsWhitelisted(file, "/usr/bin/cat", probe, justified));

    ASSERT_TRUE(kvx::test::renameOverKeepingTimes(file, "visa 5555555555554444\n"));
    const int other = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_FALSE(store->IsWhitelisted(file, "/usr/bin/cat", probe));
    EXPECT_FALSE(store->IsWhitelisted(file, "/usr/bin/cat", probe, other));
    close(other);
    close(justified);
}

TEST_F(IncidentFlowTest, APasteUnderAnIncidentPolicyPassesOnceJustified) {
    loadPolicies(reply::map(
        {{"Cards", reply::policy({{"policy-action", reply::text("4")}, {"control-paste", reply::text("1")}})}}));
    auto paste = [](const std::string& app, const std::string& hash) {
        return "PUT:THREAT_MESSAGE:paste\t1\tcredit-card/visa\t4111111111111111\tPaste\t" + app + "\t0\tCards\t" +
               hash + "\t77";
    };
    struct Step {
        const char* name;
        std::string request;
        int blocked, justified, incidents;  // events 29 and 48, incident messages, all counted from the start
        bool justifyAfter;
    } steps[] = {
        {"first paste", paste("gedit", "H1"), 1, 0, 1, true},
        {"the same content again", paste("gedit", "H1"), 1, 1, 1, false},
        {"other content", paste("gedit", "H2"), 2, 1, 2, false},
        {"another application", paste("kate", "H1"), 3, 1, 3, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(run(step.request));
        EXPECT_EQ(reply, "1");
        EXPECT_EQ(eventCount(29), step.blocked);
        EXPECT_EQ(eventCount(48), step.justified);
        ASSERT_TRUE(waitForIncidentMessages(step.incidents));
        EXPECT_EQ(incidentMessages().size(), static_cast<size_t>(step.incidents));
        if (step.justifyAfter) {
            const std::vector<std::string> lines = incidentLines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(kvx::test::splitFields(lines[0])[0], "Paste");
            EXPECT_EQ(kvx::test::splitFields(lines[0])[6], "H1");
            EXPECT_EQ(justify(lines[0], "quote for a customer"),
                      "OK\t" + kvx::test::splitFields(lines[0])[3] + "\tgedit\tPaste");
        }
    }
}

TEST_F(IncidentFlowTest, MonitoringModesFollowThePoliciesAndTheScreenCaptureIncident) {
    using reply::text;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, reply::Node>> keys;
        int clipboard, printScreen, printing;
    } cases[] = {
        {"no channel", {}, 0, 0, 0},
        {"clipboard", {{"control-clipboard", text("1")}}, 1, 0, 0},
        {"clipboard and paste", {{"control-clipboard", text("1")}, {"control-paste", text("1")}}, 2, 0, 0},
        {"print screen reported", {{"control-print-screen", text("2")}}, 0, 1, 0},
        {"printers", {{"printers", text("1")}}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, reply::Node>> keys = c.keys;
        keys.push_back({"policy-action", text("1")});
        loadPolicies(reply::map({{"P", reply::policy(keys)}}));
        const size_t before = received().size();
        PolicyIncidentUtil::sendCustomNotifications(context->scannerConfig, context->optionsStore);
        EXPECT_EQ(context->optionsStore.getOptionInt("clipboardMonitoring", -1), c.clipboard);
        EXPECT_EQ(context->optionsStore.getOptionInt("printScreenMonitoring", -1), c.printScreen);
        EXPECT_EQ(context->optionsStore.getOptionInt("printingCapMonitoring", -1), c.printing);
        ASSERT_TRUE(notifier->served.waitFor([&] { return notifier->served.requests.size() >= before + 2; }));
        const std::vector<std::string> got = received();
        EXPECT_EQ(std::vector<std::string>(got.begin() + before, got.end()),
                  (std::vector<std::string>{"clipboardMonitoring\t" + std::to_string(c.clipboard),
                                            "sie_custom_notification_changed"}));
    }

    // A justified screen capture lifts print-screen monitoring until it expires.
    loadPolicies(
        reply::map({{"P", reply::policy({{"policy-action", text("1")}, {"control-print-screen", text("2")}})}}));
    PolicyIncidentItem capture;
    capture.fileName = "screen-capture";
    capture.appName = "print-screen";
    capture.threatName = "ssn";
    capture.hash = "print-screen-hash";
    capture.status = 0;
    capture.dateText = "2026-12-14 04:00:00";
    capture.created = now;
    store->addIncident(capture);
    ASSERT_TRUE(store->setBusinessJustification("2026-12-14 04:00:00", "print-screen", "screen-capture", "demo", 0));
    PolicyIncidentUtil::sendCustomNotifications(context->scannerConfig, context->optionsStore);
    EXPECT_EQ(context->optionsStore.getOptionInt("printScreenMonitoring", -1), 0);
    const size_t before = received().size();
    now += 600;
    EXPECT_TRUE(incidentLines().empty());
    EXPECT_EQ(context->optionsStore.getOptionInt("printScreenMonitoring", -1), 1);
    ASSERT_TRUE(notifier->served.waitFor([&] { return notifier->served.requests.size() >= before + 2; }));
    EXPECT_EQ(received()[before], "clipboardMonitoring\t0");
}

}  // namespace
