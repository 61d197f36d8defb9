// The clipboard guard on the run's Xvfb: content copied by xclip (another X
// client) or by this process, scanned through the real channel against a
// scripted daemon; what xclip reads back afterwards.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <memory>
#include <unordered_map>

#include "TestUtil.h"
#include "notifier/ClipboardMonitor.h"
#include "notifier/CommunicationThread.h"
#include "notifier/PasteActions.h"
#include "notifier/X11TestSupport.h"

using namespace kvx::test;
using kvx::notifier::ClipboardMonitor;
using kvx::notifier::CommunicationThread;
using kvx::notifier::PasteActions;

namespace {

std::string sha256(const std::string& data) {
    return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256).toHex().toStdString();
}

class ClipboardGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveX11() || !haveXclip()) GTEST_SKIP() << "no Xvfb or xclip";
        qRegisterMetaType<ThreatMessage>("ThreatMessage");
        m_daemon = std::make_unique<VerdictDaemon>(m_dir.file("daemon.sock"));
        ASSERT_TRUE(m_daemon->ok());
        m_channel = std::make_unique<CommunicationThread>(QString::fromStdString(m_dir.file("daemon.sock")));
        m_monitor = std::make_unique<ClipboardMonitor>(QGuiApplication::clipboard(), &m_paste);
        m_monitor->SetCommunicationThread(m_channel.get());
        m_monitor->StartScanThread();
        QObject::connect(m_monitor.get(), &ClipboardMonitor::SetLastClipboard, &m_context,
                         [this](ThreatMessage message) { m_threats.push_back(message); });
        m_monitor->StartMonitoring(false);
    }
    void TearDown() override {
        m_monitor.reset();
        m_channel.reset();
        m_daemon.reset();
    }

    // Copies a marker and waits until it is the `n`th scan: every copy before
    // it that was to be scanned has been by then.
    void markerIsScan(size_t n) {
        const QByteArray marker = "marker " + QByteArray::number(++m_markers);
        ASSERT_TRUE(xclipCopy(marker));
        ASSERT_TRUE(m_daemon->waitForScans(n)) << m_daemon->scans().size();
        EXPECT_EQ(m_daemon->scans().size(), n);
        EXPECT_EQ(m_daemon->scans()[n - 1].piece, marker.toStdString());
    }

    TempDir m_dir;
    PasteActions m_paste;
    QObject m_context;
    std::vector<ThreatMessage> m_threats;
    std::unique_ptr<VerdictDaemon> m_daemon;
    std::unique_ptr<CommunicationThread> m_channel;
    std::unique_ptr<ClipboardMonitor> m_monitor;
    int m_markers = 0;
};

// What is sent for each kind of content, and that allowed content stays.
TEST_F(ClipboardGuardTest, EachTextIsSentInPiecesImagesAndFilesNever) {
    const std::string tenThousand = [] {
        std::string s;
        for (int i = 0; s.size() < 10000; ++i) s += "line " + std::to_string(i) + "\n";
        return s.substr(0, 10000);
    }();
    struct Case {
        const char* name;
        QByteArray data;
        QString target;  // xclip's; empty: this process sets text and HTML
        std::vector<std::string> sizes;
        std::string format;
    };
    const std::vector<Case> cases = {
        {"text", "plain words", QString(), {"11"}, "text/plain"},
        {"html only", "<b>bold</b>", QStringLiteral("text/html"), {"11"}, "text/html"},
        {"text and html", "both", QStringLiteral("-"), {"4"}, "text/plain"},
        {"accented",
         "Gr\xc3\xbc\xc3\x9f"
         "e caf\xc3\xa9",
         QString(),
         {"13"},
         "text/plain"},
        // Each piece after the first begins with the previous one's last 256 bytes.
        {"10,000 bytes", QByteArray::fromStdString(tenThousand), QString(), {"4096", "4352", "2064"}, "text/plain"},
        {"image", pngBytes(), QStringLiteral("image/png"), {}, ""},
        {"file list", "file:///tmp/report.txt\n", QStringLiteral("text/uri-list"), {}, ""},
    };
    ASSERT_TRUE(xclipCopy("primary words", QStringLiteral("primary")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = m_daemon->scans().size();
        if (c.target == QStringLiteral("-")) {
            auto* both = new QMimeData;
            both->setText(QString::fromUtf8(c.data));
            both->setHtml(QStringLiteral("<i>both</i>"));
            QGuiApplication::clipboard()->setMimeData(both);
        } else {
            ASSERT_TRUE(xclipCopy(c.data, QStringLiteral("clipboard"), c.target));
        }
        // A copy replaced before the guard read it is never seen: the marker
        // waits for this content's pieces, or a while where none is sent.
        if (c.sizes.empty()) {
            QTest::qWait(300);
        } else {
            ASSERT_TRUE(m_daemon->waitForScans(before + c.sizes.size()));
        }
        markerIsScan(before + c.sizes.size() + 1);
        const std::vector<ScanRequest> scans = m_daemon->scans();
        std::string rejoined;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const ScanRequest& scan = scans[before + i];
            EXPECT_TRUE(scan.wellFormed);
            EXPECT_EQ(scan.format, c.format);
            EXPECT_EQ(scan.size, c.sizes[i]);
            EXPECT_EQ(scan.overlap, i == 0 ? 0u : 256u);
            EXPECT_EQ(scan.piece.substr(0, scan.overlap), rejoined.substr(rejoined.size() - scan.overlap));
            rejoined += scan.piece.substr(scan.overlap);
        }
        if (!c.sizes.empty()) {
            EXPECT_EQ(rejoined, c.data.toStdString());
        }
    }
    // Allowed: the last copy and the selection are as they were.
    EXPECT_EQ(xclipPaste(), "marker " + QByteArray::number(m_markers));
    EXPECT_EQ(xclipPaste(QStringLiteral("primary")), "primary words");
    EXPECT_TRUE(m_threats.empty());
}

