/*
 * Drives the notifier's dialog with simulated clicks and keys, and with reply texts handed
 * straight to its reply handler, then checks widget states, stored settings and emitted signals.
 * Dialogs come from makeDialog() as a subclass that counts authorizations. Stored settings, the
 * installed language and the start flag outlive a single dialog, so some tests make a second
 * dialog to see what the first left behind, and others reset that state first. The channel tests
 * add a scripted daemon on a local socket and a CommunicationThread, so requests really travel and
 * are compared as text. The date formatter is tested last, without a dialog.
 */
#include "notifier/OfflineAuthorizationDialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QKeyEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "notifier/Application.h"
#include "notifier/ClientDialogTestSupport.h"
#include "notifier/CommunicationThread.h"
#include "notifier/Languages.h"
#include "notifier/LocalSocketTestSupport.h"
#include "notifier/PolicyIncidentDialog.h"
#include "notifier/PolicyIncidentWidget.h"

using kvx::notifier::CommunicationThread;
using kvx::notifier::FormatLastConnected;
using kvx::notifier::OfflineAuthorizationDialog;
using kvx::notifier::PolicyIncidentDialog;
using kvx::test::ScriptedDaemon;

namespace {

// Counts Authorize instead of sending a password.
class CountingDialog : public OfflineAuthorizationDialog {
public:
    using OfflineAuthorizationDialog::OfflineAuthorizationDialog;
    // Overrides the base's virtual function, so a key handled in the base class ends here. The
    // counter is not reset between steps; a test compares it before and after its action.
    void authorize() override { ++authorized; }
    int authorized = 0;
};

// Opens the settings afresh under a fixed pair of names, which has to be the pair the dialog
// stores under. QSettings objects on the same location in one process see each other's changes at
// once, so no sync is needed. A key that was not stored gives an invalid QVariant, which tells
// "nothing stored" from a stored 0.
QVariant storedSetting(const char* key) {
    return QSettings(QStringLiteral("Quorvex"), QStringLiteral("Ombrexa")).value(QString::fromLatin1(key));
}

class ClientDialogTest : public kvx::test::ClientDialogFixture {
protected:
    // Hides the fixture's template of the same name, so the call has to be qualified: plain lookup
    // would stop at this function, which is no template. The caller owns the dialog.
    std::unique_ptr<CountingDialog> makeDialog() { return ClientDialogFixture::makeDialog<CountingDialog>(); }
    static void showActive(QWidget& dialog) {
        dialog.show();
        dialog.activateWindow();
        QApplication::setActiveWindow(&dialog);
        // Activation comes through the event loop, and keyboard focus needs an active window. The
        // assertion returns from this helper only, not from the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }
};

TEST_F(ClientDialogTest, TheFormStartsOnDeviceControlWithItsFourPages) {
    auto dialog = makeDialog();
    // Equal minimum and maximum sizes mean that the window cannot be resized.
    EXPECT_EQ(dialog->minimumSize(), QSize(900, 630));
    EXPECT_EQ(dialog->maximumSize(), QSize(900, 630));
    EXPECT_EQ(dialog->objectName(), QStringLiteral("NotifierDialog"));
    ASSERT_EQ(dialog->stackedWidget->count(), 4);
    // Pins the page order by index as well as by count, so pages that swap places in the form are
    // noticed.
    EXPECT_EQ(dialog->stackedWidget->widget(0), dialog->dcContentPage);
    EXPECT_EQ(dialog->stackedWidget->widget(1), dialog->capContentPage);
    EXPECT_EQ(dialog->stackedWidget->widget(2), dialog->policyIncidentPage);
    EXPECT_EQ(dialog->stackedWidget->widget(3), dialog->informationContentPage);
    EXPECT_EQ(dialog->stackedWidget->currentWidget(), dialog->dcContentPage);
    EXPECT_EQ(dialog->bottomStackedWidget->currentWidget(), dialog->dcButtonsPage);
    EXPECT_EQ(dialog->capBottomStackedWidget->currentWidget(), dialog->capButtonsPage);
    // The dialog has not been shown, so isVisible() would be false for its children whatever their
    // state. isHidden() tells whether the widget itself was hidden.
    EXPECT_TRUE(dialog->capNavButton->isHidden());
    EXPECT_TRUE(dialog->serverInformationWidget->isHidden());
    EXPECT_EQ(dialog->deviceControlNavButton->styleSheet(), QStringLiteral("background-color: #7E64A4;"));
    EXPECT_EQ(dialog->otpCodeLineEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog->capOtpCodeLineEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog->serverConnectedLineEdit->text(), QStringLiteral("NO"));
    EXPECT_EQ(dialog->policyIncidentPageWidget->layout()->indexOf(dialog->EmbeddedPolicyIncidentWidget()), 1);
    // Two entries, Automatic and Default, come before the languages. English is therefore entry 2
    // and the last language entry 17.
    EXPECT_EQ(dialog->languageComboBox->count(), 18);
    EXPECT_EQ(dialog->languageComboBox->itemText(17), QStringLiteral("Chinese Simplified"));
    EXPECT_EQ(dialog->dcDurationComboBox->itemText(10), QStringLiteral("30 days"));
    // Filling the list and selecting the stored index 0 stores and applies nothing.
    EXPECT_FALSE(storedSetting("language").isValid());
}

TEST_F(ClientDialogTest, TheLightSheetIsOnFromTheStartAndAPaletteChangeReappliesIt) {
    const QString light =
        kvx::notifier::ReadStyleSheet(QStringLiteral(":/resources/style/notifier_dialog_style_light.qss"));
    // Keeps the comparisons below from passing on two empty strings if the resource could not be
    // read.
    ASSERT_TRUE(light.contains(QStringLiteral("#613D87")));
    auto dialog = makeDialog();
    EXPECT_EQ(dialog->styleSheet(), light);
    dialog->informationNavButton->click();
    // Empties the sheet first, so that finding it again below can only come from the palette
    // change.
    dialog->setStyleSheet(QString());
    // Setting the sheet changes the palette itself: this must end, not recurse.
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, Qt::darkGray);
    dialog->setPalette(palette);
    EXPECT_EQ(dialog->styleSheet(), light);
    // The sheet is applied again without losing the navigation state: the button clicked before
    // the change keeps the selected colour and the other one the unselected colour.
    EXPECT_EQ(dialog->informationNavButton->styleSheet(), QStringLiteral("background-color: #7E64A4;"));
    EXPECT_TRUE(dialog->deviceControlNavButton->styleSheet().contains(QStringLiteral("#A08FC2")));
}

TEST_F(ClientDialogTest, NavigationShowsEachPageAndClosesRequestAreas) {
    auto dialog = makeDialog();
    // This button starts hidden, so it is shown before the cases click it.
    dialog->capNavButton->show();
    struct Case {
        const char* what;
        std::function<void(CountingDialog&)> act;
        QWidget* CountingDialog::*page;
        QPushButton* CountingDialog::*selected;
    };
    // The cases run in this order on one dialog and build on each other. The last one expects
    // Device Control to be selected because the case before it clicked that button. Page and
    // button are pointers to members, so the table can be written without naming a dialog object.
    const Case cases[] = {
        {"settings", [](CountingDialog& d) { QTest::mouseClick(d.informationNavButton, Qt::LeftButton); },
         &CountingDialog::informationContentPage, &CountingDialog::informationNavButton},
        {"content aware", [](CountingDialog& d) { QTest::mouseClick(d.capNavButton, Qt::LeftButton); },
         &CountingDialog::capContentPage, &CountingDialog::capNavButton},
        {"device control", [](CountingDialog& d) { QTest::mouseClick(d.deviceControlNavButton, Qt::LeftButton); },
         &CountingDialog::dcContentPage, &CountingDialog::deviceControlNavButton},
        // The self-remediation page leaves the selection as it was; its header goes back.
        {"self remediation header",
         [](CountingDialog& d) {
             // Puts the page in front directly, without a navigation button, so the selection
             // stays where the previous case left it.
             d.stackedWidget->setCurrentWidget(d.policyIncidentPage);
             QTest::mouseClick(d.selfRemediateTopWidget, Qt::LeftButton);
         },
         &CountingDialog::capContentPage, &CountingDialog::deviceControlNavButton},
    };
    dialog->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act(*dialog);
        EXPECT_EQ(dialog->stackedWidget->currentWidget(), (*dialog).*(c.page));
        // Compares two truth values: a button has the selected colour exactly when it is the
        // expected one. This also catches two buttons highlighted at once, or none.
        for (QPushButton* nav : {dialog->deviceControlNavButton, dialog->capNavButton, dialog->informationNavButton})
            EXPECT_EQ(nav->styleSheet() == QStringLiteral("background-color: #7E64A4;"), nav == (*dialog).*(c.selected))
                << nav->objectName().toStdString();
    }

