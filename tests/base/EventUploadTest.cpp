#include "base/EventUpload.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <sstream>

#include "EventsLogTestSupport.h"
#include "PingTestSupport.h"
#include "base/IpcServer.h"
#include "base/KvxServerClient.h"
#include "tools/MockManagementServer.h"

using kvx::test::EventsLogRig;
using kvx::test::kv;
using kvx::test::LogCapture;
using kvx::test::MockManagementServer;
using kvx::test::RecordedRequest;
using kvx::test::soapRule;
using kvx::test::statusRule;
using kvx::test::TempDir;

namespace {

const char kAccepted[] = "{\"statusCode\": \"ALLOK\"}";

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The events log over a real database, its upload going to the mock
// management server.
class EventUploadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        s_server = new MockManagementServer(s_dir->path());
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_dir;
    }
    void SetUp() override {
        IpcServer::setSocketPathRoot(notices.path());  // notices go nowhere
        rig.eventsLog->setMountWaitSleep([](uint32_t) {});
        client.setCaFile(server().caFile());
        server().clearRequests();
    }
    void TearDown() override { IpcServer::setSocketPathRoot(""); }

    static MockManagementServer& server() { return *s_server; }

    // `count` rows of `type` in `state`; the first id.
    int64_t addRows(int count, int state, int type = 2) {
        DbConnection& db = rig.database;
        db.beginTransaction();
        int64_t first = 0;
        for (int i = 0; i < count; ++i) {
            DbStatement s = db.createStatement(
                "INSERT INTO events_log (event_type, event_time, event_state, field_size) VALUES (?, "
                "'2025-03-05 14:07:09', ?, 200)");
            s.bindInt(1, type);
            s.bindInt(2, state);
            s.execute();
            if (i == 0) first = db.lastInsertRowId();
        }
        db.commitTransaction();
        return first;
    }
    // "state:count" for each state, in order.
    std::string states() {
        return rig.query("select event_state, count(*) from events_log group by event_state order by 1");
    }
    std::vector<RecordedRequest> requests() { return server().requests(); }

    TempDir notices;
    EventsLogRig rig;
    KvxServerClient client{"127.0.0.1", "ws/webservice.php", server().port(), nullptr};
    std::atomic<bool> stop{false};
    static TempDir* s_dir;
    static MockManagementServer* s_server;
};

TempDir* EventUploadTest::s_dir = nullptr;
MockManagementServer* EventUploadTest::s_server = nullptr;

}  // namespace

