#include "linux/KvxDevice.h"

#include <mntent.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "db/DbConnection.h"
#include "db/DbStatement.h"
#include "util/Logger.h"
#include "util/OtpUtils.h"
#include "util/TimeUtils.h"

namespace {

std::mutex s_mountTableMutex;
std::string s_mountTable = "/etc/mtab";

uint32_t hexNumber(const std::string& text) {
    return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 16));
}

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Control bytes become blanks.
std::string field(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

bool hasMountPoints(int32_t type) {
    return type == 1 || type == 6 || type == 8 || type == 10 || type == 28;
}

}  // namespace

std::string kDeviceString(uint32_t deviceType, uint32_t vendorId, uint32_t productId, const std::string& serial,
                          const std::string& vendorName, const std::string& productName, uint32_t right,
                          const std::string& kernelName) {
    char numbers[40];
    snprintf(numbers, sizeof(numbers), "%x\t%x\t%x\t", deviceType, vendorId, productId);
    std::string text = numbers;
    text += field(serial) + '\t' + field(vendorName) + '\t' + field(productName) + '\t';
    snprintf(numbers, sizeof(numbers), "%x", right);
    text += numbers;
    if (!kernelName.empty()) text += '\t' + field(kernelName);
    return text;
}

void KvxDevice::setMountTable(const std::string& path) {
    std::lock_guard<std::mutex> lock(s_mountTableMutex);
    s_mountTable = path;
}

std::string KvxDevice::mountTable() {
    std::lock_guard<std::mutex> lock(s_mountTableMutex);
    return s_mountTable;
}

void KvxDevice::setConnected(bool connected) {
    m_connected = connected;
    if (!connected) return;
    time_t now = time(nullptr);
    formatTime(&now, m_lastConnectTime, true, '-', ':');
}

void KvxDevice::computeOtpCode() {
    m_otpCode = OtpUtils::makeDeviceCode(m_deviceType, m_vendorId, m_productId, m_serialNumber);
}

bool KvxDevice::parseDeviceString(const std::string& text) {
    int count = 0;
    size_t pos = 0;
    while (count < 8 && pos <= text.size()) {
        size_t tab = text.find('\t', pos);
        if (tab == std::string::npos) tab = text.size();
        const std::string value = text.substr(pos, tab - pos);
        switch (++count) {
            case 1:
                m_deviceType = static_cast<int32_t>(hexNumber(value));
                break;
            case 2:
                m_vendorId = hexNumber(value);
                break;
            case 3:
                m_productId = hexNumber(value);
                break;
            case 4:
                m_serialNumber = trimmed(value);
                break;
            case 5:
                m_vendorName = value;
                break;
            case 6:
                m_productName = value;
                break;
            case 7:
                m_accessRight = hexNumber(value);
                break;
            case 8:
                setBsdName(value);
                break;
        }
        pos = tab + 1;
    }
    computeOtpCode();
    return count >= 7;
}

void KvxDevice::setBsdName(const std::string& name) {
    if (name.empty()) {
        m_bsdNames.clear();
        return;
    }
    const std::string path = name[0] == '/' ? name : "/dev/" + name;
    if (std::find(m_bsdNames.begin(), m_bsdNames.end(), path) == m_bsdNames.end()) {
        KVX_LOG_DEBUG("BSD name detected: %s", path.c_str());
        m_bsdNames.push_back(path);
    }
    m_mountPoints.clear();
}

void KvxDevice::clearMountPoints() {
    m_bsdNames.clear();
    m_mountPoints.clear();
    m_fsDeviceId = 0;
}

