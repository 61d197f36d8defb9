#include "base/CapEventsWorker.h"

#include <json/json.h>

#include <cstdio>
#include <vector>

#include "base/EventsLog.h"
#include "base/FsEvent.h"
#include "base/LogEvent.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"
#include "util/StringAlgo.h"

namespace {

const uint32_t kThreatReported = 28;
const uint32_t kThreatBlocked = 29;
const uint32_t kDataAtRestFinding = 31;
const uint32_t kDataAtRestAction = 32;
const uint32_t kOpFinding = 3;
const uint32_t kOpAction = 4;
const uint32_t kOpReset = 5;
const int kDefaultQueueLimit = 1000;

}  // namespace

CapEventsWorker::CapEventsWorker(kvx::EventsLog& eventsLog, kvx::FsEventCallbacks& callbacks, OptionsStore& options)
    : m_eventsLog(eventsLog), m_callbacks(callbacks), m_options(options) {
    m_thread = std::thread(&CapEventsWorker::run, this);
}

CapEventsWorker::~CapEventsWorker() {
    stop();
}

std::string CapEventsWorker::eventFileName(const CapScanFacts& scan) {
    std::string name;
    if (scan.partName.empty()) {
        name = scan.fileName;
        if (scan.metadata) name += "*[ (Metadata)]";
    } else {
        char buffer[1024];
        snprintf(buffer, sizeof(buffer), "%s*[%s%s]", scan.fileName.c_str(), scan.partName.c_str(),
                 scan.metadata ? " (Metadata)" : "");
        name = buffer;
    }
    if (!scan.destination.empty()) name += " -> " + scan.destination;
    if (scan.mail) EventLogUtil::appendEmailInfo(*scan.mail, name);
    return name;
}

void CapEventsWorker::addCapEvent(const CapScanFacts& scan, const char* threatName, const char* match,
                                  size_t matchLength, bool blocked, const char* policyName, bool hideNotification,
                                  const char* detail, uint64_t objectId) {
    CapEventItem item;
    item.time = Timestamp(true);
    item.eventType = blocked ? kThreatBlocked : kThreatReported;
    item.fileName = eventFileName(scan);
    item.fileSize = scan.fileSize;
    item.threatName = threatName ? threatName : "";
    if (match && matchLength > 0) {
        item.match.assign(match, matchLength);
        maskStringByThreatType(item.threatName.c_str(), &item.match[0], item.match.size());
    }
    item.hideNotification = hideNotification;
    item.notAFile = scan.notAFile;
    item.application = scan.application;
    item.policyName = policyName ? policyName : "";
    item.detail = detail ? detail : "";
    item.hash = scan.hash;
    item.file = scan.file;

    switch (scan.operation) {
        case kOpAction:
            item.eventType = kDataAtRestAction;
            item.objectId = objectId;
            break;
        case kOpFinding:
            item.eventType = kDataAtRestFinding;
            item.objectId = objectId;
            break;
        case kOpReset:
            m_eventsLog.deleteEvents(" WHERE event_type in (31,32)");
            return;
        default:
            break;
    }

    int limit = m_options.getOptionInt("max_events_in_queue", kDefaultQueueLimit);
    if (limit < 1) limit = kDefaultQueueLimit;
    MutexLocker lock(m_queueMutex);
    if (m_queue.size() < static_cast<size_t>(limit)) {
        m_queue.push_back(std::move(item));
        m_queueCondition.signal();
    }
}

void CapEventsWorker::run() {
    for (;;) {
        CapEventItem item;
        {
            MutexLocker lock(m_queueMutex);
            while (m_queue.empty() && !m_stopRequested) m_queueCondition.wait(m_queueMutex);
            if (m_queue.empty()) return;  // stopping, and nothing left
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        process(item);
    }
}

void CapEventsWorker::process(const CapEventItem& item) {
    FsEvent file;
    file.setPath(item.fileName);
    file.setType(item.eventType);
    file.setFileSize(item.fileSize);
    file.setTime(item.time);
    file.setIdentity(item.file);

    CapEventDetails details;
    details.threatName = item.threatName.c_str();
    details.hideNotification = item.hideNotification;
    details.notAFile = item.notAFile;
    details.match = item.match.c_str();
    details.application = item.application.c_str();
    details.policyName = item.policyName.c_str();
    details.detail = item.detail.c_str();
    details.objectId = item.objectId;

    Json::Value data;
    if (!item.hash.empty()) data["hash"] = item.hash;
    LogEvent event(item.eventType, &details, &file, data.isObject() ? &data : nullptr);
    ShadowHandler handler;
    if (!item.notAFile) {
        MutexLocker lock(m_queueMutex);
        handler = m_shadowHandler;
    }
    const int64_t eventId = handler ? m_eventsLog.addShadowedEvent(event) : m_eventsLog.addEvent(event);

    // A shadow copy is named after its event, so only stored files get one.
    if (eventId < 1 || !handler) return;
    const kvx::ShadowCopyMade made(m_eventsLog, eventId);
    std::string path = file.getPath();
    size_t cut = path.find("*[");
    if (cut == std::string::npos) cut = path.find(" -> ");
    if (cut != std::string::npos) path.resize(cut);
    file.setPath(path);
    handler(file, eventId);
}

void CapEventsWorker::setShadowHandler(ShadowHandler handler) {
    MutexLocker lock(m_queueMutex);
    m_shadowHandler = std::move(handler);
}

size_t CapEventsWorker::queuedCount() {
    MutexLocker lock(m_queueMutex);
    return m_queue.size();
}

void CapEventsWorker::requestStop() {
    MutexLocker lock(m_queueMutex);
    m_stopRequested = true;
    m_queueCondition.broadcast();
}

void CapEventsWorker::stop() {
    requestStop();
    if (m_thread.joinable()) m_thread.join();
    // Findings queued after the worker left are stored here.
    std::deque<CapEventItem> rest;
    {
        MutexLocker lock(m_queueMutex);
        rest.swap(m_queue);
    }
    for (const CapEventItem& item : rest) process(item);
}
