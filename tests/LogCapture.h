#pragma once
// Captures the log lines written while it lives (the logger reopened on files
// of a private temporary folder, and on its default files again at the end,
// while other threads may log). The capture is never rotated: a line once in
// it stays there, however many follow.

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "TestUtil.h"
#include "util/Logger.h"

namespace kvx::test {

class LogCapture {
public:
    static constexpr uint64_t kNeverRotated = std::numeric_limits<uint64_t>::max();

    LogCapture() {
        std::ofstream(m_dir.file("append.log")).flush();
        Logger::reopenInstance(m_dir.file("append.log"), m_dir.file("trunc.log"), kNeverRotated);
    }
    ~LogCapture() { Logger::reopenDefaultInstance(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const {
        std::ifstream in(m_dir.file("append.log"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool has(const std::string& needle) const { return text().find(needle) != std::string::npos; }
    size_t count(const std::string& needle) const {
        std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
        return n;
    }

private:
    TempDir m_dir;
};

}  // namespace kvx::test
