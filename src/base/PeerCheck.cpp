#include "base/PeerCheck.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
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

bool readProcessStartTime(pid_t pid, uint64_t& startTime) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // "pid (comm) state ppid ...": the command may hold blanks and ')', so
    // the fields are counted from the last ')'.
    char text[1024];
    ssize_t n;
    do {
        n = read(fd, text, sizeof(text) - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* field = strrchr(text, ')');
    if (!field) return false;
    ++field;
    // Field 3 (the state) follows the ')'; the start time is field 22.
    for (int number = 3; number < 22; ++number) {
        while (*field == ' ') ++field;
        while (*field && *field != ' ') ++field;
        if (!*field) return false;
    }
    while (*field == ' ') ++field;
    if (*field < '0' || *field > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(field, &end, 10);
    if (errno != 0 || (*end != ' ' && *end != '\n' && *end != '\0')) return false;
    startTime = value;
    return true;
}

PeerIdentity identifyPeer(int fd) {
    PeerIdentity identity;
    if (!readPeerCredentials(fd, identity.credentials)) {
        identity.error = errno;
        return identity;
    }
    identity.credentialsRead = true;
    const pid_t pid = identity.credentials.pid;
    uint64_t before = 0, after = 0;
    identity.error = ESRCH;
    if (pid <= 0 || !readProcessStartTime(pid, before)) return identity;
    identity.exe = readProcessExe(pid);
    if (identity.exe.empty()) {
        identity.error = errno;
        return identity;
    }
    char link[64];
    snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(pid));
    struct stat status {};
    if (stat(link, &status) == 0) {
        identity.exeStatusRead = true;
        identity.exeOwner = status.st_uid;
        identity.exeMode = status.st_mode;
        identity.exeLinks = status.st_nlink;
    }
    if (!readProcessStartTime(pid, after) || after != before) return identity;
    identity.error = 0;
    identity.startTime = before;
    identity.complete = true;
    return identity;
}

bool sameIdentity(const PeerIdentity& a, const PeerIdentity& b) {
    return a.complete && b.complete && a.credentials.pid == b.credentials.pid &&
           a.credentials.uid == b.credentials.uid && a.credentials.gid == b.credentials.gid && a.exe == b.exe &&
           a.startTime == b.startTime;
}

bool isSocketOwnedBy(const std::string& path, uid_t uid) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISSOCK(st.st_mode) && st.st_uid == uid;
}

bool RefusalThrottle::shouldLog(uid_t uid, int64_t nowMs, uint64_t& notLogged) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_windows.find(uid);
    if (found != m_windows.end() && nowMs - found->second.start < m_windowMs) {
        ++found->second.left;
        return false;
    }
    notLogged = found == m_windows.end() ? 0 : found->second.left;
    // Uids whose window ended with nothing left out are forgotten.
    if (m_windows.size() >= 256) {
        for (auto it = m_windows.begin(); it != m_windows.end();) {
            it = nowMs - it->second.start >= m_windowMs && it->second.left == 0 ? m_windows.erase(it) : std::next(it);
        }
    }
    Window& window = m_windows[uid];
    window.start = nowMs;
    window.left = 0;
    return true;
}

bool RefusalThrottle::shouldLog(uid_t uid, uint64_t& notLogged) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    return shouldLog(uid, now, notLogged);
}

}  // namespace kvx
