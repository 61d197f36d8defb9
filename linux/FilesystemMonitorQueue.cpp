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
// Points into the event being decided, which the worker's EventPtr keeps alive. Atomic in the
// event because expireDeadlines loads it from another thread while the decision is still running.
thread_local std::atomic<uint32_t>* t_currentFallback = nullptr;
thread_local int t_currentPid = 0;
thread_local bool* t_currentRemember = nullptr;

}  // namespace

// Whatever UndecidedAnswer returns, the result is one of the two answers the kernel takes:
// anything but FAN_DENY becomes FAN_ALLOW. Called without queueMutex_ held throughout this file,
// so a slow lookup does not hold up the workers.
uint32_t FilesystemMonitor::undecidedAnswer(const HeldEvent& event) {
    return UndecidedAnswer(event.path, event.process, event.uid) == FAN_DENY ? FAN_DENY : FAN_ALLOW;
}

// Has an effect only on the thread that is inside DoProcessFile for this very monitor; a call from
// elsewhere is dropped. Other values are ignored too, so the stored fallback cannot return to 0,
// which expireDeadlines reads as "not chosen". The last call before the deadline counts.
void FilesystemMonitor::SetFallbackAnswer(uint32_t response) {
    if (t_currentMonitor != this || !t_currentFallback) return;
    if (response == FAN_ALLOW || response == FAN_DENY) t_currentFallback->store(response);
}

// 0 outside a decision, and also during a rescan's decision, as queueRescan sets no pid.
int FilesystemMonitor::CurrentEventPid() const {
    return t_currentMonitor == this ? t_currentPid : 0;
}

// Sets a flag that ProcessFile acts on once the decision has returned; a decision that denies is
// not remembered even with the flag set. A plain bool is enough, as the deciding thread is the one
// that writes and reads it.
void FilesystemMonitor::RememberAnswer() {
    if (t_currentMonitor == this && t_currentRemember) *t_currentRemember = true;
}

// Turns one record into a HeldEvent and sends it one of four ways: answered by default, set to
// wait for the writer named by `heldBy`, queued for a worker, or refused. Once the event is queued
// or waiting, its descriptor belongs to the event and is closed by whoever finishes it, so it must
// not be used here after the lock is released.
void FilesystemMonitor::handOver(int fd, int pid, uint64_t mask, uint64_t changes, std::string path,
                                 std::string process, const WriterMark* closing, const std::string& heldBy) {
    auto event = std::make_shared<HeldEvent>();
    if (closing) event->closing = *closing;
    event->fd = fd;
    event->pid = pid;
    event->mask = mask;
    event->permission = (mask & kPermissionBits) != 0;
    event->path = std::move(path);
    event->process = std::move(process);
    event->changes = changes;
    // Read while the event is handed over: a process that has ended by now gives -1, and shareOf
    // then places the event with that value.
    event->uid = realUidOf(pid);
    event->share = shareOf(event->uid);
    event->taken = std::chrono::steady_clock::now();
    // Widened to 64 bits before the multiplication. With 4 units of 500 ms, for instance, the
    // deadline is 2000 ms after `taken`. expireDeadlines walks unanswered_ from the front and
    // stops at the first event not yet due, so events are appended there in the order of their
    // deadlines.
    event->deadline = event->taken + std::chrono::milliseconds(uint64_t(kDeadlineUnits) * timeUnitMs_.load());
    if (!heldBy.empty()) {
        // Nothing to read yet: where no decision could deny, nothing to wait for.
        if (undecidedAnswer(*event) != FAN_DENY) {
            defaultAnswer(event->fd, event->mask);
            return;
        }
        // kWriterGone falls through to the ordinary queue: the writer ended between the caller's
        // look and this one, so the file can be decided now.
        const WaitForWriter wait = holdForWriter(event, heldBy);
        if (wait == WaitForWriter::kWaiting) return;
        if (wait == WaitForWriter::kNoRoom) {
            refuse(event);
            return;
        }
    }
    EventPtr displaced;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (!workersLeave_ && enqueueLocked(event, &displaced)) {
            // In the same locked step as the queueing: a worker may take the event as soon as the
            // lock is free, and it erases the event through `position`. Notifications stay out of
            // the list, as no process waits for their answer.
            if (event->permission) event->position = unanswered_.insert(unanswered_.end(), event);
            queued = true;
        }
    }
    // After the lock is released, since refuse takes queueMutex_ itself. The displaced event was
    // already marked answered and removed from unanswered_, so this thread alone still has to
    // answer and close it.
    if (displaced) refuse(displaced);
    if (queued) {
        queueCv_.notify_one();
        return;
    }
    refuse(event);
}

