// Local users against the daemon socket of the built kvx-client-daemon, as
// root in a private mount namespace with users made inside it: the console
// user (logind of python3-dbusmock on a private bus) and "nobody". A program
// that execs the notifier after connecting is refused; a notifier started
// before an upgrade replaced its file is still answered; a second console user
// sees none of the first one's incidents, whose matches are masked; idle
// connections of another user delay no request of the notifier; refused
// peers add little to the log; no match, user text or personal field
// handed to the daemon reaches its log; and a listener of the console user
// that never lets a pushed message go holds up no request.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConsoleUserDaemonTest.h"
#include "ProxyRequests.h"
#include "SystemBus.h"
#include "TestUtil.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"

using namespace kvx::test;

namespace {

using reply::map;
using reply::text;

const uint32_t kNobody = 65534;

class PeerAttacksE2ETest : public ConsoleUserDaemonTest {
protected:
    void SetUp() override {
        ConsoleUserDaemonTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        installProbe(kOtherPath);
        installProbe(kProxyPath);
    }
    void TearDown() override {
        m_daemon.reset();
        m_next.reset();
        ConsoleUserDaemonTest::TearDown();
    }

    // The reply to `request` sent by the notifier's executable run as `uid`.
    std::string send(const std::string& request, uint32_t uid) {
        return runToEnd(as(uid, {kNotifierPath, "send", kSocketPath, request})).output;
    }
    // The console user's session ends; `m_next` (uid 1600) logs in.
    void switchConsoleUser() {
        m_next.reset(new TestConsoleUser(*m_paths, "kvxnext", 1600));
        ASSERT_TRUE(m_next->ok());
        ASSERT_EQ(m_bus->send({"--dest=org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                               "org.freedesktop.DBus.Properties.Set", "string:org.freedesktop.login1.Session",
                               "string:Active", "variant:boolean:false"}),
                  0);
        ASSERT_EQ(m_bus->send({"--dest=org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.DBus.Mock.AddSession", "string:c2", "string:seat0",
                               "uint32:" + std::to_string(m_next->uid()), "string:" + m_next->name(), "boolean:true"}),
                  0);
    }
    std::string notifierSocket(uint32_t uid) const { return "/tmp/kvx_client_local_server_" + std::to_string(uid); }

    std::unique_ptr<TestConsoleUser> m_next;
};

reply::Node pastePolicy() {
    return reply::policy({{"policy-action", text("4")}, {"control-paste", text("1")}});
}

}  // namespace

// A program of the console user connects, writes its request and, once the
// daemon has read it, execs the notifier (or the notifier execs another
// program): the daemon identifies the peer when it accepts the connection
// and again when it handles the request, so the settings stay as they were.
TEST_F(PeerAttacksE2ETest, ExecRaceDoesNotPassTheNotifierCheck) {
    writeOptions(serverOptions());
    serve();
    startDaemon();
    struct Case {
        const char* connects;
        const char* execs;
        const char* employee;
        bool applied;
    } cases[] = {
        {kOtherPath, kNotifierPath, "RACE-A", false},
        {kNotifierPath, kOtherPath, "RACE-B", false},
        {kNotifierPath, kNotifierPath, "RACE-C", true},  // the notifier all along
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.connects) + " then " + c.execs);
        const std::string request = std::string("SET:NOTIFIER:SETTINGS:") + c.employee + "|555 0101|u@example.com|Blue";
        const RunResult result = runToEnd(as(m_user->uid(), {c.connects, "race", kSocketPath, request, c.execs}));
        EXPECT_EQ(result.output, c.applied ? "1" : "");
        EXPECT_EQ(options().find(std::string("user.employeeId=") + c.employee) != std::string::npos, c.applied)
            << options();
    }
    EXPECT_NE(logSinceStart().find("received socket command from unauthorized peer!"), std::string::npos);
    EXPECT_EQ(stopDaemon(), 0);
}

