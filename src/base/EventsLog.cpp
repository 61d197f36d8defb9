#include "base/EventsLog.h"

#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/FsEvent.h"
#include "base/LogEvent.h"
#include "base/Network.h"
#include "base/ShadowUploader.h"
#include "base/StateMachine.h"
#include "db/DbConnection.h"
#include "db/DbSchema.h"
#include "linux/DevicesList.h"
#include "linux/KvxDevice.h"
#include "linux/KvxDlpAppServices.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"
#include "util/OtpUtils.h"

namespace kvx {

namespace {

enum EventType : uint32_t {
    kOfflinePassword = 22,
    kConsoleUserChanged = 23,
    kThreatReported = 28,
    kThreatBlocked = 29,
    kDataAtRestFinding = 31,
    kDataAtRestAction = 32,
    kUninstall = 37,
    kUserContact = 43,
    kShadowExported = 45,
    kShadowExportFailed = 46,
    kTransferJustified = 48,
    kIncidentPasteItem = 50,
};

const int kFieldSize = 200;
const uint32_t kFileRecordOfDirectory = 9;
const uint32_t kNoHashEvent = 44;

// The MD5 text of the file an event was made of: through its descriptor,
// or the file its path still names when that is the file scanned; never
// another file the path names now. A finding's path may end in its member
// or destination ("*[...]", " -> ..."), after which the file's own path is
// tried.
void hashEventFile(FsEvent& file, std::string& out) {
    if (file.getDescriptor() >= 0) {
        FileHash::md5OfDescriptor(file.getDescriptor(), file.getPath(), out);
        return;
    }
    if (!file.getIdentity().known) {
        FileHash::md5OfFile(file.getPath().c_str(), out);
        return;
    }
    std::string path = file.getPath();
    int fd = FileUtil::openSameFile(path, file.getIdentity());
    if (fd < 0 && errno == ENOENT) {
        size_t cut = path.find("*[");
        if (cut == std::string::npos) cut = path.find(" -> ");
        if (cut != std::string::npos) {
            path.resize(cut);
            fd = FileUtil::openSameFile(path, file.getIdentity());
        }
    }
    if (fd < 0) {
        const int error = errno;
        KVX_LOG_WARN("No hash of %s: it is not the file scanned, errno: %d, %s", file.getPath().c_str(), error,
                     strerror(error));
        return;
    }
    FileHash::md5OfDescriptor(fd, path, out);
    close(fd);
}

const char kInsertEvent[] =
    "INSERT OR REPLACE INTO events_log (event_type, event_time, event_state, device_type, vendor_id, product_id, "
    "serial_number, device_right, vendor_name, product_name, computer_name, user_name, file_name, file_size, "
    "file_type, device_size, event_data, field_size, hide_notif, file_hash, sdr_log_hash_id) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// A column value: NULL unless set.
template <typename T>
struct Column {
    bool set = false;
    T value{};
    void operator=(const T& v) {
        value = v;
        set = true;
    }
    void clear() { set = false; }
};

// The values of one new row, worked out before the database is locked.
struct EventColumns {
    std::string eventTime;
    int64_t deviceType = 0, vendorId = 0, productId = 0, deviceRight = 0, deviceSize = 0;
    std::string serialNumber, vendorName, productName, computerName, userName, fileName, fileType, eventData;
    Column<int64_t> fileSize;
    Column<int64_t> hideNotif;
    Column<std::string> fileHash;
    Column<std::string> sdrLogHashId;