    // Request Access opens the request area; a click on its header closes and empties it.
    QTest::mouseClick(dialog->dcRequestOtpActionButton, Qt::LeftButton);
    EXPECT_EQ(dialog->bottomStackedWidget->currentWidget(), dialog->dcRequestOtpPage);
    dialog->justificationTextEdit->setPlainText(QStringLiteral("need it"));
    dialog->otpCodeLineEdit->setText(QStringLiteral("123"));
    QTest::mouseClick(dialog->requestOtpTopWidget, Qt::LeftButton);
    EXPECT_EQ(dialog->bottomStackedWidget->currentWidget(), dialog->dcButtonsPage);
    EXPECT_TRUE(dialog->justificationTextEdit->toPlainText().isEmpty());
    EXPECT_TRUE(dialog->otpCodeLineEdit->text().isEmpty());

    // The content aware page has a request area of its own with the same round trip, closed here
    // by its send button instead of by a click on a header.
    QTest::mouseClick(dialog->capRequestAccessButton, Qt::LeftButton);
    EXPECT_EQ(dialog->capBottomStackedWidget->currentWidget(), dialog->capBottomStackedWidgetOtpPage);
    dialog->capOtpCodeLineEdit->setText(QStringLiteral("9"));
    QTest::mouseClick(dialog->capSendRequestToolButton, Qt::LeftButton);
    EXPECT_EQ(dialog->capBottomStackedWidget->currentWidget(), dialog->capButtonsPage);
    EXPECT_TRUE(dialog->capOtpCodeLineEdit->text().isEmpty());
}

