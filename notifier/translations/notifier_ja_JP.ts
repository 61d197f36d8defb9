<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Ombrexa クライアント</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>デバイス制御</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>コンテンツ認識保護</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>設定</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>検索</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>アクセスを要求</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>デバイスコード</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>対象</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>デバイス</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>すべてのデバイス</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>理由</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>期間</translation>
    </message>
    <message>
        <source>15 min</source>
        <translation>15 分</translation>
    </message>
    <message>
        <source>30 min</source>
        <translation>30 分</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 時間</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2 時間</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4 時間</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8 時間</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1 日</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>2 日</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>5 日</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>14 日</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>30 日</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>デバイスを許可するには、上の一覧から選択してください。すべてのデバイスを許可するには、対象を「すべてのデバイス」にしてください。</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>要求を送信</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>認証コード</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>許可</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>ブロックされたデバイスを許可するには、管理者にアクセスを要求してください。</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>理由を入力してください。</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>すべてのデータ転送の許可を要求します。</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>データ転送を許可するには、管理者にアクセスを要求するか、「自分で解決」をクリックしてください。</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>自分で解決</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>ユーザー名:</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>社員番号:</translation>
    </message>
    <message>
        <source>Phone:</source>
        <translation>電話:</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>メール:</translation>
    </message>
    <message>
        <source>Team:</source>
        <translation>チーム:</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>コンピューター名:</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>コンピューター ID:</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>部署:</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>コンピューターの場所:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>言語:</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>管理者:</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>解決ポップアップ:</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>無効</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>有効</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>サーバーの IP とポート:</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>接続:</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>ポリシー受信:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>最後のサーバー接続: </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>いいえ</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>Ombrexa クライアント バージョン %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;不明&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>なし</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>最後のサーバー接続: </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>未設定</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>デバイス</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>シリアル番号</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>デバイスコード</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>デバイス未接続</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>アクセス拒否</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>アクセス許可</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>読み取り専用アクセス</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>CertavoDevice の場合はアクセス許可</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>アクセス拒否 (充電は許可)</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>読み取り専用アクセス | CertavoDevice の場合はアクセス許可</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>不明なアクセス</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>Vaultiro でデバイスを暗号化</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>認証コードを入力してください。</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>上の一覧からデバイスを選択してください。</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>理由を入力してください。</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>認証コードが無効です。</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>認証されました。</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>デバイスコードを入力してください。</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>%1 エラー</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>既定のメール クライアントを起動できませんでした。正しく設定されているか確認してください。</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>%1 様</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>次のワンタイムパスワードを申請します:</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>補足情報:</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>期間: </translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>理由:</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>よろしくお願いいたします</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Ombrexa オフライン一時パスワードの申請</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>すべての CAP イベントのワンタイムパスワードを申請します。</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>ファイル名</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>脅威</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>アプリケーション</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>日付 / 時刻</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>未送信</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>承認待ち</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>承認済み</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>理由を送信できませんでした</translation>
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
        <translation>コンテンツの脅威をブロックしました。ファイルに機密情報が含まれています。</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>ファイル名: </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>理由を選択すると、このポリシーを上書きできます:</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>理由を入力してください。</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>理由は 20 文字以上で入力してください</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>今後ポップアップを表示しない</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>セキュリティポリシーを 10 分間上書きします。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>許可</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>ファイル名: </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>理由を入力してください。</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>セキュリティポリシーを上書きする時間: </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> 分。</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>理由を入力してください。(任意)</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>この操作について上長の承認を得ています</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>この操作には機密情報や業務データは含まれていません</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>その他</translation>
    </message>
</context>
</TS>