const std::vector<std::string>& KvxDevice::getMountPoint(bool refresh) {
    if (!hasMountPoints(m_deviceType)) return m_mountPoints;
    if (refresh) m_mountPoints.clear();
    if (!m_mountPoints.empty() || m_bsdNames.empty()) return m_mountPoints;

    const std::string table = mountTable();
    FILE* file = setmntent(table.c_str(), "r");
    if (!file) {
        KVX_LOG_ERROR("Failed to open %s", table.c_str());
        return m_mountPoints;
    }
    struct mntent entry;
    char buffer[4096];
    while (getmntent_r(file, &entry, buffer, sizeof(buffer))) {
        if (!entry.mnt_fsname) {
            KVX_LOG_DEBUG("pMntEnt->mnt_fsname == nullptr");
            continue;
        }
        if (!entry.mnt_dir) {
            KVX_LOG_DEBUG("pMntEnt->mnt_dir == nullptr, for: %s", entry.mnt_fsname);
            continue;
        }
        if (!entry.mnt_type) {
            KVX_LOG_DEBUG("pMntEnt->mnt_type == nullptr, for: %s", entry.mnt_fsname);
            continue;
        }
        if (std::find(m_bsdNames.begin(), m_bsdNames.end(), entry.mnt_fsname) == m_bsdNames.end()) continue;

        m_mountPoints.push_back(entry.mnt_dir);
        struct stat st;
        struct statvfs fs;
        if (stat(entry.mnt_dir, &st) == 0 && statvfs(entry.mnt_dir, &fs) == 0) {
            m_deviceSize = static_cast<int64_t>(fs.f_blocks * fs.f_frsize);
            m_fsDeviceId = static_cast<uint64_t>(st.st_dev);
        } else {
            KVX_LOG_ERROR("Failed to obtain information about the %s", entry.mnt_dir);
            m_deviceSize = 0;
            m_fsDeviceId = 0;
        }
    }
    endmntent(file);
    if (m_mountPoints.empty()) {
        std::string names;
        for (const std::string& name : m_bsdNames) names += name;
        KVX_LOG_DEBUG("No mount points found for: %s", names.c_str());
    }
    return m_mountPoints;
}

int64_t KvxDevice::getDeviceSize() {
    if (m_deviceSize == 0) getMountPoint(false);
    return m_deviceSize;
}

uint64_t KvxDevice::getFsDeviceId() {
    if (m_fsDeviceId == 0) getMountPoint(false);
    return m_fsDeviceId;
}

bool KvxDevice::loadFromRow(const DbRow& row) {
    if (row.isNull()) return false;
    m_deviceType = row.getInt(0);
    m_vendorId = static_cast<uint32_t>(row.getInt64(1));
    m_productId = static_cast<uint32_t>(row.getInt64(2));
    m_serialNumber = row.getText(3);
    m_accessRight = static_cast<uint32_t>(row.getInt64(4));
    m_connected = row.getInt64(5) != 0;
    m_vendorName = row.getText(6);
    m_productName = row.getText(7);
    m_description = row.getText(8);
    m_deviceSize = row.getInt64(9);
    m_userDescription = row.getText(10);
    m_deviceClass = row.getText(11);
    m_otpCode = row.getText(12);
    m_lastConnectTime = row.getText(13);
    if (m_otpCode.empty()) computeOtpCode();
    return m_deviceType != 0;
}

bool KvxDevice::save(DbConnection& database) const {
    DbStatement statement = database.createStatement(
        "insert or replace into devices\n(device_type, vendor_id, product_id, serial_number, access_right, "
        "connected, vendor_name, product_name, description, device_size, user_description, device_class, otp_code, "
        "last_connect_time) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
    bool ok = !statement.isNull() && statement.bindInt(1, m_deviceType) && statement.bindInt64(2, m_vendorId) &&
              statement.bindInt64(3, m_productId) && statement.bindString(4, m_serialNumber) &&
              statement.bindInt64(5, m_accessRight) && statement.bindInt(6, m_connected ? 1 : 0) &&
              statement.bindString(7, m_vendorName) && statement.bindString(8, m_productName) &&
              statement.bindString(9, m_description) && statement.bindInt64(10, m_deviceSize) &&
              statement.bindString(11, m_userDescription) && statement.bindString(12, m_deviceClass) &&
              statement.bindString(13, m_otpCode) && statement.bindString(14, m_lastConnectTime) && statement.execute();
    if (!ok) KVX_LOG_ERROR("Failed to save device object");
    return ok;
}

bool KvxDevice::operator==(const KvxDevice& other) const {
    return m_deviceType == other.m_deviceType && m_vendorId == other.m_vendorId && m_productId == other.m_productId &&
           m_serialNumber == other.m_serialNumber;
}

bool KvxDevice::operator<(const KvxDevice& other) const {
    if (m_deviceType != other.m_deviceType) return m_deviceType < other.m_deviceType;
    if (m_vendorId != other.m_vendorId) return m_vendorId < other.m_vendorId;
    if (m_productId != other.m_productId) return m_productId < other.m_productId;
    return strcasecmp(m_serialNumber.c_str(), other.m_serialNumber.c_str()) < 0;
}
