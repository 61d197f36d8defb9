#pragma once
// The fanotify access monitor. Puts the whole file system of each monitored
// path under fanotify (a filesystem mark: every mount of it raises the
// events, a user's mount namespace's copies and an overlay's private clones
// too) and answers every access the kernel holds back; subclasses decide
// through DoProcessFile.
//
// What decides is the file as the daemon's own mounts show it. An event
// that came through a mount the daemon sees a monitored path through is
// named by its descriptor; any other (another mount namespace's, an overlay's,
// another mount of the same file system) by its file handle opened on the
// daemon's mount of that file system (MountView), so a user's bind mount
// of a monitored folder at another path, or at a hidden folder of a home,
// does not take the file out of its folder. A file no mount of the daemon
// shows is denied (notification: not decided, WARN) on a file system
// marked for a removable path, allowed undecided elsewhere. A path's mark
// is taken off only for the bits no other monitored path on the same file
// system still needs.
//
// Groups: the access group holds the permission events (opens and reads) of
// every mark in a queue the kernel never cuts short; each waiting event holds
// a thread of its process, so they stay bounded. The writes group holds the
// close-after-write reports of removable paths, the modifies group their
// modification reports (by file handle: a cut by path names no path), each
// in a queue that may overflow (see the writes, below). Two more groups serve remembered answers.
//
// Threads: one reader polls the groups and a stop pipe. It answers at once
// what needs no decision (the daemon and its direct children, paths outside
// every monitored path, hidden entries of home folders, the open of an
// empty file no other user writes, records without a descriptor and the opens
// of remembered files) and hands the rest to six workers. A seventh thread,
// the rescan, finds written files whose close-after-write report was lost
// and hands them to the workers too; an eighth walks media for changes whose
// reports were lost; files a lease keeps from the rescan are opened on lease
// slots of their own (two threads each, made when needed). The reader opens
// no file (every open on a marked file system waits for it), and no lock it
// takes is held across an open.
//
// Nothing a user holds stops the reader: the kernel opens each event's file
// for the groups without waiting (O_NONBLOCK). A permission event whose file
// it cannot open so (a user's lease) is refused by the kernel itself; such a
// close-after-write report is lost, and the rescan decides the file (on a
// lease slot, which waits for the lease's break). The
// writes group has the kernel report that loss (FAN_REPORT_FD_ERROR, from
// Linux 6.13); elsewhere it is read one record at a time, each after a poll
// that finds one waiting, and a read that then finds none lost its record.
//
// The process of an event is named by its executable ("/proc/<pid>/exe", or
// where its main thread has exited a live thread's). One that cannot be
// named is still decided: a permission event as kUnnamedProcess, which no
// application policy names; a close-after-write whose writer has exited
// before its report was read as kExitedProcess.
//
// Handed-over events wait in one queue per user: the real uid of the
// accessing process (read from /proc/<pid>/status; a permission event holds
// its process, so the pid is still its own; a notification whose writer is
// gone may land in the wrong or the unknown uid's queue, which only places it
// elsewhere among the queues), or the owner of the subordinate uid range
// holding it (/etc/subuid, read at the start and again when it changes), so
// that the uids of a user's own user namespaces share his queue. A free
// worker takes the oldest event of the user with the fewest decisions
// running; no user runs more than kWorkersPerUser at once, so one user's
// decisions never take every worker. The queues together hold at most the
// queue capacity (the rescan's decisions aside, see the writes); when they
// are full, an event of a user with at least two events fewer waiting than
// the user with the most takes the place of that user's newest waiting
// permission event. The daemon's own accesses and its children's are never
// queued.
//
// A permission event is never allowed for want of a decision: one that gets
// none (no place in the queue, its place taken, still queued at its
// deadline or at the stop) is answered UndecidedAnswer, the fallback its
// decision would choose; a notification without a place is dropped. The
// reader keeps each handed-over permission event's deadline (10 time units
// from when it was read, queue time included): a running decision is then
// answered with its fallback (what DoProcessFile gave SetFallbackAnswer,
// else UndecidedAnswer) and finishes without a second answer. Each
// permission event is answered once and each event descriptor closed once,
// after its answer and its decision.
//
// AddPath, RemovePath, RemoveAllPaths, AddDevice and MarkFixedPaths may run
// on any thread; the path list is guarded by a recursive mutex that is never
// held while a decision runs.
//
// Opens are decided as reads are (FAN_OPEN_PERM on every mark): a file a
// decision refuses is never opened, so never mapped either, whose page
// faults raise no event. A descriptor opened before the file was marked, or
// before another descriptor changed its content, reads on through a mapping
// unasked (an empty file another user writes is not opened before that
// write is decided or its deadline: see the writes).
//
// Remembered answers. Marking a file system puts every open and read on it
// before the daemon, most of them far outside any monitored path. An answer
// that holds for every process until the file changes is therefore left to
// the kernel once given: an ignore mask of the group for FAN_OPEN_PERM and
// FAN_ACCESS_PERM, so later opens and reads raise no event at all. Two kinds
// are remembered:
// - "outside" (a path outside every monitored path, or a hidden entry of a
//   home folder): on the file's folder with FAN_EVENT_ON_CHILD when every
//   file directly in it is outside too (one mark covers the folder; the
//   kernel wants such a mask to survive modification, and the folder's path,
//   not its files' content, is what it stands for), else on the file;
// - a decision's allow for which DoProcessFile called RememberAnswer (a clean
//   verdict under every policy in force): on the file.
// Why they stay true:
// - a file's mask is set without FAN_MARK_IGNORED_SURV_MODIFY: the kernel
//   clears it on the file's next modification (write, truncate), through
//   whichever mount, before the write returns. The decision's file must be
//   unchanged from the decision's start to after the mark (size, times) or
//   the mark is taken back; a write already under way at the start
//   and ending before the mark is not seen (the scan cache, keyed by the
//   file's identity, shares that window);
// - writes through a shared mapping raise no modification, so a decided
//   file is remembered only while no process may write it: after the mark
//   the kernel must grant a read lease, which it refuses while the file is
//   open for writing anywhere (a writable mapping keeps its open file), and
//   the lease is given back at once. A second permission group (the opens
//   group, a class above the access group's) marks the file for its opens:
//   the reader answers them at once, and when the file may then be open for
//   writing (a writer's own open already counts) first takes the answer
//   back. So every writer
//   after the answer has opened the file and taken it back before writing,
//   and the next read, through any descriptor, is asked again. A mapping
//   written through during the decision and gone before the lease is not
//   seen (the window above). A lease broken meanwhile signals SIGURG
//   (ignored by default), not SIGIO. Each open of a remembered file waits
//   for the reader. No thread opens a remembered file but as a path while
//   holding the lock of the answers or being the reader;
// - a file read through another name is decided by that name: files with
//   more than one link and mounts whose files another marked mount shows
//   (bind mounts) are never remembered, and a second, notification-only
//   group with a filesystem mark on each marked mount's file system reports
//   renames and new links (FAN_MOVED_TO; FAN_ATTRIB, as a link changes the
//   link count; with the file's handle): a remembered file or folder that
//   gets a new name loses its mask, and a folder moved to where its content
//   is decided drops every remembered answer. Only files of such a followed
//   file system are remembered. A file moved out of a
//   remembered folder is asked again at once (its new folder has no mask).
//   These reports are asynchronous: until the reader handles one, a read
//   through the new name can pass unasked. Whoever gave the new name could
//   read the same content through the old one unasked (or clean), so that
//   moment lets out nothing that was not already allowed;
// - a change of the monitored paths (the on-access state), ForgetAnswers
//   (called on every policy load), an overflow of the notification queue and
//   the stop drop every remembered answer in one step (FAN_MARK_FLUSH); a
//   decision or check that began before a drop is not remembered after it.
// Kernel resources stay bounded: marks are evictable (they never keep an
// inode in memory), at most the cap (kDefaultRememberCap) are kept, all of
// them are dropped at once when it is reached (DEBUG line with the count),
// and the notification group holds one mark per marked file system, set and
// dropped with the path list. A mark the kernel refuses only leaves the
// answer unremembered. An answer is remembered just before it is written,
// so the reader's next read of the file (the read that finds its end) or in
// that folder raises nothing. For a decided file only the mark and the look
// whether the file changed come before the answer; its handle, which later
// rename and link reports are matched against, is kept after it. A report
// handled between the reading of the event's path and the keeping of the
// handle matched nothing, so when there was one the file's name and link
// count are looked at once more: the reader holds the file it opened, whose
// content was decided, whatever its name is now.
// The daemon's direct children are answered at once but never remembered: a
// mask holds for every process.
//
// The reader never resolves a path that a user can change: the folder of
// an outside answer is walked from its mount's root without links and
// without leaving the mount (MountView), and no path or file handle is
// opened under the lock of the answers (the mounts are looked at before it
// is taken; a remembered object is opened outside it).
//
// When the group descriptors close (the daemon crashes or is killed) the
// kernel allows every held and every later access on the marked file
// systems and drops every mark of every group.
// Nothing else locks removable media meanwhile: what a device may do beyond
// this (read-only, blocked) is enforced by the device rights, not here.

