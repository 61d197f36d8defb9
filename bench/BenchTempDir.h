#pragma once
// A private folder for benchmark files, removed at scope end.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

class BenchTempDir {
public:
    BenchTempDir() {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kvxbench.XXXXXX";
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    ~BenchTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};