// Needs queueMutex_. On success `displaced` may hold another user's event that had to give way;
// the caller must refuse it after unlocking. With a capacity of 100, 130 queued events of which 40
// are rescans count as 90, so there is still room.
bool FilesystemMonitor::enqueueLocked(const EventPtr& event, EventPtr* displaced) {
    // The rescan's decisions have a bound of their own.
    if (queuedCount_ - rescanQueuedTotal_ >= queueCapacity_) *displaced = makeRoomLocked(event->share);
    if (queuedCount_ - rescanQueuedTotal_ >= queueCapacity_) return false;
    // Numbers rise in the order of queueing, so the front of each user's queue holds his lowest,
    // which takeNextLocked relies on when it compares fronts.
    event->sequence = ++handedOver_;
    event->queued = true;
    users_[event->share].queued.push_back(event);
    ++queuedCount_;
    return true;
}

// Takes writersMutex_ before queueMutex_; code that needs both must keep this order or risk a
// deadlock. On any result but kWaiting the event is unchanged and still the caller's.
FilesystemMonitor::WaitForWriter FilesystemMonitor::holdForWriter(const EventPtr& event, const std::string& key) {
    // The writer looked up and the wait recorded in one step: the writer's
    // end, under the same lock, then finds this open.
    std::lock_guard<std::mutex> writers(writersMutex_);
    if (writers_.find(key) == writers_.end()) return WaitForWriter::kWriterGone;
    std::lock_guard<std::mutex> lock(queueMutex_);
    // Waiting opens are not part of queuedCount_; they have a separate bound of the same size.
    if (workersLeave_ || waitingForWriter_.size() >= queueCapacity_) return WaitForWriter::kNoRoom;
    event->heldBy = key;
    event->sequence = ++handedOver_;
    event->queued = true;
    event->position = unanswered_.insert(unanswered_.end(), event);
    // Several opens may wait under one key, so removal must compare the event itself, as
    // unqueueLocked does.
    waitingForWriter_.emplace(key, event);
    ++counters_.heldForWriter;
    return WaitForWriter::kWaiting;
}

// Needs queueMutex_. Moves an open from the wait for its writer to the ordinary queue. Events that
// lose their place are added to `refused`, which the caller passes to refuse after unlocking. As
// heldBy is cleared, an open is released once: when its second deadline passes it is answered, not
// released again.
void FilesystemMonitor::releaseLocked(const EventPtr& event, std::chrono::steady_clock::time_point now,
                                      std::vector<EventPtr>& refused) {
    // Answered meanwhile (the stop), or released already.
    if (event->answered || event->heldBy.empty()) return;
    // Before heldBy is cleared: unqueueLocked uses it to find the event among the waiting opens,
    // and would otherwise search the user's queue and leave the entry behind.
    unqueueLocked(event);
    event->heldBy.clear();
    // A deadline of its own, the latest of all: last in their order.
    event->deadline = now + std::chrono::milliseconds(uint64_t(kDeadlineUnits) * timeUnitMs_.load());
    // splice moves the list node itself, so `position` stays valid for the later erase.
    unanswered_.splice(unanswered_.end(), unanswered_, event->position);
    EventPtr displaced;
    if (!workersLeave_ && enqueueLocked(event, &displaced)) {
        if (displaced) refused.push_back(displaced);
        return;
    }
    // No place: answered undecided, as a full queue answers.
    event->queued = false;
    // Marked and unlisted under the lock, so that neither the deadline nor the stop answers it a
    // second time before refuse does.
    event->answered = true;
    unanswered_.erase(event->position);
    refused.push_back(event);
}

// Takes the opens whose writer has ended, and leaves `released` empty. All are released with one
// `now`, so their new deadlines keep the list in order.
void FilesystemMonitor::releaseWaiting(std::vector<EventPtr>& released) {
    if (released.empty()) return;
    std::vector<EventPtr> refused;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        const auto now = std::chrono::steady_clock::now();
        for (const EventPtr& event : released) releaseLocked(event, now, refused);
    }
    queueCv_.notify_all();
    for (const EventPtr& event : refused) refuse(event);
    released.clear();
}