// The log upload sends full batches (at most five) and deletes what the
// server accepted.
TEST_F(EventUploadTest, LogUploadSendsBatchesAndDeletesAcceptedRows) {
    struct Case {
        int rows;
        std::vector<size_t> batches;
        const char* left;
    } cases[] = {
        {250, {100, 100, 50}, ""},
        {600, {100, 100, 100, 100, 100}, "4|100"},
    };
    server().setRules({soapRule("QuickLogs", kv("quickCode", "1"))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        rig.database.executeUpdate("delete from events_log");
        addRows(c.rows, 4);
        addRows(2, 1);  // not the log upload's
        server().clearRequests();
        EXPECT_TRUE(rig.eventsLog->uploadLog(client, 4, stop));
        std::vector<size_t> batches;
        for (const RecordedRequest& r : requests()) batches.push_back(occurrences(r.body, "<m:item>"));
        EXPECT_EQ(batches, c.batches);
        EXPECT_EQ(states(), std::string("1|2") + (*c.left ? std::string("\n") + c.left : ""));
        EXPECT_EQ(rig.query("select count(*) from events_log where event_state = 1"), "2");
    }
}

TEST_F(EventUploadTest, LogUploadStopsAtTheStopFlagAndAtAFailure) {
    addRows(300, 4);
    server().setRules({soapRule("QuickLogs", kv("quickCode", "1"))});
    stop = true;  // one batch, then no further
    EXPECT_TRUE(rig.eventsLog->uploadLog(client, 4, stop));
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(states(), "4|200");

    stop = false;
    server().clearRequests();
    server().setRules({statusRule("QuickLogs", 500)});
    EXPECT_FALSE(rig.eventsLog->uploadLog(client, 4, stop));
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(states(), "4|200");  // nothing lost
}

// How the SOAP reply decides a batch's fate.
TEST_F(EventUploadTest, SoapBatchOutcomes) {
    struct Case {
        const char* name;
        std::string rule;
        bool ok;
        int state;
    } cases[] = {
        {"accepted", soapRule("QuickLogs", kv("quickCode", "0")), true, 2},
        {"accepted without quickCode", soapRule("QuickLogs", kv("other", "1")), true, 2},
        {"status 500", statusRule("QuickLogs", 500, kvx::test::replyEnvelope("QuickLogs", kv("quickCode", "0"))), false,
         4},
        {"not XML", statusRule("QuickLogs", 200, "<garbage"), false, 4},
        {"another method's map", statusRule("QuickLogs", 200, kvx::test::replyEnvelope("Ping", kv("quickCode", "0"))),
         false, 4},
        {"connection closed", R"({"soap_method": "QuickLogs", "reply": {"action": "close"}})", false, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        rig.database.executeUpdate("delete from events_log");
        int64_t first = addRows(3, 1);
        server().setRules({c.rule});
        bool ok = !c.ok;
        EXPECT_EQ(rig.eventsLog->processQuickLogEvents(client, 100, ok, 1), 3);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(states(), std::to_string(c.state) + "|3");
        const std::string ids =
            "(" + std::to_string(first) + "," + std::to_string(first + 1) + "," + std::to_string(first + 2) + ")";
        EXPECT_EQ(log.has("events: " + ids + " failed"), !c.ok);
    }
    rig.database.executeUpdate("delete from events_log");
    bool ok = false;
    EXPECT_EQ(rig.eventsLog->processQuickLogEvents(client, 100, ok, 1), 0);
    EXPECT_TRUE(ok);
}

TEST_F(EventUploadTest, JsonServiceAndItsFallback) {
    kvx::test::RefusingPort refusing;
    const std::string mock = "https://127.0.0.1:" + std::to_string(server().port());
    struct Case {
        const char* name;
        std::string url;
        std::string jsonReply;           // the reply object of the JSON service
        std::vector<std::string> paths;  // of the requests, in order
    } cases[] = {
        {"accepted", mock + "/logApi", R"({"json": {"statusCode": "ALLOK"}})", {"/logApi/QuickLogs"}},
        {"default path",
         "127.0.0.1:" + std::to_string(server().port()),
         R"({"json": {"statusCode": "ALLOK"}})",
         {"/logApi/QuickLogs"}},
        {"refused", mock + "/x", R"({"json": {"statusCode": "NOTOK"}})", {"/x/QuickLogs", "/ws/webservice.php"}},
        {"no status code",
         mock + "/logApi",
         R"({"json": {"status": "ALLOK"}})",
         {"/logApi/QuickLogs", "/ws/webservice.php"}},
        {"status code not a text",
         mock + "/logApi",
         R"({"json": {"statusCode": {"a": 1}}})",
         {"/logApi/QuickLogs", "/ws/webservice.php"}},
        {"not JSON",
         mock + "/logApi",
         R"({"body": "ALLOK", "content_type": "application/json"})",
         {"/logApi/QuickLogs", "/ws/webservice.php"}},
        // Deeper than JsonCpp's own limit, whose exception nothing catches.
        {"nested 2,000 deep",
         mock + "/logApi",
         R"({"body": ")" + std::string(2000, '[') + std::string(2000, ']') +
             R"(", "content_type": "application/json"})",
         {"/logApi/QuickLogs", "/ws/webservice.php"}},
        {"status 500",
         mock + "/logApi",
         R"({"status": 500, "json": {"statusCode": "ALLOK"}})",
         {"/logApi/QuickLogs", "/ws/webservice.php"}},
        {"unreachable",
         "https://127.0.0.1:" + std::to_string(refusing.port()) + "/logApi",
         kAccepted,
         {"/ws/webservice.php"}},
        {"no host", "https:///logApi", kAccepted, {"/ws/webservice.php"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.database.executeUpdate("delete from events_log");
        addRows(2, 1);
        rig.options.setOptionString("alternativeLogUrl", c.url, false);
        server().setRules({soapRule("QuickLogs", kv("quickCode", "1")), R"({"reply": )" + c.jsonReply + "}"});
        server().clearRequests();
        bool ok = false;
        EXPECT_EQ(rig.eventsLog->processQuickLogEvents(client, 100, ok, 1), 2);
        EXPECT_TRUE(ok);
        EXPECT_EQ(states(), "2|2");
        std::vector<std::string> paths;
        for (const RecordedRequest& r : requests()) paths.push_back(r.path);
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(client.url(), "https://127.0.0.1/ws/webservice.php");  // put back
    }
}

// What each event carries, in SOAP and in JSON.
TEST_F(EventUploadTest, EventFields) {
    setenv("TZ", "IST-5:30", 1);
    tzset();
    rig.database.executeUpdate("update settings set val = '1000' where key = 'instanceId'");
    rig.reopen();
    auto logId = [&](int64_t id) { return std::to_string(id + 1000); };
    DbConnection& db = rig.database;
    auto add = [&](int type, const char* columns, const char* values) {
        db.executeUpdate(std::string("INSERT INTO events_log (event_type, event_time, event_state, field_size, ") +
                         columns + ") VALUES (" + std::to_string(type) + ", '2025-03-05 14:07:09', 1, 200, " + values +
                         ")");
        return db.lastInsertRowId();
    };
    const int64_t device =
        add(2, "device_type, vendor_id, product_id, serial_number, vendor_name, product_name, file_name",
            "3, 1921, 21889, 'SN1', 'SanDisk', 'Cruzer', '/home/u/a.zip*[b.doc]'");
    add(43, "serial_number, vendor_name, product_name, event_data", "'E7', '555-1', 'u@example.com', 'Team A'");
    add(31, "device_type, serial_number, event_data", "3, 'OBJ', 'SCAN9'");
    add(45, "event_data, file_hash, file_type", "'ok', '1234', '6'");

    server().setRules({soapRule("QuickLogs", kv("quickCode", "1"))});
    bool ok = false;
    ASSERT_EQ(rig.eventsLog->processQuickLogEvents(client, 100, ok, 1), 4);
    const std::string soap = requests().at(0).body;
    for (const std::string& part :
         {std::string(
              "<m:item><m:SysTimeUTC>2025-03-05 14:07:09</m:SysTimeUTC><m:SysTime>2025/03/05 19:37:09</m:SysTime>"
              "<m:DeviceType>3</m:DeviceType><m:vid>781|SanDisk</m:vid><m:pid>5581|Cruzer</m:pid>"
              "<m:SerialNo>SN1</m:SerialNo><m:FriendlyName>SanDisk Cruzer</m:FriendlyName><m:DeviceSize />"),
          std::string("<m:EvtType>2</m:EvtType><m:FileName>/home/u/a.zip [b.doc]</m:FileName>"),
          "<m:LogId>" + logId(device) + "</m:LogId>", std::string("<m:EvtType>43</m:EvtType>"),
          std::string("<m:EmployeeID>E7</m:EmployeeID><m:UserPhone>555-1</m:UserPhone>"
                      "<m:UserEmail>u@example.com</m:UserEmail><m:UserTeam>Team A</m:UserTeam></m:item>"),
          std::string("<m:ObjId>OBJ</m:ObjId><m:SdrScanId>SCAN9</m:SdrScanId></m:item>"),
          std::string("<m:ftpUploadResult>ok</m:ftpUploadResult><m:originalLogId>1234</m:originalLogId>"
                      "<m:originalEventType>6</m:originalEventType></m:item>")}) {
        EXPECT_NE(soap.find(part), std::string::npos) << part;
    }
    // The user-contact event has no device fields.
    const size_t contact = soap.find("<m:EvtType>43<");
    const std::string contactItem =
        soap.substr(soap.rfind("<m:item>", contact), soap.find("</m:item>", contact) - soap.rfind("<m:item>", contact));
    EXPECT_EQ(contactItem.find("<m:vid"), std::string::npos);
    EXPECT_EQ(contactItem.find("<m:SerialNo"), std::string::npos);

    rig.database.executeUpdate("update events_log set event_state = 1");
    rig.options.setOptionString("alternativeLogUrl", "https://127.0.0.1:" + std::to_string(server().port()) + "/logApi",
                                false);
    server().setRules({R"({"path": "/logApi/QuickLogs", "reply": {"json": {"statusCode": "ALLOK"}}})"});
    server().clearRequests();
    ASSERT_EQ(rig.eventsLog->processQuickLogEvents(client, 100, ok, 1), 4);
    Json::Value array;
    std::istringstream stream(requests().at(0).body);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), stream, &array, nullptr));
    ASSERT_EQ(array.size(), 4u);
    EXPECT_EQ(array[0]["FileName"], "/home/u/a.zip*[b.doc]");
    EXPECT_EQ(array[0]["vid"], "781|SanDisk");
    EXPECT_EQ(array[0]["SysTime"], "2025/03/05 19:37:09");
    EXPECT_EQ(array[0]["LogId"], logId(device));
    EXPECT_FALSE(array[0].isMember("FriendlyName"));
    EXPECT_EQ(array[1]["userPhone"], "555-1");
    EXPECT_FALSE(array[1].isMember("UserPhone"));
    EXPECT_FALSE(array[1].isMember("vid"));
    EXPECT_FALSE(array[1].isMember("OtpId"));
    EXPECT_EQ(array[1]["DeviceType"], "");
    for (const char* absent : {"DeviceType", "DeviceSize", "vid", "pid", "SerialNo", "OtpId"}) {
        EXPECT_FALSE(array[2].isMember(absent)) << absent;
    }
    EXPECT_EQ(array[2]["SdrScanId"], "SCAN9");
    EXPECT_EQ(array[3]["OtpId"], "ok");
    EXPECT_FALSE(array[3].isMember("ftpUploadResult"));
    for (const Json::Value& event : array) {
        for (const std::string& name : event.getMemberNames()) EXPECT_TRUE(event[name].isString()) << name;
    }
    unsetenv("TZ");
    tzset();
}

