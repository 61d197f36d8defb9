#pragma once
// The agent's application services as the data-at-rest configuration sees
// them: every call goes to the agent's services except the two that set the
// on-access state (the network-share flag and the content-policy watches),
// which only the agent's content policies decide. Loading a data-at-rest
// order, even an empty one, leaves content-aware protection as it was.

#include <string>

#include "dlp/cap/core/DlpAppServicesInterface.h"

namespace kvx {

class DataAtRestServices : public cf::DlpAppServicesInterface {
public:
    // `agent` may be null (no services: the defaults answer).
    explicit DataAtRestServices(cf::DlpAppServicesInterface* agent) : m_agent(agent) {}

    // Not forwarded: the data-at-rest policies never change the on-access state.
    void setCapNsScanning(bool) override {}
    void onLoadCapPolicies(bool) override {}

    void* getScanResultCallback() override { return m_agent ? m_agent->getScanResultCallback() : nullptr; }
    bool getEncryptedOption(const char* key, std::string& value, const char* passPhrase) override {
        return m_agent && m_agent->getEncryptedOption(key, value, passPhrase);
    }
    int getOptionInt(const char* key, int defaultValue) override {
        return m_agent ? m_agent->getOptionInt(key, defaultValue) : defaultValue;
    }
    std::string getOptionString(const char* key, const char* defaultValue) override {
        return m_agent ? m_agent->getOptionString(key, defaultValue) : std::string(defaultValue ? defaultValue : "");
    }
    OptionsStore* getOptionsStore() override { return m_agent ? m_agent->getOptionsStore() : nullptr; }
    void reportCapThreat(const PolicyIncidentItem& item, unsigned eventType) override {
        if (m_agent) m_agent->reportCapThreat(item, eventType);
    }
    void reportNetdlpThreat(const NetDlpRequest& request) override {
        if (m_agent) m_agent->reportNetdlpThreat(request);
    }
    bool isIgnoredFileByExtension(const std::string& fileName) override {
        return m_agent && m_agent->isIgnoredFileByExtension(fileName);
    }
    bool isNetworkShareExcluded() override { return m_agent && m_agent->isNetworkShareExcluded(); }
    bool setEncryptedOption(const char* key, const std::string& value, const char* passPhrase, bool flag) override {
        return m_agent && m_agent->setEncryptedOption(key, value, passPhrase, flag);
    }
    void reportOpenFailure(int error, const char* channel, const std::string& fileName) override {
        if (m_agent) m_agent->reportOpenFailure(error, channel, fileName);
    }
    bool isDeviceWhitelisted(const std::string& fileName) override {
        return m_agent && m_agent->isDeviceWhitelisted(fileName);
    }
    bool isThisDeviceWhitelisted(const std::string& mountPoint) override {
        return m_agent && m_agent->isThisDeviceWhitelisted(mountPoint);
    }
    void updateCapWhitelistedDevices(const std::string& mountPoint, bool add) override {
        if (m_agent) m_agent->updateCapWhitelistedDevices(mountPoint, add);
    }
    void clearCapWhitelistedDevices() override {
        if (m_agent) m_agent->clearCapWhitelistedDevices();
    }

    cf::DlpAppServicesInterface* agent() const { return m_agent; }

private:
    cf::DlpAppServicesInterface* m_agent;
};

}  // namespace kvx