TEST_F(ClientDialogTest, EnterActsOnlyInTheDeviceRequestFields) {
    auto dialog = makeDialog();
    showActive(*dialog);
    // Opens both request areas up front, because a field on a hidden page of a stack cannot take
    // the focus.
    QTest::mouseClick(dialog->dcRequestOtpActionButton, Qt::LeftButton);
    QTest::mouseClick(dialog->capRequestAccessButton, Qt::LeftButton);
    struct Case {
        const char* focus;
        int key;
        int authorized;
        const char* focusAfter;  // null: unchanged
    };
    // Key_Return is the main key and Key_Enter the one on the keypad; Qt reports them as different
    // keys, so the device fields are tried with both. In the code field Enter authorizes once and
    // moves the focus on, while in the device code field it only moves the focus to the send
    // button.
    const Case cases[] = {
        {"otpCodeLineEdit", Qt::Key_Return, 1, "authorizeButton"},
        {"otpCodeLineEdit", Qt::Key_Enter, 1, "authorizeButton"},
        {"deviceCodeLineEdit", Qt::Key_Return, 0, "sendRequestButton"},
        {"deviceCodeLineEdit", Qt::Key_Enter, 0, "sendRequestButton"},
        {"dcSearchLineEdit", Qt::Key_Return, 0, nullptr},
        {"capOtpCodeLineEdit", Qt::Key_Return, 0, nullptr},
        {"capSearchLineEdit", Qt::Key_Enter, 0, nullptr},
        // The text box takes Enter as a new line; the filter never sees it.
        {"justificationTextEdit", Qt::Key_Return, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.focus) + " key " + std::to_string(c.key));
        // Only the two pages: the embedded justification widget reuses names.
        QWidget* focus = dialog->dcContentPage->findChild<QWidget*>(QString::fromLatin1(c.focus));
        // Falls back to the content aware page when the device page has no field of that name.
        if (!focus) focus = dialog->capContentPage->findChild<QWidget*>(QString::fromLatin1(c.focus));
        ASSERT_NE(focus, nullptr);
        // Brings the page that holds the field to the front before setFocus(); on a hidden page
        // the wait for the focus would run out.
        dialog->stackedWidget->setCurrentWidget(dialog->capContentPage->isAncestorOf(focus) ? dialog->capContentPage
                                                                                            : dialog->dcContentPage);
        // Cleared in each round, so that the text checked after the loop comes from the last case
        // alone.
        dialog->justificationTextEdit->clear();
        focus->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return focus->hasFocus(); }, 30000));
        // The count runs on through the cases, so only the difference made by this key press is
        // compared.
        const int before = dialog->authorized;
        QTest::keyClick(focus, static_cast<Qt::Key>(c.key));
        EXPECT_EQ(dialog->authorized - before, c.authorized);
        // The embedded justification widget has an "authorizeButton" of its own.
        QWidget* expected = !c.focusAfter                                    ? focus
                            : std::string(c.focusAfter) == "authorizeButton" ? dialog->authorizeButton
                                                                             : dialog->sendRequestButton;
        // Compares widget pointers, not names, since names are reused inside the dialog.
        EXPECT_EQ(QApplication::focusWidget(), expected);
        EXPECT_TRUE(dialog->isVisible());
    }
    // The justification box is the last case, so exactly one line break remains: Enter was taken
    // as text there and not as a command.
    EXPECT_EQ(dialog->justificationTextEdit->toPlainText(), QStringLiteral("\n"));
}

TEST_F(ClientDialogTest, HoveringAHeaderDarkensItsTitleAndArrow) {
    auto dialog = makeDialog();
    // Enter comes before leave, so the second round proves that the lighter colour is restored and
    // not merely the initial one.
    for (QEvent::Type type : {QEvent::HoverEnter, QEvent::HoverLeave}) {
        QHoverEvent event(type, QPointF(5, 5), QPointF(-1, -1));
        // The event is delivered at once and to the header itself, so neither a shown window nor a
        // real pointer is needed. The colour is then read from the title label, a different
        // widget, which the header's hover has to update.
        QApplication::sendEvent(dialog->selfRemediateTopWidget, &event);
        EXPECT_EQ(dialog->selfRemediateTitleLabel->styleSheet(),
                  type == QEvent::HoverEnter ? QStringLiteral("color: #323232") : QStringLiteral("color: #949698"));
    }
}