// Queues a written file for a decision that no process waits for: `permission` stays false, so the
// event has no deadline and gets no answer. On true the descriptor belongs to the event; on false
// it is not closed here and remains the caller's. The rescan bounds are not checked here but in
// rescanRoomLocked.
bool FilesystemMonitor::queueRescan(int fd, std::string path, int64_t share, const WriterMark& mark) {
    auto event = std::make_shared<HeldEvent>();
    event->fd = fd;
    event->mask = FAN_CLOSE_WRITE;
    event->path = std::move(path);
    event->process = kUnknownWriter;
    event->share = share;
    event->closing = mark;
    event->rescan = true;
    event->taken = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (workersLeave_) return false;
        event->sequence = ++handedOver_;
        users_[share].queued.push_back(event);
        ++queuedCount_;
        ++rescanQueued_[share];
        ++rescanQueuedTotal_;
    }
    queueCv_.notify_one();
    return true;
}

// Two bounds apply: one on all queued rescans and one for each user, so a single user's written
// files cannot take up the whole allowance. A user with no entry has none queued.
bool FilesystemMonitor::rescanRoomLocked(int64_t share) const {
    if (rescanQueuedTotal_ >= kRescanQueued) return false;
    const auto found = rescanQueued_.find(share);
    return found == rescanQueued_.end() || found->second < kRescanQueuedPerUser;
}

bool FilesystemMonitor::rescanRoom(int64_t share) const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return rescanRoomLocked(share);
}

// Blocks until at least one of the users has room, and returns false once the monitor is stopping.
// Nothing is reserved: the lock is released on return. An empty list has no user who could get
// room, so the wait then lasts until the stop.
bool FilesystemMonitor::waitRescanRoom(const std::vector<int64_t>& shares) {
    std::unique_lock<std::mutex> lock(queueMutex_);
    rescanRoomCv_.wait(lock, [&] {
        return workersLeave_ || stop_.load() ||
               std::any_of(shares.begin(), shares.end(), [&](int64_t share) { return rescanRoomLocked(share); });
    });
    return !workersLeave_ && !stop_.load();
}

// Needs queueMutex_. Picks the user with the fewest running decisions, and between equals the one
// whose front event is oldest. If user A has 2 running and an event numbered 5, and user B has
// none running and one numbered 9, B's goes first. Returns null when each user with queued events
// is at kWorkersPerUser, so a null result does not mean the queues are empty.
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
    // Counted in the same step as the taking; it also keeps the user's entry in users_ until
    // workerLoop counts it down again.
    ++next->running;
    event->queued = false;
    if (event->rescan) rescanTakenLocked(event->share);
    return event;
}

// Undoes the counting of queueRescan, for an event taken by a worker or removed from its queue.
// All waiters are woken because each may wait for different users.
void FilesystemMonitor::rescanTakenLocked(int64_t share) {
    const auto found = rescanQueued_.find(share);
    if (found != rescanQueued_.end() && --found->second == 0) rescanQueued_.erase(found);
    --rescanQueuedTotal_;
    rescanRoomCv_.notify_all();
}

// Needs queueMutex_. Makes a place by taking the newest permission event of the user with the most
// waiting, or returns null. That user must be at least two ahead: with 5 against 3 the move leaves
// 4 and 4, while with 4 against 3 it would merely swap the two. A user who is himself the largest
// therefore displaces nobody.
FilesystemMonitor::EventPtr FilesystemMonitor::makeRoomLocked(int64_t share) {
    // The rescan's decisions, outside the capacity, count for no one here.
    auto waiting = [this](int64_t user, const UserShare& queues) {
        const auto rescans = rescanQueued_.find(user);
        return queues.queued.size() - (rescans == rescanQueued_.end() ? 0 : rescans->second);
    };
    const auto own = users_.find(share);
    const size_t ownQueued = own == users_.end() ? 0 : waiting(share, own->second);
    UserShare* most = nullptr;
    size_t mostQueued = 0;
    for (auto& entry : users_) {
        const size_t queued = waiting(entry.first, entry.second);
        if (!most || queued > mostQueued) {
            most = &entry.second;
            mostQueued = queued;
        }
    }
    if (!most || mostQueued < ownQueued + 2) return nullptr;
    for (auto it = most->queued.rbegin(); it != most->queued.rend(); ++it) {
        if (!(*it)->permission) continue;
        // A copy, as unqueueLocked erases the queue element `it` refers to and may even erase the
        // user's entry; neither `it` nor `most` may be used after that.
        EventPtr event = *it;
        unqueueLocked(event);
        event->answered = true;
        unanswered_.erase(event->position);
        return event;
    }
    return nullptr;
}

