<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>NotifierDialog</name>
    <message>
        <source>Ombrexa Client</source>
        <translation>Ombrexa 클라이언트</translation>
    </message>
    <message>
        <source>Device Control</source>
        <translation>장치 제어</translation>
    </message>
    <message>
        <source>Content Aware Protection</source>
        <translation>콘텐츠 인식 보호</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>설정</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>검색</translation>
    </message>
    <message>
        <source>Request Access</source>
        <translation>액세스 요청</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>장치 코드</translation>
    </message>
    <message>
        <source>Entity</source>
        <translation>대상</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>장치</translation>
    </message>
    <message>
        <source>Universal</source>
        <translation>모든 장치</translation>
    </message>
    <message>
        <source>Justification</source>
        <translation>사유</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>기간</translation>
    </message>
    <message>
        <source>15 min</source>
        <translation>15분</translation>
    </message>
    <message>
        <source>30 min</source>
        <translation>30분</translation>
    </message>
    <message>
        <source>1 hour</source>
        <translation>1시간</translation>
    </message>
    <message>
        <source>2 hours</source>
        <translation>2시간</translation>
    </message>
    <message>
        <source>4 hours</source>
        <translation>4시간</translation>
    </message>
    <message>
        <source>8 hours</source>
        <translation>8시간</translation>
    </message>
    <message>
        <source>1 day</source>
        <translation>1일</translation>
    </message>
    <message>
        <source>2 days</source>
        <translation>2일</translation>
    </message>
    <message>
        <source>5 days</source>
        <translation>5일</translation>
    </message>
    <message>
        <source>14 days</source>
        <translation>14일</translation>
    </message>
    <message>
        <source>30 days</source>
        <translation>30일</translation>
    </message>
    <message>
        <source>To authorize a device, select it from the list above. If you want to authorize all devices, please set Entity to Universal.</source>
        <translation>장치를 허용하려면 위 목록에서 선택하십시오. 모든 장치를 허용하려면 대상을 &apos;모든 장치&apos;로 설정하십시오.</translation>
    </message>
    <message>
        <source>Send Request</source>
        <translation>요청 보내기</translation>
    </message>
    <message>
        <source>Authorization Code</source>
        <translation>인증 코드</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>허용</translation>
    </message>
    <message>
        <source>To authorize a blocked device, please Request Access from your administrator.</source>
        <translation>차단된 장치를 허용하려면 관리자에게 액세스를 요청하십시오.</translation>
    </message>
    <message>
        <source>Justification must not be empty.</source>
        <translation>사유를 입력해야 합니다.</translation>
    </message>
    <message>
        <source>Request authorization for all data transfers.</source>
        <translation>모든 데이터 전송에 대한 허용을 요청합니다.</translation>
    </message>
    <message>
        <source>To authorize the data transfer, please Request Access from your administrator or click Self Remediate.</source>
        <translation>데이터 전송을 허용하려면 관리자에게 액세스를 요청하거나 &apos;직접 해결&apos;을 클릭하십시오.</translation>
    </message>
    <message>
        <source>Self Remediate</source>
        <translation>직접 해결</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>사용자 이름:</translation>
    </message>
    <message>
        <source>Employee ID:</source>
        <translation>사원 번호:</translation>
    </message>
    <message>
        <source>Phone:</source>
        <translation>전화:</translation>
    </message>
    <message>
        <source>E-mail:</source>
        <translation>이메일:</translation>
    </message>
    <message>
        <source>Team:</source>
        <translation>팀:</translation>
    </message>
    <message>
        <source>Computer Name:</source>
        <translation>컴퓨터 이름:</translation>
    </message>
    <message>
        <source>Computer ID:</source>
        <translation>컴퓨터 ID:</translation>
    </message>
    <message>
        <source>Computer Dep.:</source>
        <translation>부서:</translation>
    </message>
    <message>
        <source>Computer Location:</source>
        <translation>컴퓨터 위치:</translation>
    </message>
    <message>
        <source>Language:</source>
        <translation>언어:</translation>
    </message>
    <message>
        <source>Administrator:</source>
        <translation>관리자:</translation>
    </message>
    <message>
        <source>User remediation pop-up:</source>
        <translation>해결 팝업:</translation>
    </message>
    <message>
        <source>Disable</source>
        <translation>사용 안 함</translation>
    </message>
    <message>
        <source>Enable</source>
        <translation>사용</translation>
    </message>
    <message>
        <source>Server IP and Port:</source>
        <translation>서버 IP 및 포트:</translation>
    </message>
    <message>
        <source>Connected:</source>
        <translation>연결됨:</translation>
    </message>
    <message>
        <source>Policy Received:</source>
        <translation>정책 수신:</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>저장</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>마지막 서버 연결: </translation>
    </message>
