<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Client Ombrexa</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>Contrôle des périphériques</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>Protection du contenu</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Rechercher</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>Demander l'accès</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Code du périphérique</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>Entité</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Périphérique</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>Universel</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>Justification</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Durée</translation>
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
        <translation>1 heure</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2 heures</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4 heures</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8 heures</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1 jour</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>2 jours</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>5 jours</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>14 jours</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>30 jours</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>Pour autoriser un périphérique, sélectionnez-le dans la liste ci-dessus. Pour autoriser tous les périphériques, choisissez l'entité Universel.</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>Envoyer la demande</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>Code d'autorisation</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Autoriser</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>Pour autoriser un périphérique bloqué, demandez l'accès à votre administrateur.</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>La justification ne doit pas être vide.</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>Demander l'autorisation pour tous les transferts de données.</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>Pour autoriser le transfert de données, demandez l'accès à votre administrateur ou cliquez sur Auto-correction.</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>Auto-correction</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Nom d'utilisateur :</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>ID d'employé :</translation>
    </message>
    <message>
        <source>Phone:</source>
        <translation>Téléphone :</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>E-mail :</translation>
    </message>
    <message>
        <source>Team:</source>
        <translation>Équipe :</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>Nom de l'ordinateur :</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>ID de l'ordinateur :</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>Service :</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>Emplacement de l'ordinateur :</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Langue :</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>Administrateur :</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>Fenêtre de correction :</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Désactiver</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Activer</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>IP et port du serveur :</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>Connecté :</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>Stratégie reçue :</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Dernière connexion au serveur : </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>NON</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>Client Ombrexa version %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;Inconnue&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Jamais</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Dernière connexion au serveur : </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>NON DÉFINI</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Périphérique</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>Numéro de série</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Code du périphérique</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>Périphérique déconnecté</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>Accès refusé</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>Accès autorisé</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>Accès en lecture seule</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>Accès autorisé si CertavoDevice</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>Accès refusé mais recharge autorisée</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>Accès en lecture seule | Accès autorisé si CertavoDevice</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>Accès inconnu</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>Chiffrer le périphérique avec Vaultiro</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>Le code d'autorisation ne peut pas être vide.</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>Veuillez sélectionner un périphérique dans la liste ci-dessus.</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>La justification ne peut pas être vide.</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>Code d'autorisation non valide.</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>Autorisation accordée.</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>Le code du périphérique ne peut pas être vide.</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>Erreur %1</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>Impossible de lancer le client de messagerie par défaut. Vérifiez qu'il est correctement configuré.</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>Bonjour %1,</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>Ceci est une demande de mot de passe temporaire pour :</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>Informations complémentaires :</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>Durée : </translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>Justification :</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>Cordialement</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Demande de mot de passe temporaire hors ligne Ombrexa</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>Ceci est une demande de mot de passe temporaire pour tous les événements CAP.</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Nom du fichier</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>Menace</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Application</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>Date / Heure</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>Non envoyé</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>En attente d'approbation</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>Approuvé</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>Échec de l'envoi de la justification</translation>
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
        <translation>Menace de contenu bloquée. Le fichier contient des informations confidentielles.</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>Nom du fichier : </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>Vous pouvez outrepasser cette stratégie en choisissant une justification :</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Indiquez les raisons de la justification.</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>La justification doit contenir au moins 20 caractères</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>Désactiver les prochaines fenêtres</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>Outrepasser la stratégie de sécurité pendant 10 minutes.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Autoriser</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>Nom du fichier : </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Indiquez les raisons de la justification.</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>Outrepasser la stratégie de sécurité pendant </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> minutes.</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>Indiquez les raisons de la justification. (Facultatif)</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>J'ai l'accord de ma hiérarchie pour cette action</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>Cette action ne contient ni informations confidentielles ni données de l'entreprise</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Autre</translation>
    </message>
</context>
</TS>
