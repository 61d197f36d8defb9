// The shadow-copy upload requests of KvxServerClient and the chunk stream.

#include "base/ShadowUploadRequests.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>

#include "base/KvxServerClient.h"
#include "base/RequestManipulator.h"
#include "base/soap/SoapAdapter.h"
#include "util/Download.h"
#include "util/Logger.h"
#include "util/NestingGuard.h"
#include "util/TimeUtils.h"

namespace {

const long kUploadTimeoutSeconds = 90;
const char* const kJsonType = "application/json";
const char* const kSoapType = "application/soap+xml";
const char* const kSoapPrefix = "m";

std::string localTimeNow() {
    const time_t now = time(nullptr);
    std::string text;
    return formatTime(&now, text, true, '-', ':');
}

bool is2xx(long status) {
    return status >= 200 && status <= 299;
}

// Compact JSON with keys in ascending order.
std::string writeJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

bool parseJson(const std::string& text, Json::Value& out) {
    if (!nesting::jsonNestingAllowed(text, "Shadow upload reply")) return false;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream stream(text);
    return Json::parseFromStream(builder, stream, &out, &errors);
}

// The text of member `key` of an object reply, or `fallback`.
std::string jsonText(const Json::Value& reply, const char* key, const char* fallback) {
    if (!reply.isObject() || !reply.isMember(key)) return fallback;
    const Json::Value& value = reply[key];
    return value.isString() ? value.asString() : std::string();
}

// A transport failure: 408 for a time-out, an unresolved host or a refused
// connection, 0 for anything else.
long transportStatus(CURLcode rc) {
    return rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_CONNECT ? 408 : 0;
}

// Checks a SOAP reply of `method` that `send` fetched: the status must be
// 200 and the reply parse; the return map, or nullptr (logged) otherwise.
template <class Send>
const TiXmlElement* soapReturnMap(Send send, const char* method, SoapAdapter& answer, long* status) {
    std::string reply;
    const bool sent = send(reply);
    if (*status != 200) {
        KVX_LOG_ERROR("HTTP code %ld, not 200 ignoring reply", *status);
        return nullptr;
    }
    if (!sent) return nullptr;  // not a SOAP reply
    if (!answer.parse(reply)) {
        KVX_LOG_ERROR("Failed to parse response XML");
        return nullptr;
    }
    const TiXmlElement* map = answer.getResponseReturn(method);
    if (!map) KVX_LOG_ERROR("Return map not found");
    return map;
}

}  // namespace

// --- UploadFileStream

UploadFileStream::UploadFileStream(const std::string& path) {
    const size_t slash = path.rfind('/');
    m_fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        KVX_LOG_ERROR("File open error. %s,%d,%s", path.c_str(), errno, strerror(errno));
        return;
    }
    struct stat st;
    const int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (error != 0) {
        KVX_LOG_ERROR("File stat error. %s,%d,%s", path.c_str(), error, strerror(error));
        close(fd);
        return;
    }
    m_fileSize = static_cast<uint64_t>(st.st_size);
    m_file = fdopen(fd, "rb");
    if (!m_file) {
        KVX_LOG_ERROR("File open error. %s,%d,%s", path.c_str(), errno, strerror(errno));
        close(fd);
    }
}

UploadFileStream::~UploadFileStream() {
    if (m_file) fclose(m_file);
}

bool UploadFileStream::selectPart(uint32_t index) {
    if (!m_file || index >= (m_fileSize >> kChunkShift) + 1) return false;
    m_part = index;
    m_partOffset = 0;
    return fseeko(m_file, static_cast<off_t>(uint64_t(index) * kChunkSize), SEEK_SET) == 0;
}

uint64_t UploadFileStream::partSize() const {
    const uint64_t start = uint64_t(m_part) * kChunkSize;
    return start >= m_fileSize ? 0 : std::min(m_fileSize - start, kChunkSize);
}

size_t UploadFileStream::read(char* buffer, size_t count) {
    if (!m_file) return 0;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, kChunkSize - m_partOffset));
    if (wanted == 0) return 0;
    const size_t n = fread(buffer, 1, wanted, m_file);
    m_partOffset += n;
    return n;
}

size_t UploadFileStream::readCallback(char* buffer, size_t size, size_t count, void* userdata) {
    return static_cast<UploadFileStream*>(userdata)->read(buffer, size * count);
}

// --- KvxServerClient: one chunk

