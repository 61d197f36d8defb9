#pragma once
// Reading 7-Zip archives through the codec module (Lib7ZProxy).
//
// Lib7ZipArchiveStream opens an archive file and, on the first read, starts
// one extraction thread that runs the module's extraction. The module hands
// each member's bytes to Extract7ZipOutStream::Write on that thread; they go
// through one handover buffer of 1 MiB to `read` on the caller's thread,
// which gets each member's name with its first bytes ("[Content]" for a
// member stored without a path). Directories, empty members and symbolic
// links get no stream. Encrypted members are left out of the extraction,
// logged and noted; the plain members around them are extracted. So are
// members whose decoder would need more memory than the decoder memory limit
// the stream is given (the module gives their folder's decoder a dictionary
// of the size the archive declares, and fills it up to the folder's unpacked
// size): a cap, noted (dictionaryLimitReached). Members whose decoder finds
// no room in the process's decoder memory budget (DecoderMemoryBudget) in
// time are left out too, but noted apart (budgetRefused): what they hold is
// not decided, and another time they may be read. Folders are extracted in
// order, each under a reservation of its decoder's memory made on the
// extraction thread for the thread that reads the stream. The extraction
// stops when the unpacked bytes pass the progress limit (0 = no limit):
// bytes handed over never exceed it.
//
// Threads: one producer (the extraction thread), one consumer (the caller of
// `read`); the handover state is guarded by one mutex with three condition
// variables. Destroying the stream cancels the thread (its next write or
// progress call returns E_ABORT), joins it, and only then closes the archive.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dlp/cap/filters/Lib7zInterfaces.h"
#include "dlp/cap/filters/Lib7zMemoryBudget.h"
#include "dlp/cap/filters/Lib7zProxy.h"

namespace lib7z {

// The reference count of an object handed to the module: created with one
// reference, deleted at the last Release (any thread). `Self` is the final
// class, which names RefCounted a friend when its destructor is private.
template <class Self, class... Interfaces>
class RefCounted : public Interfaces... {
public:
    ULONG AddRef() noexcept override { return ++m_refs; }
    ULONG Release() noexcept override {
        const ULONG n = --m_refs;
        if (n == 0) delete static_cast<Self*>(this);
        return n;
    }

protected:
    ~RefCounted() = default;

private:
    std::atomic<ULONG> m_refs{1};
};

// The archive file as the module's input stream.
class Extract7ZipInFileStream final : public RefCounted<Extract7ZipInFileStream, IInStream, IStreamGetSize> {
public:
    // Opens `path` for reading; created with one reference.
    explicit Extract7ZipInFileStream(const std::string& path);
    // Reads a duplicate of `fd` at its own position (pread): the
    // descriptor's offset never moves and nothing is opened again.
    explicit Extract7ZipInFileStream(int fd);
    bool isOpen() const { return m_fd >= 0; }
    int openError() const { return m_openError; }

    HRESULT QueryInterface(const GUID& iid, void** out) noexcept override;
    HRESULT Read(void* data, uint32_t size, uint32_t* processed) noexcept override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) noexcept override;
    HRESULT GetSize(uint64_t* size) noexcept override;

private:
    friend RefCounted;
    ~Extract7ZipInFileStream();
    void readSize();
    int m_fd = -1;
    int m_openError = 0;
    uint64_t m_size = 0;
    uint64_t m_position = 0;
};

// Opens the archive on `stream`: the opened archive (one reference, release
// it) or null. `passwordRequired`, when given, tells whether the module asked
// for a password (encrypted headers), which is refused.
IInArchive* createArchiveExtractor(const Lib7ZProxy& proxy, IInStream* stream, bool* passwordRequired);

// True when the file is a 7-Zip archive that needs a password: its headers
// are encrypted, or any member is.
bool archiveRequiresPassword(const std::string& path, const Lib7ZProxy& proxy = Lib7ZProxy::instance());
// The same for the file open on `fd`, read with pread only.
bool archiveRequiresPassword(int fd, const Lib7ZProxy& proxy = Lib7ZProxy::instance());

class Lib7ZipArchiveStream {
public:
    static constexpr size_t kHandoverSize = 1u << 20;

    Lib7ZipArchiveStream(const std::string& path, int64_t progressLimit, uint64_t decoderMemoryLimit,
                         const Lib7ZProxy& proxy = Lib7ZProxy::instance(),
                         DecoderMemoryBudget& budget = DecoderMemoryBudget::instance());
    ~Lib7ZipArchiveStream();
    Lib7ZipArchiveStream(const Lib7ZipArchiveStream&) = delete;
    Lib7ZipArchiveStream& operator=(const Lib7ZipArchiveStream&) = delete;

