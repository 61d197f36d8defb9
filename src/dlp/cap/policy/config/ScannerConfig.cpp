#include "dlp/cap/policy/config/ScannerConfig.h"

#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "base/soap/SavedReplies.h"
#include "base/soap/SoapAdapter.h"
#include "crypt/AesCryptStream.h"
#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/data_at_rest/PersistentScanCache.h"
#include "dlp/cap/detectors/DetectorFunctionRegistry.h"
#include "dlp/cap/detectors/RegexList.h"
#include "dlp/cap/detectors/RegularExpressions.h"
#include "dlp/cap/detectors/WordHandlers.h"
#include "dlp/cap/detectors/WordList.h"
#include "dlp/cap/filters/Lib7zArchive.h"
#include "dlp/cap/filters/Lib7zProxy.h"
#include "dlp/cap/filters/MonitoredTypeIndex.h"
#include "dlp/cap/policy/AppsList.h"
#include "dlp/cap/policy/UrlCategories.h"
#include "dlp/cap/policy/config/ConfigActions.h"
#include "dlp/cap/policy/config/CustomDictionaryFiles.h"
#include "dlp/cap/policy/config/ListReaders.h"
#include "dlp/cap/scanner/ScanContext.h"
#include "util/Base64.h"
#include "util/Download.h"
#include "util/FileUtils.h"
#include "util/Logger.h"
#include "util/NetUtils.h"
#include "util/OptionsStore.h"

namespace {

using ReadLock = boost::shared_lock<boost::shared_mutex>;
using WriteLock = boost::unique_lock<boost::shared_mutex>;

constexpr const char* kContentMap = "ContentFilteringResponse";
constexpr const char* kDataRestMap = "DataRestResponse";
constexpr const char* kNetDlpFolder = "/var/opt/quorvex/kvx-client/netdlp/";

bool anyPolicy(const PolicyList& policies, bool (*test)(const cf::ScannerPolicy&)) {
    for (size_t i = 0; i < policies.size(); ++i) {
        if (test(*policies[i])) return true;
    }
    return false;
}

}  // namespace

struct ScannerConfig::Content {
    PolicyList policies;
    std::unique_ptr<AppsList> apps = std::make_unique<AppsList>();
    std::map<std::string, std::vector<std::string>> pasteApps;
    std::unique_ptr<WordList> words = std::make_unique<WordList>(wordmatch::handlers());
    std::unique_ptr<MimeTypeSearcher> fileTypes = std::make_unique<MimeTypeSearcher>();
    std::unique_ptr<RegularExpressions> regex = std::make_unique<RegularExpressions>();
    std::unique_ptr<UrlCategoryList> urlCategories = std::make_unique<UrlCategoryList>();
    LocationRules locations;
    IgnoredMimeTypes ignoredMimeTypes;
    FileBlacklist blacklist;
    WhitelistedCapFile whitelist;
    RulePack rulePack;
    DictionaryFilesInUse dictionaryFiles;  // held until the load ends
};

ScannerConfig::ScannerConfig(cf::DlpAppServicesInterface* services)
    : m_wordList(std::make_unique<WordList>(wordmatch::handlers())),
      m_fileTypes(std::make_unique<MimeTypeSearcher>()),
      m_apps(std::make_unique<AppsList>()),
      m_regex(std::make_unique<RegularExpressions>()),
      m_urlCategories(std::make_unique<UrlCategoryList>()),
      m_services(services),
      m_netDlpFolder(kNetDlpFolder),
      m_policyIncident(std::make_unique<PolicyIncident>()) {
    m_hooks.startScanCache = [] {
        if (scan_persist::PersistentScanCache* cache = scan_persist::PersistentScanCache::instance()) cache->start();
    };
    m_hooks.makeSevenZipProxy = [] { lib7z::Lib7ZProxy::instance(); };
    usePersistentCache(m_hooks, [] { return scan_persist::PersistentScanCache::instance(); });
    applyIncidentHooks();
}

