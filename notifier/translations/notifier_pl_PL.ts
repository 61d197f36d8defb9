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
    <message>
        <source>Device</source>
        <translation>Urządzenie</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>Numer seryjny</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Kod urządzenia</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>Urządzenie odłączone</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>Odmowa dostępu</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>Dostęp dozwolony</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>Dostęp tylko do odczytu</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>Dostęp dozwolony, jeśli CertavoDevice</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>Odmowa dostępu, ładowanie dozwolone</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>Dostęp tylko do odczytu | Dostęp dozwolony, jeśli CertavoDevice</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>Nieznany dostęp</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>Zaszyfruj urządzenie za pomocą Vaultiro</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>Kod autoryzacji nie może być pusty.</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>Wybierz urządzenie z listy powyżej.</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>Uzasadnienie nie może być puste.</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>Nieprawidłowy kod autoryzacji.</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>Autoryzacja udzielona.</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>Kod urządzenia nie może być pusty.</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>Błąd: %1</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>Nie udało się uruchomić domyślnego klienta poczty. Sprawdź, czy jest poprawnie skonfigurowany.</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>Dzień dobry %1,</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>To jest prośba o hasło jednorazowe dla:</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>Informacje dodatkowe:</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>Czas trwania: </translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>Uzasadnienie:</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>Z poważaniem</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Ombrexa: prośba o tymczasowe hasło offline</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>To jest prośba o hasło jednorazowe dla wszystkich zdarzeń CAP.</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Nazwa pliku</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>Zagrożenie</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Aplikacja</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>Data / Godzina</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>Nie wysłano</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>Oczekuje na zatwierdzenie</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>Zatwierdzono</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>Nie udało się wysłać uzasadnienia</translation>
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
