/*
 * Gives the scanner tests everything a scan needs without the real application around it. A test
 * fills a Fixture by loading a reply, which is written to a temporary folder and read back by the
 * real ScannerConfig, then asks for a context and scans a file or a text with it. Findings travel
 * through the callback recordThreat into the fixture's threats, while Services answers option
 * queries and notes open failures. The load has to come before the context, which takes the
 * policies current at that moment, and contexts must not outlive the fixture they point into.
 */
#pragma once
// A scanner configuration loaded from a reply built in the test, services
// with options in memory, and a callback that records every threat.

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/policy/PolicyReplyBuilder.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "dlp/cap/scanner/PolicyIncident.h"
#include "dlp/cap/scanner/ScanContext.h"
#include "dlp/cap/scanner/Scanner.h"

namespace scantest {

constexpr const char* kSystemMagic = "/usr/lib/file/magic.mgc";
constexpr const char* kSsn = "015-29-6379";
// Passes the Luhn check: the digits add up to 30 once every second one is doubled.
constexpr const char* kVisa = "4111111111111111";

class Services : public cf::DlpAppServicesInterface {
public:
    // A key that was not set gives the caller's default, so a test names only the options it is
    // about.
    int getOptionInt(const char* key, int defaultValue) override {
        auto it = ints.find(key);
        return it == ints.end() ? defaultValue : it->second;
    }
    // The default becomes a std::string when the key is missing, so it must not be null.
    std::string getOptionString(const char* key, const char* defaultValue) override {
        auto it = strings.find(key);
        return it == strings.end() ? defaultValue : it->second;
    }
    void reportCapThreat(const PolicyIncidentItem& item, unsigned eventType) override {
        reports.push_back({item.fileName, eventType});
    }
    void reportOpenFailure(int error, const char* channel, const std::string& fileName) override {
        openFailures.push_back(fileName + ":" + channel + ":" + std::to_string(error));
    }
    bool isIgnoredFileByExtension(const std::string& fileName) override {
        // The length test keeps the subtraction from wrapping around. "a.tmp" is excluded; ".tmp"
        // alone, with 4 characters, and "a.TMP" are not.
        return fileName.size() > 4 && fileName.compare(fileName.size() - 4, 4, ".tmp") == 0;
    }

    std::map<std::string, int> ints;
    std::map<std::string, std::string> strings;
    std::vector<std::pair<std::string, unsigned>> reports;
    std::vector<std::string> openFailures;
};

struct Threat {
    uint32_t typeId;
    std::string type;
    std::string match;
    std::string detail;
    bool blocked;
    std::string policy;
};

// The data pointer has to be a vector of Threat, as Fixture::context passes it. Texts are copied
// because the record outlives the call, and a null detail becomes "".
inline int recordThreat(cf::ScanContext*, uint32_t typeId, const char* type, const char* match, uint32_t length,
                        const char* detail, bool blocked, const char* policy, void* data, bool, void*,
                        const cf::MatchLocation*, const std::vector<cf::ContextMatchItem>*) {
    static_cast<std::vector<Threat>*>(data)->push_back(
        {typeId, type, std::string(match, length), detail ? detail : "", blocked, policy});
    return 1;
}

// A policy item: its action, the content map and further keys.
inline reply::Node policy(const std::string& action, reply::Node content,
                          std::vector<std::pair<std::string, reply::Node>> more = {}) {
    // Each insert goes to the front, so the keys end up as policy-action, content, then the
    // caller's own in their order.
    more.insert(more.begin(), {"content", std::move(content)});
    more.insert(more.begin(), {"policy-action", reply::text(action)});
    return reply::policy(std::move(more));
}

// {"ssn": {"us": action}}
inline reply::Node ssnContent(const std::string& action) {
    return reply::map({{"ssn", reply::map({{"us", reply::text(action)}})}});
}

class Fixture {
public:
    Fixture() : config(&services), magic(kSystemMagic, dir.file("no-fingerprints")) {
        ScannerConfig::Hooks hooks;
        // The hooks do nothing, so a load neither notifies anyone nor starts the cache or makes
        // the proxy.
        hooks.notify = [](const std::string&) {};
        hooks.startScanCache = [] {};
        hooks.makeSevenZipProxy = [] {};
        config.setHooks(hooks);
        // This pointer is shared by the whole process, so fixtures should live one at a time.
        cf::setScannerFileMagic(&magic);
    }
    // Runs before the members are destroyed, so the scanner never keeps a pointer to a dead magic.
    ~Fixture() { cf::setScannerFileMagic(nullptr); }

    bool load(const reply::Node& items) {
        // A second load overwrites the same file, which lets a test reload within one fixture.
        const std::string path = dir.file("reply.XML");
        std::ofstream(path) << reply::document(reply::contentReply(items));
        return config.loadConfig(path, false, nullptr);
    }
    std::unique_ptr<cf::ScanContext> context(const std::string& name, uint32_t op = cf::kOpOnAccess) {
        return std::make_unique<cf::ScanContext>(name, config.getPolicies(), &config, op, &recordThreat, &threats,
                                                 &services, "test-app", nullptr, nullptr);
    }
    uint32_t scanText(const std::string& text, cf::ScanContext& ctx) {
        return cf::scanTextBuffer(text.data(), text.size(), config, ctx);
    }

    // Members are built in this order: magic needs dir, and config is given the address of
    // services.
    kvx::test::TempDir dir;
    Services services;
    ScannerConfig config;
    FileMagic magic;
    // Filled by every context of this fixture and not emptied between scans; a test that scans
    // repeatedly clears it itself.
    std::vector<Threat> threats;
};

}  // namespace scantest