// Needs queueMutex_. Removes an event from wherever it waits: among the opens held for a writer if
// heldBy is set, otherwise in its user's queue. An event found in neither is left as it is. The
// place in unanswered_ is not touched; that is for the caller.
void FilesystemMonitor::unqueueLocked(const EventPtr& event) {
    if (!event->heldBy.empty()) {
        const auto range = waitingForWriter_.equal_range(event->heldBy);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second != event) continue;
            waitingForWriter_.erase(it);
            event->queued = false;
            return;
        }
        return;
    }
    const auto share = users_.find(event->share);
    if (share == users_.end()) return;
    std::deque<EventPtr>& queued = share->second.queued;
    const auto at = std::find(queued.begin(), queued.end(), event);
    if (at == queued.end()) return;
    queued.erase(at);
    --queuedCount_;
    event->queued = false;
    if (event->rescan) rescanTakenLocked(event->share);
    if (queued.empty() && share->second.running == 0) users_.erase(share);
}

// Finishes an event that gets no decision. Must be called without queueMutex_, and with an event
// that is no longer in a queue or in unanswered_, because it answers without looking at
// `answered`.
void FilesystemMonitor::refuse(const EventPtr& event) {
    const uint32_t answer = event->permission ? undecidedAnswer(*event) : 0;
    // First of all, as the accessing process is blocked until the answer is written. The
    // descriptor also names the event to the kernel, so it is closed only at the end.
    if (event->permission) writeAnswer(event->fd, answer);
    // A close-after-write given no decision is decided by a rescan; a file
    // opened for writing before its file system was marked is followed now.
    struct stat st;
    if (!event->permission && (event->mask & FAN_CLOSE_WRITE) != 0) {
        if (event->closing.key.empty() && fstat(event->fd, &st) == 0)
            noteWriteOpen(event->fd, st, event->pid, event->share);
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
            // The condition itself takes the event. It tries that before it looks at
            // workersLeave_, so at the stop workers first finish what they can still take, and a
            // taken event is not lost.
            queueCv_.wait(lock, [&] { return (event = takeNextLocked()) != nullptr || workersLeave_; });
            if (!event) return;
            ++busyWorkers_;
        }
        ProcessFile(event);
        std::lock_guard<std::mutex> lock(queueMutex_);
        --busyWorkers_;
        // No other worker is woken: the one event this end may make
        // runnable (its user was at his limit) is this worker's to take.
        const auto share = users_.find(event->share);
        // The counterpart of the count in takeNextLocked. Entries with nothing running and nothing
        // queued are dropped, so users_ does not grow with each user ever seen.
        if (share != users_.end() && --share->second.running == 0 && share->second.queued.empty()) users_.erase(share);
    }
}

// Runs one decision on a worker, without the lock, and finishes the event. The deadline may have
// answered by the time the decision returns; the decision's own answer is then not written, but
// the steps after it and the close still take place here.
void FilesystemMonitor::ProcessFile(const EventPtr& event) {
    // What a remembered answer must still find after the decision.
    event->generation = generation_.load();
    event->beforeKnown = remembering() && fstat(event->fd, &event->before) == 0;
    if ((event->mask & FAN_CLOSE_WRITE) != 0 && anyUnreported_.load()) noteDecidedWrite(event->fd);
    t_currentMonitor = this;
    t_currentFallback = &event->fallback;
    t_currentPid = event->pid;
    t_currentRemember = &event->remember;
    // 1 denies; any other value allows.
    const int decision = DoProcessFile(event->fd, event->path, event->process, event->mask);
    // Cleared before the event is finished, so that a later call of SetFallbackAnswer or
    // RememberAnswer on this thread cannot reach an event that is gone.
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
    if (event->rescan) {
        std::lock_guard<std::mutex> lock(queueMutex_);
        ++counters_.rescanned;
    }
    // Before the close, as writerDone is given the descriptor.
    if ((event->mask & FAN_CLOSE_WRITE) != 0) writerDone(event->closing, event->fd);
    if (close(event->fd) != 0)
        KVX_LOG_ERROR("failed to close() fd for file '%s' accessed by process '%s'; errno: %d", event->path.c_str(),
                      event->process.c_str(), errno);
}

