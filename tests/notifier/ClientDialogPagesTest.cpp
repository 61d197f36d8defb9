// The client dialog's device-control and content-aware pages on the
// offscreen platform, against a scripted daemon where requests matter.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QUrlQuery>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "notifier/Application.h"
#include "notifier/ClientDialogLists.h"
#include "notifier/ClientDialogTestSupport.h"
#include "notifier/CommunicationThread.h"
#include "notifier/LocalSocketTestSupport.h"
#include "notifier/OfflineAuthorizationDialog.h"
#include "notifier/PasteActions.h"
#include "notifier/PolicyIncidentDialog.h"
#include "notifier/PolicyIncidentWidget.h"
#include "notifier/ThreatMessage.h"

using namespace kvx::notifier;
using kvx::test::ScriptedDaemon;

namespace {

// One "GET:LISTALL" line as the daemon writes it (23 fields).
struct DeviceLine {
    QString vendorId = QStringLiteral("1921");    // 0x0781
    QString productId = QStringLiteral("21863");  // 0x5567
    QString serial = QStringLiteral("SN1");
    QString vendor = QStringLiteral("SanDisk");
    QString product = QStringLiteral("Cruzer");
    QString right = QStringLiteral("0");
    QString connected = QStringLiteral("1");
    QString code = QStringLiteral("CODE1");
    int fields = 23;

    QString text() const {
        QStringList f;
        for (int i = 0; i < 23; ++i) f << QString();
        f[0] = QStringLiteral("1");
        f[1] = QStringLiteral("USB");
        f[9] = vendorId;
        f[10] = productId;
        f[11] = serial;
        f[12] = vendor;
        f[13] = product;
        f[14] = right;
        f[16] = QStringLiteral("1");
        f[17] = connected;
        f[19] = QStringLiteral("/media/u/STICK, /media/u/STICK2");
        f[21] = code;
        f[22] = QStringLiteral("2024-05-01 10:00:00");
        return f.mid(0, fields).join(QLatin1Char('\t'));
    }
};

QString incidentLine(const QString& path, const QString& state, const QString& time, const QString& app = "Editor",
                     int fields = 9) {
    QStringList f = {path,    QStringLiteral("ssn"),   state,
                     time,    QStringLiteral("gedit"), app,
                     "h0123", QStringLiteral("PII"),   QStringLiteral("123-45-6789")};
    return f.mid(0, fields).join(QLatin1Char('\t'));
}

QImage iconImage(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage();
}

// Catches the mail links the dialog opens.
class MailCatcher : public QObject {
    Q_OBJECT
public:
    MailCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("mailto"), this, "open"); }
    ~MailCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("mailto")); }
    QList<QUrl> links;
public slots:
    void open(const QUrl& link) { links.append(link); }
};

class ClientDialogPagesTest : public kvx::test::ClientDialogFixture {
protected:
    void SetUp() override {
        ClientDialogFixture::SetUp();
        ASSERT_TRUE(daemon.ok());
        dialog = makeDialog();
        dialog->SetCommunicationThread(&channel);
    }

    void devices(const QList<DeviceLine>& lines) {
        QStringList text;
        for (const DeviceLine& line : lines) text << line.text();
        dialog->Process_GET_LISTALL(text.join(QLatin1Char('\n')) + QLatin1Char('\n'), QStringLiteral("GET_LISTALL"));
    }
    void incidents(const QStringList& lines) {
        dialog->Process_GET_POLICY_INCIDENTS(lines.join(QLatin1Char('\n')), QStringLiteral("GET_POLICYINCIDENTS"));
    }
    QString cell(QTableWidget* table, int row, int column) const {
        QTableWidgetItem* item = table->item(row, column);
        return item ? item->text() : QStringLiteral("<none>");
    }
    void selectRow(QTableWidget* table, int row) {
        table->selectRow(row);
        QCoreApplication::processEvents();
    }
    // The next request the scripted daemon gets (empty after 10 s).
    std::string nextRequest() {
        std::string request;
        (void)QTest::qWaitFor(
            [&] {
                const std::vector<std::string> all = daemon.requests();
                if (all.size() <= m_seen) return false;
                request = all[m_seen++];
                return true;
            },
            10000);
        return request;
    }
    void setReply(const std::string& prefix, const std::string& reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies[prefix] = reply;
    }

