#include "dlp/cap/filters/Lib7zArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <sstream>
#include <vector>

#include "util/Logger.h"

namespace lib7z {

namespace {

const uint64_t kMaxCheckStartPosition = 0x800000;  // 8 MiB
const char kNamelessMember[] = "[Content]";
// Attribute bits of a member stored from a Unix file system: the mode in
// the high 16 bits.
const uint32_t kUnixAttributes = 0x8000;

// Calls into objects of the module. Their dynamic types are the module's
// classes, whose type information names its own interface declarations, so
// the sanitizer's dynamic-type check cannot match them with ours; the layout
// itself was vouched for by the module (Lib7ZProxy).
#define LIB7Z_MODULE_CALL __attribute__((noinline, no_sanitize("vptr")))

LIB7Z_MODULE_CALL HRESULT archiveOpen(IInArchive* a, IInStream* s, const uint64_t* maxStart, IArchiveOpenCallback* cb) {
    return a->Open(s, maxStart, cb);
}
LIB7Z_MODULE_CALL HRESULT archiveClose(IInArchive* a) {
    return a->Close();
}
LIB7Z_MODULE_CALL void archiveRelease(IInArchive* a) {
    a->Release();
}
LIB7Z_MODULE_CALL HRESULT archiveItemCount(IInArchive* a, uint32_t* count) {
    return a->GetNumberOfItems(count);
}
LIB7Z_MODULE_CALL HRESULT archiveProperty(IInArchive* a, uint32_t index, PROPID id, PROPVARIANT* value) {
    return a->GetProperty(index, id, value);
}
LIB7Z_MODULE_CALL HRESULT archiveExtract(IInArchive* a, const uint32_t* indices, uint32_t count,
                                         IArchiveExtractCallback* cb) {
    return a->Extract(indices, count, 0, cb);
}
// The handler's decoders run on the extraction thread alone ("mt" = 1): a
// multi-threaded LZMA2 decoder holds blocks of output for each of its
// threads, some 2 GB for an archive of zeros whatever its dictionary.
LIB7Z_MODULE_CALL void decodeOnOneThread(IInArchive* a) {
    void* object = nullptr;
    if (a->QueryInterface(kIID_ISetProperties, &object) != kOk || !object) return;
    auto* properties = static_cast<ISetProperties*>(object);
    const wchar_t* names[] = {L"mt"};
    PROPVARIANT one;
    std::memset(&one, 0, sizeof one);
    one.vt = VT_UI4;
    one.ulVal = 1;
    const HRESULT r = properties->SetProperties(names, &one, 1);
    if (r != kOk) KVX_LOG_WARN("7-zip decoder threads not set, hresult: x%08x", static_cast<unsigned>(r));
    properties->Release();
}

template <class T>
HRESULT answer(T* object, void** out) {
    *out = object;
    object->AddRef();
    return kOk;
}

// One property of an item, released through the module when it goes.
struct Property {
    const Lib7ZProxy& proxy;
    PROPVARIANT value;
    Property(const Lib7ZProxy& p, IInArchive* archive, uint32_t index, PROPID id) : proxy(p) {
        std::memset(&value, 0, sizeof value);
        if (archiveProperty(archive, index, id, &value) != kOk) proxy.clearProperty(value);
    }
    ~Property() { proxy.clearProperty(value); }
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    bool isTrue() const { return value.vt == VT_BOOL && value.boolVal != 0; }
    uint64_t number() const {
        switch (value.vt) {
            case VT_UI1:
                return value.bVal;
            case VT_UI2:
                return value.uiVal;
            case VT_UI4:
                return value.ulVal;
            case VT_UI8:
                return value.uhVal;
            default:
                return 0;
        }
    }
};

std::string memberName(const Lib7ZProxy& proxy, IInArchive* archive, uint32_t index) {
    Property path(proxy, archive, index, kpidPath);
    if (path.value.vt == VT_BSTR && path.value.bstrVal) return wideToUtf8(path.value.bstrVal);
    return kNamelessMember;
}

std::atomic<uint64_t> g_dictionaryLimit{kDefaultDictionaryLimit};

// A size as the module writes it: a power of two by its exponent ("24"), or
// a count of bytes, KiB or MiB ("3000b", "384k", "3m").
bool readSize(const std::string& text, uint64_t& bytes) {
    size_t digits = 0;
    uint64_t n = 0;
    for (; digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])); ++digits) {
        if (n > (1ull << 40)) return false;
        n = n * 10 + static_cast<uint64_t>(text[digits] - '0');
    }
    if (digits == 0) return false;
    if (digits == text.size()) {
        if (n > 63) return false;
        bytes = 1ull << n;
        return true;
    }
    if (digits + 1 != text.size()) return false;
    const int shift = text[digits] == 'b' ? 0 : text[digits] == 'k' ? 10 : text[digits] == 'm' ? 20 : -1;
    if (shift < 0 || n > (std::numeric_limits<uint64_t>::max() >> shift)) return false;
    bytes = n << shift;
    return true;
}