// Handles each event whose deadline has passed, and returns the milliseconds until the next one,
// -1 if there is none. An open still waiting for its writer is released to the queue with a new
// deadline; any other event is answered here, from its fallback or else from undecidedAnswer.
int FilesystemMonitor::expireDeadlines() {
    struct Expired {
        EventPtr event;
        uint32_t answer;
        bool wasQueued;
    };
    std::vector<EventPtr> due;
    std::vector<EventPtr> waited;  // opens whose wait for a writer ended
    std::vector<EventPtr> refused;
    int timeout = -1;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        for (const EventPtr& event : unanswered_) {
            if (event->deadline > now) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(event->deadline - now).count();
                // The cast to milliseconds rounds down, so one is added: with 2.4 ms left the
                // result is 3, and the caller does not wake just before the deadline. The cap
                // keeps the value within an int.
                timeout = static_cast<int>(std::min<long long>(wait + 1, 1 << 30));
                break;
            }
            (event->heldBy.empty() ? due : waited).push_back(event);
        }
        // Its writer's decision did not come in time: decided now as any
        // read of what the file holds.
        for (const EventPtr& event : waited) {
            // In a loop of its own, as releaseLocked moves and may erase nodes of unanswered_,
            // which the loop above is still walking.
            releaseLocked(event, now, refused);
            ++counters_.heldUntilDeadline;
        }
        if (!waited.empty() && timeout < 0 && !unanswered_.empty())
            timeout = static_cast<int>(uint64_t(kDeadlineUnits) * timeUnitMs_.load()) + 1;
    }
    if (!waited.empty()) {
        queueCv_.notify_all();
        for (const EventPtr& event : waited)
            KVX_LOG_INFO(
                "open of empty file '%s' by process '%s' waited for its writer until the deadline, decided now",
                event->path.c_str(), event->process.c_str());
    }
    for (const EventPtr& event : refused) refuse(event);
    if (due.empty()) return timeout;
    // Looked up outside the lock, for events whose decision has not chosen
    // a fallback (not begun or not that far). An event stays unanswered, its
    // descriptor open, until it is answered below or by its decision.
    std::vector<uint32_t> undecided(due.size(), 0);
    // An entry left at 0 belongs to an event that already has a fallback. A fallback does not
    // return to 0, so that entry is not used as an answer below.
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
            // Read before unqueueLocked resets it, because it settles who closes the descriptor: a
            // queued event is out of any worker's reach and is closed below, while one already
            // taken is closed by ProcessFile.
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
        // Counted from the hand-over, so for an open that first waited for its writer the time
        // covers both waits and can exceed one deadline.
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - e.event->taken).count();
        KVX_LOG_WARN("decision timed out after %u ms, answered %s for file '%s' accessed by process '%s'",
                     static_cast<unsigned>(waited), answerName(e.answer), e.event->path.c_str(),
                     e.event->process.c_str());
    }
    return timeout;
}

// Empties the queues and the waits for writers, giving each permission event among them its
// undecided answer. With `running`, the events that workers are deciding at this moment are
// answered as well.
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
            // A user with running decisions keeps his entry, as workerLoop still has to count them
            // down.
            share = share->second.running == 0 ? users_.erase(share) : std::next(share);
        }
        for (const auto& entry : waitingForWriter_) {
            const EventPtr& event = entry.second;
            if (!event->answered) {
                event->answered = true;
                unanswered_.erase(event->position);
            }
            event->queued = false;
            queued.push_back(event);
        }
        waitingForWriter_.clear();
        queuedCount_ = 0;
        rescanQueued_.clear();
        rescanQueuedTotal_ = 0;
        if (running) {
            // The queued and waiting events were removed above, so what is left here is in the
            // hands of workers. They are allowed under the lock, while their descriptors are still
            // open: a worker must take this lock before it closes one, and then finds `answered`
            // set and writes nothing.
            for (const EventPtr& event : unanswered_) {
                event->answered = true;
                writeAnswer(event->fd, FAN_ALLOW);
            }
            unanswered_.clear();
        }
    }
    // Out of the queues and answered as far as anyone else can tell.
    for (const EventPtr& event : queued) {
        // Outside the lock because undecidedAnswer may be slow. Notifications and rescans have no
        // one waiting and are just closed.
        if (event->permission) writeAnswer(event->fd, undecidedAnswer(*event));
        if (close(event->fd) != 0)
            KVX_LOG_WARN("Failed to close fanotifyEventMetadata.fd (ignoring); errno: %d", errno);
    }
}

}  // namespace kvx
