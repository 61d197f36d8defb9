#include "dlp/cap/filters/RarDataFilter.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "util/Logger.h"

namespace cf {

namespace {

// Member names are converted to UTF-8 by libarchive through the thread's
// locale; a C locale would turn every non-ASCII name into nothing.
class Utf8LocaleScope {
public:
    Utf8LocaleScope() {
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (utf8) m_previous = uselocale(utf8);
    }
    ~Utf8LocaleScope() {
        if (m_previous) uselocale(m_previous);
    }
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

private:
    locale_t m_previous = static_cast<locale_t>(0);
};

bool isSkippedType(struct archive_entry* entry) {
    if (archive_entry_hardlink(entry)) return true;
    // Any other entry that carries data is scanned, whatever type its attributes name.
    mode_t type = archive_entry_filetype(entry);
    return type == AE_IFDIR || type == AE_IFLNK;
}

}  // namespace

RarDataFilter::RarDataFilter(const uint32_t* options) : DataFilter(options) {}

RarDataFilter::~RarDataFilter() {
    cleanUp();
}

void RarDataFilter::cleanUp() {
    if (m_reader) archive_read_free(m_reader);
    m_reader = nullptr;
    m_inMember = false;
    m_block = nullptr;
    m_blockLeft = 0;
    m_copy.remove();
}

void RarDataFilter::reset() {
    cleanUp();
    m_started = true;
    m_finished = false;
    m_encryptedSeen = false;
    m_entryIndex = 0;
    m_headersMatch = true;
    m_headers = RarHeaderScan();
    if (!m_copy.create()) KVX_LOG_ERROR("Failed to create temporary file.");
}

int RarDataFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) {
    if (!m_started) reset();
    if (!m_copy.isOpen()) return -1;
    size_t size = static_cast<size_t>(end - *pos);
    size_t taken = m_copy.append(*pos, size);
    if (taken == 0 && size > 0) return -1;
    *pos += taken;
    return 0;
}

std::string RarDataFilter::rarErrorMessage(unsigned code, const char* path, int mode) {
    const char* p = path ? path : "";
    switch (code) {
        case 11:
            return "RAR: Not enough memory";
        case 12:
            return std::string("RAR: ") + p + ": archive header or data are damaged";
        case 13:
            return std::string("RAR: ") + p + " is not RAR archive";
        case 14:
            return "RAR: Unknown archive format";
        case 15:
            return mode == 2 ? "RAR: Volume open error" : std::string("RAR: Cannot open ") + p;
        case 16:
            return "RAR: File create error";
        case 17:
            return "RAR: File close error";
        case 18:
            return "RAR: Read error";
        case 19:
            return "RAR: Write error";
        case 20:
            return "RAR: Buffer for archive comment is too small, comment truncated";
        case 21:
            return "RAR: Unknown error";
        case 22:
            return "RAR: Password for encrypted file or header is not specified";
        default:
            return "Unexpected RAR error: " + std::to_string(code);
    }
}

void RarDataFilter::rarOutError(unsigned code, const char* path, int mode) {
    KVX_LOG_ERROR("%s", rarErrorMessage(code, path, mode).c_str());
}

unsigned RarDataFilter::failureCode() const {
    if (m_headers.headersEncrypted) return 22;
    if (m_headers.format == 0) return 13;
    int err = m_reader ? archive_errno(m_reader) : 0;
    if (err == ENOMEM) return 11;
    if (err == EILSEQ || err == -1) return 12;  // libarchive's file-format and miscellaneous errors
    if (err > 0) return 18;
    return 21;
}

