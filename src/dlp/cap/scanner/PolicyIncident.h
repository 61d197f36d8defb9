#pragma once
// The content-aware policy-incident store: incidents that a policy of action
// "policy incident" raised, waiting for the user's business justification.
// Stand-in until policy incidents are written: items are kept in memory as
// given (no content-hash lookup, no expiry, no notifier messages).
//
// Thread safety: every operation takes the store's lock; items are copied in
// and out.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct PolicyIncidentItem {
    std::string fileName;  // the file's path, or the channel name ("Paste", ...)
    std::string destination;
    std::string zipItemName;
    std::string appName;   // the key of a justification
    std::string appLabel;  // the application as the incident list shows it
    std::string threatName;
    int64_t created = 0;  // seconds
    uint32_t status = 3;  // 0 open, 2 justified; 3 a blank item
    std::string dateText;
    std::string hash;  // empty until known
    std::string justification;
    std::string policyName;
    std::string threatMatch;
    std::string mailInfo;

    // File name, application, threat name and hash.
    bool sameIncident(const PolicyIncidentItem& other) const;
};

class PolicyIncident {
public:
    PolicyIncident() = default;
    PolicyIncident(const PolicyIncident&) = delete;
    PolicyIncident& operator=(const PolicyIncident&) = delete;

    // Records an incident unless an equal one is held.
    void addIncident(PolicyIncidentItem& item);
    // True when a justified incident of that name and application has the
    // probe's hash; the probe then receives a copy of it.
    bool IsWhitelisted(const std::string& name, const std::string& appName, PolicyIncidentItem& probe);
    // True when an equal incident is held; the probe receives a copy of it.
    bool findIncident(PolicyIncidentItem& probe);
    // The first incident of that date text, application and file with a
    // known hash gets the justification and status 2; false when none.
    bool setBusinessJustification(const std::string& dateText, const std::string& appName, const std::string& fileName,
                                  const std::string& justification);
    // One line per incident with a known hash, in recording order: file,
    // threat, status, date text, application, application label, hash,
    // policy, match; TAB-separated, each ended by a line feed.
    std::string getIncidentsList();

    // Override duration of accepted incidents, in seconds.
    uint32_t expirySeconds = 600;
    bool incidentsExpired = false;

private:
    std::mutex m_lock;
    std::vector<PolicyIncidentItem> m_items;
};
