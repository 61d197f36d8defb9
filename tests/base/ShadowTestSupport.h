#pragma once
// Helpers shared by the file-shadowing, quota and shadow-upload tests.

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "TestUtil.h"
#include "util/Logger.h"
#include "util/OptionsStore.h"

namespace kvx::test {

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sets the modification time of `path` to `seconds` since the epoch.
inline void setMtime(const std::string& path, int64_t seconds) {
    struct timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    utimes(path.c_str(), times);
}

// Number of path components of the absolute `path` ("/a/b" -> 2).
inline uint32_t componentCount(const std::string& path) {
    uint32_t count = 0;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && i + 1 < path.size() && path[i + 1] != '/') ++count;
    }
    return count;
}

// A descriptor (-1 for none) closed at scope end.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The log lines written while it lives (debug level included).
class ShadowLogCapture {
public:
    ShadowLogCapture() {
        std::ofstream(m_dir.file("append.log")).flush();
        Logger::reopenInstance(m_dir.file("append.log"), m_dir.file("trunc.log"));
    }
    ~ShadowLogCapture() { Logger::reopenDefaultInstance(); }
    std::string text() const { return readFile(m_dir.file("append.log")); }
    bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

private:
    TempDir m_dir;
};

// An options store on a private folder.
class TestOptions {
public:
    TestOptions() : m_store(new OptionsStore(m_dir.path(), m_dir.path())) { m_store->initialize(); }
    OptionsStore& operator*() { return *m_store; }
    OptionsStore* operator->() { return m_store.get(); }
    OptionsStore* get() { return m_store.get(); }

private:
    TempDir m_dir;
    std::unique_ptr<OptionsStore> m_store;
};

}  // namespace kvx::test
