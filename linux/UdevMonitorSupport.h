#pragma once
// What MtpMon and VideoCaptureMonitor share: the udev event loop of their
// thread, property and id helpers, enumeration walking and the one-byte
// sysfs writes that cut a device off. Log lines carry the caller's source
// file and operation, so they read as the monitor's own.

#include <libudev.h>

#include <QDBusError>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "util/Logger.h"

namespace udev_support {

struct DeviceUnref {
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
struct EnumerateUnref {
    void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
};
struct UdevUnref {
    void operator()(udev* context) const { udev_unref(context); }
};
typedef std::unique_ptr<udev_device, DeviceUnref> DevicePtr;
typedef std::unique_ptr<udev_enumerate, EnumerateUnref> EnumeratePtr;
typedef std::unique_ptr<udev, UdevUnref> UdevPtr;

// Where a log line is attributed: the monitor's source file and operation.
struct Origin {
    const char* file;
    const char* function;
};

void logAt(const Origin& origin, uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The thread body: a netlink monitor of "udev" events filtered to subsystem
// (and devtype when not null) on its own udev context, polled every 250 ms
// until stop is set or a step fails; each received device goes to handle.
// `listening` runs once the monitor receives events.
void runMonitorLoop(const char* file, const char* subsystem, const char* devtype, const std::atomic<bool>& stop,
                    const std::function<void(udev_device*)>& handle, const std::function<void()>& listening);

// The property's value, or null when missing.
inline const char* propertyValue(udev_device* device, const char* name) {
    return udev_device_get_property_value(device, name);
}

// The action of a received device when it is "add", "change" or "remove",
// with its sysPath; otherwise Action::None after the monitor's log line
// ("action not available", "unhandled action %s", or noPathLine).
enum class Action { None, Add, Change, Remove };
Action eventAction(udev_device* device, const Origin& origin, const char* noPathLine, const char*& sysPath);

// True when the device carries the given ids: vid and pid (0: any) as four
// hexadecimal digits in ID_VENDOR_ID / ID_MODEL_ID, serial (empty: any)
// exactly in serialProperty.
bool hasIds(udev_device* device, uint32_t vid, uint32_t pid, const QByteArray& serial, const char* serialProperty);

// Hexadecimal id text to a number as QString::toInt(base 16) reads it; the
// value is stored (0 when not a number) and ok tells whether it was one.
uint32_t hexId(const char* text, bool& ok);
// The id as udev writes it: four lower-case hexadecimal digits.
QString idText(uint32_t id);

// Names of the entries of a scanned enumeration, in order; an entry without
// a name logs "udev_list_entry_get_name() failed" and is left out.
QStringList entryNames(udev_enumerate* enumerate, const Origin& origin);

// Opens file write-only|append|truncate and writes one byte. On failure
// errorText holds the file's error text and opened whether it was opened.
bool writeByte(const QString& file, char byte, bool& opened, QString& errorText);
// Opens file the same way and closes it without writing.
bool openForWrite(const QString& file, QString& errorText);

// The udev context a monitor shares among its callers, with the last error.
// Every use of the context holds the lock; the last error has its own.
class MonitorState {
public:
    explicit MonitorState(const char* file);
    ~MonitorState() { uninitialize(); }
    MonitorState(const MonitorState&) = delete;
    MonitorState& operator=(const MonitorState&) = delete;

    // Makes the context unless it exists ("udev_new() failed" on failure).
    bool initialize();
    void uninitialize();

    QDBusError lastError() const;
    void setLastError(const QDBusError& error);
    void setInternalError();

    // Starts thread unless it runs, clearing stop, and returns once the
    // thread called settle (its monitor receives events, or it gave up), so
    // no event after the start is missed; "not initialized" without a
    // context.
    bool start(QThread& thread, std::atomic<bool>& stop);
    // The thread's monitor receives events, or the thread ends.
    void settle();
    // Sets stop and waits for a running thread, logging the two lines as
    // written by function.
    void stop(QThread& thread, std::atomic<bool>& stop, const char* function, const char* waitingLine,
              const char* stoppedLine);

    // Runs use with the context (possibly null) under the lock.
    template <typename Use>
    auto withContext(Use use) -> decltype(use(static_cast<udev*>(nullptr))) {
        std::lock_guard<std::mutex> lock(udevLock_);
        return use(udev_);
    }
    // Opens the udev device of sysPath and runs read on it under the lock.
    bool withDevice(const QString& sysPath, const char* function, const std::function<bool(udev_device*)>& read);
    // A hexadecimal id property: the number is stored even when the text is
    // none (0); false with convertFormat logged then.
    bool readId(const QString& sysPath, const char* function, const char* name, const char* convertFormat,
                uint32_t& value);
    bool readText(const QString& sysPath, const char* function, const char* name, QString& value);
    // The value of a property that must be there; null after the line
    // "no NAME property" and the internal error.
    const char* requiredProperty(udev_device* device, const char* function, const char* name);

    const char* file() const { return file_; }

private:
    const char* file_;
    std::mutex udevLock_;
    udev* udev_ = nullptr;
    mutable std::mutex errorLock_;
    QDBusError lastError_;
    std::mutex settleLock_;
    std::condition_variable settled_;
    bool starting_ = false;
};

}  // namespace udev_support