// Each verdict text from the daemon: whether the next piece goes, what the
// threat record says, and whether clipboard and selection are emptied.
TEST_F(ClipboardGuardTest, VerdictsDecideTheNextPieceTheRecordAndTheClipboard) {
    struct Case {
        const char* name;
        std::string verdict;
        size_t scans;  // of the two pieces
        bool record;
        std::string match;
        bool blocked;
        bool hidden;
        bool cleared;
    };
    const std::vector<Case> cases = {
        {"allow alone", "allow", 2, false, "", false, false, false},
        {"block alone", "block", 2, false, "", false, false, false},
        {"Error", "Allow", 2, false, "", false, false, false},
        {"empty", "", 2, false, "", false, false, false},
        {"allow with details", "allow\tReport\tclipboard\treported\t0\tssn/us\tXXXXXXX6379", 2, true, "XXXXXXX6379",
         false, false, false},
        {"block, seven fields", "block\tClip\tclipboard\tblocked\t1\tssn/us\tXXXXXXX6379", 1, true, "XXXXXXX6379", true,
         true, true},
        {"block, eight fields", "block\tClip\tclipboard\tblocked\t0\tkeyword\tsecret\tword", 1, true, "secret\tword",
         true, false, true},
        {"block on paste, no paste monitoring", "block\tPaste\tpaste\tblocked\t0\tssn/us\tX", 1, true, "X", true, false,
         true},
        {"block on neither channel", "block\tOdd\t\tblocked\t0\tssn/us\tX", 1, true, "X", true, false, false},
    };
    const std::string content(5000, 'c');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(xclipCopy("primary words", QStringLiteral("primary")));
        m_threats.clear();
        m_daemon->script({c.verdict});
        const size_t before = m_daemon->scans().size();
        const QByteArray copied = QByteArray::fromStdString(content + c.name);
        ASSERT_TRUE(xclipCopy(copied));
        ASSERT_TRUE(m_daemon->waitForScans(before + c.scans));
        if (c.cleared) {
            EXPECT_TRUE(QTest::qWaitFor([] { return xclipPaste().isEmpty(); }, 30000));
            EXPECT_EQ(xclipPaste(QStringLiteral("primary")), "");
        } else {
            EXPECT_EQ(xclipPaste(), copied);
            EXPECT_EQ(xclipPaste(QStringLiteral("primary")), "primary words");
        }
        // Nothing else was sent for this content.
        markerIsScan(before + c.scans + 1);
        ASSERT_EQ(m_threats.size(), c.record ? 1u : 0u);
        if (c.record) {
            const ThreatMessage& t = m_threats[0];
            EXPECT_EQ(t.fileName, "Clipboard");
            EXPECT_EQ(t.threatMatch.toStdString(), c.match);
            EXPECT_EQ(t.blocked, c.blocked);
            EXPECT_EQ(t.hideNotification, c.hidden);
            EXPECT_EQ(t.appName, "");
            const QStringList fields = QString::fromStdString(c.verdict).split('\t');
            EXPECT_EQ(t.policyName, fields[1]);
            EXPECT_EQ(t.action, fields[3]);
            EXPECT_EQ(t.threatName, fields[5]);
            EXPECT_EQ(t.contentHash.toStdString(), sha256(copied.toStdString()));
        }
    }
}

// The blocked content itself is gone from both, not only the selection.
TEST_F(ClipboardGuardTest, ABlockEmptiesClipboardAndSelectionAndIsNotScannedAgain) {
    ASSERT_TRUE(xclipCopy("primary words", QStringLiteral("primary")));
    m_daemon->script({"block\tClip\tclipboard\tblocked\t0\tssn/us\tXXXXXXX6379"});
    ASSERT_TRUE(xclipCopy("my ssn is 015-29-6379"));
    ASSERT_TRUE(m_daemon->waitForScans(1));
    ASSERT_TRUE(QTest::qWaitFor([] { return xclipPaste().isEmpty(); }, 30000));
    EXPECT_EQ(xclipPaste(QStringLiteral("primary")), "");
    // The emptied clipboard offers no format: nothing more is sent.
    markerIsScan(2);
}