TEST_F(ClientDialogTest, ClosingHidesEmptiesAndKeepsThePlaceForTheNextOpening) {
    // Declared outside the block because the first dialog is destroyed at its end; the second can
    // know the place only from what was stored.
    QRect placed;
    {
        auto dialog = makeDialog();
        showActive(*dialog);
        dialog->move(137, 91);
        // Lets the event loop run, so that the window system's answer to the move has arrived
        // before the geometry is recorded.
        QTest::qWait(50);
        placed = dialog->geometry();
        // The shortcut toggles the server information. It is pressed three times, giving shown,
        // hidden and shown, so that the area is open when the dialog closes and its being hidden
        // afterwards is the work of closing.
        QTest::keyClick(dialog.get(), Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_FALSE(dialog->serverInformationWidget->isHidden());
        QTest::keyClick(dialog.get(), Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_TRUE(dialog->serverInformationWidget->isHidden());
        QTest::keyClick(dialog.get(), Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
        // From here on a field in each area, an error label and a button are put into a state they
        // do not start in, so that closing has something to undo.
        dialog->otpCodeLineEdit->setText(QStringLiteral("secret"));
        dialog->capSearchLineEdit->setText(QStringLiteral("x"));
        dialog->dcAuthorizeErrorLabel->show();
        dialog->capSelfRemediateButton->setEnabled(true);
        EXPECT_TRUE(dialog->close());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_TRUE(dialog->otpCodeLineEdit->text().isEmpty());
        EXPECT_TRUE(dialog->capSearchLineEdit->text().isEmpty());
        EXPECT_TRUE(dialog->dcAuthorizeErrorLabel->isHidden());
        EXPECT_TRUE(dialog->serverInformationWidget->isHidden());
        EXPECT_FALSE(dialog->capSelfRemediateButton->isEnabled());
        // The place is stored on closing; the next dialog restores it when it is shown.
        EXPECT_TRUE(storedSetting("geometry").isValid());
    }
    auto next = makeDialog();
    next->show();
    EXPECT_EQ(next->geometry(), placed);
}

TEST_F(ClientDialogTest, LanguageChoicesResolveToTheirLocale) {
    // Under a supported system locale, Automatic would select that language, and the en_US
    // expected below for entry 0 would not hold.
    if (kvx::notifier::IsSupportedLocale(QLocale::system()))
        GTEST_SKIP() << "the system locale is a supported language";
    auto dialog = makeDialog();
    QSignalSpy chosen(dialog.get(), &OfflineAuthorizationDialog::changeCurrentLanguageSignal);
    struct Case {
        int entry;
        const char* locale;
    };
    // French first each time, so that English is proven to replace it.
    const Case cases[] = {
        {3, "fr_FR"},                // French
        {0, "en_US"},                // Automatic under an unsupported system locale
        {3, "fr_FR"}, {1, "en_US"},  // Default with nothing stored
        {4, "de_DE"}, {2, "en_US"},  // English
    };
    // One dialog serves all rounds. A combo box reports a change only when the index really
    // changes, which going through French ensures.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        dialog->languageComboBox->setCurrentIndex(c.entry);
        EXPECT_EQ(QLocale().name(), QString::fromLatin1(c.locale));
        EXPECT_EQ(storedSetting("language").toInt(), c.entry);
        // Taking the newest emission out of the spy keeps a later round from reading an old one.
        EXPECT_EQ(chosen.takeLast().at(0).toInt(), c.entry);
    }
    // A pushed default is stored once and used by "Default".
    dialog->SaveDefaultLanguage(0);
    // Index 0 is not stored: the key stays absent, not present with the value 0.
    EXPECT_FALSE(storedSetting("defaultLanguage").isValid());
    // Default languages are numbered from English as 0, two less than the entries of the list. So
    // 1 means French, which is entry 3, and choosing "Default" (entry 1) now gives fr_FR where it
    // gave en_US before.
    dialog->SaveDefaultLanguage(1);
    EXPECT_EQ(storedSetting("defaultLanguage").toInt(), 1);
    dialog->languageComboBox->setCurrentIndex(1);
    EXPECT_EQ(QLocale().name(), QStringLiteral("fr_FR"));

    // The stored entry is applied by the next dialog.
    dialog->languageComboBox->setCurrentIndex(2);
    // Leaves entry 4, German, as the stored choice for the next dialog.
    dialog->languageComboBox->setCurrentIndex(4);
    // Puts the process back to English, so that the de_DE found below must have been installed by
    // the new dialog.
    kvx::notifier::InstallTranslations(QLocale(QStringLiteral("en_US")));
    auto next = makeDialog();
    EXPECT_EQ(next->languageComboBox->currentIndex(), 4);
    EXPECT_EQ(QLocale().name(), QStringLiteral("de_DE"));
}

// Field texts and states the reply leaves, by object name; unnamed fields
// are not checked.
struct SystemInfoCase {
    const char* what;
    // Only a pointer is held, so a reply built as a std::string has to outlive the table.
    const char* reply;
    std::vector<std::pair<const char*, const char*>> texts;
    // Follows client_editable: the four user fields can be written and the save button is shown.
    bool editable;
    bool capNav;
    // Whether the user gets to see the pop-up choice at all. This is separate from the index the
    // choice holds and from whether pop-ups are wanted, which the next two fields give.
    bool popUpSwitch;
    int popUpIndex;
    bool popUpWanted;
    const char* label;
    std::vector<QString> startArgs;  // empty: no NotifierStartSignal
};

TEST_F(ClientDialogTest, FrenchComesFromTheBundleAndEnglishRemovesIt) {
    auto dialog = makeDialog();
    dialog->languageComboBox->setCurrentIndex(3);
    // Widgets learn of a new language through the event loop, so the first text is waited for and
    // the others are read after it.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return dialog->informationNavButton->text() == QStringLiteral("Paramètres"); }, 30000));
    EXPECT_EQ(dialog->lastConnectionLabel->text(), QStringLiteral("Dernière connexion au serveur : "));
    EXPECT_TRUE(dialog->windowTitle().startsWith(QStringLiteral("Client Ombrexa version ")));
    EXPECT_EQ(dialog->serverConnectedLineEdit->text(), QStringLiteral("NO"));  // set by the daemon's callers
    EXPECT_EQ(dialog->EmbeddedPolicyIncidentWidget()->cancelButton->text(), QStringLiteral("Annuler"));
    // The fixture's separate pop-up dialog has to follow as well, since translators are installed
    // for the whole application.
    EXPECT_EQ(popUp.Widget()->cancelButton->text(), QStringLiteral("Annuler"));
    // Qt's own texts come from the system catalogues bundled with it.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Annuler"));
    EXPECT_EQ(dialog->languageComboBox->itemText(3), QStringLiteral("French"));  // names stay untranslated

    dialog->languageComboBox->setCurrentIndex(2);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return dialog->informationNavButton->text() == QStringLiteral("Settings"); }, 30000));
    EXPECT_EQ(popUp.Widget()->cancelButton->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

// Every notifier catalogue in the bundle loads and translates the dialog.
TEST_F(ClientDialogTest, EveryBundledLanguageTranslatesTheDialog) {
    auto dialog = makeDialog();
    int bundled = 0;
    // Starts at 1 because index 0 is English, the language of the source texts.
    for (int index = 1; index < kvx::notifier::kLanguageCount; ++index) {
        const QString locale = kvx::notifier::LocaleFromLanguageIndex(index).name();
        // A missing catalogue is passed over here but leaves the count short, so the comparison
        // after the loop fails.
        if (!QFile::exists(QStringLiteral(":/resources/translations/notifier_%1.qm").arg(locale))) continue;
        SCOPED_TRACE(locale.toStdString());
        ++bundled;
        // The list has Automatic and Default in front, so language index 1, French, is entry 3.
        dialog->languageComboBox->setCurrentIndex(index + 2);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return dialog->informationNavButton->text() != QStringLiteral("Settings"); }, 30000));
        // The pages' own texts: table headers (set again on the change) and results.
        EXPECT_NE(dialog->deviceControlTableWidget->horizontalHeaderItem(4)->text(), QStringLiteral("Serial Number"));
        EXPECT_NE(dialog->policyIncidentTableWidget->horizontalHeaderItem(4)->text(), QStringLiteral("Date / Time"));
        // Looked up directly in the dialog's translation context, since this text is on no widget
        // at this point.
        EXPECT_NE(dialog->tr("Invalid Authorization Code."), QStringLiteral("Invalid Authorization Code."));
        // Back to English before the next language; otherwise its wait for "not Settings" would be
        // satisfied at once by the text of the previous one.
        dialog->languageComboBox->setCurrentIndex(2);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return dialog->informationNavButton->text() == QStringLiteral("Settings"); }, 30000));
    }
    EXPECT_EQ(bundled, kvx::notifier::kLanguageCount - 1);  // all but English
}

