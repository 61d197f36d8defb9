#pragma once
// The fanotify access monitor. Stand-in until the monitors are written: it
// starts no thread and watches nothing.

#include <string>

namespace kvx {

class FilesystemMonitor {
public:
    FilesystemMonitor() = default;
    virtual ~FilesystemMonitor() = default;
    FilesystemMonitor(const FilesystemMonitor&) = delete;
    FilesystemMonitor& operator=(const FilesystemMonitor&) = delete;

    void Start() {}
    void AddPath(const std::string& mountPath, int removable) {}
    void AddFixedPaths() {}
    // Asks the monitor's thread to leave its loop; Wait() joins it.
    void RequestStop() {}
    void Wait() {}
};

}  // namespace kvx