    // The bytes of its texts (an unset text is NULL: none).
    size_t textBytes() const {
        const std::string* texts[] = {&eventTime,    &serialNumber,   &vendorName,        &productName,
                                      &computerName, &userName,       &fileName,          &fileType,
                                      &eventData,    &fileHash.value, &sdrLogHashId.value};
        size_t total = 0;
        for (const std::string* text : texts) total += text->size();
        return total;
    }
};

// Time units (of "time_unit_ms") between attempts to write the events kept
// in memory: the first wait, doubled after each failure up to the last.
const uint32_t kFirstRetryUnits = 5;
const uint32_t kMaxRetryUnits = 60;

bool isThreatEvent(uint32_t type) {
    return type == kThreatReported || type == kThreatBlocked || type == kTransferJustified ||
           type == kIncidentPasteItem;
}

bool isJustifiedOrPaste(uint32_t type) {
    return type == kTransferJustified || type == kIncidentPasteItem;
}

bool isShadowExport(uint32_t type) {
    return type == kShadowExported || type == kShadowExportFailed;
}

// The event types that users' commands record: the threat messages (28, 29,
// 48, 50) and the contact settings (43).
bool isUserEventType(uint32_t type) {
    return type == kThreatReported || type == kThreatBlocked || type == kUserContact || type == kTransferJustified ||
           type == kIncidentPasteItem;
}

// The bytes of the rows that admitsUserEvent() bounds: per row
// kUserEventRowBytes and the bytes of its texts (the columns of
// EventColumns::textBytes).
const char kUserEventBytes[] =
    "select coalesce(sum(? + length(cast(coalesce(event_time, '') as blob)) + "
    "length(cast(coalesce(serial_number, '') as blob)) + length(cast(coalesce(vendor_name, '') as blob)) + "
    "length(cast(coalesce(product_name, '') as blob)) + length(cast(coalesce(computer_name, '') as blob)) + "
    "length(cast(coalesce(user_name, '') as blob)) + length(cast(coalesce(file_name, '') as blob)) + "
    "length(cast(coalesce(file_type, '') as blob)) + length(cast(coalesce(event_data, '') as blob)) + "
    "length(cast(coalesce(file_hash, '') as blob)) + length(cast(coalesce(sdr_log_hash_id, '') as blob))), 0) "
    "from events_log where event_state <> ? and event_type in (?, ?, ?, ?, ?)";

const char* text(const char* value) {
    return value ? value : "";
}

// The member `key` of the event data, or null.
const Json::Value* member(const Json::Value* data, const char* key) {
    return data ? data->find(key, key + strlen(key)) : nullptr;
}

// The string member `key` of the event data.
bool stringMember(const Json::Value* data, const char* key, std::string& out) {
    const Json::Value* value = member(data, key);
    if (!value || !value->isString()) return false;
    out = value->asString();
    return true;
}

}  // namespace

// One event whose row is ready to be written.
struct EventsLog::PendingEvent {
    uint32_t type = 0;
    uint32_t wakeFlags = 0;
    bool userMade = false;
    EventColumns row;

    // What it holds in memory, its texts counted by their length.
    size_t bytes() const { return sizeof(PendingEvent) + row.textBytes(); }
};

namespace {

// Inserts one row. The new row id, or -1 when it was not written;
// `unprepared` tells that the statement could not even be prepared.
int64_t insertRow(DbConnection& database, uint32_t type, const EventColumns& row, bool& unprepared) {
    unprepared = false;
    DbStatement statement = database.createStatement(kInsertEvent);
    if (statement.isNull()) {
        KVX_LOG_ERROR("failed to create insert event statement");
        unprepared = true;
        return -1;
    }
    const bool bound =
        statement.bindInt64(1, type) && statement.bindString(2, row.eventTime) && statement.bindInt(3, 0) &&
        statement.bindInt64(4, row.deviceType) && statement.bindInt64(5, row.vendorId) &&
        statement.bindInt64(6, row.productId) && statement.bindString(7, row.serialNumber) &&
        statement.bindInt64(8, row.deviceRight) && statement.bindString(9, row.vendorName) &&
        statement.bindString(10, row.productName) && statement.bindString(11, row.computerName) &&
        statement.bindString(12, row.userName) && statement.bindString(13, row.fileName) &&
        (!row.fileSize.set || statement.bindInt64(14, row.fileSize.value)) && statement.bindString(15, row.fileType) &&
        statement.bindInt64(16, row.deviceSize) && statement.bindString(17, row.eventData) &&
        statement.bindInt(18, kFieldSize) && (!row.hideNotif.set || statement.bindInt64(19, row.hideNotif.value)) &&
        (!row.fileHash.set || statement.bindString(20, row.fileHash.value)) &&
        (!row.sdrLogHashId.set || statement.bindString(21, row.sdrLogHashId.value));
    if (!bound || !statement.execute()) return -1;
    const int64_t id = database.lastInsertRowId();
    return id > 0 ? id : -1;
}

}  // namespace

EventsLog::EventsLog(OptionsStore& options, DbConnection& database, DevicesList& devices, StateMachine& stateMachine,
                     RightsList& rightsList, KvxDlpAppServices& appServices)
    : m_options(options),
      m_database(database),
      m_devices(devices),
      m_appServices(appServices),
      m_stateMachine(stateMachine),
      m_rightsList(rightsList) {
    m_appServices.clearCapWhitelistedDevices();
    // WAL with a sync of the log at every commit: one fsync per event, and a
    // row whose insert returned is on disk. DELETE journaling costs about
    // three syncs per event; synchronous NORMAL would lose the last events
    // at a power cut (see bench/EventsLogBench.cpp).
    if (m_database.isOpen() && (!m_database.executeUpdate("PRAGMA journal_mode=WAL") ||
                                !m_database.executeUpdate("PRAGMA synchronous=FULL"))) {
        KVX_LOG_ERROR("failed to set the journal mode of the events log");
    }
    DbSchema::ensureInstallInstanceId(m_database, m_instanceId);
    requeueUnsentEvents();
    std::string filter;
    m_options.getOptionString("filter_ql", filter, "");
    setEventLogFilters(filter);
}

EventsLog::~EventsLog() {
    // Its thread adds events and deletes rows: it goes before anything else.
    destroyShadowUploader();
    {
        std::lock_guard<std::mutex> lock(m_retryLock);
        m_retryStop = true;
    }
    m_retryWake.notify_all();
    if (m_retryThread.joinable()) m_retryThread.join();
    // A clean stop: one last attempt; what is still in memory is lost.
    const uint64_t waiting = flushPendingEvents();
    uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_pendingLock);
        dropped = m_droppedEvents;
    }
    if (waiting + dropped > 0) {
        KVX_LOG_ERROR("%llu events could not be stored in the events log and are lost",
                      static_cast<unsigned long long>(waiting + dropped));
    }
}

