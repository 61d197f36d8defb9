#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <memory>
#include <thread>

#include "notifier/PasteActions.h"

namespace {

using kvx::notifier::PasteActions;
using Table = QMap<QString, QList<QString>>;

const QString kPolicy = QStringLiteral("Paste Policy");

ThreatMessage threat() {
    ThreatMessage message;
    message.threatName = "Credit card";
    message.threatMatch = "4111 **** 1111";
    message.contentHash = "ab12";
    message.policyName = kPolicy;
    return message;
}

PolicyIncidentRecord incident(int state, const QString& app, const QString& shownApp, const QString& hash = "ab12") {
    return PolicyIncidentRecord("Clipboard", "Credit card", state, "2024-05-01 10:00:00", app, shownApp, hash, kPolicy,
                                "4111 **** 1111");
}

TEST(PasteActions, MonitoredApplicationReplies) {
    const Table previous{{"old", {"P"}}};
    const struct {
        const char* reply;
        Table table;
    } cases[] = {
        {"monitored_app\n", {}},
        {"Monitored_app\nx\tP\n", previous},
        {"", previous},
        {"monitored_app", {}},
        {"monitored_app\nname-only\nx\tP\n", {{"x", {"P"}}}},
        {"monitored_app\nx\t\n", {{"x", {""}}}},
        {"monitored_app\nx\tP\tQ\n\nx\tP\nX\tR\n", {{"X", {"R"}}, {"x", {"P", "Q", "P"}}}},
        {"monitored_app\r\nx\tP\n", previous},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        PasteActions actions;
        actions.SetMonitoredApps("monitored_app\nold\tP\n");
        actions.SetMonitoredApps(QString::fromUtf8(c.reply));
        EXPECT_EQ(actions.MonitoredApps(), c.table);
    }
}

// Verdict, focus and incidents together: what the verdict answers, and what
// focusing the monitored application again asks of the clipboard guard.
TEST(PasteActions, VerdictFocusAndIncidents) {
    enum Signal { kNone, kBlock, kRestore };
    const struct {
        const char* name;
        QList<PolicyIncidentRecord> incidents;
        QString policy;
        bool blockNow;
        Signal onFocus;
    } cases[] = {
        {"no incidents", {}, kPolicy, true, kBlock},
        {"state 1 does not lift", {incident(1, "editor", "")}, kPolicy, true, kBlock},
        {"state 2 lifts", {incident(2, "editor", "")}, kPolicy, false, kRestore},
        {"state 3 lifts", {incident(3, "editor", "")}, kPolicy, false, kRestore},
        {"shown name lifts on focus only", {incident(2, "other", "editor")}, kPolicy, true, kRestore},
        {"other content", {incident(2, "editor", "", "cd34")}, kPolicy, true, kBlock},
        {"application named in another case", {incident(2, "Editor", "")}, kPolicy, true, kBlock},
        {"another policy's verdict", {}, "Other", false, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PasteActions actions;
        QSignalSpy block(&actions, &PasteActions::BlockClipboard);
        QSignalSpy restore(&actions, &PasteActions::SetMimeDataBack);
        actions.SetMonitoredApps("monitored_app\nEditor\tPaste Policy\tOther Policy\n");
        actions.SetThreatMessage(threat());
        actions.SetPolicyIncidents(c.incidents);
        // Before any verdict nothing is monitored.
        actions.OnApplicationFocused("editor");
        EXPECT_EQ(block.count() + restore.count(), 0);

        EXPECT_EQ(actions.SetClipboardVerdict(true, c.policy), c.blockNow);
        actions.OnApplicationFocused("gedit");
        EXPECT_EQ(restore.count(), c.policy == kPolicy ? 1 : 0) << "leaving a monitored application restores";
        restore.clear();
        actions.OnApplicationFocused(" editor\n");
        EXPECT_EQ(block.count(), c.onFocus == kBlock ? 1 : 0);
        EXPECT_EQ(restore.count(), c.onFocus == kRestore ? 1 : 0);
        for (const QList<QVariant>& args : restore) delete args.at(0).value<QMimeData*>();
    }
}

class PasteActionsFocus : public ::testing::Test {
protected:
    void SetUp() override {
        actions.SetMonitoredApps("monitored_app\nEditor\tPaste Policy\n");
        actions.SetThreatMessage(threat());
    }
    void TearDown() override {
        for (const QList<QVariant>& args : restore) delete args.at(0).value<QMimeData*>();
    }
    QMimeData* restored(int i) const { return restore.at(i).at(0).value<QMimeData*>(); }

    PasteActions actions;
    QSignalSpy block{&actions, &PasteActions::BlockClipboard};
    QSignalSpy restore{&actions, &PasteActions::SetMimeDataBack};
    QSignalSpy paste{&actions, &PasteActions::PasteDetection};
};

TEST_F(PasteActionsFocus, RepeatedReportsAndTheNotifiersOwnWindows) {
    actions.SetClipboardVerdict(true, kPolicy);
    actions.OnApplicationFocused("editor");
    actions.OnApplicationFocused("editor");
    EXPECT_EQ(block.count(), 1) << "the same application reported again changes nothing";
    for (const char* self : {"kvx-client", "KVX Notifier", "KVXNotifier.exe"}) {
        SCOPED_TRACE(self);
        actions.OnApplicationFocused(self);
        EXPECT_EQ(restore.count(), 0) << "the notifier's pop-up does not leave the application";
        actions.OnApplicationFocused("editor");
    }
    EXPECT_EQ(block.count(), 4) << "decided again after the notifier's own window";
    // An unreadable executable (empty name) is not monitored.
    actions.OnApplicationFocused("");
    EXPECT_EQ(restore.count(), 1);
}

TEST_F(PasteActionsFocus, RestoresTheContentSavedWhenCopiedLessCompoundText) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* content = new QMimeData;
    content->setText("4111 1111 1111 1111");
    content->setData("COMPOUND_TEXT", "4111 1111 1111 1111");
    clipboard->setMimeData(content);
    actions.SaveClipboard(clipboard);
    clipboard->clear();

    actions.SetClipboardVerdict(true, kPolicy);
    actions.OnApplicationFocused("Editor");
    EXPECT_EQ(block.count(), 1);
    actions.OnApplicationFocused("gedit");
    actions.OnApplicationFocused("editor");
    actions.OnApplicationFocused("gedit");
    ASSERT_EQ(restore.count(), 2);
    EXPECT_NE(restored(0), restored(1)) << "each restore is a fresh copy";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(restored(i)->text(), "4111 1111 1111 1111");
        EXPECT_FALSE(restored(i)->hasFormat("COMPOUND_TEXT"));
    }