    std::string socket = dir.file("kvxd.socket");
    std::mutex m_mutex;
    std::map<std::string, std::string> m_replies;  // request prefix -> reply
    ScriptedDaemon daemon{socket, [this](int fd, const std::string& request) {
                              std::lock_guard<std::mutex> lock(m_mutex);
                              for (const auto& [prefix, reply] : m_replies)
                                  if (request.rfind(prefix, 0) == 0) kvx::test::sendAll(fd, reply);
                          }};
    CommunicationThread channel{QString::fromStdString(socket)};
    std::unique_ptr<OfflineAuthorizationDialog> dialog;
    const std::string pid = std::to_string(getpid());

private:
    size_t m_seen = 0;
};

TEST_F(ClientDialogPagesTest, DeviceLinesBecomeRowsByRightAndConnection) {
    auto with = [](auto change) {
        DeviceLine line;
        change(line);
        return line;
    };
    struct Case {
        const char* what;
        DeviceLine line;
        QString name, vid, pid, serial, access, icon;
        bool encrypt;
    };
    const QString icons = QStringLiteral(":/resources/icons/");
    const Case cases[] = {
        {"deny", with([](DeviceLine&) {}), "SanDisk / Cruzer", "781", "5567", "SN1", "Deny Access", "otp_item_deny.svg",
         false},
        {"22 fields", with([](DeviceLine& l) { l.fields = 22; }), "SanDisk / Cruzer", "781", "5567", "SN1",
         "Deny Access", "otp_item_deny.svg", false},
        {"unknown right 2", with([](DeviceLine& l) { l.right = "2"; }), "SanDisk / Cruzer", "781", "5567", "SN1",
         "Unknown Access", "otp_item_grey.svg", false},
        {"read only", with([](DeviceLine& l) { l.right = "10"; }), "SanDisk / Cruzer", "781", "5567", "SN1",
         "Read Only Access", "otp_item_read_only.svg", false},
        {"charging", with([](DeviceLine& l) { l.right = "500"; }), "SanDisk / Cruzer", "781", "5567", "SN1",
         "Deny Access but Allow Charging", "otp_item_block_charging_allow.svg", false},
        {"encryptable", with([](DeviceLine& l) { l.right = "600"; }), "SanDisk / Cruzer", "781", "5567", "SN1",
         "Read Only Access | Allow Access if CertavoDevice", "otp_item_td1_read_only.svg", true},
        {"encryptable but gone", with([](DeviceLine& l) { l.right = "600", l.connected = "0"; }), "SanDisk / Cruzer",
         "781", "5567", "SN1", "Device Disconnected", "otp_item_grey.svg", false},
        {"right 700", with([](DeviceLine& l) { l.right = "700"; }), "SanDisk / Cruzer", "781", "5567", "SN1",
         "Unknown Access", "otp_item_grey.svg", false},
        {"unreadable right", with([](DeviceLine& l) { l.right = "x"; }), "SanDisk / Cruzer", "781", "5567", "SN1",
         "Unknown Access", "otp_item_grey.svg", false},
        {"allowed, no vendor, no serial",
         with([](DeviceLine& l) { l.right = "1", l.vendor.clear(), l.serial.clear(); }), "Cruzer", "781", "5567", "N/A",
         "Allow Access", "otp_item_allow.svg", false},
        {"markup in the serial", with([](DeviceLine& l) { l.serial = "<b>X</b>"; }), "SanDisk / Cruzer", "781", "5567",
         "<b>X</b>", "Deny Access", "otp_item_deny.svg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceLine shortLine;
        shortLine.fields = 21;
        devices({c.line, shortLine});
        QTableWidget* table = dialog->deviceControlTableWidget;
        ASSERT_EQ(table->rowCount(), 1);
        EXPECT_EQ(cell(table, 0, 1), c.name);
        EXPECT_EQ(cell(table, 0, 2), c.vid);
        EXPECT_EQ(cell(table, 0, 3), c.pid);
        EXPECT_EQ(cell(table, 0, 4), c.serial);
        EXPECT_EQ(cell(table, 0, 5), QStringLiteral("CODE1"));
        EXPECT_EQ(table->item(0, 0)->toolTip(), "<b><li><nobr>" + c.access + "</nobr></li></b>");
        EXPECT_EQ(iconImage(table->item(0, 0)->icon()), iconImage(QIcon(icons + c.icon)));
        EXPECT_FALSE(table->item(0, 0)->icon().isNull());
        if (c.line.serial.contains('<')) {
            EXPECT_EQ(table->item(0, 4)->toolTip(), "<b><nobr>SN : &lt;b&gt;X&lt;/b&gt;</nobr></li></b>");
        }
        EXPECT_EQ(table->cellWidget(0, 6) != nullptr, c.encrypt);
        EXPECT_EQ(table->columnWidth(6), c.encrypt ? 49 : 0);
    }
    // Mount points are kept with the device.
    EXPECT_EQ(dialog->OtpDevices().at(0).mountPoints,
              (QStringList{QStringLiteral("/media/u/STICK"), QStringLiteral("/media/u/STICK2")}));
}

TEST_F(ClientDialogPagesTest, SearchFiltersByNameHexIdsSerialAndCode) {
    DeviceLine phone;
    phone.vendorId = "1256";    // 0x04E8
    phone.productId = "26720";  // 0x6860
    phone.vendor = "Samsung";
    phone.product = "Galaxy";
    phone.serial = "R58";
    phone.code = "PHONECODE";
    devices({DeviceLine(), phone});
    struct Case {
        const char* filter;
        QStringList names;
    } cases[] = {
        {"", {"SanDisk / Cruzer", "Samsung / Galaxy"}},
        {"galaxy", {"Samsung / Galaxy"}},
        {"4e8", {"Samsung / Galaxy"}},  // lower-case hex of the VID
        {"556", {"SanDisk / Cruzer"}},  // PID 0x5567
        {"sn1", {"SanDisk / Cruzer"}},
        {"phonecode", {"Samsung / Galaxy"}},
        {"1921", {}},  // the decimal VID is not shown
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        dialog->dcSearchLineEdit->setText(QString::fromLatin1(c.filter));
        QStringList names;
        for (int row = 0; row < dialog->deviceControlTableWidget->rowCount(); ++row)
            names << cell(dialog->deviceControlTableWidget, row, 1);
        EXPECT_EQ(names, c.names);
    }
    // A new list shows every device even while the search text stays.
    devices({DeviceLine(), phone});
    EXPECT_EQ(dialog->deviceControlTableWidget->rowCount(), 2);
}

TEST_F(ClientDialogPagesTest, SelectionGivesTheRowsOwnDeviceKey) {
    DeviceLine colon;
    colon.vendor = "Ven:dor";
    colon.product = "Pro:duct";
    colon.serial = "";
    colon.code = "C1";
    // The same VID, PID and (empty) serial as the first: only the code differs.
    DeviceLine twin = colon;
    twin.code = "C2";
    devices({colon, twin});
    selectRow(dialog->deviceControlTableWidget, 1);
    EXPECT_EQ(dialog->deviceCodeLineEdit->text(), QStringLiteral("C2"));
    EXPECT_EQ(dialog->SelectedDeviceKey(), QStringLiteral("C2:1921:21863::Ven dor:Pro duct:1"));
    // A new list keeps the selection's key until the selection changes.
    devices({colon});
    EXPECT_EQ(dialog->SelectedDeviceKey(), QStringLiteral("C2:1921:21863::Ven dor:Pro duct:1"));
    selectRow(dialog->deviceControlTableWidget, 0);
    dialog->deviceControlTableWidget->clearSelection();
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog->SelectedDeviceKey(), QString());
    EXPECT_EQ(dialog->deviceCodeLineEdit->text(), QString());
}

