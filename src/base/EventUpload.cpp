// Upload of stored events to the management server (see EventUpload.h).

#include "base/EventUpload.h"

#include <json/json.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "base/EventsLog.h"
#include "base/KvxServerClient.h"
#include "base/RequestManipulator.h"
#include "base/soap/SoapAdapter.h"
#include "db/DbConnection.h"
#include "util/Logger.h"
#include "util/NestingGuard.h"
#include "util/OptionsStore.h"
#include "util/TimeUtils.h"

namespace kvx {

namespace {

const int kDefaultBatchSize = 100;
const int kMaxFullBatches = 5;
const int kRequestTimeoutSeconds = 30;
const int kAcceptedState = 2;
const int kRetryState = 4;
const size_t kIdsPerUpdate = 500;

enum : uint32_t {
    kSdrFinding = 31,
    kSdrAction = 32,
    kUserContact = 43,
    kShadowExported = 45,
    kShadowExportFailed = 46,
    kTransferJustified = 48,
};

const char kBatchSelection[] =
    "select event_id, event_type, event_time, event_state, device_type, vendor_id, product_id, serial_number, "
    "device_right, vendor_name, product_name, computer_name, user_name, file_name, file_size, file_type, "
    "device_size, event_data, field_size, file_hash, sdr_log_hash_id from events_log where event_state = ? "
    "order by 1 ASC  limit ?;";

int batchSize(OptionsStore& options) {
    int size = options.getOptionInt("max_logs_per_request", kDefaultBatchSize);
    return size < 1 ? kDefaultBatchSize : size;
}

// Reads the batch into memory; the statement (and the database lock) is
// released before anything is sent. An unprepared selection is an empty batch.
void readBatch(DbConnection& database, int size, int state, std::vector<QuickLogRow>& rows) {
    rows.clear();
    DbStatement statement = database.createStatement(kBatchSelection);
    if (statement.isNull()) return;
    statement.bindInt(1, state);
    statement.bindInt(2, size);
    for (DbRow row : statement) {
        QuickLogRow r;
        r.eventId = row.getInt64(0);
        r.eventType = static_cast<uint32_t>(row.getInt64(1));
        r.eventTime = row.getText(2);
        r.deviceType = row.getText(4);
        r.vendorId = static_cast<uint64_t>(row.getInt64(5));
        r.productId = static_cast<uint64_t>(row.getInt64(6));
        r.serialNumber = row.getText(7);
        r.vendorName = row.getText(9);
        r.productName = row.getText(10);
        r.computerName = row.getText(11);
        r.userName = row.getText(12);
        r.fileName = row.getText(13);
        r.fileSize = row.getText(14);
        r.fileType = row.getText(15);
        r.deviceSize = row.getText(16);
        r.eventData = row.getText(17);
        r.fileHash = row.getText(19);
        r.sdrLogHashId = row.getText(20);
        rows.push_back(std::move(r));
    }
}

// "update events_log set event_state=? where event_id in (?,...)", every
// value bound. No transaction: it would belong to the shared connection, not
// to this thread, and could take other threads' inserts with it. A chunk
// that fails leaves its rows in their state; they are sent again.
bool setEventStates(DbConnection& database, const std::vector<int64_t>& ids, int state) {
    bool ok = true;
    for (size_t first = 0; first < ids.size(); first += kIdsPerUpdate) {
        const size_t count = std::min(kIdsPerUpdate, ids.size() - first);
        std::string sql = "update events_log set event_state=? where event_id in (";
        for (size_t i = 0; i < count; ++i) sql += i ? ",?" : "?";
        sql += ")";
        DbStatement statement = database.createStatement(sql);
        bool done = !statement.isNull() && statement.bindInt(1, state);
        for (size_t i = 0; done && i < count; ++i) done = statement.bindInt64(static_cast<int>(i + 2), ids[first + i]);
        if (!(done && statement.execute())) ok = false;
    }
    if (!ok) KVX_LOG_ERROR("Failed to set the state %d of %zu events", state, ids.size());
    return ok;
}

std::string hexNumber(uint64_t value) {
    char text[32];
    snprintf(text, sizeof(text), "%llx", static_cast<unsigned long long>(value));
    return text;
}

// "YYYY/MM/DD HH:MM:SS" in local time of a UTC event time.
std::string localTimeOf(const std::string& utc) {
    Timestamp stamp;
    stamp.parse(utc.c_str());
    time_t seconds = static_cast<time_t>(stamp.seconds());
    std::string out;
    return formatTime(&seconds, out, true, '/', ':');
}

// The '*' of the first "*[" becomes a blank: "a.zip*[b.doc]" -> "a.zip [b.doc]".
std::string soapFileName(std::string name) {
    size_t at = name.find("*[");
    if (at != std::string::npos) name[at] = ' ';
    return name;
}

void closeIdList(std::string& idList) {
    if (!idList.empty() && idList.back() == ',') idList.pop_back();
    idList += ")";
}

}  // namespace

void EventsLog::makeLogId(int64_t eventId, std::string& out) const {
    unsigned long long instance = strtoull(m_instanceId.c_str(), nullptr, 10);
    out = std::to_string(static_cast<unsigned long long>(eventId) + instance);
}

void EventsLog::sendEventsBatch(KvxServerClient& client, int& count) {
    processNewEvents(1);
    int limit = std::min(batchSize(m_options), count);
    bool ok = true;
    int sent = processQuickLogEvents(client, limit, ok, 1);
    if (sent >= limit) count = sent;
}

bool EventsLog::uploadLog(KvxServerClient& client, int state, const std::atomic<bool>& stopFlag) {
    KVX_LOG_INFO("Uploading the logs");
    const int size = batchSize(m_options);
    bool ok = true;
    for (int fullBatches = 0;;) {
        int sent = processQuickLogEvents(client, size, ok, state);
        if (sent != size || !ok) break;
        if (++fullBatches >= kMaxFullBatches || stopFlag.load()) break;
        KVX_LOG_INFO("processed %d quick log events", size);
    }
    // The uploader deletes the accepted rows after its pass; without one
    // they go at once.
    if (!wakeShadowUploader()) removeProcessedEvents(m_database, false, 0);
    return ok;
}

int32_t EventsLog::processQuickLogEvents(KvxServerClient& client, int size, bool& ok, int state) {
    ok = true;
    const int selected = state == kRetryState ? kRetryState : 1;
    std::vector<QuickLogRow> rows;
    readBatch(m_database, size, selected, rows);

    std::string idList = "(";
    int count = 0;
    const bool jsonDone = doJsonLogRequest(rows, idList, count, client);
    std::vector<QuickLogRequest> requests;
    if (!jsonDone) {
        idList = "(";
        count = 0;
        QuickLogRequest request;
        if (buildQuickLogRequest(rows, request, idList, count)) requests.push_back(std::move(request));
    }
    closeIdList(idList);
    if (rows.empty()) return 0;

    std::vector<int64_t> ids;
    for (const QuickLogRow& row : rows) ids.push_back(row.eventId);
    if (jsonDone || (!requests.empty() && sendQuickLogRequests(requests, client))) {
        ok = true;
        setEventStates(m_database, ids, kAcceptedState);
    } else {
        ok = false;
        KVX_LOG_ERROR("events: %s failed", idList.c_str());
        setEventStates(m_database, ids, kRetryState);
    }
    return static_cast<int32_t>(rows.size());
}

bool EventsLog::buildQuickLogRequest(const std::vector<QuickLogRow>& rows, QuickLogRequest& request,
                                     std::string& idList, int& count) {
    SoapAdapter soap("m");
    TiXmlElement* method = soap.addElement("QuickLogs", nullptr, nullptr);
    TiXmlElement* list = soap.addElement("request", nullptr, method);
    count = 0;
    for (const QuickLogRow& row : rows) {
        TiXmlElement* item = soap.addElement("item", nullptr, list);
        auto add = [&](const char* name, const std::string& value) { soap.addElement(name, value.c_str(), item); };
        std::string logId;
        makeLogId(row.eventId, logId);
        add("SysTimeUTC", row.eventTime);
        add("SysTime", localTimeOf(row.eventTime));
        add("DeviceType", row.deviceType);
        if (row.eventType != kUserContact) {
            add("vid", hexNumber(row.vendorId) + "|" + row.vendorName);
            add("pid", hexNumber(row.productId) + "|" + row.productName);
            add("SerialNo", row.serialNumber);
            add("FriendlyName", row.vendorName + " " + row.productName);
        }
        add("DeviceSize", row.deviceSize);
        add("MachineName", row.computerName);
        add("UserName", row.userName);
        add("EvtType", std::to_string(row.eventType));
        add("FileName", soapFileName(row.fileName));
        add("FileSize", row.fileSize);
        add("OtpId", row.eventData);
        add("FileNameType", row.fileType);
        add("LogId", logId);
        add("FileHash", row.fileHash);
        switch (row.eventType) {
            case kSdrFinding:
                add("ObjId", row.serialNumber);
                add("SdrScanId", row.eventData);
                break;
            case kSdrAction:
                KVX_LOG_INFO("SDR: sending objId %s, sdrAction %s, sdrActionResult %s, sdrLogHashId: %s",
                             row.serialNumber.c_str(), row.vendorName.c_str(), row.productName.c_str(),
                             row.sdrLogHashId.c_str());
                add("ObjId", row.serialNumber);
                add("sdrAction", row.vendorName);
                add("sdrActionResult", row.productName);
                add("sdrActionError", row.eventData);
                add("sdrLogHashId", row.sdrLogHashId);
                break;
            case kUserContact:
                add("EmployeeID", row.serialNumber);
                add("UserPhone", row.vendorName);
                add("UserEmail", row.productName);
                add("UserTeam", row.eventData);
                break;
            case kShadowExported:
            case kShadowExportFailed:
                add("ftpUploadResult", row.eventData);
                add("originalLogId", row.fileHash);
                add("originalEventType", row.fileType);
                break;
            case kTransferJustified:
                add("BusinessJustification", row.eventData);
                break;
            default:
                break;
        }
        idList += std::to_string(row.eventId) + ",";
        request.lastEventId = static_cast<uint64_t>(row.eventId);
        ++count;
    }
    soap.toString(request.text);
    return count > 0;
}

bool EventsLog::doJsonLogRequest(const std::vector<QuickLogRow>& rows, std::string& idList, int& count,
                                 KvxServerClient& client) {
    std::string url;
    m_options.getOptionString("alternativeLogUrl", url, "");
    if (url.empty()) return false;

    Json::Value array(Json::arrayValue);
    count = 0;
    for (const QuickLogRow& row : rows) {
        Json::Value event(Json::objectValue);
        std::string logId;
        makeLogId(row.eventId, logId);
        const uint32_t type = row.eventType;
        event["SysTimeUTC"] = row.eventTime;
        event["SysTime"] = localTimeOf(row.eventTime);
        if (type != kSdrFinding) {
            event["DeviceType"] = row.deviceType;
            event["DeviceSize"] = row.deviceSize;
        }
        if (type != kSdrFinding && type != kUserContact) {
            event["vid"] = hexNumber(row.vendorId) + "|" + row.vendorName;
            event["pid"] = hexNumber(row.productId) + "|" + row.productName;
            event["SerialNo"] = row.serialNumber;
        }
        event["MachineName"] = row.computerName;
        event["UserName"] = row.userName;
        event["EvtType"] = std::to_string(type);
        event["FileSize"] = row.fileSize;
        event["FileNameType"] = row.fileType;
        event["LogId"] = logId;
        event["FileHash"] = row.fileHash;
        event["FileName"] = row.fileName;
        if (type == kSdrFinding) {
            event["ObjId"] = row.serialNumber;
            event["SdrScanId"] = row.eventData;
        } else if (type == kSdrAction) {
            event["ObjId"] = row.serialNumber;
            event["sdrAction"] = row.vendorName;
            event["sdrActionResult"] = row.productName;
            event["sdrActionError"] = row.eventData;
            event["sdrLogHashId"] = row.sdrLogHashId;
        } else if (type == kUserContact) {
            event["EmployeeID"] = row.serialNumber;
            event["userPhone"] = row.vendorName;
            event["UserEmail"] = row.productName;
            event["UserTeam"] = row.eventData;
        } else {
            event["OtpId"] = row.eventData;
        }
        array.append(event);
        idList += std::to_string(row.eventId) + ",";
        ++count;
    }
    if (count == 0) return true;

    RequestManipulator redirect(url, "QuickLogs", &client);
    if (!redirect.isValid()) {
        KVX_LOG_ERROR("failed to parse alternative log URL: %s", url.c_str());
        return false;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    std::string reply;
    long status = 0;
    if (!client.sendRequest("QuickLogs", Json::writeString(writer, array), reply, &status, kRequestTimeoutSeconds,
                            true) ||
        status < 200 || status > 299) {
        return false;
    }
    Json::Value parsed;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream stream(reply);
    if (!nesting::jsonNestingAllowed(reply, "QuickLogs reply") ||
        !Json::parseFromStream(reader, stream, &parsed, &errors) || !parsed.isObject() ||
        !parsed["statusCode"].isString() || parsed["statusCode"].asString() != "ALLOK") {
        KVX_LOG_ERROR("Server failed to process logs. Json reply: '%s'", reply.c_str());
        return false;
    }
    return true;
}

bool EventsLog::sendQuickLogRequests(std::vector<QuickLogRequest>& requests, KvxServerClient& client) {
    bool any = false;
    for (QuickLogRequest& request : requests) {
        std::string reply;
        long status = 0;
        client.sendRequest("Qlog", request.text, reply, &status, kRequestTimeoutSeconds, false);
        if (status != 200) {
            KVX_LOG_ERROR("HTTP code %ld not 200 ignoring reply", status);
            continue;
        }
        SoapAdapter answer("m");
        if (!answer.parse(reply)) {
            KVX_LOG_ERROR("Failed to parse response XML");
            continue;
        }
        const TiXmlElement* map = answer.getResponseReturn("QuickLogs");
        if (!map) {
            KVX_LOG_ERROR("Return map not found");
            continue;
        }
        request.sent = true;
        any = true;
        if (!SoapAdapter::findItemValue(map, "quickCode")) KVX_LOG_WARN("quickCode not found in response");
    }
    return any;
}

}  // namespace kvx