// A paste incident of the first console user: its push and its line carry
// the match masked; after a switch of console user the next user lists
// none of it, and the first user, no longer at the console, is refused.
TEST_F(PeerAttacksE2ETest, ASecondConsoleUserSeesNoneOfTheFirstUsersIncidents) {
    NotifierListener pushes(notifierSocket(m_user->uid()), m_user->uid());
    ASSERT_TRUE(pushes.start());
    writeOptions(serverOptions("filter_ql=28,29\n"));
    startWithPolicies(map({{"Paste", pastePolicy()}}), "PI1", "Paste");
    if (HasFatalFailure()) return;

    const uint32_t first = m_user->uid();
    EXPECT_EQ(send("PUT:THREAT_MESSAGE:paste\t1\tcredit-card/visa\t4111111111111111\tPaste\tgedit\t0\tPaste\tFP1\t4242",
                   first),
              "1");
    std::string pushed;
    ASSERT_TRUE(eventually([&] { return !(pushed = pushes.lastMessage("policyIncident\t")).empty(); }))
        << logSinceStart();
    const std::vector<std::string> fields = splitFields(pushed);
    ASSERT_EQ(fields.size(), 10u) << pushed;
    EXPECT_EQ(fields[9], "411111XXXXXXXXXX");
    EXPECT_EQ(send("GET:POLICYINCIDENTS:4242", first), pushed.substr(15) + "\n");

    switchConsoleUser();
    if (HasFatalFailure()) return;
    EXPECT_EQ(send("GET:POLICYINCIDENTS:4242", m_next->uid()), "");
    EXPECT_EQ(send("GET:POLICYINCIDENTS:4242", first), "");
    // The next user's own paste is that user's alone.
    EXPECT_EQ(
        send("PUT:THREAT_MESSAGE:paste\t1\tssn/us\t015-29-6379\tPaste\tgedit\t0\tPaste\tFP2\t4243", m_next->uid()),
        "1");
    const std::string listed = send("GET:POLICYINCIDENTS:4243", m_next->uid());
    EXPECT_EQ(splitFields(listed, '\n').size(), 2u) << listed;  // one line and the end
    EXPECT_NE(listed.find("\tFP2\tPaste\tXXXXXXX6379\n"), std::string::npos) << listed;
    EXPECT_EQ(stopDaemon(), 0);
    expectNotLogged({"4111111111111111", "015-29-6379"});
}

