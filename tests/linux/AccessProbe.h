#pragma once
// File accesses made by processes that are neither the test process nor its
// direct children (a monitor in the test process answers those at once), and
// a look at the fanotify marks a process holds.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace kvx::test {

// Exit code of the middle process when the access was still waiting after
// 30 s: the watchdog of every access.
constexpr int kAccessHung = 200;
constexpr unsigned kAccessWatchdogSeconds = 30;

// Open: opened for reading and closed, nothing read. Map: opened for
// reading and its whole content read through a shared mapping, no read(2).
enum class Access { Read, Write, Open, Map, ReadFromThreadOfExitedLeader, WriteFromThreadOfExitedLeader };

namespace detail {

inline int accessOnce(const char* path, Access access) {
    if (access == Access::Write) {
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return errno;
        int result = write(fd, "written\n", 8) == 8 ? 0 : errno;
        if (close(fd) != 0 && result == 0) result = errno;
        // Notifications do not hold the writer: stay long enough to be named.
        usleep(300 * 1000);
        return result;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    if (access == Access::Open) return close(fd) == 0 ? 0 : errno;
    if (access == Access::Map) {
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size == 0) return close(fd), EINVAL;
        const size_t size = static_cast<size_t>(st.st_size);
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        const int result = mapped == MAP_FAILED ? errno : 0;
        close(fd);
        if (result != 0) return result;
        volatile unsigned char sum = 0;
        for (size_t i = 0; i < size; ++i) sum += static_cast<const unsigned char*>(mapped)[i];
        munmap(mapped, size);
        return 0;
    }
    char buffer[64];
    int result = read(fd, buffer, sizeof(buffer)) >= 0 ? 0 : errno;
    close(fd);
    return result;
}

struct ThreadAccess {
    const char* path;
    Access access;
};

inline int threadAccess(void* arg) {
    // Once the main thread has left, the process has no memory map to name
    // its executable by.
    char link[64];
    snprintf(link, sizeof(link), "/proc/%d/exe", static_cast<int>(getpid()));
    char target[256];
    for (int i = 0; i < 2000 && readlink(link, target, sizeof(target)) > 0; ++i) usleep(1000);
    const ThreadAccess* what = static_cast<ThreadAccess*>(arg);
    _exit(accessOnce(what->path, what->access == Access::WriteFromThreadOfExitedLeader ? Access::Write : Access::Read));
}

}  // namespace detail

// Makes the calling thread, the only one of a forked child, `uid` in every
// uid and gid, with no other groups; 0 changes nothing. The system calls
// themselves (async-signal-safe); false on failure.
inline bool becomeUser(uid_t uid) {
    return uid == 0 || (syscall(SYS_setgroups, 0, nullptr) == 0 && syscall(SYS_setresgid, uid, uid, uid) == 0 &&
                        syscall(SYS_setresuid, uid, uid, uid) == 0);
}

// Forks a middle process that forks a grandchild running `body` (which must
// end in _exit or exec) with the watchdog (0: none). Returns the middle process's
// pid, or -1; its exit code is the grandchild's, kAccessHung after the
// watchdog. Only async-signal-safe calls happen after the fork.
// The middle process keeps no descriptor of the test process but the
// standard ones and `keepFd`: a pipe another thread reads to its end (a
// decision's converter) would otherwise stay open while the grandchild's
// access waits for that very decision.
template <typename Body>
pid_t forkStranger(Body body, unsigned watchdogSeconds = kAccessWatchdogSeconds, int keepFd = -1) {
    pid_t middle = fork();
    if (middle != 0) return middle;
    if (keepFd > 3) close_range(3, static_cast<unsigned>(keepFd) - 1, 0);
    close_range(keepFd >= 3 ? static_cast<unsigned>(keepFd) + 1 : 3, ~0U, 0);
    pid_t grandchild = fork();
    if (grandchild < 0) _exit(255);
    if (grandchild == 0) {
        alarm(watchdogSeconds);
        body();
        _exit(254);
    }
    int status = 0;
    while (waitpid(grandchild, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) _exit(kAccessHung);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 253);
}

