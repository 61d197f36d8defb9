#pragma once
// Reader of OLE2 compound files: opens the file's allocation tables and
// directory into a ReaderContext and reads each named stream as if it were a
// plain file.
//
// Every offset, count and chain taken from the file is checked against the
// file size and the tables before use, so a damaged or hostile file gives a
// refusal or a short stream, never a read outside the data or a loop.
//
// Usage:
//   if (compound_file_open(f, ctx)) {
//       while (CompoundStream* s = compound_file_next_entry(f, ctx)) {
//           if (compound_stream_open(s) == 0) { ... compound_stream_read(...) ... }
//           compound_stream_close(s);
//       }
//       compound_file_release(ctx);
//   }

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/filters/ReaderContext.h"

namespace catdoc {

struct CompoundStream;

// The open compound file of a context.
struct CompoundFileState {
    FILE* file = nullptr;
    uint64_t fileSize = 0;
    uint32_t sectorShift = 9;
    uint32_t sectorSize = 512;
    uint32_t miniSectorSize = 64;
    std::vector<uint32_t> fat;
    std::vector<uint32_t> miniFat;
    std::vector<uint8_t> directory;  // raw 128-byte entries
    size_t entryCount = 0;
    size_t nextEntry = 0;
    std::unique_ptr<CompoundStream> root;  // its chain holds the mini stream
    int64_t filePosition = -1;             // where the last read left the file, -1 unknown

    CompoundFileState();
    ~CompoundFileState();
};

// One directory entry opened as a stream.
struct CompoundStream {
    FILE* file = nullptr;
    CompoundFileState* owner = nullptr;
    std::string name;  // low bytes of the UTF-16 name, at most 31 characters
    uint8_t type = 0;  // 1 storage, 2 stream, 5 root
    uint32_t startSector = 0;
    uint64_t size = 0;
    uint64_t position = 0;
    bool bigSectors = true;
    std::vector<uint32_t> blocks;  // sector (or mini-sector) numbers
};

// Entry types.
constexpr uint8_t kEntryStorage = 1;
constexpr uint8_t kEntryStream = 2;
constexpr uint8_t kEntryRoot = 5;

// Streams smaller than this live in the mini stream.
constexpr uint64_t kMiniStreamCutoff = 4096;
// Limit of the directory chain, in sectors.
constexpr size_t kMaxDirectorySectors = 10000;

// Reads the header, FAT, mini FAT and directory of `file` into the context.
// Returns `file`, or null (nothing kept) when the file is refused: shorter
// than a header, a zip file, a wrong signature, a sector size other than 512
// or 4096 bytes or a mini-sector size other than 64, tables that do not fit
// in the file, a broken directory chain or no root entry.
FILE* compound_file_open(FILE* file, ReaderContext* ctx);
// The next usable directory entry (unused and damaged entries are skipped),
// or null at the end of the directory. Free it with compound_stream_close.
CompoundStream* compound_file_next_entry(FILE* file, ReaderContext* ctx);
// Builds the entry's sector chain: 0, or -2 when the entry is not a stream.
// The stream size is cut to what the chain covers.
int compound_stream_open(CompoundStream* stream);
void compound_stream_close(CompoundStream* stream);
// Frees the tables of the context's compound file.
void compound_file_release(ReaderContext* ctx);

// Reads up to itemSize x count bytes; returns the bytes read (short at the
// end of the stream or of readable data).
size_t compound_stream_read(void* buffer, size_t itemSize, size_t count, CompoundStream* stream);
bool compound_stream_eof(CompoundStream* stream);
// SEEK_SET, SEEK_CUR or SEEK_END; the position is clamped to the stream.
// 0, or -1 (errno EINVAL for another origin).
int compound_stream_seek(CompoundStream* stream, int64_t offset, int origin);
int64_t compound_stream_tell(CompoundStream* stream);

}  // namespace catdoc
