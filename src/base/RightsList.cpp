#include "base/RightsList.h"

#include <algorithm>
#include <cctype>

#include <json/json.h>

#include "base/CommandText.h"
#include "base/EventsLog.h"
#include "base/LogEvent.h"
#include "db/DbConnection.h"
#include "db/DbStatement.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "dlp/cap/scanner/TransferQuota.h"
#include "linux/DevicesList.h"
#include "linux/KvxKextClient.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace {

const uint32_t kOtpEvent = 22;
// Rights of this kind let the user open a device policy incident.
const char kDevicePolicyIncidentKind[] = "6";

bool isKind(const RightItem& item, const char* kind) {
    return item.kind == kind;
}

// Same type, vendor and product, serial byte for byte.
bool namesDevice(const RightItem& item, uint32_t type, uint32_t vendorId, uint32_t productId,
                 const std::string& serial) {
    return item.deviceType == type && item.vendorId == vendorId && item.productId == productId &&
           item.serialNumber == serial;
}

bool isStandard(const RightItem& item) {
    return item.kind.empty() || item.kind == "0";
}

// "r:<low>|<high>" lower-cased, the shorter bound padded ("0" on the low
// side, "z" on the high side) to the other's width.
void normaliseRange(RightItem& item) {
    std::string& serial = item.serialNumber;
    if (!item.isClass || serial.compare(0, 2, "r:") != 0) return;
    const size_t bar = serial.find('|');
    if (bar == std::string::npos) return;
    std::transform(serial.begin(), serial.end(), serial.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string low = serial.substr(2, bar - 2);
    std::string high = serial.substr(bar + 1);
    if (low.size() < high.size()) low.insert(0, high.size() - low.size(), '0');
    if (high.size() < low.size()) high.insert(0, low.size() - high.size(), 'z');
    serial = "r:" + low + "|" + high;
}

}  // namespace

RightsList::~RightsList() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_passwords.reset();
}

bool RightsList::initialize(DbConnection* database, kvx::KvxKextClient* kextClient, OptionsStore* options,
                            DevicesList* devices, kvx::EventsLog* eventsLog, TransferQuota* quota,
                            ScannerConfig* scannerConfig) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_database = database;
        m_kextClient = kextClient;
        m_options = options;
        m_devices = devices;
        m_eventsLog = eventsLog;
        m_quota = quota;
        m_scannerConfig = scannerConfig;
    }
    const bool result = load();
    if (options) OfflineTempPassword::applyConstants(*options);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_passwords.reset(new OfflineTempPassword(database, options));
    const OfflineTempPassword::LoadCounts counts = m_passwords->load();
    if (counts.dropped() > 0) m_passwords->save();
    return result;
}

void RightsList::clearSet() {
    m_rights.clear();
    m_outsideNetworkRights = 0;
    m_outsideHoursRights = 0;
    m_transferLimitRights = 0;
}

void RightsList::count(const RightItem& item) {
    if (isKind(item, "1")) ++m_outsideNetworkRights;
    if (isKind(item, "4")) ++m_outsideHoursRights;
    if (isKind(item, "5")) ++m_transferLimitRights;
}

bool RightsList::load() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    clearSet();
    if (!m_database) return false;
    DbStatement select = m_database->createStatement(
        "SELECT device_type, vendor_id, product_id, serial_number, access_right, use_whitelist, file_types, ft_rule, "
        "user_sid, is_device_class, kind, policy_id FROM device_rights");
    if (select.isNull()) return false;
    int rows = 0;
    for (DbRow row : select) {
        const RightItem item(row);
        count(item);
        m_rights.erase(item);
        m_rights.insert(item);
        ++rows;
    }
    KVX_LOG_DEBUG("Loaded %zu of %d rights", m_rights.size(), rows);
    return true;
}

bool RightsList::replaceRights(const std::vector<RightItem>& rights, bool save) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    clearSet();
    for (RightItem item : rights) {
        normaliseRange(item);
        m_rights.erase(item);
        m_rights.insert(item);
    }
    // Counted from the set, so that the counters describe what it holds.
    for (const RightItem& item : m_rights) count(item);
    return save && saveAllRights();
}

bool RightsList::saveAllRights() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_database) return false;
    DbTransaction transaction(*m_database);
    bool ok = transaction.isOpen() && m_database->executeUpdate("DELETE FROM device_rights");
    for (const RightItem& item : m_rights) {
        if (!ok) break;
        ok = item.save(*m_database);
    }
    // A partly written table would allow what the lost rows denied.
    if (ok) ok = transaction.commit();
    if (!ok) KVX_LOG_ERROR("Failed to save the device rights; the old ones are kept.");
    return ok;
}

std::vector<RightItem> RightsList::rights() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return std::vector<RightItem>(m_rights.begin(), m_rights.end());
}

