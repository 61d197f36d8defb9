<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ro_RO">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Client Ombrexa</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>Control dispozitive</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>Protecție conținut</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Setări</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Căutare</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>Solicitare acces</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Cod dispozitiv</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>Entitate</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Dispozitiv</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>Toate dispozitivele</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>Justificare</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Durată</translation>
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
        <translation>1 oră</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2 ore</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4 ore</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8 ore</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1 zi</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>2 zile</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>5 zile</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>14 zile</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>30 de zile</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>Pentru a autoriza un dispozitiv, selectați-l din lista de mai sus. Pentru a autoriza toate dispozitivele, setați entitatea la „Toate dispozitivele”.</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>Trimite solicitarea</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>Cod de autorizare</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Autorizează</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>Pentru a autoriza un dispozitiv blocat, solicitați acces administratorului.</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>Justificarea nu poate fi goală.</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>Solicitați autorizare pentru toate transferurile de date.</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>Pentru a autoriza transferul de date, solicitați acces administratorului sau faceți clic pe „Remediere proprie”.</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>Remediere proprie</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Nume utilizator:</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>ID angajat:</translation>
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
        <translation>Echipă:</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>Nume computer:</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>ID computer:</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>Departament:</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>Locație computer:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Limbă:</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>Administrator:</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>Fereastră de remediere:</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Dezactivat</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Activat</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>IP și port server:</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>Conectat:</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>Politică primită:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Salvează</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Ultima conexiune la server: </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>NU</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>Client Ombrexa versiunea %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;Necunoscut&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Niciodată</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Ultima conexiune la server: </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>NESETAT</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Dispozitiv</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>Număr de serie</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Cod dispozitiv</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>Dispozitiv deconectat</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>Acces interzis</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>Acces permis</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>Acces doar citire</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>Acces permis dacă CertavoDevice</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>Acces interzis, dar încărcare permisă</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>Acces doar citire | Acces permis dacă CertavoDevice</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>Acces necunoscut</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>Criptează dispozitivul cu Vaultiro</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>Codul de autorizare nu poate fi gol.</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>Selectați un dispozitiv din lista de mai sus.</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>Justificarea nu poate fi goală.</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>Cod de autorizare nevalid.</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>Autorizare acordată.</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>Codul dispozitivului nu poate fi gol.</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>Eroare %1</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>Clientul de e-mail implicit nu a putut fi pornit. Verificați dacă este configurat corect.</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>Bună ziua %1,</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>Aceasta este o cerere de parolă temporară pentru:</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>Informații suplimentare:</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>Durată: </translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>Justificare:</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>Cu stimă</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Ombrexa: cerere de parolă temporară offline</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>Aceasta este o cerere de parolă temporară pentru toate evenimentele CAP.</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Nume fișier</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>Amenințare</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Aplicație</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>Dată / Oră</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>Netrimis</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>În așteptarea aprobării</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>Aprobat</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>Trimiterea justificării a eșuat</translation>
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
        <translation>Amenințare de conținut blocată. Fișierul conține informații confidențiale.</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>Nume fișier: </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>Puteți trece peste această politică alegând o justificare:</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Indicați motivele justificării.</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>Justificarea trebuie să conțină cel puțin 20 de caractere</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>Nu mai afișa ferestre</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>Trece peste politica de securitate timp de 10 minute.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anulează</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Autorizează</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>Nume fișier: </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Indicați motivele justificării.</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>Trece peste politica de securitate timp de </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> minute.</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>Indicați motivele justificării. (Opțional)</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>Am aprobarea conducerii pentru această acțiune</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>Această acțiune nu include informații confidențiale sau date de afaceri</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Altul</translation>
    </message>
</context>
</TS>