TEST_F(ClientDialogPagesTest, AuthorizeChecksThenSendsAndShowsTheDaemonsAnswer) {
    devices({DeviceLine()});
    QLabel* label = dialog->dcAuthorizeErrorLabel;
    struct Case {
        const char* what;
        bool select;
        int entity;
        bool mandatory;
        const char* code;
        const char* justification;
        std::string request;  // empty: nothing sent
        const char* reply;
        QString label;
    };
    const std::string key = "CODE1:1921:21863:SN1:SanDisk:Cruzer:1";
    const Case cases[] = {
        {"no code", true, 0, false, "", "j", "", nullptr, "Authorization Code cannot be empty."},
        {"no device", false, 0, false, "77", "j", "", nullptr, "Please select a device from the above list."},
        {"blank justification required", true, 0, true, "77", " \n ", "", nullptr,
         "The justification cannot be empty."},
        {"device refused", true, 0, false, "77", "a:b & c", "PUT:OTP:DC:77:" + pid + ":" + key + ":a:b & c", "FAILED",
         "Invalid Authorization Code."},
        {"device, empty justification", true, 0, false, "78", "", "PUT:OTP:DC:78:" + pid + ":" + key + ":", "OK",
         "Authorization Granted."},
        {"universal without a selection", false, 1, true, "79", "trip", "PUT:OTP:UNIVERSAL:79:" + pid + "::::::::trip",
         "OK", "Authorization Granted."},
        {"universal with a selection", true, 1, false, "80", "x", "PUT:OTP:UNIVERSAL:80:" + pid + "::::::::x", "",
         "Invalid Authorization Code."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialog->entityComboBox->setCurrentIndex(0);
        dialog->deviceControlTableWidget->clearSelection();
        if (c.select) selectRow(dialog->deviceControlTableWidget, 0);
        dialog->entityComboBox->setCurrentIndex(c.entity);
        dialog->Process_GET_SYSTEMINFO(c.mandatory ? "mandatory_justification\t1\n" : "mandatory_justification\t0\n",
                                       QStringLiteral("GET_SYSTEMINFO"));
        dialog->otpCodeLineEdit->setText(QString::fromLatin1(c.code));
        dialog->justificationTextEdit->setPlainText(QString::fromLatin1(c.justification));
        if (c.reply) setReply("PUT:OTP:", c.reply);
        label->clear();
        QTest::mouseClick(dialog->authorizeButton, Qt::LeftButton);
        if (!c.request.empty()) {
            EXPECT_EQ(nextRequest(), c.request);
            EXPECT_TRUE(QTest::qWaitFor([&] { return label->text() == c.label; }, 30000))
                << label->text().toStdString();
        }
        EXPECT_EQ(label->text(), c.label);
        EXPECT_FALSE(label->isHidden());
        const bool granted = c.label == QLatin1String("Authorization Granted.");
        EXPECT_EQ(label->styleSheet(), granted ? QStringLiteral("color: #41AD4E;") : QStringLiteral("color: #FF3B30"));
        // A granted password empties code and justification; a refusal keeps them.
        EXPECT_EQ(dialog->otpCodeLineEdit->text().isEmpty(), granted || !*c.code);
    }
}

TEST_F(ClientDialogPagesTest, MailLinksCarryTheBodyExactlyAndOnlyAPlainRecipient) {
    MailCatcher mail;
    devices({DeviceLine()});
    struct Case {
        const char* what;
        const char* adminEmail;
        const char* adminName;
        int entity;
        const char* justification;
        QString recipient;
        QStringList bodyHas;
        QString greeting;
    };
    const Case cases[] = {
        {"device",
         "it@example.com",
         "Ada",
         0,
         "need it & 100% + #1\nline two",
         "it@example.com",
         {"\tDevice: SanDisk / Cruzer\n", "\tVID: 781\n", "\tPID: 5567\n", "\tSerial Number: SN1\n",
          "\tDevice Code: CODE1\n\n", "Duration: 15 min\n", "Justification:\n\tneed it & 100% + #1\nline two\n\n"},
         "Hi Ada,\n\n"},
        {"universal",
         "it@example.com",
         "Ops <ops@example.com>",
         1,
         "trip",
         "it@example.com",
         {"This is an OTP request for:\n\tComputer Name: ", "\tComputer Location: ", "\tEmployee ID: ",
          "Justification:\n\ttrip\n\nKind regards"},
         "Hi ,\n\n"},
        {"an address that adds a recipient",
         "it@example.com?cc=spy@evil.example",
         "Ada",
         0,
         "x",
         "",
         {"\tx\n\n"},
         "Hi Ada,\n\n"},
        {"two addresses", "it@example.com,spy@evil.example", "Ada", 0, "x", "", {"\tx\n\n"}, "Hi Ada,\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialog->Process_GET_SYSTEMINFO(QStringLiteral("admin_email\t%1\nadmin_name\t%2\n")
                                           .arg(QString::fromLatin1(c.adminEmail), QString::fromLatin1(c.adminName)),
                                       QStringLiteral("GET_SYSTEMINFO"));
        selectRow(dialog->deviceControlTableWidget, 0);
        dialog->entityComboBox->setCurrentIndex(c.entity);
        dialog->justificationTextEdit->setPlainText(QString::fromLatin1(c.justification));
        mail.links.clear();
        QTest::mouseClick(dialog->sendRequestButton, Qt::LeftButton);
        ASSERT_EQ(mail.links.size(), 1);
        const QUrl link = mail.links[0];
        EXPECT_EQ(link.scheme(), QStringLiteral("mailto"));
        EXPECT_EQ(link.path(), c.recipient);
        const QUrlQuery query(link);
        EXPECT_EQ(query.queryItems(QUrl::FullyDecoded).size(), 2);
        EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
                  QStringLiteral("Ombrexa Offline Temporary Password request"));
        const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
        EXPECT_TRUE(body.startsWith(c.greeting)) << body.toStdString();
        for (const QString& part : c.bodyHas) EXPECT_TRUE(body.contains(part)) << part.toStdString();
        EXPECT_TRUE(dialog->dcRequestOtpErrorLabel->isHidden());
    }
    dialog->entityComboBox->setCurrentIndex(0);
    dialog->deviceControlTableWidget->clearSelection();
    mail.links.clear();
    QTest::mouseClick(dialog->sendRequestButton, Qt::LeftButton);
    EXPECT_TRUE(mail.links.isEmpty());
    EXPECT_EQ(dialog->dcRequestOtpErrorLabel->text(), QStringLiteral("The Device Code cannot be empty."));
}