#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "linux/MountView.h"
#include "linux/SubordinateIds.h"

namespace kvx {

// True when the path begins with "/media/" or "/run/media/".
bool IsRemovableMediaPath(const char* path);

class FilesystemMonitor : public QObject {
    Q_OBJECT
public:
    // Fallbacks written instead of a decision; read with GetCounters.
    struct Counters {
        uint64_t timeoutAllow = 0;         // deadline passed, answered FAN_ALLOW
        uint64_t timeoutDeny = 0;          // deadline passed, answered FAN_DENY
        uint64_t queueFull = 0;            // permission event allowed, queue full
        uint64_t queueFullDeny = 0;        // permission event denied, queue full
        uint64_t notificationDropped = 0;  // notification dropped, queue full
        uint64_t asked = 0;                // permission events read, opens of remembered files aside
        uint64_t writersFull = 0;          // write open answered undecided, its user's written files at the cap
        uint64_t rescanned = 0;            // closed written files decided by a rescan
        uint64_t heldForWriter = 0;        // opens of an empty file held until its writer's close was decided
        uint64_t heldUntilDeadline = 0;    // of those, decided at their deadline as the file then stood
        uint64_t modifiedUnfollowed = 0;   // changes of files no one followed as open for writing (a cut by path)
        uint64_t reportsLost = 0;          // close-after-write reports whose file the kernel could not open
        uint64_t unfollowedDecided = 0;    // changes by path decided unfollowed, their user's share full
        uint64_t walks = 0;                // walks of a medium for changes whose reports were lost
        uint64_t walkFound = 0;            // changed files those walks handed to the workers
        uint64_t leaseOpens = 0;           // files opened by breaking the lease that kept them from the rescan
        uint64_t decidedWhileOpen = 0;     // written files decided while still open for writing
    };

