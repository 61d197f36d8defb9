#include "dlp/cap/scanner/PolicyIncident.h"

#include <ctime>
#include <set>
#include <utility>

#include "util/Logger.h"
#include "util/NetUtils.h"
#include "util/StringAlgo.h"

namespace {

// Lists a hash job may still call back into; a list leaves it when destroyed
// (after any callback under way has returned).
std::mutex g_liveLock;
std::set<const PolicyIncident*> g_live;

const size_t kSingleHashLength = 32;

}  // namespace

bool PolicyIncidentItem::sameIncident(const PolicyIncidentItem& other) const {
    return fileName == other.fileName && appName == other.appName && threatName == other.threatName &&
           hash == other.hash;
}

PolicyIncident::PolicyIncident() {
    std::lock_guard<std::mutex> lock(g_liveLock);
    g_live.insert(this);
}

PolicyIncident::~PolicyIncident() {
    std::lock_guard<std::mutex> lock(g_liveLock);
    g_live.erase(this);
}

void PolicyIncident::setHooks(Hooks hooks) {
    std::lock_guard<std::mutex> lock(m_hooksLock);
    m_hooks = std::move(hooks);
}

void PolicyIncident::setNotifier(std::function<void(const std::string&)> notify) {
    std::lock_guard<std::mutex> lock(m_hooksLock);
    m_hooks.notify = std::move(notify);
}

void PolicyIncident::setClock(std::function<int64_t()> now) {
    std::lock_guard<std::mutex> lock(m_hooksLock);
    m_now = std::move(now);
}

void PolicyIncident::setUserSource(std::function<uint32_t()> currentUser) {
    std::lock_guard<std::mutex> lock(m_hooksLock);
    m_currentUser = std::move(currentUser);
}

uint32_t PolicyIncident::currentUser() {
    std::function<uint32_t()> source;
    {
        std::lock_guard<std::mutex> lock(m_hooksLock);
        source = m_currentUser;
    }
    return source ? source() : 0;
}

PolicyIncident::Hooks PolicyIncident::hooks() {
    std::lock_guard<std::mutex> lock(m_hooksLock);
    return m_hooks;
}

int64_t PolicyIncident::now() {
    std::function<int64_t()> clock;
    {
        std::lock_guard<std::mutex> lock(m_hooksLock);
        clock = m_now;
    }
    return clock ? clock() : static_cast<int64_t>(time(nullptr));
}

std::string PolicyIncident::messageField(const std::string& text) {
    std::string field = text;
    for (char& c : field) {
        if (c == '\t' || c == '\r' || c == '\n') c = '?';
    }
    return field;
}

std::string PolicyIncident::incidentMessage(const PolicyIncidentItem& item) {
    return "policyIncident\t" + messageField(item.fileName) + '\t' + messageField(item.threatName) + '\t' +
           std::to_string(item.status) + '\t' + messageField(item.dateText) + '\t' + messageField(item.appName) + '\t' +
           messageField(item.appLabel) + '\t' + messageField(item.hash) + '\t' + messageField(item.policyName) + '\t' +
           messageField(item.threatMatch);
}

bool PolicyIncident::isFileName(const std::string& name, const std::string& appName) {
    return name != "Web Upload" && !startsWithText(name, "Clipboard") && !startsWithText(name, "screen-capture") &&
           !startsWithText(name, "Paste") && appName != "Printer";
}

PolicyIncident::CachedHash PolicyIncident::lookUpHash(const Hooks& hooks, const std::string& path, int fd,
                                                      std::string& hash) {
    if (!hooks.cachedHash) return CachedHash::kNoRecord;
    std::string cached;
    const CachedHash state = hooks.cachedHash(path, fd, cached);
    if (state == CachedHash::kCurrent) hash = cached;
    return state;
}