TEST_F(ClientDialogPagesTest, JustificationIsCutAtFiveHundredCharacters) {
    dialog->justificationTextEdit->setPlainText(QString(501, QLatin1Char('a')));
    EXPECT_EQ(dialog->justificationTextEdit->toPlainText().size(), 500);
    EXPECT_EQ(dialog->justificationTextEdit->textCursor().position(), 500);
}

// The daemon has no encryption command: its error, like no answer at all,
// gives the button back, ends the wait cursor and says so; an "OK" would keep
// the button off until the table is rebuilt.
TEST_F(ClientDialogPagesTest, TheEncryptionButtonAsksForItsOwnRowsDeviceAndAFailureGivesItBack) {
    DeviceLine plain;
    DeviceLine encryptable;
    encryptable.right = "600";
    encryptable.serial = "ENC";
    struct Case {
        const char* reply;  // empty: the connection closed without one
        bool failed;
    } cases[] = {{"", true}, {"ERROR:not implemented", true}, {"OK", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        setReply("PUT:COPY_VRX2:", c.reply);
        devices({plain, encryptable});
        QSignalSpy activated(dialog.get(), &OfflineAuthorizationDialog::VaultiroActivatedMessage);
        auto* button = qobject_cast<QPushButton*>(dialog->deviceControlTableWidget->cellWidget(1, 6));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(nextRequest(), "PUT:COPY_VRX2:1:1921:21863:ENC");
        EXPECT_EQ(activated.size(), 1);
        EXPECT_EQ(dialog->deviceControlTableWidget->currentRow(), 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->cursor().shape() == Qt::ArrowCursor; }, 30000));
        EXPECT_EQ(button->isEnabled(), c.failed);
        QMessageBox* box = dialog->EncryptionFailureBox();
        EXPECT_EQ(box && box->isVisible(), c.failed);
        if (box) {
            EXPECT_EQ(box->text(), QStringLiteral("The encryption of the device could not be started."));
            box->hide();
        }
    }
}

