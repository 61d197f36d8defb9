#pragma once
// The content-aware configuration: the loaded policies and everything their
// loading builds (application list, paste applications, word list, regular
// expressions, file-type index, URL categories) plus the rule objects of the
// reply's setting items, the policy incidents and the remediation settings.
//
// A load builds the whole content aside and then exchanges each part under
// its own lock, so a scan sees either the previous or the new configuration,
// never a half-built one. A failed load ends with an empty configuration.
// Loads are serialised by the load mutex and run on the caller's thread.

#include <atomic>
#include <boost/thread/shared_mutex.hpp>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dlp/cap/contextual_scan/RulePack.h"
#include "dlp/cap/policy/ScannerPolicy.h"
#include "dlp/cap/policy/config/RuleLists.h"
#include "dlp/cap/scanner/PolicyIncident.h"

class TiXmlElement;
class SoapAdapter;
class AppsList;
class WordList;
class RegularExpressions;
class MimeTypeSearcher;
class UrlCategoryList;
class OptionsStore;
class DictionaryFilesInUse;
namespace scan_persist {
class PersistentScanCache;
}
namespace cf {
class DlpAppServicesInterface;
class ScanContext;
}  // namespace cf

// What the notifier's policy-incident dialog offers the user.
struct UserRemediationSettings {
    struct Justification {
        std::string text;
        bool reasonRequired = false;  // "reason.is.required"
    };
    std::vector<Justification> justifications;
    std::string customUrlLabel;             // "custom.url.label"
    std::string customUrl;                  // "custom.url"
    std::string customLogoPath;             // "custom.logo.path"
    uint32_t remediationTimeInterval = 10;  // "remediation.time.interval", minutes

    // Every field, the justifications in order.
    bool operator==(const UserRemediationSettings& other) const;
    bool operator!=(const UserRemediationSettings& other) const { return !(*this == other); }
};

class ScannerConfig {
public:
    using ReplyItems = std::vector<std::pair<std::string, const TiXmlElement*>>;
    using PolicyPtr = std::shared_ptr<cf::ScannerPolicy>;

    // What a load does after it succeeded, beyond the configuration itself.
    // The defaults start the process-wide persistent scan cache and 7-Zip
    // proxy and give the policy incidents the file hashes of that cache;
    // notify is empty until the agent sets its notifier push.
    struct Hooks {
        std::function<void(const std::string&)> notify;
        std::function<void()> startScanCache;
        std::function<void()> makeSevenZipProxy;
        std::function<PolicyIncident::CachedHash(const std::string& path, int fd, std::string& hash)> cachedHash;
        std::function<bool(const std::string& path, PolicyIncident::HashCallback callback, void* context)> queueHash;
    };

    explicit ScannerConfig(cf::DlpAppServicesInterface* services);
    ~ScannerConfig();
    ScannerConfig(const ScannerConfig&) = delete;
    ScannerConfig& operator=(const ScannerConfig&) = delete;

    void setHooks(Hooks hooks);
    // Fills the file-hash hooks of the policy incidents from a persistent
    // scan cache (the one `cache` gives at each use; null: none).
    static void usePersistentCache(Hooks& hooks, std::function<scan_persist::PersistentScanCache*()> cache);
    // Sets only the notifier push of the hooks.
    void setNotifier(std::function<void(const std::string&)> notify);

    // Loads a saved reply ("ContentFilteringResponse", or "DataRestResponse"
    // for data at rest); false when it cannot be read or has no such map.
    bool loadConfig(const std::string& path, bool dataAtRest, void* detour);
    bool reload();
    bool setActivePwdForCAP(bool active);
    void clear();
    bool hasPolicyIncidentAction();
    bool hasNetworkSharePolicy();
    // Some loaded policy acts on the application-list channel (network DLP
    // inspects traffic only then).
    bool hasAppListChannelPolicy();

    // Reading saved replies.
    static const TiXmlElement* parseCapPolicyFile(const std::string& path, SoapAdapter& parser);
    static bool parseDbFile(const std::string& path, const char* mapName, SoapAdapter& parser, ReplyItems& items);
    static bool parseSdrDbFile(const std::string& path, const char* mapName, SoapAdapter& parser,
                               std::vector<std::map<std::string, std::string>>& maps);
    bool getSdrScanInfo(const std::string& path);