uint32_t RightsList::rightForDevice(uint32_t type, uint32_t vendorId, uint32_t productId, const std::string& serial) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_passwords && m_passwords->matchDevice(type, vendorId, productId, serial)) {
            KVX_LOG_DEBUG("Device: (%d,%x,%x,%s) matches an off-line temporary password.", static_cast<int>(type),
                          vendorId, productId, serial.c_str());
            return 1;
        }
    }
    if (matchPolicyIncident(type, vendorId, productId, serial)) {
        KVX_LOG_DEBUG("Device: (%d,%x,%x,%s) matches an policy incident", static_cast<int>(type), vendorId, productId,
                      serial.c_str());
        return 1;
    }

    int functionality = 2, special = 0, action = 0;
    bool outsideNetworkFlag = false, outsideHoursFlag = false, blockTransfers = false;
    bool usb = false, usbAny = false, share = false, shareAny = false;
    if (m_options) {
        functionality = m_options->getOptionInt("mode.functionality", 2);
        special = m_options->getOptionInt("mode.special", 0);
        std::string value;
        outsideNetworkFlag = m_options->getVolatileOption("is_outside_network", value, "") && value == "1";
        outsideHoursFlag = m_options->getVolatileOption("is_outside_hours", value, "") && value == "1";
        blockTransfers = m_options->getVolatileOption("is_block_transfers", value, "") && value == "1";
        action = m_options->getOptionInt("transfer.limit.action", 0);
        const int usbFile = m_options->getOptionInt("usb.file.transfers", 0);
        const int usbData = m_options->getOptionInt("usb.data.transfers", 0);
        const int nsFile = m_options->getOptionInt("ns.file.transfers", 0);
        const int nsData = m_options->getOptionInt("ns.data.transfers", 0);
        usb = usbFile == 1 || usbData == 1;
        usbAny = usbFile != 0 || usbData != 0;
        share = nsFile == 1 || nsData == 1;
        shareAny = nsFile != 0 || nsData != 0;
    }
    int mode = 2;
    if (special == 1) {
        mode = 1;
    } else if (special == 2) {
        mode = 0;
    } else if (functionality == 0 || functionality == 1) {
        mode = functionality;
    }
    if (mode == 1) return 1;
    if (mode == 0) return type == 17 || type == 18 || type == 34 || type == 41 ? 1 : 0;

    if (action != 3 && blockTransfers) {
        if ((type == 1 && usb) || (type == 29 && share)) return 0;
    }

    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const bool outsideNetwork = m_outsideNetworkRights > 0 && outsideNetworkFlag;
    const bool outsideHours = m_outsideHoursRights > 0 && outsideHoursFlag;
    const bool transferLimit = m_transferLimitRights > 0 && blockTransfers;
    const bool limitUsb = transferLimit && action != 3 && usbAny;
    const bool limitShare = transferLimit && action != 3 && shareAny;
    const bool noLimited = !limitUsb && !limitShare;
    const bool limitedType = (type == 1 && limitUsb) || (type == 29 && limitShare);

    uint32_t result = 1;
    int best = 0;
    for (const RightItem& item : m_rights) {
        bool candidate;
        if (transferLimit) {
            candidate = noLimited || isKind(item, "5") || !limitedType;
        } else if (outsideNetwork) {
            candidate = isKind(item, "1");
        } else if (outsideHours) {
            candidate = isKind(item, "4");
        } else {
            candidate = isStandard(item);
        }
        if (!candidate) continue;
        const int score = item.matchScore(type, vendorId, productId, serial.c_str());
        if (score > 0 && score >= best) {
            best = score;
            result = item.right;
        }
    }
    return result;
}

uint32_t RightsList::policyIdForDevice(uint32_t type, uint32_t vendorId, uint32_t productId,
                                       const std::string& serial) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const RightItem& item : m_rights) {
        if (namesDevice(item, type, vendorId, productId, serial)) {
            KVX_LOG_DEBUG("PolicyId for device with serialNo %s is %d", serial.c_str(),
                          static_cast<int>(item.policyId));
            return item.policyId;
        }
    }
    return 0;
}

bool RightsList::addPolicyIncident(const RightItem& requested) {
    if (!m_database) return false;
    RightItem incident = requested;
    incident.serialNumber = CommandText::cut(incident.serialNumber, kMaxIncidentSerialBytes);
    if (!coveredByIncidentRight(incident)) {
        KVX_LOG_WARN("device policy incident for device: (%d,%x,%x) refused: no device policy incident right covers it",
                     static_cast<int>(incident.deviceType), incident.vendorId, incident.productId);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_incidentLock);
        const auto same = std::find_if(m_incidents.begin(), m_incidents.end(), [&](const RightItem& item) {
            return namesDevice(item, incident.deviceType, incident.vendorId, incident.productId, incident.serialNumber);
        });
        if (same != m_incidents.end()) m_incidents.erase(same);
        if (m_incidents.size() >= kMaxPolicyIncidents) {
            const RightItem& oldest = m_incidents.front();
            KVX_LOG_WARN("device policy incident for device: (%d,%x,%x) dropped: more than %zu devices have one",
                         static_cast<int>(oldest.deviceType), oldest.vendorId, oldest.productId, kMaxPolicyIncidents);
            m_incidents.erase(m_incidents.begin());
        }
        m_incidents.push_back(incident);
    }
    resendRightsList();
    return true;
}

