#include "util/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/Logger.h"

namespace Process {

namespace {

pid_t waitForChild(pid_t pid, int* status) {
    pid_t rc;
    do {
        rc = waitpid(pid, status, 0);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

void leaveToRoot() {
    int rc = chdir("/");
    (void)rc;
}

void writeStatusAndExit(int fd, char status) {
    signal(SIGPIPE, SIG_IGN);
    ssize_t ignored = write(fd, &status, 1);
    (void)ignored;
    close(fd);
    _exit(1);
}

// Closes every descriptor from 3 up, except `keep`. Runs between fork and
// exec: no allocation.
void closeInheritedDescriptors(int keep) {
    long maxFd = sysconf(_SC_OPEN_MAX);
    if (maxFd <= 3) return;
    unsigned last = static_cast<unsigned>(maxFd - 1);
    unsigned kept = static_cast<unsigned>(keep);
    bool done = (kept <= 3 || close_range(3, kept - 1, 0) == 0) && close_range(kept + 1, last, 0) == 0;
    if (done) return;
    for (long fd = 3; fd < maxFd; ++fd) {
        if (fd != keep) close(static_cast<int>(fd));
    }
}

bool allDigits(const char* text) {
    if (!*text) return false;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

}  // namespace

char** copyArgv(char* const argv[]) {
    if (!argv || !argv[0]) return nullptr;
    size_t count = 0;
    while (argv[count]) ++count;
    char** copy = static_cast<char**>(calloc(count + 1, sizeof(char*)));
    if (!copy) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        copy[i] = strdup(argv[i]);
        if (!copy[i]) {
            freeArgv(copy);
            return nullptr;
        }
    }
    return copy;
}

void freeArgv(char** argv) {
    if (!argv) return;
    for (char** p = argv; *p; ++p) free(*p);
    free(argv);
}

bool startDetachedProcess(char* const argv[], bool closeFds, int openFilesLimit, const char* logFile) {
    char** args = copyArgv(argv);
    if (!args) return false;
    int fds[2];
    if (pipe(fds) != 0) {
        freeArgv(args);
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        freeArgv(args);
        return false;
    }
    if (pid == 0) {
        // Intermediate child: leaves at once, so the program is nobody's child.
        setsid();
        signal(SIGHUP, SIG_IGN);
        close(fds[0]);
        signal(SIGPIPE, SIG_DFL);
        pid_t grandchild = fork();
        if (grandchild < 0) {
            leaveToRoot();
            writeStatusAndExit(fds[1], 2);
        }
        if (grandchild > 0) {
            close(fds[1]);
            leaveToRoot();
            _exit(1);
        }
        // Final child.
        if (closeFds) closeInheritedDescriptors(fds[1]);
        if (openFilesLimit > 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(openFilesLimit);
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) perror("setrlimit failed");
        }
        if (logFile) {
            int fd = open(logFile, O_WRONLY | O_TRUNC);
            if (fd >= 0) {
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
                if (fd > STDERR_FILENO) close(fd);
            }
        }
        fcntl(fds[1], F_SETFD, FD_CLOEXEC);
        execv(args[0], args);
        writeStatusAndExit(fds[1], 1);
    }
    close(fds[1]);
    char status = 0;
    ssize_t n;
    do {
        n = read(fds[0], &status, 1);
    } while (n < 0 && errno == EINTR);
    close(fds[0]);
    int ignored;
    waitForChild(pid, &ignored);
    freeArgv(args);
    return n >= 0 && status == 0;
}

pid_t startChildProcess(char* const argv[], const char* logFile) {
    char** args = copyArgv(argv);
    if (!args) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (logFile) {
            int fd = open(logFile, O_RDWR | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
                if (fd > STDERR_FILENO) close(fd);
            }
        }
        execv(args[0], args);
        _exit(255);
    }
    if (pid < 0) KVX_LOG_ERROR("failed to fork child process, errno: %d\n", errno);
    freeArgv(args);
    return pid;
}

bool forEachProcessExe(ProcessCallback callback, void* context) {
    DIR* dir = opendir("/proc");
    if (!dir) return false;
    char link[300];
    char exe[4096];
    while (struct dirent* entry = readdir(dir)) {
        if (!allDigits(entry->d_name)) continue;
        long pid = strtol(entry->d_name, nullptr, 10);
        if (pid <= 0 || pid > 0x7fffffff) continue;
        snprintf(link, sizeof(link), "/proc/%s/exe", entry->d_name);
        ssize_t n = readlink(link, exe, sizeof(exe));
        if (n <= 0 || n >= static_cast<ssize_t>(sizeof(exe))) continue;
        exe[n] = '\0';
        if (!callback(static_cast<int>(pid), exe, context)) break;
    }
    closedir(dir);
    return true;
}

int readProcStat(int pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", pid);
    char text[2049];
    size_t length = 0;
    if (FILE* file = fopen(path, "re")) {
        length = fread(text, 1, sizeof(text) - 1, file);
        fclose(file);
    }
    text[length] = '\0';
    // The command name in parentheses may itself hold ')' and blanks: the
    // fields that follow start after the last ')'.
    char* p = strrchr(text, ')');
    if (!p) return 0;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return 0;
    ++p;  // state
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return 0;
    char* end = nullptr;
    long parent = strtol(p, &end, 10);
    if (parent <= 0 || parent > 0x7fffffff || *end != ' ') return 0;
    return static_cast<int>(parent);
}

bool isOwnChild(int pid) {
    if (pid <= 0) return false;
    siginfo_t info;
    memset(&info, 0, sizeof(info));
    // Fails with ECHILD for any process that is not our child.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

std::string selfExeDir() {
    char buffer[2048];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buffer))) return std::string();
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) path.resize(slash);
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

std::vector<char*> argvOf(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int runCommand(const std::vector<std::string>& argv, std::string* output, size_t maxOutput) {
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> args = argvOf(argv);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(fds[0]);
        close(fds[1]);
        errno = err;
        return -1;
    }
    if (pid == 0) {
        if (fds[1] == STDOUT_FILENO) {
            fcntl(fds[1], F_SETFD, 0);
        } else {
            dup2(fds[1], STDOUT_FILENO);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    if (output) output->clear();
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (output && output->size() < maxOutput) {
            output->append(buffer, std::min(static_cast<size_t>(n), maxOutput - output->size()));
        }
    }
    close(fds[0]);
    int status = 0;
    if (waitForChild(pid, &status) < 0) return -1;
    return status;
}

namespace {

// Whether `pid` shares this process's mount namespace, where a path names
// the same file; true when either namespace cannot be read.
bool inOwnMountNamespace(int pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/ns/mnt", pid);
    struct stat own, other;
    if (stat("/proc/self/ns/mnt", &own) != 0 || stat(path, &other) != 0) return true;
    return own.st_ino == other.st_ino && own.st_dev == other.st_dev;
}

}  // namespace

bool findRootProcessCallback(int pid, const char* exePath, void* context) {
    FindRootContext* ctx = static_cast<FindRootContext*>(context);
    const char* slash = strrchr(exePath, '/');
    if (!slash) return true;
    if (ctx->baseName != slash + 1) return true;
    int parent = readProcStat(pid);
    if (ctx->exePath != exePath) return true;
    if (!inOwnMountNamespace(pid)) return true;
    ctx->pids.push_back(pid);
    bool parentIsOurs = std::find(ctx->pids.begin(), ctx->pids.end(), parent) != ctx->pids.end();
    ctx->rootPid = parentIsOurs ? parent : pid;
    return true;
}

}  // namespace Process
