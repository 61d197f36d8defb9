#pragma once
// What the parts of FilesystemMonitor share (FilesystemMonitor.cpp: marks,
// paths and the reader; FilesystemMonitorQueue.cpp: held events and their
// decisions; FilesystemMonitorAnswers.cpp: remembered answers). Not for use
// outside the monitor.

#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>

#include "linux/FilesystemMonitor.h"

namespace kvx {
namespace fsmon {

constexpr uint64_t kPermissionBits = FAN_OPEN_PERM | FAN_ACCESS_PERM;  // 0x30000
constexpr uint64_t kAskedOpens = FAN_OPEN_PERM;

// A hidden entry directly inside a home folder, or anything below one.
inline bool isHiddenHomeEntry(const std::string& path) {
    if (path.size() < 8 || path.compare(0, 6, "/home/") != 0) return false;
    const size_t slash = path.find('/', 6);
    return slash != std::string::npos && slash + 1 < path.size() && path[slash + 1] == '.';
}

// Reads what `fd` holds now, `Size` bytes at a time, until it is empty or
// `more()` turns false, and hands each whole record and where it starts to
// `handle`. The record is copied: one with handles and names need not end on
// an aligned length.
template <size_t Size, typename More, typename Handle>
void readRecords(int fd, More more, Handle handle) {
    char buffer[Size];
    while (more()) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size_t left = static_cast<size_t>(n);
        const char* p = buffer;
        while (left >= FAN_EVENT_METADATA_LEN) {
            struct fanotify_event_metadata metadata;
            memcpy(&metadata, p, sizeof(metadata));
            if (metadata.event_len < FAN_EVENT_METADATA_LEN || metadata.event_len > left) break;
            handle(metadata, p);
            p += metadata.event_len;
            left -= metadata.event_len;
        }
    }
}

}  // namespace fsmon

// One event handed to the workers. `queued`, `answered` and `position` are
// guarded by the monitor's queue mutex.
struct FilesystemMonitor::HeldEvent {
    int fd = -1;
    int pid = 0;
    int64_t uid = -1;       // real uid of the accessing process, -1 unknown
    uint64_t sequence = 0;  // handed over after every lower one
    uint64_t mask = 0;
    bool permission = false;
    std::string path;
    std::string process;
    std::chrono::steady_clock::time_point taken;
    std::chrono::steady_clock::time_point deadline;
    bool queued = true;
    bool answered = false;
    std::list<EventPtr>::iterator position;
    std::atomic<uint32_t> fallback{0};  // 0: not chosen by the decision
    // Taken by the deciding worker before the decision.
    uint64_t generation = 0;
    uint64_t flushes = 0;  // when its answer was marked
    std::string fsid;      // of its followed file system, once marked
    uint64_t changes = 0;  // rename and link reports handled before its path was read
    bool beforeKnown = false;
    struct stat before {};
    bool remember = false;
};

}  // namespace kvx
