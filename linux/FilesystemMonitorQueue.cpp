// The held events of FilesystemMonitor: the queues to the workers, the
// workers' decisions and the deadlines the reader keeps.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linux/FilesystemMonitor.h"
#include "linux/FilesystemMonitorDetail.h"
#include "util/Logger.h"

namespace kvx {

using namespace fsmon;

namespace {

const char* answerName(uint32_t response) {
    return response == FAN_DENY ? "deny" : "allow";
}

// The event the calling worker is deciding.
thread_local const void* t_currentMonitor = nullptr;
thread_local std::atomic<uint32_t>* t_currentFallback = nullptr;
thread_local int t_currentPid = 0;
thread_local bool* t_currentRemember = nullptr;

}  // namespace

uint32_t FilesystemMonitor::undecidedAnswer(const HeldEvent& event) {
    return UndecidedAnswer(event.path, event.process, event.uid) == FAN_DENY ? FAN_DENY : FAN_ALLOW;
}

void FilesystemMonitor::SetFallbackAnswer(uint32_t response) {
    if (t_currentMonitor != this || !t_currentFallback) return;
    if (response == FAN_ALLOW || response == FAN_DENY) t_currentFallback->store(response);
}

int FilesystemMonitor::CurrentEventPid() const {
    return t_currentMonitor == this ? t_currentPid : 0;
}

void FilesystemMonitor::RememberAnswer() {
    if (t_currentMonitor == this && t_currentRemember) *t_currentRemember = true;
}

void FilesystemMonitor::handOver(int fd, int pid, uint64_t mask, uint64_t changes, std::string path,
                                 std::string process, const WriterMark* closing) {
    auto event = std::make_shared<HeldEvent>();
    if (closing) event->closing = *closing;
    event->fd = fd;
    event->pid = pid;
    event->mask = mask;
    event->permission = (mask & kPermissionBits) != 0;
    event->path = std::move(path);
    event->process = std::move(process);
    event->changes = changes;
    event->uid = realUidOf(pid);
    event->taken = std::chrono::steady_clock::now();
    event->deadline = event->taken + std::chrono::milliseconds(uint64_t(kDeadlineUnits) * timeUnitMs_.load());
    EventPtr displaced;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (!workersLeave_) {
            if (queuedCount_ >= queueCapacity_) displaced = makeRoomLocked(event->uid);
            if (queuedCount_ < queueCapacity_) {
                event->sequence = ++handedOver_;
                users_[event->uid].queued.push_back(event);
                ++queuedCount_;
                if (event->permission) event->position = unanswered_.insert(unanswered_.end(), event);
                queued = true;
            }
        }
    }
    if (displaced) refuse(displaced);
    if (queued) {
        queueCv_.notify_one();
        return;
    }
    refuse(event);
}

FilesystemMonitor::EventPtr FilesystemMonitor::takeNextLocked() {
    UserShare* next = nullptr;
    for (auto& entry : users_) {
        UserShare& share = entry.second;
        if (share.queued.empty() || share.running >= kWorkersPerUser) continue;
        if (!next || share.running < next->running ||
            (share.running == next->running && share.queued.front()->sequence < next->queued.front()->sequence))
            next = &share;
    }
    if (!next) return nullptr;
    EventPtr event = next->queued.front();
    next->queued.pop_front();
    --queuedCount_;
    ++next->running;
    event->queued = false;
    return event;
}

FilesystemMonitor::EventPtr FilesystemMonitor::makeRoomLocked(int64_t uid) {
    const auto own = users_.find(uid);
    const size_t ownQueued = own == users_.end() ? 0 : own->second.queued.size();
    UserShare* most = nullptr;
    for (auto& entry : users_)
        if (!most || entry.second.queued.size() > most->queued.size()) most = &entry.second;
    if (!most || most->queued.size() < ownQueued + 2) return nullptr;
    for (auto it = most->queued.rbegin(); it != most->queued.rend(); ++it) {
        if (!(*it)->permission) continue;
        EventPtr event = *it;
        unqueueLocked(event);
        event->answered = true;
        unanswered_.erase(event->position);
        return event;
    }
    return nullptr;
}