// Findings (31) and blocked copies (29) whose file name holds a control or
// a non-UTF-8 byte still name their file to the server, escaped.
TEST_F(EventUploadTest, FileNamesThatAreNotUtf8TextReachTheServerEscaped) {
    struct Case {
        int type;
        std::string fileName;  // as stored
        std::string sent;      // the element as the server receives it
    } cases[] = {
        {31, "/home/u/ctl\x01name.txt", "<m:FileName>/home/u/ctl\\x01name.txt</m:FileName>"},
        {31, "/home/u/caf\xe9-notes.txt", "<m:FileName>/home/u/caf\\xE9-notes.txt</m:FileName>"},
        {31, "/home/u/plain-marker.txt", "<m:FileName>/home/u/plain-marker.txt</m:FileName>"},
        {29, "/media/stick/cards\x01hidden.txt", "<m:FileName>/media/stick/cards\\x01hidden.txt</m:FileName>"},
        {29, "/media/stick/cards-caf\xe9.txt", "<m:FileName>/media/stick/cards-caf\\xE9.txt</m:FileName>"},
        {29, "/media/stick/tab\tname.txt", "<m:FileName>/media/stick/tab&#x09;name.txt</m:FileName>"},
        {29, "/media/stick/new\nline.txt", "<m:FileName>/media/stick/new&#x0A;line.txt</m:FileName>"},
    };
    for (const Case& c : cases) {
        DbStatement s = rig.database.createStatement(
            "INSERT INTO events_log (event_type, event_time, event_state, field_size, file_name) VALUES (?, "
            "'2025-03-05 14:07:09', 1, 200, ?)");
        s.bindInt(1, c.type);
        s.bindString(2, c.fileName);
        ASSERT_TRUE(s.execute());
    }
    server().setRules({soapRule("QuickLogs", kv("quickCode", "1"))});
    bool ok = false;
    ASSERT_EQ(rig.eventsLog->processQuickLogEvents(client, 100, ok, 1), 7);
    EXPECT_TRUE(ok);
    const std::string soap = requests().at(0).body;
    EXPECT_EQ(soap.find("<m:FileName />"), std::string::npos) << soap;
    for (const Case& c : cases) {
        EXPECT_EQ(occurrences(soap, "<m:EvtType>" + std::to_string(c.type) + "</m:EvtType>" + c.sent), 1u)
            << c.sent << "\n"
            << soap;
    }
}

