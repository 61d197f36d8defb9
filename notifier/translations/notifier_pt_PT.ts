<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_PT">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Cliente Ombrexa</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>Controlo de dispositivos</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>Proteção de conteúdo</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Definições</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Pesquisar</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>Pedir acesso</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Código do dispositivo</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>Entidade</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Dispositivo</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>Universal</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>Justificação</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Duração</translation>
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
        <translation>1 hora</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2 horas</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4 horas</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8 horas</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1 dia</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>2 dias</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>5 dias</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>14 dias</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>30 dias</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>Para autorizar um dispositivo, selecione-o na lista acima. Para autorizar todos os dispositivos, defina a entidade como Universal.</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>Enviar pedido</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>Código de autorização</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Autorizar</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>Para autorizar um dispositivo bloqueado, peça acesso ao seu administrador.</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>A justificação não pode estar vazia.</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>Pedir autorização para todas as transferências de dados.</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>Para autorizar a transferência de dados, peça acesso ao seu administrador ou clique em Autocorrigir.</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>Autocorrigir</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Nome de utilizador:</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>ID de funcionário:</translation>
    </message>
    <message>
        <source>Phone:</source>
        <translation>Telefone:</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>E-mail:</translation>
    </message>
    <message>
        <source>Team:</source>
        <translation>Equipa:</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>Nome do computador:</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>ID do computador:</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>Departamento:</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>Localização do computador:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Idioma:</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>Administrador:</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>Janela de correção:</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Desativar</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Ativar</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>IP e porta do servidor:</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>Ligado:</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>Política recebida:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Última ligação ao servidor: </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>NÃO</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>Cliente Ombrexa versão %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;Desconhecida&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Nunca</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Última ligação ao servidor: </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>NÃO DEFINIDO</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Dispositivo</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>Número de série</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Código do dispositivo</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>Dispositivo desligado</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>Negar acesso</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>Permitir acesso</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>Acesso só de leitura</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>Permitir acesso se CertavoDevice</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>Negar acesso mas permitir carregamento</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>Acesso só de leitura | Permitir acesso se CertavoDevice</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>Acesso desconhecido</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>Cifrar o dispositivo com o Vaultiro</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>O código de autorização não pode estar vazio.</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>Selecione um dispositivo da lista acima.</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>A justificação não pode estar vazia.</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>Código de autorização inválido.</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>Autorização concedida.</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>O código do dispositivo não pode estar vazio.</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>Erro do %1</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>Não foi possível abrir o cliente de correio predefinido. Verifique se está bem configurado.</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>Olá %1,</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>Este é um pedido de palavra-passe temporária para:</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>Informações adicionais:</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>Duração: </translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>Justificação:</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>Com os melhores cumprimentos</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Ombrexa: pedido de palavra-passe temporária offline</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>Este é um pedido de palavra-passe temporária para todos os eventos CAP.</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Nome do ficheiro</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>Ameaça</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Aplicação</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>Data / Hora</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>Não enviado</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>A aguardar aprovação</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>Aprovado</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>Falha ao enviar a justificação</translation>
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
        <translation>Ameaça de conteúdo bloqueada. O ficheiro contém informações confidenciais.</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>Nome do ficheiro: </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>Pode ignorar esta política escolhendo uma justificação:</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Indique os motivos da justificação.</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>A justificação deve ter pelo menos 20 caracteres</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>Desativar janelas futuras</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>Ignorar a política de segurança durante 10 minutos.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Autorizar</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>Nome do ficheiro: </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Indique os motivos da justificação.</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>Ignorar a política de segurança durante </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> minutos.</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>Indique os motivos da justificação. (Opcional)</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>Tenho a aprovação da minha chefia para esta ação</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>Esta ação não inclui informações confidenciais nem dados da empresa</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Outro</translation>
    </message>
</context>
</TS>