void FilesystemMonitor::unqueueLocked(const EventPtr& event) {
    const auto share = users_.find(event->uid);
    if (share == users_.end()) return;
    std::deque<EventPtr>& queued = share->second.queued;
    const auto at = std::find(queued.begin(), queued.end(), event);
    if (at == queued.end()) return;
    queued.erase(at);
    --queuedCount_;
    event->queued = false;
    if (queued.empty() && share->second.running == 0) users_.erase(share);
}

void FilesystemMonitor::refuse(const EventPtr& event) {
    const uint32_t answer = event->permission ? undecidedAnswer(*event) : 0;
    if (event->permission) writeAnswer(event->fd, answer);
    // A close-after-write given no decision is decided by a rescan; a file
    // opened for writing before its file system was marked is followed now.
    struct stat st;
    if (!event->permission && (event->mask & FAN_CLOSE_WRITE) != 0) {
        if (event->closing.key.empty() && fstat(event->fd, &st) == 0) noteWriteOpen(event->fd, st);
        writerUndecided(event->closing);
        requestRescan("a close-after-write found the decision queue full");
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (!event->permission)
            ++counters_.notificationDropped;
        else
            ++(answer == FAN_DENY ? counters_.queueFullDeny : counters_.queueFull);
    }
    if (close(event->fd) != 0) KVX_LOG_WARN("Failed to close fanotifyEventMetadata.fd (ignoring); errno: %d", errno);
    KVX_LOG_WARN("decision queue full, %s file '%s' accessed by process '%s'",
                 !event->permission ? "dropped" : (answer == FAN_DENY ? "denied" : "allowed"), event->path.c_str(),
                 event->process.c_str());
}

void FilesystemMonitor::workerLoop() {
    for (;;) {
        EventPtr event;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            queueCv_.wait(lock, [&] { return (event = takeNextLocked()) != nullptr || workersLeave_; });
            if (!event) return;
            ++busyWorkers_;
        }
        ProcessFile(event);
        std::lock_guard<std::mutex> lock(queueMutex_);
        --busyWorkers_;
        // No other worker is woken: the one event this end may make
        // runnable (its uid was at the limit) is this worker's to take.
        const auto share = users_.find(event->uid);
        if (share != users_.end() && --share->second.running == 0 && share->second.queued.empty()) users_.erase(share);
    }
}

void FilesystemMonitor::ProcessFile(const EventPtr& event) {
    // What a remembered answer must still find after the decision.
    event->generation = generation_.load();
    event->beforeKnown = remembering() && fstat(event->fd, &event->before) == 0;
    t_currentMonitor = this;
    t_currentFallback = &event->fallback;
    t_currentPid = event->pid;
    t_currentRemember = &event->remember;
    const int decision = DoProcessFile(event->fd, event->path, event->process, event->mask);
    t_currentMonitor = nullptr;
    t_currentFallback = nullptr;
    t_currentPid = 0;
    t_currentRemember = nullptr;

    // Marked before the answer, so the reader's next read of the file
    // raises nothing; its handle is kept after the answer.
    const bool marked = event->remember && decision != 1 && markDecided(event);
    bool answered = false;
    bool written = true;
    if (event->permission) {
        // Under the lock: the deadline may answer at the same time, and the
        // descriptor is closed only after whichever answer was written.
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (!event->answered) {
            event->answered = true;
            unanswered_.erase(event->position);
            written = writeAnswer(event->fd, decision == 1 ? FAN_DENY : FAN_ALLOW);
            answered = true;
        }
    }
    if (answered && decision == 1)
        KVX_LOG_INFO("%s access to file '%s' accessed by process '%s'", "DENYING", event->path.c_str(),
                     event->process.c_str());
    if (!written)
        KVX_LOG_ERROR("failed to write response for file '%s' accessed by process '%s'", event->path.c_str(),
                      event->process.c_str());
    AfterAnswer(event->path);
    if (marked) keepDecided(event);
    if ((event->mask & FAN_CLOSE_WRITE) != 0) writerDone(event->closing, event->fd);
    if (close(event->fd) != 0)
        KVX_LOG_ERROR("failed to close() fd for file '%s' accessed by process '%s'; errno: %d", event->path.c_str(),
                      event->process.c_str(), errno);
}