    static constexpr int kWorkerCount = 6;
    // Decisions of one uid running at once.
    static constexpr int kWorkersPerUser = kWorkerCount - 1;
    static constexpr size_t kDefaultQueueCapacity = 256;
    static constexpr uint32_t kDeadlineUnits = 10;
    static constexpr size_t kDefaultRememberCap = 8192;
    // The process text of a close-after-write whose writer has exited.
    static constexpr const char* kExitedProcess = "(exited)";
    // The process text of a permission event whose program cannot be named.
    static constexpr const char* kUnnamedProcess = "(unnamed)";
    // The process text of a written file decided by a rescan.
    static constexpr const char* kUnknownWriter = "(unknown)";
    // Files of write-watched file systems one user has open for writing at once.
    static constexpr size_t kDefaultWritersCap = 16384;
    // Users together: this many times the cap.
    static constexpr size_t kWritersCapUsers = 4;
    static constexpr const char* kDefaultSubuidPath = "/etc/subuid";
    // A file still open for writing is decided once no change of it was
    // reported for kWrittenIdle, and at the latest kWrittenLongest after
    // its first change not yet decided.
    static constexpr std::chrono::seconds kWrittenIdle{2};
    static constexpr std::chrono::seconds kWrittenLongest{10};
    // Changed files of users at their share waiting to be decided unfollowed.
    static constexpr size_t kUnfollowedCap = 4096;
    // A file system whose changes by path are not reported is walked this often.
    static constexpr std::chrono::seconds kUnreportedWalkPeriod{5};
    // Files opened at once by breaking a lease: in all, and of one user.
    static constexpr size_t kLeaseSlots = 16;
    static constexpr size_t kLeaseSlotsPerUser = 4;

    // Calls Initialize; on failure the object stays uninitialised, every
    // later call only logs and returns false.
    FilesystemMonitor();
    ~FilesystemMonitor() override;
    FilesystemMonitor(const FilesystemMonitor&) = delete;
    FilesystemMonitor& operator=(const FilesystemMonitor&) = delete;

    bool Initialize();
    // Closes the stop pipe and the group; refused while threads run.
    bool Uninitialize();
    bool IsInitialized() const { return fanotifyFd_ >= 0; }
    bool IsRunning() const { return running_.load(); }

    // Settings read by Start; set them before it.
    void SetTimeUnitMs(uint32_t unitMs);  // 1..1000, else 1000
    void SetQueueCapacity(size_t capacity);
    // The folder whose sub-folders MarkFixedPaths lists ("/" by default).
    void SetFixedPathsRoot(const std::string& root);
    // The mount table AddHomeMountedPaths reads ("/proc/self/mountinfo").
    void SetMountInfoPath(const std::string& path);
    // The most answers remembered at once; 0 remembers none.
    void SetRememberCap(size_t cap);
    // The most files of write-watched file systems followed as open for
    // writing by one user (kDefaultWritersCap), and by all together
    // (kWritersCapUsers times that).
    void SetWritersCap(size_t cap);
    // The subordinate uid ranges (kDefaultSubuidPath).
    void SetSubuidPath(const std::string& path);
    // Whether the kernel is asked to report a close-after-write whose file
    // it could not open (FAN_REPORT_FD_ERROR, where it has it; on by
    // default); off, such a loss is found as on kernels without it. Makes the
    // groups anew: call it before Start and before any path is added.
    bool SetFdErrorReports(bool on);
    // The kernel reports such a loss.
    bool FdErrorReports() const { return writesFdErrors_; }
    // Whether changes by path are reported (on by default, where the kernel
    // and the file system give file handles); off, every write-watched file
    // system is walked for them every kUnreportedWalkPeriod, as one without
    // file handles is. Makes the groups anew, as SetFdErrorReports.
    bool SetChangeReports(bool on);

    // Starts the reader and the workers, then marks the mounts under "/home/".
    bool Start();
    // Any thread: asks the threads to leave; Wait joins them.
    bool RequestStop();
    // Removes every mark, joins the threads, allows what the kernel still
    // holds and logs the fallback counters.
    void Wait();

    bool AddPath(const char* path, bool removable);
    bool RemovePath(const char* path, bool removable);
    bool RemoveAllPaths();
    bool AddHomeMountedPaths();
    bool MarkFixedPaths(bool add);
    bool AddFixedPaths() { return MarkFixedPaths(true); }
    bool RemoveFixedPaths() { return MarkFixedPaths(false); }

    // True when no decision is needed: the path lies under no monitored path
    // (whole components), or is a hidden entry directly inside a home folder.
    bool IsIgnoredPath(int fd, const std::string& path);

    // Drops every remembered answer; the next read of each file is asked
    // again. Any thread.
    void ForgetAnswers();
    // Handles every rename and new link reported until now. The reader does
    // this on its own; a caller that must know it happened calls it too.
    void ProcessPendingChanges();
    // Answers remembered in the kernel now (an upper bound: the kernel
    // clears a modified file's mask on its own).
    size_t RememberedAnswers() const;

    std::vector<std::string> MonitoredPaths() const;
    Counters GetCounters() const;
    // Events waiting for a worker.
    size_t QueuedEvents() const;
    // Files followed as opened for writing and not yet decided since.
    size_t WrittenFiles() const;

    // The link target of "/proc/self/fd/<fd>", empty on failure.
    static std::string GetFilePathFromFd(int fd);
    // The link target of "/proc/<pid>/exe", or where that cannot be read
    // (its main thread has exited) of a live thread's
    // "/proc/<pid>/task/<tid>/exe"; empty when none can be read.
    static std::string GetProcessPath(int pid);

public slots:
    bool AddDevice(QString deviceFile, QStringList mountPaths);

protected:
    // Runs on a worker while the accessing process waits (for permission
    // events). Read the file only through `fd`: reads through it raise no
    // events. 1 denies, anything else allows. A subclass whose decision uses
    // its own members stops the monitor (RequestStop, Wait) in its
    // destructor: the base destructor runs after those members are gone.
    virtual int DoProcessFile(int fd, const std::string& path, const std::string& process, uint64_t mask);

