#pragma once
// The record of one file on disk, shared by data-at-rest discovery and the
// persistent scan cache, and the numbered-property view the cache stores.

#include <cstdint>
#include <string>

#include "util/FileUtils.h"

class DbRow;
struct stat;

namespace kvx {

struct DbFile {
    explicit DbFile(int64_t scanJobId = 0) : scan_job_id(scanJobId) {}

    // Path, CRC-32 hash key and device 0; modification time (UTC text), size
    // and file identity from lstat when it succeeds, else left as they were.
    void setPath(const std::string& path);
    // The same with the stat result the caller already has.
    void setPath(const std::string& path, const struct stat& st);
    // The fourteen columns of a scan-job file select; false for a null row.
    bool readRow(const DbRow& row);
    // The record was made of `file` as it is (its identity is `file`'s
    // text); never for an unknown file or a record without identity.
    bool describes(const FileUtil::FileIdentity& file) const;

    int64_t id = 0;
    int64_t hash_key = 0;
    std::string file_name;
    std::string last_write_time;
    int64_t file_size = 0;
    int32_t device_number = 0;
    int32_t file_attributes = 0;
    std::string owner;
    std::string content_hash;
    int32_t scan_count = 0;
    int32_t threat_count = 0;
    int64_t scan_job_id = 0;
    std::string scan_date;
    std::string mime_type;
    std::string ocr_text;
    // FileUtil::FileIdentity::text() of the file the record was made from;
    // empty when not known.
    std::string file_identity;
};

// CRC-32 (IEEE 802.3, as zlib) of the path's bytes.
int64_t pathHashKey(const std::string& path);

}  // namespace kvx

namespace scan_persist {

// Property indexes of a file record.
enum FileProperty : uint32_t {
    kPropId = 0,
    kPropFileName = 1,
    kPropLastWriteTime = 2,
    kPropFileSize = 3,
    kPropFileAttributes = 4,
    kPropScanCount = 5,
    kPropScanDate = 6,
    kPropOcrText = 7,
    kPropMimeType = 8,
    kPropContentHash = 9,
};

class IFileInfo {
public:
    virtual std::string getProperty(uint32_t index) const = 0;
    virtual void setProperty(uint32_t index, const std::string& value) = 0;
    // The record was made of `file` as it is now (DbFile::describes).
    virtual bool isCurrentFor(const FileUtil::FileIdentity& file) const = 0;
    virtual ~IFileInfo() {}
};

class FileInfo : public IFileInfo, public kvx::DbFile {
public:
    FileInfo() : kvx::DbFile(0) {}
    explicit FileInfo(const kvx::DbFile& file) : kvx::DbFile(file) {}

    // Numbers as unsigned decimal text; empty text for an unknown index.
    std::string getProperty(uint32_t index) const override;
    // Numbers are read like an input stream reads an unsigned number (0 when
    // the text does not begin with one); an unknown index changes nothing.
    void setProperty(uint32_t index, const std::string& value) override;
    bool isCurrentFor(const FileUtil::FileIdentity& file) const override { return describes(file); }
};

}  // namespace scan_persist
