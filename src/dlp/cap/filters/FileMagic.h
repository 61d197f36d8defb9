#pragma once
// MIME type of a file or of a buffer holding its first bytes.
//
// Three stages, in order: libmagic (bare MIME types, no tar/ELF/CDF tests);
// for "text/..." results the source-code classifier; then, when a name is
// known, fixed rules and two extension tables that correct a few libmagic
// results. The result is always assigned; an empty string means no type
// could be determined. Every detection runs under one mutex.

#include <magic.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "util/Sync.h"

class SourceCodeClassifier;

class FileMagic {
public:
    static constexpr const char* kDataDir = "/opt/quorvex/share/apps/kvx-client";
    static constexpr size_t kFileReadSize = 65536;

    // The process-wide instance over kDataDir: "magic.mgc" and the
    // fingerprint folder "LM".
    static FileMagic& instance();

    // An instance over the given compiled libmagic database and fingerprint
    // folder (tests and tools). A database that fails to load leaves an
    // instance that types everything as ""; a folder without fingerprints
    // leaves it without classifier.
    FileMagic(const std::string& magicFile, const std::string& fingerprintDir);
    ~FileMagic();
    FileMagic(const FileMagic&) = delete;
    FileMagic& operator=(const FileMagic&) = delete;

    // Types `size` bytes; `fileName` (name or path, may be null) selects the
    // extension rules by the text after its last '.'. `out` is replaced.
    void buffer(const void* data, size_t size, std::string& out, const char* fileName);

    // Types an item of a container or a mail as a file of the item's own
    // name would be typed: `buffer` over its first bytes with the last
    // component of `itemPath` (levels joined by "//", folders by '/').
    void item(const void* data, size_t size, const std::string& itemPath, std::string& out);

    // Types the first kFileReadSize bytes of the file at `path`. `out` is
    // replaced; it stays empty when the file cannot be read.
    void file(const std::string& path, std::string& out);
    // The same for the file open as `fd`, read from its start; `path` names
    // it in the extension rules and the log.
    void descriptor(int fd, const std::string& path, std::string& out);

    bool hasDatabase() const { return m_cookie != nullptr; }
    bool hasClassifier() const { return m_classifier != nullptr; }

private:
    struct CStrLess {
        bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
    };
    using Table = std::map<const char*, const char*, CStrLess>;

    static bool applyFixedRules(const std::string& magicType, const std::string& ext, std::string& out);

    magic_t m_cookie = nullptr;
    Mutex m_mutex;
    Table m_extensions;
    Table m_sourceExtensions;
    std::unique_ptr<SourceCodeClassifier> m_classifier;
};
