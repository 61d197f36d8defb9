#include "util/Logger.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "util/LogDefaults.h"

namespace {
std::atomic<Logger*> g_logger{nullptr};
std::mutex g_loggerLock;  // creation and reopening
const char* const kLevelNames[] = {"NONE  ", "DEBUG ", "INFO  ", "WARN  ", "ERROR "};
thread_local bool t_mayRotate = true;
// The files a new process-wide logger opens; guarded by g_loggerLock. Never
// freed, as the logger, so that a thread logging during exit finds them.
std::pair<std::string, std::string>& defaultPaths() {
    static auto* paths = new std::pair<std::string, std::string>(Logger::kAppendLogPath, Logger::kTruncLogPath);
    return *paths;
}

}  // namespace

void Logger::log(const LogLocation& loc, const char* format, ...) {
    if (static_cast<int32_t>(loc.level) <= 0) return;
    Logger* logger = instance();
    va_list args;
    va_start(args, format);
    logger->writeLine(loc.level, loc.file, loc.line, loc.function, format, args);
    va_end(args);
}

void setDefaultLogPaths(const std::string& appendPath, const std::string& truncPath) {
    std::lock_guard<std::mutex> lock(g_loggerLock);
    defaultPaths() = {appendPath, truncPath};
    // A logger made before (by a static constructor that logged) moves too.
    if (Logger* logger = g_logger.load(std::memory_order_relaxed)) logger->reopen(appendPath, truncPath);
}

Logger* Logger::instance() {
    if (Logger* logger = g_logger.load(std::memory_order_acquire)) return logger;
    // Threads logging for the first time at once make one logger.
    std::lock_guard<std::mutex> lock(g_loggerLock);
    if (!g_logger.load(std::memory_order_relaxed)) {
        g_logger.store(new Logger(defaultPaths().first, defaultPaths().second), std::memory_order_release);
    }
    return g_logger.load(std::memory_order_relaxed);
}

void Logger::reopenInstance(const std::string& appendPath, const std::string& truncPath, uint64_t maxBytes) {
    Logger* logger = instance();
    std::lock_guard<std::mutex> lock(g_loggerLock);
    logger->reopen(appendPath, truncPath, maxBytes);
}

void Logger::reopenDefaultInstance() {
    Logger* logger = instance();
    std::lock_guard<std::mutex> lock(g_loggerLock);
    logger->reopen(defaultPaths().first, defaultPaths().second);
}

Logger::Output Logger::openOutput(const std::string& appendPath, const std::string& truncPath) {
    Output out;
    int lastError = 0;
    if (access(appendPath.c_str(), W_OK) == 0) {
        out.stream = fopen(appendPath.c_str(), "a");
        if (!out.stream) lastError = errno;
        if (out.stream) out.path = appendPath;
    } else {
        lastError = errno;
    }
    if (!out.stream) {
        if (access(truncPath.c_str(), W_OK) == 0) {
            out.stream = fopen(truncPath.c_str(), "w");
            if (!out.stream) lastError = errno;
            if (out.stream) out.path = truncPath;
        } else {
            lastError = errno;
        }
    }
    struct stat st;
    if (out.stream && fstat(fileno(out.stream), &st) == 0) out.size = static_cast<uint64_t>(st.st_size);
    if (!out.stream && lastError == EACCES) {
        fprintf(stderr, "error opening log file, error is: %d, %s\n", lastError, strerror(lastError));
        out.stream = stdout;
    }
    return out;
}

void Logger::closeStream(FILE* stream) {
    if (stream && stream != stdout && stream != stderr) fclose(stream);
}

Logger::Logger(const std::string& appendPath, const std::string& truncPath, uint64_t maxBytes) : m_maxBytes(maxBytes) {
    Output out = openOutput(appendPath, truncPath);
    m_stream = out.stream;
    m_path = std::move(out.path);
    m_size = out.size;
}

Logger::~Logger() {
    closeStream(m_stream);
}

