#include "dlp/cap/data_at_rest/DbFile.h"

#include <sys/stat.h>
#include <zlib.h>

#include <sstream>

#include "db/DbStatement.h"
#include "util/TimeUtils.h"

namespace kvx {

int64_t pathHashKey(const std::string& path) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(path.data()), static_cast<uInt>(path.size()));
    return static_cast<int64_t>(static_cast<uint32_t>(crc));
}

void DbFile::setPath(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        setPath(path, st);
        return;
    }
    file_name = path;
    hash_key = pathHashKey(path);
    device_number = 0;
}

void DbFile::setPath(const std::string& path, const struct stat& st) {
    file_name = path;
    hash_key = pathHashKey(path);
    device_number = 0;
    time_t seconds = st.st_mtim.tv_sec;
    formatTime(&seconds, last_write_time, false, '-', ':');
    file_size = st.st_size;
    file_identity = FileUtil::FileIdentity::of(st).text();
}

bool DbFile::readRow(const DbRow& row) {
    if (row.isNull()) return false;
    id = row.getInt64(0);
    hash_key = row.getInt64(1);
    file_name = row.getText(2);
    last_write_time = row.getText(3);
    file_size = row.getInt64(4);
    device_number = row.getInt(5);
    file_attributes = row.getInt(6);
    owner = row.getText(7);
    content_hash = row.getText(8);
    scan_count = row.getInt(9);
    scan_job_id = row.getInt64(10);
    threat_count = row.getInt(11);
    scan_date = row.getText(12);
    file_identity = row.getText(13);
    return true;
}

bool DbFile::describes(const FileUtil::FileIdentity& file) const {
    return file.known && !file_identity.empty() && file_identity == file.text();
}

}  // namespace kvx

namespace scan_persist {

namespace {

template <typename T>
T readUnsigned(const std::string& text) {
    std::istringstream in(text);
    T value = 0;
    in >> value;
    return value;
}

}  // namespace

std::string FileInfo::getProperty(uint32_t index) const {
    switch (index) {
        case kPropId:
            return std::to_string(static_cast<uint64_t>(id));
        case kPropFileName:
            return file_name;
        case kPropLastWriteTime:
            return last_write_time;
        case kPropFileSize:
            return std::to_string(static_cast<uint64_t>(file_size));
        case kPropFileAttributes:
            return std::to_string(static_cast<uint32_t>(file_attributes));
        case kPropScanCount:
            return std::to_string(static_cast<uint32_t>(scan_count));
        case kPropScanDate:
            return scan_date;
        case kPropOcrText:
            return ocr_text;
        case kPropMimeType:
            return mime_type;
        case kPropContentHash:
            return content_hash;
        default:
            return std::string();
    }
}

void FileInfo::setProperty(uint32_t index, const std::string& value) {
    switch (index) {
        case kPropId:
            id = static_cast<int64_t>(readUnsigned<uint64_t>(value));
            break;
        case kPropFileName:
            file_name = value;
            break;
        case kPropLastWriteTime:
            last_write_time = value;
            break;
        case kPropFileSize:
            file_size = static_cast<int64_t>(readUnsigned<uint64_t>(value));
            break;
        case kPropFileAttributes:
            file_attributes = static_cast<int32_t>(readUnsigned<uint32_t>(value));
            break;
        case kPropScanCount:
            scan_count = static_cast<int32_t>(readUnsigned<uint32_t>(value));
            break;
        case kPropScanDate:
            scan_date = value;
            break;
        case kPropOcrText:
            ocr_text = value;
            break;
        case kPropMimeType:
            mime_type = value;
            break;
        case kPropContentHash:
            content_hash = value;
            break;
        default:
            break;
    }
}

}  // namespace scan_persist