void ScannerConfig::usePersistentCache(Hooks& hooks, std::function<scan_persist::PersistentScanCache*()> cache) {
    hooks.cachedHash = [cache](const std::string& path, int fd, std::string& hash) {
        scan_persist::PersistentScanCache* persistent = cache();
        std::unique_ptr<scan_persist::IFileInfo> info = persistent ? persistent->getInfo(path) : nullptr;
        if (!info) return PolicyIncident::CachedHash::kNoRecord;
        // The record must have been made of this very file as it is now.
        const FileUtil::FileIdentity now =
            fd >= 0 ? FileUtil::FileIdentity::ofDescriptor(fd) : FileUtil::FileIdentity::ofPath(path);
        const std::string cached = info->getProperty(scan_persist::kPropContentHash);
        if (cached.empty() || !info->isCurrentFor(now)) return PolicyIncident::CachedHash::kStale;
        hash = cached;
        return PolicyIncident::CachedHash::kCurrent;
    };
    hooks.queueHash = [cache](const std::string& path, PolicyIncident::HashCallback callback, void* context) {
        scan_persist::PersistentScanCache* persistent = cache();
        return persistent && persistent->pushScanJob(path, callback, context, scan_persist::PersistentScanCache::kNoId);
    };
}

void ScannerConfig::applyIncidentHooks() {
    PolicyIncident::Hooks incidentHooks;
    incidentHooks.notify = m_hooks.notify;
    incidentHooks.cachedHash = m_hooks.cachedHash;
    incidentHooks.queueHash = m_hooks.queueHash;
    m_policyIncident->setHooks(std::move(incidentHooks));
    std::lock_guard<std::mutex> lock(m_remediationLock);
    m_remediationNotify = m_hooks.notify;
}

ScannerConfig::~ScannerConfig() {
    WriteLock lock(m_policyLock);
    m_policies.clear();
}

void ScannerConfig::setHooks(Hooks hooks) {
    std::lock_guard<std::mutex> lock(m_loadMutex);
    m_hooks = std::move(hooks);
    applyIncidentHooks();
}

void ScannerConfig::setNotifier(std::function<void(const std::string&)> notify) {
    std::lock_guard<std::mutex> lock(m_loadMutex);
    m_hooks.notify = std::move(notify);
    applyIncidentHooks();
}

ScannerConfig::Content& ScannerConfig::building() {
    // The list loaders run only inside a load, which made the content.
    return *m_building;
}

// ---- saved replies ----

const TiXmlElement* ScannerConfig::parseCapPolicyFile(const std::string& path, SoapAdapter& parser) {
    if (access(path.c_str(), F_OK) != 0) {
        KVX_LOG_DEBUG("File %s doesn't exist", path.c_str());
        return nullptr;
    }
    size_t dot = path.rfind('.');
    std::string extension = dot != std::string::npos && dot + 1 < path.size() ? path.substr(dot + 1) : "";
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::string text;
    if (extension == "XML") {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            KVX_LOG_ERROR("Failed to open XML file: %s", path.c_str());
            return nullptr;
        }
        std::ostringstream content;
        content << file.rdbuf();
        text = content.str();
    } else if (!SavedReplies::readEncrypted(path, text)) {
        // A wrong key or a cut file fails the padding check: not a document.
        text.clear();
        if (access(path.c_str(), R_OK) != 0) {
            KVX_LOG_ERROR("Failed to open XML file: %s", path.c_str());
            return nullptr;
        }
    }
    if (!parser.parse(text)) {
        KVX_LOG_ERROR("Failed to parse XML file: %s", path.c_str());
        return nullptr;
    }
    const TiXmlElement* item = parser.getResponseReturn("Ping");
    if (!item) item = parser.getResponseReturn("Reprovision");
    if (!item) KVX_LOG_ERROR("invalid database, ReprovisionResponse/PingResponse map not found!");
    return item;
}

bool ScannerConfig::parseDbFile(const std::string& path, const char* mapName, SoapAdapter& parser, ReplyItems& items) {
    items.clear();
    const TiXmlElement* item = parseCapPolicyFile(path, parser);
    if (!item) return false;
    if (!SoapAdapter::getItemStringList(item, mapName, items)) {
        KVX_LOG_DEBUG("ContentFilteringResponse/DataRestResponse map not found in the database.");
        return false;
    }
    return true;
}