// The batch step of the state machine: new rows are shown, moved to state 1
// and sent; the count becomes the number sent when a full batch went out.
TEST_F(EventUploadTest, SendEventsBatch) {
    struct Case {
        const char* name;
        const char* maxPerRequest;
        int rows;
        int count;
        int countAfter;
        std::string states;
    } cases[] = {
        {"all of them", "100", 3, 3, 3, "2|3"},
        {"fewer rows than counted", "100", 3, 10, 10, "2|3"},
        {"batch size", "2", 3, 3, 2, "1|1\n2|2"},
        {"no batch size", "0", 3, 3, 3, "2|3"},
    };
    server().setRules({soapRule("QuickLogs", kv("quickCode", "1"))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.database.executeUpdate("delete from events_log");
        rig.options.setOptionString("max_logs_per_request", c.maxPerRequest, false);
        addRows(c.rows, 0, 37);
        int count = c.count;
        rig.eventsLog->sendEventsBatch(client, count);
        EXPECT_EQ(count, c.countAfter);
        EXPECT_EQ(states(), c.states);
    }
    // A failed batch is left for the log-upload thread.
    rig.database.executeUpdate("delete from events_log");
    rig.options.setOptionString("max_logs_per_request", "100", false);
    server().setRules({statusRule("QuickLogs", 500)});
    addRows(2, 0, 37);
    int count = 2;
    rig.eventsLog->sendEventsBatch(client, count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(states(), "4|2");
}