// The exit code of the middle process of forkStranger, -1 when it failed.
inline int waitStranger(pid_t middle) {
    if (middle < 0) return -1;
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the access in a grandchild (its parent is a child of the test
// process); 0 or the errno of the failing call, kAccessHung when it waited
// 30 s. ReadFromThreadOfExitedLeader (WriteFrom...) reads (writes) from a
// second thread after the main thread has exited, so "/proc/<pid>/exe" of
// the accessing process can no longer be read. A `uid` other than 0 is the
// grandchild's every uid and gid (no other groups).
inline int accessAsStranger(const std::string& path, Access access = Access::Read, uid_t uid = 0) {
    return waitStranger(forkStranger([&] {
        if (!becomeUser(uid)) _exit(252);
        if (access == Access::ReadFromThreadOfExitedLeader || access == Access::WriteFromThreadOfExitedLeader) {
            static detail::ThreadAccess arg;
            arg.path = path.c_str();
            arg.access = access;
            // A bare thread on a static stack: pthread_create may allocate,
            // and a lock another thread of the test held at the fork stays held.
            alignas(16) static char stack[256 * 1024];
            const int flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
            if (clone(detail::threadAccess, stack + sizeof(stack), flags, &arg) < 0) _exit(254);
            syscall(SYS_exit, 0);  // this thread only, without unwinding
        }
        _exit(detail::accessOnce(path.c_str(), access));
    }));
}

// Runs argv (by its path) as a grandchild; its exit status and standard
// error, or kAccessHung after `watchdogSeconds` (0: no watchdog).
struct StrangerRun {
    int exitCode = -1;
    std::string errors;
};

inline StrangerRun runAsStranger(const std::vector<std::string>& argv,
                                 unsigned watchdogSeconds = kAccessWatchdogSeconds) {
    StrangerRun result;
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) return result;
    const ExecStrings args(argv);
    const pid_t middle = forkStranger(
        [&] {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(errPipe[1], 2);
            execv(args.get()[0], args.get());
            _exit(127);
        },
        watchdogSeconds, errPipe[1]);
    close(errPipe[1]);
    char buffer[512];
    ssize_t n;
    while ((n = read(errPipe[0], buffer, sizeof(buffer))) > 0) result.errors.append(buffer, static_cast<size_t>(n));
    close(errPipe[0]);
    result.exitCode = waitStranger(middle);
    return result;
}

// True while process `pid` waits for a fanotify group's answer to its access.
inline bool waitsForFanotify(pid_t pid) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return where.find("fanotify") != std::string::npos;
}

// Every mark (mount, file system, file or folder) of every fanotify group
// that process `pid` holds: the fdinfo lines of the marks.
inline std::vector<std::string> fanotifyMarks(int pid) {
    std::vector<std::string> marks;
    const std::string fdFolder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fdFolder.c_str());
    if (!dir) return marks;
    while (struct dirent* entry = readdir(dir)) {
        char target[256];
        const std::string link = fdFolder + "/" + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::string(target) != "anon_inode:[fanotify]") continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name);
        std::string line;
        while (std::getline(info, line))
            if (line.compare(0, 9, "fanotify ") == 0 && line.find("mflags:") != std::string::npos)
                marks.push_back(line);
    }
    closedir(dir);
    return marks;
}

// The "fanotify ... mnt_id:" lines of every fanotify group that process
// `pid` holds (its fdinfo).
inline std::vector<std::string> fanotifyMountMarks(int pid) {
    std::vector<std::string> marks;
    for (const std::string& line : fanotifyMarks(pid))
        if (line.find("mnt_id:") != std::string::npos) marks.push_back(line);
    return marks;
}

// The mount id of the mount at `mountPoint` in process `pid`'s mountinfo, as
// fdinfo writes it (hexadecimal), or "".
inline std::string mountIdHex(int pid, const std::string& mountPoint) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/mountinfo");
    std::string line, found;
    while (std::getline(in, line)) {
        size_t a = 0;
        for (int i = 0; i < 4 && a != std::string::npos; ++i) a = line.find(' ', a + (i ? 1 : 0));
        if (a == std::string::npos) continue;
        size_t b = line.find(' ', a + 1);
        if (line.substr(a + 1, b - a - 1) != mountPoint) continue;
        char hex[32];
        snprintf(hex, sizeof(hex), "%x", static_cast<unsigned>(std::stoul(line.substr(0, line.find(' ')))));
        found = hex;  // the last mount at that point is the visible one
    }
    return found;
}

// The device of the mount at `mountPoint` in process `pid`'s mountinfo as
// fdinfo writes a file system's (hexadecimal), or "".
inline std::string mountDeviceHex(int pid, const std::string& mountPoint) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/mountinfo");
    std::string line, found;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        const size_t colon = device.find(':');
        if (point != mountPoint || colon == std::string::npos) continue;
        char hex[32];
        snprintf(hex, sizeof(hex), "%lx",
                 (std::stoul(device.substr(0, colon)) << 20) | std::stoul(device.substr(colon + 1)));
        found = hex;  // the last mount at that point is the visible one
    }
    return found;
}

// The fanotify marks process `pid` holds on the mount at `mountPoint` or on
// its file system (their fdinfo lines, one a line), or "".
inline std::string fanotifyMarkOn(int pid, const std::string& mountPoint) {
    const std::string id = mountIdHex(pid, mountPoint);
    const std::string device = mountDeviceHex(pid, mountPoint);
    std::string found;
    for (const std::string& line : fanotifyMarks(pid)) {
        if ((!id.empty() && line.find("mnt_id:" + id + " ") != std::string::npos) ||
            (!device.empty() && line.find("fanotify sdev:" + device + " ") != std::string::npos))
            found += (found.empty() ? "" : "\n") + line;
    }
    return found;
}

}  // namespace kvx::test
