// kvx-client's guards against the built daemon with a policy from the mock
// management server: the user copies with xclip on the session's display,
// the daemon scans what the notifier sends and records its findings.

#include <gtest/gtest.h>

#include <signal.h>

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QTest>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "NotifierTest.h"
#include "TestUtil.h"
#include "db/SqliteCli.h"
#include "notifier/Application.h"
#include "notifier/CardPolicy.h"
#include "notifier/NotifierAssembly.h"
#include "notifier/OfflineAuthorizationDialog.h"
#include "notifier/PasteActions.h"
#include "notifier/PolicyIncidentDialog.h"
#include "notifier/PolicyIncidentWidget.h"
#include "notifier/SystemTrayIcon.h"

using namespace kvx::test;

namespace {

const char kCopied[] = "/var/tmp/kvx-client/copied";
const char kPasted[] = "/var/tmp/kvx-client/pasted";
// The request excerpt the daemon logs for a text piece.
const char kTextScan[] = "_appName: KVXCbAgent_format: text/plain";

std::string sha256(const std::string& data) {
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256).toHex().toStdString();
}

class ClipboardGuardE2ETest : public NotifierServerTest {
protected:
    std::string daemonOptions() const override {
        return serverOptions("filter_ql=28,29\nclipboardMonitoring=1\nprintScreenMonitoring=1\n");
    }
    bool startsDaemonInSetUp() const override { return false; }