// The memory each member's decoder would take, per folder from its method
// text and the unpacked size of all its members; and each member's folder
// (kNoFolder for members without data).
const uint64_t kNoFolder = std::numeric_limits<uint64_t>::max();
struct MemberDecoders {
    std::vector<uint64_t> need;
    std::vector<uint64_t> folder;
};
MemberDecoders membersDecoderMemory(const Lib7ZProxy& proxy, IInArchive* archive, uint32_t count) {
    MemberDecoders out;
    out.folder.assign(count, kNoFolder);
    out.need.assign(count, 0);
    std::vector<uint64_t> sizes(count, 0);
    std::map<uint64_t, uint64_t> unpacked;
    for (uint32_t i = 0; i < count; ++i) {
        sizes[i] = Property(proxy, archive, i, kpidSize).number();
        const Property block(proxy, archive, i, kpidBlock);
        if (block.value.vt == VT_EMPTY) continue;
        out.folder[i] = block.number();
        uint64_t& total = unpacked[out.folder[i]];
        total = sizes[i] > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max()
                                                                        : total + sizes[i];
    }
    for (uint32_t i = 0; i < count; ++i) {
        const Property method(proxy, archive, i, kpidMethod);
        if (method.value.vt != VT_BSTR || !method.value.bstrVal) continue;
        const auto folder = unpacked.find(out.folder[i]);
        out.need[i] =
            decoderMemory(wideToUtf8(method.value.bstrVal), folder == unpacked.end() ? sizes[i] : folder->second);
    }
    return out;
}

class ArchiveOpenCallback final : public RefCounted<ArchiveOpenCallback, IArchiveOpenCallback, ICryptoGetTextPassword> {
public:
    HRESULT QueryInterface(const GUID& iid, void** out) noexcept override {
        if (iid == kIID_IUnknown || iid == kIID_IArchiveOpenCallback)
            return answer(static_cast<IArchiveOpenCallback*>(this), out);
        if (iid == kIID_ICryptoGetTextPassword) return answer(static_cast<ICryptoGetTextPassword*>(this), out);
        *out = nullptr;
        return kNoInterface;
    }
    HRESULT SetTotal(const uint64_t*, const uint64_t*) noexcept override { return kOk; }
    HRESULT SetCompleted(const uint64_t*, const uint64_t*) noexcept override { return kOk; }
    // Encrypted headers: the archive cannot be read without the password.
    HRESULT CryptoGetTextPassword(BSTR* password) noexcept override {
        if (password) *password = nullptr;
        passwordRequested = true;
        return kAbort;
    }

    std::atomic<bool> passwordRequested{false};

private:
    friend RefCounted;
    ~ArchiveOpenCallback() = default;
};

class Extract7ZipOutStream final : public RefCounted<Extract7ZipOutStream, ISequentialOutStream> {
public:
    Extract7ZipOutStream(Lib7ZipArchiveStream::ExtractorThread* thread, std::string name)
        : m_thread(thread), m_name(std::move(name)) {}

    HRESULT QueryInterface(const GUID& iid, void** out) noexcept override {
        if (iid == kIID_IUnknown || iid == kIID_ISequentialOutStream) return answer(this, out);
        *out = nullptr;
        return kNoInterface;
    }
    HRESULT Write(const void* data, uint32_t size, uint32_t* processed) noexcept override {
        uint32_t done = 0;
        HRESULT r = m_thread->write(data, size, &done, m_nameGiven ? nullptr : &m_name);
        if (done > 0) m_nameGiven = true;
        if (processed) *processed = done;
        return r;
    }

private:
    friend RefCounted;
    ~Extract7ZipOutStream() = default;
    Lib7ZipArchiveStream::ExtractorThread* m_thread;
    std::string m_name;
    bool m_nameGiven = false;
};