bool ScannerConfig::parseSdrDbFile(const std::string& path, const char* mapName, SoapAdapter& parser,
                                   std::vector<std::map<std::string, std::string>>& maps) {
    maps.clear();
    const TiXmlElement* item = parseCapPolicyFile(path, parser);
    if (!item) return false;
    if (!SoapAdapter::getItemMapList(item, mapName, maps)) {
        KVX_LOG_DEBUG("ContentFilteringResponse/DataRestResponse map not found in the database.");
        return false;
    }
    return true;
}

bool ScannerConfig::getSdrScanInfo(const std::string& path) {
    m_sdrAction.clear();
    m_sdrScanId.clear();
    SoapAdapter parser("m");
    ReplyItems items;
    if (!parseDbFile(path, kDataRestMap, parser, items)) return false;
    for (const auto& [key, value] : items) {
        std::string text;
        if (key == "sdr_action" && cf::lists::elementText(value, text)) m_sdrAction = text;
        if (key == "sdr_scan_id" && cf::lists::elementText(value, text)) m_sdrScanId = text;
        if (!m_sdrAction.empty() && !m_sdrScanId.empty()) break;
    }
    return true;
}

// ---- loading ----

bool ScannerConfig::loadConfig(const std::string& path, bool dataAtRest, void* detour) {
    {
        std::lock_guard<std::mutex> lock(m_pathLock);
        m_policyFile = path;
    }
    if (m_capPassword) {
        KVX_LOG_INFO("Skipping policy load because a CAP password is in effect");
        clear();
        return true;
    }
    std::lock_guard<std::mutex> load(m_loadMutex);
    m_building = std::make_unique<Content>();
    Content& next = *m_building;

    OptionsStore* options = m_services ? m_services->getOptionsStore() : nullptr;
    if (m_services) {
        int netDlp = 0;
        if (options) {
            m_scanMetadata = options->getOptionInt("scan.metadata", 1) != 0;
            m_maxRecursionLevel =
                static_cast<uint32_t>(options->getOptionInt("cap.text_extractor_max_recursion_level", 0));
            const int dictionaryMiB = options->getOptionInt("cap.7z_max_dictionary_mb", 0);
            lib7z::setDictionaryLimit(dictionaryMiB > 0 ? static_cast<uint64_t>(dictionaryMiB) << 20 : 0);
            netDlp = options->getOptionInt("netdlp.enable", 0);
        }
        m_blockUnsecureTransfer = m_services->getOptionInt("netdlp.block.unsecure.transfer", 0) == 1;
        m_appChannelMask = netDlp == 1 ? 7 : 1;
    }
    next.apps->setChannelMask(m_appChannelMask);

    SoapAdapter parser("m");
    ReplyItems items;
    if (!parseDbFile(path, dataAtRest ? kDataRestMap : kContentMap, parser, items)) {
        // A failed load ends empty (the lists are exchanged for empty ones).
        swapIn(next);
        m_building.reset();
        return false;
    }

    cf::detail::ActionTable actions = cf::detail::makeActionTable(detour);

    // Kinds present among the policy items, then the kind to load.
    std::vector<std::string> kinds;
    for (const auto& [key, value] : items) {
        if (actions.count(key) || !value) continue;
        cf::ScannerPolicy::ItemMap map;
        SoapAdapter::readItemMap(value, map);
        std::string kind;
        auto found = map.find("kind");
        if (found == map.end() || !cf::lists::elementText(found->second, kind)) kind = "0";
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    }
    std::string selected = "0";
    {
        std::string outsideNetwork, outsideHours, blockTransfers;
        if (options) {
            options->getVolatileOption("is_outside_network", outsideNetwork, "");
            options->getVolatileOption("is_outside_hours", outsideHours, "");
            options->getVolatileOption("is_block_transfers", blockTransfers, "");
        }
        auto has = [&](const char* kind) { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); };
        if (outsideNetwork == "1" && has("1")) {
            selected = "1";
        } else if (outsideHours == "1" && has("4")) {
            selected = "4";
        } else if (blockTransfers == "1" && has("5")) {
            selected = "5";
        }
    }

    const TiXmlElement* netdlpValue = nullptr;
    std::shared_ptr<cf::detail::ParseConfigAction> netdlpAction;
    for (const auto& [key, value] : items) {
        auto action = actions.find(key);
        if (action != actions.end()) {
            if (key == "netdlp_global") {
                netdlpAction = action->second;
                netdlpValue = value;
            } else if (value) {
                action->second->doPerformAction(*this, value);
            }
            continue;
        }
        if (!value) continue;
        auto policy = std::make_shared<cf::ScannerPolicy>(key);
        bool loaded = false;
        try {
            loaded = policy->load(items, value, *this, policy, &selected);
        } catch (const std::exception& e) {
            // Condition text that is not JSON: this policy only is refused.
            KVX_LOG_DEBUG("Policy %s: %s", key.c_str(), e.what());
            loaded = false;
        }
        if (loaded) {
            next.policies.push_back(policy);
        } else {
            KVX_LOG_ERROR("Failed to load policy: %s from XML", key.c_str());
        }
    }
    if (netdlpAction && netdlpValue) netdlpAction->doPerformAction(*this, netdlpValue);

    next.words->finalize();
    next.fileTypes->buildIndex();
    swapIn(next);
    m_building.reset();
    applySettings(m_services);
    return true;
}

