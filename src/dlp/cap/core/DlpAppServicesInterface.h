#pragma once
// What content scanning and the scanner configuration ask of the agent; the
// agent (kvx::KvxDlpAppServices) implements the interface. Operations other
// than the option reads have do-nothing defaults for test doubles.

#include <string>

class OptionsStore;
struct NetDlpRequest;
struct PolicyIncidentItem;

namespace cf {

class ScanContext;
struct ContextMatchItem;

class DlpAppServicesInterface {
public:
    virtual ~DlpAppServicesInterface() = default;

    // The scan-result callback of on-access and clipboard scans (a
    // cf::ScanThreatCallback), or null.
    virtual void* getScanResultCallback() { return nullptr; }
    // The options store's encrypted read; false when absent.
    virtual bool getEncryptedOption(const char* key, std::string& value, const char* passPhrase) {
        (void)key, (void)value, (void)passPhrase;
        return false;
    }
    // The option's integer value, or `defaultValue` when it is not set.
    virtual int getOptionInt(const char* key, int defaultValue) = 0;
    // The option's text, or `defaultValue` when it is not set.
    virtual std::string getOptionString(const char* key, const char* defaultValue) = 0;
    // The agent's options store (volatile options included); null when the
    // implementation has none (test doubles).
    virtual OptionsStore* getOptionsStore() { return nullptr; }
    // Stores an event of `eventType` for a policy incident.
    virtual void reportCapThreat(const PolicyIncidentItem& item, unsigned eventType) { (void)item, (void)eventType; }
    // Stores event 29 for a network-DLP request the proxy reports blocked
    // (X-KVX-BlockReason); nothing for any other request.
    virtual void reportNetdlpThreat(const NetDlpRequest& request) { (void)request; }
    // True when at least one content policy is loaded.
    virtual void onLoadCapPolicies(bool active) { (void)active; }
    // The file's extension is excluded from content scanning.
    virtual bool isIgnoredFileByExtension(const std::string& fileName) {
        (void)fileName;
        return false;
    }
    virtual bool isNetworkShareExcluded() { return false; }
    // Called after every configuration load, right before onLoadCapPolicies.
    virtual void setCapNsScanning(bool enabled) { (void)enabled; }
    virtual bool setEncryptedOption(const char* key, const std::string& value, const char* passPhrase, bool flag) {
        (void)key, (void)value, (void)passPhrase, (void)flag;
        return false;
    }
    // A file could not be opened for scanning.
    virtual void reportOpenFailure(int error, const char* channel, const std::string& fileName) {
        (void)error, (void)channel, (void)fileName;
    }
    // The file lies on a device whose content is not scanned.
    virtual bool isDeviceWhitelisted(const std::string& fileName) {
        (void)fileName;
        return false;
    }
    virtual bool isThisDeviceWhitelisted(const std::string& mountPoint) {
        (void)mountPoint;
        return false;
    }
    virtual void updateCapWhitelistedDevices(const std::string& mountPoint, bool add) { (void)mountPoint, (void)add; }
    virtual void clearCapWhitelistedDevices() {}
};

}  // namespace cf
