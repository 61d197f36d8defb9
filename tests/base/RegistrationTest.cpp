#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "IpcTestSupport.h"
#include "LogCapture.h"
#include "TestUtil.h"
#include "base/KvxContext.h"
#include "base/Network.h"
#include "base/RegisterComputer.h"
#include "tools/MockManagementServer.h"
#include "util/Logger.h"
#include "util/MachineIdentity.h"

using kvx::test::FakeConsoleUser;
using kvx::test::LogCapture;
using kvx::test::MockManagementServer;
using kvx::test::readTextFile;
using kvx::test::RecordedRequest;
using kvx::test::TempDir;

namespace {

std::vector<Network::InterfaceInfo> testInterfaces() {
    Network::InterfaceInfo i;
    i.hardwareAddress = "AA:BB:CC:00:11:22";
    i.addresses = {"192.0.2.10", "fe80::1"};
    return {i};
}

const char kHashes[] =
    "cf_hash=1\nhash_qlogs=2\nhash_rights=3\nhash_settings=4\nhash_wlist=5\n"
    "hash_network_share_whitelist=6\nsdr_hash=7\n";

// A context on private folders whose options point at the mock server: the
// console at "localhost", the web service it names at "127.0.0.1".
class RegistrationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        s_server = new MockManagementServer(s_dir->path());
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_dir;
        s_server = nullptr;
        s_dir = nullptr;
    }
    void SetUp() override {
        IpcServer::setSocketPathRoot(dir.path());
        Network::setInterfaceSource(testInterfaces);
        server().setRules({});
        server().clearRequests();
    }
    void TearDown() override {
        context.reset();
        Network::setInterfaceSource(nullptr);
        IpcServer::setSocketPathRoot("");
    }

    MockManagementServer& server() { return *s_server; }
    std::string port() { return std::to_string(server().port()); }
    std::string settings() { return dir.file("settings"); }
    std::string data() { return dir.file("data"); }

    void start(const std::string& extraOptions = "") {
        mkdir(settings().c_str(), 0700);
        std::ofstream(settings() + "/options.ini") << "ws_server=localhost\nws_port=" + port() +
                                                          "\nws_cafile=" + server().caFile() + "\n" + kHashes +
                                                          extraOptions;
        context.reset(new KvxContext(settings(), data()));
        ASSERT_TRUE(context->initialize());
    }
    // Back to the state start() left, without building a new context.
    void resetOptions() {
        OptionsStore& o = context->optionsStore;
        o.setOptionString("ws_server", "localhost", false);
        o.setOptionString("ws_port", port(), false);
        o.removeOption("ws_server_mmc", false);
        o.removeOption("ws_port_mmc", false);
        o.removeCertificate();
        o.setOptionString("hash_settings", "4", false);
        context->serverClient->setCertificate("", "");
        context->logsUpload.renewClient.store(false);
    }
    std::string option(const std::string& key) {
        std::string value;
        context->optionsStore.getOptionString(key, value, "<absent>");
        return value;
    }
    std::string consoleRule(const std::string& reply) {
        return R"({"path": "/client.php/wsf", "reply": )" + reply + "}";
    }
    std::string goodConsole() { return consoleRule(R"({"json": {"ip": "127.0.0.1", "port": ")" + port() + "\"}}"); }
    static std::string goodRegister() {
        return R"({"soap_method": "Register", "reply": {"soap": {"method": "Register",
                   "items": {"certificate": "@client_cert_b64@", "password": "@client_cert_pass@"}}}})";
    }
    static std::string connectedRule() {
        return R"({"soap_method": "Connected", "reply": {"soap": {"method": "Connected", "items": {}}}})";
    }

    TempDir dir;
    FakeConsoleUser consoleUser{true, 1000, 1000, "ann"};
    std::unique_ptr<KvxContext> context;
    static TempDir* s_dir;
    static MockManagementServer* s_server;
};