class ArchiveExtractCallback final
    : public RefCounted<ArchiveExtractCallback, IArchiveExtractCallback, ICryptoGetTextPassword> {
public:
    explicit ArchiveExtractCallback(Lib7ZipArchiveStream::ExtractorThread* thread) : m_thread(thread) {}

    HRESULT QueryInterface(const GUID& iid, void** out) noexcept override {
        if (iid == kIID_IUnknown || iid == kIID_IArchiveExtractCallback || iid == kIID_IProgress)
            return answer(static_cast<IArchiveExtractCallback*>(this), out);
        if (iid == kIID_ICryptoGetTextPassword) return answer(static_cast<ICryptoGetTextPassword*>(this), out);
        *out = nullptr;
        return kNoInterface;
    }
    HRESULT SetTotal(uint64_t) noexcept override { return kOk; }
    HRESULT SetCompleted(const uint64_t* completed) noexcept override {
        return completed ? m_thread->progress(*completed) : kOk;
    }

    HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) noexcept override {
        *stream = nullptr;
        if (askMode != kAskExtract) return kOk;
        IInArchive* archive = m_thread->archive();
        const Lib7ZProxy& proxy = m_thread->proxy();
        std::string name;
        try {
            Property path(proxy, archive, index, kpidPath);
            if (path.value.vt == VT_EMPTY)
                name = kNamelessMember;
            else if (path.value.vt == VT_BSTR && path.value.bstrVal)
                name = wideToUtf8(path.value.bstrVal);
            else
                return kFail;
        } catch (const std::bad_alloc&) {
            return kFail;
        }
        m_isDirectory = Property(proxy, archive, index, kpidIsDir).isTrue();
        m_size = Property(proxy, archive, index, kpidSize).number();
        if (m_isDirectory || m_size == 0) return kOk;
        Property attributes(proxy, archive, index, kpidAttrib);
        if (attributes.value.vt == VT_UI4 && (attributes.value.ulVal & kUnixAttributes) &&
            S_ISLNK(attributes.value.ulVal >> 16))
            return kOk;  // a symbolic link: its target is no content
        *stream = new (std::nothrow) Extract7ZipOutStream(m_thread, std::move(name));
        return *stream ? kOk : kFail;
    }
    HRESULT PrepareOperation(int32_t askMode) noexcept override {
        m_extractMode = askMode == kAskExtract;
        return kOk;
    }
    HRESULT SetOperationResult(int32_t) noexcept override { return kOk; }
    // Encrypted members are not asked for; should one be, the extraction ends.
    HRESULT CryptoGetTextPassword(BSTR* password) noexcept override {
        if (password) *password = nullptr;
        m_thread->encryptedSeen = true;
        return kAbort;
    }

private:
    friend RefCounted;
    ~ArchiveExtractCallback() = default;
    Lib7ZipArchiveStream::ExtractorThread* m_thread;
    bool m_extractMode = false;
    bool m_isDirectory = false;
    uint64_t m_size = 0;
};

}  // namespace

std::string wideToUtf8(const wchar_t* text) {
    std::string out;
    for (const wchar_t* p = text; p && *p; ++p) {
        uint32_t c = static_cast<uint32_t>(*p);
        if (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF)) continue;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ---- input stream ----

Extract7ZipInFileStream::Extract7ZipInFileStream(const std::string& path) {
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0) {
        m_openError = errno;
        return;
    }
    readSize();
}

Extract7ZipInFileStream::Extract7ZipInFileStream(int fd) {
    m_fd = fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (m_fd < 0) {
        m_openError = fd >= 0 ? errno : EBADF;
        return;
    }
    readSize();
}

void Extract7ZipInFileStream::readSize() {
    struct stat st;
    if (fstat(m_fd, &st) == 0 && st.st_size > 0) m_size = static_cast<uint64_t>(st.st_size);
}

Extract7ZipInFileStream::~Extract7ZipInFileStream() {
    if (m_fd >= 0) close(m_fd);
}

