#include "base/PeerCheck.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace kvx {

bool readPeerCredentials(int fd, PeerInfo& out) {
    struct ucred cred {};
    socklen_t length = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
    if (length != sizeof(cred)) {
        errno = EINVAL;
        return false;
    }
    out.pid = cred.pid;
    out.uid = cred.uid;
    out.gid = cred.gid;
    return true;
}

std::string readProcessExe(pid_t pid) {
    char link[64];
    snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(pid));
    std::vector<char> buffer(16384, '\0');
    ssize_t n = readlink(link, buffer.data(), buffer.size() - 1);
    if (n <= 0) return std::string();
    return std::string(buffer.data(), static_cast<size_t>(n));
}

bool isSocketOwnedBy(const std::string& path, uid_t uid) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISSOCK(st.st_mode) && st.st_uid == uid;
}

}  // namespace kvx
