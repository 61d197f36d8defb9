#pragma once
// Running the built daemon as root in a private mount namespace, with empty
// file systems over the system paths it uses, and talking to it through
// helper programs.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"

namespace kvx::test {

const char kDaemonPath[] = "/opt/quorvex/bin/kvx-client-daemon";
const char kNotifierPath[] = "/opt/quorvex/bin/kvx-client";
const char kProxyPath[] = "/opt/quorvex/bin/kvx_sslsplit";
const char kOtherPath[] = "/var/tmp/kvx-client/other-tool";
const char kLogPath[] = "/var/log/kvx-client/kvx_client_daemon_append.log";
const char kOptionsPath[] = "/opt/quorvex/share/apps/kvx-client/options.ini";
const char kDatabasePath[] = "/var/opt/quorvex/kvx-client/rights.s3db";
const char kSocketPath[] = "/var/run/com.quorvex.kvxd.socket";
const char kUnitFolder[] = "/etc/systemd/system";

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The peak resident size of a process in KiB ("VmHWM"), -1 when unreadable.
inline long peakKb(pid_t pid) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
}

// write(2) that fails with EPIPE, instead of ending the test by SIGPIPE,
// when the reader has gone (a child that ended, a held run that read its
// line and is exiting).
inline ssize_t writeUnlessReaderGone(int fd, const void* data, size_t size) {
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    const ssize_t written = write(fd, data, size);
    const int error = errno;
    if (written < 0 && error == EPIPE) {
        const timespec none = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);  // the one this write raised
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return written;
}

inline bool copyExecutable(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    return in && out && chmod(to.c_str(), 0755) == 0;
}

inline void makeFolders(const std::string& path, mode_t mode = 0755) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), mode);
        if (slash == std::string::npos) break;
    }
}

// Fills the empty folder `to` with every entry of the folder open at `fromFd`:
// folders and files bound over entries of the same name (with what is
// mounted below them), symbolic links copied. Mounts made are added to
// `mounts` when it is given.
inline bool bindEntries(int fromFd, const std::string& to, std::vector<std::string>* mounts = nullptr) {
    const int listFd = openat(fromFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0) close(listFd);
        return false;
    }
    bool ok = true;
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (fstatat(fromFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string target = to + "/" + name;
        if (S_ISLNK(st.st_mode)) {
            char link[PATH_MAX];
            const ssize_t n = readlinkat(fromFd, name.c_str(), link, sizeof(link) - 1);
            if (n < 0 || symlink(std::string(link, static_cast<size_t>(n)).c_str(), target.c_str()) != 0) ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (mkdir(target.c_str(), st.st_mode & 07777) != 0) ok = false;
        } else {
            const int fd = open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0) ok = false;
            if (fd >= 0) close(fd);
        }
        const std::string from = "/proc/self/fd/" + std::to_string(fromFd) + "/" + name;
        if (mount(from.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            ok = false;
        } else if (mounts != nullptr) {
            mounts->push_back(target);
        }
    }
    closedir(dir);
    return ok;
}

// The test process's own mount namespace, made once; false when that is not
// possible (not root, no namespaces).
//
// Its root is an empty file system holding binds of every entry of the
// machine's root, so a top-level folder the machine lacks ("/Users") can be
// made and covered without writing to the machine.
inline bool enterPrivateMountNamespace() {
    static const bool ready = [] {
        if (geteuid() != 0) return false;
        if (unshare(CLONE_NEWNS) != 0) return false;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        const std::string staging = std::string(KVX_BINARY_DIR) + "/private-root";
        mkdir(staging.c_str(), 0755);
        if (mount("tmpfs", staging.c_str(), "tmpfs", 0, "mode=0755") != 0) return false;
        const int rootFd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        const bool bound = rootFd >= 0 && bindEntries(rootFd, staging);
        if (rootFd >= 0) close(rootFd);
        // The bind of the folder that holds the staging folder holds a copy of it.
        umount2((staging + staging).c_str(), MNT_DETACH);
        char cwd[PATH_MAX];
        if (!bound || getcwd(cwd, sizeof(cwd)) == nullptr) {
            fprintf(stderr, "private root: %s\n", strerror(errno));
            return false;
        }
        // The new root on top, the machine's one detached from under it.
        if (chdir(staging.c_str()) != 0 || syscall(SYS_pivot_root, ".", ".") != 0 || umount2(".", MNT_DETACH) != 0 ||
            chdir(cwd) != 0) {
            fprintf(stderr, "private root: %s\n", strerror(errno));
            return false;
        }
        return true;
    }();
    return ready;
}

