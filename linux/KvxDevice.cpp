#include "linux/KvxDevice.h"

#include "base/OtpUtils.h"
#include "db/DbStatement.h"

int64_t KvxDevice::getDeviceSize() {
    if (m_deviceSize == 0) getMountPoint(false);
    return m_deviceSize;
}

const std::vector<std::string>& KvxDevice::getMountPoint(bool /*refresh*/) {
    // Mount points are found through the kernel device names that the
    // device-events client records; without it there are none to find.
    return m_mountPoints;
}

void KvxDevice::computeOtpCode() {
    m_otpCode = OtpUtils::makeDeviceCode(getDeviceType(), m_vendorId, m_productId, m_serialNumber);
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
