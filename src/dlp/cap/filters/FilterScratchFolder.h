#pragma once
// The private folder where the RAR, 7-Zip and PDF filters keep the temporary
// copies of their input, and the copy itself.
//
// ScratchFolder: one per process. On first use the folder is created (mode
// 0700) when missing; an existing one is used only when it is a real
// directory (not a link) owned by the effective user, and its mode is set to
// 0700. Every process that uses the folder holds a shared lock on it for its
// lifetime; at the first use the process tries an exclusive lock first and,
// when it gets it (no other process uses the folder), removes everything an
// earlier run left behind. When the folder cannot be used, a new private
// folder "kvx-XXXXXXXX" in the temporary folder takes its place for the
// process (logged once).
//
// ScratchCopy: one temporary file "kvx-XXXXXXXX" (mode 0600) in that folder,
// named by the daemon, never by the input. Appends are capped at
// ScratchFolder::maxCopyBytes(); bytes past the cap are dropped and the cap
// is logged once, so a filter scans the input as far as it was copied. The
// file is deleted by remove() and by the destructor.
//
// All calls are thread-safe.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace cf {

class ScratchFolder {
public:
    static constexpr uint64_t kDefaultMaxCopyBytes = 2ull << 30;  // 2 GiB per copy

    static ScratchFolder& instance();

    // "<temporary folder>kvx-filters-<effective uid>/".
    static std::string defaultRoot();

    // The folder's path with a trailing '/', or "" when no private folder
    // could be made at all.
    std::string path();

    // Uses `root` (a trailing '/' is added when missing) instead of the
    // default from the next call of path() on; an empty root restores the
    // default. The lock on the previous folder is released.
    void setRoot(const std::string& root);

    uint64_t maxCopyBytes();
    void setMaxCopyBytes(uint64_t bytes);

    ScratchFolder() = default;
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

private:
    void prepareLocked();
    void releaseLocked();

    std::mutex m_mutex;
    std::string m_root;
    std::string m_path;
    int m_lockFd = -1;
    bool m_prepared = false;
    uint64_t m_maxCopyBytes = kDefaultMaxCopyBytes;
};

class ScratchCopy {
public:
    ScratchCopy() = default;
    ~ScratchCopy();
    ScratchCopy(const ScratchCopy&) = delete;
    ScratchCopy& operator=(const ScratchCopy&) = delete;

    // Creates the file in ScratchFolder::instance(); false (logged) when it
    // cannot be made.
    bool create();
    bool isOpen() const { return m_stream != nullptr; }

    // Appends `size` bytes. Returns the number of bytes taken: all of them,
    // also those dropped past the cap, or fewer only after a write error
    // (0 when nothing could be written).
    size_t append(const uint8_t* data, size_t size);

    // Flushes and closes the stream; the file stays. False when a write or
    // the close failed.
    bool close();
    // Closes and deletes the file; 0 or the errno of the failed unlink.
    int remove();

    const std::string& path() const { return m_path; }
    uint64_t size() const { return m_size; }
    bool capped() const { return m_capped; }

private:
    FILE* m_stream = nullptr;
    std::string m_path;
    uint64_t m_size = 0;
    uint64_t m_cap = 0;
    bool m_capped = false;
    bool m_writeFailed = false;
};

}  // namespace cf