    // Up to `size` bytes into `out`; -1 when no more bytes will come. When
    // the bytes are a member's first, `newMember` is set and `name` filled.
    int read(uint8_t* out, size_t size, std::string& name, bool& newMember);

    bool isOpen() const { return m_archive != nullptr; }
    bool encryptedMemberSeen() const;
    bool limitReached() const;
    // A member was left out: its decoder needs more than the limit.
    bool dictionaryLimitReached() const;
    // A member was left out: the budget refused its decoder's memory. Final
    // once read() has returned -1.
    bool budgetRefused() const;

    class ExtractorThread;

private:
    const Lib7ZProxy& m_proxy;
    DecoderMemoryBudget& m_budget;
    Extract7ZipInFileStream* m_stream = nullptr;
    IInArchive* m_archive = nullptr;
    int64_t m_limit;
    uint64_t m_memoryLimit;
    std::unique_ptr<ExtractorThread> m_thread;
};

class Lib7ZipArchiveStream::ExtractorThread {
public:
    // `owner`: the thread that reads, for whose scan the decoders' memory is
    // reserved from `budget`.
    ExtractorThread(IInArchive* archive, const Lib7ZProxy& proxy, int64_t limit, uint64_t memoryLimit,
                    DecoderMemoryBudget& budget, std::thread::id owner);
    ~ExtractorThread();  // cancels and joins
    ExtractorThread(const ExtractorThread&) = delete;
    ExtractorThread& operator=(const ExtractorThread&) = delete;

    // Lets the extraction begin.
    void start();
    // Consumer side, see Lib7ZipArchiveStream::read; 0 before start().
    int read(uint8_t* out, size_t size, std::string& name, bool& newMember);

    // Producer side (extraction thread). `name` is the member's name on its
    // first write, null afterwards.
    HRESULT write(const void* data, uint32_t size, uint32_t* processed, const std::string* name);
    HRESULT progress(uint64_t completed);
    bool isCancelled();

    IInArchive* archive() const { return m_archive; }
    const Lib7ZProxy& proxy() const { return m_proxy; }
    std::atomic<bool> encryptedSeen{false};
    std::atomic<bool> limitReached{false};
    std::atomic<bool> dictionaryLimitReached{false};
    std::atomic<bool> budgetRefused{false};

    // Body of the thread.
    friend void extractItems(ExtractorThread* self);

private:
    void finish();
    // One call of the module's extraction for `indices`; its progress counts
    // on from the calls before.
    HRESULT extract(const std::vector<uint32_t>& indices);

    IInArchive* m_archive;
    const Lib7ZProxy& m_proxy;
    DecoderMemoryBudget& m_budget;
    const std::thread::id m_owner;
    std::atomic<bool> m_stop{false};  // set with m_cancelled, for the budget's wait
    std::mutex m_mutex;
    std::condition_variable m_startCond;
    std::condition_variable m_dataAvailable;
    std::condition_variable m_dataConsumed;
    size_t m_pending = 0;
    size_t m_readPos = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
    std::string m_pendingName;
    bool m_nameAvailable = false;
    bool m_started = false;
    bool m_cancelled = false;
    bool m_finished = false;
    const int64_t m_limit;
    const uint64_t m_memoryLimit;
    uint64_t m_delivered = 0;
    uint64_t m_completedBefore = 0;  // unpacked by the finished extraction calls
    uint64_t m_completed = 0;        // by the current one
    std::thread m_thread;
};

void extractItems(Lib7ZipArchiveStream::ExtractorThread* self);

// UTF-32 (wchar_t) to UTF-8; code points from 0x110000 up and surrogates
// are dropped.
std::string wideToUtf8(const wchar_t* text);

// The most memory a member's decoder may take, whatever the archive's size:
// by default 128 MiB (twice 7-Zip's largest preset dictionary), or what an
// administrator sets (the option "cap.7z_max_dictionary_mb"). Decoders are
// bound by the decoder memory budget as well. Process-wide, any thread.
constexpr uint64_t kDefaultDictionaryLimit = 128ull << 20;
uint64_t dictionaryLimit();
// 0 restores the default.
void setDictionaryLimit(uint64_t bytes);

// What the decoders of a folder's method text ("BCJ LZMA2:24", "LZMA:3m",
// "PPMD:o6:mem192m", as the module names them) need: the largest LZMA or
// LZMA2 dictionary, at most `unpackSize` (the decoder allocates no more than
// it fills), or PPMD's model memory; UINT64_MAX when such a coder's size
// cannot be read; 0 for coders without either.
uint64_t decoderMemory(const std::string& method, uint64_t unpackSize);

}  // namespace lib7z
