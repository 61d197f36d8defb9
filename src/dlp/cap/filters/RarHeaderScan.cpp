#include "dlp/cap/filters/RarHeaderScan.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace cf {

namespace {

const uint8_t kRar4Signature[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const uint8_t kRar5Signature[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

// RAR 5 limits a block header to 2 MiB.
const uint64_t kMaxRar5Header = 2u << 20;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool readAt(FILE* file, uint64_t offset, void* buffer, size_t size) {
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, size, file) == size;
}

// A bounded reader over one header's bytes.
struct Cursor {
    const uint8_t* p;
    const uint8_t* end;
    bool ok = true;

    // RAR 5 variable-length integer: 7 bits per byte, low first, at most 10 bytes.
    uint64_t vint() {
        uint64_t value = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (p >= end) break;
            uint8_t b = *p++;
            value |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) return value;
        }
        ok = false;
        return 0;
    }
    void skip(uint64_t n) {
        if (n > static_cast<uint64_t>(end - p)) {
            ok = false;
            p = end;
        } else {
            p += n;
        }
    }
};

void scanRar4(FILE* file, uint64_t fileSize, RarHeaderScan& scan) {
    uint64_t pos = sizeof(kRar4Signature);
    std::vector<uint8_t> header;
    while (pos + 7 <= fileSize) {
        uint8_t fixed[7];
        if (!readAt(file, pos, fixed, sizeof fixed)) break;
        const uint8_t type = fixed[2];
        const uint16_t flags = le16(fixed + 3);
        const uint16_t size = le16(fixed + 5);
        if (size < 7 || pos + size > fileSize) {
            scan.damaged = true;
            return;
        }
        header.resize(size);
        if (!readAt(file, pos, header.data(), size)) break;
        if ((crc32(0, header.data() + 2, size - 2) & 0xffff) != le16(header.data())) {
            scan.damaged = true;
            return;
        }
        uint64_t dataSize = 0;
        if (type == 0x73) {  // archive header
            if (flags & 0x80) {
                scan.headersEncrypted = true;
                return;
            }
        } else if (type == 0x74 || type == 0x7A) {  // file header, service header
            if (size < 32) {
                scan.damaged = true;
                return;
            }
            const uint8_t* h = header.data();
            uint64_t packed = le32(h + 7);
            uint64_t unpacked = le32(h + 11);
            if (flags & 0x100) {  // 64-bit sizes
                if (size < 40) {
                    scan.damaged = true;
                    return;
                }
                packed |= static_cast<uint64_t>(le32(h + 32)) << 32;
                unpacked |= static_cast<uint64_t>(le32(h + 36)) << 32;
            }
            dataSize = packed;
            if (type == 0x74) {
                if (scan.members.size() >= RarHeaderScan::kMaxMembers) return;
                RarMemberHeader m;
                m.unpackedSize = unpacked;
                m.method = h[25];
                m.encrypted = (flags & 0x04) != 0;
                m.directory = (flags & 0xE0) == 0xE0;
                scan.members.push_back(m);
            }
        } else if (type == 0x7B) {  // end of archive
            scan.complete = true;
            return;
        } else if (flags & 0x8000) {  // other blocks with data after the header
            if (size < 11) {
                scan.damaged = true;
                return;
            }
            dataSize = le32(header.data() + 7);
        }
        if (dataSize > fileSize - pos - size) {
            // The data runs past the end: the archive is cut short.
            scan.damaged = true;
            return;
        }
        pos += size + dataSize;
    }
}

