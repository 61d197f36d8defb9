#include "dlp/cap/scanner/PolicyIncident.h"

bool PolicyIncidentItem::sameIncident(const PolicyIncidentItem& other) const {
    return fileName == other.fileName && appName == other.appName && threatName == other.threatName &&
           hash == other.hash;
}

void PolicyIncident::addIncident(PolicyIncidentItem& item) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const PolicyIncidentItem& held : m_items) {
        if (held.sameIncident(item)) return;
    }
    m_items.push_back(item);
}

bool PolicyIncident::IsWhitelisted(const std::string& name, const std::string& appName, PolicyIncidentItem& probe) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const PolicyIncidentItem& held : m_items) {
        if (held.status == 2 && held.fileName == name && held.appName == appName && !held.hash.empty() &&
            held.hash == probe.hash) {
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
                                              const std::string& fileName, const std::string& justification) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (PolicyIncidentItem& held : m_items) {
        if (held.dateText == dateText && held.appName == appName && held.fileName == fileName && !held.hash.empty()) {
            held.justification = justification;
            held.status = 2;
            return true;
        }
    }
    return false;
}

std::string PolicyIncident::getIncidentsList() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::string list;
    for (const PolicyIncidentItem& held : m_items) {
        if (held.hash.empty()) continue;
        list += held.fileName + '\t' + held.threatName + '\t' + std::to_string(static_cast<int32_t>(held.status)) +
                '\t' + held.dateText + '\t' + held.appName + '\t' + held.appLabel + '\t' + held.hash + '\t' +
                held.policyName + '\t' + held.threatMatch + '\n';
    }
    return list;
}