bool KvxServerClient::sendUpload(const char* requestName, const std::string& soapBody, std::string& reply, long* status,
                                 UploadFileStream& stream, const char* urlSuffix) {
    reply.clear();
    if (!m_certificateContext) {
        KVX_LOG_ERROR("No certificate context.");
        return false;
    }
    const char* expectedType = urlSuffix ? kJsonType : kSoapType;
    if (!ensureHandle()) {
        KVX_LOG_ERROR("CSoapClient.SendRequest, failed to initialize cURL request.");
        return false;
    }
    std::string target = m_url;
    if (urlSuffix) target += std::string("/") + urlSuffix;

    curl_easy_setopt(m_curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(m_curl, CURLOPT_PORT, static_cast<long>(m_port));
    ReplySink sink(reply, m_replyLimit);
    setReplyOptions(sink);
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, kUploadTimeoutSeconds);
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, kUploadTimeoutSeconds);
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    addSslContextToCurlRequest(m_certificateContext.get(), m_curl);
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, "https");
    if (!configureCurlTls(m_curl, m_caFile)) {
        KVX_LOG_ERROR("Failed to set up server verification.");
        return false;
    }

    std::unique_ptr<curl_mime, void (*)(curl_mime*)> form(curl_mime_init(m_curl), &curl_mime_free);
    if (!form) return false;
    if (!urlSuffix) {
        curl_mimepart* request = curl_mime_addpart(form.get());
        curl_mime_name(request, "request");
        curl_mime_data(request, soapBody.data(), soapBody.size());
        // The whole header line is the part's type, as the server has always
        // received it.
        curl_mime_type(request, "Content-Type: text/xml; charset=utf-8");
    }
    curl_mimepart* chunk = curl_mime_addpart(form.get());
    curl_mime_name(chunk, "upshadow");
    curl_mime_filename(chunk, stream.fileName().c_str());
    curl_mime_data_cb(chunk, static_cast<curl_off_t>(stream.partSize()), &UploadFileStream::readCallback, nullptr,
                      nullptr, &stream);
    curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, form.get());

    struct curl_slist* headers = curl_slist_append(nullptr, kUserAgent);
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, headers);
    m_errorBuffer[0] = '\0';
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorBuffer);

    const CURLcode rc = curl_easy_perform(m_curl);
    sink.finish();
    m_lastResult = static_cast<uint32_t>(rc);
    bool result = false;
    if (sink.overLimit() || rc == CURLE_FILESIZE_EXCEEDED) {
        reply.clear();
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, status);
        logReplyOverLimit(requestName);
    } else if (rc != CURLE_OK) {
        KVX_LOG_ERROR("Failed to send request cURL error is: %d", static_cast<int>(rc));
        *status = transportStatus(rc);
    } else {
        *status = 200;
        char* contentType = nullptr;
        curl_easy_getinfo(m_curl, CURLINFO_CONTENT_TYPE, &contentType);
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, status);
        if (contentType && strncmp(contentType, expectedType, strlen(expectedType)) == 0) {
            result = true;
        } else {
            KVX_LOG_ERROR("Invalid reply content type: %s", contentType ? contentType : "");
        }
        KVX_LOG_DEBUG("%s HTTP %ld %.20s (%d/%d, %ld)", "UploadFile", *status, contentType ? contentType : "",
                      static_cast<int>(soapBody.size()), static_cast<int>(reply.size()),
                      static_cast<long>(stream.partSize()));
    }
    curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return result;
}

// --- SOAP flavour

bool KvxServerClient::uploadStart(std::string& uploadId, long* status) {
    uploadId.clear();
    *status = 0;
    if (!m_certificateContext) {
        KVX_LOG_ERROR("No certificate context!");
        return false;
    }
    SoapAdapter request(kSoapPrefix);
    TiXmlElement* method = request.addElement("UploadLogStart", nullptr, nullptr);
    request.addElement("LocalTime", localTimeNow().c_str(), method);
    std::string body;
    request.toString(body);
    SoapAdapter answer(kSoapPrefix);
    const TiXmlElement* map =
        soapReturnMap([&](std::string& reply) { return sendRequest("UploadStart", body, reply, status, 30, false); },
                      "UploadLogStart", answer, status);
    if (!map) return false;
    if (!SoapAdapter::getItemString(map, "uploadId", uploadId) || uploadId.empty()) {
        KVX_LOG_ERROR("Return uploadId not found");
        return false;
    }
    return true;
}

bool KvxServerClient::uploadFilePart(UploadFileStream& stream, const std::string& uploadId, long* status) {
    SoapAdapter request(kSoapPrefix);
    TiXmlElement* method = request.addElement("UploadLogPutPacket", nullptr, nullptr);
    request.addElement("uploadId", uploadId.c_str(), method);
    request.addElement("packet", nullptr, method);
    request.addElement("packetCRC", nullptr, method);
    std::string body;
    request.toString(body);
    std::string reply;
    if (!sendUpload("UploadFilePack", body, reply, status, stream, nullptr)) return false;
    if (*status != 200) {
        KVX_LOG_ERROR("HTTP code not 200 ignoring reply");
        return false;
    }
    SoapAdapter answer(kSoapPrefix);
    if (!answer.parse(reply)) {
        KVX_LOG_ERROR("Failed to parse response XML");
        return false;
    }
    return true;
}