TEST_F(ClientDialogPagesTest, IncidentLinesBecomeRowsLastFirstWithTheirStates) {
    incidents({incidentLine("/home/u/a.txt", "0", "2026-12-13 09:00:00"),
               incidentLine("/home/u/b.txt", "1", "2026-12-13 09:01:00"),
               incidentLine("/home/u/c.txt", "2", "2026-12-13 09:02:00", ""),
               incidentLine("/home/u/d.txt", "3", "2026-12-13 09:03:00"),
               incidentLine("/home/u/e.txt", "4", "2026-12-13 09:04:00"),
               incidentLine("/home/u/f.txt", "-1", "2026-12-13 09:05:00"),
               incidentLine("/home/u/g.txt", "", "2026-12-13 09:06:00"),
               incidentLine("/home/u/h.txt", "0", "2026-12-13 09:07:00", "Editor", 8),
               incidentLine("/home/u/<i>.txt", "0", "2026-12-13 09:08:00")});
    QTableWidget* table = dialog->policyIncidentTableWidget;
    struct Row {
        QString file, app, state, icon;
    } rows[] = {
        {"<i>.txt", "Editor", "Not sent", "otp_item_deny.svg"},
        {"d.txt", "Editor", "Not sent", "otp_item_deny.svg"},
        {"c.txt", "N/A", "Approved", "clock.svg"},
        {"b.txt", "Editor", "Pending Approval", "otp_item_td1_read_only.svg"},
        {"a.txt", "Editor", "Not sent", "otp_item_deny.svg"},
    };
    ASSERT_EQ(table->rowCount(), 5);
    EXPECT_FALSE(dialog->capNavButton->isHidden());
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(table, row, 1), rows[row].file);
        EXPECT_EQ(cell(table, row, 3), rows[row].app);
        auto* label = qobject_cast<QLabel*>(table->cellWidget(row, 0));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->toolTip(), rows[row].state);
        EXPECT_EQ(label->pixmap(Qt::ReturnByValue).toImage(), iconImage(QIcon(":/resources/icons/" + rows[row].icon)));
        EXPECT_EQ(label->property("row").toInt(), row);
    }
    EXPECT_EQ(table->item(2, 3)->foreground().color(), QColor(0, 255, 0, 255));
    // The file's tool tip shows its path as written, markup and all.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(table->item(0, 1)->toolTip()).toPlainText(),
              QStringLiteral("/home/u/<i>.txt"));
}

