#pragma once
// A walk over the block headers of a RAR 4 or RAR 5 archive that reads the
// facts the RAR filter needs and the extraction library does not report
// reliably: which file entries are encrypted (RAR 5 marks them only in an
// extra record), whether the headers themselves are encrypted, and each
// entry's packing method. Nothing is decompressed.
//
// The walk stops at the end-of-archive block, at encrypted headers, at the
// first block whose checksum or sizes do not hold, and after kMaxMembers file
// entries; every size read from the file is checked against the file's
// length before it is used.

#include <cstdint>
#include <cstdio>
#include <vector>

namespace cf {

struct RarMemberHeader {
    uint64_t unpackedSize = 0;
    int method = 0;  // 0x30 (stored) .. 0x35, as unrar reports it
    bool encrypted = false;
    bool directory = false;
};

struct RarHeaderScan {
    static constexpr size_t kMaxMembers = 200000;

    int format = 0;  // 4 or 5; 0 when the file has no RAR signature
    bool headersEncrypted = false;
    bool complete = false;  // the end-of-archive block was reached
    bool damaged = false;   // a block did not hold
    std::vector<RarMemberHeader> members;
    bool anyEncrypted() const;
};

// Walks the archive read from `file` (from its start; the position is left
// anywhere).
RarHeaderScan scanRarHeaders(FILE* file);

}  // namespace cf