bool KvxServerClient::uploadEnd(const std::string& uploadId, const std::string& fileName, long* status,
                                const std::string& logId, int eventType) {
    if (!m_certificateContext) {
        KVX_LOG_ERROR("No certificate context!");
        return false;
    }
    SoapAdapter request(kSoapPrefix);
    TiXmlElement* method = request.addElement("UploadLogEnd", nullptr, nullptr);
    request.addElement("uploadId", uploadId.c_str(), method);
    request.addElement("Filename", fileName.c_str(), method);
    if (!logId.empty()) request.addElement("LogId", logId.c_str(), method);
    request.addElement("EventType", std::to_string(eventType).c_str(), method);
    std::string body;
    request.toString(body);
    SoapAdapter answer(kSoapPrefix);
    const TiXmlElement* map =
        soapReturnMap([&](std::string& reply) { return sendRequest("UploadEnd", body, reply, status, 120, false); },
                      "UploadLogEnd", answer, status);
    if (!map) return false;
    std::string uploadCode;
    if (!SoapAdapter::getItemString(map, "uploadCode", uploadCode)) KVX_LOG_ERROR("Return uploadCode not found");
    return true;
}

// --- JSON flavour

bool KvxServerClient::uploadStart2(const std::string& jsonUrl, const std::string& machineName, std::string& uploadId,
                                   long* status) {
    uploadId.clear();
    *status = 0;
    RequestManipulator target(jsonUrl, "UploadStart", this);
    if (!target.isValid()) return false;
    Json::Value body(Json::objectValue);
    body["LocalTime"] = localTimeNow();
    body["machine_name"] = machineName;
    std::string reply;
    const bool sent = sendRequest("JsonUploadStart", writeJson(body), reply, status, 30, true);
    if (!sent || !is2xx(*status)) return false;
    Json::Value answer;
    if (!parseJson(reply, answer) || jsonText(answer, "statusCode", "NOTOK") != "ALLOK") {
        KVX_LOG_ERROR("JsonUploadStart error from server: '%s'", reply.c_str());
        return false;
    }
    const Json::Value& id = answer["uploadId"];
    try {
        uploadId = id.isNull() ? std::string() : id.asString();
    } catch (const std::exception& e) {
        KVX_LOG_ERROR("invalid string value for uploadId, %s", e.what());
        return false;
    }
    if (uploadId.empty()) {
        KVX_LOG_ERROR("JsonUploadStart error from server: '%s'", reply.c_str());
        return false;
    }
    return true;
}

bool KvxServerClient::uploadFilePart2(const std::string& jsonUrl, UploadFileStream& stream, const std::string& uploadId,
                                      long* status) {
    RequestManipulator target(jsonUrl, "UploadPutPacket", this);
    if (!target.isValid()) return false;
    std::string reply;
    const bool sent = sendUpload("JsonUploadFilePack", std::string(), reply, status, stream, uploadId.c_str());
    if (!sent || !is2xx(*status)) return false;
    Json::Value answer;
    if (!parseJson(reply, answer) || jsonText(answer, "statusCode", "NOTOK") != "ALLOK") {
        KVX_LOG_ERROR("JsonUploadLogPutPacket error from server: '%s'", reply.c_str());
        return false;
    }
    return true;
}

bool KvxServerClient::uploadEnd2(const std::string& jsonUrl, const std::string& uploadId, const std::string& fileName,
                                 long* status, const std::string& logId, int eventType) {
    RequestManipulator target(jsonUrl, "UploadEnd", this);
    if (!target.isValid()) return false;
    Json::Value body(Json::objectValue);
    body["uploadId"] = uploadId;
    body["Filename"] = fileName;
    body["LogId"] = logId;
    body["EventType"] = eventType;
    std::string reply;
    const bool sent = sendRequest("JsonUploadEnd", writeJson(body), reply, status, 30, true);
    if (!sent || !is2xx(*status)) return false;
    Json::Value answer;
    if (!parseJson(reply, answer) || jsonText(answer, "statusCode", "0") != "ALLOK") {
        KVX_LOG_ERROR("JsonUploadEnd error from server: '%s'", reply.c_str());
        return false;
    }
    return true;
}

// --- the chunks of one file

bool KvxServerClient::uploadFile(const std::string& path, const std::string& uploadId,
                                 const std::atomic<bool>& stopFlag, long* status, const std::string& jsonUrl) {
    if (!m_certificateContext) {
        KVX_LOG_ERROR("No certificate context!");
        return false;
    }
    *status = 0;
    UploadFileStream stream(path);
    const uint64_t last = stream.size() >> UploadFileStream::kChunkShift;
    KVX_LOG_DEBUG("Upload file start: - %s, %s parts: %d", uploadId.c_str(), path.c_str(), static_cast<int>(last + 1));
    bool result = false;
    for (uint32_t i = 0; !stopFlag.load(); ++i) {
        if (!stream.selectPart(i)) return result;
        result = jsonUrl.empty() ? uploadFilePart(stream, uploadId, status)
                                 : uploadFilePart2(jsonUrl, stream, uploadId, status);
        if (!result) return false;
        if (i == last) return true;
    }
    return false;
}