// A package upgrade renames a new notifier over the file that running
// notifiers were started from: their "/proc/<pid>/exe" then reads the path
// and " (deleted)". They are still answered. A program started from another
// path, a notifier file that its user or anyone could write, and a file
// named "kvx-client (deleted)" are not.
TEST_F(PeerAttacksE2ETest, ANotifierStartedBeforeItsFileWasReplacedIsStillAnswered) {
    writeOptions(serverOptions());
    serve();
    startDaemon();
    const uint32_t user = m_user->uid();
    // The probe at `path` with that owner and mode, renamed into place.
    auto place = [](const std::string& path, uint32_t owner, mode_t mode) {
        const std::string part = path + ".new";
        return copyExecutable(KVX_PROBE_BINARY, part) && chown(part.c_str(), owner, owner) == 0 &&
               chmod(part.c_str(), mode) == 0 && rename(part.c_str(), path.c_str()) == 0;
    };
    const std::string named = std::string(kNotifierPath) + " (deleted)";
    struct Case {
        const char* what;
        std::string path;
        uint32_t owner;
        mode_t mode;
        bool replaced;
        bool answered;
    } cases[] = {
        {"the notifier", kNotifierPath, 0, 0755, true, true},
        {"another program", kOtherPath, 0, 0755, true, false},
        {"a notifier file of the user", kNotifierPath, user, 0755, true, false},
        {"a notifier file anyone can write", kNotifierPath, 0, 0757, true, false},
        {"a file of that name", named, 0, 0755, false, false},
        {"the notifier again", kNotifierPath, 0, 0755, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(place(c.path, c.owner, c.mode));
        Child notifier;
        ASSERT_TRUE(notifier.start(as(user, {c.path, "send", kSocketPath, "GET:SYSTEMINFO", "--on-line"})));
        const std::string link = "/proc/" + std::to_string(notifier.pid()) + "/exe";
        ASSERT_TRUE(eventually([&] {
            char text[PATH_MAX];
            const ssize_t n = readlink(link.c_str(), text, sizeof(text));
            return n > 0 && std::string(text, static_cast<size_t>(n)) == c.path;
        }));
        if (c.replaced) {
            ASSERT_TRUE(place(c.path, 0, 0755));
        }
        ASSERT_TRUE(notifier.writeLine(""));
        const std::string reply = notifier.readAll();
        notifier.wait();
        EXPECT_EQ(reply.compare(0, 15, "last_connected\t") == 0, c.answered) << reply;
    }
    EXPECT_NE(logSinceStart().find("peer: "), std::string::npos);
    EXPECT_EQ(stopDaemon(), 0);
}

// 45 idle connections of "nobody" (which the daemon refuses, and closes at
// once) hold up no request of the console user's notifier.
TEST_F(PeerAttacksE2ETest, IdleConnectionsOfAnotherUserDelayNoNotifierRequest) {
    writeOptions(serverOptions());
    serve();
    startDaemon();
    Child holder;
    ASSERT_TRUE(holder.start(as(kNobody, {kOtherPath, "hold", kSocketPath, "45"})));
    // All 45 connect when the daemon closes them at once; a daemon that
    // keeps them lets in what its slots and backlog take.
    const std::string connected = holder.readLine();
    ASSERT_EQ(connected.compare(0, 10, "connected "), 0) << connected;
    const int held = std::stoi(connected.substr(10));
    EXPECT_EQ(held, 45);
    ASSERT_GE(held, 32);

    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const RunResult result =
            runToEnd(as(m_user->uid(), {kNotifierPath, "send", kSocketPath, "GET:SYSTEMINFO", "--elapsed"}));
        const size_t mark = result.output.rfind("\nelapsed_ms ");
        ASSERT_NE(mark, std::string::npos) << result.output;
        EXPECT_EQ(result.output.compare(0, 15, "last_connected\t"), 0) << result.output;
        // Connections that held the slots would delay it by their 10 s
        // idle time-out; half of that tells the two apart on a loaded machine.
        EXPECT_LT(std::stol(result.output.substr(mark + 12)), 5000);
    }
    EXPECT_TRUE(eventually([&] {
        holder.writeLine("");
        return holder.readLine() == std::to_string(held);
    })) << "refused connections stay open";
    holder.closeInput();
    EXPECT_EQ(stopDaemon(), 0);
}

// 3,000 refused requests of "nobody" add at most 64 KiB to the log: the
// refusals are logged once a minute per uid, with a count of the others.
TEST_F(PeerAttacksE2ETest, ThreeThousandRefusalsAddLittleToTheLog) {
    writeOptions(serverOptions());
    serve();
    startDaemon();
    const size_t before = log().size();
    const RunResult result = runToEnd(as(kNobody, {kOtherPath, "spam", kSocketPath, "3000", "GET:SYSTEMINFO"}));
    EXPECT_EQ(result.output, "done\n");
    // The daemon still answers the notifier.
    EXPECT_EQ(send("GET:SYSTEMINFO", m_user->uid()).compare(0, 15, "last_connected\t"), 0);
    const std::string added = log().substr(before);
    EXPECT_LE(added.size(), 64u * 1024) << added.substr(0, 4096);
    EXPECT_NE(added.find("peer: "), std::string::npos) << added;
    EXPECT_NE(added.find("received socket command from unauthorized peer!"), std::string::npos);
    EXPECT_EQ(stopDaemon(), 0);
}