void PolicyIncident::addIncident(PolicyIncidentItem& item, int fd) {
    const Hooks current = hooks();
    item.user = currentUser();
    // Idempotent: a match that arrives masked (a paste) stays as it is.
    if (!item.threatMatch.empty())
        maskStringByThreatType(item.threatName.c_str(), &item.threatMatch[0], item.threatMatch.size());
    if (isFileName(item.fileName, item.appName) && item.hash.size() <= kSingleHashLength) {
        if (lookUpHash(current, item.fileName, fd, item.hash) != CachedHash::kCurrent && current.queueHash) {
            current.queueHash(item.fileName, &PolicyIncident::hashComputed, this);
        }
    }

    std::string message;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const PolicyIncidentItem& held : m_items) {
            if (held.sameIncident(item) && held.user == item.user) return;
        }
        if (m_items.size() > kKeptItems) {
            for (size_t i = 0; i + kKeptItems < m_items.size(); ++i) m_items[i].created = kAgedOutTime;
        }
        m_items.push_back(item);
        if (item.hash.empty()) return;  // told when the hash job completes
        message = incidentMessage(item);
    }
    if (current.notify) current.notify(message);
}

void PolicyIncident::onHashComputed(const std::string& path, const std::string& hash) {
    std::string message;
    uint32_t owner = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (PolicyIncidentItem& held : m_items) {
            if (held.fileName == path && held.status == 0 && held.hash.empty()) {
                held.hash = hash;
                message = incidentMessage(held);
                owner = held.user;
                break;
            }
        }
    }
    if (message.empty()) return;
    // The console user changed meanwhile: the item waits for its list.
    if (owner != currentUser()) return;
    const Hooks current = hooks();
    if (current.notify) current.notify(message);
}

void PolicyIncident::hashComputed(const std::string& path, const std::string& hash, void* context) {
    std::lock_guard<std::mutex> lock(g_liveLock);
    auto* incidents = static_cast<PolicyIncident*>(context);
    if (g_live.count(incidents) == 0) return;
    incidents->onHashComputed(path, hash);
}

bool PolicyIncident::IsWhitelisted(const std::string& name, const std::string& appName, PolicyIncidentItem& probe,
                                   int fd) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_items.empty()) return false;
    }
    std::string hash = probe.hash;
    if (isFileName(name, probe.appName) && hash.size() <= kSingleHashLength) {
        hash.clear();
        if (lookUpHash(hooks(), name, fd, hash) == CachedHash::kNoRecord) {
            KVX_LOG_DEBUG("The hash was not computed yet. please try again later");
            return false;
        }
    }
    if (hash.empty()) return false;

    std::lock_guard<std::mutex> lock(m_lock);
    for (PolicyIncidentItem& held : m_items) {
        if (held.hash.empty() || held.hash != hash || held.appName != appName) continue;
        // A web upload takes the name of the file that carries its content.
        if (name != "Web Upload" && held.fileName == "Web Upload") held.fileName = name;
        if (held.status == 2 && held.fileName == name) {
            probe = held;
            return true;
        }
    }
    return false;
}

bool PolicyIncident::findIncident(PolicyIncidentItem& probe) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const PolicyIncidentItem& held : m_items) {
        if (held.sameIncident(probe)) {
            probe = held;
            return true;
        }
    }
    return false;
}

bool PolicyIncident::setBusinessJustification(const std::string& dateText, const std::string& appName,
                                              const std::string& fileName, const std::string& justification,
                                              uint32_t user, std::string* justifiedFile) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (PolicyIncidentItem& held : m_items) {
        if (held.user == user && !held.hash.empty() && messageField(held.dateText) == dateText &&
            messageField(held.appName) == appName && messageField(held.fileName) == fileName) {
            held.justification = justification;
            held.status = 2;
            if (justifiedFile) *justifiedFile = held.fileName;
            return true;
        }
    }
    return false;
}

std::string PolicyIncident::getIncidentsList(uint32_t user) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::string list;
    for (const PolicyIncidentItem& held : m_items) {
        if (held.hash.empty() || held.user != user) continue;
        // The push message without its tag.
        list += incidentMessage(held).substr(std::char_traits<char>::length("policyIncident\t")) + '\n';
    }
    return list;
}

void PolicyIncident::expireIncidents(std::vector<std::string>& names) {
    const int64_t current = now();
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<PolicyIncidentItem> kept;
        kept.reserve(m_items.size());
        for (PolicyIncidentItem& held : m_items) {
            if (int64_t(expirySeconds.load()) > current - held.created) {
                kept.push_back(std::move(held));
            } else {
                names.push_back(held.fileName);
                removed = true;
            }
        }
        m_items.swap(kept);
    }
    if (removed) incidentsExpired = true;
}