TEST_F(ClientDialogPagesTest, SelfRemediationOpensTheChosenIncidentAndItsResultMarksIt) {
    incidents({incidentLine("/home/u/a.txt", "0", "2026-12-13 09:00:00"),
               incidentLine("/home/u/b.txt", "2", "2026-12-13 09:01:00"),
               incidentLine("/home/u/c.txt", "3", "2026-12-13 09:02:00")});
    QTableWidget* table = dialog->policyIncidentTableWidget;
    // Rows: c (3), b (2), a (0): only state 0 may be remediated.
    for (const auto& [row, enabled] : {std::pair{0, false}, {1, false}, {2, true}}) {
        selectRow(table, row);
        EXPECT_EQ(dialog->capSelfRemediateButton->isEnabled(), enabled) << row;
    }
    // A search on the time alone keeps a's row; its label still names a.
    dialog->capSearchLineEdit->setText(QStringLiteral("09:00"));
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->cellWidget(0, 0)->property("row").toInt(), 2);
    selectRow(table, 0);
    ASSERT_TRUE(dialog->capSelfRemediateButton->isEnabled());
    QTest::mouseClick(dialog->capSelfRemediateButton, Qt::LeftButton);
    EXPECT_EQ(dialog->stackedWidget->currentWidget(), dialog->policyIncidentPage);
    EXPECT_EQ(dialog->EmbeddedPolicyIncidentWidget()->GetPolicyIncident().filePath, QStringLiteral("/home/u/a.txt"));

    // After the justification: back to the list, the pop-up closed when it held the same incident.
    popUp.SetPolicyIncident(dialog->PolicyIncidents().at(2));
    popUp.show();
    emit dialog->EmbeddedPolicyIncidentWidget()->AuthorizeButtonReleasedSignal();
    EXPECT_EQ(dialog->stackedWidget->currentWidget(), dialog->capContentPage);
    EXPECT_FALSE(dialog->capSelfRemediateButton->isEnabled());
    EXPECT_FALSE(popUp.isVisible());

    struct Case {
        const char* what;
        QString reply;
        QList<int> states;  // c, b, a
    } cases[] = {
        {"no match", "OK\t2026-12-13 09:00:00\tgedit\t/home/u/other.txt", {3, 2, 0}},
        {"ok alone", "OK", {3, 2, 0}},
        {"a justified", "OK\t2026-12-13 09:00:00\tgedit\t/home/u/a.txt", {3, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialog->Process_PUT_BUSINESS_JUSTIFICATION(c.reply, QStringLiteral("PUT_BUSINESSJUSTIFICATION"));
        QList<int> states;
        for (const PolicyIncidentRecord& record : dialog->PolicyIncidents()) states << record.state;
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(table->rowCount(), 3);
    }

    // No incident left: a pop-up still open closes, though the dialog is hidden.
    ASSERT_FALSE(dialog->isVisible());
    popUp.show();
    incidents({});
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_FALSE(popUp.isVisible());
}

// A paste that a policy incident blocks comes back only after the daemon
// accepted a justification: not after one too short to be sent, nor after one
// the daemon refused.
TEST_F(ClientDialogPagesTest, OnlyAJustificationTheDaemonAcceptedLiftsAPasteBlock) {
    PasteActions& paste = PasteActions::instance();
    incidents({incidentLine(QStringLiteral("Paste"), QStringLiteral("0"), QStringLiteral("2026-12-13 09:00:00"))});
    paste.SetMonitoredApps(QStringLiteral("monitored_app\ngedit\tPII\n"));
    ThreatMessage threat;
    threat.threatName = QStringLiteral("ssn");
    threat.threatMatch = QStringLiteral("123-45-6789");
    threat.contentHash = QStringLiteral("h0123");
    paste.SetThreatMessage(threat);
    paste.SetClipboardVerdict(true, QStringLiteral("PII"));
    QSignalSpy blocked(&paste, &PasteActions::BlockClipboard);
    QSignalSpy restored(&paste, &PasteActions::SetMimeDataBack);
    // The focus moves to the monitored application: its content back, or not.
    auto contentComesBack = [&] {
        paste.OnApplicationFocused("other");
        for (const QList<QVariant>& signal : restored) delete signal.at(0).value<QMimeData*>();
        blocked.clear();
        restored.clear();
        paste.OnApplicationFocused("gedit");
        EXPECT_EQ(blocked.size() + restored.size(), 1);
        for (const QList<QVariant>& signal : restored) delete signal.at(0).value<QMimeData*>();
        return restored.size() == 1;
    };
    ASSERT_FALSE(contentComesBack());

    popUp.SetCommunicationThread(&channel);
    PolicyIncidentWidget* widget = popUp.Widget();
    auto justify = [&](const QString& text) {
        popUp.SetPolicyIncident(dialog->PolicyIncidents().at(0));
        widget->reasonComboBox->setCurrentIndex(2);  // "Other": at least 20 characters
        widget->justificationTextEdit->setPlainText(text);
        QTest::mouseClick(widget->authorizeButton, Qt::LeftButton);
    };

    justify(QStringLiteral("nineteen characters"));
    EXPECT_TRUE(widget->justificationErrorLabel->isVisibleTo(widget));
    EXPECT_FALSE(contentComesBack());

    // Refused: the dialog's failure box (modal) comes and is closed.
    setReply("PUT:BUSINESS_JUSTIFICATION:", "FAILED");
    bool refusalShown = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            refusalShown = true;
            box->close();
        }
    });
    closer.start(20);
    justify(QStringLiteral("the customer asked for it"));
    EXPECT_EQ(nextRequest(), "PUT:BUSINESS_JUSTIFICATION:2026-12-13 09:00:00\tgedit\tPaste\tthe customer asked for it");
    ASSERT_TRUE(QTest::qWaitFor([&] { return refusalShown; }, 30000));
    closer.stop();
    EXPECT_EQ(dialog->PolicyIncidents().at(0).state, 0);
    EXPECT_FALSE(contentComesBack());

    setReply("PUT:BUSINESS_JUSTIFICATION:", "OK\t2026-12-13 09:00:00\tgedit\tPaste");
    justify(QStringLiteral("the customer asked for it"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->PolicyIncidents().at(0).state == 2; }, 30000));
    EXPECT_TRUE(contentComesBack());

    // The process-wide paste decisions as other tests expect them.
    paste.SetPolicyIncidents({});
    paste.SetThreatMessage(ThreatMessage());
    paste.SetMonitoredApps(QStringLiteral("monitored_app\n"));
    paste.OnApplicationFocused("kvx-client");
    paste.SetClipboardVerdict(false, QString());
}