// The clipboard scan, a paste incident listed and justified, the user's
// settings and a network-DLP mail, each with values of its own: none of
// them reaches the log (the notifier has no push socket, so every pushed
// message fails and is logged as failed).
TEST_F(PeerAttacksE2ETest, NoMatchUserTextOrPersonalFieldIsLogged) {
    writeOptions(serverOptions("filter_ql=28,29,43,48\nnetdlp.enable=1\n"));
    std::vector<reply::Node> apps;
    for (const char* app : {"firefox", "Outlook"}) apps.push_back(map({{"code", text(app)}, {"channel", text("2")}}));
    const reply::Node cards = reply::policy(
        {{"policy-action", text("1")},
         {"control-clipboard", text("1")},
         {"app-list-channel", reply::list(apps)},
         {"content", map({{"ssn", map({{"us", text("1")}})}, {"credit-card", map({{"visa", text("1")}})}})}});
    startWithPolicies(map({{"Cards", cards}, {"Paste", pastePolicy()}}), "LG1", "Paste");
    if (HasFatalFailure()) return;
    const uint32_t user = m_user->uid();

    // Clipboard.
    const std::string clip = "my card 4111111111111111 and ssn 015-29-6379";
    const std::string scanned = send(
        "\\nappName: KVXCbAgent\\nformat: UTF8_STRING\\nsize: " + std::to_string(clip.size()) + "\\n" + clip, user);
    EXPECT_EQ(scanned.compare(0, 6, "block\t"), 0) << scanned;
    // A paste incident, its list and its justification.
    EXPECT_EQ(send("PUT:THREAT_MESSAGE:paste\t1\tcredit-card/visa\t4111111111111111\tPaste\tgedit\t0\tPaste\tFP9\t4242",
                   user),
              "1");
    const std::vector<std::string> line = splitFields(send("GET:POLICYINCIDENTS:4242", user));
    ASSERT_EQ(line.size(), 9u);
    EXPECT_EQ(send("PUT:BUSINESS_JUSTIFICATION:" + line[3] + "\tgedit\tPaste\tQuarterly payroll for Zanzibar\n", user),
              "OK\t" + line[3] + "\tgedit\tPaste");
    // The user's settings.
    EXPECT_EQ(send("SET:NOTIFIER:SETTINGS:EMP-7731|555 0188|casey@example.org|Teal Squadron", user), "1");
    // A mail through the interception proxy.
    std::ifstream in(std::string(KVX_SOURCE_DIR) + "/tests/data/netdlp/owa_createitem.http", std::ios::binary);
    std::stringstream owa;
    owa << in.rdbuf();
    std::string mail =
        "netdlp auth_req\r\nX-KVX-TransferInfo: {\"http_host\":\"outlook.office.com\",\"http_method\":\"POST\","
        "\"http_uri\":\"/EWS/Exchange.asmx\",\"lproc\":{\"exec_path\":\"/opt/o/Outlook\"}}\r\n" +
        owa.str();
    std::string escaped;
    for (char c : mail) escaped += c == '\\' ? "\\\\" : c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    EXPECT_NE(runToEnd({kProxyPath, "send", kSocketPath, escaped}).output, "");
    EXPECT_TRUE(waitForLog("Replied: ", m_logStart));
    // The incident's notice is tried on the notifier queue's thread.
    EXPECT_TRUE(waitForLog("failed to send notification: 'policyIncident..., ", m_logStart));
    EXPECT_EQ(stopDaemon(), 0);

    const std::string text = log();
    EXPECT_NE(text.find("Option: user.phone changed to: (set)"), std::string::npos);
    EXPECT_NE(text.find("Received business justification from notifier: '30 bytes'"), std::string::npos);
    expectNotLogged({"4111111111111111", "015-29-6379", "Quarterly payroll", "555 0188", "casey@example.org",
                     "EMP-7731", "Teal Squadron", "alice@example.org", "bob@example.org", "carol@example.org",
                     "4417 1234 5678 9113", "card for the booking", "belongs to Alice"});
}