void ScannerConfig::swapIn(Content& next) {
    // One lock at a time; each part is exchanged whole.
    {
        WriteLock lock(m_appListLock);
        std::swap(m_apps, next.apps);
    }
    {
        WriteLock lock(m_wordListLock);
        std::swap(m_wordList, next.words);
    }
    {
        WriteLock lock(m_fileTypeLock);
        std::swap(m_fileTypes, next.fileTypes);
    }
    {
        WriteLock lock(m_regexLock);
        std::swap(m_regex, next.regex);
    }
    m_whitelistedCapFiles.swap(next.whitelist);
    m_ignoredMimeTypes.swap(next.ignoredMimeTypes);
    m_fileBlacklist.swap(next.blacklist);
    m_locationRules.swap(next.locations);
    m_rulePack.swap(next.rulePack);
    {
        WriteLock lock(m_policyLock);
        std::swap(m_urlCategories, next.urlCategories);
        m_policies = next.policies;
    }
    {
        WriteLock lock(m_pasteLock);
        m_pasteApps.swap(next.pasteApps);
    }
    // The previous content (and its policies) goes with `next`, outside the locks.
}

void ScannerConfig::clear() {
    // Not inside a load: its parts would mix with the emptied ones.
    std::lock_guard<std::mutex> load(m_loadMutex);
    Content empty;
    empty.apps->setChannelMask(m_appChannelMask);
    empty.words->finalize();
    empty.fileTypes->buildIndex();
    swapIn(empty);
}

bool ScannerConfig::reload() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_pathLock);
        path = m_policyFile;
    }
    if (path.empty()) {
        KVX_LOG_ERROR("reload called, but no policy was ever loaded!");
        return false;
    }
    return loadConfig(path, false, nullptr);
}

bool ScannerConfig::setActivePwdForCAP(bool active) {
    KVX_LOG_DEBUG("Setting active pwd for CAP %d", active ? 1 : 0);
    m_capPassword = active;
    if (active) {
        clear();
        return true;
    }
    return reload();
}

void ScannerConfig::applySettings(cf::DlpAppServicesInterface* services) {
    const PolicyList policies = getPolicies();
    // What the scans need is ready before on-access scanning starts: a read
    // decided in between would pass an image unrecognised.
    if (!policies.empty()) {
        bool ocr = services && services->getOptionInt("ocr.enable", 0) != 0;
        bool appChannel =
            anyPolicy(policies, [](const cf::ScannerPolicy& p) { return p.getAppListChannelAction() != 0; });
        if ((ocr || hasPolicyIncidentAction() || appChannel) && m_hooks.startScanCache) m_hooks.startScanCache();
        if (m_hooks.makeSevenZipProxy) m_hooks.makeSevenZipProxy();
    }
    if (services) {
        services->setCapNsScanning(hasNetworkSharePolicy());
        services->onLoadCapPolicies(!policies.empty());
    }
    // Dictionary files unused for a day go once per run, after the first load.
    if (CustomDictionaryFiles::takeCleanupTurn()) CustomDictionaryFiles::removeOldDictionaryFiles(*this);
    if (m_hooks.notify) m_hooks.notify("sie_information_changed");
}