TempDir* RegistrationTest::s_dir = nullptr;
MockManagementServer* RegistrationTest::s_server = nullptr;

}  // namespace

TEST_F(RegistrationTest, RegistersEndToEnd) {
    server().setRules({goodConsole(), goodRegister(), connectedRule()});
    start("DepartmentCode=sales\n");
    LogCapture log;
    ASSERT_TRUE(kvxRegisterComputer(*context));

    // What this computer says about itself, as the identity helpers see it.
    Network network;
    UserIdentity user;
    std::string name, workgroup, domain, mac;
    network.getCachedComputerName(context->optionsStore, name, true);
    network.getComputerMac(context->optionsStore, mac);
    network.getGroupDomain(user, context->optionsStore, workgroup, domain);
    std::string uuid = getMachineId(), serial = getSystemSerial();

    std::vector<RecordedRequest> requests = server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/client.php/wsf");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Host"), "localhost:" + port());
    EXPECT_EQ(requests[0].body, "{\"Domain\":\"" + domain + "\",\"Ip\":\"192.0.2.10\",\"Mac\":\"" + mac + "\"," +
                                    (uuid.empty() ? "" : "\"MachineUUID\":\"" + uuid + "\",") +
                                    (serial.empty() ? "" : "\"SerialNumber\":\"" + serial + "\",") +
                                    "\"UserCode\":\"sales\",\"Workgroup\":\"" + workgroup + "\",\"machine_name\":\"" +
                                    name + "\"}");
    EXPECT_EQ(requests[1].path, "/wsf/webservice.php");
    EXPECT_EQ(requests[1].header("Host"), "127.0.0.1:" + port());
    EXPECT_EQ(requests[1].header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(requests[1].clientCert, "");
    EXPECT_EQ(requests[1].body,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><soap:Envelope "
              "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body "
              "xmlns:m=\"http://www.w3.org/2003/05/soap-envelope\"><m:Register><m:Ip>192.0.2.10</m:Ip>"
              "<m:Mac>" +
                  mac + "</m:Mac><m:Name>" + name + "</m:Name>" +
                  (workgroup.empty() ? "<m:Workgroup />" : "<m:Workgroup>" + workgroup + "</m:Workgroup>") +
                  (domain.empty() ? "<m:Domain />" : "<m:Domain>" + domain + "</m:Domain>") +
                  "<m:UserCode>sales</m:UserCode>" +
                  (uuid.empty() ? "" : "<m:MachineUUID>" + uuid + "</m:MachineUUID>") +
                  (serial.empty() ? "" : "<m:SerialNumber>" + serial + "</m:SerialNumber>") +
                  "</m:Register></soap:Body></soap:Envelope>");

    // The certificate is stored privately and in use.
    std::string certPath = option("ws_certpath");
    EXPECT_EQ(certPath.compare(0, data().size() + 6, data() + "/cert."), 0) << certPath;
    struct stat st;
    ASSERT_EQ(stat(certPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readTextFile(certPath), readTextFile(server().clientBundleFile()));
    EXPECT_EQ(option("ws_certpass"), server().clientBundlePassPhrase());
    EXPECT_TRUE(context->serverClient->hasCertificate());
    EXPECT_TRUE(context->logsUpload.renewClient.load());

    // Later requests go to the web service under "ws_command".
    EXPECT_EQ(context->serverClient->url(), "https://127.0.0.1/ws/webservice.php");
    EXPECT_EQ(context->serverClient->port(), server().port());
    EXPECT_EQ(option("ws_server"), "127.0.0.1");
    EXPECT_EQ(option("ws_server_mmc"), "localhost");
    EXPECT_EQ(option("ws_port"), port());
    EXPECT_EQ(option("ws_port_mmc"), port());

    // Every section is asked for again; the options are on disk.
    std::string file = readTextFile(settings() + "/options.ini");
    for (const char* key :
         {"cf_hash", "hash_qlogs", "hash_rights", "hash_settings", "hash_wlist", "hash_network_share_whitelist"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(option(key), "<absent>");
        EXPECT_EQ(file.find(std::string(key) + "="), std::string::npos);
    }
    EXPECT_EQ(option("sdr_hash"), "7");
    EXPECT_NE(file.find("ws_certpath=" + certPath + "\n"), std::string::npos);

    // Connected: the client now authenticates with its certificate.
    server().clearRequests();
    EXPECT_TRUE(RegisterComputer::sendConnectedDevices(*context));
    requests = server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].clientCert, "kvx-test-agent");
    EXPECT_EQ(requests[0].path, "/ws/webservice.php");
    EXPECT_NE(requests[0].body.find("<m:Connected><m:request /></m:Connected>"), std::string::npos);

    // Secrets never reach the log.
    std::string logText = log.text();
    EXPECT_NE(
        logText.find("Successfully parsed GetServerInfo response. Result IP: '127.0.0.1', port: '" + port() + "' "),
        std::string::npos);
    EXPECT_EQ(logText.find(server().clientBundlePassPhrase()), std::string::npos);
    EXPECT_EQ(logText.find(server().clientBundleBase64().substr(0, 40)), std::string::npos);
}

