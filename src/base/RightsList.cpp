#include "base/RightsList.h"

#include "util/Logger.h"
#include "util/OptionsStore.h"

RightsList::~RightsList() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_passwords.reset();
}

bool RightsList::initialize(DbConnection* database, KvxContext* context, OptionsStore* options, DevicesList* devices,
                            kvx::EventsLog* eventsLog, TransferQuota* quota, ScannerConfig* scannerConfig) {
    m_database = database;
    if (options) OfflineTempPassword::applyConstants(*options);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_passwords.reset(new OfflineTempPassword(database, options));
    const OfflineTempPassword::LoadCounts counts = m_passwords->load();
    if (counts.dropped() > 0) m_passwords->save();
    return true;
}

DeviceRequestInfo::DeviceRequestInfo(uint32_t deviceType, uint32_t vendorId, uint32_t productId,
                                     const char* serialNumber, uint32_t kind, bool secondFlag, const char* firstText,
                                     bool firstFlag, const char* secondText, uint32_t number)
    : kind(kind),
      deviceType(deviceType),
      vendorId(vendorId),
      productId(productId),
      serialNumber(serialNumber ? serialNumber : ""),
      firstFlag(firstFlag),
      secondFlag(secondFlag),
      number(number),
      firstText(firstText ? firstText : ""),
      secondText(secondText ? secondText : "") {}

bool RightsList::addPolicyIncident(const DeviceRequestInfo& request) {
    if (!m_database) return false;
    std::lock_guard<std::mutex> lock(m_incidentLock);
    m_policyIncidents.push_back(request);
    return true;
}