    // List loaders, called by ScannerPolicy::load while a load runs.
    uint32_t loadAppList(const TiXmlElement* value, const PolicyPtr& policy, bool channelList);
    void loadPasteAppList(const TiXmlElement* value, const PolicyPtr& policy);
    bool loadWordListText(const TiXmlElement* value, const PolicyPtr& policy, const std::string& name);
    void loadWordLists(const TiXmlElement* list, const cf::ScannerPolicy::ItemMap& dictionaries,
                       const PolicyPtr& policy, std::vector<std::string>& names);
    // Each entry {name, hash, link} is made present and loaded (kind 1
    // dictionaries, 5 URL-category lists); false at the first entry that
    // lacks one of the three.
    bool loadFilesList(const TiXmlElement* value, uint32_t kind, const PolicyPtr& policy);
    // True when words were added.
    bool loadWordListStream(std::istream& in, const PolicyPtr& policy, uint32_t kind, const std::string& name);
    // A dictionary file: plain text for the compliance lists (kinds 2-4) and
    // for a file named by its own MD5, else decrypted.
    bool loadDictionaryItems(const std::string& path, uint32_t kind, const PolicyPtr& policy, const std::string& name);
    // An encrypted URL-category list, one pattern per line (a CR before the
    // line feed is dropped; blank lines give the empty pattern).
    bool loadUrlCategoryFromFile(const std::string& path, const std::string& name);
    // Opens a dictionary file as loadDictionaryItems reads it and hands the
    // stream to `read` (an unopened file gives a stream without words).
    static void readDictionaryFile(const std::string& path, uint32_t kind,
                                   const std::function<void(std::istream&)>& read);
    bool addRegexItems(const TiXmlElement* value, const PolicyPtr& policy);
    void addFileTypes(const std::map<std::string, uint32_t>& types, const PolicyPtr& policy);
    bool loadCapWhitelist(const TiXmlElement* value);
    bool setContextualRules(const TiXmlElement* value);
    // Keeps the compliance list of `listCode` (2-4) under the settings
    // folder, downloads it again when the server's hash changed, loads it.
    void loadHipaaSettings(uint32_t listCode, const std::string& hash, const std::string& link,
                           const PolicyPtr& policy);
    // The URL categories of the load under way (network-DLP settings).
    UrlCategoryList& buildingUrlCategories();
    // Names of the load's application entries sharing a bit with `mask`.
    std::vector<std::string> buildingAppNames(uint32_t mask);
    // Sets one inspection flag bit (1, 2 or 4) of the network-DLP settings.
    void setNetDlpInspectionFlag(uint32_t bit, bool on);

    // Setting items (the item actions).
    void setSdrAction(const std::string& text) { m_sdrAction = text; }
    void setSdrScanId(const std::string& text) { m_sdrScanId = text; }
    void setSdrScanLocations(std::vector<std::pair<std::string, std::string>> locations);
    // The rule objects of the load under way (exchanged when it ends).
    void setBlacklistedLocations(const std::vector<std::string>& list);
    void setWhitelistedLocations(const std::vector<std::string>& list);
    void setBlockedFiles(const std::vector<std::string>& list);
    void setIgnoredMimeTypes(const std::vector<std::string>& list);

    // Queries.
    bool isEmpty();
    PolicyList getPolicies();
    // A copy of the group of policies that name the application for the
    // channel query (AppsList::find); empty when none. *channels gets the
    // entry's channels.
    PolicyList findApplication(const char* name, uint32_t query, uint32_t* channels = nullptr);
    // Application name -> names of the policies that monitor pasting into it.
    std::map<std::string, std::vector<std::string>> getMonitoredAppInfo();
    // The policies that name the MIME type (copy), empty when none.
    PolicyList matchFileTypePolicies(const std::string& mimeType);
    // WordList::search over the current word list.
    int searchWordLists(const char* text, uint64_t length, cf::ScanContext* context);
    // The policies' regular expressions over a text; true when a hit's
    // decision answered 1.
    bool scanRegularExpressions(const char* text, uint64_t length, cf::ScanContext& context);
    size_t wordCount();
    size_t regexCount();
    // The categories a URL belongs to (names), under the policy-list lock.
    std::vector<std::string> urlCategories(const std::string& url);
    std::string getSdrAction() const { return m_sdrAction; }
    std::string getSdrScanId() const { return m_sdrScanId; }
    std::vector<std::pair<std::string, std::string>> getSdrScanLocations();
    bool getScanMetadata() const { return m_scanMetadata; }
    uint32_t getMaxRecursionLevel() const { return m_maxRecursionLevel; }
    bool getBlockUnsecureTransfer() const { return m_blockUnsecureTransfer; }
    bool isCapPasswordActive() const { return m_capPassword; }
    // 1 text inspection, 2 browser mail inspection, 4 block the new mail app.
    uint32_t getNetDlpInspectionFlags() const { return m_netDlpInspection; }

