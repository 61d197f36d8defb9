#include "linux/DeviceStatusChecker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/EventLogUtil.h"
#include "base/EventsLog.h"
#include "base/KvxContext.h"
#include "base/LogEvent.h"
#include "base/netdlp/NetDlpEventProcessor.h"
#include "base/RecoveryQuota.h"
#include "linux/ConsoleUser.h"
#include "linux/CupsController.h"
#include "linux/InterfaceDetection.h"
#include "linux/KvxDevice.h"
#include "util/Logger.h"
#include "util/NetUtils.h"
#include "util/Process.h"

namespace kvx {

namespace {

std::string volatileOption(OptionsStore& options, const char* key, const char* defaultValue = "") {
    std::string value;
    options.getVolatileOption(key, value, defaultValue);
    return value;
}

std::string option(OptionsStore& options, const char* key) {
    std::string value;
    options.getOptionString(key, value, "");
    return value;
}

const uint32_t kPrinterTypes[] = {CupsController::kLocalPrinterType, CupsController::kOtherPrinterType};
const uint32_t kBluetoothType = 17;
const uint32_t kWiFiType = 18;
const uint32_t kWebcamType = 20;
const uint32_t kUsbModemType = 34;
const uint32_t kBluetoothDevicesType = 41;
const uint32_t kDay = 86400;
const char kSystemctl[] = "/usr/bin/systemctl";
const char kModprobe[] = "/usr/sbin/modprobe";
const char kUsermod[] = "/usr/sbin/usermod";

}  // namespace

int insideWorkHours(const WorkHours& hours, uint32_t weekday, uint32_t seconds) {
    if (!hours) return -1;
    uint32_t start = 0, end = 0;
    bool known = false;
    if (hours(weekday % 7, start, end)) {
        known = true;
        if (seconds >= start && seconds <= end) return 1;
    }
    // After midnight the weekday before still counts when its period runs on.
    uint32_t previousStart = 0, previousEnd = 0;
    if (hours((weekday + 6) % 7, previousStart, previousEnd) && previousEnd > kDay) {
        known = true;
        if (seconds + kDay >= previousStart && seconds + kDay <= previousEnd) return 1;
    }
    return known ? 0 : -1;
}

DeviceStatusChecker::DeviceStatusChecker() {
    m_stopEvent.TryWait();
    m_recoveryFolder = RecoveryQuota::kRecoveryFolder;
}

DeviceStatusChecker::~DeviceStatusChecker() = default;

void DeviceStatusChecker::stop() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    KVX_LOG_DEBUG("Stop device status checker was requested.");
    m_stopRequested.store(true);
    m_stopEvent.Set();
}

int DeviceStatusChecker::run(const std::vector<std::string>& argv) {
    if (m_runner) return m_runner(argv);
    const int status = Process::runCommand(argv);
    if (status != 0) {
        std::string line;
        for (const std::string& word : argv) line += (line.empty() ? "" : " ") + word;
        KVX_LOG_ERROR("Command failed (status %d): %s", status, line.c_str());
    }
    return status;
}

uint32_t DeviceStatusChecker::right(RightsList& rights, uint32_t type) {
    return rights.rightForDevice(type, 0, 0, std::string());
}

bool DeviceStatusChecker::switchOnOffBluetooth(bool off) {
    const char* first = off ? "stop" : "start";
    const char* second = off ? "disable" : "enable";
    if (off) {
        KVX_LOG_DEBUG("Bluetooth service is stopped and disabled");
    } else {
        KVX_LOG_DEBUG("Bluetooth service is started and enabled");
    }
    if (run({kSystemctl, first, "bluetooth"}) != 0) return false;
    return run({kSystemctl, second, "bluetooth"}) == 0;
}

bool DeviceStatusChecker::switchOnOffWebcamDriver(bool off) {
    if (off) return run({kModprobe, "-r", "-f", "uvcvideo"}) == 0;
    return run({kModprobe, "uvcvideo"}) == 0;
}