TEST_F(ClientDialogTest, SystemInfoRepliesFillThePage) {
    const std::string full =
        "last_connected\tWed Jun 30 21:49:08 1993\nadmin_phone\t555 77\nadmin_email\tadmin@example.org\n"
        "admin_name\tAda\nmachine_readableId\tPC-9\ndepartment_code\tD1\nmachine_location\tRoom 4\n"
        "user_employeeId\tE7\nuser_phone\t555 01\nuser_email\t\nuser_team\tOps\nclient_editable\t1\n"
        "mandatory_justification\t1\nws_server\tsrv.example\nws_port\t8443\nmode_tray\t2\n"
        "clipboardMonitoring\t1\nprintScreenMonitoring\t0\nshow_messagebox_notifications\t1\n"
        "active_cap_policies\t1\nshow_request_otp_widget\t0\nshow_authorize_widget\t0\n"
        "policy_incident_enforce_popup\t0\npolicy_incident_popup\t1\n";
    // In the second reply the two admin_name lines differ in case yet count as one key, so "Bob"
    // and "by" join to "Bobby" and the third column is dropped. The line without a TAB is ignored,
    // the empty port gives "h:443", and employeeId, which is missing, shows N/A. Since none of the
    // three start keys is in that reply, the start signal still comes, with three empty arguments.
    const SystemInfoCase cases[] = {
        {"everything, editable",
         full.c_str(),
         {{"adminLineEdit", "Ada"},
          {"adminEmailLineEdit", "admin@example.org"},
          {"computerIdLineEdit", "PC-9"},
          {"computerLocationLineEdit", "Room 4"},
          {"employeeIdLineEdit", "E7"},
          {"phoneLineEdit", "555 01"},
          {"emailLineEdit", ""},
          {"teamLineEdit", "Ops"},
          {"serverIpPortLineEdit", "srv.example:8443"}},
         true,
         true,
         true,
         1,
         true,
         "Last server connection: 1993-06-30 21:49:08",
         {"2", "1", "0"}},
        {"keys in capitals joined, N/A and lines without TAB",
         "ADMIN_NAME\tBob\nadmin_name\tby\tignored\nuser_phone\tN/A\nno tab here\nws_server\th\nws_port\t\n"
         "last_connected\tnever\nclient_editable\t0\nactive_cap_policies\t0\npolicy_incident_popup\t0\n",
         {{"adminLineEdit", "Bobby"},
          {"phoneLineEdit", "N/A"},
          {"employeeIdLineEdit", "N/A"},
          {"serverIpPortLineEdit", "h:443"}},
         false,
         false,
         false,
         0,
         false,
         "Last server connection: Never",
         {"", "", ""}},
        // The daemon not up yet: the page shows nothing known and start-up waits.
        {"empty reply",
         "",
         {{"adminLineEdit", "N/A"}, {"teamLineEdit", "N/A"}, {"serverIpPortLineEdit", "NOT SET"}},
         false,
         false,
         true,
         1,
         false,
         "Last server connection: <Unknown>",
         {}},
        {"enforced pop-up outranks a later refusal",
         "policy_incident_enforce_popup\t1\npolicy_incident_popup\t0\nlast_connected\tyesterday\n",
         {},
         false,
         false,
         false,
         1,
         true,
         "Last server connection: ",
         {"", "", ""}},
    };
    for (const SystemInfoCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag belongs to the class, not to a dialog, so without the reset only the first
        // reply with content could give a start signal.
        OfflineAuthorizationDialog::ResetStartFlag();
        auto dialog = makeDialog();
        dialog->show();
        // The checks below use isVisible(), which is true only if the ancestors are visible too,
        // so the dialog is shown and this page is in front.
        dialog->stackedWidget->setCurrentWidget(dialog->informationContentPage);
        dialog->RefreshSystemInfo();  // as on opening
        QSignalSpy started(dialog.get(), &OfflineAuthorizationDialog::NotifierStartSignal);
        // Hands over the reply as if the daemon had sent it; no channel is set in this test.
        dialog->Process_GET_SYSTEMINFO(QString::fromUtf8(c.reply), QStringLiteral("GET_SYSTEMINFO"));
        for (const auto& [name, text] : c.texts) {
            auto* field = dialog->informationContentPage->findChild<QLineEdit*>(QString::fromLatin1(name));
            ASSERT_NE(field, nullptr) << name;
            EXPECT_EQ(field->text(), QString::fromUtf8(text)) << name;
            const bool grey = field->styleSheet().contains(QStringLiteral("#AAAAAA"));
            // Grey marks a read-only field that shows N/A. With client_editable 0, the phone "N/A"
            // is grey while "Bobby" is not.
            EXPECT_EQ(grey, field->isReadOnly() && field->text() == QStringLiteral("N/A")) << name;
        }
        for (QLineEdit* field :
             {dialog->employeeIdLineEdit, dialog->phoneLineEdit, dialog->emailLineEdit, dialog->teamLineEdit}) {
            EXPECT_EQ(field->isReadOnly(), !c.editable);
            EXPECT_EQ(field->styleSheet().contains(QStringLiteral("#F7F7F9")), c.editable);
        }
        EXPECT_EQ(dialog->computerInfoSaveButton->isVisible(), c.editable);
        EXPECT_EQ(dialog->capNavButton->isVisible(), c.capNav);
        EXPECT_EQ(dialog->policyIncidentComboBox->isVisible(), c.popUpSwitch);
        EXPECT_EQ(dialog->policyIncidentLabel->isVisible(), c.popUpSwitch);
        // With enforce 0 and popup 1 the choice is shown, at index 1. With enforce 1 and popup 0
        // it is hidden but still at index 1, and pop-ups are wanted. The empty reply also shows
        // index 1, yet pop-ups are not wanted while nothing is known.
        EXPECT_EQ(dialog->policyIncidentComboBox->currentIndex(), c.popUpIndex);
        EXPECT_EQ(dialog->PolicyIncidentPopUpWanted(), c.popUpWanted);
        // "yesterday" is neither a date nor "never", so nothing follows the caption in the last
        // case.
        EXPECT_EQ(dialog->lastConnectionLabel->text(), QString::fromUtf8(c.label));
        // Has to be fatal, because the loop below reads the first emission.
        ASSERT_EQ(started.size(), c.startArgs.empty() ? 0 : 1);
        for (size_t i = 0; i < c.startArgs.size(); ++i)
            EXPECT_EQ(started.at(0).at(static_cast<int>(i)).toString(), c.startArgs[i]);
    }
}