// The console user's own listener at the notifier's socket takes every
// pushed message and then sends one byte every 5 s, never closing. Each
// paste incident of the user pushes one more message to it; meanwhile
// every request of root and every upload of the interception proxy is
// answered before the listener's first 5-second byte could have let a
// message go, and the daemon stops.
TEST_F(PeerAttacksE2ETest, TricklingNotifierHoldsUpNoRequest) {
    writeOptions(serverOptions("filter_ql=28,29\nnetdlp.enable=1\n"));
    startWithPolicies(map({{"NetCard", cardPolicy()}, {"Paste", pastePolicy()}}), "TR1", "Paste");
    if (HasFatalFailure()) return;
    const uint32_t user = m_user->uid();
    Child listener;
    ASSERT_TRUE(listener.start(as(user, {kNotifierPath, "trickle", notifierSocket(user)})));
    ASSERT_EQ(listener.readLine(), "ready");

    const std::string upload =
        probeText(proxyRequestText(info("upload.example", "/upload", "/usr/lib/firefox/firefox"),
                                   {"Content-Type: text/plain"}, "Account 4417 1234 5678 9113 of Alice."));
    // The reply before the probe's "\nelapsed_ms N", and N (-1 without one).
    auto split = [](const std::string& output) {
        const size_t mark = output.rfind("\nelapsed_ms ");
        if (mark == std::string::npos) return std::make_pair(output, -1L);
        return std::make_pair(output.substr(0, mark), std::stol(output.substr(mark + 12)));
    };
    const long kBoundMs = 5000;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        Child paste;
        ASSERT_TRUE(paste.start(as(user, {kNotifierPath, "send", kSocketPath,
                                          "PUT:THREAT_MESSAGE:paste\\t1\\tcredit-card/visa\\t4111111111111111\\tPaste"
                                          "\\tgedit\\t0\\tPaste\\tTR" +
                                              std::to_string(i) + "\\t4242"})));
        // Its message reached the listener.
        ASSERT_EQ(listener.readLine(), "accepted");

        const auto root = split(runToEnd({kNotifierPath, "send", kSocketPath, "GET:SYSTEMINFO", "--elapsed"}).output);
        EXPECT_EQ(root.first.compare(0, 15, "last_connected\t"), 0) << root.first;
        ASSERT_GE(root.second, 0) << "root request unanswered";
        ASSERT_LT(root.second, kBoundMs);

        const auto proxy = split(runToEnd({kProxyPath, "send", kSocketPath, upload, "--elapsed"}).output);
        EXPECT_EQ(proxy.first, kBlock);
        ASSERT_GE(proxy.second, 0) << "upload unanswered";
        ASSERT_LT(proxy.second, kBoundMs);

        EXPECT_EQ(paste.readAll(), "1");
    }
    // A message given up each second, logged once a minute (the test takes
    // well under two).
    const size_t reports = countOf(logSinceStart(), "did not take '");
    EXPECT_GE(reports, 1u);
    EXPECT_LE(reports, 2u);
    EXPECT_EQ(stopDaemon(), 0);
}