void DeviceStatusChecker::initWiFiControl(RightsList* rights) {
    m_rights.store(rights);
    if (rights) checkWiFi(*rights);
    connect(&m_wifi, SIGNAL(WirelessEnabled(bool)), this, SLOT(onWirelessEnabled(bool)), Qt::UniqueConnection);
}

void DeviceStatusChecker::onWirelessEnabled(bool wasEnabled) {
    RightsList* rights = m_rights.load();
    if (rights && wasEnabled) checkWiFi(*rights, &wasEnabled);
}

bool DeviceStatusChecker::checkWiFi(RightsList& rights, const bool* known) {
    const uint32_t wifiRight = right(rights, kWiFiType);
    bool enabled = false;
    bool result = true;
    if (known) {
        enabled = *known;
    } else if (!m_wifi.IsWirelessEnabled(enabled)) {
        const QDBusError error = m_wifi.GetLastError();
        KVX_LOG_ERROR("Failed to detect if isWirelessEnabled; error: %d (%s)", static_cast<int>(error.type()),
                      error.message().toUtf8().constData());
        enabled = false;
        result = false;
    }
    if (wifiRight == 0 && enabled) {
        if (!m_wifi.SetWirelessEnabled(false)) {
            const QDBusError error = m_wifi.GetLastError();
            KVX_LOG_ERROR("Failed to disable wireless network; error: %d (%s)", static_cast<int>(error.type()),
                          error.message().toUtf8().constData());
            return false;
        }
    }
    return result;
}

void DeviceStatusChecker::onBluetoothAdapterPowered(QDBusObjectPath adapter, bool value) {
    RightsList* rights = m_rights.load();
    if (rights) applyBluetoothAdapterRight(*rights, adapter, value);
}

bool DeviceStatusChecker::applyBluetoothAdapterRight(RightsList& rights, const QDBusObjectPath& adapter,
                                                     bool powered) {
    const uint32_t bluetoothRight = right(rights, kBluetoothType);
    if (bluetoothRight == 0 && powered) return m_bluetooth.SetAdapterPowered(adapter, false);
    if (bluetoothRight != 0 && !powered) return m_bluetooth.SetAdapterPowered(adapter, true);
    return true;
}

void DeviceStatusChecker::redeployPolicies(KvxContext* context) {
    context->rightsList.resendRightsList();
    context->scannerConfig.reload();
}

void DeviceStatusChecker::checkOutsideHoursPolicies(KvxContext* context) {
    OptionsStore& options = context->optionsStore;
    const std::string wasOutside = volatileOption(options, "is_outside_hours");
    if (option(options, "use_outside_hours_policies").empty()) {
        if (wasOutside == "1") {
            options.setVolatileOption("is_outside_hours", "0");
            redeployPolicies(context);
        }
        return;
    }
    const time_t now = m_clock ? m_clock() : time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    const uint32_t current = static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    const uint32_t weekday = static_cast<uint32_t>(local.tm_wday);
    WorkHours hours = m_hours;
    if (!hours) {
        KvxDlpAppServices* services = &context->appServices;
        hours = [services](uint32_t day, uint32_t& start, uint32_t& end) {
            return services->getTimePolicyHours(day, start, end);
        };
    }
    const int inside = insideWorkHours(hours, weekday, current);
    if (inside < 0) return;
    uint32_t start = 0, end = 0;
    hours(weekday, start, end);
    KVX_LOG_DEBUG("Current time is: %u, day '%d', startTime: %u, endTime: %u", current, static_cast<int>(weekday),
                  start, end);
    bool redeploy = false;
    if (!inside) {
        options.setVolatileOption("is_outside_hours", "1");
        if (wasOutside != "1") {
            KVX_LOG_DEBUG("Outside hours policy is not applied, redeployPolicies should be true");
            redeploy = true;
        }
    } else if (wasOutside == "1") {
        KVX_LOG_DEBUG("Outside hours should not be applied, set is_outside_hours=0");
        options.setVolatileOption("is_outside_hours", "0");
        redeploy = true;
    }
    if (volatileOption(options, "outside_hours_changed") == "1") {
        KVX_LOG_DEBUG("OutsideHoursChanged is true, redeployPolicies should be true");
        redeploy = true;
    }
    if (redeploy) {
        redeployPolicies(context);
        KVX_LOG_DEBUG("Redeploy policies, set outside_hours_changed=0");
        options.setVolatileOption("outside_hours_changed", "0");
    }
}

