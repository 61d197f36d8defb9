<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Ombrexa 用戶端</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>裝置控制</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>內容感知保護</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜尋</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>要求存取</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>裝置代碼</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>實體</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>裝置</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>全部裝置</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>理由</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>時長</translation>
    </message>
    <message>
        <source>15 min</source>
        <translation>15 分鐘</translation>
    </message>
    <message>
        <source>30 min</source>
        <translation>30 分鐘</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 小時</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2 小時</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4 小時</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8 小時</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1 天</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>2 天</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>5 天</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>14 天</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>30 天</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>若要授權某個裝置，請在上方清單中選取它。若要授權所有裝置，請將實體設為「全部裝置」。</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>傳送要求</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>授權碼</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>授權</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>若要授權被封鎖的裝置，請向管理員要求存取。</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>理由不得為空白。</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>要求授權所有資料傳輸。</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>若要授權此次資料傳輸，請向管理員要求存取，或按一下「自行修正」。</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>自行修正</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>使用者名稱：</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>員工編號：</translation>
    </message>
    <message>
        <source>Phone:</source>
        <translation>電話：</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>電子郵件：</translation>
    </message>
    <message>
        <source>Team:</source>
        <translation>團隊：</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>電腦名稱：</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>電腦 ID：</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>部門：</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>電腦位置：</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>語言：</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>管理員：</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>修正快顯視窗：</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>停用</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>啟用</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>伺服器 IP 與連接埠：</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>已連線：</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>原則接收時間：</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>儲存</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>上次連線伺服器： </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>Ombrexa 用戶端版本 %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;未知&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>從未</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>上次連線伺服器： </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>未設定</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>裝置</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>序號</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>裝置代碼</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>裝置已中斷連線</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>拒絕存取</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>允許存取</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>唯讀存取</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>若為 CertavoDevice 則允許存取</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>拒絕存取但允許充電</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>唯讀存取 | 若為 CertavoDevice 則允許存取</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>未知存取</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>使用 Vaultiro 加密裝置</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>授權碼不可為空白。</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>請從上方清單中選取一個裝置。</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>理由不可為空白。</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>授權碼無效。</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>已授權。</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>裝置代碼不可為空白。</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>%1 錯誤</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>無法啟動預設電子郵件用戶端。請確認其設定正確。</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>%1 您好：</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>這是以下項目的一次性密碼申請：</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>其他資訊：</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>時長：</translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>理由：</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>敬祝 順心</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Ombrexa 離線臨時密碼申請</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>這是所有 CAP 事件的一次性密碼申請。</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>檔案名稱</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>威脅</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>應用程式</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>日期 / 時間</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>未傳送</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>等待核准</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>已核准</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>傳送理由失敗</translation>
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
        <translation>已封鎖內容威脅。檔案包含機密資訊。</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>檔案名稱： </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>您可以選擇一個理由來略過此原則：</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>請填寫理由。</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>理由至少需要 20 個字元</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>不再顯示快顯視窗</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>在 10 分鐘內略過安全性原則。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>授權</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>檔案名稱： </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>請填寫理由。</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>略過安全性原則，時長 </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> 分鐘。</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>請填寫理由。（選填）</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>我已獲得主管核准執行此動作</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>此動作不包含機密資訊或商業資料</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>其他</translation>
    </message>
</context>
</TS>