    // Cleared: the copy stays but holds nothing.
    actions.ClearSavedClipboard();
    actions.OnApplicationFocused("editor");
    actions.OnApplicationFocused("gedit");
    ASSERT_EQ(restore.count(), 3);
    ASSERT_NE(restored(2), nullptr);
    EXPECT_TRUE(restored(2)->formats().isEmpty());

    // Nothing ever saved: the copy handed back is null.
    PasteActions fresh;
    QSignalSpy freshRestore(&fresh, &PasteActions::SetMimeDataBack);
    fresh.SetMonitoredApps("monitored_app\nEditor\tPaste Policy\n");
    fresh.ClearSavedClipboard();
    fresh.SetClipboardVerdict(true, kPolicy);
    fresh.OnApplicationFocused("editor");
    fresh.OnApplicationFocused("gedit");
    ASSERT_EQ(freshRestore.count(), 1);
    EXPECT_EQ(freshRestore.at(0).at(0).value<QMimeData*>(), nullptr);
}

TEST_F(PasteActionsFocus, PasteReportsAtMostOnceASecond) {
    std::chrono::steady_clock::time_point now{};
    actions.SetClock([&] { return now; });
    actions.OnApplicationFocused("editor");
    actions.OnPasteKey();
    EXPECT_EQ(paste.count(), 0) << "no verdict yet";

    actions.SetClipboardVerdict(true, kPolicy);
    actions.OnPasteKey();
    now += std::chrono::milliseconds(999);
    actions.OnPasteKey();
    EXPECT_EQ(paste.count(), 1);
    now += std::chrono::milliseconds(1);
    actions.OnPasteKey();
    ASSERT_EQ(paste.count(), 2);
    EXPECT_EQ(paste.at(1).at(0).toString(), "editor");

    // Outside the monitored application nothing is reported.
    actions.OnApplicationFocused("gedit");
    now += std::chrono::seconds(5);
    actions.OnPasteKey();
    EXPECT_EQ(paste.count(), 2);
}

