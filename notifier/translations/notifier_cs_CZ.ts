<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="cs_CZ">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Klient Ombrexa</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>Řízení zařízení</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>Ochrana obsahu</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Nastavení</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Hledat</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>Požádat o přístup</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Kód zařízení</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>Objekt</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Zařízení</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>Všechna zařízení</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>Zdůvodnění</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Doba trvání</translation>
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
        <translation>1 hodina</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2 hodiny</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4 hodiny</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8 hodin</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1 den</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>2 dny</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>5 dní</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>14 dní</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>30 dní</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>Chcete-li povolit zařízení, vyberte je v seznamu výše. Chcete-li povolit všechna zařízení, nastavte objekt na „Všechna zařízení“.</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>Odeslat žádost</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>Autorizační kód</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Povolit</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>Chcete-li povolit blokované zařízení, požádejte správce o přístup.</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>Zdůvodnění nesmí být prázdné.</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>Požádat o povolení všech přenosů dat.</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>Chcete-li povolit přenos dat, požádejte správce o přístup nebo klikněte na „Vyřešit sám“.</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>Vyřešit sám</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Uživatelské jméno:</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>Osobní číslo:</translation>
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
        <translation>Tým:</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>Název počítače:</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>ID počítače:</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>Oddělení:</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>Umístění počítače:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Jazyk:</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>Správce:</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>Okno nápravy:</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Vypnout</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Zapnout</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>IP a port serveru:</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>Připojeno:</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>Zásady přijaty:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Uložit</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Poslední připojení k serveru: </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>NE</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>Klient Ombrexa verze %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;Neznámé&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Nikdy</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Poslední připojení k serveru: </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>NENASTAVENO</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Zařízení</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>Sériové číslo</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Kód zařízení</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>Zařízení odpojeno</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>Přístup odepřen</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>Přístup povolen</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>Přístup jen pro čtení</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>Přístup povolen, pokud CertavoDevice</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>Přístup odepřen, nabíjení povoleno</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>Přístup jen pro čtení | Přístup povolen, pokud CertavoDevice</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>Neznámý přístup</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>Zašifrovat zařízení pomocí Vaultiro</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>Autorizační kód nesmí být prázdný.</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>Vyberte zařízení ze seznamu výše.</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>Zdůvodnění nesmí být prázdné.</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>Neplatný autorizační kód.</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>Autorizace udělena.</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>Kód zařízení nesmí být prázdný.</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>Chyba %1</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>Nepodařilo se spustit výchozího e-mailového klienta. Zkontrolujte, zda je správně nastaven.</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>Dobrý den %1,</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>Toto je žádost o jednorázové heslo pro:</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>Další informace:</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>Doba trvání: </translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>Zdůvodnění:</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>S pozdravem</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Ombrexa: žádost o dočasné offline heslo</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>Toto je žádost o jednorázové heslo pro všechny události CAP.</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Název souboru</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>Hrozba</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Aplikace</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>Datum / Čas</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>Neodesláno</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>Čeká na schválení</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>Schváleno</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>Odeslání zdůvodnění se nezdařilo</translation>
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
        <translation>Hrozba obsahu zablokována. Soubor obsahuje důvěrné informace.</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>Název souboru: </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>Tyto zásady můžete obejít výběrem zdůvodnění:</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Uveďte důvody zdůvodnění.</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>Zdůvodnění musí mít alespoň 20 znaků</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>Příště okna nezobrazovat</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>Obejít bezpečnostní zásady na 10 minut.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Zrušit</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Povolit</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>Název souboru: </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Uveďte důvody zdůvodnění.</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>Obejít bezpečnostní zásady na </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> min.</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>Uveďte důvody zdůvodnění. (Volitelné)</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>Mám souhlas nadřízeného s touto akcí</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>Tato akce neobsahuje důvěrné informace ani firemní data</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Jiné</translation>
    </message>
</context>
</TS>