    // Within DoProcessFile: the answer written if the deadline passes before
    // it returns (FAN_ALLOW or FAN_DENY).
    void SetFallbackAnswer(uint32_t response);
    // The answer (FAN_ALLOW or FAN_DENY) of a permission event that gets none
    // from DoProcessFile, or whose decision passed its deadline before
    // choosing a fallback: the fallback its decision would choose. `uid`:
    // the accessing process's real uid, -1 when unknown. Runs on the reader
    // thread, which every access waits for: reads no file and waits on no
    // lock that is held across slow work. FAN_ALLOW by default.
    virtual uint32_t UndecidedAnswer(const std::string& path, const std::string& process, int64_t uid);
    // Within DoProcessFile: the pid of the accessing process.
    int CurrentEventPid() const;
    // Runs on the worker after a decision's answer was written, before the
    // handle of a remembered answer is kept. Nothing by default.
    virtual void AfterAnswer(const std::string& path);

    // Within DoProcessFile: the allow it returns holds for every process and
    // every access of the file by this name until the file changes, so the
    // monitor may answer later reads without asking. Ignored for a deny.
    void RememberAnswer();

    bool WriteResponse(const struct fanotify_response& response);
    bool WriteResponseAndCloseFd(const struct fanotify_response& response);

private:
    struct HeldEvent;
    using EventPtr = std::shared_ptr<HeldEvent>;
    struct Writer;  // a followed file
    // A close-after-write of a followed written file, as its record was read.
    struct WriterMark {
        std::string key;  // "" when the file is not followed
        uint64_t opens = 0;
        bool written = false;  // still open for writing then
        bool rescan = false;   // of the rescan, not of a report
    };

    void readerLoop();
    void workerLoop();
    // Reads and handles everything the group descriptor holds now; false on
    // a fatal record. `allowAll` answers every permission event at once.
    bool drainDescriptor(bool allowAll);
    // `closing`: of a close-after-write; `handedOver` set when a worker
    // decides the record.
    bool ProcessFanotifyEventMetadata(const struct fanotify_event_metadata& metadata, bool allowAll,
                                      const WriterMark* closing = nullptr, bool* handedOver = nullptr);
    // The next event for a worker, taken out of its queue; null when no user
    // with a waiting event may run another decision.
    EventPtr takeNextLocked();
    // With the queues full: the place an event of user `share` may take, its
    // event taken out of the queues and marked answered; null when there is none.
    EventPtr makeRoomLocked(int64_t share);
    // Out of its queue, or of its wait for a writer.
    void unqueueLocked(const EventPtr& event);
    // A rescan's decision left the queues.
    void rescanTakenLocked(int64_t share);
    // An event given no place: a permission event gets its undecided answer,
    // a notification is dropped; its descriptor is closed.
    void refuse(const EventPtr& event);
    uint32_t undecidedAnswer(const HeldEvent& event);
    void ProcessFile(const EventPtr& event);
    // Answers held events whose deadline passed; returns the poll time-out
    // in ms until the next deadline (-1 when none).
    int expireDeadlines();
    // Answers every queued event undecided; with `running` also the running
    // ones, FAN_ALLOW (a fatal error).
    void releaseHeld(bool running);
    void fatalStop();
    void defaultAnswer(int fd, uint64_t mask);
    bool writeAnswer(int fd, uint32_t response);

