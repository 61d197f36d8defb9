<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl_PL">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Klient Ombrexa</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>Kontrola urządzeń</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>Ochrona treści</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ustawienia</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Szukaj</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>Poproś o dostęp</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Kod urządzenia</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>Obiekt</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Urządzenie</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>Wszystkie urządzenia</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>Uzasadnienie</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Czas trwania</translation>
    </message>
    <message>
        <source>15 min</source>
        <translation>15 min</translation>
    </message>
    <message>
        <source>30 min</source>
        <translation>30 min</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 godzina</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2 godziny</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4 godziny</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8 godzin</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1 dzień</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>2 dni</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>5 dni</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>14 dni</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>30 dni</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>Aby zezwolić na urządzenie, wybierz je z listy powyżej. Aby zezwolić na wszystkie urządzenia, ustaw obiekt na „Wszystkie urządzenia”.</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>Wyślij prośbę</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>Kod autoryzacji</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Zezwól</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>Aby zezwolić na zablokowane urządzenie, poproś administratora o dostęp.</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>Uzasadnienie nie może być puste.</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>Poproś o zezwolenie na wszystkie transfery danych.</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>Aby zezwolić na transfer danych, poproś administratora o dostęp lub kliknij „Rozwiąż samodzielnie”.</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>Rozwiąż samodzielnie</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Nazwa użytkownika:</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>Numer pracownika:</translation>
    </message>
    <message>
        <source>Phone:</source>
        <translation>Telefon:</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>E-mail:</translation>
    </message>
    <message>
        <source>Team:</source>
        <translation>Zespół:</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>Nazwa komputera:</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>ID komputera:</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>Dział:</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>Lokalizacja komputera:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Język:</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>Administrator:</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>Okno rozwiązywania:</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Wyłącz</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Włącz</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>IP i port serwera:</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>Połączono:</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>Zasady odebrano:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Zapisz</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Ostatnie połączenie z serwerem: </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>NIE</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>Klient Ombrexa, wersja %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;Nieznane&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Nigdy</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Ostatnie połączenie z serwerem: </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>NIE USTAWIONO</translation>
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
        <translation>Zablokowano zagrożenie treści. Plik zawiera informacje poufne.</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>Nazwa pliku: </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>Możesz obejść te zasady, wybierając uzasadnienie:</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Podaj powody uzasadnienia.</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>Uzasadnienie musi mieć co najmniej 20 znaków</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>Nie pokazuj więcej tych okien</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>Obejdź zasady bezpieczeństwa na 10 minut.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Zezwól</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>Nazwa pliku: </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Podaj powody uzasadnienia.</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>Obejdź zasady bezpieczeństwa na </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> min.</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>Podaj powody uzasadnienia. (Opcjonalnie)</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>Mam zgodę przełożonego na to działanie</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>To działanie nie obejmuje informacji poufnych ani danych firmowych</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Inne</translation>
    </message>
</context>
</TS>
