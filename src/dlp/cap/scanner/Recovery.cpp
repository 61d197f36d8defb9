#include "dlp/cap/scanner/Recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "util/FileUtils.h"
#include "util/Logger.h"

namespace cf {

namespace {

constexpr int kMaxNameTries = 1000;

std::string candidateName(const std::string& base, int n) {
    if (n == 0) return base;
    const size_t dot = base.rfind('.');
    const std::string suffix = "-" + std::to_string(n);
    if (dot == std::string::npos || dot == 0) return base + suffix;
    return base.substr(0, dot) + suffix + base.substr(dot);
}

// Copies with pread so the descriptor's offset stays; errno on failure.
int copyContent(int from, int to) {
    std::vector<char> buffer(1 << 16);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(from, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += w;
        }
        offset += n;
    }
}

// Empties the regular file open at `fd` through a reopen of that very file
// (its other names included); errno on failure, EWOULDBLOCK while a lease
// on it is being broken.
int emptyScanned(int fd) {
    struct stat scanned, reopened;
    if (fstat(fd, &scanned) != 0) return errno;
    if (!S_ISREG(scanned.st_mode)) return EINVAL;
    char link[64];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    const int out = open(link, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (out < 0) return errno;
    int error = 0;
    if (fstat(out, &reopened) != 0)
        error = errno;
    else if (reopened.st_dev != scanned.st_dev || reopened.st_ino != scanned.st_ino)
        error = ESTALE;
    else if (ftruncate(out, 0) != 0)
        error = errno;
    if (close(out) != 0 && error == 0) error = errno;
    return error;
}

void logNotEmptied(const std::string& path, int error) {
    KVX_LOG_ERROR("Blocked file could not be emptied, its copy kept: %s, errno: %d, %s", path.c_str(), error,
                  strerror(error));
}

// Empties the file open at `fd` (later through `retries` while a lease keeps
// it), then removes `path` when its name, reached without following a link,
// is still that file; logs every name left.
void removeScanned(int fd, const std::string& path, EmptyingRetries* retries) {
    const int emptyError = emptyScanned(fd);
    if (emptyError != 0 && !(emptyError == EWOULDBLOCK && retries && retries->add(fd, path)))
        logNotEmptied(path, emptyError);
    std::string name;
    const int dir = FileUtil::openParentNoLinks(path, name);
    struct stat scanned, named;
    int error = dir < 0 ? errno : 0;
    if (error == 0 && (fstat(fd, &scanned) != 0 || fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0))
        error = errno;
    else if (error == 0 && (named.st_dev != scanned.st_dev || named.st_ino != scanned.st_ino))
        error = ESTALE;
    else if (error == 0 && unlinkat(dir, name.c_str(), 0) != 0)
        error = errno;
    if (dir >= 0) close(dir);
    if (error != 0) {
        if (emptyError == 0)
            KVX_LOG_ERROR("Blocked file emptied and left in place, its copy kept: %s, errno: %d, %s", path.c_str(),
                          error, strerror(error));
        else
            KVX_LOG_ERROR("Blocked file left in place, its copy kept: %s, errno: %d, %s", path.c_str(), error,
                          strerror(error));
        return;
    }
    struct stat left;
    if (fstat(fd, &left) != 0 || left.st_nlink == 0) return;
    const unsigned long names = static_cast<unsigned long>(left.st_nlink);
    if (emptyError == 0)
        KVX_LOG_ERROR("Blocked file emptied under other names, its copy kept: %s, names left: %lu", path.c_str(),
                      names);
    else
        KVX_LOG_ERROR("Blocked file left under other names, its copy kept: %s, names left: %lu", path.c_str(), names);
}

}  // namespace

bool copyFromDescriptor(int fd, const std::string& destination) {
    const int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return false;
    int error = copyContent(fd, out);
    struct stat written;
    const bool known = fstat(out, &written) == 0;
    if (close(out) != 0 && error == 0) error = errno;
    // A partial copy goes, unless another file took the name meanwhile.
    struct stat named;
    if (error != 0 && known && lstat(destination.c_str(), &named) == 0 && named.st_dev == written.st_dev &&
        named.st_ino == written.st_ino)
        unlink(destination.c_str());
    errno = error;
    return error == 0;
}

std::string recoverFile(int fd, const std::string& path, const std::string& folder, EmptyingRetries* retries,
                        FileUtil::FileIdentity* copy) {
    KVX_LOG_DEBUG("The file: %s should be moved", path.c_str());
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string destination = folder + "/" + base;
    auto fail = [&](int error) {
        KVX_LOG_ERROR("Failed to copy file: %s -> %s, errno: %d, %s", path.c_str(), destination.c_str(), error,
                      strerror(error));
        return std::string();
    };
    if (base.empty()) return fail(EINVAL);
    // Made and opened in one walk that follows no link: the folder written
    // into is the one made.
    const int dir = FileUtil::openFoldersNoLinks(folder, 0700);
    if (dir < 0) return fail(errno);
    int out = -1;
    std::string name;
    for (int n = 0; n < kMaxNameTries && out < 0; ++n) {
        name = candidateName(base, n);
        out = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out >= 0) destination = folder + "/" + name;
        if (out < 0 && errno != EEXIST) break;
    }
    const int openError = errno;
    if (out < 0) {
        close(dir);
        return fail(openError);
    }

