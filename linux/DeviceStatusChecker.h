#pragma once
// The periodic device checker. On the "device checker" thread doCheck()
// switches what device rights govern but no device event announces (the
// Bluetooth service, the webcam driver, Wi-Fi, USB tethering), applies the
// printer rights, keeps the outside-hours and outside-network modes, notices
// a new console user and new network interfaces, and runs the slow
// housekeeping (offline passwords, the recovered-files quota, log pruning).
//
// A cycle waits 15 time units ("time_unit_ms" milliseconds, 1..1000, default
// 1000) on the stop event and then up to 5 units for network-interface news.
// Slow work is counted in nominal cycles of 15000 ms: the policy modes every
// 20 cycles, the quota and the log pruning every 480 (the policy modes and
// the quota already in the first cycle; the pruning once before it instead).
//
// The checker is made on the main thread with KvxContext; Wi-Fi and Bluetooth
// signals arrive there. Commands run as argument vectors, never by a shell.

#include <QDBusObjectPath>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "linux/BluetoothMonitor.h"
#include "linux/ModemMonitor.h"
#include "linux/UsbModem.h"
#include "linux/WiFiMonitor.h"
#include "util/Sync.h"

class CupsController;
class DeviceListEvent;
class InterfaceDetection;
class KvxContext;
class OptionsStore;
class RightsList;

namespace kvx {

// A work period of one weekday in seconds of the day; the end may pass 86400
// (the period goes on after midnight).
using WorkHours = std::function<bool(uint32_t weekday, uint32_t& start, uint32_t& end)>;

// 1 inside the work period, 0 outside, -1 when neither this weekday nor an
// overnight period of the weekday before says anything. `weekday` 0 is
// Sunday; `seconds` of the local day.
int insideWorkHours(const WorkHours& hours, uint32_t weekday, uint32_t seconds);

class DeviceStatusChecker : public QObject {
    Q_OBJECT
public:
    static constexpr uint32_t kCycleUnits = 15;
    static constexpr uint32_t kInterfaceWaitUnits = 5;
    static constexpr uint32_t kNominalCycleMs = 15000;
    static constexpr uint32_t kPoliciesMs = 300000;
    static constexpr uint32_t kSlowMs = 7200000;
    static constexpr const char* kInputGroup = "input";

    using CommandRunner = std::function<int(const std::vector<std::string>& argv)>;
    using Clock = std::function<time_t()>;

    DeviceStatusChecker();
    ~DeviceStatusChecker() override;
    DeviceStatusChecker(const DeviceStatusChecker&) = delete;
    DeviceStatusChecker& operator=(const DeviceStatusChecker&) = delete;

    // The checker's loop on the device-checker thread; returns 0 after stop().
    int doCheck(KvxContext* context);
    void stop();

    void initWiFiControl(RightsList* rights);
    // Turns Wi-Fi off when right(18) is 0; `known` is the state when the
    // caller knows it. False when the state could not be read or changed.
    bool checkWiFi(RightsList& rights, const bool* known = nullptr);
    bool applyBluetoothAdapterRight(RightsList& rights, const QDBusObjectPath& adapter, bool powered);
    bool switchOnOffBluetooth(bool off);
    bool switchOnOffWebcamDriver(bool off);
    void checkOutsideHoursPolicies(KvxContext* context);
    void outsideNetworkStatusCheck(KvxContext* context);
    void checkRemovableSize(OptionsStore& options);
    // Posts event 23 and adds the user to the group "input" when the console
    // user changed since the last call.
    void checkConsoleUser(KvxContext* context);

    // Test seams; set them before doCheck runs.
    void setCommandRunner(CommandRunner runner) { m_runner = std::move(runner); }
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setWorkHours(WorkHours hours) { m_hours = std::move(hours); }
    // Milliseconds of one time unit; 0: "time_unit_ms".
    void setTimeUnitMs(uint32_t ms) { m_unitMs = ms; }
    void setRecoveryFolder(const std::string& folder) { m_recoveryFolder = folder; }

    WiFiMonitor& wifiMonitor() { return m_wifi; }
    BluetoothMonitor& bluetoothMonitor() { return m_bluetooth; }
    UsbModem& usbModem() { return m_usbModem; }
    uint32_t lastConsoleUid() const { return m_lastConsoleUid.load(); }

    // One cycle's work after its waits, with the state kept between cycles
    // (doCheck's, and a benchmark's).
    class Cycle {
    public:
        Cycle(DeviceStatusChecker& checker, KvxContext* context);
        ~Cycle();
        // The start-up steps: Bluetooth, webcams, Wi-Fi control, log pruning.
        void start();
        // False when a stop was requested during the interface wait.
        bool run(int interfaceWaitMs);

    private:
        bool bluetoothOff();
        void webcam();

        DeviceStatusChecker& m_checker;
        KvxContext* m_context;
        std::unique_ptr<CupsController> m_printers;
        std::unique_ptr<DeviceListEvent> m_printerEvent;
        std::unique_ptr<InterfaceDetection> m_interfaces;
        bool m_bluetoothWasOff = false;
        // The webcam driver's wanted state last asked for, and whether that worked.
        int m_webcamOff = -1;
        bool m_webcamOk = false;
        uint32_t m_policiesMs = kPoliciesMs;
        uint32_t m_quotaMs = kSlowMs;
        uint32_t m_pruneMs = 0;
        uint32_t m_passwordsMs = 0;
    };

public slots:
    void onWirelessEnabled(bool wasEnabled);
    void onBluetoothAdapterPowered(QDBusObjectPath adapter, bool value);

private:
    int run(const std::vector<std::string>& argv);
    uint32_t right(RightsList& rights, uint32_t type);
    void redeployPolicies(KvxContext* context);

    SyncEvent m_stopEvent;
    std::recursive_mutex m_mutex;
    std::atomic<bool> m_stopRequested{false};
    bool m_outsideNetwork = false;
    WiFiMonitor m_wifi;
    BluetoothMonitor m_bluetooth;
    ModemMonitor m_modems;
    UsbModem m_usbModem;
    std::atomic<RightsList*> m_rights{nullptr};

    std::atomic<uint32_t> m_lastConsoleUid{0};
    uint32_t m_unitMs = 0;
    CommandRunner m_runner;
    Clock m_clock;
    WorkHours m_hours;
    std::string m_recoveryFolder;
};

}  // namespace kvx
