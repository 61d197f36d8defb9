#pragma once
// What content scanning and the scanner configuration ask of the agent; the
// agent (kvx::KvxDlpAppServices) implements the interface.

#include <string>

class OptionsStore;

namespace cf {

class DlpAppServicesInterface {
public:
    virtual ~DlpAppServicesInterface() = default;

    // The option's integer value, or `defaultValue` when it is not set.
    virtual int getOptionInt(const char* key, int defaultValue) = 0;
    // The option's text, or `defaultValue` when it is not set.
    virtual std::string getOptionString(const char* key, const char* defaultValue) = 0;
    // The agent's options store (volatile options included); null when the
    // implementation has none (test doubles).
    virtual OptionsStore* getOptionsStore() { return nullptr; }
    // Called after every configuration load, right before onLoadCapPolicies.
    virtual void setCapNsScanning(bool enabled) { (void)enabled; }
    // True when at least one content policy is loaded.
    virtual void onLoadCapPolicies(bool active) { (void)active; }
};

}  // namespace cf