HRESULT Extract7ZipInFileStream::QueryInterface(const GUID& iid, void** out) noexcept {
    if (iid == kIID_IUnknown || iid == kIID_IInStream || iid == kIID_ISequentialInStream)
        return answer(static_cast<IInStream*>(this), out);
    if (iid == kIID_IStreamGetSize) return answer(static_cast<IStreamGetSize*>(this), out);
    *out = nullptr;
    return kNoInterface;
}

HRESULT Extract7ZipInFileStream::Read(void* data, uint32_t size, uint32_t* processed) noexcept {
    if (processed) *processed = 0;
    if (m_fd < 0) return kFail;
    ssize_t n;
    do {
        n = ::pread(m_fd, data, size, static_cast<off_t>(m_position));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return kFail;
    m_position += static_cast<uint64_t>(n);
    if (processed) *processed = static_cast<uint32_t>(n);
    return kOk;
}

HRESULT Extract7ZipInFileStream::Seek(int64_t offset, uint32_t origin, uint64_t* newPosition) noexcept {
    if (m_fd < 0 || origin > 2) return kFail;
    const int64_t base[] = {0, static_cast<int64_t>(m_position), static_cast<int64_t>(m_size)};
    const int64_t position = base[origin] + offset;
    if (position < 0) return kFail;
    m_position = static_cast<uint64_t>(position);
    if (newPosition) *newPosition = m_position;
    return kOk;
}

HRESULT Extract7ZipInFileStream::GetSize(uint64_t* size) noexcept {
    if (m_fd < 0) return kFail;
    *size = m_size;
    return kOk;
}

uint64_t dictionaryLimit() {
    return g_dictionaryLimit;
}

void setDictionaryLimit(uint64_t bytes) {
    g_dictionaryLimit = bytes ? bytes : kDefaultDictionaryLimit;
}

uint64_t decoderMemory(const std::string& method, uint64_t unpackSize) {
    uint64_t need = 0;
    std::istringstream coders(method);
    for (std::string coder; coders >> coder;) {
        std::vector<std::string> fields;
        std::istringstream parts(coder);
        for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
        uint64_t bytes = 0;
        if (fields[0] == "LZMA" || fields[0] == "LZMA2") {
            if (fields.size() < 2 || !readSize(fields[1], bytes)) return std::numeric_limits<uint64_t>::max();
            bytes = std::min(bytes, unpackSize);
        } else if (fields[0] == "PPMD") {
            auto memory = std::find_if(fields.begin() + 1, fields.end(),
                                       [](const std::string& f) { return f.compare(0, 3, "mem") == 0; });
            if (memory == fields.end() || !readSize(memory->substr(3), bytes))
                return std::numeric_limits<uint64_t>::max();
        }
        need = std::max(need, bytes);
    }
    return need;
}

// ---- opening ----

IInArchive* createArchiveExtractor(const Lib7ZProxy& proxy, IInStream* stream, bool* passwordRequired) {
    if (passwordRequired) *passwordRequired = false;
    if (!proxy.loaded() || !stream) return nullptr;
    void* object = nullptr;
    HRESULT r = proxy.createObject(kCLSID_Format7z, kIID_IInArchive, &object);
    if (r != kOk || !object) {
        KVX_LOG_ERROR("failed to create object, hresult: x%08x\n", static_cast<unsigned>(r));
        return nullptr;
    }
    IInArchive* archive = static_cast<IInArchive*>(object);
    decodeOnOneThread(archive);
    ArchiveOpenCallback* callback = new (std::nothrow) ArchiveOpenCallback();
    if (!callback) {
        archiveRelease(archive);
        return nullptr;
    }
    r = archiveOpen(archive, stream, &kMaxCheckStartPosition, callback);
    bool requested = callback->passwordRequested;
    callback->Release();
    if (passwordRequired) *passwordRequired = requested;
    if (r == kOk) return archive;
    KVX_LOG_DEBUG("Can not open file as archive, password required: %d", passwordRequired ? (requested ? 1 : 0) : -1);
    archiveRelease(archive);
    return nullptr;
}

namespace {

// Takes over the stream's reference; `path` names the file in the log.
bool streamRequiresPassword(const Lib7ZProxy& proxy, Extract7ZipInFileStream* stream, const std::string& path) {
    if (!stream) return false;
    if (!stream->isOpen()) {
        KVX_LOG_ERROR("Failed to open file: '%s', errno: %d", path.c_str(), stream->openError());
        stream->Release();
        return false;
    }
    bool required = false;
    IInArchive* archive = createArchiveExtractor(proxy, stream, &required);
    if (!archive && !required) KVX_LOG_WARN("Failed to open 7-zip archive: '%s'", path.c_str());
    if (archive) {
        // Readable headers, but members that need the password: protected all the same.
        uint32_t count = 0;
        if (archiveItemCount(archive, &count) == kOk) {
            for (uint32_t i = 0; i < count && !required; ++i)
                required = Property(proxy, archive, i, kpidEncrypted).isTrue();
        }
        archiveClose(archive);
        archiveRelease(archive);
    }
    stream->Release();
    return required;
}

}  // namespace

bool archiveRequiresPassword(const std::string& path, const Lib7ZProxy& proxy) {
    if (!proxy.loaded()) return false;
    return streamRequiresPassword(proxy, new (std::nothrow) Extract7ZipInFileStream(path), path);
}

bool archiveRequiresPassword(int fd, const Lib7ZProxy& proxy) {
    if (!proxy.loaded()) return false;
    return streamRequiresPassword(proxy, new (std::nothrow) Extract7ZipInFileStream(fd),
                                  "descriptor " + std::to_string(fd));
}

// ---- archive stream ----

Lib7ZipArchiveStream::Lib7ZipArchiveStream(const std::string& path, int64_t progressLimit, uint64_t decoderMemoryLimit,
                                           const Lib7ZProxy& proxy, DecoderMemoryBudget& budget)
    : m_proxy(proxy), m_budget(budget), m_limit(progressLimit), m_memoryLimit(decoderMemoryLimit) {
    if (!proxy.loaded()) return;
    m_stream = new (std::nothrow) Extract7ZipInFileStream(path);
    if (!m_stream) return;
    if (!m_stream->isOpen()) {
        KVX_LOG_WARN("Failed to open file. errno: %d, file '%s'", m_stream->openError(), path.c_str());
        return;
    }
    bool required = false;
    m_archive = createArchiveExtractor(proxy, m_stream, &required);
    if (!m_archive && !required) KVX_LOG_WARN("Failed to open file as 7-zip archive: '%s'", path.c_str());
    if (!m_archive && required) KVX_LOG_WARN("7-zip archive needs a password, not scanned: '%s'", path.c_str());
}

Lib7ZipArchiveStream::~Lib7ZipArchiveStream() {
    // The extraction runs on the archive: stop it before the archive goes.
    m_thread.reset();
    if (m_archive) {
        archiveClose(m_archive);
        archiveRelease(m_archive);
    }
    if (m_stream) m_stream->Release();
}

int Lib7ZipArchiveStream::read(uint8_t* out, size_t size, std::string& name, bool& newMember) {
    newMember = false;
    if (!m_archive) return -1;
    if (!m_thread) {
        try {
            m_thread.reset(
                new ExtractorThread(m_archive, m_proxy, m_limit, m_memoryLimit, m_budget, std::this_thread::get_id()));
        } catch (const std::exception& e) {
            KVX_LOG_ERROR("Cannot start the 7-zip extraction: %s", e.what());
            return -1;
        }
        m_thread->start();
    }
    return m_thread->read(out, size, name, newMember);
}

bool Lib7ZipArchiveStream::encryptedMemberSeen() const {
    return m_thread && m_thread->encryptedSeen;
}

bool Lib7ZipArchiveStream::limitReached() const {
    return m_thread && m_thread->limitReached;
}

bool Lib7ZipArchiveStream::dictionaryLimitReached() const {
    return m_thread && m_thread->dictionaryLimitReached;
}

bool Lib7ZipArchiveStream::budgetRefused() const {
    return m_thread && m_thread->budgetRefused;
}

// ---- extraction thread ----

Lib7ZipArchiveStream::ExtractorThread::ExtractorThread(IInArchive* archive, const Lib7ZProxy& proxy, int64_t limit,
                                                       uint64_t memoryLimit, DecoderMemoryBudget& budget,
                                                       std::thread::id owner)
    : m_archive(archive),
      m_proxy(proxy),
      m_budget(budget),
      m_owner(owner),
      m_buffer(new uint8_t[kHandoverSize]),
      m_limit(limit),
      m_memoryLimit(memoryLimit) {
    m_thread = std::thread(extractItems, this);
}

Lib7ZipArchiveStream::ExtractorThread::~ExtractorThread() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
    }
    m_stop = true;
    m_budget.wake();
    m_startCond.notify_all();
    m_dataAvailable.notify_all();
    m_dataConsumed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void Lib7ZipArchiveStream::ExtractorThread::start() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = true;
    }
    m_startCond.notify_all();
}

