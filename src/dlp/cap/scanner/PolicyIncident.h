#pragma once
// The content-aware policy-incident list: transfers that a policy of action
// "policy incident" blocked, waiting for the user's business justification.
// A justified incident lets the same content (name, application, hash) pass
// until it expires; expiry counts from the incident's creation. Nothing is
// stored on disk.
//
// File hashes come from the persistent scan cache and messages go to the
// notifier through hooks, so this library links neither. Without hooks a
// file's hash is never known: such an incident is neither listed nor
// justifiable.
//
// Each incident belongs to the console user it was recorded for (the user
// source's answer at that moment): only that user's requests list or justify
// it, and its messages go out only while that user is at the console. The
// matched text is kept masked by its threat type (maskStringByThreatType), as
// every line, message and reply carries it; no key compares it.
//
// Thread safety: every operation takes the list's lock; items are copied in
// and out. The lock is never held while the hooks run (cache lookups, hash
// jobs, notifier messages). expirySeconds and incidentsExpired are atomic
// settings their owners read and write directly.

#include <atomic>
#include <cstdint>
#include <functional>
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
    std::string threatMatch;  // masked by threat type once recorded
    std::string mailInfo;
    uint32_t user = 0;  // uid of the console user it was recorded for

    // File name, application, threat name and hash.
    bool sameIncident(const PolicyIncidentItem& other) const;
};

class PolicyIncident {
public:
    // What the persistent scan cache knows of a file.
    enum class CachedHash { kNoRecord, kStale, kCurrent };
    // Called on the cache's thread with (path, hash, context).
    using HashCallback = void (*)(const std::string& path, const std::string& hash, void* context);

    struct Hooks {
        // Pushes one message to the notifier.
        std::function<void(const std::string& message)> notify;
        // The cache's record of a path; `hash` is set for a record made of
        // the file open as `fd`, or with -1 of the file the path names, as
        // that file is now.
        std::function<CachedHash(const std::string& path, int fd, std::string& hash)> cachedHash;
        // Queues a hash job; the callback runs only when the file was read.
        std::function<bool(const std::string& path, HashCallback callback, void* context)> queueHash;
    };

    // Creation time given to all but the 25 newest items when a 26th+ arrives:
    // 2000-01-01 12:42:42 UTC.
    static constexpr int64_t kAgedOutTime = 946730562;
    static constexpr size_t kKeptItems = 25;

    PolicyIncident();
    ~PolicyIncident();
    PolicyIncident(const PolicyIncident&) = delete;
    PolicyIncident& operator=(const PolicyIncident&) = delete;

    void setHooks(Hooks hooks);
    void setNotifier(std::function<void(const std::string&)> notify);
    // Seconds since the epoch for the expiry pass; time(nullptr) when empty.
    void setClock(std::function<int64_t()> now);
    // The uid of the console user now (0 when there is none); without a
    // source every incident belongs to uid 0.
    void setUserSource(std::function<uint32_t()> currentUser);

    // Records an incident for the console user unless an equal one of that
    // user is held; the item's match is masked and its user set. A file's
    // hash is taken from the scan cache (`fd`: the file's descriptor, -1
    // none), or a hash job is queued and the notifier hears of the incident
    // when it completes.
    void addIncident(PolicyIncidentItem& item, int fd = -1);
    // Completion of a hash job: the first open item of that path without a
    // hash gets it and the notifier is told (when the item's user is still
    // the console user).
    void onHashComputed(const std::string& path, const std::string& hash);
    // The hash-job callback; `context` is a PolicyIncident (ignored once it
    // was destroyed).
    static void hashComputed(const std::string& path, const std::string& hash, void* context);
    // True when a justified incident of that name and application has the
    // probe's hash (for a file, the cache's hash of it now: of the file open
    // as `fd`, with -1 of the file the name gives); the probe then receives
    // a copy of it. A justified "Web Upload" item of that application and
    // hash takes the name first.
    bool IsWhitelisted(const std::string& name, const std::string& appName, PolicyIncidentItem& probe, int fd = -1);
    // True when an equal incident is held; the probe receives a copy of it.
    bool findIncident(PolicyIncidentItem& probe);
    // The first incident of `user` with that date text, application and file
    // and a known hash gets the justification and status 2; false when none.
    // The key is compared as the incident list shows it (TAB, CR, LF as '?');
    // `justifiedFile`, when given, receives the incident's own file name.
    bool setBusinessJustification(const std::string& dateText, const std::string& appName, const std::string& fileName,
                                  const std::string& justification, uint32_t user,
                                  std::string* justifiedFile = nullptr);
    // One line per incident of `user` with a known hash, in recording order:
    // file, threat, status, date text, application, application label, hash,
    // policy, masked match; TAB-separated, each ended by a line feed. TAB, CR
    // and LF inside a field are '?'.
    std::string getIncidentsList(uint32_t user);
    // Removes every item at least expirySeconds old and appends its file
    // name to `names`; sets incidentsExpired when one was removed.
    void expireIncidents(std::vector<std::string>& names);

    // "policyIncident" and the ten fields of a push message.
    static std::string incidentMessage(const PolicyIncidentItem& item);
    // A field as messages carry it: TAB, CR and LF become '?'.
    static std::string messageField(const std::string& text);
    // Not "Web Upload", not a clipboard, screen-capture or paste name, and
    // not a printer's item.
    static bool isFileName(const std::string& name, const std::string& appName);

    // Override duration of accepted incidents, in seconds.
    std::atomic<uint32_t> expirySeconds{600};
    std::atomic<bool> incidentsExpired{false};

private:
    Hooks hooks();
    int64_t now();
    uint32_t currentUser();
    // The cache's hash of a file, when its record is current.
    CachedHash lookUpHash(const Hooks& hooks, const std::string& path, int fd, std::string& hash);

    std::mutex m_lock;
    std::vector<PolicyIncidentItem> m_items;
    std::mutex m_hooksLock;
    Hooks m_hooks;
    std::function<int64_t()> m_now;
    std::function<uint32_t()> m_currentUser;
};