TEST_F(RegistrationTest, ConsoleRepliesThatNameNoServerAreIgnored) {
    const std::string deepJson = std::string(2000, '[') + std::string(2000, ']');
    struct Case {
        const char* name;
        std::string console;  // the console's reply
        bool used;            // the answer was taken
        const char* server;   // "ws_server" afterwards
        std::string port;     // "ws_port" afterwards
    } cases[] = {
        {"ip and port text", R"({"json": {"ip": "127.0.0.1", "port": ")" + port() + "\"}}", true, "127.0.0.1", port()},
        {"port as a number", R"({"json": {"ip": "127.0.0.1", "port": )" + port() + "}}", true, "127.0.0.1", port()},
        {"no ip", R"({"json": {"port": ")" + port() + "\"}}", false, "localhost", port()},
        {"empty ip", R"({"json": {"ip": "", "port": ")" + port() + "\"}}", false, "localhost", port()},
        {"ip not text", R"({"json": {"ip": {"a": 1}, "port": ")" + port() + "\"}}", false, "localhost", port()},
        {"port 0", R"({"json": {"ip": "127.0.0.1", "port": "0"}})", false, "localhost", port()},
        {"port not a number", R"({"json": {"ip": "127.0.0.1", "port": "https"}})", false, "localhost", port()},
        {"port too large", R"({"json": {"ip": "127.0.0.1", "port": "70000"}})", false, "localhost", port()},
        {"not JSON", R"({"content_type": "application/json", "body": "<html>"})", false, "localhost", port()},
        // Deeper than JsonCpp's own limit, whose exception nothing catches.
        {"nested 2,000 deep", R"({"content_type": "application/json", "body": ")" + deepJson + "\"}", false,
         "localhost", port()},
        {"JSON array", R"({"json": ["127.0.0.1"]})", false, "localhost", port()},
        {"empty body", R"({"content_type": "application/json", "body": ""})", false, "localhost", port()},
        {"status 500", R"({"status": 500, "json": {"ip": "127.0.0.1", "port": "1"}})", false, "localhost", port()},
        {"wrong content type", R"({"content_type": "text/html", "body": "{\"ip\": \"127.0.0.1\"}"})", false,
         "localhost", port()},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setRules({consoleRule(c.console), goodRegister()});
        server().clearRequests();
        resetOptions();
        // Registration goes on against the address the agent already had.
        EXPECT_TRUE(kvxRegisterComputer(*context));
        EXPECT_EQ(option("ws_server"), c.server);
        EXPECT_EQ(option("ws_port"), c.port);
        EXPECT_EQ(option("ws_server_mmc"), c.used ? "localhost" : "<absent>");
        std::vector<RecordedRequest> requests = server().requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].soapMethod, "Register");
        EXPECT_EQ(requests[1].header("Host"), std::string(c.server) + ":" + port());
    }
}