bool Lib7ZipArchiveStream::ExtractorThread::isCancelled() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

void Lib7ZipArchiveStream::ExtractorThread::finish() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
    }
    m_dataAvailable.notify_all();
}

int Lib7ZipArchiveStream::ExtractorThread::read(uint8_t* out, size_t size, std::string& name, bool& newMember) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_pending == 0 && !m_started) return 0;
    m_dataAvailable.wait(lock, [this] { return m_pending > 0 || m_finished || m_cancelled; });
    if (m_cancelled || m_pending == 0) return -1;
    if (m_nameAvailable) {
        name = std::move(m_pendingName);
        m_pendingName.clear();
        m_nameAvailable = false;
        newMember = true;
    }
    size_t n = std::min(m_pending, size);
    std::memcpy(out, m_buffer.get() + m_readPos, n);
    m_readPos += n;
    m_pending -= n;
    if (m_pending == 0) {
        m_readPos = 0;
        lock.unlock();
        m_dataConsumed.notify_all();
    }
    return static_cast<int>(n);
}

HRESULT Lib7ZipArchiveStream::ExtractorThread::write(const void* data, uint32_t size, uint32_t* processed,
                                                     const std::string* name) {
    *processed = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_cancelled) return kAbort;
    m_dataConsumed.wait(lock, [this] { return m_pending == 0 || m_cancelled; });
    if (m_cancelled) return kAbort;
    if (size == 0) return kOk;
    size_t n = std::min<size_t>(size, kHandoverSize);
    if (m_limit > 0) {
        uint64_t room =
            m_delivered >= static_cast<uint64_t>(m_limit) ? 0 : static_cast<uint64_t>(m_limit) - m_delivered;
        if (room < n) n = static_cast<size_t>(room);
        if (n == 0) {
            if (!limitReached.exchange(true))
                KVX_LOG_WARN("7-zip extraction stopped at the limit of %lld bytes", static_cast<long long>(m_limit));
            return kAbort;
        }
    }
    if (name) {
        m_pendingName = *name;
        m_nameAvailable = true;
    }
    std::memcpy(m_buffer.get(), data, n);
    m_pending = n;
    m_readPos = 0;
    m_delivered += n;
    *processed = static_cast<uint32_t>(n);
    lock.unlock();
    m_dataAvailable.notify_all();
    return kOk;
}

