<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Ombrexa 客户端</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>设备控制</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>内容感知保护</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>搜索</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>请求访问</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>设备代码</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>实体</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>全部设备</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>理由</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>时长</translation>
    </message>
    <message>
        <source>15 min</source>
        <translation>15 分钟</translation>
    </message>
    <message>
        <source>30 min</source>
        <translation>30 分钟</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1 小时</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2 小时</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4 小时</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8 小时</translation>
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
        <translation>要授权某个设备，请在上面的列表中选中它。要授权所有设备，请将实体设为“全部设备”。</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>发送请求</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>授权码</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>授权</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>要授权被阻止的设备，请向管理员请求访问。</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>理由不能为空。</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>请求授权所有数据传输。</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>要授权此次数据传输，请向管理员请求访问，或单击“自行修正”。</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>自行修正</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>用户名：</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>员工编号：</translation>
    </message>
    <message>
        <source>Phone:</source>
        <translation>电话：</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>电子邮件：</translation>
    </message>
    <message>
        <source>Team:</source>
        <translation>团队：</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>计算机名：</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>计算机 ID：</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>部门：</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>计算机位置：</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>语言：</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>管理员：</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>修正弹窗：</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>禁用</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>启用</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>服务器 IP 和端口：</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>已连接：</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>策略接收时间：</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>上次连接服务器： </translation>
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
        <translation>Ombrexa 客户端版本 %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;未知&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>从未</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>上次连接服务器： </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>未设置</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>序列号</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>设备代码</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>设备已断开</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>拒绝访问</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>允许访问</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>只读访问</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>若为 CertavoDevice 则允许访问</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>拒绝访问但允许充电</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>只读访问 | 若为 CertavoDevice 则允许访问</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>未知访问</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>使用 Vaultiro 加密设备</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>授权码不能为空。</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>请从上面的列表中选择一个设备。</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>理由不能为空。</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>授权码无效。</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>已授权。</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>设备代码不能为空。</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>%1 错误</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>无法启动默认电子邮件客户端。请确认其配置正确。</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>%1，您好：</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>这是以下项目的一次性密码申请：</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>附加信息：</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>时长：</translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>理由：</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>此致敬礼</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Ombrexa 离线临时密码申请</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>这是所有 CAP 事件的一次性密码申请。</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>文件名</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>威胁</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>应用程序</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>日期 / 时间</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>未发送</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>等待批准</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>已批准</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>发送理由失败</translation>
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
        <translation>已阻止内容威胁。文件包含机密信息。</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>文件名： </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>您可以选择一个理由来覆盖此策略：</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>请填写理由。</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>理由至少需要 20 个字符</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>不再显示弹窗</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>在 10 分钟内覆盖安全策略。</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>授权</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>文件名： </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>请填写理由。</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>覆盖安全策略，时长 </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> 分钟。</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>请填写理由。（可选）</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>我已获得主管批准执行此操作</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>此操作不包含机密信息或业务数据</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>其他</translation>
    </message>
</context>
</TS>
