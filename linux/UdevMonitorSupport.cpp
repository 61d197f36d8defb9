#include "linux/UdevMonitorSupport.h"

#include <poll.h>

#include <QFile>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace udev_support {

void logAt(const Origin& origin, uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Logger::instance()->writeLine(level, origin.file, 0, origin.function, format, args);
    va_end(args);
}

void runMonitorLoop(const char* file, const char* subsystem, const char* devtype, const std::atomic<bool>& stop,
                    const std::function<void(udev_device*)>& handle, const std::function<void()>& listening) {
    const Origin origin{file, "run"};
    // The thread's own context: no other thread touches it.
    UdevPtr context(udev_new());
    if (!context) {
        logAt(origin, LOG_LEVEL_ERROR, "udev_new() failed");
        return;
    }
    std::unique_ptr<udev_monitor, decltype(&udev_monitor_unref)> monitor(
        udev_monitor_new_from_netlink(context.get(), "udev"), &udev_monitor_unref);
    if (!monitor) {
        logAt(origin, LOG_LEVEL_ERROR, "udev_monitor_new_from_netlink() failed");
        return;
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), subsystem, devtype) < 0) {
        logAt(origin, LOG_LEVEL_ERROR, "udev_monitor_filter_add_match_subsystem_devtype() failed");
        return;
    }
    if (udev_monitor_enable_receiving(monitor.get()) < 0) {
        logAt(origin, LOG_LEVEL_ERROR, "udev_monitor_enable_receiving() failed");
        return;
    }
    listening();
    pollfd pfd{udev_monitor_get_fd(monitor.get()), POLLIN, 0};
    while (!stop.load()) {
        pfd.revents = 0;
        const int ready = poll(&pfd, 1, 250);
        if (ready < 0) {
            if (errno == EINTR) continue;
            logAt(origin, LOG_LEVEL_ERROR, "failed to poll() pUDevMonitor_ fd; errno: %d", errno);
            return;
        }
        if (stop.load()) return;
        if (ready == 0 || !(pfd.revents & POLLIN)) continue;
        DevicePtr device(udev_monitor_receive_device(monitor.get()));
        if (!device) {
            logAt(origin, LOG_LEVEL_WARN, "udev_monitor_receive_device() failed");
            continue;
        }
        handle(device.get());
    }
}

Action eventAction(udev_device* device, const Origin& origin, const char* noPathLine, const char*& sysPath) {
    const char* action = udev_device_get_action(device);
    if (!action) {
        logAt(origin, LOG_LEVEL_ERROR, "action not available");
        return Action::None;
    }
    Action result = Action::None;
    if (strcmp(action, "add") == 0) {
        result = Action::Add;
    } else if (strcmp(action, "change") == 0) {
        result = Action::Change;
    } else if (strcmp(action, "remove") == 0) {
        result = Action::Remove;
    } else {
        logAt(origin, LOG_LEVEL_ERROR, "unhandled action %s", action);
        return Action::None;
    }
    sysPath = udev_device_get_syspath(device);
    if (!sysPath) {
        logAt(origin, LOG_LEVEL_DEBUG, "%s", noPathLine);
        return Action::None;
    }
    return result;
}

bool hasIds(udev_device* device, uint32_t vid, uint32_t pid, const QByteArray& serial, const char* serialProperty) {
    const char* vendorId = propertyValue(device, "ID_VENDOR_ID");
    const char* modelId = propertyValue(device, "ID_MODEL_ID");
    const char* serialValue = propertyValue(device, serialProperty);
    if (vid != 0 && (!vendorId || idText(vid) != QLatin1String(vendorId))) return false;
    if (pid != 0 && (!modelId || idText(pid) != QLatin1String(modelId))) return false;
    return serial.isEmpty() || (serialValue && serial == serialValue);
}

uint32_t hexId(const char* text, bool& ok) {
    return static_cast<uint32_t>(QString::fromUtf8(text).toInt(&ok, 16));
}

QString idText(uint32_t id) {
    return QString::asprintf("%04x", id);
}

QStringList entryNames(udev_enumerate* enumerate, const Origin& origin) {
    QStringList names;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        const char* name = udev_list_entry_get_name(entry);
        if (!name || !*name) {
            logAt(origin, LOG_LEVEL_ERROR, "udev_list_entry_get_name() failed");
            continue;
        }
        logAt(origin, LOG_LEVEL_DEBUG, "pUDevListEntryName: %s", name);
        names.append(QString::fromUtf8(name));
    }
    return names;
}