int FilesystemMonitor::expireDeadlines() {
    struct Expired {
        EventPtr event;
        uint32_t answer;
        bool wasQueued;
    };
    std::vector<EventPtr> due;
    int timeout = -1;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        for (const EventPtr& event : unanswered_) {
            if (event->deadline > now) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(event->deadline - now).count();
                timeout = static_cast<int>(std::min<long long>(wait + 1, 1 << 30));
                break;
            }
            due.push_back(event);
        }
    }
    if (due.empty()) return timeout;
    // Looked up outside the lock, for events whose decision has not chosen
    // a fallback (not begun or not that far). An event stays unanswered, its
    // descriptor open, until it is answered below or by its decision.
    std::vector<uint32_t> undecided(due.size(), 0);
    for (size_t i = 0; i < due.size(); ++i)
        if (due[i]->fallback.load() == 0) undecided[i] = undecidedAnswer(*due[i]);
    std::vector<Expired> expired;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        for (size_t i = 0; i < due.size(); ++i) {
            const EventPtr& event = due[i];
            if (event->answered) continue;  // decided meanwhile
            event->answered = true;
            unanswered_.erase(event->position);
            const bool wasQueued = event->queued;
            if (wasQueued) unqueueLocked(event);
            // A fallback chosen meanwhile was chosen knowing more.
            uint32_t answer = event->fallback.load();
            if (answer == 0) answer = undecided[i];
            writeAnswer(event->fd, answer);
            ++(answer == FAN_DENY ? counters_.timeoutDeny : counters_.timeoutAllow);
            expired.push_back({event, answer, wasQueued});
        }
    }
    for (const Expired& e : expired) {
        if (e.wasQueued && close(e.event->fd) != 0)
            KVX_LOG_WARN("Failed to close fanotifyEventMetadata.fd (ignoring); errno: %d", errno);
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - e.event->taken).count();
        KVX_LOG_WARN("decision timed out after %u ms, answered %s for file '%s' accessed by process '%s'",
                     static_cast<unsigned>(waited), answerName(e.answer), e.event->path.c_str(),
                     e.event->process.c_str());
    }
    return timeout;
}

void FilesystemMonitor::releaseHeld(bool running) {
    std::vector<EventPtr> queued;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        for (auto share = users_.begin(); share != users_.end();) {
            for (const EventPtr& event : share->second.queued) {
                if (event->permission && !event->answered) {
                    event->answered = true;
                    unanswered_.erase(event->position);
                }
                event->queued = false;
                queued.push_back(event);
            }
            share->second.queued.clear();
            share = share->second.running == 0 ? users_.erase(share) : std::next(share);
        }
        queuedCount_ = 0;
        if (running) {
            for (const EventPtr& event : unanswered_) {
                event->answered = true;
                writeAnswer(event->fd, FAN_ALLOW);
            }
            unanswered_.clear();
        }
    }
    // Out of the queues and answered as far as anyone else can tell.
    for (const EventPtr& event : queued) {
        if (event->permission) writeAnswer(event->fd, undecidedAnswer(*event));
        if (close(event->fd) != 0)
            KVX_LOG_WARN("Failed to close fanotifyEventMetadata.fd (ignoring); errno: %d", errno);
    }
}

}  // namespace kvx