TEST_F(RegistrationTest, ConsoleReplyWithoutPortMeans443) {
    server().setRules({consoleRule(R"({"json": {"ip": "127.0.0.1"}})"), goodRegister()});
    start();
    kvxRegisterComputer(*context);
    EXPECT_EQ(option("ws_server"), "127.0.0.1");
    EXPECT_EQ(option("ws_port"), "443");
    EXPECT_EQ(context->serverClient->port(), 443);
}

TEST_F(RegistrationTest, FailedRegisterStoresNothing) {
    struct Case {
        const char* name;
        std::string reply;  // the reply to "Register"
    } cases[] = {
        {"soap fault", R"({"status": 500, "soap": {"method": "Register", "items": {}}})"},
        {"forbidden", R"({"status": 403, "content_type": "text/html", "body": "no"})"},
        {"html", R"({"content_type": "text/html", "body": "<html></html>"})"},
        {"malformed XML", R"({"content_type": "application/soap+xml", "body": "<env:Envelope><env:Body>"})"},
        {"empty body", R"({"content_type": "application/soap+xml", "body": ""})"},
        {"other method", R"({"soap": {"method": "Ping", "items": {"certificate": "@client_cert_b64@",
                                                                    "password": "x"}}})"},
        {"no certificate", R"({"soap": {"method": "Register", "items": {"password": "@client_cert_pass@"}}})"},
        {"empty certificate", R"({"soap": {"method": "Register", "items": {"certificate": "", "password": "x"}}})"},
        {"no password", R"({"soap": {"method": "Register", "items": {"certificate": "@client_cert_b64@"}}})"},
        {"certificate not base64", R"({"soap": {"method": "Register", "items": {"certificate": "!!!",
                                                                                 "password": "x"}}})"},
        {"empty reply", R"({"action": "close"})"},
        {"connection reset", R"({"action": "reset"})"},
    };
    start("ws_command=/ws/cmd.php\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setRules({goodConsole(), R"({"soap_method": "Register", "reply": )" + c.reply + "}"});
        resetOptions();
        {
            LogCapture log;
            EXPECT_FALSE(kvxRegisterComputer(*context));
            EXPECT_NE(log.text().find("Computer registration failed."), std::string::npos);
        }
        EXPECT_EQ(option("ws_certpath"), "<absent>");
        EXPECT_EQ(option("ws_certpass"), "<absent>");
        EXPECT_FALSE(context->serverClient->hasCertificate());
        EXPECT_FALSE(context->logsUpload.renewClient.load());
        EXPECT_EQ(option("hash_settings"), "4");
        EXPECT_EQ(context->serverClient->url(), "https://127.0.0.1/ws/cmd.php");
    }
}

TEST_F(RegistrationTest, TransientFailuresKeepAValidCertificate) {
    server().setRules({goodConsole(), goodRegister(), connectedRule()});
    start();
    ASSERT_TRUE(kvxRegisterComputer(*context));
    const std::string firstCert = option("ws_certpath");

    const char* failures[] = {
        R"({"action": "close"})",
        R"({"action": "reset"})",
        R"({"status": 503, "content_type": "text/html", "body": "busy"})",
    };
    for (const char* failure : failures) {
        SCOPED_TRACE(failure);
        server().setRules(
            {goodConsole(), R"({"soap_method": "Register", "reply": )" + std::string(failure) + "}", connectedRule()});
        EXPECT_FALSE(kvxRegisterComputer(*context));
        EXPECT_TRUE(kvx::test::exists(firstCert));
        EXPECT_EQ(option("ws_certpath"), firstCert);
        EXPECT_TRUE(context->optionsStore.hasCertificate());
        // Still in use: the next request authenticates with it.
        server().clearRequests();
        EXPECT_TRUE(RegisterComputer::sendConnectedDevices(*context));
        ASSERT_EQ(server().requests().size(), 1u);
        EXPECT_EQ(server().requests()[0].clientCert, "kvx-test-agent");
    }

    // A successful registration replaces the file.
    server().setRules({goodConsole(), goodRegister()});
    ASSERT_TRUE(kvxRegisterComputer(*context));
    std::string secondCert = option("ws_certpath");
    EXPECT_NE(secondCert, firstCert);
    EXPECT_TRUE(kvx::test::exists(secondCert));
    EXPECT_FALSE(kvx::test::exists(firstCert));
}

