#pragma once
// A content scanner for scan-provider tests.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dlp/cap/core/ContentScannerInterface.h"
#include "dlp/cap/scanner/ScanContext.h"

namespace kvx {
namespace test {

// Types items by name (else "text/plain"; "text/x-c" for document text
// holding "#include") unless typesItems is off, finds a threat in any text or
// name holding "secret", and records what it was asked.
class FakeScanner : public cf::ContentScannerInterface {
public:
    int scanTextBuffer(const char* text, size_t size, cf::ScanContext& ctx) override {
        std::string t(text, size);
        texts.push_back(t);
        metadataFlags.push_back(ctx.scanningMetadata);
        if (t.find("secret") == std::string::npos) return 0;
        ++threats;
        return 1;
    }
    int scanFileName(const std::string& name, cf::ScanContext&) override {
        names.push_back(name);
        return name.find("secret") != std::string::npos ? 1 : 0;
    }
    bool checkFileProperties(const uint8_t* data, size_t size, cf::ScanContext& ctx, uint32_t checks) override {
        propertyChecks.push_back(ctx.zipItemName + ":" + std::to_string(checks));
        std::string type = "text/plain";
        if (checks == cf::kCheckDocumentTyping) {
            if (std::string(reinterpret_cast<const char*>(data), size).find("#include") != std::string::npos)
                type = "text/x-c";
        } else {
            auto it = typeByName.find(ctx.zipItemName);
            if (it != typeByName.end()) type = it->second;
        }
        if (typesItems) ctx.setMimeType(type);
        ctx.skipScan = ctx.skipScan || excludedNames.count(ctx.zipItemName);
        return blockedTypes.count(type) != 0;
    }
    int checkFileTypePolicies(cf::ScanContext& ctx) override {
        typeChecks.push_back(ctx.zipItemName);
        checkedTypes[ctx.zipItemName] = ctx.getMimeType();
        return policyTypes.count(ctx.getMimeType()) ? 1 : 0;
    }
    bool shouldScanMimeType(const std::string& type) override { return !ignoredTypes.count(type); }
    bool isMetadataScanEnabled() override { return metadata; }
    int getMaxRecursionLevel() override { return recursion; }
    cf::DlpAppServicesInterface* services() override { return servicesPtr; }

    bool metadata = true;
    bool typesItems = true;  // false: leaves the type as it found it, as a check that stops early
    int recursion = 0;
    cf::DlpAppServicesInterface* servicesPtr = nullptr;
    std::map<std::string, std::string> typeByName;
    std::map<std::string, std::string> checkedTypes;  // item name -> type at its file-type check
    std::set<std::string> ignoredTypes, blockedTypes, policyTypes, excludedNames;
    std::vector<std::string> texts, names, propertyChecks, typeChecks;
    std::vector<bool> metadataFlags;
    int threats = 0;
};

}  // namespace test
}  // namespace kvx