TEST_F(ClipboardGuardTest, TheSameContentWithinASecondIsScannedOnce) {
    ASSERT_TRUE(xclipCopy("same"));
    ASSERT_TRUE(m_daemon->waitForScans(1));
    ASSERT_TRUE(xclipCopy("same"));
    QTest::qWait(300);
    markerIsScan(2);
    QTest::qWait(1100);
    ASSERT_TRUE(xclipCopy("marker 1"));  // the marker again, a second later
    ASSERT_TRUE(m_daemon->waitForScans(3));
    // Each copy waits for its scan: a copy replaced before the guard read it
    // is never seen.
    ASSERT_TRUE(xclipCopy("A"));
    ASSERT_TRUE(m_daemon->waitForScans(4));
    ASSERT_TRUE(xclipCopy("B"));
    ASSERT_TRUE(m_daemon->waitForScans(5));
    ASSERT_TRUE(xclipCopy("A"));
    ASSERT_TRUE(m_daemon->waitForScans(6));
    markerIsScan(7);
    const std::vector<ScanRequest> scans = m_daemon->scans();
    EXPECT_EQ(scans[0].piece, "same");
    EXPECT_EQ(scans[2].piece, "marker 1");
    EXPECT_EQ(scans[3].piece + scans[4].piece + scans[5].piece, "ABA");
}

// Two contents of equal 32-bit hash within a second are both scanned.
TEST_F(ClipboardGuardTest, AHashCollisionDoesNotLetTheSecondContentThrough) {
    std::unordered_map<uint, std::string> seen;
    std::string first, second;
    for (int i = 0; second.empty(); ++i) {
        // Texts of random-looking bytes: a CRC-like hash never collides on
        // near-equal ones.
        const std::string text = sha256(std::to_string(i)).substr(0, 16);
        const uint hash = qHash(QByteArray::fromStdString(text), 0);
        auto [at, inserted] = seen.emplace(hash, text);
        if (!inserted) {
            first = at->second;
            second = text;
        }
    }
    ASSERT_TRUE(xclipCopy(QByteArray::fromStdString(first)));
    ASSERT_TRUE(m_daemon->waitForScans(1));  // else the guard may only ever see the second
    ASSERT_TRUE(xclipCopy(QByteArray::fromStdString(second)));
    ASSERT_TRUE(m_daemon->waitForScans(2));
    markerIsScan(3);
    EXPECT_EQ(m_daemon->scans()[1].piece, second);
}

// A copy made while an earlier content is still being scanned: each verdict
// carries the fingerprint of the content it is about.
TEST_F(ClipboardGuardTest, EachVerdictCarriesItsOwnContentsFingerprint) {
    const std::string detail = "allow\tReport\tclipboard\treported\t0\tssn/us\tX";
    m_daemon->script({detail, detail, detail}, 400);
    const std::string a(5000, 'a');
    ASSERT_TRUE(xclipCopy(QByteArray::fromStdString(a)));
    ASSERT_TRUE(m_daemon->waitForScans(1));
    ASSERT_TRUE(xclipCopy("b"));
    ASSERT_TRUE(m_daemon->waitForScans(3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_threats.size() == 3; }, 30000));
    EXPECT_EQ(m_threats[0].contentHash.toStdString(), sha256(a));
    EXPECT_EQ(m_threats[1].contentHash.toStdString(), sha256(a));
    EXPECT_EQ(m_threats[2].contentHash.toStdString(), sha256("b"));
}

// Paste policies with paste monitoring on: the block waits for a monitored
// application to have the focus.
TEST_F(ClipboardGuardTest, APasteVerdictBlocksOnlyInAMonitoredApplication) {
    m_daemon->monitoredApps("monitored_app\neditor\tPaste\n");
    m_monitor->StartMonitoring(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_paste.MonitoredApps().isEmpty(); }, 30000));
    struct Case {
        const char* focused;
        bool cleared;
    };
    for (const Case& c : {Case{"calculator", false}, Case{"editor", true}}) {
        SCOPED_TRACE(c.focused);
        m_paste.OnApplicationFocused(c.focused);
        m_daemon->script({"block\tPaste\tpaste\tblocked\t0\tssn/us\tX"});
        const size_t before = m_daemon->scans().size();
        const QByteArray copied = QByteArray("secret for ") + c.focused;
        ASSERT_TRUE(xclipCopy(copied));
        ASSERT_TRUE(m_daemon->waitForScans(before + 1));
        if (c.cleared) {
            EXPECT_TRUE(QTest::qWaitFor([] { return xclipPaste().isEmpty(); }, 30000));
        } else {
            QTest::qWait(300);
            EXPECT_EQ(xclipPaste(), copied);
        }
    }
    // StartMonitoring again asks for the table again; the clipboard stays
    // connected once (one scan per copy).
    m_monitor->StartMonitoring(true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            size_t n = 0;
            for (const std::string& r : m_daemon->requests()) n += r == "GET:MONITORED_APP:";
            return n == 2;
        },
        30000));
    markerIsScan(m_daemon->scans().size() + 1);
    m_monitor->StopMonitoring();
    m_monitor->StopMonitoring();
}

}  // namespace