// Empty file systems over whole system folders for one test: the daemon's
// (/opt, /var/opt, /var/log, /run, /var/tmp, /tmp) and those it or its tests
// may write (/media, /home, /Users, /etc/cups, the systemd unit folders,
// /etc/xdg/autostart), whether or not the product's own folders exist on the
// machine. A folder the machine lacks is made inside the namespace only: its
// nearest existing parent is replaced by a file system holding binds of that
// parent's entries. The daemon's folders are made in them unless `fresh`.
struct PrivatePathsOptions {
    std::vector<std::string> extra;  // more folders to cover, e.g. "/etc/init.d"
    bool fresh = false;              // make none of the daemon's folders (a fresh machine)
};

class PrivatePaths {
public:
    explicit PrivatePaths(const PrivatePathsOptions& options = PrivatePathsOptions()) {
        // Nothing is covered outside a private namespace and root.
        if (!enterPrivateMountNamespace()) {
            m_ok = false;
            return;
        }
        // The checkout and the build tree stay visible when they lie under a
        // covered folder (a clone or a build folder under /tmp): bind them
        // back afterwards.
        std::vector<std::pair<std::string, int>> trees;
        for (const std::string& tree : {std::string(KVX_SOURCE_DIR), std::string(KVX_BINARY_DIR)}) {
            bool inside = false;
            for (const auto& known : trees) inside = inside || isUnder(tree, known.first);
            if (inside) continue;
            const int fd = open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) trees.emplace_back(tree, fd);
        }
        std::vector<std::string> paths = options.extra;
        for (const char* path : {"/opt", "/var/opt", "/var/log", "/run", "/var/tmp", "/tmp", "/media", "/home",
                                 "/Users", "/etc/cups", "/lib/systemd/system", kUnitFolder, "/etc/xdg/autostart"})
            paths.push_back(path);
        // The daemon puts the whole file system of each fixed path under
        // watch: those of the machine ("/root", the print spool, the root's
        // unusual folders) are covered, so that it never watches the
        // machine's own file systems.
        for (const std::string& path : fixedPathFolders()) paths.push_back(path);
        std::vector<std::string> covered;
        for (const std::string& path : paths) {
            if (!m_ok) break;
            bool inside = false;
            for (const std::string& done : covered) inside = inside || isUnder(path, done);
            if (inside) {
                makeFolders(path);
                continue;
            }
            if (!makeMissing(path)) break;
            covered.push_back(path);
            const bool sticky = path == "/tmp" || path == "/var/tmp";
            if (!mountEmpty(path, sticky ? "mode=1777" : "mode=0755")) break;
            for (const auto& tree : trees) {
                if (!isUnder(tree.first, path)) continue;
                makeFolders(tree.first);
                const std::string from = "/proc/self/fd/" + std::to_string(tree.second);
                if (mount(from.c_str(), tree.first.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0)
                    m_mounts.push_back(tree.first);
            }
        }
        for (const auto& tree : trees) close(tree.second);
        if (!m_ok) return;
        // The device checker switches services, drivers and group members:
        // inside the namespace those commands do nothing (a fresh machine
        // keeps systemctl, which installing the package needs).
        struct stat st;
        for (const char* command : {"/usr/bin/systemctl", "/usr/sbin/modprobe", "/usr/sbin/usermod"}) {
            if (options.fresh && std::string(command) == "/usr/bin/systemctl") continue;
            if (stat(command, &st) == 0 && !bind("/bin/true", command)) m_ok = false;
        }
        if (!m_ok || options.fresh) return;
        for (const char* folder : {"/opt/quorvex/bin", "/opt/quorvex/share/apps", "/var/opt/quorvex",
                                   "/var/log/kvx-client", "/var/tmp/kvx-client"})
            makeFolders(folder);
    }
    ~PrivatePaths() {
        for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    }
    PrivatePaths(const PrivatePaths&) = delete;
    PrivatePaths& operator=(const PrivatePaths&) = delete;