    // The options store of the services (null without one).
    OptionsStore* optionsStore();
    // The settings folder with its trailing '/': the options store's, else
    // the installed one.
    std::string settingsFolder();
    // The dictionary files the load in progress uses; null outside a load.
    // Only the loading thread calls it.
    DictionaryFilesInUse* dictionaryFilesInUse();
    // Folder (with trailing '/') of "netdlp_settings.json".
    void setNetDlpSettingsFolder(const std::string& folder);
    std::string netDlpSettingsFolder();

    LocationRules& locationRules() { return m_locationRules; }
    IgnoredMimeTypes& ignoredMimeTypes() { return m_ignoredMimeTypes; }
    FileBlacklist& fileBlacklist() { return m_fileBlacklist; }
    WhitelistedCapFile& whitelistedCapFiles() { return m_whitelistedCapFiles; }

    // The policy-incident store (owned by the configuration; never null).
    PolicyIncident* getPolicyIncident() { return m_policyIncident.get(); }
    // The contextual rule pack of the loaded configuration (never null).
    RulePack* getRulePack() { return &m_rulePack; }
    // A copy of the user-remediation settings, taken under their lock.
    UserRemediationSettings getUserRemediationSettings();
    // Replaces the settings under their lock, then sends the notifier
    // "refreshPolicyIncidentSettings".
    void setUserRemediationSettings(const UserRemediationSettings& settings);
    // The same, only when `settings` differ from the held ones (compared and
    // replaced under one lock); true when they did.
    bool updateUserRemediationSettings(const UserRemediationSettings& settings);

    cf::DlpAppServicesInterface* appServices() { return m_services; }

private:
    struct Content;  // one load's lists, built aside and swapped in

    void applySettings(cf::DlpAppServicesInterface* services);
    void swapIn(Content& content);
    // Hands the incident list and the remediation settings their part of the
    // hooks (load mutex held, or the constructor).
    void applyIncidentHooks();
    Content& building();

    boost::shared_mutex m_wordListLock;
    std::unique_ptr<WordList> m_wordList;
    boost::shared_mutex m_fileTypeLock;
    std::unique_ptr<MimeTypeSearcher> m_fileTypes;
    boost::shared_mutex m_appListLock;
    std::unique_ptr<AppsList> m_apps;
    boost::shared_mutex m_policyLock;
    PolicyList m_policies;
    std::string m_sdrAction;
    std::string m_sdrScanId;
    boost::shared_mutex m_regexLock;
    std::unique_ptr<RegularExpressions> m_regex;
    WhitelistedCapFile m_whitelistedCapFiles;
    boost::shared_mutex m_pasteLock;
    std::map<std::string, std::vector<std::string>> m_pasteApps;
    IgnoredMimeTypes m_ignoredMimeTypes;
    FileBlacklist m_fileBlacklist;
    LocationRules m_locationRules;
    RulePack m_rulePack;
    std::unique_ptr<UrlCategoryList> m_urlCategories;
    cf::DlpAppServicesInterface* m_services;
    std::atomic<uint32_t> m_maxRecursionLevel{0};
    std::atomic<bool> m_scanMetadata{true};
    std::atomic<bool> m_blockUnsecureTransfer{false};
    std::atomic<bool> m_capPassword{false};
    std::atomic<uint32_t> m_netDlpInspection{0};
    std::string m_netDlpFolder;  // under m_pathLock
    std::mutex m_pathLock;
    std::string m_policyFile;
    std::mutex m_loadMutex;
    std::unique_ptr<PolicyIncident> m_policyIncident;
    std::mutex m_remediationLock;
    UserRemediationSettings m_remediationSettings;
    std::function<void(const std::string&)> m_remediationNotify;  // under m_remediationLock
    std::mutex m_sdrLock;
    std::vector<std::pair<std::string, std::string>> m_sdrScanLocations;
    std::unique_ptr<Content> m_building;  // only while a load runs (load mutex)
    uint32_t m_appChannelMask = 1;
    Hooks m_hooks;
};
