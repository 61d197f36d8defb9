<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Клиент Ombrexa</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>Контроль устройств</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>Защита содержимого</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Поиск</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>Запросить доступ</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Код устройства</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>Объект</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Устройство</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>Все устройства</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>Обоснование</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Срок</translation>
    </message>
    <message>
        <source>15 min</source>
        <translation>15 мин</translation>
    </message>
    <message>
        <source>30 min</source>
        <translation>30 мин</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 час</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2 часа</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4 часа</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8 часов</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1 день</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>2 дня</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>5 дней</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>14 дней</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>30 дней</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>Чтобы разрешить устройство, выберите его в списке выше. Чтобы разрешить все устройства, выберите объект «Все устройства».</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>Отправить запрос</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>Код авторизации</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Разрешить</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>Чтобы разрешить заблокированное устройство, запросите доступ у администратора.</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>Обоснование не может быть пустым.</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>Запросить разрешение для всех передач данных.</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>Чтобы разрешить передачу данных, запросите доступ у администратора или нажмите «Исправить самостоятельно».</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>Исправить самостоятельно</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Имя пользователя:</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>Табельный номер:</translation>
    </message>
    <message>
        <source>Phone:</source>
        <translation>Телефон:</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>Эл. почта:</translation>
    </message>
    <message>
        <source>Team:</source>
        <translation>Команда:</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>Имя компьютера:</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>ID компьютера:</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>Отдел:</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>Расположение компьютера:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Язык:</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>Администратор:</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>Окно исправления:</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Отключить</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Включить</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>IP и порт сервера:</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>Подключено:</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>Политика получена:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Последнее подключение к серверу: </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>НЕТ</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>Клиент Ombrexa, версия %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;Неизвестно&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Никогда</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Последнее подключение к серверу: </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>НЕ ЗАДАНО</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Устройство</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>Серийный номер</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Код устройства</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>Устройство отключено</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>Доступ запрещён</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>Доступ разрешён</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>Доступ только для чтения</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>Доступ разрешён, если CertavoDevice</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>Доступ запрещён, зарядка разрешена</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>Доступ только для чтения | Доступ разрешён, если CertavoDevice</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>Неизвестный доступ</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>Зашифровать устройство с помощью Vaultiro</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>Код авторизации не может быть пустым.</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>Выберите устройство в списке выше.</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>Обоснование не может быть пустым.</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>Неверный код авторизации.</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>Авторизация предоставлена.</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>Код устройства не может быть пустым.</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>Ошибка %1</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>Не удалось запустить почтовый клиент по умолчанию. Убедитесь, что он правильно настроен.</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>Здравствуйте, %1!</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>Это запрос одноразового пароля для:</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>Дополнительные сведения:</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>Срок: </translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>Обоснование:</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>С уважением</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Ombrexa: запрос временного автономного пароля</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>Это запрос одноразового пароля для всех событий CAP.</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Имя файла</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>Угроза</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Приложение</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>Дата / время</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>Не отправлено</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>Ожидает одобрения</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>Одобрено</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>Не удалось отправить обоснование</translation>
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
        <translation>Угроза содержимого заблокирована. Файл содержит конфиденциальную информацию.</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>Имя файла: </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>Вы можете обойти эту политику, выбрав обоснование:</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Укажите причины обоснования.</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>Обоснование должно содержать не менее 20 символов</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>Больше не показывать эти окна</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>Обойти политику безопасности на 10 минут.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>Разрешить</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>Имя файла: </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Укажите причины обоснования.</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>Обойти политику безопасности на </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> минут.</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>Укажите причины обоснования. (Необязательно)</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>Мой руководитель одобрил это действие</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>Это действие не затрагивает конфиденциальную информацию или деловые данные</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Другое</translation>
    </message>
</context>
</TS>
