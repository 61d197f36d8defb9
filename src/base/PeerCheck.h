#pragma once
// Who is at the other end of a local stream socket, and whether a socket
// file may be trusted. Stateless; safe on any thread.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kvx {

struct PeerInfo {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

// A peer process as identified at one moment: its credentials, the text of
// its "/proc/<pid>/exe" link and its start time (clock ticks since boot,
// field 22 of "/proc/<pid>/stat"). The start time tells a process from a
// later one that got the same pid; an exec keeps pid and start time but
// changes the executable.
struct PeerIdentity {
    PeerInfo credentials;
    std::string exe;
    uint64_t startTime = 0;
    // Owner, mode and link count of the file the process runs (a stat of
    // the exe link reaches it even when it has no name left: a link count
    // of 0), when they could be read.
    bool exeStatusRead = false;
    uid_t exeOwner = static_cast<uid_t>(-1);
    mode_t exeMode = 0;
    nlink_t exeLinks = 0;
    // The credentials, the executable and the start time were all read.
    bool complete = false;
    // Not complete: the errno of the step that failed; `credentialsRead`
    // tells whether that was a step after the credentials.
    int error = 0;
    bool credentialsRead = false;
};

// The peer's credentials (SO_PEERCRED) of a connected descriptor; false
// with errno set when they cannot be read.
bool readPeerCredentials(int fd, PeerInfo& out);

// The text of the link "/proc/<pid>/exe"; empty when it cannot be read
// (errno set).
std::string readProcessExe(pid_t pid);

// Field 22 of "/proc/<pid>/stat"; false when it cannot be read.
bool readProcessStartTime(pid_t pid, uint64_t& startTime);

// Identifies the peer of `fd`; `complete` tells whether every part was read
// (the executable's file status is not one of them).
// The start time is read before and after the executable, so an identity
// whose pid changed hands meanwhile is not complete.
PeerIdentity identifyPeer(int fd);

// Both complete and equal in pid, uid, gid, executable and start time.
bool sameIdentity(const PeerIdentity& a, const PeerIdentity& b);

// True when `path` (not followed) is a socket owned by `uid`.
bool isSocketOwnedBy(const std::string& path, uid_t uid);

// Bounds the log lines of refused peers: at most one refusal per uid per
// window is logged; the others are counted and the count is handed to the
// next logged refusal of that uid. Thread-safe.
class RefusalThrottle {
public:
    static constexpr int64_t kWindowMs = 60000;

    explicit RefusalThrottle(int64_t windowMs = kWindowMs) : m_windowMs(windowMs) {}

    // Whether a refusal of `uid` at `nowMs` (a monotonic clock) is to be
    // logged; when it is, `notLogged` receives how many refusals of that uid
    // were left out since the last logged one.
    bool shouldLog(uid_t uid, int64_t nowMs, uint64_t& notLogged);
    // shouldLog() at the monotonic clock's time.
    bool shouldLog(uid_t uid, uint64_t& notLogged);

private:
    struct Window {
        int64_t start = 0;
        uint64_t left = 0;
    };
    const int64_t m_windowMs;
    std::mutex m_mutex;
    std::map<uid_t, Window> m_windows;
};

}  // namespace kvx