bool RarDataFilter::openArchive() {
    m_copy.close();
    const char* path = m_copy.path().c_str();
    if (FILE* f = std::fopen(path, "rb")) {
        m_headers = scanRarHeaders(f);
        std::fclose(f);
    }
    if (m_headers.headersEncrypted) {
        m_encryptedSeen = true;
        rarOutError(22, path, 0);
        return false;
    }
    m_reader = archive_read_new();
    if (!m_reader) {
        rarOutError(11, path, 0);
        return false;
    }
    archive_read_support_format_rar(m_reader);
    archive_read_support_format_rar5(m_reader);
    if (archive_read_open_filename(m_reader, path, 65536) != ARCHIVE_OK) {
        KVX_LOG_DEBUG("RAR: %s", archive_error_string(m_reader) ? archive_error_string(m_reader) : "open failed");
        rarOutError(failureCode(), path, 0);
        return false;
    }
    return true;
}

long RarDataFilter::memberData(uint8_t* out, size_t outSize) {
    while (m_blockLeft == 0) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(m_reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return 0;
        if (r < ARCHIVE_OK) return r;
        m_block = static_cast<const uint8_t*>(block);
        m_blockLeft = block ? size : 0;
    }
    const size_t n = std::min(m_blockLeft, outSize);
    std::memcpy(out, m_block, n);
    m_block += n;
    m_blockLeft -= n;
    return static_cast<long>(n);
}

int RarDataFilter::nextMember(uint8_t* out, size_t outSize, ItemInfo& info) {
    const char* path = m_copy.path().c_str();
    for (;;) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(m_reader, &entry);
        if (r == ARCHIVE_EOF) return 0;
        if (r < ARCHIVE_WARN) {
            KVX_LOG_DEBUG("RAR: %s", archive_error_string(m_reader) ? archive_error_string(m_reader) : "bad header");
            rarOutError(failureCode(), path, 0);
            return 0;
        }
        const size_t index = m_entryIndex++;
        const RarMemberHeader* header = nullptr;
        if (m_headersMatch && index < m_headers.members.size()) {
            header = &m_headers.members[index];
            if (archive_entry_size_is_set(entry) &&
                static_cast<uint64_t>(archive_entry_size(entry)) != header->unpackedSize) {
                // The walk and the reader disagree: from here on only the reader's own flags count.
                m_headersMatch = false;
                header = nullptr;
            }
        }
        const char* name = archive_entry_pathname_utf8(entry);
        if (!name) name = archive_entry_pathname(entry);
        if (!name) name = "";

        if (archive_entry_is_data_encrypted(entry) || (header && header->encrypted)) {
            m_encryptedSeen = true;
            KVX_LOG_WARN("RAR archive member is encrypted, not scanned: %s", name);
            continue;
        }
        if (isSkippedType(entry)) continue;

        KVX_LOG_INFO("RAR archive file: %s Method: %d Size: %lld", name, header ? header->method : 0,
                     static_cast<long long>(archive_entry_size(entry)));
        const long n = memberData(out, outSize);
        if (n < 0) {
            KVX_LOG_DEBUG("RAR: %s", archive_error_string(m_reader) ? archive_error_string(m_reader) : "read failed");
            rarOutError(failureCode(), path, 2);
            return 0;
        }
        if (n == 0) continue;  // an empty member: nothing to announce
        m_inMember = true;
        setItemName(name);
        info.flags |= ItemInfo::newItem;
        return static_cast<int>(n);
    }
}

int RarDataFilter::finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) {
    if (!m_started || m_finished) return 0;
    Utf8LocaleScope utf8;
    if (!m_reader && !openArchive()) {
        m_finished = true;
        cleanUp();
        return 0;
    }
    if (m_inMember) {
        const long n = memberData(out, outSize);
        if (n > 0) return static_cast<int>(n);
        m_inMember = false;
        if (n < 0) {
            KVX_LOG_DEBUG("RAR: %s", archive_error_string(m_reader) ? archive_error_string(m_reader) : "read failed");
            rarOutError(failureCode(), m_copy.path().c_str(), 2);
            m_finished = true;
            cleanUp();
            return 0;
        }
    }
    int n = nextMember(out, outSize, info);
    if (n <= 0) {
        m_finished = true;
        cleanUp();
    }
    return n;
}

cf::DataFilter* makeRarFilter(const uint32_t* options) {
    return new RarDataFilter(options);
}

}  // namespace cf
