<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Cliente Ombrexa</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>Control de dispositivos</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>Protección de contenido</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Configuración</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Buscar</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>Solicitar acceso</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Código del dispositivo</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>Entidad</translation>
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
        <translation>Justificación</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Duración</translation>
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
        <translation>1 día</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>2 días</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>5 días</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>14 días</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>30 días</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>Para autorizar un dispositivo, selecciónelo en la lista de arriba. Para autorizar todos los dispositivos, elija la entidad Universal.</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>Enviar solicitud</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>Código de autorización</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Autorizar</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>Para autorizar un dispositivo bloqueado, solicite acceso a su administrador.</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>La justificación no puede estar vacía.</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>Solicitar autorización para todas las transferencias de datos.</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>Para autorizar la transferencia de datos, solicite acceso a su administrador o haga clic en Autocorregir.</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>Autocorregir</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Nombre de usuario:</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>ID de empleado:</translation>
    </message>
    <message>
        <source>Phone:</source>
        <translation>Teléfono:</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>Correo electrónico:</translation>
    </message>
    <message>
        <source>Team:</source>
        <translation>Equipo:</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>Nombre del equipo:</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>ID del equipo:</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>Departamento:</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>Ubicación del equipo:</translation>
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
        <translation>Ventana de corrección:</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Desactivar</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Activar</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>IP y puerto del servidor:</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>Conectado:</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>Directiva recibida:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Última conexión con el servidor: </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>NO</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>Cliente Ombrexa versión %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;Desconocida&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Nunca</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Última conexión con el servidor: </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>NO DEFINIDO</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Dispositivo</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>Número de serie</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Código del dispositivo</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>Dispositivo desconectado</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>Denegar acceso</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>Permitir acceso</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>Acceso de solo lectura</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>Permitir acceso si CertavoDevice</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>Denegar acceso pero permitir carga</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>Acceso de solo lectura | Permitir acceso si CertavoDevice</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>Acceso desconocido</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>Cifrar el dispositivo con Vaultiro</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>El código de autorización no puede estar vacío.</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>Seleccione un dispositivo de la lista anterior.</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>La justificación no puede estar vacía.</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>Código de autorización no válido.</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>Autorización concedida.</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>El código del dispositivo no puede estar vacío.</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>Error de %1</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>No se pudo abrir el cliente de correo predeterminado. Compruebe que está bien configurado.</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>Hola, %1:</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>Esta es una solicitud de contraseña temporal para:</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>Información adicional:</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>Duración: </translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>Justificación:</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>Saludos cordiales</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Ombrexa: solicitud de contraseña temporal sin conexión</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>Esta es una solicitud de contraseña temporal para todos los eventos CAP.</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Nombre del archivo</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>Amenaza</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Aplicación</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>Fecha / Hora</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>No enviado</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>Pendiente de aprobación</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>Aprobado</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>No se pudo enviar la justificación</translation>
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
        <translation>Amenaza de contenido bloqueada. El archivo contiene información confidencial.</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>Nombre del archivo: </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>Puede omitir esta directiva eligiendo una justificación:</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Indique los motivos de la justificación.</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>La justificación debe tener al menos 20 caracteres</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>Desactivar ventanas futuras</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>Omitir la directiva de seguridad durante 10 minutos.</translation>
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
        <translation>Nombre del archivo: </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Indique los motivos de la justificación.</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>Omitir la directiva de seguridad durante </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> minutos.</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>Indique los motivos de la justificación. (Opcional)</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>Tengo la aprobación de mi responsable para esta acción</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>Esta acción no incluye información confidencial ni datos de la empresa</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Otro</translation>
    </message>
</context>
</TS>