TEST_F(PasteActionsFocus, AnAllowedVerdictOnThePasteChannelStillReportsPastes) {
    actions.OnApplicationFocused("EDITOR");
    // Computed for every verdict; the guard reads it after a block only.
    EXPECT_TRUE(actions.SetClipboardVerdict(false, kPolicy));
    actions.OnPasteKey();
    EXPECT_EQ(paste.count(), 0) << "content not yet let through";
    actions.SetContentAllowed(true);
    actions.OnPasteKey();
    ASSERT_EQ(paste.count(), 1);
    // The name of the last focus decision, which the verdict does not set.
    EXPECT_EQ(paste.at(0).at(0).toString(), "EDITOR");
    EXPECT_EQ(block.count() + restore.count(), 0);
}

TEST(PasteActions, MarkPolicyIncidentJustified) {
    PasteActions actions;
    const PolicyIncidentRecord first = incident(0, "editor", "Editor");
    PolicyIncidentRecord second = first;
    second.dateTime = "2024-05-01 11:00:00";
    actions.SetPolicyIncidents({first, second, second});
    PolicyIncidentRecord shown = second;
    shown.appDisplayName = "changed";
    actions.MarkPolicyIncidentJustified(shown);
    actions.MarkPolicyIncidentJustified(incident(0, "vim", ""));
    const QList<PolicyIncidentRecord> after = actions.PolicyIncidents();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0].state, 0);
    EXPECT_EQ(after[1].state, 3);
    EXPECT_EQ(after[2].state, 0) << "only the first equal record";
}