TEST_F(ClientDialogPagesTest, ContentAwarePasswordChecksSendsAndApprovesEveryIncident) {
    incidents({incidentLine("/home/u/a.txt", "0", "2026-12-13 09:00:00"),
               incidentLine("/home/u/b.txt", "1", "2026-12-13 09:01:00")});
    dialog->Process_GET_SYSTEMINFO(QStringLiteral("mandatory_justification\t1\n"), QStringLiteral("GET_SYSTEMINFO"));
    QLabel* label = dialog->capAuthorizeErrorLabel;
    dialog->capRequestOtpTextEdit->setPlainText(QStringLiteral("   "));
    dialog->capOtpCodeLineEdit->setText(QStringLiteral("5"));
    QTest::mouseClick(dialog->capAuthorizeButton, Qt::LeftButton);
    EXPECT_EQ(label->text(), QStringLiteral("The justification cannot be empty."));
    dialog->capRequestOtpTextEdit->setPlainText(QStringLiteral("why: because"));
    dialog->capOtpCodeLineEdit->clear();
    QTest::mouseClick(dialog->capAuthorizeButton, Qt::LeftButton);
    EXPECT_EQ(label->text(), QStringLiteral("Authorization Code cannot be empty."));

    setReply("PUT:OTP:CAP", "OK");
    dialog->capOtpCodeLineEdit->setText(QStringLiteral("5"));
    QTest::mouseClick(dialog->capAuthorizeButton, Qt::LeftButton);
    EXPECT_EQ(nextRequest(), "PUT:OTP:CAP:5:" + pid + "::::::::why: because");
    ASSERT_TRUE(QTest::qWaitFor([&] { return label->text() == QStringLiteral("Authorization Granted."); }, 30000));
    for (const PolicyIncidentRecord& record : dialog->PolicyIncidents()) EXPECT_EQ(record.state, 2);
    EXPECT_TRUE(dialog->capOtpCodeLineEdit->text().isEmpty());
    EXPECT_TRUE(dialog->capRequestOtpTextEdit->toPlainText().isEmpty());

    // A white-space justification passes the mail check but not the password check.
    MailCatcher mail;
    dialog->capRequestOtpTextEdit->setPlainText(QStringLiteral(" "));
    QTest::mouseClick(dialog->capSendRequestButton, Qt::LeftButton);
    ASSERT_EQ(mail.links.size(), 1);
    const QString body = QUrlQuery(mail.links[0]).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
    EXPECT_TRUE(body.contains(QStringLiteral("This is an OTP request for all CAP events.\n"))) << body.toStdString();
    dialog->capRequestOtpTextEdit->clear();
    QTest::mouseClick(dialog->capSendRequestButton, Qt::LeftButton);
    EXPECT_EQ(mail.links.size(), 1);
    EXPECT_EQ(dialog->capRequestOtpErrorLabel->text(), QStringLiteral("The justification cannot be empty."));
}

