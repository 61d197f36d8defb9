#pragma once
// Small helpers shared by the tests: temporary folders and file checks.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kvx::test {

// Polls `done` every 20 ms until it holds; the limit only guards against a
// hang.
template <typename Predicate>
bool eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Declared after what a test's thread waits in: at scope end (a failed
// ASSERT's return too) sets `flag` to `value` under `mutex` and wakes the
// waiters, so the thread goes on before its owner joins it.
struct SetOnScopeEnd {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& flag;
    bool value;
    ~SetOnScopeEnd() {
        std::lock_guard<std::mutex> lock(mutex);
        flag = value;
        changed.notify_all();
    }
};

// A private folder under TMPDIR (or /tmp), or under `parent` when given,
// removed with its content at scope end.
class TempDir {
public:
    explicit TempDir(const std::string& parent = std::string()) {
        const char* base = getenv("TMPDIR");
        std::string tmpl = (parent.empty() ? std::string(base && *base ? base : "/tmp") : parent) + "/kvxtest.XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Sets TMPDIR (or unsets it, for null) for its scope and restores it after.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const char* value) {
        if (const char* old = getenv("TMPDIR")) m_old = old, m_had = true;
        if (value) {
            setenv("TMPDIR", value, 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    ~ScopedTmpDir() {
        if (m_had) {
            setenv("TMPDIR", m_old.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

private:
    std::string m_old;
    bool m_had = false;
};

// Qt makes "<temporary folder>/runtime-<user>" and leaves it there when
// XDG_RUNTIME_DIR is unset: for its scope, a run without one has a private
// folder of its own (mode 0700, as Qt requires).
class ScopedRuntimeDir {
public:
    ScopedRuntimeDir() {
        const char* set = getenv("XDG_RUNTIME_DIR");
        if (set && *set) return;
        try {
            m_dir.reset(new TempDir());
        } catch (const std::exception&) {
            return;  // left to Qt
        }
        setenv("XDG_RUNTIME_DIR", m_dir->path().c_str(), 1);
    }
    ~ScopedRuntimeDir() {
        if (m_dir) unsetenv("XDG_RUNTIME_DIR");
    }
    ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
    ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;

private:
    std::unique_ptr<TempDir> m_dir;
};

// `argv` run so that what it logs into the daemon's log cannot reach the
// machine's: where the product's log folder exists (and as root), in a mount
// namespace of its own with an empty folder there; else as it is.
inline std::vector<std::string> withoutDaemonLog(const std::vector<std::string>& argv) {
    struct stat folder;
    if (geteuid() != 0 || stat("/var/log/kvx-client", &folder) != 0) return argv;
    std::vector<std::string> wrapped = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                        "mount -t tmpfs -o mode=0700 kvx-test /var/log/kvx-client && exec \"$0\" \"$@\""};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// An argument or environment vector laid out before a fork. The child of a
// process with other threads must not allocate before it runs its program:
// an allocator lock another thread held at the fork stays locked in the
// child (the sanitizers' allocators are not reset there).
class ExecStrings {
public:
    explicit ExecStrings(std::vector<std::string> items) : m_items(std::move(items)) {
        for (std::string& item : m_items) m_pointers.push_back(&item[0]);
        m_pointers.push_back(nullptr);
    }
    ExecStrings(const ExecStrings&) = delete;
    ExecStrings& operator=(const ExecStrings&) = delete;
    char* const* get() const { return m_pointers.data(); }

private:
    std::vector<std::string> m_items;
    std::vector<char*> m_pointers;
};

// This process's environment with the "NAME=value" entries of `extra` added,
// each replacing a variable of its name.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& e : extra) replaced = replaced || e.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced) result.push_back(text);
    }
    result.insert(result.end(), extra.begin(), extra.end());
    return result;
}

// What `argv` prints, run without a shell (a bare name is looked up in
// PATH); throws when it cannot run or exits non-zero.
inline std::string toolOutput(const std::vector<std::string>& argv) {
    const ExecStrings args(argv);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execvp(args.get()[0], args.get());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
    return text;
}

// What a fixed test command line prints (run by /bin/sh); throws when it
// cannot start.
inline std::string commandOutput(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The fields of a text between separators (an empty text is one empty field).
inline std::vector<std::string> splitFields(const std::string& text, char separator = '\t') {
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == separator)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// True when `path` lies on a mount marked nosuid (a tmpfs /tmp often is),
// where no link is trusted as root's.
inline bool onNosuidMount(const std::string& path) {
    struct statvfs mount;
    return statvfs(path.c_str(), &mount) == 0 && (mount.f_flag & ST_NOSUID) != 0;
}

// Another file put in place of `path` as the threat model's user would:
// `content` written to a new file (`scratch`, by default next to `path`)
// that takes the access and modification times of `path` to the
// nanosecond, then renamed over it. False when a step failed.
inline bool renameOverKeepingTimes(const std::string& path, const std::string& content,
                                   const std::string& scratch = std::string()) {
    struct stat old;
    if (stat(path.c_str(), &old) != 0) return false;
    const std::string other = scratch.empty() ? path + ".other" : scratch;
    FILE* out = fopen(other.c_str(), "wbe");
    if (!out) return false;
    const bool written = fwrite(content.data(), 1, content.size(), out) == content.size();
    if (fclose(out) != 0 || !written) return false;
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    return utimensat(AT_FDCWD, other.c_str(), times, 0) == 0 && rename(other.c_str(), path.c_str()) == 0;
}

// `path` itself rewritten with `content`, its access and modification
// times then set back to what they were, to the nanosecond.
inline bool rewriteKeepingTimes(const std::string& path, const std::string& content) {
    struct stat old;
    if (stat(path.c_str(), &old) != 0) return false;
    FILE* out = fopen(path.c_str(), "r+be");
    if (!out) return false;
    const bool written = fwrite(content.data(), 1, content.size(), out) == content.size() &&
                         ftruncate(fileno(out), static_cast<off_t>(content.size())) == 0 && fflush(out) == 0;
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    const bool timed = futimens(fileno(out), times) == 0;
    return fclose(out) == 0 && written && timed;
}

// How often `needle` occurs in `text` (overlapping occurrences counted).
inline size_t countOf(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// A lease on the file `file` describes (its device and inode) is listed in
// /proc/locks, whether it is being broken or not.
inline bool leaseListed(const struct stat& file) {
    char id[64];
    snprintf(id, sizeof(id), " %02x:%02x:%llu ", major(file.st_dev), minor(file.st_dev),
             static_cast<unsigned long long>(file.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line))
        if (line.find(" LEASE ") != std::string::npos && line.find(id) != std::string::npos) return true;
    return false;
}

}  // namespace kvx::test
