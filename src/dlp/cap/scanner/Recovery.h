#pragma once
// Moving a blocked file off removable media into the recovery folder. The
// content is read through the access's descriptor (no fanotify event) and
// emptied through a reopen of it (the daemon's own events) that never waits
// on a lease; the copy is made without following links, readable by root
// alone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/FileUtils.h"

namespace cf {

class EmptyingRetries;

constexpr const char* kRecoveryRoot = "/home/shared/KVX/RecoveredFiles";
constexpr const char* kRemovableDevicesFolder = "/RemovableDevices";

// Copies the file behind `fd` into `folder` (made root-only when missing)
// under the base name of `path`, "-<n>" before its extension when the name
// is taken, and keeps the times. Once the copy is whole, empties the file
// behind `fd` (whatever its names) and removes `path`, reached without
// following a link, when it still names that file; any name left is logged
// and the copy is kept. The recovered path, or empty when no copy was made
// (logged; the source then stays whole). A lease on the file never makes
// it wait: a file that a lease keeps from being emptied now is handed to
// `retries` (logged as not emptied when there is none), its name removed
// all the same. `copy`, when given, gets the identity of the copy made.
std::string recoverFile(int fd, const std::string& path, const std::string& folder, EmptyingRetries* retries = nullptr,
                        FileUtil::FileIdentity* copy = nullptr);

// The emptyings of recovered files that a user's lease put off, retried on a
// thread of their own every `period` (the kernel breaks the lease from the
// first attempt and drops one not given back after its lease-break time)
// until each file is emptied or fails otherwise; each end is logged. Each
// one holds a duplicate of the scanned descriptor: past `cap` of them a new
// one is logged and dropped. The thread starts with the first one.
class EmptyingRetries {
public:
    static constexpr size_t kDefaultCap = 64;

    explicit EmptyingRetries(std::chrono::milliseconds period = std::chrono::seconds(1), size_t cap = kDefaultCap);
    // stop().
    ~EmptyingRetries();
    EmptyingRetries(const EmptyingRetries&) = delete;
    EmptyingRetries& operator=(const EmptyingRetries&) = delete;

    // Keeps a duplicate of `fd`, the scanned file of `path`, to be emptied;
    // false when it was not kept: past the cap (logged), once stopped, or
    // with no descriptor to spare.
    bool add(int fd, const std::string& path);
    // Any thread: ends the retries without waiting for a period; those left
    // are tried once more, then logged and dropped. Later adds are refused.
    void stop();

private:
    struct Pending {
        int fd;
        std::string path;
    };
    void run();

    const std::chrono::milliseconds m_period;
    const size_t m_cap;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Pending> m_pending;
    size_t m_trying = 0;  // taken out of m_pending by the thread
    bool m_stopping = false;
    std::thread m_thread;
};

// Writes the content behind `fd` (pread: its offset stays) to `destination`,
// created 0600 or truncated, never through a link. False on failure, errno
// set, and no partial copy is left at `destination`.
bool copyFromDescriptor(int fd, const std::string& destination);

}  // namespace cf