    // Remembered answers; "Locked" members run under answersMutex_.
    struct MarkedMount {
        std::string path;  // a monitored path through the mount
        bool aliased = false;
    };
    // An allowed read of an ignored path (reader thread, after the answer),
    // `path` as `mount` shows it; `own`: the event came through `mount`.
    void rememberIgnored(int fd, const std::string& path, uint64_t generation, const MountView::Mount& mount, bool own);
    // A decision's allow the decision asked to remember, unless the file
    // changed since the decision began: its mask, set before the answer;
    // false when it was not set.
    bool markDecided(const EventPtr& event);
    // After the answer: keeps the marked file's key, so that a later new name
    // or link takes the mask back, and takes it back now if the file may
    // already have got one.
    void keepDecided(const EventPtr& event);
    // Puts the mask on `fd`'s object (a folder: for its files) on the file
    // system `fsid`, reached through mount `mountId` (-1: not looked up);
    // false when it was not set.
    // `askOpens`: the opens of the file are asked (checkOpened).
    bool markLocked(int fd, bool folder, bool askOpens, const std::string& fsid, int mountId);
    // markLocked, and `key` kept as remembered.
    bool rememberLocked(int fd, bool folder, const std::string& key, int mountId);
    // Also for a descriptor opened with O_PATH; every answer is dropped when
    // the mark cannot be taken back.
    void unrememberLocked(int fd, bool folder, const std::string& key);
    // The open of a remembered file (reader thread, before its answer): the
    // answer is taken back when the file may be open for writing.
    void checkOpened(int fd);
    // Answers every open the opens group holds now (reader thread).
    void drainOpens();
    // `answersChanged` false: only room is made; decisions under way may
    // still be remembered.
    void forgetLocked(const char* reason, bool answersChanged = true);
    // Answers can be remembered at all (the kernel, the cap).
    bool remembering() const;
    // Re-reads which mounts the monitored paths are seen through and which
    // of them show files another one shows too, and follows their file
    // systems. Looks at the paths without the lock of the answers, then
    // drops every answer again under it.
    void refreshMounts(const char* reason);
    // A monitored path opened outside the lock, to be followed.
    struct OpenedPath {
        int fd = -1;
        int mountId = -1;
        std::string path;
        std::string fsid;  // "" when it could not be looked at
        dev_t device = 0;
    };
    // Asks the notification group for the renames and new links of each
    // marked mount's file system (when answers are remembered at all).
    void followLocked(const std::vector<OpenedPath>& opened, const std::vector<MountView::Mount>& mounts);
    void unfollowLocked();
    // The key of `fd`'s object on the followed file system of `device`; ""
    // when that file system is not followed.
    std::string followedKeyLocked(int fd, dev_t device) const;
    std::string followedFsidLocked(dev_t device) const;
    // Every path list change: the mounts are looked at again and every
    // remembered answer is dropped.
    void pathsChanged();
    // True when every file directly in `folder` is outside every monitored
    // path or a hidden entry of a home folder.
    bool folderIgnoredEntirely(const std::string& folder);
    // One record of the notification group (`record`: where it starts).
    void handleChange(const struct fanotify_event_metadata& metadata, const char* record);
    // The mount through which the followed file system of `key` is seen.
    bool followedMountLocked(const std::string& key, MountView::Mount* mount) const;
    // An object of a remembered handle, opened for marking through `mount`;
    // -1 on failure.
    static int openRemembered(const MountView::Mount& mount, const std::string& key, bool folder);
    // The path of `fd`'s file as the daemon's own mounts show it, and the
    // mount that shows it; false when none does. `path`: its descriptor's
    // own, replaced. `own`: the event came through that mount.
    bool viewPath(int fd, std::string& path, MountView::Mount* mount, bool* own);
    // True when a removable path was marked on the file system of `device`.
    bool removableFileSystem(dev_t device) const;