// 300 threat messages of 1 MB from the console user's notifier, the
// database folder on a 16 MiB file system: the database grows by at most
// 4 MiB and the daemon's peak resident size by at most 64 MiB. What is
// stored is cut to a notification's size. The bound of users' events (4 KiB
// here, about ten stored messages) is passed within the first burst of 20
// the rate lets through, whatever the sender's speed: the refusals are
// logged.
TEST_F(PeerAttacksE2ETest, ThreatMessagesOfAMegabyteFillNeitherTheDiskNorTheMemory) {
    const char kDataFolder[] = "/var/opt/quorvex/kvx-client";
    makeFolders(kDataFolder, 0700);
    ASSERT_EQ(mount("tmpfs", kDataFolder, "tmpfs", 0, "size=16m,mode=0700"), 0) << strerror(errno);
    struct Unmount {
        const char* path;
        ~Unmount() { umount2(path, MNT_DETACH); }
    } unmount{kDataFolder};
    writeOptions("filter_ql=28,29\nuser_events_max_kb=4\n");
    {
        NoAsanQuarantine noQuarantine;
        startDaemon();
    }
    const uint32_t user = m_user->uid();
    // The first one makes the database's pages and the daemon's buffers.
    const std::string message = "PUT:THREAT_MESSAGE:clipboard\t1\tssn/us\tXXXXXXX6379\tClipboard\tgedit\t0\t";
    EXPECT_EQ(send(message + "PII", user), "1");
    const uint64_t usedBefore = usedBytes(kDataFolder);
    const long peakBefore = peakKb(m_daemon->pid());
    ASSERT_GT(peakBefore, 0);

    const RunResult result =
        runToEnd(as(user, {kNotifierPath, "spam", kSocketPath, "300", message, "--size", "1000000", "--fill", "P"}));
    EXPECT_EQ(result.output, "done\n");
    EXPECT_EQ(send("GET:SYSTEMINFO", user).compare(0, 15, "last_connected\t"), 0);
    const uint64_t grown = usedBytes(kDataFolder) - usedBefore;
    EXPECT_LE(grown, 4u * 1024 * 1024) << grown << " bytes";
    const long peakAfter = peakKb(m_daemon->pid());
    EXPECT_LE(peakAfter - peakBefore, 64 * 1024) << "VmHWM " << peakBefore << " kB -> " << peakAfter << " kB";
    // The policy name of the messages, cut (once the events worker has
    // stored them: no server takes them away).
    const std::string longest = std::to_string(std::string("ssn/us|XXXXXXX6379|gedit||").size() + 256);
    std::string stored;
    EXPECT_TRUE(eventually([&] {
        return (stored = sqliteQuery(kDatabasePath,
                                     "select max(length(file_type)) from events_log where event_type = 29")) == longest;
    })) << stored;
    EXPECT_NE(logSinceStart().find("threat message of uid: " + std::to_string(user) + " refused"), std::string::npos)
        << logSinceStart().substr(0, 4096);
    EXPECT_EQ(stopDaemon(), 0);
}

// 100 notifier starts of the console user, as fast as they go, and one more
// once the server was asked: one full re-provisioning reaches the server,
// the others are folded into the next one, due a minute later; a folded
// start still has the notifier fetch the rights and settings.
TEST_F(PeerAttacksE2ETest, NotifierStartsReprovisionAtMostOnceAMinute) {
    NotifierListener pushes(notifierSocket(m_user->uid()), m_user->uid());
    ASSERT_TRUE(pushes.start());
    writeOptions(serverOptions());
    serve({R"({"soap_method": "Reprovision", "reply": {"soap": {"method": "Reprovision", "items":
               {"SettingsResponse": {"refreshinterval": "15"}}}}})"});
    startDaemon();
    ASSERT_TRUE(waitForRequests("Ping", 1)) << logSinceStart();
    const RunResult result =
        runToEnd(as(m_user->uid(), {kNotifierPath, "spam", kSocketPath, "100", "PUT:NOTIFIER_START:1"}));
    EXPECT_EQ(result.output, "done\n");
    ASSERT_TRUE(waitForRequests("Reprovision", 1)) << logSinceStart();
    const auto rightsAsked = [&] {
        size_t n = 0;
        for (const std::string& message : pushes.messages()) n += message.compare(0, 14, "sie_get_rights") == 0;
        return n;
    };
    const size_t asked = rightsAsked();
    EXPECT_EQ(send("PUT:NOTIFIER_START:1", m_user->uid()), "1");
    EXPECT_TRUE(eventually([&] { return rightsAsked() > asked; })) << logSinceStart();
    // Settled: two more pings after the last start was answered.
    const size_t pings = requests("Ping").size();
    ASSERT_TRUE(waitForRequests("Ping", pings + 2)) << logSinceStart();
    const size_t reprovisions = requests("Reprovision").size();
    EXPECT_GE(reprovisions, 1u);
    EXPECT_LE(reprovisions, 2u);
    const std::string log = logSinceStart();
    EXPECT_NE(log.find("folded into the next one"), std::string::npos);
    EXPECT_EQ(log.find("Reprovision failed."), std::string::npos) << log;
    EXPECT_EQ(stopDaemon(), 0);
}
