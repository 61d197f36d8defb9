#include "dlp/cap/policy/config/ConfigActions.h"

#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "base/soap/SoapAdapter.h"

#include "dlp/cap/policy/config/ListReaders.h"
#include "dlp/cap/policy/config/NetDlpSettings.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "util/Logger.h"

namespace cf {
namespace detail {

// Appends {justification, reason required} of each list item that has both
// texts; "reason.is.required" counts when it is a non-zero number.
void readJustifications(const TiXmlElement* value, std::vector<UserRemediationSettings::Justification>& out);

namespace {

using Strings = std::vector<std::string>;

class GetCapBlacklistedLocations : public ParseConfigAction {
    void doPerformAction(ScannerConfig& config, const TiXmlElement* value) override {
        Strings list;
        lists::readLocationItems(value, list);
        config.setBlacklistedLocations(list);
    }
};

class GetCapBlockedFiles : public ParseConfigAction {
    void doPerformAction(ScannerConfig& config, const TiXmlElement* value) override {
        Strings list;
        lists::readLowercaseItems(value, list);
        config.setBlockedFiles(list);
    }
};

// The rule pack is kept by the contextual rules; until then the item is read
// and left.
class GetCapContextualRules : public ParseConfigAction {
    void doPerformAction(ScannerConfig& config, const TiXmlElement* value) override {
        config.setContextualRules(value);
    }
};

class GetCapIgnoredMimeTypes : public ParseConfigAction {
    void doPerformAction(ScannerConfig& config, const TiXmlElement* value) override {
        Strings list;
        lists::readItemStrings(value, list);
        config.setIgnoredMimeTypes(list);
    }
};

class GetCapWhitelistedLocations : public ParseConfigAction {
    void doPerformAction(ScannerConfig& config, const TiXmlElement* value) override {
        Strings list;
        lists::readLocationItems(value, list);
        config.setWhitelistedLocations(list);
    }
};

class GetSdrAction : public ParseConfigAction {
    void doPerformAction(ScannerConfig& config, const TiXmlElement* value) override {
        std::string text;
        if (lists::elementText(value, text)) config.setSdrAction(text);
    }
};

class GetSdrScanId : public ParseConfigAction {
    void doPerformAction(ScannerConfig& config, const TiXmlElement* value) override {
        std::string text;
        if (lists::elementText(value, text)) config.setSdrScanId(text);
    }
};

class GetSdrScanLocations : public ParseConfigAction {
    void doPerformAction(ScannerConfig& config, const TiXmlElement* value) override {
        std::vector<std::pair<std::string, std::string>> locations;
        lists::readSdrScanLocations(value, locations);
        config.setSdrScanLocations(std::move(locations));
    }
};

using ItemMap = std::map<std::string, const TiXmlElement*>;

// The text of an item map's entry; false when it is missing or has none.
bool entryText(const ItemMap& map, const char* key, std::string& out) {
    auto it = map.find(key);
    return it != map.end() && lists::elementText(it->second, out);
}

// The policy-incident dialog's settings. Every run starts from the defaults;
// the held settings are replaced (and the notifier told) only on a change.
class GetUserRemediationSettings : public ParseConfigAction {
    void doPerformAction(ScannerConfig& config, const TiXmlElement* value) override {
        ItemMap map;
        SoapAdapter::readItemMap(value, map);
        UserRemediationSettings settings;
        for (const auto& [key, element] : map) {
            if (key == "justifications") {
                readJustifications(element, settings.justifications);
                continue;
            }
            std::string text;
            if (!lists::elementText(element, text)) {
                KVX_LOG_WARN("malformed value for name: '%s'", key.c_str());
            } else if (key == "custom.url.label") {
                settings.customUrlLabel = text;
            } else if (key == "custom.url") {
                settings.customUrl = text;
            } else if (key == "custom.logo.path") {
                settings.customLogoPath = text;
            } else if (key == "remediation.time.interval") {
                // Unsigned decimal; 0, no number, or a multiple of 2^32 keeps 10.
                const char* begin = text.c_str();
                while (*begin == ' ' || *begin == '\t') ++begin;
                const uint32_t minutes = *begin == '-' ? 0 : static_cast<uint32_t>(strtoull(begin, nullptr, 10));
                if (minutes != 0) settings.remediationTimeInterval = minutes;
            } else {
                KVX_LOG_DEBUG("Received wrong user remediation settings");
            }
        }
        config.updateUserRemediationSettings(settings);
    }
};

// The recognised keys whose items this system does not use, so they are
// never loaded as policies.
class ParseConfigActionDummy : public ParseConfigAction {
    void doPerformAction(ScannerConfig&, const TiXmlElement*) override {}
};

class GetDetourSkippedApps : public ParseConfigAction {
public:
    explicit GetDetourSkippedApps(void* detour) : m_detour(detour) {}
    void doPerformAction(ScannerConfig&, const TiXmlElement*) override {}

private:
    void* m_detour;
};

}  // namespace

void readJustifications(const TiXmlElement* value, std::vector<UserRemediationSettings::Justification>& out) {
    lists::forEachListItem(value, [&](const TiXmlElement* item) {
        ItemMap entry;
        SoapAdapter::readItemMap(item, entry);
        UserRemediationSettings::Justification justification;
        std::string required;
        if (!entryText(entry, "justification", justification.text) || !entryText(entry, "reason.is.required", required))
            return;
        justification.reasonRequired = static_cast<int32_t>(strtoll(required.c_str(), nullptr, 10)) != 0;
        out.push_back(justification);
    });
}

ActionTable makeActionTable(void* detour) {
    ActionTable table;
    table["cap_blacklisted_locations"] = std::make_shared<GetCapBlacklistedLocations>();
    table["cap_blocked_files"] = std::make_shared<GetCapBlockedFiles>();
    table["cap_contextual_rules"] = std::make_shared<GetCapContextualRules>();
    table["cap_ignored_mimes"] = std::make_shared<GetCapIgnoredMimeTypes>();
    table["cap_whitelisted_locations"] = std::make_shared<GetCapWhitelistedLocations>();
    table["sdr_action"] = std::make_shared<GetSdrAction>();
    table["sdr_scan_id"] = std::make_shared<GetSdrScanId>();
    table["sdr_scan_locations"] = std::make_shared<GetSdrScanLocations>();
    table["netdlp_global"] = netdlp::makeGlobalSettingsAction();
    table["user_remediation_settings"] = std::make_shared<GetUserRemediationSettings>();
    table["dictionaries"] = std::make_shared<ParseConfigActionDummy>();
    table["detour_ignored_apps"] = std::make_shared<GetDetourSkippedApps>(detour);
    table["windows_apps"] = std::make_shared<ParseConfigActionDummy>();
    return table;
}

}  // namespace detail
}  // namespace cf
