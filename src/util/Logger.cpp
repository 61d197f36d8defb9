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
std::mutex g_loggerLock;  // creation, replacement and destruction
const char* const kLevelNames[] = {"NONE  ", "DEBUG ", "INFO  ", "WARN  ", "ERROR "};
thread_local bool t_mayRotate = true;
// The files a new process-wide logger opens; guarded by g_loggerLock.
std::pair<std::string, std::string>& defaultPaths() {
    static std::pair<std::string, std::string> paths(Logger::kAppendLogPath, Logger::kTruncLogPath);
    return paths;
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
    if (g_logger.load(std::memory_order_relaxed)) delete g_logger.exchange(new Logger(appendPath, truncPath));
}

Logger* Logger::instance() {
    if (Logger* logger = g_logger.load(std::memory_order_acquire)) return logger;
    // Threads logging for the first time at once make one logger.
    std::lock_guard<std::mutex> lock(g_loggerLock);
    if (!g_logger.load(std::memory_order_relaxed)) {
        g_logger.store(new Logger(defaultPaths().first, defaultPaths().second), std::memory_order_release);
        atexit(&Logger::destroyInstance);
    }
    return g_logger.load(std::memory_order_relaxed);
}

void Logger::reopenInstance(const std::string& appendPath, const std::string& truncPath, uint64_t maxBytes) {
    instance();  // registers the exit handler once
    std::lock_guard<std::mutex> lock(g_loggerLock);
    delete g_logger.exchange(new Logger(appendPath, truncPath, maxBytes));
}

void Logger::destroyInstance() {
    std::lock_guard<std::mutex> lock(g_loggerLock);
    delete g_logger.exchange(nullptr);
}

Logger::Logger(const std::string& appendPath, const std::string& truncPath, uint64_t maxBytes) : m_maxBytes(maxBytes) {
    int lastError = 0;
    if (access(appendPath.c_str(), W_OK) == 0) {
        m_stream = fopen(appendPath.c_str(), "a");
        if (!m_stream) lastError = errno;
        if (m_stream) m_path = appendPath;
    } else {
        lastError = errno;
    }
    if (!m_stream) {
        if (access(truncPath.c_str(), W_OK) == 0) {
            m_stream = fopen(truncPath.c_str(), "w");
            if (!m_stream) lastError = errno;
            if (m_stream) m_path = truncPath;
        } else {
            lastError = errno;
        }
    }
    struct stat st;
    if (m_stream && fstat(fileno(m_stream), &st) == 0) m_size = static_cast<uint64_t>(st.st_size);
    if (!m_stream && lastError == EACCES) {
        fprintf(stderr, "error opening log file, error is: %d, %s\n", lastError, strerror(lastError));
        m_stream = stdout;
    }
}

Logger::~Logger() {
    if (m_stream && m_stream != stdout && m_stream != stderr) fclose(m_stream);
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
    int current = -1;
    std::string path;
    {
        MutexLocker lock(m_mutex);
        current = fileno(m_stream);
        path = m_path;
    }
    FILE* fresh = nullptr;
    struct stat st;
    if (fstat(current, &st) == 0 && rename(path.c_str(), (path + ".1").c_str()) == 0) {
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
    MutexLocker lock(m_mutex);
    m_rotating = false;
    if (fresh) {
        fclose(m_stream);
        m_stream = fresh;
        m_size = 0;
        return;
    }
    // No rotated copy (a folder the process may not change): start over.
    if (ftruncate(fileno(m_stream), 0) == 0) {
        fseek(m_stream, 0, SEEK_SET);
        m_size = 0;
    }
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