void scanRar5(FILE* file, uint64_t fileSize, RarHeaderScan& scan) {
    uint64_t pos = sizeof(kRar5Signature);
    std::vector<uint8_t> block;
    while (pos + 5 < fileSize) {
        // CRC32, then the header size as a vint (3 bytes at most in practice).
        uint8_t start[16] = {};
        size_t got = static_cast<size_t>(std::min<uint64_t>(sizeof start, fileSize - pos));
        if (!readAt(file, pos, start, got)) break;
        Cursor sizeCursor{start + 4, start + got};
        uint64_t headerSize = sizeCursor.vint();
        const uint64_t sizeBytes = static_cast<uint64_t>(sizeCursor.p - (start + 4));
        if (!sizeCursor.ok || headerSize == 0 || headerSize > kMaxRar5Header ||
            headerSize > fileSize - pos - 4 - sizeBytes) {
            scan.damaged = true;
            return;
        }
        block.resize(static_cast<size_t>(sizeBytes + headerSize));
        if (!readAt(file, pos + 4, block.data(), block.size())) break;
        if (crc32(0, block.data(), static_cast<uInt>(block.size())) != le32(start)) {
            scan.damaged = true;
            return;
        }
        Cursor c{block.data() + sizeBytes, block.data() + block.size()};
        const uint64_t type = c.vint();
        const uint64_t flags = c.vint();
        const uint64_t extraSize = (flags & 0x1) ? c.vint() : 0;
        const uint64_t dataSize = (flags & 0x2) ? c.vint() : 0;
        if (!c.ok || extraSize > headerSize) {
            scan.damaged = true;
            return;
        }
        if (type == 4) {  // archive encryption header: every later header is encrypted
            scan.headersEncrypted = true;
            return;
        }
        if (type == 5) {
            scan.complete = true;
            return;
        }
        if (type == 2) {
            if (scan.members.size() >= RarHeaderScan::kMaxMembers) return;
            RarMemberHeader m;
            const uint64_t fileFlags = c.vint();
            m.unpackedSize = c.vint();
            c.vint();                        // attributes
            if (fileFlags & 0x2) c.skip(4);  // modification time
            if (fileFlags & 0x4) c.skip(4);  // data CRC32
            const uint64_t compression = c.vint();
            c.vint();          // host OS
            c.skip(c.vint());  // name
            if (!c.ok) {
                scan.damaged = true;
                return;
            }
            m.method = 0x30 + static_cast<int>((compression >> 7) & 0x7);
            m.directory = (fileFlags & 0x1) != 0;
            // The extra area ends the header; an encryption record (type 1) marks the entry.
            Cursor extra{block.data() + block.size() - extraSize, block.data() + block.size()};
            while (extra.ok && extra.p < extra.end) {
                const uint64_t recordSize = extra.vint();
                const uint8_t* recordStart = extra.p;
                const uint64_t recordType = extra.vint();
                if (!extra.ok || recordSize > static_cast<uint64_t>(extra.end - recordStart)) break;
                if (recordType == 1) m.encrypted = true;
                extra.p = recordStart;
                extra.skip(recordSize);
            }
            scan.members.push_back(m);
        }
        const uint64_t blockEnd = 4 + sizeBytes + headerSize;
        if (dataSize > fileSize - pos - blockEnd) {
            scan.damaged = true;
            return;
        }
        pos += blockEnd + dataSize;
    }
}

}  // namespace

bool RarHeaderScan::anyEncrypted() const {
    if (headersEncrypted) return true;
    for (const auto& m : members)
        if (m.encrypted) return true;
    return false;
}

RarHeaderScan scanRarHeaders(FILE* file) {
    RarHeaderScan scan;
    struct stat st;
    if (!file || fstat(fileno(file), &st) != 0 || st.st_size < 0) return scan;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    uint8_t signature[8] = {};
    if (!readAt(file, 0, signature, std::min<uint64_t>(sizeof signature, fileSize))) return scan;
    if (fileSize >= sizeof kRar5Signature && std::memcmp(signature, kRar5Signature, sizeof kRar5Signature) == 0) {
        scan.format = 5;
        scanRar5(file, fileSize, scan);
    } else if (fileSize >= sizeof kRar4Signature &&
               std::memcmp(signature, kRar4Signature, sizeof kRar4Signature) == 0) {
        scan.format = 4;
        scanRar4(file, fileSize, scan);
    }
    return scan;
}

}  // namespace cf
