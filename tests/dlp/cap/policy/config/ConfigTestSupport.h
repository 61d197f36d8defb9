#pragma once
// Services of the scanner configuration over a real options store.

#include <string>
#include <vector>

#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "util/OptionsStore.h"

namespace kvx::test {

class FakeServices : public cf::DlpAppServicesInterface {
public:
    explicit FakeServices(OptionsStore& options) : m_options(options) {}
    int getOptionInt(const char* key, int defaultValue) override { return m_options.getOptionInt(key, defaultValue); }
    std::string getOptionString(const char* key, const char* defaultValue) override {
        std::string out;
        m_options.getOptionString(key, out, defaultValue);
        return out;
    }
    OptionsStore* getOptionsStore() override { return &m_options; }
    void setCapNsScanning(bool enabled) override { nsScanning = enabled; }
    void onLoadCapPolicies(bool active) override { loads.push_back(active); }

    bool nsScanning = false;
    std::vector<bool> loads;

private:
    OptionsStore& m_options;
};

}  // namespace kvx::test