    // Serves `policy` (none when empty), starts the daemon and the notifier.
    void start(const std::string& policy, const std::string& action) {
        serve(policy.empty() ? std::vector<std::string>{}
                             : std::vector<std::string>{reply::pingRule(m_policyReply(policy, action))});
        startDaemon();
        if (!policy.empty()) {
            waitForPolicy(policy);
            if (HasFatalFailure()) return;
        }
        if (m_trayHost) {
            ASSERT_TRUE(startTrayHost()) << trayHostState();
        }
        m_notifier = &startNotifier(m_notifierEnvironment);
        ASSERT_TRUE(eventually([&] { return received("GET:USERREMEDIATIONSETTINGS") == 1; })) << logSinceStart();
        waitForGuards();
    }
    // The guards start once the notifier's first reply is handled: copies
    // until one is scanned, then one last probe of its own size, after whose
    // scan no earlier probe is scanned any more (the guard scans one content
    // at a time, the newest).
    void waitForGuards() {
        ASSERT_TRUE(waitForListening());
        const size_t before = received(kTextScan);
        for (int i = 0; i < 600 && received(kTextScan) == before; ++i) {
            copy("probe " + std::to_string(i));
            for (int wait = 0; wait < 10 && received(kTextScan) == before; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ASSERT_GT(received(kTextScan), before) << logSinceStart();
        const size_t from = log().size();
        copy(std::string(777, 'p'));
        // The notifier's header, which holds the size, adds 50 bytes to it.
        ASSERT_TRUE(waitForLog(std::string("Received: '") + kTextScan + "..', 827 bytes", from)) << logSinceStart();
        m_probes = received(kTextScan);
    }
    // Scans since the probes.
    size_t scans() const { return received(kTextScan) - m_probes; }

    // xclip run as the user on the session's display.
    void copy(const std::string& data, const std::string& selection = "clipboard", const std::string& target = "") {
        std::ofstream(kCopied, std::ios::binary | std::ios::trunc) << data;
        chmod(kCopied, 0644);
        std::vector<std::string> argv = {"/usr/bin/xclip", "-selection", selection};
        if (!target.empty()) argv.insert(argv.end(), {"-t", target});
        argv.insert(argv.end(), {"-i", kCopied});
        EXPECT_EQ(runAsUser(argv)->wait(), 0);
    }
    std::string paste(const std::string& selection = "clipboard", const std::string& target = "") {
        unlink(kPasted);
        std::vector<std::string> argv = {"/usr/bin/xclip", "-selection", selection, "-o"};
        if (!target.empty()) argv.insert(argv.end(), {"-t", target});
        const int status = runAsUser(argv, {}, kPasted)->wait();
        return status == 0 ? readFile(kPasted) : std::string();
    }
    std::string events() {
        return sqliteCli(kDatabasePath, "select event_type, file_name, file_type, file_hash from events_log");
    }

    size_t m_probes = 0;
    bool m_trayHost = false;
    std::function<reply::Node(const std::string&, const std::string&)> m_policyReply =
        [](const std::string& name, const std::string& action) { return cardPolicyReply(name, action); };
    std::vector<std::string> m_notifierEnvironment;
    BackgroundProcess* m_notifier = nullptr;
};

TEST_F(ClipboardGuardE2ETest, ACardNumberIsBlockedEverywhereAndRecordedWithItsHash) {
    const std::string card = testCardNumber();
    ASSERT_EQ(card.size(), 16u);
    start("Cards", "1");
    copy("primary words", "primary");
    const std::string content = "pay with " + card + " today";
    copy(content);
    ASSERT_TRUE(eventually([&] { return paste().empty(); })) << logSinceStart();
    EXPECT_EQ(paste("primary"), "");
    // The event carries the SHA-256 of the scanned bytes, the notifier's
    // fingerprint of the content: in the events log, or in the upload that
    // takes it from there.
    const std::string hash = sha256(content);
    EXPECT_TRUE(eventually([&] {
        const std::string rows = events();
        return (rows.find("29|Clipboard|") == 0 && rows.find("|" + hash) != std::string::npos) ||
               this->uploaded(29, "<m:FileHash>" + hash + "</m:FileHash>");
    })) << events();
    EXPECT_EQ(scans(), 1u);
    EXPECT_TRUE(waitForLog("blocked clipboard of size: " + std::to_string(content.size()), m_logStart))
        << logSinceStart();
    EXPECT_EQ(logSinceStart().find("unauthorized"), std::string::npos);
}

TEST_F(ClipboardGuardE2ETest, AReportedCardStaysAndImagesAreCleared) {
    const std::string card = testCardNumber();
    ASSERT_EQ(card.size(), 16u);
    // The policy turns on screen-capture control.
    m_policyReply = [](const std::string& name, const std::string& action) {
        return cardPolicyReply(name, action, true);
    };
    start("Watch", "2");
    copy("primary words", "primary");
    const std::string content = "card " + card;
    copy(content);
    // In the events log, or in the upload that takes it from there.
    ASSERT_TRUE(eventually([&] { return recorded(28, "Clipboard|"); })) << events() << logSinceStart();
    EXPECT_EQ(paste(), content);
    EXPECT_EQ(paste("primary"), "primary words");
    EXPECT_EQ(scans(), 1u);
    // "allow" and the six fields (the log shows the reply's start).
    EXPECT_TRUE(waitForLog("bytes: allow\tWatch\tclipboard\tre", m_logStart)) << logSinceStart();

    // Screen-capture control is on: an image goes at once, the text of the
    // selection stays.
    copy(readFile(std::string(KVX_SOURCE_DIR) + "/notifier/resources/otp_background.png"), "clipboard", "image/png");
    EXPECT_TRUE(eventually([&] { return paste("clipboard", "TARGETS").find("image/png") == std::string::npos; }))
        << paste("clipboard", "TARGETS");
    EXPECT_EQ(paste("primary"), "primary words");
    EXPECT_EQ(scans(), 1u);
}

// No policy: the daemon answers nothing, the notifier sends every piece.
TEST_F(ClipboardGuardE2ETest, WithoutAPolicyEveryPieceIsSentAndTheContentStays) {
    start("", "");
    std::string content;
    for (int i = 0; content.size() < 10000; ++i) content += "row " + std::to_string(i) + "\n";
    content.resize(10000);
    copy(content);
    ASSERT_TRUE(eventually([&] { return scans() == 3; })) << logSinceStart();
    const std::string log = logSinceStart();
    // 4096 bytes, then 4096 and 1808 each after the 256 bytes before them,
    // the later two announced in an "overlap: 256" line.
    EXPECT_EQ(missingInOrder(log, {std::string("Received: '") + kTextScan + "..', 4147 bytes",
                                   std::string("Received: '") + kTextScan + "..', 4416 bytes",
                                   std::string("Received: '") + kTextScan + "..', 2128 bytes"}),
              "");
    EXPECT_EQ(paste(), content);
}

// A reported card number in 8 KiB of text, across the boundary of the first
// two pieces (bytes 4090-4105) or inside the bytes the second piece repeats
// (4000-4015), is recorded once each.
TEST_F(ClipboardGuardE2ETest, ACardAcrossOrBeforeAPieceBoundaryIsRecordedOnce) {
    const std::string card = testCardNumber();
    ASSERT_EQ(card.size(), 16u);
    start("Watch", "2");
    for (size_t at : {4090, 4000}) {
        std::string text;
        while (text.size() < 8192) text += "lorem ipsum ";
        text.resize(8192);
        text.replace(at - 1, 18, " " + card + " ");
        const size_t before = scans();
        copy(text);
        ASSERT_TRUE(eventually([&] { return scans() == before + 2; })) << at << logSinceStart();
    }
    // A clean stop stores every event still queued.
    ASSERT_EQ(stopDaemon(), 0);
    const std::string log = logSinceStart();
    size_t added = 0;
    for (size_t at = log.find("Added event of type: 28,"); at != std::string::npos;
         at = log.find("Added event of type: 28,", at + 1))
        ++added;
    EXPECT_EQ(added, 2u) << log;
}

// The whole notifier in a session with a tray (trayer), notifications as
// message boxes and pop-ups for policy incidents.
class TrayGuardE2ETest : public ClipboardGuardE2ETest {
protected:
    TrayGuardE2ETest() {
        m_trayHost = true;
        m_notifierEnvironment = {"XDG_SESSION_TYPE=x11"};
    }
    std::string daemonOptions() const override {
        return serverOptions(
            "filter_ql=28,29\nclipboardMonitoring=1\nmode.tray=1\nshow.messagebox.notifications=1\n"
            "policy_incident.popup=1\n");
    }
    // The context menu of the tray icon, opened with the mouse.
    bool openTrayMenu() {
        std::string id = xdotool({"search", "--onlyvisible", "--class", "trayer"});
        id = id.substr(0, id.find('\n'));
        const std::string geometry = xdotool({"getwindowgeometry", "--shell", id});
        auto value = [&](const std::string& key) {
            const size_t at = geometry.find(key + "=");
            return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + key.size() + 1);
        };
        const int x = value("X"), y = value("Y"), width = value("WIDTH"), height = value("HEIGHT");
        if (x < 0 || width <= 0) return false;
        return !xdotool({"mousemove", std::to_string(x + width - height / 2), std::to_string(y + height / 2), "click",
                         "3", "getmouselocation"})
                    .empty();
    }
};

// A blocked copy: the daemon records event 29 and pushes "cf_threat", which
// the tray shows in its message box. The icon's menu asks for an update.
TEST_F(TrayGuardE2ETest, ABlockedCopyShowsTheThreatBoxAndTheMenuAsksForAnUpdate) {
    const std::string card = testCardNumber();
    ASSERT_EQ(card.size(), 16u);
    start("Cards", "1");
    copy("card " + card);
    ASSERT_TRUE(eventually([&] { return paste().empty(); })) << logSinceStart();
    EXPECT_TRUE(eventually([&] {
        return !xdotool({"search", "--name", "Content Threat Detected"}).empty();
    })) << logSinceStart();
    EXPECT_TRUE(waitForLog("sent notification: 'cf_threat..., ", m_logStart)) << logSinceStart();

    ASSERT_TRUE(openTrayMenu()) << xdotool({"search", "--class", "trayer"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    xdotool({"key", "u"});
    EXPECT_TRUE(eventually([&] { return received("PUT:NOTIFIER_START") == 1; })) << logSinceStart();
}

// SIGTERM while the scan thread sends a long content: the notifier ends the
// event loop, stops its guards, then its channel, and exits 0; again and
// again.
TEST_F(TrayGuardE2ETest, SigtermDuringAClipboardScanEndsTheNotifierCleanly) {
    start("Cards", "1");
    for (int round = 0; round < 3; ++round) {
        if (round > 0) {
            m_notifier = &startNotifier(m_notifierEnvironment);
            waitForGuards();
            if (HasFatalFailure()) return;
        }
        const size_t before = received(kTextScan);
        copy(std::string(400 * 1024 + round * 777, 'a' + round));
        ASSERT_TRUE(eventually([&] { return received(kTextScan) > before; })) << round;
        kill(m_notifier->pid(), SIGTERM);
        const int status = m_notifier->wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << round << ": " << status;
        const std::string output = readFile(notifierOutput());
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
        EXPECT_LT(received(kTextScan) - before, 100u) << "the scan went on to the end";
    }
}

// Paste monitoring on: a policy keeps card numbers out of one application.
class PasteTrayE2ETest : public TrayGuardE2ETest {
protected:
    static constexpr const char* kApp = "kvx_paste_window";
    PasteTrayE2ETest() {
        m_policyReply = [](const std::string& name, const std::string&) { return pastePolicyReply(name, kApp); };
    }
    std::string daemonOptions() const override {
        return serverOptions("filter_ql=28,29\nclipboardMonitoring=2\nmode.tray=1\nshow.messagebox.notifications=1\n");
    }
};

// The copy stays; focusing the application empties the clipboard; Ctrl+V in
// it is reported ("PUT:THREAT_MESSAGE:paste\t1..."), recorded as event 29
// and shown back in the threat box.
TEST_F(PasteTrayE2ETest, ABlockedPasteIsReportedRecordedAndShown) {
    const std::string card = testCardNumber();
    ASSERT_EQ(card.size(), 16u);
    const std::string window = userHome() + "/" + kApp;
    ASSERT_TRUE(copyExecutable(KVX_PASTE_TEST_WINDOW, window));
    start("Pastes", "1");
    Child app;
    std::vector<std::string> argv = {"/usr/bin/setpriv",    "--reuid",        std::to_string(uid()), "--regid",
                                     std::to_string(uid()), "--clear-groups", "/usr/bin/env"};
    for (const std::string& variable : sessionEnvironment()) argv.push_back(variable);
    argv.push_back(window);
    ASSERT_TRUE(app.start(argv));
    ASSERT_EQ(app.readLine().rfind("ready ", 0), 0u);

    const std::string content = "card " + card;
    const size_t before = scans();
    copy(content);
    ASSERT_TRUE(eventually([&] { return scans() > before; })) << logSinceStart();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(paste(), content);
    ASSERT_TRUE(app.writeLine("self"));
    ASSERT_EQ(app.readLine(), "done");
    EXPECT_TRUE(eventually([&] { return paste().empty(); })) << logSinceStart();

    xdotool({"key", "ctrl+v"});
    EXPECT_TRUE(eventually([&] { return received("PUT:THREAT_MESSAGE") == 1; })) << logSinceStart();
    EXPECT_TRUE(eventually([&] { return recorded(29, "Paste"); })) << events();
    EXPECT_TRUE(waitForLog("sent notification: 'cf_threat..., ", m_logStart)) << logSinceStart();
    EXPECT_TRUE(eventually([&] { return !xdotool({"search", "--name", "Content Threat Detected"}).empty(); }));
    app.closeInput();
}

// The client half's card number, and the application it pastes into.
const char kClientPasteCard[] = "KVX_CLIENT_PASTE_CARD";
const char kIncidentApp[] = "kvx_paste_window";

// A policy incident on pastes of card numbers into one application; the
// notifier's objects run in a client half, which plays the focus and Ctrl+V.
class PasteIncidentE2ETest : public NotifierServerTest {
protected:
    std::string daemonOptions() const override {
        return serverOptions("filter_ql=28,29,48,50\nclipboardMonitoring=2\nmode.tray=1\npolicy_incident.popup=1\n");
    }
    bool startsDaemonInSetUp() const override { return false; }
};

// A justification too short to be sent leaves the paste blocked; only the
// one the daemon accepted lifts it (NotifierClient.JustifiesABlockedPaste).
TEST_F(PasteIncidentE2ETest, ATooShortJustificationKeepsThePasteBlocked) {
    const std::string card = testCardNumber();
    ASSERT_EQ(card.size(), 16u);
    serve({reply::pingRule(pastePolicyReply("Pastes", kIncidentApp, "4"))});
    startDaemon();
    waitForPolicy("Pastes");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(runClient(kNotifierPath, "JustifiesABlockedPaste",
                          {std::string(kClientPasteCard) + "=" + card, "XDG_SESSION_TYPE=x11"}))
        << logSinceStart();
    EXPECT_EQ(received("PUT:THREAT_MESSAGE"), 1u) << logSinceStart();
    EXPECT_EQ(received("PUT:BUSINESS_JUSTIFICATION"), 1u) << logSinceStart();
}

// Run by PasteIncidentE2ETest from a copy of this binary, as the console user.
TEST(NotifierClient, JustifiesABlockedPaste) {
    using namespace kvx::notifier;
    const char* card = getenv(kClientPasteCard);
    if (!card) GTEST_SKIP() << "started by PasteIncidentE2ETest only";
    InitApplicationInfo();
    NotifierAssembly notifier(nullptr);
    PasteActions& paste = PasteActions::instance();
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString app = QString::fromLatin1(kIncidentApp);
    // Paste monitoring is on once the monitored applications are known.
    ASSERT_TRUE(QTest::qWaitFor([&] { return paste.MonitoredApps().contains(app); }, 60000));

    const QString content = QStringLiteral("card ") + QString::fromLatin1(card);
    clipboard->setText(content);
    // The verdict blocks for the paste policy, which the focus then applies.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return notifier.Tray().LastClipboardThreat().policyName == QStringLiteral("Pastes"); }, 30000));
    EXPECT_EQ(clipboard->text(), content);
    paste.OnApplicationFocused(kIncidentApp);
    EXPECT_EQ(clipboard->text(), QString());
    // Ctrl+V there is reported; the daemon records an incident of this
    // content and application.
    paste.OnPasteKey();
    PolicyIncidentRecord incident;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const PolicyIncidentRecord& record : paste.PolicyIncidents()) {
                if (record.appName != app || record.contentHash.isEmpty()) continue;
                incident = record;
                return true;
            }
            return false;
        },
        60000));
    // Back in the application after a look elsewhere (which gives the
    // content back): whether it goes again.
    auto blockedAgain = [&] {
        paste.OnApplicationFocused("xterm");
        EXPECT_EQ(clipboard->text(), content);
        paste.OnApplicationFocused(kIncidentApp);
        return clipboard->text().isEmpty();
    };

    // "Other" needs 20 characters: 19 are refused before anything is sent.
    PolicyIncidentDialog& popUp = notifier.PopUp();
    popUp.SetPolicyIncident(incident);
    popUp.show();
    PolicyIncidentWidget* widget = popUp.Widget();
    widget->reasonComboBox->setCurrentIndex(2);
    QTest::keyClicks(widget->justificationTextEdit, QStringLiteral("nineteen characters"));
    QTest::mouseClick(widget->authorizeButton, Qt::LeftButton);
    EXPECT_TRUE(widget->justificationErrorLabel->isVisibleTo(widget));
    EXPECT_TRUE(blockedAgain());

    // Accepted by the daemon: the paste goes through.
    widget->justificationTextEdit->clear();
    QTest::keyClicks(widget->justificationTextEdit, QStringLiteral("the customer asked for it"));
    QTest::mouseClick(widget->authorizeButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const PolicyIncidentRecord& record : paste.PolicyIncidents())
                if (record == incident && record.state == 2) return true;
            return false;
        },
        30000));
    EXPECT_FALSE(blockedAgain());
}

}  // namespace
