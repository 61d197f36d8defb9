#pragma once
// Process-wide log file writer.
//
// Every line reads
//   "HH:MM:SS.mmm ttttt LEVEL  message [dir/File.cpp:line function]"
// (UTC time, thread tag, six-character level name). The logger never creates
// a log file at start: it appends to kvx_client_daemon_append.log when that
// exists and is writable, else truncates kvx_client_daemon.log, else (after a
// permission failure) writes to standard output, else writes nothing. Lines
// of different threads never interleave and every line is flushed.
//
// A log file is capped: once it holds `maxBytes` (kMaxFileBytes unless a test
// says otherwise), it is renamed to the same name + ".1", replacing the last
// such copy, and a new file of the same mode and owner is begun, by the
// thread whose line filled it, without holding the logger's lock. When that
// cannot be done, the file is started over. The lines of one file are never
// cut.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "util/Sync.h"

enum LogLevel : uint32_t {
    LOG_LEVEL_NONE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4
};

struct LogLocation {
    const char* file;
    const char* function;
    uint32_t line;
    uint32_t level;
};

class Logger {
public:
    static constexpr const char* kAppendLogPath = "/var/log/kvx-client/kvx_client_daemon_append.log";
    static constexpr const char* kTruncLogPath = "/var/log/kvx-client/kvx_client_daemon.log";
    // The cap of a log file; with its rotated copy at most twice this is kept.
    static constexpr uint64_t kMaxFileBytes = 10u * 1024 * 1024;

    // Writes one line when loc.level > 0.
    static void log(const LogLocation& loc, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The process-wide logger: made at its first use and never freed, so a
    // thread may log at any time, during exit too.
    static Logger* instance();
    // Points the process-wide logger at other files (tests that read log
    // lines), while other threads may log: each line goes whole to the old
    // files or to the new ones.
    static void reopenInstance(const std::string& appendPath, const std::string& truncPath,
                               uint64_t maxBytes = kMaxFileBytes);
    // Points it back at the default files (see LogDefaults.h).
    static void reopenDefaultInstance();

    // Chooses the output among the two files (tests pass their own paths and
    // cap).
    Logger(const std::string& appendPath = kAppendLogPath, const std::string& truncPath = kTruncLogPath,
           uint64_t maxBytes = kMaxFileBytes);
    ~Logger();
    // Chooses the output anew, as the constructor does, while other threads
    // write lines. The new files are opened without the mutex.
    void reopen(const std::string& appendPath, const std::string& truncPath, uint64_t maxBytes = kMaxFileBytes);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void writeLine(uint32_t level, const char* file, uint32_t line, const char* function, const char* format,
                   va_list args);
    void writeLinef(uint32_t level, const char* file, uint32_t line, const char* function, const char* format, ...)
        __attribute__((format(printf, 6, 7)));

    // A thread that must never open a file (the fanotify reader answers the
    // opens of every other thread) leaves the next file to another thread:
    // its lines go on into the full one.
    static void setRotationOnThisThread(bool allowed);

    // The stream lines go to: the log file, stdout, or nullptr.
    FILE* stream() const { return m_stream; }

    // "a/b/c/File.cpp" -> "c/File.cpp"; paths with fewer than two '/' whole.
    static const char* shortenPath(const char* path);
    static const char* levelName(uint32_t level);

private:
    // Without the mutex, by one thread at a time: the full file goes to
    // ".1" and a new one is begun.
    void rotate();
    void writeLocked(uint32_t level, const char* file, uint32_t line, const char* function, const char* format,
                     va_list args);

    struct Output {
        FILE* stream = nullptr;
        std::string path;  // of the file written; empty for standard output
        uint64_t size = 0;
    };
    static Output openOutput(const std::string& appendPath, const std::string& truncPath);
    static void closeStream(FILE* stream);

    FILE* m_stream = nullptr;
    std::string m_path;  // of the file written; empty for standard output
    uint64_t m_size = 0;
    uint64_t m_maxBytes;
    bool m_rotating = false;
    uint64_t m_generation = 0;  // counts reopens: a rotation begun before one is dropped
    Mutex m_mutex;
};

#define KVX_LOG_AT(lvl, ...)                                           \
    do {                                                               \
        LogLocation kvx_log_loc_{__FILE__, __func__, __LINE__, (lvl)}; \
        Logger::log(kvx_log_loc_, __VA_ARGS__);                        \
    } while (0)

#define KVX_LOG_DEBUG(...) KVX_LOG_AT(LOG_LEVEL_DEBUG, __VA_ARGS__)
#define KVX_LOG_INFO(...) KVX_LOG_AT(LOG_LEVEL_INFO, __VA_ARGS__)
#define KVX_LOG_WARN(...) KVX_LOG_AT(LOG_LEVEL_WARN, __VA_ARGS__)
#define KVX_LOG_ERROR(...) KVX_LOG_AT(LOG_LEVEL_ERROR, __VA_ARGS__)