</context>
<context>
    <name>kvx::notifier::OfflineAuthorizationDialog</name>
    <message>
        <source>NO</source>
        <translation>아니요</translation>
    </message>
    <message>
        <source>Ombrexa Client Version %1</source>
        <translation>Ombrexa 클라이언트 버전 %1</translation>
    </message>
    <message>
        <source>&lt;Unknown&gt;</source>
        <translation>&lt;알 수 없음&gt;</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>없음</translation>
    </message>
    <message>
        <source>Last server connection: </source>
        <translation>마지막 서버 연결: </translation>
    </message>
    <message>
        <source>NOT SET</source>
        <translation>설정 안 됨</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>장치</translation>
    </message>
    <message>
        <source>Serial Number</source>
        <translation>일련번호</translation>
    </message>
    <message>
        <source>Device Code</source>
        <translation>장치 코드</translation>
    </message>
    <message>
        <source>Device Disconnected</source>
        <translation>장치 연결 끊김</translation>
    </message>
    <message>
        <source>Deny Access</source>
        <translation>액세스 거부</translation>
    </message>
    <message>
        <source>Allow Access</source>
        <translation>액세스 허용</translation>
    </message>
    <message>
        <source>Read Only Access</source>
        <translation>읽기 전용 액세스</translation>
    </message>
    <message>
        <source>Allow Access if CertavoDevice</source>
        <translation>CertavoDevice이면 액세스 허용</translation>
    </message>
    <message>
        <source>Deny Access but Allow Charging</source>
        <translation>액세스 거부(충전 허용)</translation>
    </message>
    <message>
        <source>Read Only Access | Allow Access if CertavoDevice</source>
        <translation>읽기 전용 액세스 | CertavoDevice이면 액세스 허용</translation>
    </message>
    <message>
        <source>Unknown Access</source>
        <translation>알 수 없는 액세스</translation>
    </message>
    <message>
        <source>Encrypt Device with Vaultiro</source>
        <translation>Vaultiro로 장치 암호화</translation>
    </message>
    <message>
        <source>Authorization Code cannot be empty.</source>
        <translation>인증 코드를 입력해야 합니다.</translation>
    </message>
    <message>
        <source>Please select a device from the above list.</source>
        <translation>위 목록에서 장치를 선택하십시오.</translation>
    </message>
    <message>
        <source>The justification cannot be empty.</source>
        <translation>사유를 입력해야 합니다.</translation>
    </message>
    <message>
        <source>Invalid Authorization Code.</source>
        <translation>잘못된 인증 코드입니다.</translation>
    </message>
    <message>
        <source>Authorization Granted.</source>
        <translation>인증되었습니다.</translation>
    </message>
    <message>
        <source>The Device Code cannot be empty.</source>
        <translation>장치 코드를 입력해야 합니다.</translation>
    </message>
    <message>
        <source>%1 Error</source>
        <translation>%1 오류</translation>
    </message>
    <message>
        <source>Failed to launch default e-mail client. Please make sure it is properly configured.</source>
        <translation>기본 전자 메일 클라이언트를 실행하지 못했습니다. 올바르게 구성되어 있는지 확인하십시오.</translation>
    </message>
    <message>
        <source>Hi %1,</source>
        <translation>%1 님, 안녕하세요.</translation>
    </message>
    <message>
        <source>This is an OTP request for:</source>
        <translation>다음에 대한 일회용 암호를 요청합니다:</translation>
    </message>
    <message>
        <source>Additional information:</source>
        <translation>추가 정보:</translation>
    </message>
    <message>
        <source>Duration: </source>
        <translation>기간: </translation>
    </message>
    <message>
        <source>Justification:</source>
        <translation>사유:</translation>
    </message>
    <message>
        <source>Kind regards</source>
        <translation>감사합니다</translation>
    </message>
    <message>
        <source>Ombrexa Offline Temporary Password request</source>
        <translation>Ombrexa 오프라인 임시 암호 요청</translation>
    </message>
    <message>
        <source>This is an OTP request for all CAP events.</source>
        <translation>모든 CAP 이벤트에 대한 일회용 암호를 요청합니다.</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>파일 이름</translation>
    </message>
    <message>
        <source>Threat</source>
        <translation>위협</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>응용 프로그램</translation>
    </message>
    <message>
        <source>Date / Time</source>
        <translation>날짜 / 시간</translation>
    </message>
    <message>
        <source>Not sent</source>
        <translation>보내지 않음</translation>
    </message>
    <message>
        <source>Pending Approval</source>
        <translation>승인 대기 중</translation>
    </message>
    <message>
        <source>Approved</source>
        <translation>승인됨</translation>
    </message>
    <message>
        <source>Failed to send business justification</source>
        <translation>사유를 보내지 못했습니다</translation>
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
        <translation>콘텐츠 위협이 차단되었습니다. 파일에 기밀 정보가 있습니다.</translation>
    </message>
    <message>
        <source>File Name: </source>
        <translation>파일 이름: </translation>
    </message>
    <message>
        <source>You can override this policy by selecting a justification:</source>
        <translation>사유를 선택하면 이 정책을 무시할 수 있습니다:</translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>사유를 입력하십시오.</translation>
    </message>
    <message>
        <source>The justification must contain minimum 20 characters</source>
        <translation>사유는 20자 이상이어야 합니다</translation>
    </message>
    <message>
        <source>Disable future pop-ups</source>
        <translation>앞으로 팝업 표시 안 함</translation>
    </message>
    <message>
        <source>Override the security policy for 10 minutes.</source>
        <translation>보안 정책을 10분 동안 무시합니다.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Authorize</source>
        <translation>허용</translation>
    </message>
</context>
<context>
    <name>kvx::notifier::PolicyIncidentWidget</name>
    <message>
        <source>File Name: </source>
        <translation>파일 이름: </translation>
    </message>
    <message>
        <source>Include justification reasons.</source>
        <translation>사유를 입력하십시오.</translation>
    </message>
    <message>
        <source>Override the security policy for </source>
        <translation>보안 정책 무시 시간: </translation>
    </message>
    <message>
        <source> minutes.</source>
        <translation> 분.</translation>
    </message>
    <message>
        <source>Include justification reasons. (Optional)</source>
        <translation>사유를 입력하십시오. (선택 사항)</translation>
    </message>
    <message>
        <source>I have management approval to complete this action</source>
        <translation>이 작업에 대해 관리자 승인을 받았습니다</translation>
    </message>
    <message>
        <source>This action does not include confidential information or business data</source>
        <translation>이 작업에는 기밀 정보나 업무 데이터가 없습니다</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>기타</translation>
    </message>
</context>
</TS>
