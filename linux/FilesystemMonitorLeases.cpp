// The lease slots of FilesystemMonitor: files a user's lease keeps from the
// rescan, opened so that the kernel ends the lease within its break time.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "linux/FilesystemMonitor.h"
#include "linux/FilesystemMonitorDetail.h"
#include "util/FileUtils.h"
#include "util/Logger.h"

namespace kvx {

using namespace fsmon;

namespace {

// Ends a slot's wait for a break at the stop: delivered to its threads only,
// its handler does nothing, so the wait fails with EINTR.
int wakeSignal() {
    return SIGRTMIN + 4;
}

void onWake(int) {}

void installWake() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = onWake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: the wait ends
        sigaction(wakeSignal(), &action, nullptr);
    });
}

void acceptWake() {
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, wakeSignal());
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
}

}  // namespace

void FilesystemMonitor::leaseOpen(const RescanTarget& target) {
    bool noSlot = false;
    {
        std::lock_guard<std::mutex> lock(leasesMutex_);
        if (stop_.load() || !leaseKeys_.insert(target.key).second) return;
        leaseWaiting_.push_back(target);
        const size_t free = std::count_if(leaseSlots_.begin(), leaseSlots_.end(),
                                          [](const std::unique_ptr<LeaseSlot>& slot) { return !slot->busy; });
        if (leaseWaiting_.size() > free && leaseSlots_.size() < kLeaseSlots) {
            // Above every other group: a process waiting in it (a class
            // above the access group's) holds the others' marks.
            auto slot = std::make_unique<LeaseSlot>();
            slot->group = fanotify_init(FAN_CLASS_PRE_CONTENT | FAN_NONBLOCK | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
            if (slot->group >= 0 && slot->group < std::max(fanotifyFd_, opensFd_)) {
                const int moved = fcntl(slot->group, F_DUPFD_CLOEXEC, std::max(fanotifyFd_, opensFd_) + 1);
                close(slot->group);
                slot->group = moved;
            }
            if (slot->group >= 0) {
                installWake();
                LeaseSlot* raw = slot.get();
                raw->opener = std::thread(&FilesystemMonitor::leaseSlotLoop, this, raw);
                raw->answerer = std::thread(&FilesystemMonitor::leaseAnswerLoop, this, raw);
                leaseSlots_.push_back(std::move(slot));
            } else {
                KVX_LOG_WARN("no group to open files held by a lease; errno: %d", errno);
            }
        }
        if (leaseSlots_.empty()) {
            // Tried again as any passing failure.
            leaseWaiting_.pop_back();
            leaseKeys_.erase(target.key);
            noSlot = true;
        }
    }
    if (noSlot) {
        std::lock_guard<std::mutex> lock(writersMutex_);
        retryLocked(target);
        return;
    }
    leasesCv_.notify_all();
}

void FilesystemMonitor::leaseSlotLoop(LeaseSlot* slot) {
    acceptWake();
    for (;;) {
        RescanTarget target;
        {
            std::unique_lock<std::mutex> lock(leasesMutex_);
            slot->busy = false;
            // The oldest file of a user with a slot to spare.
            auto next = leaseWaiting_.end();
            leasesCv_.wait(lock, [&] {
                if (stop_.load()) return true;
                next = std::find_if(leaseWaiting_.begin(), leaseWaiting_.end(), [&](const RescanTarget& waiting) {
                    const auto running = leaseRunning_.find(waiting.share);
                    return running == leaseRunning_.end() || running->second < kLeaseSlotsPerUser;
                });
                return next != leaseWaiting_.end();
            });
            if (stop_.load()) break;
            target = *next;
            leaseWaiting_.erase(next);
            slot->busy = true;
            ++leaseRunning_[target.share];
        }
        const int fd = openBreakingLease(*slot, target);
        const int error = errno;
        {
            std::lock_guard<std::mutex> lock(leasesMutex_);
            leaseKeys_.erase(target.key);
            const auto running = leaseRunning_.find(target.share);
            if (running != leaseRunning_.end() && --running->second == 0) leaseRunning_.erase(running);
        }
        leasesCv_.notify_all();
        if (fd >= 0) {
            {
                std::lock_guard<std::mutex> lock(queueMutex_);
                ++counters_.leaseOpens;
            }
            if (handRescan(fd, target) == Handed::kLeaving) break;
            continue;
        }
        if (stop_.load()) break;
        // Gone files are forgotten by the rescan; anything else is tried again.
        if (error != ENOENT && error != ESTALE)
            KVX_LOG_WARN("file held by a lease could not be opened, tried again in a second; errno: %d", error);
        std::lock_guard<std::mutex> lock(writersMutex_);
        if (target.followed || target.path.empty()) {
            retryLocked(target);
        } else {
            // Found by a walk by its name (the rescan cannot open an
            // unfollowed file without a handle): found again by a walk.
            dev_t device = 0;
            memcpy(&device, target.key.data(), std::min(target.key.size(), sizeof(device)));
            requestWalkLocked(device, target.ctime, "a changed file held by a lease could not be opened");
            walkRequests_[device].notBefore = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
    }
    slot->openerDone = true;
}

void FilesystemMonitor::leaseAnswerLoop(LeaseSlot* slot) {
    acceptWake();
    struct pollfd fds[2] = {{slot->group, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // At the stop, on until the slot's own open is answered.
    for (;;) {
        const bool stopping = stop_.load();
        if (stopping && slot->openerDone) break;
        if (poll(fds, stopping ? 1 : 2, stopping ? 10 : -1) < 0 && errno != EINTR) {
            KVX_LOG_ERROR("failed to poll() a lease slot; errno: %d", errno);
            break;
        }
        if ((fds[0].revents & POLLIN) == 0) continue;
        // One record a read: opening its file waits for the lease's break.
        struct fanotify_event_metadata metadata;
        if (read(slot->group, &metadata, sizeof(metadata)) != static_cast<ssize_t>(sizeof(metadata)) || metadata.fd < 0)
            continue;
        // Another process's open would be refused by the kernel while the
        // lease held: it is not asked here either.
        struct fanotify_response response;
        response.fd = metadata.fd;
        response.response = metadata.pid == ownPid_ ? FAN_ALLOW : FAN_DENY;
        if (metadata.pid != ownPid_)
            KVX_LOG_DEBUG("open by process %d of a file whose lease is being broken refused", metadata.pid);
        if (write(slot->group, &response, sizeof(response)) != static_cast<ssize_t>(sizeof(response)))
            KVX_LOG_WARN("Failed to WriteResponse (ignoring) errno: %d", errno);
        close(metadata.fd);
    }
    slot->answererDone = true;
}

int FilesystemMonitor::openBreakingLease(LeaseSlot& slot, const RescanTarget& target) {
    dev_t device = 0;
    memcpy(&device, target.key.data(), std::min(target.key.size(), sizeof(device)));
    std::string root;
    {
        std::lock_guard<std::recursive_mutex> lock(pathMutex_);
        for (const auto& mark : pathMarks_)
            if (mark.second.known && mark.second.device == device && (mark.second.mask & FAN_CLOSE_WRITE) != 0)
                root = mark.first;
    }
    if (root.empty()) {
        errno = ENOENT;
        return -1;
    }
    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (rootFd < 0 || fstat(rootFd, &st) != 0 || st.st_dev != device) {
        if (rootFd >= 0) close(rootFd);
        errno = ESTALE;
        return -1;
    }
    constexpr size_t kHandleAt = kKeyKindAt + 1;
    // As a path, by its handle or else by its name: neither asked nor
    // breaking anything.
    const bool byHandle = target.key.size() > kHandleAt && target.key[kKeyKindAt] == kHandleKey;
    ino_t inode = 0;
    const bool byName = !byHandle && !target.path.empty() && target.key.size() == kHandleAt + sizeof(inode) &&
                        target.key[kKeyKindAt] == kInodeKey;
    if (byName) memcpy(&inode, target.key.data() + kHandleAt, sizeof(inode));
    errno = ENOENT;
    const int pathFd = byHandle ? openHandleInKey(rootFd, target.key, kHandleAt, O_PATH | O_CLOEXEC)
                       : byName ? FileUtil::openNoLinks(target.path, O_PATH)
                                : -1;
    if (pathFd < 0 || fstat(pathFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != device ||
        (byName && st.st_ino != inode)) {
        const int error = pathFd < 0 ? errno : ENOENT;
        if (pathFd >= 0) close(pathFd);
        close(rootFd);
        errno = error;
        return -1;
    }
    bool marked = false;
    {
        std::lock_guard<std::mutex> lock(answersMutex_);
        // A remembered answer's opens are asked by the opens group, which
        // cannot open the file either.
        const std::string remembered = followedKeyLocked(pathFd, st.st_dev);
        if (!remembered.empty() && remembered_.count(remembered) != 0) unrememberLocked(pathFd, false, remembered);
        // The slot asks first: no open is missed by both groups.
        marked = markObject(slot.group, FAN_MARK_ADD, FAN_OPEN_PERM, pathFd) == 0 &&
                 markObject(fanotifyFd_, FAN_MARK_ADD | FAN_MARK_IGNORE, FAN_OPEN_PERM, pathFd) == 0;
    }
    int fd = -1;
    int error = errno;
    if (marked) {
        // Waits until the lease is given back or its break time has passed;
        // meanwhile no new write lease can be taken. By its name: the very
        // file the path descriptor holds.
        char link[64];
        snprintf(link, sizeof(link), "/proc/self/fd/%d", pathFd);
        fd = byHandle ? openHandleInKey(rootFd, target.key, kHandleAt, O_RDONLY | O_NOCTTY | O_CLOEXEC)
                      : open(link, O_RDONLY | O_NOCTTY | O_CLOEXEC);
        error = errno;
    }
    {
        std::lock_guard<std::mutex> lock(answersMutex_);
        if (markObject(fanotifyFd_, FAN_MARK_REMOVE | FAN_MARK_IGNORE, FAN_OPEN_PERM, pathFd) != 0 && errno != ENOENT)
            forgetLocked("a lease's open could not be asked again");
        markObject(slot.group, FAN_MARK_REMOVE, FAN_OPEN_PERM, pathFd);
    }
    close(pathFd);
    close(rootFd);
    struct stat opened;
    if (fd >= 0 && (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
                    opened.st_ino != st.st_ino)) {
        close(fd);
        fd = -1;
        error = ENOENT;
    }
    errno = error;
    return fd;
}

void FilesystemMonitor::stopLeaseSlots() {
    std::vector<std::unique_ptr<LeaseSlot>> ending;
    {
        std::lock_guard<std::mutex> lock(leasesMutex_);
        ending.swap(leaseSlots_);
        leaseWaiting_.clear();
        leaseKeys_.clear();
        leaseRunning_.clear();
    }
    leasesCv_.notify_all();
    for (;;) {
        bool running = false;
        for (const auto& slot : ending) {
            if (!slot->openerDone) {
                pthread_kill(slot->opener.native_handle(), wakeSignal());
                running = true;
            }
            if (!slot->answererDone) {
                pthread_kill(slot->answerer.native_handle(), wakeSignal());
                running = true;
            }
        }
        if (!running) break;
        // An open may wait for an answer of the groups, given at the stop.
        drainOpens();
        drainDescriptor(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const auto& slot : ending) {
        slot->opener.join();
        slot->answerer.join();
        close(slot->group);
    }
}

}  // namespace kvx
