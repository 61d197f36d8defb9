#pragma once
// Test helpers for filters and the filter chain: a scriptable filter, a
// provider that records what the chain tells it, and a driver that runs one
// filter over an input cut into chunks the way the chain calls it.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "dlp/cap/filters/DataFilter.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/FilterFactory.h"
#include "dlp/cap/filters/FilterHooks.h"
#include "dlp/cap/filters/ScanProviderInterface.h"

namespace kvx::test {

inline const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The text with every CR LF turned into LF, as saved messages often are.
inline std::string lfOnly(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

// A message in its CR LF form and in its LF-only form, with a label.
struct LineEndForm {
    const char* label;
    std::string (*convert)(const std::string&);
};
inline std::string asWritten(const std::string& s) {
    return s;
}
inline const std::vector<LineEndForm>& lineEndForms() {
    static const std::vector<LineEndForm> forms = {{"CR LF", asWritten}, {"LF", lfOnly}};
    return forms;
}

// One scripted call of a ScriptedFilter.
struct Step {
    std::string out;             // bytes written
    uint32_t flags = 0;          // ItemInfo flags reported
    const char* name = nullptr;  // item name to set first (null: leave it)
    int result = 0;              // negative: fail with this result instead
    size_t consume = 1;          // input bytes consumed by an update step
};

// Plays its update steps in order; then swallows the rest of its input, or
// passes it through unchanged when it was given no update steps or
// `passRest`. Plays its final steps in order, then returns 0. Counts its
// calls and reports its destruction.
class ScriptedFilter : public cf::DataFilter {
public:
    ScriptedFilter(const uint32_t* options, std::vector<Step> updates, std::vector<Step> finals = {},
                   int* destroyed = nullptr, bool passRest = false)
        : DataFilter(options),
          m_updates(updates.begin(), updates.end()),
          m_finals(finals.begin(), finals.end()),
          m_destroyed(destroyed),
          m_passRest(passRest || updates.empty()) {}
    ~ScriptedFilter() override {
        if (m_destroyed) ++*m_destroyed;
    }

    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override {
        ++updateCalls;
        if (m_updates.empty()) {
            if (!m_passRest) {
                *pos = end;
                return 0;
            }
            size_t n = std::min(static_cast<size_t>(end - *pos), outSize);
            std::memcpy(out, *pos, n);
            *pos += n;
            return static_cast<int>(n);
        }
        Step s = m_updates.front();
        m_updates.pop_front();
        size_t avail = static_cast<size_t>(end - *pos);
        *pos += std::min(avail, s.consume);
        return play(s, out, info);
    }
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override {
        ++finalCalls;
        if (m_finals.empty()) return 0;
        Step s = m_finals.front();
        m_finals.pop_front();
        return play(s, out, info);
    }

    int updateCalls = 0;
    int finalCalls = 0;

private:
    int play(const Step& s, uint8_t* out, ItemInfo& info) {
        if (s.name) setItemName(s.name, std::strlen(s.name));
        info.flags |= s.flags;
        if (s.result < 0) return s.result;
        std::memcpy(out, s.out.data(), s.out.size());
        return static_cast<int>(s.out.size());
    }

    std::deque<Step> m_updates;
    std::deque<Step> m_finals;
    int* m_destroyed;
    bool m_passRest;
};

// Records every provider call as one line; can be told to answer non-zero.
class RecordingProvider : public cf::ScanProviderInterface {
public:
    int32_t onNewItemName(FilterChain& chain) override {
        log.push_back("name " + chain.itemPath("//") + " @" + std::to_string(chain.currentLevel()));
        return answerFor("name");
    }
    int32_t getNewItemMimeType(const uint8_t* data, size_t size, FilterChain& chain, std::string& mimeType,
                               uint32_t checks) override {
        log.push_back("mime " + std::string(reinterpret_cast<const char*>(data), size));
        lastChecks = checks;
        auto it = mimeByPath.find(chain.itemPath("//"));
        mimeType = it != mimeByPath.end() ? it->second : std::string();
        return answerFor("mime");
    }
    int32_t afterBeginNewItem(FilterChain& chain, uint32_t options) override {
        log.push_back("after " + chain.itemPath("//") + " opts=" + std::to_string(options));
        return answerFor("after");
    }
    int32_t onText(const char* text, size_t size, FilterChain& chain, bool final, uint32_t level) override {
        std::string t(text, size);
        if (size > 0) {
            padsOk =
                padsOk && std::memcmp(text - 4, "    ", 4) == 0 && std::memcmp(text + size, "    \0\0\0\0", 8) == 0;
        }
        text_ += t;
        log.push_back("text " + t + (final ? " F" : "") + " L" + std::to_string(level) + " " + chain.itemPath("//"));
        if (!stopOnText.empty() && t.find(stopOnText) != std::string::npos) return stopAnswer;
        return answerFor("text");
    }
    int32_t onMetadataText(const char* text, size_t size, FilterChain& chain) override {
        log.push_back("meta " + std::string(text, size));
        return answerFor("meta");
    }
    uint64_t getDepthAndFlags() override { return depth + (static_cast<uint64_t>(flags) << 32); }

    // Lines of the log that begin with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : log)
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        return out;
    }

    uint32_t depth = 5;
    uint32_t flags = 3;
    std::map<std::string, std::string> mimeByPath;
    std::map<std::string, int32_t> answers;  // call kind -> answer
    std::string stopOnText;
    int32_t stopAnswer = 1;
    std::vector<std::string> log;
    std::string text_;
    uint32_t lastChecks = 0;
    bool padsOk = true;

private:
    int32_t answerFor(const std::string& kind) {
        auto it = answers.find(kind);
        return it == answers.end() ? 0 : it->second;
    }
};

// A chain whose factory makes the filter registered for an item path ("<root>"
// for the whole input) once; encoded items get their decoders, others no filter.
struct ScriptedChain {
    std::map<std::string, std::function<cf::DataFilter*(const uint32_t*)>> makers;
    std::map<std::string, int> made;
    FilterChain chain{[this](const uint8_t* data, size_t size, const std::string& mime, const std::string& path,
                             cf::DataFilter* parent, const uint32_t* options, ItemInfo* info) -> cf::DataFilter* {
        std::string key = parent ? path : "<root>";
        auto it = makers.find(key);
        if (it != makers.end()) {
            ++made[key];
            auto make = it->second;
            makers.erase(it);
            return make(options);
        }
        if (!parent || !info || !(info->flags & (ItemInfo::base64Item | ItemInfo::quotedPrintableItem))) return nullptr;
        return createItemFilterWith(FilterHooks(), data, size, mime, path, parent, options, info);
    }};