    // Writes (FilesystemMonitorWrites.cpp). Every open for writing on a
    // write-watched file system is a permission event, never lost: such
    // files are followed from their open until a close-after-write of theirs
    // is decided with no writer left. Each followed file counts in the share
    // of the user who first opened it (at most writersCap_ each). Close-
    // after-write reports are not permission events and can be lost (the
    // writes group's queue overflows, the workers' queues are full), and an
    // open may fail after its permission event (no close comes then): the
    // rescan thread then looks at every followed file of every user (a lost
    // report) or of one user (his share filling up), and hands each that no
    // one has open for writing to the workers, decided as a close-after-write
    // of an unknown writer: the users' files in turn, each user's most
    // recently opened first, a few of a user queued at a time, so they use
    // his share of the workers. A file it cannot open for a passing reason
    // (no descriptor left) is looked at again a second later, until decided;
    // one a user's lease keeps from it is opened so that the kernel ends the
    // lease (see the leases).
    // A change of content with no open for writing (a cut or growth by
    // path, truncate(2)) raises only a modification report: a file changed
    // so that is not followed is followed from then on, in the share of the
    // user who changed it, and handed to the rescan at once; when his share
    // is full it is decided once, unfollowed (at most kUnfollowedCap such
    // files wait; past that the medium is walked). A modification of a
    // followed file costs the reader a look-up only: its writer's close
    // decides it; one reported while a decision of the file is under way
    // has the rescan decide the file again after it, unless a new writer's
    // close will. Any other has the rescan look at the file kWrittenIdle
    // later, unless a report of the file is read first (an open that failed
    // after it was followed leaves no close): at most one look of a file
    // waits. A file still open for writing then is decided all the same once
    // no change of it was reported for kWrittenIdle, or kWrittenLongest
    // after its first change not yet decided; its writer's close is decided
    // again. Changes through a shared mapping raise no report: a followed
    // file not looked at for kWrittenLongest is looked at (within
    // kWrittenIdle more), and a new change time counts as a change.
    // Modifications lost (the modifies group's queue overflowed), and every
    // change on a file system whose changes are not reported (no file
    // handles), are found by a walk of the medium (see the walks).
    // The open of an empty file that a write open of another user's process
    // already holds is not allowed before that writer's close is decided,
    // where a decision of the file could deny: it waits, at most until its
    // deadline, and is then decided as any read of what the file then holds
    // (with a deadline of its own). (The open itself cannot be told from a
    // second writer's: one waits as well.) The opens of the first writer's
    // own user wait for no one: his content is his.
    // Reads and answers what the writes group holds now, a bounded amount
    // (reader thread); `allowAll` at the stop.
    void drainWrites(bool allowAll);
    // Reads what the modifies group holds now, a bounded amount (reader
    // thread).
    void drainModifies();
    // The key (as writerKey makes it) of the file a modification record
    // names; false when it names none of a write-watched file system.
    bool changedKey(const struct fanotify_event_metadata& metadata, const char* record, std::string* key);
    // The device of the write-watched file system `fsid`.
    bool deviceOfFsid(const __kernel_fsid_t& fsid, dev_t* device) const;
    // A modification of the file of `key` by process `pid` (reader thread).
    void handleModify(const std::string& key, int pid);
    // The key of `fd`'s file (its device and file handle, or inode where
    // the file system gives no handle); `st`: its fstat.
    static std::string writerKey(int fd, const struct stat& st, bool* byHandle);
    enum class WriteOpen { kFirst, kAgain, kAgainByItsFirst, kFull };
    static constexpr int64_t kShareOfPid = -2;
    // A write open of `fd`'s file (before its answer) by process `pid` of
    // user `share` (kShareOfPid: looked up from `pid`); kAgainByItsFirst
    // when the process that first opened it opens it again; kFull when that
    // user's share or the list is full and nothing was recorded. `key`: the
    // file's; `owner`: the user it counts for.
    WriteOpen noteWriteOpen(int fd, const struct stat& st, int pid, int64_t share, std::string* key = nullptr,
                            int64_t* owner = nullptr);
    // Under writersMutex_: the file of `key`, not followed yet, followed in
    // the share of user `share` (kFirst), unless it is full (kFull).
    WriteOpen followLocked(const std::string& key, int64_t share, int pid, bool byHandle, const std::string& path);
    // The answer of a write open that found the list full: the answer it
    // would get without a decision.
    uint32_t writersFullAnswer(int fd, int pid);
    // A permission open on a write-watched file system that may be for
    // writing: followed; false when answered here (list full). `heldBy`:
    // the file's key when it is empty and a write open of another user's
    // process already held it.
    bool followWriteOpen(int fd, int pid, uint64_t mask, const struct stat& st, std::string* heldBy);
    WriterMark closingWriter(int fd);
    // The same, for the file of `key` (`fd` its descriptor).
    WriterMark closingWriter(int fd, const std::string& key);
    // A close-after-write decided (or answered without a decision): its file
    // is no longer followed unless opened for writing since, or open for
    // writing when the report was read or now (`fd` looked at, -1 none).
    void writerDone(const WriterMark& mark, int fd);
    // A report read but not decided: the rescan decides the file.
    void writerUndecided(const WriterMark& mark);
    // Under writersMutex_: the file is no longer followed; the opens that
    // waited for its writer are moved to `released`.
    void forgetWriterLocked(const std::string& key, std::vector<EventPtr>& released);
    // Every followed file of every user is looked at.
    // A report whose file the kernel could not open: the rescan decides it.
    void reportLost();
    void requestRescan(const char* reason);
    // Under writersMutex_: the followed files of user `share` are looked at.
    void requestSweepLocked(int64_t share);
    void rescanLoop();
    // Hands every followed file of every user (`all`), of `shares` or
    // under `keys` that no one has open for writing to the workers, and the
    // `unfollowed` changed files (key -> share).
    void rescanWriters(bool all, const std::vector<int64_t>& shares, const std::unordered_set<std::string>& keys,
                       const std::unordered_set<std::string>& looks = {},
                       const std::unordered_map<std::string, int64_t>& unfollowed = {});
    // Under writersMutex_: the file of `key` is looked at by the rescan at
    // `at`; true when the rescan must be woken for it.
    bool lookLocked(const std::string& key, Writer& writer, std::chrono::steady_clock::time_point at);
    // A file found changed, to be decided as a rescan decides a written one.
    struct RescanTarget {
        RescanTarget() = default;
        RescanTarget(std::string key_, int64_t share_, bool followed_, bool changed_)
            : key(std::move(key_)), share(share_), followed(followed_), changed(changed_) {}
        std::string key;
        int64_t share = -1;
        bool followed = true;      // in writers_ (else decided once, unfollowed)
        bool changed = false;      // known changed (a walk found it): decided even while open for writing
        std::string path;          // its name, where the key holds no handle
        struct timespec ctime {};  // its change time, where a walk found it by its name
    };
    enum class Handed { kQueued, kPassed, kStillOpen, kLeaving };
    // `fd`: the file of `target` opened for reading (taken over). Queued
    // for a worker unless its decision is under way (then decided again
    // after it), it lies outside every monitored path, an unfollowed file
    // is empty, or, still open for writing, it is unchanged since its last
    // decision or not due yet (then looked at when it is: kStillOpen).
    // kLeaving: the workers are leaving.
    Handed handRescan(int fd, const RescanTarget& target);
    // An unfollowed changed file of user `share` (writersMutex_): decided
    // once; past kUnfollowedCap the medium is walked.
    void unfollowedChangeLocked(const std::string& key, int64_t share);
    // A file's open refused for a passing reason: looked at again a second
    // later (writersMutex_).
    void retryLocked(const RescanTarget& target);

    // Walks (FilesystemMonitorWalks.cpp). A walk of a write-watched file
    // system goes through the folders of its monitored paths (no link
    // followed, no other file system entered) and hands every regular file
    // that is not empty and whose change time is not before its `since` to
    // the workers, as the rescan does (a file being decided is decided again
    // after). Requested when changes were lost (the modifies group's queue
    // overflowed: since the group was last found empty, less a margin; too
    // many unfollowed changes: since the first one dropped), and every
    // kUnreportedWalkPeriod for a file system whose changes are not
    // reported. A file it cannot open for a passing reason makes the next
    // walk of its file system start no later than its change time.
    struct WalkRequest {
        struct timespec since {};  // CLOCK_REALTIME
        const char* reason = "";
        std::chrono::steady_clock::time_point notBefore;
    };
    void requestWalkLocked(dev_t device, const struct timespec& since, const char* reason);
    void walkLoop();
    void walkFileSystem(dev_t device, const WalkRequest& request);
    // A written file's decision begins (`fd` its descriptor): remembered
    // for the walks of a file system whose changes are not reported.
    void noteDecidedWrite(int fd);
    // One changed file found by a walk (`folder` holds it). `missed`: its
    // change time when it could not be handed over for a passing reason.
    Handed walkFound(int folder, const char* name, const struct stat& st, struct timespec* missed);