void DeviceStatusChecker::outsideNetworkStatusCheck(KvxContext* context) {
    OptionsStore& options = context->optionsStore;
    const std::string networks = option(options, "use_outside_network_policies");
    if (!m_outsideNetwork && networks.empty()) return;
    const bool inside = networks.empty() || isInsideNetworkLocation(networks.c_str());
    if (!inside && !m_outsideNetwork) {
        KVX_LOG_INFO("setting outside network mode");
        options.setVolatileOption("is_outside_network", "1");
        m_outsideNetwork = true;
        redeployPolicies(context);
    } else if (inside && m_outsideNetwork) {
        if (volatileOption(options, "is_outside_network", "0") != "0") {
            KVX_LOG_INFO("reverting to normal mode from outside network mode");
            options.setVolatileOption("is_outside_network", "0");
            redeployPolicies(context);
        }
        m_outsideNetwork = false;
    }
}

void DeviceStatusChecker::checkRemovableSize(OptionsStore& options) {
    struct stat status;
    const bool existed = lstat(m_recoveryFolder.c_str(), &status) == 0;
    if (!RecoveryQuota::makeRootOnlyFolder(m_recoveryFolder)) return;
    // A folder just made holds nothing yet; the quota waits for its next turn.
    if (!existed) return;
    RecoveryQuota::applyRecoveryQuota(m_recoveryFolder, RecoveryQuota::limitFromOptions(options),
                                      RecoveryQuota::retentionFromOptions(options));
}

void DeviceStatusChecker::checkConsoleUser(KvxContext* context) {
    std::string name;
    uint32_t uid = 0;
    if (!GetConsoleUser(&name, &uid, nullptr)) return;
    const uint32_t last = m_lastConsoleUid.load();
    if (uid == last) return;
    KVX_LOG_INFO("Logged user changed from: %d to %d", static_cast<int>(last), static_cast<int>(uid));
    m_lastConsoleUid.store(uid);
    KvxDevice device;
    context->eventsLog.addEvent(LogEvent(23, &device, nullptr));
    if (isUserInGroup(uid, kInputGroup)) return;
    const std::vector<std::string> argv = {kUsermod, "-a", "-G", kInputGroup, "--", name};
    KVX_LOG_DEBUG("ADD USER TO INPUT GROUP %s", name.c_str());
    run(argv);
}

// Counts one nominal cycle into `elapsedMs`; true, and the count starts
// again, once `periodMs` is reached.
static bool due(uint32_t& elapsedMs, uint32_t periodMs) {
    elapsedMs += DeviceStatusChecker::kNominalCycleMs;
    if (elapsedMs < periodMs) return false;
    elapsedMs = 0;
    return true;
}

DeviceStatusChecker::Cycle::Cycle(DeviceStatusChecker& checker, KvxContext* context)
    : m_checker(checker),
      m_context(context),
      m_printers(new CupsController()),
      m_printerEvent(new DeviceListEvent(context->devicesList, context->eventsLog)),
      m_interfaces(new InterfaceDetection()) {}

DeviceStatusChecker::Cycle::~Cycle() = default;

bool DeviceStatusChecker::Cycle::bluetoothOff() {
    RightsList& rights = m_context->rightsList;
    return !(m_checker.right(rights, kBluetoothDevicesType) == 1 && m_checker.right(rights, kBluetoothType) == 1);
}

