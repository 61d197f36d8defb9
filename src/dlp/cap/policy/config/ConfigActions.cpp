#include "dlp/cap/policy/config/ConfigActions.h"

#include <utility>
#include <vector>

#include "dlp/cap/policy/config/ListReaders.h"
#include "dlp/cap/policy/config/NetDlpSettings.h"
#include "dlp/cap/policy/config/ScannerConfig.h"

namespace cf {
namespace detail {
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

// The remediation settings are kept by their own action later; these keys are
// recognised so they are never loaded as policies.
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
    table["user_remediation_settings"] = std::make_shared<ParseConfigActionDummy>();
    table["dictionaries"] = std::make_shared<ParseConfigActionDummy>();
    table["detour_ignored_apps"] = std::make_shared<GetDetourSkippedApps>(detour);
    table["windows_apps"] = std::make_shared<ParseConfigActionDummy>();
    return table;
}

}  // namespace detail
}  // namespace cf
