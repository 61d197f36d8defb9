/*
 * Works out a MIME type by asking libmagic about the first bytes, then letting the source-code
 * classifier refine text results, then correcting a few types by file extension. The file and
 * descriptor readers and the item wrapper all end in `buffer`, which takes the mutex for the whole
 * detection because they share one libmagic handle. The constructor loads the database, tables and
 * classifier once. A missing database turns every result into an empty string, while a missing
 * classifier only skips its stage.
 */
#include "dlp/cap/filters/FileMagic.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "dlp/cap/filters/SourceCodeClassifier.h"
#include "util/Logger.h"

namespace {

// The sum is 0x10 + 0x100 + 0x2000 + 0x10000 + 0x40000 = 0x52110, which the assertion below checks
// against the installed magic.h.
constexpr int kMagicFlags = MAGIC_MIME_TYPE | MAGIC_RAW | MAGIC_NO_CHECK_TAR | MAGIC_NO_CHECK_ELF | MAGIC_NO_CHECK_CDF;
static_assert(kMagicFlags == 0x52110, "libmagic flags");

// Both sides are compared exactly, so `extension` must be lower case and without the dot, the form
// `buffer` builds.
struct FixedRule {
    const char* magicType;
    const char* extension;
    const char* result;
};

// Order matters within one libmagic result: the first match wins.
const FixedRule kFixedRules[] = {
    {"application/pdf", "ai", "application/ai-indesign"},
    {"application/zip", "odb", "application/vnd.oasis.opendocument.base"},
    {"application/octet-stream", "dta", "application/x-dta"},
    {"application/octet-stream", "slddrw", "application/solidworks-file"},
    {"application/octet-stream", "sldprt", "application/solidworks-file"},
    {"application/octet-stream", "sldasm", "application/solidworks-file"},
    {"text/plain", "dxf", "application/x-dxf"},
    {"application/msword", "hwp", "application/x-hwp"},
    {"application/msword", "msg", "application/winframe"},
    {"application/msword", "psm", "application/solid-edge"},
    {"application/msword", "par", "application/solid-edge"},
    {"application/msword", "cfg", "application/solid-edge"},
    {"application/msword", "asm", "application/solid-edge"},
};

// Gate for every extension rule. Each `magicType` in kFixedRules must also be listed here, or
// `buffer` returns before it reaches the rule.
bool isCorrectedType(const std::string& t) {
    return t == "text/plain" || t == "application/octet-stream" || t == "application/pdf" ||
           t == "application/msword" || t == "application/zip";
}

}  // namespace

// Built on the first call; C++ makes concurrent first callers wait until the constructor is done.
FileMagic& FileMagic::instance() {
    static FileMagic magic(std::string(kDataDir) + "/magic.mgc", std::string(kDataDir) + "/LM");
    return magic;
}

FileMagic::FileMagic(const std::string& magicFile, const std::string& fingerprintDir) {
    MutexLocker lock(m_mutex);
    m_cookie = magic_open(kMagicFlags);
    if (!m_cookie) {
        KVX_LOG_ERROR("ERROR opening magic: out of memory");
        return;
    }
    if (magic_load(m_cookie, magicFile.c_str()) == -1) {
        // The error text belongs to the handle, so it is logged before magic_close.
        const char* error = magic_error(m_cookie);
        KVX_LOG_ERROR("Failed to load file: %s, magic_error: %s", magicFile.c_str(), error ? error : "");
        magic_close(m_cookie);
        m_cookie = nullptr;
    } else {
        KVX_LOG_INFO("FileMagic initialized from: %s", magicFile.c_str());
    }

    m_extensions = {
        {"m", "text/x-matlab"},          {"mat", "text/x-matlab"},        {"mdl", "text/x-matlab"},
        {"fdl", "application/fdl-file"}, {"backup", "text/x-sql-backup"}, {"xml", "application/xml"},
        {"ipt", "model/inventor-ipt"},
    };
    // Consulted only while the type is still "text/plain", so a more specific result from
    // libmagic, the classifier or m_extensions wins.
    m_sourceExtensions = {
        {"sh", "text/x-shellscript"},
        {"c", "text/x-c"},
        {"h", "text/x-c"},
        {"cpp", "text/x-c++"},
        {"hpp", "text/x-c++"},
        {"cs", "text/x-cs"},
        {"css", "text/css"},
        {"f90", "text/x-fortran"},
        {"go", "text/x-go"},
        {"html", "text/html"},
        {"java", "text/x-java"},
        {"js", "text/javascript"},
        {"lisp", "text/x-lisp"},
        {"lua", "text/x-lua"},
        {"ml", "text/x-ml"},
        {"pl", "text/x-perl"},
        {"php", "text/x-php"},
        {"py", "text/x-python"},
        {"r", "text/x-R"},
        {"rb", "text/x-ruby"},
        {"scala", "text/x-scala"},
        {"sql", "text/x-sql"},
        {"swift", "text/x-swift"},
        {"bat", "text/x-msdos-batch"},
        {"cmd", "text/x-msdos-batch"},
        {"pas", "text/x-pascal"},
        {"vbs", "text/x-vbs"},
        {"ps1", "text/x-powershell"},
    };

    // Kept only when its fingerprints loaded; `buffer` takes a non-null pointer as meaning a
    // usable classifier.
    auto classifier = std::make_unique<SourceCodeClassifier>(fingerprintDir.c_str());
    if (classifier->isLoaded()) m_classifier = std::move(classifier);
}