void Logger::reopen(const std::string& appendPath, const std::string& truncPath, uint64_t maxBytes) {
    Output out = openOutput(appendPath, truncPath);
    FILE* old = nullptr;
    {
        MutexLocker lock(m_mutex);
        old = m_stream;
        m_stream = out.stream;
        m_path = std::move(out.path);
        m_size = out.size;
        m_maxBytes = maxBytes;
        ++m_generation;
    }
    closeStream(old);
}

const char* Logger::shortenPath(const char* path) {
    if (!path) return "";
    const char* last = strrchr(path, '/');
    if (!last) return path;
    for (const char* p = last; p > path;) {
        --p;
        if (*p == '/') return p + 1;
    }
    return path;
}

const char* Logger::levelName(uint32_t level) {
    // Levels above ERROR print as ERROR; no caller uses them.
    return kLevelNames[level > LOG_LEVEL_ERROR ? LOG_LEVEL_ERROR : level];
}

void Logger::writeLinef(uint32_t level, const char* file, uint32_t line, const char* function, const char* format,
                        ...) {
    va_list args;
    va_start(args, format);
    writeLine(level, file, line, function, format, args);
    va_end(args);
}

void Logger::setRotationOnThisThread(bool allowed) {
    t_mayRotate = allowed;
}

void Logger::rotate() {
    // The rename and the new file's open are made without the mutex: the
    // open may wait for a thread of this process that logs meanwhile (one
    // answering fanotify permission events).
    std::string path;
    uint64_t generation = 0;
    struct stat st;
    bool known = false;
    {
        MutexLocker lock(m_mutex);
        known = m_stream && fstat(fileno(m_stream), &st) == 0;
        path = m_path;
        generation = m_generation;
    }
    FILE* fresh = nullptr;
    if (known && rename(path.c_str(), (path + ".1").c_str()) == 0) {
        const int fd =
            open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
        if (fd >= 0) {
            // As the old file: the installation chose who may read it.
            if (fchown(fd, st.st_uid, st.st_gid) != 0 || fchmod(fd, st.st_mode & 07777) != 0) {
                // Left with the creator's owner and the mode asked for.
            }
            fresh = fdopen(fd, "a");
            if (!fresh) close(fd);
        }
    }
    FILE* unused = fresh;
    {
        MutexLocker lock(m_mutex);
        m_rotating = false;
        if (generation != m_generation) {
            // Reopened meanwhile: the file now written is not the full one.
        } else if (fresh) {
            unused = m_stream;
            m_stream = fresh;
            m_size = 0;
        } else if (m_stream && ftruncate(fileno(m_stream), 0) == 0) {
            // No rotated copy (a folder the process may not change): start over.
            fseek(m_stream, 0, SEEK_SET);
            m_size = 0;
        }
    }
    closeStream(unused);
}

void Logger::writeLine(uint32_t level, const char* file, uint32_t line, const char* function, const char* format,
                       va_list args) {
    bool full = false;
    {
        MutexLocker lock(m_mutex);
        if (!m_stream) return;
        writeLocked(level, file, line, function, format, args);
        full = !m_path.empty() && m_size >= m_maxBytes && !m_rotating && t_mayRotate;
        if (full) m_rotating = true;
    }
    if (full) rotate();
}

void Logger::writeLocked(uint32_t level, const char* file, uint32_t line, const char* function, const char* format,
                         va_list args) {
    const char* shortPath = shortenPath(file);
    unsigned tag = static_cast<uint32_t>(pthread_self()) >> 12;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tmv;
    time_t secs = tv.tv_sec;
    gmtime_r(&secs, &tmv);
    // The six-character level name already ends in a blank (worked example:
    // "14:03:27.512 2b1c4 INFO  daemon started [Daemon.cpp:319 runKvx]").
    int written[3];
    written[0] = fprintf(m_stream, "%02d:%02d:%02d.%03u %05x %s", tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
                         static_cast<unsigned>(tv.tv_usec / 1000), tag, levelName(level));
    written[1] = vfprintf(m_stream, format, args);
    written[2] = fprintf(m_stream, " [%s:%u %s]\n", shortPath, line, function ? function : "");
    fflush(m_stream);
    for (int n : written) m_size += n > 0 ? static_cast<uint64_t>(n) : 0;
}