bool ScannerConfig::hasPolicyIncidentAction() {
    ReadLock lock(m_policyLock);
    return anyPolicy(m_policies, [](const cf::ScannerPolicy& p) { return p.getAction() == 4; });
}

bool ScannerConfig::hasAppListChannelPolicy() {
    ReadLock lock(m_policyLock);
    return anyPolicy(m_policies, [](const cf::ScannerPolicy& p) { return p.getAppListChannelAction() != 0; });
}

bool ScannerConfig::hasNetworkSharePolicy() {
    ReadLock lock(m_policyLock);
    return anyPolicy(m_policies, [](const cf::ScannerPolicy& p) { return p.getNetworkShareAction() != 0; });
}

// ---- list loaders (inside a load) ----

uint32_t ScannerConfig::loadAppList(const TiXmlElement* value, const PolicyPtr& policy, bool channelList) {
    if (!value) return 0;
    AppsList& apps = *building().apps;
    uint32_t mask = 0;
    if (!channelList) {
        cf::lists::forEachItemText(value, [&](const std::string& name) {
            if (!name.empty()) apps.add(name.c_str(), 1, policy);
        });
        mask = 1;
    } else {
        cf::lists::forEachListItem(value, [&](const TiXmlElement* entry) {
            const TiXmlElement* first = entry->FirstChildElement("item");
            std::string code, channelText;
            cf::lists::elementText(SoapAdapter::findItemValue(first, "code"), code);
            if (code.empty()) {
                KVX_LOG_ERROR("required property 'channel' was not found!");
                return;
            }
            cf::lists::elementText(SoapAdapter::findItemValue(first, "channel"), channelText);
            uint32_t channel = 0;
            if (!channelText.empty() &&
                std::all_of(channelText.begin(), channelText.end(), [](unsigned char c) { return std::isdigit(c); })) {
                channel = static_cast<uint32_t>(std::strtoul(channelText.c_str(), nullptr, 10));
            }
            if (channel == 0 || (channel & ~7u) != 0) {
                KVX_LOG_ERROR("unexpected channel value: %u received", channel);
            } else {
                mask |= channel;
            }
            apps.add(code.c_str(), channel, policy);
        });
        mask &= apps.getChannelMask();
        if (mask & 2) {
            for (const std::string& name : getProxyToolNames()) apps.add(name.c_str(), 2, policy);
        }
    }
    KVX_LOG_DEBUG("Loaded %u apps from the apps list. (channels: x%x)", static_cast<unsigned>(apps.size()), mask);
    return mask;
}

void ScannerConfig::loadPasteAppList(const TiXmlElement* value, const PolicyPtr& policy) {
    auto& paste = building().pasteApps;
    cf::lists::forEachItemText(value, [&](const std::string& name) {
        if (!name.empty()) paste[name].push_back(policy->getName());
    });
    KVX_LOG_DEBUG("Loaded %u paste apps from the paste apps list.", static_cast<unsigned>(paste.size()));
}

bool ScannerConfig::loadWordListText(const TiXmlElement* value, const PolicyPtr& policy, const std::string& name) {
    std::string joined;
    cf::lists::readJoinedItems(value, joined, '\n');
    std::istringstream stream(joined);
    int count = building().words->loadWords(stream, policy, 0, name);
    KVX_LOG_DEBUG("Loaded %d words from the word list.", count);
    return count > 0;
}