    bool ok() const { return m_ok; }
    bool hasUnitFolder() const { return m_ok; }

    // Binds `from` (a file or folder) over `to` until the object goes.
    bool bind(const std::string& from, const std::string& to) {
        if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        m_mounts.push_back(to);
        return true;
    }

    // "/root", "/var/spool" and every folder of the root the daemon takes
    // for a fixed path (not one of the names it skips).
    static std::vector<std::string> fixedPathFolders() {
        static const char* const kSkipped[] = {"bin",   "boot",   "cdrom",      "dev",   "etc", "home", "lib",  "lib32",
                                               "lib64", "libx32", "lost+found", "media", "mnt", "opt",  "proc", "root",
                                               "run",   "sbin",   "snap",       "srv",   "sys", "usr",  "tmp",  "var"};
        std::vector<std::string> folders = {"/root", "/var/spool"};
        DIR* dir = opendir("/");
        if (!dir) return folders;
        while (struct dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || name == "Users") continue;
            bool skipped = false;
            for (const char* s : kSkipped) skipped = skipped || name == s;
            struct stat st;
            if (!skipped && stat(("/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back("/" + name);
        }
        closedir(dir);
        return folders;
    }

private:
    static bool isUnder(const std::string& path, const std::string& folder) {
        return path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0;
    }
    bool mountEmpty(const std::string& path, const char* options) {
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, options) != 0) {
            m_ok = false;
            return false;
        }
        m_mounts.push_back(path);
        return true;
    }
    // Makes `path` when the machine lacks it, inside the namespace only.
    bool makeMissing(const std::string& path) {
        struct stat st;
        if (stat(path.c_str(), &st) == 0) return true;
        std::string parent = path;
        do {
            parent = parent.substr(0, parent.rfind('/'));
        } while (!parent.empty() && stat(parent.c_str(), &st) != 0);
        // The root is private already; any other parent is replaced by binds of its entries.
        if (!parent.empty() && !shadow(parent)) {
            m_ok = false;
            return false;
        }
        makeFolders(path);
        return true;
    }
    bool shadow(const std::string& folder) {
        const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        bool ok = fstat(fd, &st) == 0;
        char mode[16];
        snprintf(mode, sizeof(mode), "mode=%04o", static_cast<unsigned>(st.st_mode & 07777));
        ok = ok && mountEmpty(folder, mode) && bindEntries(fd, folder, &m_mounts);
        close(fd);
        return ok;
    }

    std::vector<std::string> m_mounts;
    bool m_ok = true;
};

