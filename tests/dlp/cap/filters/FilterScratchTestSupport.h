#pragma once
// Test helpers of the filters that keep temporary copies (RAR, 7-Zip, PDF):
// a provider that collects the items a chain announces with their text, a
// driver that runs one root filter through a real FilterChain, a runner for
// the real archive and document tools, a log capture, damaged copies for
// robustness loops, a temporary folder for death tests' children, and a look
// into the private temporary folder (which the global environment of
// FilterScratchEnvironment.cpp points at a folder of the run's own). Filters are driven alone with ContainerFilterDriver.h.

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ContainerFilterDriver.h"
#include "FilterTestSupport.h"
#include "TestUtil.h"
#include "dlp/cap/filters/DataFilter.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/FilterScratchFolder.h"
#include "dlp/cap/filters/ScanProviderInterface.h"
#include "util/Logger.h"

extern char** environ;

namespace kvx::test {

struct CollectedItem {
    std::string path;
    std::string text;
    uint32_t level = 0;
};

// Records every announced item and the text that reaches the provider after
// it; text before the first item goes to `rootText`, metadata to `metadata`.
class ItemCollector : public cf::ScanProviderInterface {
public:
    int32_t onNewItemName(FilterChain& chain) override {
        items.push_back({chain.itemPath("//"), std::string(), chain.currentLevel()});
        return 0;
    }
    int32_t getNewItemMimeType(const uint8_t*, size_t, FilterChain&, std::string& mimeType, uint32_t) override {
        mimeType.clear();
        return 0;
    }
    int32_t afterBeginNewItem(FilterChain&, uint32_t) override { return 0; }
    int32_t onText(const char* text, size_t size, FilterChain&, bool, uint32_t) override {
        if (size == 0) return 0;
        ++textCalls;
        maxBlock = std::max(maxBlock, size);
        (items.empty() ? rootText : items.back().text).append(text, size);
        if (!stopOn.empty() && std::string(text, size).find(stopOn) != std::string::npos) return 1;
        return 0;
    }
    int32_t onMetadataText(const char* text, size_t size, FilterChain&) override {
        if (size > 0) metadataBlocks.emplace_back(text, size);
        return 0;
    }
    uint64_t getDepthAndFlags() override { return depth + (static_cast<uint64_t>(flags) << 32); }
    void onUndecidedContent(FilterChain&) override { ++undecidedCalls; }

    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.path);
        return out;
    }
    const CollectedItem* find(const std::string& path) const {
        for (const auto& i : items)
            if (i.path == path) return &i;
        return nullptr;
    }

    uint32_t depth = 5;
    uint32_t flags = 3;
    std::string stopOn;
    std::vector<CollectedItem> items;
    std::string rootText;
    int undecidedCalls = 0;
    std::vector<std::string> metadataBlocks;
    size_t textCalls = 0;
    size_t maxBlock = 0;
};

using RootMaker = std::function<cf::DataFilter*(const uint32_t*)>;

// Feeds `input` in blocks of `block` bytes through a chain whose root filter
// `makeRoot` makes; nested items get no filter, so their bytes reach the
// provider as text. Returns the last scanBlock result.
inline int32_t scanThroughChain(const RootMaker& makeRoot, const std::string& input, cf::ScanProviderInterface& p,
                                size_t block = 256u << 10, FilterChain* chainOut = nullptr) {
    FilterChain local([&](const uint8_t*, size_t, const std::string&, const std::string&, cf::DataFilter* parent,
                          const uint32_t* options,
                          ItemInfo*) -> cf::DataFilter* { return parent ? nullptr : makeRoot(options); });
    FilterChain& chain = chainOut ? *chainOut : local;
    int32_t r = 0;
    size_t offset = 0;
    do {
        size_t n = std::min(block, input.size() - offset);
        r = chain.scanBlock(reinterpret_cast<const uint8_t*>(input.data()) + offset, n, std::string(), offset, p,
                            offset + n == input.size());
        offset += n;
    } while (r == 0 && offset < input.size());
    return r;
}

// Runs a program by its absolute path (no shell) with standard input from
// `stdinPath` (or /dev/null) and standard output and error to /dev/null, in
// `workDir` when given. True when it exits with status 0.
inline bool runProgram(const std::vector<std::string>& argv, const std::string& stdinPath = std::string(),
                       const std::string& workDir = std::string()) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    return spawnAndWait(argv, actions);
}

// Names in the private temporary folder of the filters.
inline std::vector<std::string> scratchEntries() {
    std::vector<std::string> names;
    std::string folder = cf::ScratchFolder::instance().path();
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        closedir(dir);
    }
    return names;
}

// The folder the binary's tests share for their length (the scratch folder
// is in it), made by the global environment of FilterScratchEnvironment.cpp. A
// death test's child, run afresh, finds it through this variable.
constexpr char kSharedTestFolderVariable[] = "KVX_TEST_FILTERS_FOLDER";

inline std::string sharedTestFolder() {
    const char* folder = getenv(kSharedTestFolderVariable);
    if (!folder || !*folder) throw std::runtime_error("no shared test folder");
    return folder;
}

// A temporary folder for a death test's child, which runs the test's body
// again before its statement: it finds the folder made by the parent, and
// TMPDIR points there for the scope, so whatever the child leaves is seen.
class ChildTmpDir {
public:
    ChildTmpDir() : m_path(sharedTestFolder() + "/child-tmp") {
        if (mkdir(m_path.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error("cannot make " + m_path);
        m_tmp.reset(new ScopedTmpDir(m_path.c_str()));
    }
    bool empty() const { return std::filesystem::is_empty(m_path); }

private:
    std::string m_path;
    std::unique_ptr<ScopedTmpDir> m_tmp;
};

// Captures the log lines written while it lives.
class ScratchLogCapture {
public:
    ScratchLogCapture() {
        writeFile(m_dir.file("append.log"), "");
        Logger::reopenInstance(m_dir.file("append.log"), m_dir.file("trunc.log"));
    }
    ~ScratchLogCapture() { Logger::reopenDefaultInstance(); }
    std::string text() const { return readFile(m_dir.file("append.log")); }
    size_t count(const std::string& needle) const {
        std::string t = text();
        size_t n = 0;
        for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
        return n;
    }

private:
    TempDir m_dir;
};

// Deterministic damaged copies of a file for robustness loops: truncated at
// a random length, or with a few random bytes flipped.
inline std::vector<std::string> damagedCopies(const std::string& data, size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (size_t i = 0; i < count && !data.empty(); ++i) {
        std::string copy = data;
        if (i % 3 == 0) {
            copy.resize(std::uniform_int_distribution<size_t>(0, data.size() - 1)(rng));
        } else {
            int flips = 1 + static_cast<int>(i % 4);
            for (int f = 0; f < flips; ++f) {
                size_t at = std::uniform_int_distribution<size_t>(0, copy.size() - 1)(rng);
                copy[at] = static_cast<char>(copy[at] ^ (1u << (rng() % 8)));
            }
        }
        out.push_back(std::move(copy));
    }
    return out;
}

}  // namespace kvx::test
