#include "mac/kvx/app/IpcRequestHandler.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IpcTestSupport.h"
#include "LogCapture.h"
#include "TestUtil.h"
#include "base/KvxContext.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "dlp/cap/policy/config/ConfigTestSupport.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "util/Process.h"

using IpcRequestHandler::RequestKind;
using kvx::test::FakeConsoleUser;
using kvx::test::TempDir;

TEST(IpcRequestHandlerTest, RoutesByPrefix) {
    struct Case {
        std::string request;
        RequestKind kind;
    } cases[] = {
        {"netdlp auth_req\r\nHost: x\r\n\r\nbody", RequestKind::NetDlp},
        {"netdlp auth_req\r\n", RequestKind::NetDlp},
        {"netdlp auth_req\n", RequestKind::Command},
        {"netdlp auth_req", RequestKind::Command},
        {"\nappName: KVXCbAgent\nformat: text\nsize: 3\nabc", RequestKind::Clipboard},
        {"\nappName: KVXCbAgent", RequestKind::Clipboard},
        {"appName: KVXCbAgent\n", RequestKind::Command},
        {"\nappName: KVXCbAgen", RequestKind::Command},
        {"GET:SYSTEMINFO", RequestKind::Command},
        {"", RequestKind::Command},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(IpcRequestHandler::classifyRequest(c.request), c.kind);
    }
}

TEST(IpcRequestHandlerTest, LogExcerpt) {
    struct Case {
        std::string request;
        std::string excerpt;
    } cases[] = {
        {"GET:LISTALL", "GET:LISTALL"},
        {"\nappName: KVXCbAgent\nformat: text\r\nsize: 3\nabc", "_appName: KVXCbAgent_format: text__size"},
        // A clipboard request shows no byte of its content.
        {"\nappName: KVXCbAgent\nformat: \nsize: 3\nabcdef", "_appName: KVXCbAgent_format: _size: 3_"},
        {std::string("PUT:X\0hidden", 12), "PUT:X"},
        // A command shows only its key: no offline-password code.
        {"PUT:OTP:DC:SECRET1:1234::::::", "PUT:OTP"},
        {"GET:POLICYINCIDENTS:1234", "GET:POLICYINCIDENTS"},
        {std::string(60, 'a'), std::string(39, 'a')},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IpcRequestHandler::requestExcerpt(c.request), c.excerpt);
    }
}