    // Leases (FilesystemMonitorLeases.cpp). A file the rescan cannot open
    // because a user holds a lease on it (the kernel refuses the groups'
    // opens of it while the lease holds, and its holder may take it again
    // each time it is broken) is opened on a thread of its own (a slot, at
    // most kLeaseSlotsPerUser of the file's user at once): a blocking open,
    // which the kernel lets through once the lease is given back or its
    // break time (/proc/sys/fs/lease-break-time) has passed, and during
    // which no new write lease can be taken. Its own open is asked by a
    // permission group of the slot, whose events open their files waiting
    // for the break, and not by the access and opens groups; other
    // processes' opens of the file meanwhile are refused, as the kernel
    // refuses them while the lease holds. The descriptor is then decided
    // as the rescan's. Nothing else waits for a slot. A file without a
    // handle is found by its name, no link on the way, and only if it is
    // still the same file (device and inode).
    struct LeaseSlot;
    void leaseOpen(const RescanTarget& target);
    void leaseSlotLoop(LeaseSlot* slot);
    void leaseAnswerLoop(LeaseSlot* slot);
    // The blocking open of `target`'s file through `slot`; -1 with errno.
    int openBreakingLease(LeaseSlot& slot, const RescanTarget& target);
    // Ends the slots' threads, interrupting their waits for a break.
    void stopLeaseSlots();
    // The user `uid` acts for (his subordinate uids are his).
    int64_t shareOf(int64_t uid) const;
    // Reads the subordinate uid ranges again when their file changed.
    void loadSubuids(bool force);

    // Queues of the held events (FilesystemMonitorQueue.cpp).
    // `changes`: changesHandled_ before the path was read; `heldBy`: the key
    // of the writer an empty file's open waits for.
    void handOver(int fd, int pid, uint64_t mask, uint64_t changes, std::string path, std::string process,
                  const WriterMark* closing, const std::string& heldBy = std::string());
    // Puts `event` in its user's queue; false when there is no room (no
    // rescan decision is ever refused: the rescan waits for room instead).
    // `displaced`: an event that gave its place up for it.
    bool enqueueLocked(const EventPtr& event, EventPtr* displaced);
    // A rescan's decision of a written file, `fd` its own; false when the
    // workers are leaving (`fd` then still the caller's).
    bool queueRescan(int fd, std::string path, int64_t share, const WriterMark& mark);
    // Rescan decisions queued at once: of one user, and of all.
    static constexpr size_t kRescanQueuedPerUser = 2;
    static constexpr size_t kRescanQueued = kWorkerCount;
    // True when a decision of user `share` may be queued by the rescan.
    bool rescanRoom(int64_t share) const;
    bool rescanRoomLocked(int64_t share) const;
    // Waits until one of `shares` has room; false at the stop.
    bool waitRescanRoom(const std::vector<int64_t>& shares);
    enum class WaitForWriter { kWaiting, kWriterGone, kNoRoom };
    // The open of an empty file whose writer's close is still to be decided
    // waits for it, at most until its deadline.
    WaitForWriter holdForWriter(const EventPtr& event, const std::string& key);
    // Opens that waited for a writer, now decided as any other, each with a
    // deadline of its own from `now`; those given no place go to `refused`.
    void releaseLocked(const EventPtr& event, std::chrono::steady_clock::time_point now,
                       std::vector<EventPtr>& refused);
    void releaseWaiting(std::vector<EventPtr>& released);

    int fanotifyFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    const int ownPid_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};

    mutable std::recursive_mutex pathMutex_;
    std::vector<std::string> paths_;
    // The device of each monitored path's file system when it was marked,
    // and the mask marked for it (pathMutex_).
    struct PathMark {
        dev_t device = 0;
        __kernel_fsid_t fsid{};
        bool known = false;
        bool changesReported = false;  // its changes by path reach the modifies group
        uint64_t mask = 0;
    };
    std::map<std::string, PathMark> pathMarks_;
    // The mounts through which the monitored paths are seen.
    MountView mountView_;

    // Held events: the queues to the workers, and the permission events not
    // yet answered in the order they were read (their deadlines' order).
    struct UserShare {
        std::deque<EventPtr> queued;
        int running = 0;  // decisions
    };
    mutable std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::map<int64_t, UserShare> users_;  // by user (shareOf), -1 unknown; only while it has events
    size_t queuedCount_ = 0;
    uint64_t handedOver_ = 0;  // the order of the queues' events
    std::list<EventPtr> unanswered_;
    // The rescan's decisions waiting in the queues, per user and in all;
    // they do not count against the queue capacity.
    std::map<int64_t, size_t> rescanQueued_;
    size_t rescanQueuedTotal_ = 0;
    std::condition_variable rescanRoomCv_;
    // Opens of empty files waiting for a writer, by its key.
    std::unordered_multimap<std::string, EventPtr> waitingForWriter_;
    int busyWorkers_ = 0;
    bool workersLeave_ = false;
    Counters counters_;

    std::atomic<uint32_t> timeUnitMs_{1000};
    size_t queueCapacity_ = kDefaultQueueCapacity;
    std::string fixedRoot_ = "/";
    std::string mountInfoPath_ = "/proc/self/mountinfo";

    std::thread reader_;
    std::vector<std::thread> workers_;

    // The notification group reporting renames and new links (-1 without).
    int changesFd_ = -1;
    // The group asking for the opens of remembered decided files (-1
    // without: nothing is remembered).
    int opensFd_ = -1;
    // The notification group of the removable paths' close-after-write.
    int writesFd_ = -1;
    // The notification group of the removable paths' modifications, which
    // reports file handles (-1 without: changes by path are not decided).
    int modifiesFd_ = -1;
    bool fdErrorReports_ = true;   // asked for
    bool writesFdErrors_ = false;  // the writes group has FAN_REPORT_FD_ERROR