// A program of the machine replaced, inside the test's mount namespace, by
// a script that marks each start and then waits until the test lets it go,
// and prints `output`: whatever runs it (a scan converting a PDF, ...) is
// held at a known point, so that a test orders events instead of racing
// them. The script and its FIFO live in `folder` (made by the test, e.g.
// under /var/tmp/kvx-client). The program comes back, and a run still
// waiting is let go, when the object goes.
class HeldProgram {
public:
    HeldProgram(const std::string& program, const std::string& folder, const std::string& output = "")
        : m_program(program),
          m_started(folder + "/held.started"),
          m_go(folder + "/held.go"),
          m_count(folder + "/held.count") {
        const std::string script = folder + "/held.sh";
        unlink(m_go.c_str());
        unlink(m_count.c_str());
        // The FIFO is open before the start is marked, so that release() finds its reader.
        std::ofstream(script) << "#!/bin/sh\nexec 3<> '" << m_go << "'\n: > '" << m_started << "'\nprintf x >> '"
                              << m_count << "'\nread line <&3\nprintf '%s' '" << output << "'\n";
        m_ok = chmod(script.c_str(), 0755) == 0 && mkfifo(m_go.c_str(), 0600) == 0 &&
               mount(script.c_str(), program.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~HeldProgram() {
        release();
        if (m_ok) umount2(m_program.c_str(), MNT_DETACH);
    }
    HeldProgram(const HeldProgram&) = delete;
    HeldProgram& operator=(const HeldProgram&) = delete;

    bool ok() const { return m_ok; }
    // Waits until the program has been started (90 s at most, a safety net);
    // each start is waited for once.
    bool waitForStart() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (unlink(m_started.c_str()) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Whether a run waits to be let go (its FIFO has a reader); it is not
    // let go.
    bool waiting() const {
        const int fd = open(m_go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        close(fd);
        return true;
    }
    // The starts so far, however many came at once.
    size_t started() const {
        struct stat st;
        return stat(m_count.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }
    // Lets the waiting program go on; false when none waits.
    bool release() const {
        const int fd = open(m_go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = writeUnlessReaderGone(fd, "go\n", 3) == 3;
        close(fd);
        return written;
    }

private:
    std::string m_program;
    std::string m_started;
    std::string m_go;
    std::string m_count;
    bool m_ok = false;
};

// A child program with its standard output (and input) on pipes.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            wait();
        }
        closeInput();
        if (m_out >= 0) close(m_out);
    }

    bool start(const std::vector<std::string>& argv) {
        const ExecStrings args(argv);
        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execv(args.get()[0], args.get());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        m_out = out[0];
        m_in = in[1];
        return m_pid > 0;
    }

    pid_t pid() const { return m_pid; }
    // Writes `line` and a line feed to the child's input.
    bool writeLine(const std::string& line) {
        const std::string text = line + "\n";
        return m_in >= 0 && writeUnlessReaderGone(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void closeInput() {
        if (m_in >= 0) close(m_in);
        m_in = -1;
    }
    // One line of output (without its line feed); empty at end of output.
    std::string readLine() {
        std::string line;
        char c;
        while (read(m_out, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    std::string readAll() {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = read(m_out, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }
    // True and the wait status when the child ends within `limit`; false
    // (the child left running) otherwise.
    bool waitFor(std::chrono::milliseconds limit, int* status = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int s = -1;
            if (m_pid > 0 && waitpid(m_pid, &s, WNOHANG) == m_pid) {
                m_pid = -1;
                if (status) *status = s;
                return true;
            }
            if (m_pid <= 0 || std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The wait status.
    int wait() {
        int status = -1;
        if (m_pid > 0) waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
};

struct RunResult {
    int status = -1;
    std::string output;
    int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// `argv` run as `uid` (its own group, no others).
inline std::vector<std::string> asUser(uint32_t uid, const std::vector<std::string>& argv) {
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                        "--regid=" + std::to_string(uid), "--clear-groups"};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

inline RunResult runToEnd(const std::vector<std::string>& argv) {
    Child child;
    RunResult result;
    if (!child.start(argv)) return result;
    child.closeInput();
    result.output = child.readAll();
    result.status = child.wait();
    return result;
}

// Waits until the log holds `text` at or after `from`; at most 90 s, a safety
// net only (a loaded machine starts a sanitized daemon slowly).
inline bool waitForLog(const std::string& text, size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string log = readFile(kLogPath);
        if (log.size() > from && log.find(text, from) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Every text of `texts` in the log, in this order; the first one missing, or
// empty when all are there.
inline std::string missingInOrder(const std::string& log, const std::vector<std::string>& texts, size_t from = 0) {
    size_t at = from;
    for (const std::string& text : texts) {
        size_t found = log.find(text, at);
        if (found == std::string::npos) return text;
        at = found + text.size();
    }
    return std::string();
}

}  // namespace kvx::test
