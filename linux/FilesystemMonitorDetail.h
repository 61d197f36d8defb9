#pragma once
// What the parts of FilesystemMonitor share (FilesystemMonitor.cpp: marks,
// paths and the reader; FilesystemMonitorQueue.cpp: held events and their
// decisions; FilesystemMonitorAnswers.cpp: remembered answers;
// FilesystemMonitorWrites.cpp: written files and the rescan;
// FilesystemMonitorWalks.cpp: walks for lost changes;
// FilesystemMonitorLeases.cpp: opens that break a lease). Not for use
// outside the monitor.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "linux/FilesystemMonitor.h"

namespace kvx {
namespace fsmon {

constexpr uint64_t kPermissionBits = FAN_OPEN_PERM | FAN_ACCESS_PERM;  // 0x30000
// A followed file's key: its device, then one of these, then its handle
// (type and bytes) or its inode number.
constexpr char kHandleKey = 'h';
constexpr char kInodeKey = 'i';
constexpr size_t kKeyKindAt = sizeof(dev_t);

// The handle of `name` in `dir` (with AT_EMPTY_PATH, "": `dir` itself) as
// its type, then its bytes; "" where the file system gives none.
inline std::string handleBytes(int dir, const char* name, int flags) {
    struct {
        struct file_handle handle;
        unsigned char bytes[MAX_HANDLE_SZ];
    } h;
    h.handle.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (name_to_handle_at(dir, name, &h.handle, &mountId, flags) != 0) return std::string();
    std::string bytes(reinterpret_cast<const char*>(&h.handle.handle_type), sizeof(h.handle.handle_type));
    bytes.append(reinterpret_cast<const char*>(h.handle.f_handle), h.handle.handle_bytes);
    return bytes;
}

// A followed file's key from its device and its handle, or its inode
// number where `handle` is "".
inline std::string writerKeyOf(dev_t device, ino_t inode, const std::string& handle) {
    std::string key(reinterpret_cast<const char*>(&device), sizeof(device));
    if (!handle.empty()) {
        key += kHandleKey;
        key += handle;
    } else {
        key += kInodeKey;
        key.append(reinterpret_cast<const char*>(&inode), sizeof(inode));
    }
    return key;
}

// A hidden entry directly inside a home folder, or anything below one.
inline bool isHiddenHomeEntry(const std::string& path) {
    if (path.size() < 8 || path.compare(0, 6, "/home/") != 0) return false;
    const size_t slash = path.find('/', 6);
    return slash != std::string::npos && slash + 1 < path.size() && path[slash + 1] == '.';
}

// Opens, on the file system of `mountFd`, the file whose handle `key` holds
// from `at` on: its type, then its bytes.
inline int openHandleInKey(int mountFd, const std::string& key, size_t at, int flags) {
    if (key.size() <= at + sizeof(int32_t)) {
        errno = EINVAL;
        return -1;
    }
    const size_t size = key.size() - at - sizeof(int32_t);
    std::vector<char> buffer(sizeof(struct file_handle) + size);
    auto* handle = reinterpret_cast<struct file_handle*>(buffer.data());
    handle->handle_bytes = static_cast<unsigned int>(size);
    int32_t type = 0;
    memcpy(&type, key.data() + at, sizeof(type));
    handle->handle_type = type;
    memcpy(handle->f_handle, key.data() + at + sizeof(type), size);
    return open_by_handle_at(mountFd, handle, flags);
}

// fanotify_mark on `fd`'s object; one opened with O_PATH is named through
// its /proc link.
inline int markObject(int group, unsigned int flags, uint64_t mask, int fd) {
    if (fanotify_mark(group, flags, mask, fd, nullptr) == 0) return 0;
    if (errno != EBADF) return -1;
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    return fanotify_mark(group, flags, mask, AT_FDCWD, link);
}

// Some process may hold `fd`'s file open for writing, or have it mapped
// writable (the mapping keeps its open file): the kernel refuses a read
// lease then. Without leases (no CAP_LEASE, a file system without them) it
// may too. The lease is given back at once; a write open breaking it
// meanwhile signals the owner, SIGURG (ignored) instead of SIGIO (fatal).
inline bool mayBeWritten(int fd) {
    if (fcntl(fd, F_SETSIG, SIGURG) != 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return true;
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return false;
}

// The real uid of process `pid` (the first "Uid:" field of its status; the
// name before it is written escaped, so it holds no line feed), -1 when
// unknown.
inline int64_t realUidOf(int pid) {
    char name[64];
    snprintf(name, sizeof(name), "/proc/%d/status", pid);
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* field = strstr(text, "\nUid:");
    if (!field) return -1;
    field += 5;
    char* end = nullptr;
    const long long uid = strtoll(field, &end, 10);
    return end != field && uid >= 0 && uid <= UINT32_MAX ? uid : -1;
}

// Reads what `fd` holds now, `Size` bytes at a time, until it is empty or
// `more()` turns false, and hands each whole record and where it starts to
// `handle`. The record is copied: one with handles and names need not end on
// an aligned length. True when the last read found nothing to read.
template <size_t Size, typename More, typename Handle>
bool readRecords(int fd, More more, Handle handle) {
    char buffer[Size];
    while (more()) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 && errno == EAGAIN;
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
    return false;
}

// Reads `fd` one record at a time, each after a poll that finds one
// waiting, while `more()`, and hands each to `handle`. A read that then finds
// none lost its record (the kernel could not open its file and dropped it):
// `lost()`. For plain records (no information records) only.
template <typename More, typename Handle, typename Lost>
void readEachRecord(int fd, More more, Handle handle, Lost lost) {
    struct pollfd waiting = {fd, POLLIN, 0};
    while (more()) {
        const int ready = poll(&waiting, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (waiting.revents & POLLIN) == 0) break;
        struct fanotify_event_metadata metadata;
        const ssize_t n = read(fd, &metadata, sizeof(metadata));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            lost();
        } else if (n == static_cast<ssize_t>(FAN_EVENT_METADATA_LEN) && metadata.event_len == FAN_EVENT_METADATA_LEN) {
            handle(metadata, reinterpret_cast<const char*>(&metadata));
        } else {
            break;
        }
    }
}

}  // namespace fsmon

// One lease slot: its own permission group, whose events open their files
// waiting for a lease's break, the thread that opens and the one that
// answers.
struct FilesystemMonitor::LeaseSlot {
    int group = -1;
    std::thread opener;
    std::thread answerer;
    std::atomic<bool> openerDone{false};
    std::atomic<bool> answererDone{false};
    bool busy = false;  // leasesMutex_
};

// One event handed to the workers. `queued`, `answered` and `position` are
// guarded by the monitor's queue mutex.
struct FilesystemMonitor::HeldEvent {
    int fd = -1;
    int pid = 0;
    int64_t uid = -1;       // real uid of the accessing process, -1 unknown
    int64_t share = -1;     // the user whose queue it waits in
    uint64_t sequence = 0;  // handed over after every lower one
    uint64_t mask = 0;
    bool permission = false;
    std::string path;
    std::string process;
    std::chrono::steady_clock::time_point taken;
    std::chrono::steady_clock::time_point deadline;
    bool queued = true;  // in a queue, or waiting for a writer
    bool answered = false;
    bool rescan = false;  // a rescan's decision of a written file
    std::string heldBy;   // the writer's key an empty file's open waits for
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
    WriterMark closing;  // of a close-after-write
};

}  // namespace kvx