void ScannerConfig::loadWordLists(const TiXmlElement* list, const cf::ScannerPolicy::ItemMap& dictionaries,
                                  const PolicyPtr& policy, std::vector<std::string>& names) {
    names.clear();
    std::vector<std::string> wanted;
    cf::lists::readItemStrings(list, wanted);
    for (const std::string& name : wanted) {
        auto found = dictionaries.find(name);
        if (found != dictionaries.end() && found->second) loadWordListText(found->second, policy, name);
        names.push_back(name);
    }
}

bool ScannerConfig::loadFilesList(const TiXmlElement* value, uint32_t kind, const PolicyPtr& policy) {
    if (!value) return true;
    OptionsStore* options = optionsStore();
    bool complete = true;
    cf::lists::forEachListItem(value, [&](const TiXmlElement* item) {
        if (!complete) return;
        cf::ScannerPolicy::ItemMap map;
        SoapAdapter::readItemMap(item->FirstChildElement("value"), map);
        static const std::pair<const char*, const char*> kRequired[] = {
            {"name", "Dictionary name missing, returning..."},
            {"hash", "Dictionary file hash is missing, returning..."},
            {"link", "Dictionary file link is missing, returning..."}};
        std::string texts[3];
        for (int i = 0; i < 3 && complete; ++i) {
            auto found = map.find(kRequired[i].first);
            if (found == map.end() || !cf::lists::elementText(found->second, texts[i])) {
                KVX_LOG_DEBUG("%s", kRequired[i].second);
                complete = false;
            }
        }
        if (!complete) return;
        DictionaryFileEntry entry{texts[0], texts[1], texts[2]};
        if (options) computeDownloadLink(*options, entry.link);
        KVX_LOG_DEBUG("Trying to load dictionary %s, hash is %s", entry.name.c_str(), entry.hash.c_str());
        if (CustomDictionaryFiles::loadDictionaryFile(*this, entry, kind, policy)) {
            KVX_LOG_DEBUG("%s: '%s' was loaded successfully", kind == 5 ? "URL category list" : "Dictionary",
                          entry.name.c_str());
        }
    });
    return complete;
}

bool ScannerConfig::loadWordListStream(std::istream& in, const PolicyPtr& policy, uint32_t kind,
                                       const std::string& name) {
    int count = building().words->loadWords(in, policy, kind, name);
    KVX_LOG_DEBUG("Loaded %d words from the word list.", count);
    return count > 0;
}

void ScannerConfig::readDictionaryFile(const std::string& path, uint32_t kind,
                                       const std::function<void(std::istream&)>& read) {
    const bool compliance = kind >= 2 && kind <= 4;
    std::string md5;
    if (!compliance) FileHash::getFileMd5Hash(path.c_str(), md5, true);
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) KVX_LOG_ERROR("Could not open file %s for reading", path.c_str());
    const std::string fileName = path.substr(path.rfind('/') + 1);
    if (compliance || (!md5.empty() && fileName == md5)) {
        read(file);
    } else {
        kvx::DefaultKvxEncryptedStream plain(static_cast<std::istream&>(file));
        read(plain);
    }
}

bool ScannerConfig::loadDictionaryItems(const std::string& path, uint32_t kind, const PolicyPtr& policy,
                                        const std::string& name) {
    bool loaded = false;
    readDictionaryFile(path, kind, [&](std::istream& in) { loaded = loadWordListStream(in, policy, kind, name); });
    return loaded;
}

bool ScannerConfig::loadUrlCategoryFromFile(const std::string& path, const std::string& name) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        KVX_LOG_ERROR("Could not open file %s for reading", path.c_str());
        return false;
    }
    UrlCategory* category = building().urlCategories->addCategory(name);
    if (!category) return false;
    kvx::DefaultKvxEncryptedStream in(static_cast<std::istream&>(file));
    std::string line;
    while (std::getline(in, line)) {
        const bool ended = !in.eof();  // a line feed ended it
        // A list written with CR LF keeps its patterns matchable.
        if (ended && !line.empty() && line.back() == '\r') line.pop_back();
        if (ended || !line.empty()) category->addPattern(line.c_str());
    }
    KVX_LOG_DEBUG("URL category '%s' contains %u items", name.c_str(), category->getItemCount());
    return true;
}