TEST_F(ClientDialogTest, StartSignalComesOnceAndAValueClearsTheGrey) {
    auto dialog = makeDialog();
    dialog->RefreshSystemInfo();
    QSignalSpy started(dialog.get(), &OfflineAuthorizationDialog::NotifierStartSignal);
    const QString cls = QStringLiteral("GET_SYSTEMINFO");
    // An empty reply does not use up the start signal; the first one with content still gives it.
    dialog->Process_GET_SYSTEMINFO(QString(), cls);
    // The text is complete but belongs to another request, so it must neither fill the page nor
    // start anything.
    dialog->Process_GET_SYSTEMINFO(QStringLiteral("admin_name\tAda\nmode_tray\t1\n"), QStringLiteral("GET_LISTALL"));
    EXPECT_EQ(started.size(), 0);
    EXPECT_EQ(dialog->adminLineEdit->text(), QStringLiteral("N/A"));
    dialog->Process_GET_SYSTEMINFO(QStringLiteral("admin_name\tAda\nmode_tray\t1\n"), cls);
    // A later reply with another tray mode gives no second signal, so the recorded argument
    // remains "1".
    dialog->Process_GET_SYSTEMINFO(QStringLiteral("admin_name\tAda\nmode_tray\t3\n"), cls);
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started.at(0).at(0).toString(), QStringLiteral("1"));
    EXPECT_EQ(dialog->adminLineEdit->text(), QStringLiteral("Ada"));
    EXPECT_FALSE(dialog->adminLineEdit->styleSheet().contains(QStringLiteral("#AAAAAA")));
}

