#pragma once
// Helpers of the zip and package tests: running the real tools that make the
// archives (zip, python3 with python-docx / zipfile) without a shell, and a
// chain run over a whole input with a provider that types items with the
// system's libmagic database.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "FilterTestSupport.h"
#include "TestUtil.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/ScanProviderInterface.h"

namespace kvx::test {

constexpr const char* kZip = "/usr/bin/zip";
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kSystemMagic = "/usr/lib/file/magic.mgc";

// Runs argv (absolute program path) in `dir`, feeding `input` to its standard
// input and collecting its standard output through pipes (so the program sees
// a non-seekable output, as in a shell pipe). True when it exits with 0.
inline bool runPiped(const std::vector<std::string>& argv, const std::string& dir, const std::string& input,
                     std::string& output) {
    int in[2], out[2];
    if (pipe(in) != 0) return false;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    const ExecStrings args(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid;
    int rc = posix_spawn(&pid, args.get()[0], &actions, nullptr, args.get(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    // Small inputs only: write everything, then read everything.
    size_t written = 0;
    while (written < input.size()) {
        ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(in[1]);
    output.clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes the files (relative names, folders made as needed) under `dir`.
inline void writeTree(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& f : files) {
        std::filesystem::path path = std::filesystem::path(dir) / f.first;
        std::filesystem::create_directories(path.parent_path());
        writeFile(path.string(), f.second);
    }
}

// Zips the files with Info-ZIP in the given order (names as given, no extra
// attributes); `options` go before the archive name ("-0", "-z" ...).
// Returns the archive bytes, empty on failure.
inline std::string zipFiles(const TempDir& tmp, const std::vector<std::pair<std::string, std::string>>& files,
                            const std::vector<std::string>& options = {}, const std::string& stdinText = "") {
    static int serial = 0;
    const std::string dir = tmp.file("tree" + std::to_string(++serial));
    std::filesystem::create_directories(dir);
    writeTree(dir, files);
    std::vector<std::string> argv = {kZip, "-q", "-X"};
    argv.insert(argv.end(), options.begin(), options.end());
    const std::string archive = tmp.file("archive" + std::to_string(serial) + ".zip");
    argv.push_back(archive);
    for (const auto& f : files) argv.push_back(f.first);
    std::string ignored;
    if (!runPiped(argv, dir, stdinText, ignored)) return std::string();
    return readFile(archive);
}

// One item the chain announced, with the text that reached the provider for it.
struct ChainItem {
    std::string path;
    std::string mimeType;
    uint32_t options = 0;
    std::string text;
};

// Records what a chain delivers; types items with libmagic.
class MagicProvider : public cf::ScanProviderInterface {
public:
    explicit MagicProvider(uint32_t flags = 3) : m_flags(flags) {}

    int32_t onNewItemName(FilterChain& chain) override {
        items.push_back({chain.itemPath("//"), "", 0, ""});
        return 0;
    }
    int32_t getNewItemMimeType(const uint8_t* data, size_t size, FilterChain& chain, std::string& mimeType,
                               uint32_t) override {
        static FileMagic magic(kSystemMagic, "/nonexistent-fingerprints");
        std::string path = chain.itemPath("//");
        magic.buffer(data, size, mimeType, path.c_str());
        if (!items.empty()) items.back().mimeType = mimeType;
        return 0;
    }
    int32_t afterBeginNewItem(FilterChain&, uint32_t options) override {
        if (!items.empty()) items.back().options = options;
        return 0;
    }
    int32_t onText(const char* text, size_t size, FilterChain& chain, bool, uint32_t) override {
        this->text.append(text, size);
        if (!items.empty()) items.back().text.append(text, size);
        return 0;
    }
    int32_t onMetadataText(const char* text, size_t size, FilterChain&) override {
        metadata.append(text, size);
        return 0;
    }
    uint64_t getDepthAndFlags() override { return 5 + (static_cast<uint64_t>(m_flags) << 32); }

    // The item whose path ends with `suffix` (the last one), or null.
    const ChainItem* item(const std::string& suffix) const {
        for (auto it = items.rbegin(); it != items.rend(); ++it)
            if (it->path.size() >= suffix.size() &&
                it->path.compare(it->path.size() - suffix.size(), suffix.size(), suffix) == 0)
                return &*it;
        return nullptr;
    }

    std::vector<ChainItem> items;
    std::string text;
    std::string metadata;

private:
    uint32_t m_flags;
};

// Feeds `input` to a chain in blocks of `blockSize` bytes (the scanner uses
// 256 KiB); returns the result of the last scanBlock call.
inline int32_t scanInBlocks(FilterChain& chain, const std::string& input, const std::string& mimeType,
                            cf::ScanProviderInterface& provider, size_t blockSize = 256 * 1024) {
    int32_t r = 0;
    size_t offset = 0;
    do {
        const size_t n = std::min(blockSize, input.size() - offset);
        const bool last = offset + n == input.size();
        r = chain.scanBlock(bytes(input) + offset, n, mimeType, offset, provider, last);
        offset += n;
        if (r != 0 || last) break;
    } while (true);
    return r;
}

// The archive with the deflate data of member `name` (sizes in its local
// header, as zip writes them to a file) replaced, in the same size, by
// `before` deflated and flushed, then bytes no inflater takes (0xFF begins
// a block of the reserved type). Empty when no such member is found or
// `before` does not fit.
inline std::string breakDeflateData(const std::string& archive, const std::string& name, const std::string& before) {
    auto le = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(archive[at + i]);
        return v;
    };
    for (size_t at = archive.find("PK\x03\x04"); at != std::string::npos; at = archive.find("PK\x03\x04", at + 4)) {
        if (at + 30 > archive.size() || le(at + 8, 2) != 8) continue;
        const size_t nameLength = le(at + 26, 2);
        if (archive.compare(at + 30, nameLength, name) != 0) continue;
        const size_t data = at + 30 + nameLength + le(at + 28, 2);
        const size_t size = le(at + 18, 4);
        if (data + size > archive.size()) return std::string();
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::string flushed(deflateBound(&z, before.size()) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(before.data()));
        z.avail_in = static_cast<uInt>(before.size());
        z.next_out = reinterpret_cast<Bytef*>(&flushed[0]);
        z.avail_out = static_cast<uInt>(flushed.size());
        const bool ok = deflate(&z, Z_SYNC_FLUSH) == Z_OK && z.avail_in == 0;
        flushed.resize(z.total_out);
        deflateEnd(&z);
        if (!ok || flushed.size() + 16 > size) return std::string();
        std::string broken = archive;
        broken.replace(data, size, flushed + std::string(size - flushed.size(), '\xff'));
        return broken;
    }
    return std::string();
}

}  // namespace kvx::test