TEST(PasteActions, CopyMimeData) {
    EXPECT_EQ(PasteActions::CopyMimeData(nullptr), nullptr);
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const struct {
        const char* name;
        std::function<void(QMimeData&)> fill;
        std::function<void(const QMimeData&)> check;
    } cases[] = {
        {"text", [](QMimeData& m) { m.setText("héllo"); }, [](const QMimeData& m) { EXPECT_EQ(m.text(), "héllo"); }},
        {"HTML with its text",
         [](QMimeData& m) {
             m.setHtml("<b>x</b>");
             m.setText("x");
         },
         [](const QMimeData& m) {
             EXPECT_EQ(m.html(), "<b>x</b>");
             EXPECT_EQ(m.text(), "x");
         }},
        {"image", [&](QMimeData& m) { m.setImageData(image); },
         [&](const QMimeData& m) {
             ASSERT_TRUE(m.hasImage());
             EXPECT_EQ(qvariant_cast<QImage>(m.imageData()), image);
         }},
        {"URLs",
         [](QMimeData& m) {
             m.setUrls({QUrl("file:///home/u/a.txt"), QUrl("https://example.com/")});
         },
         [](const QMimeData& m) {
             EXPECT_EQ(m.urls(), QList<QUrl>({QUrl("file:///home/u/a.txt"), QUrl("https://example.com/")}));
         }},
        {"COMPOUND_TEXT skipped",
         [](QMimeData& m) {
             m.setData("COMPOUND_TEXT", "x");
             m.setData("text/plain", "x");
             m.setData("application/x-custom", QByteArray("\0\1\2", 3));
         },
         [](const QMimeData& m) {
             EXPECT_EQ(m.formats(), QStringList({"text/plain", "application/x-custom"}));
             EXPECT_EQ(m.data("application/x-custom"), QByteArray("\0\1\2", 3));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData source;
        c.fill(source);
        std::unique_ptr<QMimeData> copy(PasteActions::CopyMimeData(&source));
        ASSERT_NE(copy, nullptr);
        c.check(*copy);
    }
}

// Stands in for the clipboard guard.
class GuardStandIn : public QObject {
    Q_OBJECT
public:
    std::vector<QString> calls;
    std::vector<bool> onGuiThread;
public slots:
    void BlockClipboard() { record("block"); }
    void SetMimeDataBack(QMimeData* mimeData) {
        record("restore " + (mimeData ? mimeData->text() : QString("null")));
        delete mimeData;
    }
signals:
    void PasteDetection(QString appName);

private:
    void record(const QString& call) {
        calls.push_back(call);
        onGuiThread.push_back(QThread::currentThread() == qApp->thread());
    }
};

TEST(PasteActions, SignalsFromWorkerThreadsReachTheGuardQueuedOnTheGuiThread) {
    PasteActions actions;
    GuardStandIn guard;
    actions.ConnectClipboardMonitor(&guard);
    QSignalSpy relayed(&guard, &GuardStandIn::PasteDetection);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("saved");
    actions.SaveClipboard(clipboard);
    actions.SetMonitoredApps("monitored_app\neditor\tPaste Policy\n");

    std::thread scan([&] { actions.SetClipboardVerdict(true, kPolicy); });
    scan.join();
    std::thread focus([&] {
        actions.OnApplicationFocused("editor");
        actions.OnPasteKey();
        actions.OnApplicationFocused("gedit");
    });
    focus.join();
    EXPECT_TRUE(guard.calls.empty()) << "nothing arrives before the GUI thread runs its events";
    ASSERT_TRUE(QTest::qWaitFor([&] { return guard.calls.size() == 2 && relayed.count() == 1; }, 30000));
    EXPECT_EQ(guard.calls, std::vector<QString>({"block", "restore saved"}));
    EXPECT_EQ(guard.onGuiThread, std::vector<bool>({true, true}));
    EXPECT_EQ(relayed.at(0).at(0).toString(), "editor");
}

}  // namespace

#include "PasteActionsTest.moc"

namespace {

// The scan, focus and keyboard threads at once (run under ThreadSanitizer).
TEST(PasteActions, ScanFocusAndKeyboardThreadsAtOnce) {
    PasteActions actions;
    std::atomic<int> restored{0};
    QObject::connect(
        &actions, &PasteActions::SetMimeDataBack, &actions,
        [&](QMimeData* data) {
            ++restored;
            delete data;
        },
        Qt::DirectConnection);
    QGuiApplication::clipboard()->setText("saved");
    actions.SaveClipboard(QGuiApplication::clipboard());
    actions.SetMonitoredApps("monitored_app\neditor\tPaste Policy\n");
    std::atomic<bool> done{false};
    std::thread scan([&] {
        for (int i = 0; i < 300; ++i) {
            actions.SetThreatMessage(threat());
            actions.SetContentAllowed(false);
            actions.SetClipboardVerdict(i % 2 == 0, kPolicy);
            actions.SetContentAllowed(true);
            if (i % 50 == 0) actions.ClearSavedClipboard();
        }
        done = true;
    });
    std::thread focus([&] {
        for (int i = 0; !done; ++i) actions.OnApplicationFocused(i % 2 ? "editor" : "gedit");
    });
    std::thread keyboard([&] {
        while (!done) actions.OnPasteKey();
    });
    for (int i = 0; !done; ++i) {
        actions.SetPolicyIncidents({incident(i % 4, "editor", "")});
        actions.MarkPolicyIncidentJustified(incident(0, "editor", ""));
        actions.SaveClipboard(QGuiApplication::clipboard());
    }
    scan.join();
    focus.join();
    keyboard.join();
    // What the threads meet depends on scheduling (under ThreadSanitizer a
    // restore may never line up); the decisions themselves are checked by the
    // tables above. This test is for the race detector.
    SUCCEED() << restored.load() << " restores";
}

}  // namespace