TEST_F(RegistrationTest, DepartmentCode) {
    struct Case {
        const char* options;
        const char* code;
    } cases[] = {
        {"", "defdep"},
        {"department.code=eng\n", "eng"},
        {"DepartmentCode=inst\ndepartment.code=eng\n", "inst"},
        {"DepartmentCode=\ndepartment.code=eng\n", "eng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        start(c.options);
        std::string code;
        RegisterComputer::getDepartmentCode(context->optionsStore, code);
        EXPECT_EQ(code, c.code);
        context.reset();
    }
}

namespace {

struct FakeDevice {
    uint32_t getDeviceType() const { return 1; }
    uint32_t getVendorId() const { return 0x0781; }
    uint32_t getProductId() const { return 0x5567; }
    std::string getSerialNumber() const { return "4C530001"; }
    std::string getVendorName() const { return "SanDisk"; }
    std::string getProductName() const { return "Cruzer Blade"; }
};

}  // namespace

TEST(RegistrationConnectedTest, DeviceItemForm) {
    SoapAdapter soap("m");
    TiXmlElement* request = soap.addElement("request", nullptr, soap.addElement("Connected", nullptr, nullptr));
    RegisterComputer::addDeviceItem(soap, request, FakeDevice(), "ann");
    std::string out;
    soap.toString(out);
    EXPECT_NE(out.find("<m:Connected><m:request><m:item><m:User>ann</m:User><m:DeviceType>1</m:DeviceType>"
                       "<m:vid>781|SanDisk</m:vid><m:pid>5567|Cruzer Blade</m:pid><m:SerialNo>4C530001</m:SerialNo>"
                       "<m:DeviceSize>0</m:DeviceSize><m:FriendlyName>SanDisk Cruzer Blade</m:FriendlyName>"
                       "</m:item></m:request></m:Connected>"),
              std::string::npos)
        << out;
}

TEST_F(RegistrationTest, ConnectedSkipsDisconnectedDevicesAndJudgesOnlyTheXml) {
    struct Case {
        const char* reply;
        bool parsed;
    } cases[] = {
        {R"({"soap": {"method": "Connected", "items": {}}})", true},
        {R"({"status": 500, "content_type": "application/soap+xml", "body": "<fault/>"})", true},
        {R"({"content_type": "text/html", "body": "<html><body>"})", false},
        {R"({"action": "close"})", false},
    };
    start();
    context->devicesList.addDevice(new KvxDevice());  // not connected
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        server().setRules({R"({"soap_method": "Connected", "reply": )" + std::string(c.reply) + "}"});
        server().clearRequests();
        context->serverClient->setServer("127.0.0.1", server().port());
        context->serverClient->setPath("ws/webservice.php");
        EXPECT_EQ(RegisterComputer::sendConnectedDevices(*context), c.parsed);
        // (libcurl sends again once when a reused connection ends unanswered.)
        ASSERT_FALSE(server().requests().empty());
        for (const RecordedRequest& r : server().requests()) {
            EXPECT_NE(r.body.find("<m:Connected><m:request /></m:Connected>"), std::string::npos);
        }
    }
}
