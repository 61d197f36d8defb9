#pragma once
// The device rights and offline passwords. Stand-in until device control is
// written: it holds no rights, and every call succeeds.

class DbConnection;
class DevicesList;
class KvxContext;
class OptionsStore;
class ScannerConfig;
class TransferQuota;
namespace kvx {
class EventsLog;
}

class RightsList {
public:
    RightsList() = default;
    RightsList(const RightsList&) = delete;
    RightsList& operator=(const RightsList&) = delete;

    // Loads "device_rights" and the offline passwords.
    bool initialize(DbConnection* database, KvxContext* context, OptionsStore* options, DevicesList* devices,
                    kvx::EventsLog* eventsLog, TransferQuota* quota, ScannerConfig* scannerConfig);
    void load() {}
    // True when the list holds offline passwords.
    bool reloadOfflinePasswords() { return false; }
    // Hands the rights to the device-events client.
    void resendRightsList(bool reason) {}

private:
    DbConnection* m_database = nullptr;
};
