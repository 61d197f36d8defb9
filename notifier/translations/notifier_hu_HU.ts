<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="hu_HU">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Ombrexa kliens</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>Eszközfelügyelet</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>Tartalomalapú védelem</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Beállítások</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Keresés</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>Hozzáférés kérése</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Eszközkód</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>Entitás</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Eszköz</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>Minden eszköz</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>Indoklás</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Időtartam</translation>
    </message>
    <message>
        <source>15 min</source>
        <translation>15 perc</translation>
    </message>
    <message>
        <source>30 min</source>
        <translation>30 perc</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 óra</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2 óra</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4 óra</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8 óra</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1 nap</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>2 nap</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>5 nap</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>14 nap</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>30 nap</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>Eszköz engedélyezéséhez válassza ki a fenti listából. Az összes eszköz engedélyezéséhez állítsa az entitást „Minden eszköz” értékre.</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>Kérés küldése</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>Engedélyezési kód</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Engedélyezés</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>Letiltott eszköz engedélyezéséhez kérjen hozzáférést a rendszergazdától.</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>Az indoklás nem lehet üres.</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>Engedély kérése minden adatátvitelhez.</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>Az adatátvitel engedélyezéséhez kérjen hozzáférést a rendszergazdától, vagy kattintson az „Önálló megoldás” gombra.</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>Önálló megoldás</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Felhasználónév:</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>Dolgozói azonosító:</translation>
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
        <translation>Csapat:</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>Számítógép neve:</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>Számítógép-azonosító:</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>Részleg:</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>Számítógép helye:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Nyelv:</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>Rendszergazda:</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>Megoldási ablak:</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Kikapcsolva</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Bekapcsolva</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>Kiszolgáló IP-címe és portja:</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>Csatlakozva:</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>Házirend fogadva:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Mentés</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Utolsó kapcsolat a kiszolgálóval: </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>NEM</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>Ombrexa kliens, verzió: %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;Ismeretlen&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Soha</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Utolsó kapcsolat a kiszolgálóval: </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>NINCS BEÁLLÍTVA</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Eszköz</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>Sorozatszám</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Eszközkód</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>Eszköz leválasztva</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>Hozzáférés megtagadva</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>Hozzáférés engedélyezve</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>Csak olvasási hozzáférés</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>Hozzáférés engedélyezve, ha CertavoDevice</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>Hozzáférés megtagadva, töltés engedélyezve</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>Csak olvasási hozzáférés | Hozzáférés engedélyezve, ha CertavoDevice</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>Ismeretlen hozzáférés</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>Eszköz titkosítása a Vaultiróval</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>Az engedélyezési kód nem lehet üres.</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>Válasszon egy eszközt a fenti listából.</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>Az indoklás nem lehet üres.</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>Érvénytelen engedélyezési kód.</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>Engedélyezve.</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>Az eszközkód nem lehet üres.</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>%1 – hiba</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>Nem sikerült elindítani az alapértelmezett levelezőprogramot. Ellenőrizze, hogy megfelelően be van-e állítva.</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>Kedves %1!</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>Ez egy egyszeri jelszó kérése a következőhöz:</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>További információ:</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>Időtartam: </translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>Indoklás:</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>Üdvözlettel</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Ombrexa: ideiglenes offline jelszó kérése</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>Ez egy egyszeri jelszó kérése minden CAP-eseményhez.</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Fájlnév</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>Fenyegetés</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Alkalmazás</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>Dátum / Idő</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>Nincs elküldve</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>Jóváhagyásra vár</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>Jóváhagyva</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>Az indoklás elküldése nem sikerült</translation>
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
        <translation>Tartalomfenyegetés letiltva. A fájl bizalmas adatokat tartalmaz.</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>Fájlnév: </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>Indoklás kiválasztásával felülbírálhatja ezt a házirendet:</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Adja meg az indoklás okait.</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>Az indoklásnak legalább 20 karakterből kell állnia</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>Ne jelenjenek meg többé felugró ablakok</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>A biztonsági házirend felülbírálása 10 percre.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Mégse</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Engedélyezés</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>Fájlnév: </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Adja meg az indoklás okait.</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>A biztonsági házirend felülbírálása, időtartam: </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> perc.</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>Adja meg az indoklás okait. (Nem kötelező)</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>A művelethez megvan a vezetőm jóváhagyása</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>Ez a művelet nem tartalmaz bizalmas információt vagy üzleti adatot</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Egyéb</translation>
    </message>
</context>
</TS>