    struct Writer {
        uint64_t opens = 0;     // write opens seen
        uint64_t reported = 0;  // opens when a report being decided was read; 0 none
        uint64_t lastOpen = 0;  // the order of its last write open among all
        int64_t share = -1;     // the user it counts for: its first opener's
        int firstPid = 0;       // the process that first opened it
        bool byHandle = false;
        bool deciding = false;     // a rescan's decision of it is queued or running
        bool modified = false;     // modified while a decision of it was under way
        bool lookPending = false;  // modified since its last report was read: the rescan looks at it
        std::string path;          // at its first open, where there is no handle
        std::chrono::steady_clock::time_point lookAt;     // when that look is due
        std::chrono::steady_clock::time_point changedAt;  // its last change reported
        // Its first change since its last decision began; max: none.
        std::chrono::steady_clock::time_point undecidedSince = std::chrono::steady_clock::time_point::max();
        // Its change time when last looked at (its open, a look, a decision),
        // and when that was.
        struct timespec seenCtime {};
        bool ctimeKnown = false;
        std::chrono::steady_clock::time_point lookedAt;
    };
    // writersMutex_ guards the writers and the rescan's requests; taken
    // before queueMutex_ where both are held.
    mutable std::mutex writersMutex_;
    std::unordered_map<std::string, Writer> writers_;
    uint64_t writeOpens_ = 0;
    // Per user: files followed, and the count at which they are looked at.
    std::unordered_map<int64_t, size_t> writerCounts_;
    std::unordered_map<int64_t, size_t> sweepAt_;
    size_t writersCap_ = kDefaultWritersCap;
    bool rescanRequested_ = false;
    std::vector<int64_t> sweepShares_;
    // Files a passing failure kept from the rescan, looked at again at retryAt_.
    std::unordered_set<std::string> retryKeys_;
    std::chrono::steady_clock::time_point retryAt_ = std::chrono::steady_clock::time_point::max();
    // Files modified since their last report, looked at at lookAt_ unless a
    // report of theirs is read first.
    std::unordered_set<std::string> lookKeys_;
    std::chrono::steady_clock::time_point lookAt_ = std::chrono::steady_clock::time_point::max();
    // When the followed files not looked at for kWrittenLongest are looked at.
    std::chrono::steady_clock::time_point pollAt_;
    std::condition_variable rescanCv_;
    std::thread rescanner_;
    // Changed files of users at their share, to be decided unfollowed (key
    // -> share).
    std::unordered_map<std::string, int64_t> unfollowed_;
    // Walks asked for: file system -> since (writersMutex_), and when each
    // file system whose changes are not reported was last walked.
    std::map<dev_t, WalkRequest> walkRequests_;
    std::map<dev_t, struct timespec> unreportedWalked_;
    std::chrono::steady_clock::time_point nextUnreportedWalk_;
    // On those file systems, the change time each written file had when
    // its decision began (by inode), so that a walk passes over it.
    std::map<dev_t, std::unordered_map<ino_t, struct timespec>> walkDecided_;
    std::atomic<bool> anyUnreported_{false};
    std::condition_variable walkCv_;
    std::thread walker_;
    // The last time the modifies group was read empty (CLOCK_REALTIME;
    // reader thread).
    struct timespec modifiesEmptyAt_ {};
    bool changeReports_ = true;
    // Lease slots and the files waiting for one (leasesMutex_).
    std::mutex leasesMutex_;
    std::condition_variable leasesCv_;
    std::vector<std::unique_ptr<LeaseSlot>> leaseSlots_;
    std::deque<RescanTarget> leaseWaiting_;
    std::unordered_set<std::string> leaseKeys_;  // waiting or being opened
    std::map<int64_t, size_t> leaseRunning_;     // slots busy per user
    std::string subuidPath_ = kDefaultSubuidPath;
    mutable std::mutex subuidsMutex_;
    std::shared_ptr<const SubordinateIds> subuids_;
    struct timespec subuidsChanged_ {};
    std::chrono::steady_clock::time_point subuidsCheck_;
    std::mutex changesMutex_;  // one drain of changesFd_ at a time
    mutable std::mutex answersMutex_;
    // fsid and file handle of each remembered object -> it is a folder.
    std::unordered_map<std::string, bool> remembered_;
    std::atomic<size_t> rememberCap_{kDefaultRememberCap};
    std::atomic<bool> rememberingWorks_{true};
    std::string lastRememberedFolder_;
    std::map<int, MarkedMount> markedMounts_;  // by mount id
    std::atomic<bool> anyAliased_{false};
    // The file systems of the marked mounts whose renames and new links are
    // reported: device -> fsid, and fsid -> a mount through which it is seen.
    std::map<dev_t, std::string> followedDevices_;
    std::map<std::string, MountView::Mount> followedFileSystems_;
    // Bumped by every drop; what was checked before it is not remembered.
    std::atomic<uint64_t> generation_{0};
    // Bumped by every FAN_MARK_FLUSH (answersMutex_).
    uint64_t flushes_ = 0;
    // Rename and link reports handled, bumped before each is looked at.
    std::atomic<uint64_t> changesHandled_{0};
    std::atomic<uint64_t> asked_{0};
};

// Mount points listed in a mountinfo file (escapes such as "\040" decoded),
// in order; empty when it cannot be read.
std::vector<std::string> ReadMountPoints(const std::string& mountInfoPath);

}  // namespace kvx