TEST(IpcRequestHandlerTest, ClipboardContent) {
    struct Case {
        std::string request;
        std::string content;
    } cases[] = {
        {"\nappName: KVXCbAgent\nformat: text\nsize: 5\nhello", "hello"},
        {"\nappName: KVXCbAgent\nformat: text\nsize: 12\nline 1\nline 2", "line 1\nline 2"},
        {"\nappName: KVXCbAgent\nformat: text\nsize: 0\n", ""},
        // Without "size:" the content starts after the first line feed.
        {"\nappName: KVXCbAgent", "appName: KVXCbAgent"},
        // A "size:" line without its line feed: the content starts there.
        {"\nappName: KVXCbAgent\nsize: 3", "size: 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(IpcRequestHandler::clipboardContent(c.request), c.content);
    }
}

TEST(IpcRequestHandlerTest, PeersAllowedByKind) {
    const std::string notifier = IpcRequestHandler::kNotifierExe;
    const std::string proxy = "/opt/quorvex/bin/kvx_sslsplit";
    struct Case {
        RequestKind kind;
        uid_t uid;
        std::string exe;
        bool consoleUser;
        bool allowed;
    } cases[] = {
        {RequestKind::Command, 1000, notifier, true, true},
        {RequestKind::Command, 0, notifier, false, true},
        {RequestKind::Command, 1001, notifier, false, false},  // another user's notifier
        {RequestKind::Command, 1000, "/usr/bin/socat", true, false},
        {RequestKind::Command, 0, "/usr/bin/socat", false, false},
        {RequestKind::Command, 1000, notifier + " (deleted)", true, false},  // replaced on disk
        {RequestKind::Command, 1000, "/opt/quorvex/bin/kvx-client2", true, false},
        {RequestKind::Clipboard, 1000, notifier, true, true},
        {RequestKind::Clipboard, 1000, "/usr/bin/python3", true, false},
        {RequestKind::NetDlp, 0, proxy, false, true},
        {RequestKind::NetDlp, 1000, proxy, true, false},
        {RequestKind::NetDlp, 0, notifier, false, false},
        {RequestKind::NetDlp, 0, "/usr/bin/curl", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exe + " uid " + std::to_string(c.uid));
        EXPECT_EQ(IpcRequestHandler::isPeerAllowed(c.kind, c.uid, c.exe, c.consoleUser, proxy), c.allowed);
    }
}

// The handler over a real connection: this test program is neither the
// notifier nor the proxy, so it is not admitted and every kind of request is
// refused; the refusal lines come once for the uid, however many refusals.
TEST(IpcRequestHandlerTest, RefusesThisProgramForEveryKind) {
    TempDir dir;
    FakeConsoleUser user(true, getuid());
    KvxContext context(dir.file("settings"), dir.file("data"));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    IpcPeer peer;
    peer.fd = pair[0];
    peer.accepted = kvx::identifyPeer(pair[0]);
    ASSERT_TRUE(peer.accepted.complete);
    kvx::test::LogCapture log;
    EXPECT_FALSE(IpcRequestHandler::admitPeer(peer.accepted, &context));
    for (const char* request :
         {"GET:SYSTEMINFO", "\nappName: KVXCbAgent\nformat: text\nsize: 1\nx", "netdlp auth_req\r\n\r\n"}) {
        SCOPED_TRACE(request);
        std::string reply;
        EXPECT_FALSE(IpcRequestHandler::handlePipeEvent(request, reply, &context, peer));
        EXPECT_EQ(reply, "");
    }
    EXPECT_LE(log.count("received socket command from unauthorized peer!"), 1u);
    EXPECT_FALSE(log.has("Received: "));
    close(pair[0]);
    close(pair[1]);
}

// A request is handled only for the very process accepted: another
// executable, another start time (the pid taken over) or another pid refuses
// it, even where the identity of now would pass.
TEST(IpcRequestHandlerTest, RefusesAPeerThatChangedSinceItWasAccepted) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const kvx::PeerIdentity now = kvx::identifyPeer(pair[0]);
    ASSERT_TRUE(now.complete);
    struct Case {
        const char* name;
        void (*change)(kvx::PeerIdentity&);
        bool same;
    } cases[] = {
        {"unchanged", [](kvx::PeerIdentity&) {}, true},
        {"exe", [](kvx::PeerIdentity& p) { p.exe = "/usr/bin/python3"; }, false},
        {"start time", [](kvx::PeerIdentity& p) { ++p.startTime; }, false},
        {"pid", [](kvx::PeerIdentity& p) { ++p.credentials.pid; }, false},
        {"uid", [](kvx::PeerIdentity& p) { ++p.credentials.uid; }, false},
        {"incomplete", [](kvx::PeerIdentity& p) { p.complete = false; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvx::PeerIdentity accepted = now;
        c.change(accepted);
        EXPECT_EQ(kvx::sameIdentity(accepted, kvx::identifyPeer(pair[0])), c.same);
        IpcPeer peer;
        peer.fd = pair[0];
        peer.accepted = accepted;
        // This program may send nothing at all: refused either way.
        EXPECT_FALSE(IpcRequestHandler::isPeerAuthorized(peer, RequestKind::Command));
    }
    close(pair[0]);
    close(pair[1]);
}

TEST(IpcRequestHandlerTest, LoggedReplyOfAClipboardScanHasNoMatch) {
    struct Case {
        RequestKind kind;
        std::string reply;
        std::string logged;
    } cases[] = {
        {RequestKind::Clipboard, "block\tClip\tclipboard\tblocked\t0\tiban\tGB82 WEST 1234",
         "block\tClip\tclipboard\tblocked\t0\tiban"},
        {RequestKind::Clipboard, "block\t\t\tblocked\t0\tiban\tGB82\tWEST", "block\t\t\tblocked\t0\tiban"},
        {RequestKind::Clipboard, "allow", "allow"},
        {RequestKind::Command, "OK\ta\tb\tc\td\te\tf", "OK\ta\tb\tc\td\te\tf"},
    };
    for (const Case& c : cases) EXPECT_EQ(IpcRequestHandler::replyForLog(c.kind, c.reply), c.logged);
}

TEST(IpcRequestHandlerTest, ClipboardWithoutPoliciesGetsAnEmptyReply) {
    TempDir dir;
    KvxContext context(dir.file("settings"), dir.file("data"));
    std::string reply = "old";
    EXPECT_TRUE(IpcRequestHandler::executeKVXCbAgentCommand("\nappName: KVXCbAgent\nformat: text\nsize: 3\nabc", reply,
                                                            context.scannerConfig));
    EXPECT_EQ(reply, "");
}

// The network-DLP event queue is made when the socket comes up, once, and
// survives the socket's end.
TEST(IpcRequestHandlerTest, SocketHooksOwnTheNetworkDlpQueue) {
    TempDir dir;
    KvxContext context(dir.file("settings"), dir.file("data"));
    EXPECT_EQ(context.netdlpEventQueue.load(), nullptr);
    EXPECT_TRUE(IpcRequestHandler::ipcServerInitialized("/x", &context));
    kvx::NetdlpEventQueue* queue = context.netdlpEventQueue.load();
    ASSERT_NE(queue, nullptr);
    EXPECT_TRUE(IpcRequestHandler::ipcServerFinished("/x", &context));
    EXPECT_TRUE(IpcRequestHandler::ipcServerInitialized("/x", &context));
    EXPECT_EQ(context.netdlpEventQueue.load(), queue);
}

namespace {

// A Luhn-valid Visa number.
const char kCard[] = "4556737586899129";

std::mutex g_reportedLock;
std::vector<std::string> g_reported;  // the matches the agent was told of

int recordReported(cf::ScanContext*, uint32_t, const char*, const char* match, uint32_t length, const char*, bool,
                   const char*, void*, bool, void*, const cf::MatchLocation*,
                   const std::vector<cf::ContextMatchItem>*) {
    std::lock_guard<std::mutex> lock(g_reportedLock);
    g_reported.emplace_back(match, length);
    return 1;
}

class ReportingServices : public kvx::test::FakeServices {
public:
    using FakeServices::FakeServices;
    void* getScanResultCallback() override { return reinterpret_cast<void*>(&recordReported); }
};

// A policy that reports Visa numbers copied to the clipboard.
class ClipboardPiecesTest : public ::testing::Test {
protected:
    ClipboardPiecesTest() : options(dir.path(), dir.path()), services(options), config(&services) {
        ScannerConfig::Hooks hooks;
        hooks.startScanCache = [] {};
        hooks.makeSevenZipProxy = [] {};
        config.setHooks(hooks);
        using reply::map;
        using reply::text;
        const std::string path = dir.file("reply.XML");
        std::ofstream(path) << reply::document(reply::contentReply(
            map({{"Cards", reply::policy({{"policy-action", text("2")},
                                          {"control-clipboard", text("1")},
                                          {"content", map({{"credit-card", map({{"visa", text("2")}})}})}})}})));
        EXPECT_TRUE(config.loadConfig(path, false, nullptr));
        std::lock_guard<std::mutex> lock(g_reportedLock);
        g_reported.clear();
    }

    static std::string request(const std::string& piece, size_t overlap) {
        std::string header = "\nappName: KVXCbAgent\nformat: text/plain";
        if (overlap > 0) header += "\noverlap: " + std::to_string(overlap);
        return header + "\nsize: " + std::to_string(piece.size()) + "\n" + piece;
    }
    // `text` in the notifier's pieces: 4096 bytes of its own each, every
    // piece after the first led by the last 256 bytes of the one before.
    std::vector<std::string> scanInPieces(const std::string& text) {
        std::vector<std::string> verdicts;
        for (size_t at = 0; at < text.size(); at += 4096) {
            const size_t overlap = std::min<size_t>(at, 256);
            std::string reply;
            EXPECT_TRUE(IpcRequestHandler::executeKVXCbAgentCommand(
                request(text.substr(at - overlap, 4096 + overlap), overlap), reply, config));
            verdicts.push_back(reply.substr(0, reply.find('\t')));
        }
        return verdicts;
    }
    std::vector<std::string> reported() {
        std::lock_guard<std::mutex> lock(g_reportedLock);
        return g_reported;
    }

    kvx::test::TempDir dir;
    OptionsStore options;
    ReportingServices services;
    ScannerConfig config;
};

// Filler words with the card number written at byte `at`, a blank on
// either side.
std::string textWithCardAt(size_t size, size_t at) {
    std::string text;
    while (text.size() < size) text += "lorem ipsum ";
    text.resize(size);
    text.replace(at - 1, 18, std::string(" ") + kCard + " ");
    return text;
}

}  // namespace

// One card number in 8 KiB of text, wherever it lies against the piece
// boundary at 4096 and the repeated bytes before it, is reported once.
TEST_F(ClipboardPiecesTest, ACardAnywhereInTheTextIsReportedOnce) {
    const struct {
        const char* where;
        size_t at;
    } cases[] = {
        {"in the first piece alone", 100},      {"ending in the repeated bytes", 3830},
        {"wholly in the repeated bytes", 4000}, {"across the boundary", 4090},
        {"right after the boundary", 4097},     {"at the end of the text", 8175},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        {
            std::lock_guard<std::mutex> lock(g_reportedLock);
            g_reported.clear();
        }
        const std::string text = textWithCardAt(8192, c.at);
        const std::vector<std::string> verdicts = scanInPieces(text);
        EXPECT_EQ(verdicts, (std::vector<std::string>{"allow", "allow"}));
        EXPECT_EQ(reported(), std::vector<std::string>{kCard});
    }
}

// The repeated bytes are taken as announced, up to 256: a hit wholly inside
// them is not reported again, one that reaches past them is, and a larger
// announcement is not honoured at all.
TEST_F(ClipboardPiecesTest, OnlyHitsWhollyInsideTheAnnouncedBytesAreLeftOut) {
    const std::string piece = "xx " + std::string(kCard) + " " + std::string(300, 'y');
    const struct {
        size_t overlap;
        size_t reports;
    } cases[] = {{0, 1}, {18, 1}, {19, 0}, {256, 0}, {257, 1}, {100000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.overlap);
        {
            std::lock_guard<std::mutex> lock(g_reportedLock);
            g_reported.clear();
        }
        std::string reply;
        ASSERT_TRUE(IpcRequestHandler::executeKVXCbAgentCommand(request(piece, c.overlap), reply, config));
        EXPECT_EQ(reply.substr(0, reply.find('\t')), "allow");
        EXPECT_EQ(reported().size(), c.reports);
    }
    // Only the header announces: the same words inside the content do not.
    std::string reply;
    ASSERT_TRUE(IpcRequestHandler::executeKVXCbAgentCommand(
        "\nappName: KVXCbAgent\nformat: text/plain\nsize: 30\n\noverlap: 256\n" + std::string(kCard), reply, config));
    EXPECT_EQ(reported().size(), 2u);
}