void EventsLog::requeueUnsentEvents() {
    DbStatement statement =
        m_database.createStatement("update events_log set event_state=? where event_state in (?,?)");
    if (statement.isNull() || !statement.bindInt(1, 4) || !statement.bindInt(2, 0) || !statement.bindInt(3, 1) ||
        !statement.execute()) {
        KVX_LOG_ERROR("failed to move unsent events to the log upload");
    }
}

void EventsLog::setEventLogFilters(const std::string& text) {
    std::vector<uint32_t> events;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        events.push_back(static_cast<uint32_t>(strtoll(piece.c_str(), nullptr, 10)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    KVX_LOG_INFO("Setting monitored events list (size: '%d')", static_cast<int>(events.size()));
    boost::unique_lock<boost::shared_mutex> lock(m_filterLock);
    m_monitoredEvents.swap(events);
}

bool EventsLog::isMonitoredEvent(uint32_t type) {
    boost::shared_lock<boost::shared_mutex> lock(m_filterLock);
    return std::find(m_monitoredEvents.begin(), m_monitoredEvents.end(), type) != m_monitoredEvents.end();
}

int64_t EventsLog::addEvent(const LogEvent& event) {
    return addEvent(event, false);
}

int64_t EventsLog::addShadowedEvent(const LogEvent& event) {
    return addEvent(event, true);
}

void EventsLog::shadowCopyMade(int64_t id) {
    std::lock_guard<std::mutex> lock(m_shadowCopiesLock);
    m_shadowCopies.erase(id);
}

std::set<int64_t> EventsLog::shadowCopiesInProgress() {
    std::lock_guard<std::mutex> lock(m_shadowCopiesLock);
    return m_shadowCopies;
}

bool EventsLog::shadowCopyInProgress(int64_t id) {
    std::lock_guard<std::mutex> lock(m_shadowCopiesLock);
    return m_shadowCopies.count(id) != 0;
}

int64_t EventsLog::addEvent(const LogEvent& event, bool shadowed) {
    const uint32_t type = event.type();
    if (!isMonitoredEvent(type)) return 0;

    const Json::Value* data = event.eventData() && event.eventData()->isObject() ? event.eventData() : nullptr;
    FsEvent* file = event.fileEvent();
    const CapEventDetails* cap = event.capInfo();

    // File hash.
    std::string hash;
    if (m_options.getOptionInt("send.file.hash", 1) != 0) {
        std::string dataHash;
        const bool hasDataHash = stringMember(data, "hash", dataHash);
        // A data-at-rest report carries the hash of what its scan read, or
        // none: its path may lead anywhere by now (a mount a user serves).
        const bool compute = !(cap && cap->notAFile) && !hasDataHash && file &&
                             file->getType() != kFileRecordOfDirectory && type != kDataAtRestAction &&
                             type != kDataAtRestFinding && type != kNoHashEvent;
        if (compute) {
            hashEventFile(*file, hash);
        } else if (hasDataHash) {
            hash = dataHash;
        }
    }

    // Device: the event's own, else the one the file lies on. Its fields are
    // copied at once.
    EventColumns row;
    event.timeText(row.eventTime);
    bool hasDevice = false;
    std::string deviceCode;
    {
        // Under the list's mutex, so that an update cannot change the record
        // while it is copied.
        std::lock_guard<std::recursive_mutex> devicesLock(m_devices.getMutex());
        KvxDevice* device = event.device();
        if (!device && file && !file->getPath().empty()) {
            const std::string& path = file->getPath();
            const size_t arrow = path.find(" -> ");
            device = m_devices.findDeviceByPath(arrow == std::string::npos ? path : path.substr(arrow + 4));
        }
        if (device) {
            hasDevice = true;
            row.deviceType = device->getDeviceType();
            row.vendorId = device->getVendorId();
            row.productId = device->getProductId();
            row.serialNumber = device->getSerialNumber();
            row.deviceRight = device->getAccessRight();
            row.vendorName = device->getVendorName();
            row.productName = device->getProductName();
            row.deviceSize = static_cast<int64_t>(device->getDeviceSize());
            deviceCode = OtpUtils::makeDeviceCode(device->getDeviceType(), device->getVendorId(),
                                                  device->getProductId(), device->getSerialNumber());
        }
    }
    std::string value;
    if ((type == kDataAtRestFinding || type == kDataAtRestAction) && cap) {
        char id[32];
        snprintf(id, sizeof(id), "%llu", static_cast<unsigned long long>(cap->objectId));
        row.serialNumber = id;
    }
    if (type == kDataAtRestAction && cap) {
        row.vendorName = text(cap->threatName);
        row.productName = text(cap->match);
    }
    if (type == kUserContact) {
        if (stringMember(data, "user.employeeId", value)) row.serialNumber = value;
        if (stringMember(data, "user.phone", value)) row.vendorName = value;
        if (stringMember(data, "user.email", value)) row.productName = value;
    }

    Network network;
    if (!stringMember(data, "computer_name", row.computerName)) {
        network.getCachedComputerName(m_options, row.computerName, true);
    }
    if (!stringMember(data, "logged_user", row.userName)) {
        UserIdentity identity;
        network.getLoggedUser(identity, m_options, row.userName, true);
    }

    std::string otp;
    const bool hasOtp = stringMember(data, "otp", otp);
    if (hasOtp) {
        row.fileName = otp;
        stringMember(data, "justification", row.fileType);
    } else if (file) {
        row.fileName = file->getPath();
        row.fileSize = static_cast<int64_t>(file->getFileSize());
        row.fileType = file->getFileExtension();
        row.fileHash = hash;
    } else {
        row.fileSize = int64_t(0);
        row.fileHash = std::string();
    }
    if (isThreatEvent(type) && stringMember(data, "threat.displayName", value)) row.fileName = value;
    if (isJustifiedOrPaste(type)) {
        if (stringMember(data, "threat.fileName", value)) row.fileName = value;
        const Json::Value* size = member(data, "threat.fileSize");
        if (size && size->isIntegral()) row.fileSize = size->asInt64();
        row.fileHash = hash;
    }
    if (isShadowExport(type) && stringMember(data, "fileName", value)) row.fileName = value;

    if (cap) {
        std::string detail = text(cap->detail);
        if (type == kDataAtRestFinding) detail = detail.substr(0, detail.find('|'));
        row.fileType = std::string(text(cap->threatName)) + "|" + text(cap->match) + "|" + text(cap->application) +
                       "|" + text(cap->policyName) + "|" + detail;
        row.hideNotif = int64_t(cap->hideNotification ? 1 : 0);
    }
    if (isThreatEvent(type)) {
        std::string name, match, app, policy;
        if (stringMember(data, "threat.threatName", name) && stringMember(data, "threat.threatMatch", match) &&
            stringMember(data, "threat.appName", app) && stringMember(data, "threat.policyName", policy)) {
            row.fileType = name + "|" + match + "|" + app + "|" + policy + "|";
        }
        const Json::Value* hide = member(data, "threat.hideNotification");
        if (hide && hide->isBool()) row.hideNotif = int64_t(hide->asBool() ? 1 : 0);
    }
    if (isShadowExport(type)) {
        if (stringMember(data, "originalEventType", value)) row.fileType = value;
        if (stringMember(data, "originalLogId", value)) row.fileHash = value;
        if (stringMember(data, "result", value)) row.eventData = value;
    }

    if (type == kDataAtRestFinding && cap) {
        const std::string detail = text(cap->detail);
        const size_t bar = detail.find('|');
        if (bar != std::string::npos) row.eventData = detail.substr(bar + 1);
    } else if (type == kDataAtRestAction && cap) {
        row.eventData = text(cap->detail);
    } else if (type == kUserContact) {
        stringMember(data, "user.team", row.eventData);
    } else if (type == kTransferJustified) {
        if (stringMember(data, "threat.businessJustification", value)) row.eventData = value;
    }
    if (hasDevice && type != kUserContact) row.eventData = deviceCode;
    if (type == kDataAtRestAction && cap) row.sdrLogHashId = std::string(text(cap->policyName));

    uint32_t flags = 0;
    if (type == kConsoleUserChanged) {
        flags = StateMachine::WAKE_FORCE_REPROVISION;
    } else if (type == kUninstall) {
        flags = StateMachine::WAKE_CHECK_CERT;
    } else if ((type == kThreatReported || type == kThreatBlocked) &&
               (row.fileName == "Clipboard" || row.fileName == "Paste")) {
        flags = StateMachine::WAKE_CHECK_CERT;
    }

    PendingEvent pending;
    pending.type = type;
    pending.wakeFlags = flags;
    pending.userMade = event.userMade();
    pending.row = std::move(row);
    int64_t id = -1;
    size_t written = 0;
    uint32_t writtenFlags = 0;
    bool unprepared = false;
    if (!storeEvents(&pending, id, written, writtenFlags, unprepared, shadowed)) {
        KVX_LOG_ERROR("failed to add event of type: %u; kept to be written later (%zu waiting)", type,
                      pendingEventCount());
        scheduleRetry();
    }
    if (written > 0) m_stateMachine.wake(static_cast<int>(written), writtenFlags);
    if (unprepared) {
        m_stateMachine.wake(0, 0);
    } else {
        m_stateMachine.wake(1, flags);
    }
    return id;
}

bool EventsLog::storeEvents(const PendingEvent* event, int64_t& id, size_t& written, uint32_t& wakeFlags,
                            bool& unprepared, bool shadowed) {
    id = -1;
    written = 0;
    wakeFlags = 0;
    unprepared = false;
    std::vector<std::pair<uint32_t, int64_t>> added;
    uint64_t dropped = 0;
    bool ok = false;
    {
        // The database's lock (held from BEGIN to COMMIT or ROLLBACK) first,
        // then the queue's: callers may already hold the database's.
        DbTransaction transaction(m_database);
        std::lock_guard<std::mutex> lock(m_pendingLock);
        if (!event && m_pending.empty()) return true;
        ok = transaction.isOpen();
        if (!ok && event) {
            // No transaction: the database is not usable, no statement can be prepared.
            KVX_LOG_ERROR("failed to create insert event statement");
            unprepared = true;
        }
        // The count of users' event rows stays valid when nothing but these
        // rows changed the table since it was made.
        const bool counted = ok && m_userBytes >= 0 && m_userStamp.first >= 0 && changeStamp() == m_userStamp;
        int64_t userBytes = 0;
        const auto count = [&userBytes](const PendingEvent& written) {
            if (isUserEventType(written.type))
                userBytes += kUserEventRowBytes + static_cast<int64_t>(written.row.textBytes());
        };
        // Older events first, so that the rows keep the order of the events.
        for (size_t i = 0; ok && i < m_pending.size(); ++i) {
            bool notPrepared = false;
            const PendingEvent& older = *m_pending[i];
            const int64_t rowId = insertRow(m_database, older.type, older.row, notPrepared);
            ok = rowId > 0;
            if (ok) added.emplace_back(older.type, rowId);
            if (ok) count(older);
        }
        if (ok && event) {
            id = insertRow(m_database, event->type, event->row, unprepared);
            ok = id > 0;
            if (ok) added.emplace_back(event->type, id);
            if (ok) count(*event);
        }
        const std::pair<int64_t, int64_t> stamp = counted && ok ? changeStamp() : std::pair<int64_t, int64_t>(-1, -1);
        // Marked before the commit: no other statement sees the row unmarked.
        const bool marking = ok && event && shadowed;
        if (marking) {
            std::lock_guard<std::mutex> copies(m_shadowCopiesLock);
            m_shadowCopies.insert(id);
        }
        if (ok) ok = transaction.commit();
        if (marking && !ok) shadowCopyMade(id);
        if (counted && ok) {
            m_userBytes += userBytes;
            m_userStamp = stamp;
        }
        if (ok) {
            written = m_pending.size();
            for (const std::unique_ptr<PendingEvent>& older : m_pending) wakeFlags |= older->wakeFlags;
            m_pending.clear();
            m_pendingCount.store(0);
            m_pendingBytes = 0;
            dropped = m_droppedEvents;
            m_droppedEvents = 0;
        } else {
            transaction.rollback();
            id = -1;
            if (event) keepLocked(*event);
        }
    }
    if (!ok) return false;
    for (const auto& row : added) {
        KVX_LOG_INFO("Added event of type: %u, id: %lld", row.first, static_cast<long long>(row.second));
    }
    if (dropped > 0) {
        KVX_LOG_ERROR(
            "%llu events were lost: they could not be stored while the memory queue was full (%zu events or %zu "
            "bytes)",
            static_cast<unsigned long long>(dropped), kMaxPendingEvents, kMaxPendingBytes);
    }
    return true;
}

void EventsLog::keepLocked(const PendingEvent& event) {
    const size_t bytes = event.bytes();
    const auto full = [&] {
        return !m_pending.empty() &&
               (m_pending.size() >= kMaxPendingEvents || m_pendingBytes + bytes > kMaxPendingBytes);
    };
    // A user's events make room first, oldest first.
    for (auto it = m_pending.begin(); full() && it != m_pending.end();) {
        if (!(*it)->userMade) {
            ++it;
            continue;
        }
        m_pendingBytes -= (*it)->bytes();
        it = m_pending.erase(it);
        ++m_droppedEvents;
    }
    if (full() && event.userMade) {
        // Only the daemon's own are left: they stay, the user's event goes.
        ++m_droppedEvents;
    } else {
        while (full()) {
            m_pendingBytes -= m_pending.front()->bytes();
            m_pending.pop_front();
            ++m_droppedEvents;
        }
        m_pending.emplace_back(new PendingEvent(event));
        m_pendingBytes += bytes;
    }
    m_pendingCount.store(m_pending.size());
}

size_t EventsLog::flushPendingEvents() {
    if (m_pendingCount.load() == 0) return 0;
    int64_t id = -1;
    size_t written = 0;
    uint32_t flags = 0;
    bool unprepared = false;
    storeEvents(nullptr, id, written, flags, unprepared);
    if (written > 0) m_stateMachine.wake(static_cast<int>(written), flags);
    return m_pendingCount.load();
}

size_t EventsLog::pendingEventCount() {
    return m_pendingCount.load();
}

std::pair<int64_t, int64_t> EventsLog::changeStamp() {
    DbStatement statement = m_database.createStatement("select total_changes(), data_version from pragma_data_version");
    if (statement.isNull()) return {-1, -1};
    const DbRow row = statement.firstRow();
    if (row.isNull()) return {-1, -1};
    return {row.getInt64(0), row.getInt64(1)};
}

bool EventsLog::admitsUserEvent() {
    int64_t kilobytes = m_options.getOptionInt("user_events_max_kb", static_cast<int>(kDefaultUserEventsKb));
    if (kilobytes < 1 || kilobytes > 1024 * 1024) kilobytes = kDefaultUserEventsKb;
    const int64_t bound = kilobytes * 1024;
    // The database's lock, then the queue's, as storeEvents() takes them.
    DbTransaction transaction(m_database);
    if (!transaction.isOpen()) {
        // Not known: the commands are refused rather than left unbounded.
        KVX_LOG_ERROR("failed to count the events of users' commands");
        return false;
    }
    std::lock_guard<std::mutex> lock(m_pendingLock);
    const std::pair<int64_t, int64_t> stamp = changeStamp();
    if (m_userBytes < 0 || stamp != m_userStamp || stamp.first < 0) {
        DbStatement statement = m_database.createStatement(kUserEventBytes);
        const bool ready = !statement.isNull() && statement.bindInt64(1, kUserEventRowBytes) &&
                           statement.bindInt(2, 2) && statement.bindInt(3, kThreatReported) &&
                           statement.bindInt(4, kThreatBlocked) && statement.bindInt(5, kUserContact) &&
                           statement.bindInt(6, kTransferJustified) && statement.bindInt(7, kIncidentPasteItem);
        const DbRow row = ready ? statement.firstRow() : DbRow();
        if (row.isNull()) {
            // Not known: the commands are refused rather than left unbounded.
            m_userBytes = -1;
            KVX_LOG_ERROR("failed to count the events of users' commands");
            return false;
        }
        m_userBytes = row.getInt64(0);
        m_userStamp = stamp;
    }
    return m_userBytes < bound;
}

void EventsLog::scheduleRetry() {
    std::lock_guard<std::mutex> lock(m_retryLock);
    if (m_retryStop) return;
    if (!m_retryThread.joinable()) m_retryThread = std::thread(&EventsLog::retryPendingEvents, this);
    m_retryWake.notify_one();
}

void EventsLog::retryPendingEvents() {
    uint32_t units = kFirstRetryUnits;
    std::unique_lock<std::mutex> lock(m_retryLock);
    while (!m_retryStop) {
        if (m_pendingCount.load() == 0) {
            units = kFirstRetryUnits;
            m_retryWake.wait(lock, [this] { return m_retryStop || m_pendingCount.load() > 0; });
            continue;
        }
        int unitMs = m_options.getOptionInt("time_unit_ms", 1000);
        if (unitMs < 1 || unitMs > 1000) unitMs = 1000;
        const auto wait = std::chrono::milliseconds(static_cast<int64_t>(units) * unitMs);
        if (m_retryWake.wait_for(lock, wait, [this] { return m_retryStop; })) break;
        lock.unlock();
        const size_t waiting = flushPendingEvents();
        lock.lock();
        if (waiting > 0) units = std::min(units * 2, kMaxRetryUnits);
    }
}

int64_t EventsLog::countEvents(const std::string& clause) {
    const std::string sql =
        clause.empty() ? std::string("select count(*) from events_log") + " " + " WHERE event_state<>" + "2"
                       : std::string("select count(*) from events_log") + " " + clause + " AND event_state<>" + "2";
    DbStatement statement = m_database.createStatement(sql);
    if (statement.isNull()) return 0;
    DbRow row = statement.firstRow();
    return row.isNull() ? 0 : row.getInt64(0);
}

bool EventsLog::deleteEvents(const std::string& clause) {
    return m_database.executeUpdate("delete from events_log" + clause);
}

bool EventsLog::removeProcessedEvents(DbConnection& database, bool keepShadowing, int64_t maxEventId,
                                      int64_t afterEventId) {
    KVX_LOG_INFO("removing processed events, keep shadowing %d, max id: %lld", keepShadowing ? 1 : 0,
                 static_cast<long long>(maxEventId));
    if (maxEventId == 0) maxEventId = INT64_MAX;
    DbStatement statement;
    if (keepShadowing) {
        statement = database.createStatement(
            "delete from events_log where event_state=? and event_type not in (?,?,?,?,?,?,?) and event_id <= ? "
            "and event_id > ?");
        static const int kShadowedTypes[] = {5, 6, 7, 24, 25, 28, 29};
        if (statement.isNull() || !statement.bindInt(1, 2)) return false;
        for (int i = 0; i < 7; ++i) statement.bindInt(2 + i, kShadowedTypes[i]);
        statement.bindInt64(9, maxEventId);
        statement.bindInt64(10, afterEventId);
    } else {
        statement =
            database.createStatement("delete from events_log where event_state=? and event_id <= ? and event_id > ?");
        if (statement.isNull() || !statement.bindInt(1, 2) || !statement.bindInt64(2, maxEventId) ||
            !statement.bindInt64(3, afterEventId)) {
            return false;
        }
    }
    return statement.execute();
}

}  // namespace kvx