void DeviceStatusChecker::Cycle::webcam() {
    const int off = m_checker.right(m_context->rightsList, kWebcamType) != 1 ? 1 : 0;
    // Again only when the wanted state changed or the last try failed.
    if (off == m_webcamOff && m_webcamOk) return;
    m_webcamOff = off;
    m_webcamOk = m_checker.switchOnOffWebcamDriver(off != 0);
}

void DeviceStatusChecker::Cycle::start() {
    m_bluetoothWasOff = bluetoothOff();
    m_checker.switchOnOffBluetooth(m_bluetoothWasOff);
    webcam();
    m_checker.initWiFiControl(&m_context->rightsList);
    // The log is kept in bounds from the start.
    EventLogUtil::pruneLogsSize(m_context->database, m_context->optionsStore);
}

bool DeviceStatusChecker::Cycle::run(int interfaceWaitMs) {
    KvxContext* context = m_context;
    RightsList& rights = context->rightsList;
    const bool off = bluetoothOff();
    if (off != m_bluetoothWasOff) m_checker.switchOnOffBluetooth(off);
    m_bluetoothWasOff = off;
    webcam();

    if (m_interfaces->waitForEventMs(interfaceWaitMs, &m_checker.m_stopRequested)) {
        KVX_LOG_DEBUG("A new network interface was added.");
        NetdlpEventQueue* queue = context->netdlpEventQueue.load();
        if (queue) queue->post(NetdlpEventData(NetdlpEventData::NetworkInterfacesChangeEvent));
    }
    if (m_checker.m_stopRequested.load()) return false;

    if (m_checker.right(rights, kUsbModemType) == 0) m_checker.m_usbModem.BlockAllUsbModems();

    m_passwordsMs += kNominalCycleMs;
    if (m_passwordsMs >= kPoliciesMs && rights.hasOfflinePasswords()) {
        rights.callPeriodicProcForOTP();
        m_passwordsMs = 0;
    }
    if (due(m_quotaMs, kSlowMs)) m_checker.checkRemovableSize(context->optionsStore);
    if (due(m_pruneMs, kSlowMs)) EventLogUtil::pruneLogsSize(context->database, context->optionsStore);
    if (due(m_policiesMs, kPoliciesMs)) {
        m_checker.checkOutsideHoursPolicies(context);
        m_checker.outsideNetworkStatusCheck(context);
    }

    m_checker.checkConsoleUser(context);

    std::vector<std::string> texts;
    m_printers->applyPrinterRights(rights, context->optionsStore, texts);
    m_printerEvent->setRefresh(&texts, kPrinterTypes, 2);
    DevicesList::onDeviceListChanged(*m_printerEvent);
    context->eventsLog.UpdateWhiteList();
    return true;
}

int DeviceStatusChecker::doCheck(KvxContext* context) {
    if (geteuid() != 0) KVX_LOG_WARN("Device checker thread is not running as root! Some functions are disabled.");
    KVX_LOG_INFO("Device status checker running");
    uint32_t unit = m_unitMs;
    if (unit == 0) {
        const int option = context->optionsStore.getOptionInt("time_unit_ms", 1000);
        unit = option < 1 || option > 1000 ? 1000 : static_cast<uint32_t>(option);
    }
    const uint32_t cycleMs = kCycleUnits * unit;
    const int interfaceWaitMs = static_cast<int>(kInterfaceWaitUnits * unit);

    m_wifi.StartMonitoring();
    m_bluetooth.StartMonitoring();
    {
        Cycle cycle(*this, context);
        cycle.start();
        while (!m_stopRequested.load()) {
            if (m_stopEvent.Wait(cycleMs) && m_stopRequested.load()) break;
            if (!cycle.run(interfaceWaitMs)) break;
        }
        m_wifi.StopMonitoring();
        m_bluetooth.StopMonitoring();
        KVX_LOG_INFO("Device status checker exiting");
    }
    return 0;
}

}  // namespace kvx