    int error = copyContent(fd, out);
    struct stat st;
    if (error == 0 && fstat(fd, &st) == 0) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
    }
    if (error == 0 && copy) *copy = FileUtil::FileIdentity::ofDescriptor(out);
    if (close(out) != 0 && error == 0) error = errno;
    // A partial copy goes from the folder it was made in, not by its path.
    if (error != 0) unlinkat(dir, name.c_str(), 0);
    close(dir);
    if (error != 0) return fail(error);
    removeScanned(fd, path, retries);
    return destination;
}

EmptyingRetries::EmptyingRetries(std::chrono::milliseconds period, size_t cap) : m_period(period), m_cap(cap) {}

EmptyingRetries::~EmptyingRetries() {
    stop();
}

bool EmptyingRetries::add(int fd, const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping) return false;
    if (m_pending.size() + m_trying >= m_cap) {
        KVX_LOG_WARN("Blocked file held by a lease, %zu emptyings wait already: %s", m_cap, path.c_str());
        return false;
    }
    const int kept = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) return false;
    m_pending.push_back(Pending{kept, path});
    KVX_LOG_WARN("Blocked file held by a lease, its emptying retried: %s", path.c_str());
    if (!m_thread.joinable()) m_thread = std::thread(&EmptyingRetries::run, this);
    m_wake.notify_all();
    return true;
}

void EmptyingRetries::stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        thread = std::move(m_thread);
    }
    m_wake.notify_all();
    if (thread.joinable()) thread.join();
}

void EmptyingRetries::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // A period after each attempt; none while nothing waits.
        m_wake.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
        if (!m_stopping) m_wake.wait_for(lock, m_period, [&] { return m_stopping; });
        const bool last = m_stopping;
        std::vector<Pending> trying;
        trying.swap(m_pending);
        m_trying = trying.size();
        lock.unlock();
        std::vector<Pending> leased;
        for (Pending& pending : trying) {
            const int error = emptyScanned(pending.fd);
            if (error == EWOULDBLOCK && !last) {
                leased.push_back(std::move(pending));
                continue;
            }
            if (error == 0)
                KVX_LOG_INFO("Blocked file emptied once its lease was given back: %s", pending.path.c_str());
            else
                logNotEmptied(pending.path, error);
            close(pending.fd);
        }
        lock.lock();
        m_trying = 0;
        m_pending.insert(m_pending.begin(), std::make_move_iterator(leased.begin()),
                         std::make_move_iterator(leased.end()));
        if (last) return;
    }
}

}  // namespace cf