bool ScannerConfig::addRegexItems(const TiXmlElement* value, const PolicyPtr& policy) {
    std::vector<std::pair<std::string, std::string>> pairs;
    cf::lists::readRegexItems(value, pairs);
    std::vector<RegexRecord> records;
    records.reserve(pairs.size());
    for (auto& [pattern, name] : pairs) records.push_back(RegexRecord{pattern, name});
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    if (!records.empty()) building().regex->setRegExpContainer(records, policy);
    KVX_LOG_DEBUG("Loaded %d regular expressions", static_cast<int>(records.size()));
    return true;
}

void ScannerConfig::addFileTypes(const std::map<std::string, uint32_t>& types, const PolicyPtr& policy) {
    MimeTypeSearcher& index = *building().fileTypes;
    for (const auto& entry : types) {
        std::string name = entry.first;
        if (name.empty()) continue;
        if (name[0] == '/') name.erase(0, 1);
        if (name.empty()) continue;
        while (!name.empty() && (name.back() == '/' || name.back() == '*')) name.pop_back();
        size_t start = name.find_first_not_of("/*");
        name = start == std::string::npos ? std::string() : name.substr(start);
        index.add(name, policy);
    }
}

bool ScannerConfig::loadCapWhitelist(const TiXmlElement* value) {
    std::vector<std::pair<std::string, std::string>> pairs;
    cf::lists::readPipePairs(value, pairs);
    building().whitelist.setWhitelistContainer(pairs);
    return true;
}

bool ScannerConfig::setContextualRules(const TiXmlElement* value) {
    std::string text;
    if (!cf::lists::elementText(value, text)) return false;
    // Built here, on the loading thread, rather than inside the first scan.
    DetectorFunctionRegistry::instance();
    // The text may be wrapped into lines; decode it as one.
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
               text.end());
    std::string xml;
    base64Decode(text, xml, false);
    return building().rulePack.parseRule(xml);
}

UrlCategoryList& ScannerConfig::buildingUrlCategories() {
    return *building().urlCategories;
}

std::vector<std::string> ScannerConfig::buildingAppNames(uint32_t mask) {
    return building().apps->namesForChannels(mask);
}

void ScannerConfig::setNetDlpInspectionFlag(uint32_t bit, bool on) {
    if (on) {
        m_netDlpInspection |= bit;
    } else {
        m_netDlpInspection &= ~bit;
    }
}

OptionsStore* ScannerConfig::optionsStore() {
    return m_services ? m_services->getOptionsStore() : nullptr;
}

DictionaryFilesInUse* ScannerConfig::dictionaryFilesInUse() {
    return m_building ? &m_building->dictionaryFiles : nullptr;
}

std::string ScannerConfig::settingsFolder() {
    std::string folder;
    if (OptionsStore* options = optionsStore()) options->getSettingsFolderBase(folder);
    if (folder.empty()) folder = std::string(OptionsStore::kSettingsFolder) + "/";
    return folder;
}

void ScannerConfig::setNetDlpSettingsFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_pathLock);
    m_netDlpFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string ScannerConfig::netDlpSettingsFolder() {
    std::lock_guard<std::mutex> lock(m_pathLock);
    return m_netDlpFolder;
}

void ScannerConfig::setSdrScanLocations(std::vector<std::pair<std::string, std::string>> locations) {
    std::lock_guard<std::mutex> lock(m_sdrLock);
    m_sdrScanLocations = std::move(locations);
}

void ScannerConfig::setBlacklistedLocations(const std::vector<std::string>& list) {
    building().locations.setBlacklistedLocations(list);
}

void ScannerConfig::setWhitelistedLocations(const std::vector<std::string>& list) {
    building().locations.setWhitelistedLocations(list);
}

void ScannerConfig::setBlockedFiles(const std::vector<std::string>& list) {
    building().blacklist.setBlacklistedFilesList(list);
}

void ScannerConfig::setIgnoredMimeTypes(const std::vector<std::string>& list) {
    building().ignoredMimeTypes.setIgnoredMimesList(list);
}