HRESULT Lib7ZipArchiveStream::ExtractorThread::progress(uint64_t completed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cancelled) return kAbort;
    m_completed = completed;
    if (m_limit >= 1 && m_completedBefore + completed > static_cast<uint64_t>(m_limit)) {
        if (!limitReached.exchange(true))
            KVX_LOG_WARN("7-zip extraction stopped at the limit of %lld bytes", static_cast<long long>(m_limit));
        return kAbort;
    }
    return kOk;
}

HRESULT Lib7ZipArchiveStream::ExtractorThread::extract(const std::vector<uint32_t>& indices) {
    ArchiveExtractCallback* callback = new ArchiveExtractCallback(this);
    const HRESULT r = archiveExtract(m_archive, indices.data(), static_cast<uint32_t>(indices.size()), callback);
    callback->Release();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_completedBefore += m_completed;
    m_completed = 0;
    return r;
}

namespace {

void logLeftOut(const Lib7ZProxy& proxy, IInArchive* archive, uint32_t index, uint64_t need, uint64_t limit) {
    KVX_LOG_WARN("7-zip archive member needs a decoder of %llu bytes, over the limit of %llu, not scanned: %s",
                 static_cast<unsigned long long>(need), static_cast<unsigned long long>(limit),
                 memberName(proxy, archive, index).c_str());
}

void logRefused(const Lib7ZProxy& proxy, IInArchive* archive, uint32_t index, uint64_t need, uint64_t available) {
    KVX_LOG_WARN(
        "7-zip archive member needs a decoder of %llu bytes, %llu bytes of the decoder memory budget free, "
        "the scan is not decided: %s",
        static_cast<unsigned long long>(need), static_cast<unsigned long long>(available),
        memberName(proxy, archive, index).c_str());
}

// Consecutive members of one folder (and the members without data among
// them), extracted under one reservation of their decoder's memory.
struct FolderRun {
    uint64_t need = 0;
    std::vector<uint32_t> members;
};

}  // namespace

