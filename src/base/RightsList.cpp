#include "base/RightsList.h"

bool RightsList::initialize(DbConnection* database, KvxContext* context, OptionsStore* options, DevicesList* devices,
                            kvx::EventsLog* eventsLog, TransferQuota* quota, ScannerConfig* scannerConfig) {
    m_database = database;
    return true;
}
