<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr_TR">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Ombrexa İstemcisi</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>Aygıt Denetimi</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>İçerik Duyarlı Koruma</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Ayarlar</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Ara</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>Erişim İste</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Aygıt Kodu</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>Varlık</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Aygıt</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>Tüm aygıtlar</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>Gerekçe</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Süre</translation>
    </message>
    <message>
        <source>15 min</source>
        <translation>15 dk</translation>
    </message>
    <message>
        <source>30 min</source>
        <translation>30 dk</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 saat</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2 saat</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4 saat</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8 saat</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1 gün</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>2 gün</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>5 gün</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>14 gün</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>30 gün</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>Bir aygıta izin vermek için yukarıdaki listeden seçin. Tüm aygıtlara izin vermek için varlığı "Tüm aygıtlar" olarak ayarlayın.</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>İstek Gönder</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>Yetki Kodu</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>İzin Ver</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>Engellenen bir aygıta izin vermek için yöneticinizden erişim isteyin.</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>Gerekçe boş olamaz.</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>Tüm veri aktarımları için izin iste.</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>Veri aktarımına izin vermek için yöneticinizden erişim isteyin veya "Kendin Çöz" düğmesine tıklayın.</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>Kendin Çöz</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Kullanıcı adı:</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>Personel no:</translation>
    </message>
    <message>
        <source>Phone:</source>
        <translation>Telefon:</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>E-posta:</translation>
    </message>
    <message>
        <source>Team:</source>
        <translation>Ekip:</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>Bilgisayar adı:</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>Bilgisayar kimliği:</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>Bölüm:</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>Bilgisayar konumu:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>Dil:</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>Yönetici:</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>Çözüm penceresi:</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>Devre dışı</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>Etkin</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>Sunucu IP ve bağlantı noktası:</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>Bağlı:</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>İlke alındı:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Kaydet</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Son sunucu bağlantısı: </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>HAYIR</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>Ombrexa İstemcisi sürüm %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;Bilinmiyor&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Hiçbir zaman</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>Son sunucu bağlantısı: </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>AYARLANMADI</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Aygıt</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>Seri Numarası</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>Aygıt Kodu</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>Aygıtın bağlantısı kesildi</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>Erişimi Reddet</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>Erişime İzin Ver</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>Salt Okunur Erişim</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>CertavoDevice ise Erişime İzin Ver</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>Erişimi Reddet ama Şarja İzin Ver</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>Salt Okunur Erişim | CertavoDevice ise Erişime İzin Ver</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>Bilinmeyen Erişim</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>Aygıtı Vaultiro ile Şifrele</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>Yetki kodu boş olamaz.</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>Lütfen yukarıdaki listeden bir aygıt seçin.</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>Gerekçe boş olamaz.</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>Geçersiz yetki kodu.</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>Yetki verildi.</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>Aygıt kodu boş olamaz.</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>%1 Hatası</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>Varsayılan e-posta istemcisi başlatılamadı. Lütfen doğru yapılandırıldığından emin olun.</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>Merhaba %1,</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>Bu, şunun için bir tek kullanımlık parola isteğidir:</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>Ek bilgiler:</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>Süre: </translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>Gerekçe:</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>Saygılarımla</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Ombrexa Çevrimdışı Geçici Parola isteği</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>Bu, tüm CAP olayları için bir tek kullanımlık parola isteğidir.</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Dosya adı</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>Tehdit</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Uygulama</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>Tarih / Saat</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>Gönderilmedi</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>Onay Bekliyor</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>Onaylandı</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>Gerekçe gönderilemedi</translation>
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
        <translation>İçerik tehdidi engellendi. Dosya gizli bilgi içeriyor.</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>Dosya adı: </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>Bir gerekçe seçerek bu ilkeyi geçersiz kılabilirsiniz:</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Gerekçe nedenlerini belirtin.</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>Gerekçe en az 20 karakter olmalıdır</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>Gelecekte açılır pencereleri gösterme</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>Güvenlik ilkesini 10 dakika boyunca geçersiz kıl.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>İptal</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>İzin Ver</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>Dosya adı: </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>Gerekçe nedenlerini belirtin.</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>Güvenlik ilkesini geçersiz kılma süresi: </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> dakika.</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>Gerekçe nedenlerini belirtin. (İsteğe bağlı)</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>Bu işlem için yöneticimin onayı var</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>Bu işlem gizli bilgi veya iş verisi içermiyor</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Diğer</translation>
    </message>
</context>
</TS>
