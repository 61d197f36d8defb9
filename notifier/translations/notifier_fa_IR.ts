<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fa_IR">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>کلاینت Ombrexa</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>کنترل دستگاه</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>محافظت از محتوا</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>تنظیمات</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>جستجو</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>درخواست دسترسی</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>کد دستگاه</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>موجودیت</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>دستگاه</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>همه دستگاه‌ها</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>دلیل</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>مدت</translation>
    </message>
    <message>
        <source>15 min</source>
        <translation>۱۵ دقیقه</translation>
    </message>
    <message>
        <source>30 min</source>
        <translation>۳۰ دقیقه</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>۱ ساعت</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>۲ ساعت</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>۴ ساعت</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>۸ ساعت</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>۱ روز</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>۲ روز</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>۵ روز</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>۱۴ روز</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>۳۰ روز</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>برای مجاز کردن یک دستگاه، آن را از فهرست بالا انتخاب کنید. برای مجاز کردن همه دستگاه‌ها، موجودیت را «همه دستگاه‌ها» قرار دهید.</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>ارسال درخواست</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>کد مجوز</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>مجاز کردن</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>برای مجاز کردن دستگاه مسدودشده، از سرپرست سیستم درخواست دسترسی کنید.</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>دلیل نمی‌تواند خالی باشد.</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>درخواست مجوز برای همه انتقال‌های داده.</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>برای مجاز کردن انتقال داده، از سرپرست سیستم درخواست دسترسی کنید یا روی «رفع توسط خودم» کلیک کنید.</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>رفع توسط خودم</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>نام کاربری:</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>شماره کارمندی:</translation>
    </message>
    <message>
        <source>Phone:</source>
        <translation>تلفن:</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>ایمیل:</translation>
    </message>
    <message>
        <source>Team:</source>
        <translation>تیم:</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>نام رایانه:</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>شناسه رایانه:</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>بخش:</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>محل رایانه:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>زبان:</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>سرپرست سیستم:</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>پنجره رفع:</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>غیرفعال</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>فعال</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>IP و درگاه سرور:</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>متصل:</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>دریافت خط‌مشی:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>ذخیره</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>آخرین اتصال به سرور: </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>خیر</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>کلاینت Ombrexa نسخه %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;نامشخص&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>هرگز</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>آخرین اتصال به سرور: </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>تنظیم نشده</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>دستگاه</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>شماره سریال</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>کد دستگاه</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>دستگاه قطع است</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>رد دسترسی</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>اجازه دسترسی</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>دسترسی فقط خواندنی</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>اجازه دسترسی در صورت CertavoDevice</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>رد دسترسی ولی اجازه شارژ</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>دسترسی فقط خواندنی | اجازه دسترسی در صورت CertavoDevice</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>دسترسی نامشخص</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>رمزگذاری دستگاه با Vaultiro</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>کد مجوز نمی‌تواند خالی باشد.</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>لطفاً یک دستگاه را از فهرست بالا انتخاب کنید.</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>دلیل نمی‌تواند خالی باشد.</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>کد مجوز نامعتبر است.</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>مجوز داده شد.</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>کد دستگاه نمی‌تواند خالی باشد.</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>خطای %1</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>اجرای برنامه پیش‌فرض ایمیل ممکن نشد. لطفاً از پیکربندی درست آن مطمئن شوید.</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>سلام %1،</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>این درخواست رمز یک‌بارمصرف برای موارد زیر است:</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>اطلاعات بیشتر:</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>مدت: </translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>دلیل:</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>با احترام</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>درخواست رمز موقت آفلاین Ombrexa</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>این درخواست رمز یک‌بارمصرف برای همه رویدادهای CAP است.</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>نام فایل</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>تهدید</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>برنامه</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>تاریخ / زمان</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>ارسال نشده</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>در انتظار تأیید</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>تأیید شده</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>ارسال دلیل ناموفق بود</translation>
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
        <translation>تهدید محتوا مسدود شد. فایل حاوی اطلاعات محرمانه است.</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>نام فایل: </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>می‌توانید با انتخاب یک دلیل این خط‌مشی را نادیده بگیرید:</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>دلایل را بنویسید.</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>دلیل باید دست‌کم ۲۰ نویسه داشته باشد</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>پنجره‌های بعدی نمایش داده نشوند</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>نادیده گرفتن خط‌مشی امنیتی به مدت ۱۰ دقیقه.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>لغو</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>مجاز کردن</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>نام فایل: </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>دلایل را بنویسید.</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>نادیده گرفتن خط‌مشی امنیتی به مدت </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> دقیقه.</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>دلایل را بنویسید. (اختیاری)</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>برای این کار تأیید مدیرم را دارم</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>این کار شامل اطلاعات محرمانه یا داده‌های کاری نیست</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>سایر</translation>
    </message>
</context>
</TS>
