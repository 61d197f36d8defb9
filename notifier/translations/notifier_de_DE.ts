<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Ombrexa-Client</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>Gerätekontrolle</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>Inhaltsbezogener Schutz</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>Zugriff anfordern</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Gerätecode</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>Entität</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>Universell</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>Begründung</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Dauer</translation>
    </message>
    <message>
        <source>15 min</source>
        <translation>15 Min.</translation>
    </message>
    <message>
        <source>30 min</source>
        <translation>30 Min.</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 Stunde</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2 Stunden</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4 Stunden</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8 Stunden</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1 Tag</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>2 Tage</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>5 Tage</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>14 Tage</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>30 Tage</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>Um ein Gerät freizugeben, wählen Sie es in der Liste oben aus. Um alle Geräte freizugeben, setzen Sie die Entität auf Universell.</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>Anfrage senden</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>Freigabecode</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Freigeben</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>Um ein gesperrtes Gerät freizugeben, fordern Sie bei Ihrem Administrator Zugriff an.</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>Die Begründung darf nicht leer sein.</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>Freigabe für alle Datenübertragungen anfordern.</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>Um die Datenübertragung freizugeben, fordern Sie bei Ihrem Administrator Zugriff an oder klicken Sie auf Selbst beheben.</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>Selbst beheben</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>Personalnummer:</translation>
    </message>
    <message>
        <source>Phone:</source>
        <translation>Telefon:</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>E-Mail:</translation>
    </message>
    <message>
        <source>Team:</source>
        <translation>Team:</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>Computername:</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>Computer-ID:</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>Abteilung:</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>Standort des Computers:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Sprache:</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>Administrator:</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>Behebungsfenster:</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Deaktivieren</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Aktivieren</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>Server-IP und Port:</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>Verbunden:</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>Richtlinie erhalten:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Letzte Serververbindung: </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>NEIN</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>Ombrexa-Client Version %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;Unbekannt&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Nie</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Letzte Serververbindung: </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>NICHT GESETZT</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>Seriennummer</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Gerätecode</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>Gerät getrennt</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>Zugriff verweigern</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>Zugriff erlauben</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>Nur-Lese-Zugriff</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>Zugriff erlauben, wenn CertavoDevice</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>Zugriff verweigern, Laden erlauben</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>Nur-Lese-Zugriff | Zugriff erlauben, wenn CertavoDevice</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>Unbekannter Zugriff</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>Gerät mit Vaultiro verschlüsseln</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>Der Freigabecode darf nicht leer sein.</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>Bitte wählen Sie ein Gerät aus der Liste oben aus.</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>Die Begründung darf nicht leer sein.</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>Ungültiger Freigabecode.</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>Freigabe erteilt.</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>Der Gerätecode darf nicht leer sein.</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>%1 – Fehler</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>Das Standard-E-Mail-Programm konnte nicht gestartet werden. Bitte prüfen Sie, ob es richtig eingerichtet ist.</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>Hallo %1,</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>Dies ist eine Anfrage nach einem Einmalpasswort für:</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>Weitere Angaben:</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>Dauer: </translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>Begründung:</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>Mit freundlichen Grüßen</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Ombrexa: Anfrage nach einem temporären Offline-Passwort</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>Dies ist eine Anfrage nach einem Einmalpasswort für alle CAP-Ereignisse.</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Dateiname</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>Bedrohung</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Anwendung</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>Datum / Uhrzeit</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>Nicht gesendet</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>Genehmigung ausstehend</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>Genehmigt</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>Die Begründung konnte nicht gesendet werden</translation>
    </message>
</context>
<context>
    <name>PolicyIncidentWidget</name>
    <message>
        <source>Form</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br/&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Content Threat Blocked. File contains confidential information.</source>
        <translation>Inhaltsbedrohung blockiert. Die Datei enthält vertrauliche Informationen.</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>Dateiname: </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>Sie können diese Richtlinie mit einer Begründung übergehen:</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Geben Sie die Gründe für die Begründung an.</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>Die Begründung muss mindestens 20 Zeichen enthalten</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>Künftige Fenster deaktivieren</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>Die Sicherheitsrichtlinie für 10 Minuten übergehen.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Freigeben</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>Dateiname: </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Geben Sie die Gründe für die Begründung an.</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>Die Sicherheitsrichtlinie übergehen für </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> Minuten.</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>Geben Sie die Gründe für die Begründung an. (Optional)</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>Ich habe die Zustimmung meiner Vorgesetzten für diese Aktion</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>Diese Aktion enthält weder vertrauliche Informationen noch Geschäftsdaten</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Sonstiges</translation>
    </message>
</context>
</TS>