TEST_F(ClientDialogPagesTest, OpeningRequestsBothListsAndTheRepliesFillThem) {
    setReply("GET:LISTALL", DeviceLine().text().toStdString() + "\n");
    setReply("GET:POLICYINCIDENTS:", incidentLine("/home/u/a.txt", "0", "2026-12-13 09:00:00").toStdString());
    dialog->RefreshData();
    EXPECT_EQ(nextRequest(), "GET:SYSTEMINFO");
    EXPECT_EQ(nextRequest(), "GET:LISTALL");
    EXPECT_EQ(nextRequest(), "GET:POLICYINCIDENTS:" + pid);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->deviceControlTableWidget->rowCount() == 1; }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->policyIncidentTableWidget->rowCount() == 1; }, 30000));
    EXPECT_EQ(dialog->deviceControlTableWidget->horizontalHeaderItem(4)->text(), QStringLiteral("Serial Number"));
    EXPECT_EQ(dialog->policyIncidentTableWidget->horizontalHeaderItem(4)->text(), QStringLiteral("Date / Time"));
}

TEST(ClientDialogListsTest, RemediationSettingsFromTheReply) {
    struct Case {
        const char* reply;
        const char* overrideMinutes;
        std::vector<std::pair<const char*, bool>> reasons;
    } cases[] = {
        {"Privacy\thttps://p.example\t\t15", "15", {}},
        {"Privacy\thttps://p.example\t\t15\tCustomer", "15", {{"Customer", false}}},
        {"P\tU\tL\t20\tCustomer\t1\tManager\t0\tOther",
         "20",
         {{"Customer", true}, {"Manager", false}, {"Other", false}}},
        {"P\tU\t20", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const UserRemediationSettings settings = ParseRemediationSettings(QString::fromLatin1(c.reply));
        EXPECT_EQ(settings.overrideMinutes, QString::fromLatin1(c.overrideMinutes));
        ASSERT_EQ(settings.reasons.size(), static_cast<int>(c.reasons.size()));
        for (size_t i = 0; i < c.reasons.size(); ++i) {
            EXPECT_EQ(settings.reasons[static_cast<int>(i)].text, QString::fromLatin1(c.reasons[i].first));
            EXPECT_EQ(settings.reasons[static_cast<int>(i)].requiresText, c.reasons[i].second);
        }
    }
}

TEST(ClientDialogListsTest, OnlyOnePlainAddressBecomesTheRecipient) {
    for (const char* address : {"it@example.com", "first.last+dlp@mail.example.org"})
        EXPECT_TRUE(IsPlainMailAddress(QString::fromLatin1(address))) << address;
    for (const char* address : {"", "it", "it@example.com?cc=x@y.z", "a@b.c,d@e.f", "a@b.c;d@e.f", "a b@c.d",
                                "a@b.c&body=x", "a@b.c#x", "a%40b@c.d", "a@b@c.d"})
        EXPECT_FALSE(IsPlainMailAddress(QString::fromLatin1(address))) << address;
}

}  // namespace

#include "ClientDialogPagesTest.moc"