bool RightsList::coveredByIncidentRight(const RightItem& incident) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const RightItem& item : m_rights) {
        if (isKind(item, kDevicePolicyIncidentKind) &&
            item.matchScore(incident.deviceType, incident.vendorId, incident.productId, incident.serialNumber.c_str()) >
                0)
            return true;
    }
    return false;
}

bool RightsList::matchPolicyIncident(uint32_t type, uint32_t vendorId, uint32_t productId, const std::string& serial) {
    std::lock_guard<std::mutex> lock(m_incidentLock);
    for (const RightItem& item : m_incidents) {
        if (namesDevice(item, type, vendorId, productId, serial)) return true;
    }
    return false;
}

size_t RightsList::policyIncidentCount() {
    std::lock_guard<std::mutex> lock(m_incidentLock);
    return m_incidents.size();
}

void RightsList::resendRightsList(bool) {
    if (m_kextClient) m_kextClient->sendRightsList();
}

bool RightsList::hasOfflinePasswords() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_passwords && m_passwords->count() > 0;
}

bool RightsList::reloadOfflinePasswords() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_passwords) return false;
    const bool had = hasOfflinePasswords();
    if (had) m_passwords->load();
    return had;
}

void RightsList::callPeriodicProcForOTP() {
    KVX_LOG_DEBUG("Calling periodic procedure for expired OTP bookkeeping");
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_passwords) return;
    const OfflineTempPassword::PeriodicCounts counts = m_passwords->callPeriodicProcForOTP();
    if (counts.activeCap + counts.activeDevice != 0) {
        KVX_LOG_INFO("OTP status: Active CAP: %d, Expired CAP: %d, Active DC: %d, Expired DC: %d", counts.activeCap,
                     counts.expiredCap, counts.activeDevice, counts.expiredDevice);
    }
    if (counts.activeCap > 0) {
        if (m_scannerConfig) m_scannerConfig->setActivePwdForCAP(true);
    } else if (counts.expiredCap > 0) {
        KVX_LOG_DEBUG("All active CAP passwords have expired!");
        if (m_scannerConfig) m_scannerConfig->setActivePwdForCAP(false);
    }
    if (counts.expiredDevice > 0) {
        KVX_LOG_DEBUG("Found expired Device password");
        resendRightsList();
    }
}

void RightsList::revokeOfflinePasswords(const std::string& codes) {
    if (codes.empty()) return;
    std::vector<std::string> typed;
    size_t start = 0;
    while (start <= codes.size()) {
        const size_t bar = codes.find('|', start);
        const std::string piece = codes.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!piece.empty()) typed.push_back(piece);
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_passwords) return;
    const bool capInForce = m_passwords->removeOtps(typed);
    resendRightsList();
    if (m_scannerConfig) m_scannerConfig->setActivePwdForCAP(capInForce);
}

bool RightsList::addOfflineTempPassword(const std::string& code, const std::string& type,
                                        const std::string& justification, const std::string& deviceCode) {
    // The device is found before the rights lock is taken (lock order).
    KvxDevice* device = nullptr;
    if (type == "DC" && !deviceCode.empty() && m_devices) device = m_devices->findDeviceByOtpCode(deviceCode);
    OtpAddResult result;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (!m_passwords) return false;
        result = m_passwords->addPassword(code, type, deviceCode);
        if (result.capAdded && m_scannerConfig) m_scannerConfig->setActivePwdForCAP(true);
        if (result.deviceAdded) resendRightsList();
        if (result.transferLimit) {
            KVX_LOG_DEBUG("Transfer limit pwd, counters should be cleared");
            if (m_quota) m_quota->clearTransferredData(true);
            resendRightsList();
            if (m_scannerConfig) m_scannerConfig->reload();
        } else if (!result.deviceAdded && !result.capAdded && !result.notYetActive) {
            return false;
        }
    }
    // Posted after the rights lock is released: the events log takes the
    // device list's mutex.
    if (m_eventsLog) {
        Json::Value data(Json::objectValue);
        data["otp"] = code;
        data["justification"] = justification;
        m_eventsLog->addEvent(LogEvent(kOtpEvent, result.typedAsDevice ? device : nullptr, &data));
    }
    return true;
}