class ClientDialogChannelTest : public ClientDialogTest {
protected:
    void SetUp() override {
        ClientDialogTest::SetUp();
        ASSERT_TRUE(daemon.ok());
        // Created only once the daemon is known to be up on the socket that the channel connects
        // to.
        channel = std::make_unique<CommunicationThread>(QString::fromStdString(socket));
    }
    // The requests from now on up to a marker sent through the same channel.
    std::vector<std::string> requestsUntilMarker() {
        // The marker follows earlier requests through the same channel, so once it is the last one
        // recorded, those before it have arrived. This makes "nothing was sent" provable without a
        // guessed delay.
        channel->SendRequest(QStringLiteral("MARKER"), QStringLiteral("MARKER"), 2500);
        std::vector<std::string> all;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                all = daemon.requests();
                // The size check is needed because right after a call the last recorded request is
                // still the previous marker.
                return all.size() > m_seen && all.back() == "MARKER";
            },
            20000));
        // If the wait ran out with nothing new, the range below would end before it begins.
        if (all.size() <= m_seen) return {};
        // Copies what came after the previous marker, without the new one. With 3 seen and 5
        // recorded, only the fourth is returned.
        std::vector<std::string> fresh(all.begin() + static_cast<long>(m_seen), all.end() - 1);
        m_seen = all.size();
        return fresh;
    }

    // The order of these members matters: the daemon's handler uses the counter and the daemon
    // needs the path, so both come first. The channel is declared last and so is destroyed before
    // the daemon.
    std::string socket = dir.file("kvxd.socket");
    // Changed in the daemon's handler and read in the test body, hence atomic.
    std::atomic<int> systemInfoAsked{0};
    // The first "GET:SYSTEMINFO" finds no daemon settings yet.
    ScriptedDaemon daemon{socket, [this](int fd, const std::string& request) {
                              // The comma with void() gives the expression the type void, so that
                              // sending and returning fit in one statement.
                              if (request != "GET:SYSTEMINFO") return kvx::test::sendAll(fd, "1"), void();
                              // The old value is compared: the first request sees 0 and gets no
                              // data, the second sees 1 and gets the settings.
                              if (systemInfoAsked++ > 0)
                                  kvx::test::sendAll(fd, "client_editable\t1\nmode_tray\t1\nclipboardMonitoring\t1\n");
                          }};
    std::unique_ptr<CommunicationThread> channel;

private:
    // Number of recorded requests already dealt with, markers included.
    size_t m_seen = 0;
};