FileMagic::~FileMagic() {
    {
        MutexLocker lock(m_mutex);
        if (m_cookie) magic_close(m_cookie);
        m_cookie = nullptr;
    }
    m_classifier.reset();
}

// Leaves `out` untouched when no rule matches, so the caller can go on with the libmagic type.
bool FileMagic::applyFixedRules(const std::string& magicType, const std::string& ext, std::string& out) {
    for (const FixedRule& rule : kFixedRules) {
        if (magicType == rule.magicType && ext == rule.extension) {
            out = rule.result;
            return true;
        }
    }
    return false;
}

void FileMagic::buffer(const void* data, size_t size, std::string& out, const char* fileName) {
    if (!m_cookie) {
        out.clear();
        return;
    }
    MutexLocker lock(m_mutex);
    // The returned string lives in the handle and is overwritten by the next call on it, so it is
    // copied into `out` while the lock is held. Null means libmagic failed and becomes "".
    const char* result = magic_buffer(m_cookie, data, size);
    out = result ? result : "";

    // A type settled by the classifier is final; the extension rules are not tried after it.
    if (m_classifier && out.compare(0, 5, "text/") == 0 &&
        m_classifier->classifyText(static_cast<const char*>(data), size, fileName, out)) {
        return;
    }
    if (!fileName || !isCorrectedType(out)) return;

    const char* dot = strrchr(fileName, '.');
    if (!dot) return;
    std::string ext(dot + 1);
    // Extensions match in any case: "PLAN.DXF" gives "dxf", which turns "text/plain" into
    // "application/x-dxf". The unsigned char cast is needed because tolower is undefined for
    // negative values other than EOF.
    for (char& c : ext) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));

    const std::string magicType = out;
    if (applyFixedRules(magicType, ext, out)) return;
    // PDF and ZIP results are changed by the fixed rules alone. A ZIP archive named "x.py" stays
    // "application/zip".
    if (magicType == "application/pdf" || magicType == "application/zip") return;

    // CStrLess compares the characters, not the addresses, so a pointer into the local string
    // finds the table's literals.
    auto it = m_extensions.find(ext.c_str());
    if (it != m_extensions.end()) out = it->second;
    // A hit in m_extensions has already changed `out`, so ".xml" ends here as "application/xml".
    // Binary data named "a.py" also skips this table and stays "application/octet-stream".
    if (out == "text/plain") {
        it = m_sourceExtensions.find(ext.c_str());
        if (it != m_sourceExtensions.end()) out = it->second;
    }
}

void FileMagic::item(const void* data, size_t size, const std::string& itemPath, std::string& out) {
    // A folder's dots ("v1.2/README") must not be read as the item's extension.
    const size_t slash = itemPath.rfind('/');
    // For "mail.eml//v1.2/README" this is "README", which has no extension. A path ending in '/'
    // leaves an empty name, passed on as null so that the extension rules are skipped.
    const std::string name = slash == std::string::npos ? itemPath : itemPath.substr(slash + 1);
    buffer(data, size, out, name.empty() ? nullptr : name.c_str());
}

void FileMagic::file(const std::string& path, std::string& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KVX_LOG_ERROR("failed to open file: '%s', errno: %d", path.c_str(), errno);
        return;
    }
    char data[kFileReadSize];
    size_t got = 0;
    // A read may return less than asked, so the loop goes on until the buffer is full or the file
    // ends. Only the `got` bytes are typed.
    while (got < sizeof(data)) {
        const ssize_t n = read(fd, data + got, sizeof(data) - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            KVX_LOG_ERROR("failed to open file: '%s', errno: %d", path.c_str(), errno);
            close(fd);
            return;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    buffer(data, got, out, path.c_str());
}

void FileMagic::descriptor(int fd, const std::string& path, std::string& out) {
    out.clear();
    char data[kFileReadSize];
    size_t got = 0;
    while (got < sizeof(data)) {
        // pread takes an explicit offset, so the caller's file position does not move. The
        // descriptor also stays open, as it belongs to the caller.
        const ssize_t n = pread(fd, data + got, sizeof(data) - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            KVX_LOG_ERROR("failed to open file: '%s', errno: %d", path.c_str(), errno);
            return;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    buffer(data, got, out, path.c_str());
}
