#pragma once
// The read-only file stream that cuts a shadow copy into the 512 KiB chunks
// of the HTTPS upload. The upload requests themselves are members of
// KvxServerClient (uploadStart, uploadFilePart, uploadEnd, their JSON forms
// uploadStart2/uploadFilePart2/uploadEnd2, sendUpload and uploadFile),
// implemented in ShadowUploadRequests.cpp.
//
// A file of size S has (S >> 19) + 1 chunks, so an exact multiple of
// 512 KiB ends with an empty chunk. Only a regular file is opened, never
// through a symbolic link. One stream is used by one thread.

#include <cstdint>
#include <cstdio>
#include <string>

class UploadFileStream {
public:
    static constexpr uint32_t kChunkShift = 19;
    static constexpr uint64_t kChunkSize = uint64_t(1) << kChunkShift;

    // Opens `path` for reading; on failure logs and stays closed.
    explicit UploadFileStream(const std::string& path);
    ~UploadFileStream();
    UploadFileStream(const UploadFileStream&) = delete;
    UploadFileStream& operator=(const UploadFileStream&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    // The text after the last '/' of the path (the whole path without one).
    const std::string& fileName() const { return m_fileName; }
    uint64_t size() const { return m_fileSize; }
    uint32_t part() const { return m_part; }

    // Moves to chunk `index`; false past the last chunk, when the file is
    // not open or the seek fails.
    bool selectPart(uint32_t index);
    uint64_t partSize() const;
    // Reads at most `count` bytes of the current chunk; 0 at its end.
    size_t read(char* buffer, size_t count);

    // libcurl read callback over a stream given as `userdata`.
    static size_t readCallback(char* buffer, size_t size, size_t count, void* userdata);

private:
    FILE* m_file = nullptr;
    std::string m_fileName;
    uint64_t m_partOffset = 0;
    uint64_t m_fileSize = 0;
    uint32_t m_part = 0;
};