void extractItems(Lib7ZipArchiveStream::ExtractorThread* self) {
    {
        std::unique_lock<std::mutex> lock(self->m_mutex);
        self->m_startCond.wait(lock, [self] { return self->m_started || self->m_cancelled; });
        if (self->m_cancelled) {
            lock.unlock();
            self->finish();
            return;
        }
    }
    IInArchive* archive = self->archive();
    const Lib7ZProxy& proxy = self->proxy();
    DecoderMemoryBudget& budget = self->m_budget;
    uint64_t held = 0;
    try {
        // Encrypted members stay out of the extraction: asking the module for
        // them would need the password and end the whole extraction. So do
        // members whose decoder would take more memory than allowed (all
        // members of a folder share its decoder).
        uint32_t count = 0;
        if (archiveItemCount(archive, &count) != kOk) count = 0;
        const MemberDecoders decoders = membersDecoderMemory(proxy, archive, count);
        const uint64_t limit = std::min(self->m_memoryLimit, budget.total());
        std::vector<FolderRun> folders;
        uint64_t currentFolder = kNoFolder;
        for (uint32_t i = 0; i < count; ++i) {
            if (Property(proxy, archive, i, kpidEncrypted).isTrue()) {
                self->encryptedSeen = true;
                KVX_LOG_WARN("7-zip archive member is encrypted, not scanned: %s",
                             memberName(proxy, archive, i).c_str());
                continue;
            }
            if (decoders.need[i] > limit) {
                self->dictionaryLimitReached = true;
                logLeftOut(proxy, archive, i, decoders.need[i], limit);
                continue;
            }
            const uint64_t folder = decoders.folder[i];
            if (folders.empty() || (folder != kNoFolder && folder != currentFolder)) {
                folders.emplace_back();
                if (folder != kNoFolder) currentFolder = folder;
            }
            folders.back().need = std::max(folders.back().need, decoders.need[i]);
            folders.back().members.push_back(i);
        }
        // The most any folder from here on needs: reserved at once when it
        // fits, so that one call of the module extracts the rest.
        std::vector<uint64_t> needFromHere(folders.size() + 1, 0);
        for (size_t f = folders.size(); f-- > 0;) needFromHere[f] = std::max(needFromHere[f + 1], folders[f].need);
        const DecoderMemoryBudget::Clock::time_point deadline = DecoderMemoryBudget::Clock::now() + budget.maxWait();
        const std::atomic<bool> noStop{false};
        std::vector<uint32_t> run;
        HRESULT r = kOk;
        for (size_t f = 0; f < folders.size() && r == kOk; ++f) {
            if (folders[f].need > held) {
                if (!run.empty()) r = self->extract(run);
                run.clear();
                budget.release(held, self->m_owner);
                held = 0;
                if (r != kOk || self->isCancelled()) break;
                uint64_t available = 0;
                if (budget.reserve(needFromHere[f], self->m_owner, DecoderMemoryBudget::Clock::now(), noStop)) {
                    held = needFromHere[f];
                } else if (budget.reserve(folders[f].need, self->m_owner, deadline, self->m_stop, &available)) {
                    held = folders[f].need;
                } else {
                    if (self->isCancelled()) break;
                    // Within the limit: no cap, the scan is not decided.
                    self->budgetRefused = true;
                    for (uint32_t i : folders[f].members) {
                        if (decoders.need[i] > 0) logRefused(proxy, archive, i, decoders.need[i], available);
                    }
                    continue;
                }
            }
            run.insert(run.end(), folders[f].members.begin(), folders[f].members.end());
        }
        if (r == kOk && !run.empty() && !self->isCancelled()) r = self->extract(run);
        if (r != kOk && !self->isCancelled()) KVX_LOG_WARN("7-zip Extract error: x%08x", static_cast<unsigned>(r));
    } catch (const std::bad_alloc&) {
        KVX_LOG_ERROR("7-zip extraction: out of memory");
    }
    budget.release(held, self->m_owner);
    self->finish();
}

}  // namespace lib7z
