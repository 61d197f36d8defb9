#include <gtest/gtest.h>

#include <QTest>
#include <QThread>

#include "notifier/PolicyIncidentRecord.h"
#include "notifier/ThreatMessage.h"

namespace {

PolicyIncidentRecord incident() {
    return PolicyIncidentRecord("/home/u/report.xlsx", "Credit card", 0, "2024-05-01 10:00:00", "libreoffice",
                                "LibreOffice Calc", "0123abcd", "PCI", "4111 **** 1111");
}

// The same incident whatever its state and the texts shown with it; any
// difference in what identifies it makes another.
TEST(PolicyIncidentRecord, EqualityByIdentityOnly) {
    const PolicyIncidentRecord base = incident();
    PolicyIncidentRecord shown = base;
    shown.state = 2;
    shown.appDisplayName = "Calc";
    shown.policyName = "Other";
    shown.threatMatch = "";
    EXPECT_EQ(shown, base);

    const struct {
        const char* name;
        QString PolicyIncidentRecord::*member;
        QString value;
    } differences[] = {
        {"file path in another case", &PolicyIncidentRecord::filePath, "/home/u/Report.xlsx"},
        {"content hash filled in later", &PolicyIncidentRecord::contentHash, ""},
        {"threat", &PolicyIncidentRecord::threatName, "IBAN"},
        {"application", &PolicyIncidentRecord::appName, "soffice"},
        {"time", &PolicyIncidentRecord::dateTime, "2024-05-01 10:00:01"},
    };
    for (const auto& d : differences) {
        SCOPED_TRACE(d.name);
        PolicyIncidentRecord other = base;
        other.*d.member = d.value;
        EXPECT_NE(other, base);
    }
    EXPECT_EQ(PolicyIncidentRecord().state, 0);
}

class ThreatSender : public QObject {
    Q_OBJECT
signals:
    void Send(ThreatMessage message);
};

TEST(ThreatMessage, DefaultsAndAQueuedCrossingKeepEveryMember) {
    const ThreatMessage empty;
    EXPECT_EQ(empty.action, "allow");
    EXPECT_TRUE(empty.fileName.isEmpty());
    EXPECT_FALSE(empty.blocked);
    EXPECT_FALSE(empty.hideNotification);

    qRegisterMetaType<ThreatMessage>("ThreatMessage");
    ThreatMessage sent;
    sent.fileName = "Clipboard";
    sent.threatName = "SSN";
    sent.threatMatch = "123-45-6789";
    sent.blocked = true;
    sent.appName = "gedit";
    sent.hideNotification = true;
    sent.action = "block-only";
    sent.policyName = "PII";
    sent.contentHash = QString(64, 'a');

    ThreatSender sender;
    QObject receiver;
    std::vector<ThreatMessage> received;
    QObject::connect(
        &sender, &ThreatSender::Send, &receiver, [&](ThreatMessage m) { received.push_back(m); }, Qt::QueuedConnection);
    QThread* worker = QThread::create([&] { emit sender.Send(sent); });
    worker->start();
    worker->wait();
    delete worker;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 30000));
    const ThreatMessage& got = received[0];
    EXPECT_EQ(got.fileName, sent.fileName);
    EXPECT_EQ(got.threatName, sent.threatName);
    EXPECT_EQ(got.threatMatch, sent.threatMatch);
    EXPECT_EQ(got.blocked, sent.blocked);
    EXPECT_EQ(got.appName, sent.appName);
    EXPECT_EQ(got.hideNotification, sent.hideNotification);
    EXPECT_EQ(got.action, sent.action);
    EXPECT_EQ(got.policyName, sent.policyName);
    EXPECT_EQ(got.contentHash, sent.contentHash);
}

}  // namespace

#include "RecordsTest.moc"