TEST_F(ClientDialogChannelTest, StartUpAsksAgainUntilTheDaemonAnswers) {
    auto dialog = makeDialog();
    QSignalSpy started(dialog.get(), &OfflineAuthorizationDialog::NotifierStartSignal);
    // Set before the refresh, so that the refresh has a channel to ask through. The dialog is
    // local to the test and is gone before the fixture destroys the channel.
    dialog->SetCommunicationThread(channel.get());
    dialog->RefreshSystemInfo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return started.size() == 1; }, 30000));
    // The single refresh above led to two requests: the one left without data and the repeat that
    // was answered.
    EXPECT_EQ(systemInfoAsked.load(), 2);
    EXPECT_EQ(started.at(0).at(1).toString(), QStringLiteral("1"));
    // Later openings refresh the page but never start again.
    dialog->RefreshSystemInfo();
    requestsUntilMarker();
    // The marker proves that the request arrived; the short wait lets its reply reach the dialog
    // through the event loop.
    QTest::qWait(50);
    EXPECT_EQ(started.size(), 1);
    // One more request for one more refresh: the asking stopped once an answer had come.
    EXPECT_EQ(systemInfoAsked.load(), 3);
}

TEST_F(ClientDialogChannelTest, SaveSendsTheFourFieldsOnlyWhenNoneCanSplitTheRequest) {
    auto dialog = makeDialog();
    dialog->SetCommunicationThread(channel.get());
    showActive(*dialog);
    QTest::mouseClick(dialog->informationNavButton, Qt::LeftButton);
    // Makes the fields writable and the save button visible; without client_editable there would
    // be nothing to type into or click.
    dialog->Process_GET_SYSTEMINFO(QStringLiteral("client_editable\t1\nuser_team\tOld\n"),
                                   QStringLiteral("GET_SYSTEMINFO"));
    ASSERT_TRUE(dialog->computerInfoSaveButton->isVisible());
    // Discards whatever was sent while the dialog was opened, so that the first case sees its own
    // request only.
    requestsUntilMarker();
    const std::string pid = std::to_string(getpid());
    struct Case {
        const char* what;
        std::vector<const char*> typed;  // employee ID, phone, e-mail, team
        const char* pasted;              // set into the team field as is, or null
        std::string request;             // empty: nothing sent
    };
    // The fields are joined by bars, so a bar inside one would shift those after it. Typing "E|7",
    // "12a3" and "A|B" leaves "E7", "123" and "AB". The request ends with the process id of the
    // sender, here the test itself.
    const Case cases[] = {
        {"the example", {"E7", "555 01", "", "Ops"}, nullptr, "SET:NOTIFIER:SETTINGS:E7|555 01||Ops|" + pid},
        {"typed bars and letters in the phone are refused",
         {"E|7", "12a3", "a@b.io", "A|B"},
         nullptr,
         "SET:NOTIFIER:SETTINGS:E7|123|a@b.io|AB|" + pid},
        {"a bar that got in by other means", {"E7", "", "", ""}, "Ops|X", ""},
        {"a line feed", {"E7", "", "", ""}, "Ops\nX", ""},
        {"a carriage return", {"E7", "", "", ""}, "Ops\rX", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QLineEdit* fields[] = {dialog->employeeIdLineEdit, dialog->phoneLineEdit, dialog->emailLineEdit,
                               dialog->teamLineEdit};
        for (int i = 0; i < 4; ++i) {
            fields[i]->clear();
            QTest::keyClicks(fields[i], QString::fromUtf8(c.typed[static_cast<size_t>(i)]));
        }
        // setText() bypasses the validator that filters typed keys, so the bar or line break
        // really is in the field when Save is clicked.
        if (c.pasted) dialog->teamLineEdit->setText(QString::fromUtf8(c.pasted));
        QTest::mouseClick(dialog->computerInfoSaveButton, Qt::LeftButton);
        const std::vector<std::string> sent = requestsUntilMarker();
        if (c.request.empty())
            EXPECT_TRUE(sent.empty());
        else
            EXPECT_EQ(sent, std::vector<std::string>{c.request});
    }
}

TEST(FormatLastConnectedTest, CtimeBecomesYearMonthDay) {
    struct Case {
        const char* text;
        bool ok;
        const char* out;
    };
    // The parts are separated by runs of spaces, and the day is taken over as it stands, so "3"
    // gets no leading zero. A text without the year is refused.
    const Case cases[] = {
        {"Wed Jun 30 21:49:08 1993", true, "1993-06-30 21:49:08"},
        {"Wed Jun  3 21:49:08 1993", true, "1993-06-3 21:49:08"},
        {"  Mon Dec 13   22:31:07 2026", true, "2026-12-13 22:31:07"},
        {"Wed Foo 30 21:49:08 1993", true, "1993--30 21:49:08"},  // a wrong month gives no number
        {"Wed Jun 30 21:49:08", false, "kept"},
        {"Never", false, "kept"},
        {"", false, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // In the refused cases the output starts as "kept", which shows that the function leaves
        // it untouched when it returns false.
        QString out = c.ok ? QString() : QStringLiteral("kept");
        EXPECT_EQ(FormatLastConnected(QString::fromLatin1(c.text), out), c.ok);
        EXPECT_EQ(out, QString::fromLatin1(c.out));
    }
}

}  // namespace