    void add(const std::string& path, std::vector<Step> updates, std::vector<Step> finals = {},
             int* destroyed = nullptr, bool passRest = false) {
        makers[path] = [updates, finals, destroyed, passRest](const uint32_t* o) {
            return new ScriptedFilter(o, updates, finals, destroyed, passRest);
        };
    }
    int32_t scan(const std::string& input, cf::ScanProviderInterface& p, uint64_t offset = 0, bool last = true,
                 const std::string& mimeType = std::string()) {
        return chain.scanBlock(bytes(input), input.size(), mimeType, offset, p, last);
    }
};

// Output of one filter fed `input` in chunks of `chunk` bytes (each chunk
// pumped until consumed, as the chain does), then its final calls. The
// flags of every call are OR-ed into *flagsSeen. Fails the run (returns
// "<error>") on a negative result.
inline std::string runFilter(cf::DataFilter& filter, const std::string& input, size_t chunk,
                             uint32_t* flagsSeen = nullptr) {
    std::vector<uint8_t> out(FilterChain::kOutputSize + 16);
    std::string result;
    ItemInfo info;
    auto collect = [&](int n) {
        if (flagsSeen) *flagsSeen |= info.flags;
        if (n > 0) result.append(reinterpret_cast<const char*>(out.data()), n);
    };
    for (size_t off = 0; off < input.size(); off += chunk) {
        const uint8_t* pos = bytes(input) + off;
        const uint8_t* end = pos + std::min(chunk, input.size() - off);
        int guard = 0;
        while (pos < end) {
            info.flags = 0;
            int n = filter.update(&pos, end, out.data(), FilterChain::kOutputSize, info);
            if (n < 0 || ++guard > 1000) return "<error>";
            collect(n);
        }
    }
    for (int guard = 0; guard < 1000; ++guard) {
        info.flags = 0;
        int n = filter.finalUpdate(out.data(), FilterChain::kOutputSize, info);
        if (n < 0) return "<error>";
        collect(n);
        if (n == 0) return result;
    }
    return "<error>";
}

inline std::string readFile(const std::string& path) {
    std::string data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
        std::fclose(f);
    }
    return data;
}

inline bool writeFile(const std::string& path, const std::string& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// Runs a program (absolute path in argv[0], no shell) with the file actions
// (destroyed here) and waits for it; true when it exits with status 0.
inline bool spawnAndWait(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions) {
    const ExecStrings args(argv);
    pid_t pid;
    int rc = posix_spawn(&pid, args.get()[0], &actions, nullptr, args.get(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a program (absolute path in argv[0], no shell) with its standard
// output written to `stdoutPath`; true when it exits with status 0.
inline bool runTool(const std::vector<std::string>& argv, const std::string& stdoutPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    return spawnAndWait(argv, actions);
}

}  // namespace kvx::test