bool writeByte(const QString& file, char byte, bool& opened, QString& errorText) {
    QFile out(file);
    opened = out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Truncate);
    if (!opened) {
        errorText = out.errorString();
        return false;
    }
    if (out.write(&byte, 1) != 1 || !out.flush()) {
        errorText = out.errorString();
        return false;
    }
    out.close();
    return true;
}

bool openForWrite(const QString& file, QString& errorText) {
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Truncate)) {
        errorText = out.errorString();
        return false;
    }
    out.close();
    return true;
}

MonitorState::MonitorState(const char* file)
    : file_(file), lastError_(QDBusError::NoError, QStringLiteral("no error")) {}

bool MonitorState::initialize() {
    std::lock_guard<std::mutex> lock(udevLock_);
    if (udev_) return true;
    udev_ = udev_new();
    if (!udev_) {
        logAt({file_, "Initialize"}, LOG_LEVEL_ERROR, "udev_new() failed");
        setInternalError();
        return false;
    }
    return true;
}

void MonitorState::uninitialize() {
    std::lock_guard<std::mutex> lock(udevLock_);
    if (udev_) udev_unref(udev_);
    udev_ = nullptr;
}

QDBusError MonitorState::lastError() const {
    std::lock_guard<std::mutex> lock(errorLock_);
    return lastError_;
}

void MonitorState::setLastError(const QDBusError& error) {
    std::lock_guard<std::mutex> lock(errorLock_);
    lastError_ = error;
}

void MonitorState::setInternalError() {
    setLastError(QDBusError(QDBusError::InternalError, QStringLiteral("internal error")));
}

bool MonitorState::start(QThread& thread, std::atomic<bool>& stop) {
    if (!withContext([](udev* context) { return context != nullptr; })) {
        logAt({file_, "Start"}, LOG_LEVEL_ERROR, "not initialized");
        setLastError(QDBusError(QDBusError::Other, QStringLiteral("not initialized")));
        return false;
    }
    if (thread.isRunning()) return true;
    stop.store(false);
    std::unique_lock<std::mutex> lock(settleLock_);
    starting_ = true;
    thread.start(QThread::InheritPriority);
    settled_.wait(lock, [this] { return !starting_; });
    return true;
}

void MonitorState::settle() {
    std::lock_guard<std::mutex> lock(settleLock_);
    starting_ = false;
    settled_.notify_all();
}

void MonitorState::stop(QThread& thread, std::atomic<bool>& stop, const char* function, const char* waitingLine,
                        const char* stoppedLine) {
    if (!thread.isRunning()) return;
    stop.store(true);
    logAt({file_, function}, LOG_LEVEL_INFO, "%s", waitingLine);
    thread.wait();
    logAt({file_, function}, LOG_LEVEL_INFO, "%s", stoppedLine);
}

bool MonitorState::withDevice(const QString& sysPath, const char* function,
                              const std::function<bool(udev_device*)>& read) {
    const QByteArray name = sysPath.toUtf8();
    std::lock_guard<std::mutex> lock(udevLock_);
    DevicePtr device(udev_ ? udev_device_new_from_syspath(udev_, name.constData()) : nullptr);
    if (!device) {
        logAt({file_, function}, LOG_LEVEL_ERROR, "udev_device_new_from_syspath() failed for %s", name.constData());
        setInternalError();
        return false;
    }
    return read(device.get());
}

const char* MonitorState::requiredProperty(udev_device* device, const char* function, const char* name) {
    const char* text = propertyValue(device, name);
    if (!text) {
        logAt({file_, function}, LOG_LEVEL_ERROR, "no %s property", name);
        setInternalError();
    }
    return text;
}

bool MonitorState::readId(const QString& sysPath, const char* function, const char* name, const char* convertFormat,
                          uint32_t& value) {
    return withDevice(sysPath, function, [&](udev_device* device) {
        const char* text = requiredProperty(device, function, name);
        if (!text) return false;
        bool ok = false;
        value = hexId(text, ok);
        if (!ok) {
            logAt({file_, function}, LOG_LEVEL_ERROR, convertFormat, text);
            setInternalError();
        }
        return ok;
    });
}

bool MonitorState::readText(const QString& sysPath, const char* function, const char* name, QString& value) {
    return withDevice(sysPath, function, [&](udev_device* device) {
        const char* text = requiredProperty(device, function, name);
        if (!text) return false;
        value = QString::fromUtf8(text);
        return true;
    });
}

}  // namespace udev_support
