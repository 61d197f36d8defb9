#pragma once
// Who is at the other end of a local stream socket, and whether a socket
// file may be trusted. Stateless; safe on any thread.

#include <sys/types.h>

#include <string>

namespace kvx {

struct PeerInfo {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

// The peer's credentials (SO_PEERCRED) of a connected descriptor; false
// with errno set when they cannot be read.
bool readPeerCredentials(int fd, PeerInfo& out);

// The text of the link "/proc/<pid>/exe"; empty when it cannot be read
// (errno set).
std::string readProcessExe(pid_t pid);

// True when `path` (not followed) is a socket owned by `uid`.
bool isSocketOwnedBy(const std::string& path, uid_t uid);

}  // namespace kvx
