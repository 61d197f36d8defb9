#include "dlp/cap/filters/PdfToTextDataFilter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "util/Logger.h"
#include "util/Process.h"

extern char** environ;

namespace cf {

namespace {

using Clock = std::chrono::steady_clock;

const char kPdfToText[] = "/usr/bin/pdftotext";
const char kPdfInfo[] = "/usr/bin/pdfinfo";

std::string commandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const auto& a : argv) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    return line;
}

long remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<long>(left);
}

// Starts argv with its standard output on `outFd`; the child's pid or -1 (errno set).
pid_t spawnWithOutput(const std::vector<std::string>& argv, int outFd) {
    std::vector<char*> args = Process::argvOf(argv);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // A process group of its own, so a time-out also ends what it started;
    // no blocked signals, and SIGPIPE (ignored by the daemon) back to default.
    sigset_t mask;
    sigset_t defaults;
    sigemptyset(&mask);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

}  // namespace

bool isPdfToTextAvailable() {
    return access(kPdfToText, X_OK) == 0 && access(kPdfInfo, X_OK) == 0;
}

int PdfToTextDataFilter::get_command_output(const std::vector<std::string>& argv, std::string& output, int timeoutMs,
                                            size_t maxOutput) {
    const std::string line = commandLine(argv);
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
        KVX_LOG_ERROR("Failed to open command. errno: %d (%s)", EINVAL, strerror(EINVAL));
        return -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        int err = errno;
        KVX_LOG_ERROR("Failed to open command. errno: %d (%s)", err, strerror(err));
        return -1;
    }
    pid_t pid = spawnWithOutput(argv, fds[1]);
    int spawnErr = errno;
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        KVX_LOG_ERROR("Failed to open command. errno: %d (%s)", spawnErr, strerror(spawnErr));
        return -1;
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    bool capped = false;
    size_t kept = 0;
    char buffer[4096];
    for (;;) {
        long left = remainingMs(deadline);
        if (left == 0) {
            timedOut = true;
            break;
        }
        struct pollfd p = {fds[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(std::min<long>(left, 1000000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == 0) continue;  // the deadline is checked at the top
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;  // end of stream (or a read error)
        size_t room = maxOutput - kept;
        size_t take = std::min(static_cast<size_t>(n), room);
        output.append(buffer, take);
        kept += take;
        if (take < static_cast<size_t>(n)) {
            capped = true;
            break;
        }
    }
    close(fds[0]);

    bool killed = false;
    if (timedOut || capped) {
        kill(-pid, SIGKILL);
        killed = true;
    }
    // The output has ended; the program still gets the rest of its time to exit.
    int status = 0;
    for (int pause = 1;;) {
        pid_t w = waitpid(pid, &status, killed ? 0 : WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        if (w == 0) {
            if (remainingMs(deadline) == 0) {
                timedOut = true;
                kill(-pid, SIGKILL);
                killed = true;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            pause = std::min(pause * 2, 20);
        }
    }
    if (timedOut) {
        KVX_LOG_ERROR("Command did not end within %d ms and was killed: \"%s\"", timeoutMs, line.c_str());
        return -1;
    }
    if (capped)
        KVX_LOG_WARN("Output of \"%s\" is longer than %zu bytes, the rest is not read", line.c_str(), maxOutput);
    if (status != 0) {
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        KVX_LOG_ERROR("Command returned exit status: %d, pclose: x%08x, (%s) cmd: \"%s\"", code,
                      static_cast<unsigned>(status), code > 0 ? strerror(code) : "killed by a signal", line.c_str());
    }
    return status;
}

PdfToTextDataFilter::PdfToTextDataFilter(const uint32_t* options) : PdfToTextDataFilter(options, Tools()) {}

PdfToTextDataFilter::PdfToTextDataFilter(const uint32_t* options, Tools tools)
    : DataFilter(options), m_tools(std::move(tools)) {
    m_copy.create();
}

PdfToTextDataFilter::~PdfToTextDataFilter() {
    m_copy.remove();
}

int PdfToTextDataFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) {
    if (!m_copy.isOpen()) return -1;
    size_t size = static_cast<size_t>(end - *pos);
    size_t taken = m_copy.append(*pos, size);
    if (taken == 0 && size > 0) return -1;
    *pos += taken;
    return 0;
}

int PdfToTextDataFilter::finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) {
    if (!m_converted) {
        m_converted = true;
        m_copy.close();
        const std::string& path = m_copy.path();
        if (!path.empty()) {
            if (m_options & scanMetadata) {
                std::string infoText;
                if (get_command_output({m_tools.pdfinfo, path}, infoText, m_tools.timeoutMs, m_tools.maxInfoBytes) ==
                        0 &&
                    !infoText.empty()) {
                    m_text = std::move(infoText);
                    m_text += '\n';
                    m_metadataLeft = m_text.size();
                }
            }
            get_command_output({m_tools.pdftotext, "-q", "-nopgbrk", "-enc", "UTF-8", "-eol", "unix", path, "-"},
                               m_text, m_tools.timeoutMs, m_tools.maxTextBytes);
        }
    }
    uint64_t n = std::min<uint64_t>(m_text.size() - m_readPos, outSize);
    if (m_metadataLeft > 0) {
        n = std::min(n, m_metadataLeft);
        m_metadataLeft -= n;
        info.flags |= ItemInfo::metadataText;
    }
    std::memcpy(out, m_text.data() + m_readPos, static_cast<size_t>(n));
    m_readPos += n;
    return static_cast<int>(n);
}

cf::DataFilter* makePdfToTextFilter(const uint32_t* options) {
    return new PdfToTextDataFilter(options);
}

}  // namespace cf
