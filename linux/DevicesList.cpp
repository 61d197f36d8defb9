#include "linux/DevicesList.h"

#include "db/DbConnection.h"
#include "db/DbStatement.h"
#include "util/Logger.h"

bool DevicesList::load() {
    std::vector<std::unique_ptr<KvxDevice>> loaded;
    bool result = true;
    int good = 0;
    {
        DbStatement statement = m_database.createStatement(
            "select device_type, vendor_id, product_id, serial_number, access_right, connected, vendor_name, "
            "product_name, description, device_size, user_description, device_class, otp_code, last_connect_time "
            "from devices");
        if (statement.isNull()) return false;
        for (DbRow row : statement) {
            std::unique_ptr<KvxDevice> device(new KvxDevice());
            if (device->loadFromRow(row)) {
                ++good;
            } else {
                KVX_LOG_ERROR("Failed to load record from the database");
                result = false;
            }
            loaded.push_back(std::move(device));
        }
    }
    // The list's lock is taken only after the database's is released.
    std::lock_guard lock(m_mutex);
    for (std::unique_ptr<KvxDevice>& device : loaded) m_devices.push_back(device.release());
    KVX_LOG_DEBUG("Loaded %d devices", good);
    return result;
}