// ---- queries ----

bool ScannerConfig::isEmpty() {
    WriteLock lock(m_policyLock);
    return m_policies.empty();
}

PolicyList ScannerConfig::getPolicies() {
    ReadLock lock(m_policyLock);
    return m_policies;
}

PolicyList ScannerConfig::findApplication(const char* name, uint32_t query, uint32_t* channels) {
    ReadLock lock(m_appListLock);
    const PolicyList* group = m_apps->find(name, query, channels);
    return group ? *group : PolicyList();
}

std::map<std::string, std::vector<std::string>> ScannerConfig::getMonitoredAppInfo() {
    std::map<std::string, std::vector<std::string>> out;
    WriteLock apps(m_appListLock);
    for (const std::string& name : m_apps->namesForChannels(1)) {
        const PolicyList* group = m_apps->find(name.c_str(), 0x80000007u, nullptr);
        if (!group) continue;
        for (const auto& policy : *group) {
            if (policy && policy->getPasteAction() != 0 && policy->getPasteApplicationsOnly())
                out[name].push_back(policy->getName());
        }
    }
    WriteLock paste(m_pasteLock);
    for (const auto& entry : m_pasteApps) out[entry.first] = entry.second;
    return out;
}

PolicyList ScannerConfig::matchFileTypePolicies(const std::string& mimeType) {
    ReadLock lock(m_fileTypeLock);
    const PolicyList* list = m_fileTypes->find(mimeType);
    return list ? *list : PolicyList();
}

int ScannerConfig::searchWordLists(const char* text, uint64_t length, cf::ScanContext* context) {
    ReadLock lock(m_wordListLock);
    return m_wordList->search(text, length, context);
}

bool ScannerConfig::scanRegularExpressions(const char* text, uint64_t length, cf::ScanContext& context) {
    ReadLock lock(m_regexLock);
    return m_regex->scanText(text, length, context);
}

size_t ScannerConfig::wordCount() {
    ReadLock lock(m_wordListLock);
    return m_wordList->wordCount();
}

size_t ScannerConfig::regexCount() {
    ReadLock lock(m_regexLock);
    return m_regex->size();
}

std::vector<std::string> ScannerConfig::urlCategories(const std::string& url) {
    ReadLock lock(m_policyLock);
    return m_urlCategories->matchAll(url.c_str());
}

std::vector<std::pair<std::string, std::string>> ScannerConfig::getSdrScanLocations() {
    std::lock_guard<std::mutex> lock(m_sdrLock);
    return m_sdrScanLocations;
}

UserRemediationSettings ScannerConfig::getUserRemediationSettings() {
    std::lock_guard<std::mutex> lock(m_remediationLock);
    return m_remediationSettings;
}

void ScannerConfig::setUserRemediationSettings(const UserRemediationSettings& settings) {
    std::function<void(const std::string&)> notify;
    {
        std::lock_guard<std::mutex> lock(m_remediationLock);
        m_remediationSettings = settings;
        notify = m_remediationNotify;
    }
    if (notify) notify("refreshPolicyIncidentSettings");
}

bool ScannerConfig::updateUserRemediationSettings(const UserRemediationSettings& settings) {
    std::function<void(const std::string&)> notify;
    {
        std::lock_guard<std::mutex> lock(m_remediationLock);
        if (m_remediationSettings == settings) return false;
        m_remediationSettings = settings;
        notify = m_remediationNotify;
    }
    if (notify) notify("refreshPolicyIncidentSettings");
    return true;
}

bool UserRemediationSettings::operator==(const UserRemediationSettings& other) const {
    if (customUrlLabel != other.customUrlLabel || customUrl != other.customUrl ||
        customLogoPath != other.customLogoPath || remediationTimeInterval != other.remediationTimeInterval ||
        justifications.size() != other.justifications.size())
        return false;
    for (size_t i = 0; i < justifications.size(); ++i) {
        if (justifications[i].text != other.justifications[i].text ||
            justifications[i].reasonRequired != other.justifications[i].reasonRequired)
            return false;
    }
    return true;
}
