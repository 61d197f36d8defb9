/*
 * Builds the image in memory: it sorts the streams by size, counts the sectors of each area, fixes
 * where each area starts, and only then writes chains, header, tables, data and directory into a
 * zero-filled string. The returned image keeps the sector numbers, so a test can locate a field
 * with the offset helpers, overwrite it with the setters and put the bytes into a temporary file.
 * Numbers are stored low byte first.
 */
#pragma once
// Builds small compound files (OLE2) for tests, with a layout the test can
// then damage byte by byte: header, FAT sectors, directory, mini FAT, mini
// stream, then the big streams, each run of sectors chained in order.
//
// Entry 0 is the root; the given entries follow as 1, 2, ... in a flat list
// (each one the right sibling of the one before). Streams under 4096 bytes
// go to the mini stream.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kvx::test {

struct CfbEntry {
    std::string name;
    std::string data;
    uint8_t type = 2;  // 0 unused, 1 storage, 2 stream
};

struct CfbImage {
    std::string bytes;
    uint32_t sectorSize = 512;
    uint32_t firstDirectorySector = 0;
    uint32_t firstFatSector = 0;
    std::map<std::string, uint32_t> startSector;  // big streams: first sector

    // The header takes the place of one sector ahead of sector 0, hence the + 1: with 512-byte
    // sectors, sector 2 starts at 1536.
    size_t sectorOffset(uint32_t sector) const { return (static_cast<size_t>(sector) + 1) * sectorSize; }
    // Directory entries lie in consecutive sectors.
    size_t entryOffset(size_t index) const { return sectorOffset(firstDirectorySector) + 128 * index; }
    // Plain multiplication works because the FAT sectors lie next to each other.
    size_t fatEntryOffset(uint32_t sector) const { return sectorOffset(firstFatSector) + 4 * sector; }
    // Overwrites bytes in place and never grows the string, so the offset and the byte after it
    // must lie inside the image.
    void setU16(size_t offset, uint16_t v) {
        bytes[offset] = static_cast<char>(v & 0xFF);
        bytes[offset + 1] = static_cast<char>(v >> 8);
    }
    void setU32(size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
};

inline CfbImage buildCompoundFile(const std::vector<CfbEntry>& entries, uint16_t sectorShift = 9) {
    const uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
    CfbImage img;
    const uint32_t S = 1u << sectorShift;
    img.sectorSize = S;
    // Rounds up: 513 bytes need two sectors of 512, and 0 bytes need none.
    auto sectorsFor = [S](size_t bytes) { return static_cast<uint32_t>((bytes + S - 1) / S); };

    // Mini stream and big streams.
    std::string mini;
    std::vector<uint32_t> miniFat;
    // Both run parallel to entries. kFree in bigIndex marks an entry that has no big stream.
    std::vector<uint32_t> miniStart(entries.size(), kEnd), bigIndex(entries.size(), kFree);
    std::vector<const std::string*> big;
    for (size_t i = 0; i < entries.size(); ++i) {
        const CfbEntry& e = entries[i];
        if (e.type != 2 || e.data.empty()) continue;
        if (e.data.size() < 4096) {
            const uint32_t first = static_cast<uint32_t>(mini.size() / 64);
            const uint32_t blocks = static_cast<uint32_t>((e.data.size() + 63) / 64);
            // Each block points to the next and the last one holds the end mark: 130 bytes at
            // block 0 take three blocks, with the values 1, 2, kEnd.
            for (uint32_t b = 0; b < blocks; ++b) miniFat.push_back(b + 1 < blocks ? first + b + 1 : kEnd);
            miniStart[i] = first;
            mini += e.data;
            // Padding to whole 64-byte blocks keeps the division that yields the next stream's
            // first block exact.
            mini.resize(static_cast<size_t>(first + blocks) * 64, '\0');
        } else {
            bigIndex[i] = static_cast<uint32_t>(big.size());
            big.push_back(&e.data);
        }
    }
    const uint32_t dirSectors = sectorsFor(128 * (entries.size() + 1));
    const uint32_t miniFatSectors = sectorsFor(4 * miniFat.size());
    const uint32_t miniSectors = sectorsFor(mini.size());
    uint32_t bigSectors = 0;
    for (const std::string* d : big) bigSectors += sectorsFor(d->size());
    uint32_t fatSectors = 1;
    // The FAT also has to describe its own sectors, so its size depends on itself. With 512-byte
    // sectors one FAT sector holds 128 numbers: 130 other sectors give a total of 131 and a need
    // of 2, then a total of 132 still needs 2 and the loop ends.
    for (;;) {
        const uint32_t total = fatSectors + dirSectors + miniFatSectors + miniSectors + bigSectors;
        const uint32_t need = (total + S / 4 - 1) / (S / 4);
        if (need <= fatSectors) break;
        fatSectors = need;
    }
    const uint32_t dirFirst = fatSectors;
    const uint32_t miniFatFirst = dirFirst + dirSectors;
    const uint32_t miniFirst = miniFatFirst + miniFatSectors;
    uint32_t next = miniFirst + miniSectors;
    const uint32_t total = next + bigSectors;

    std::vector<uint32_t> fat(static_cast<size_t>(fatSectors) * (S / 4), kFree);
    for (uint32_t i = 0; i < fatSectors; ++i) fat[i] = kFatSect;
    // A count of 0 writes nothing, so an area that is absent leaves no trace in the FAT.
    auto chain = [&fat, kEnd](uint32_t first, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) fat[first + i] = i + 1 < count ? first + i + 1 : kEnd;
    };
    chain(dirFirst, dirSectors);
    chain(miniFatFirst, miniFatSectors);
    chain(miniFirst, miniSectors);
    std::vector<uint32_t> bigStart;
    for (const std::string* d : big) {
        bigStart.push_back(next);
        chain(next, sectorsFor(d->size()));
        next += sectorsFor(d->size());
    }

    // One sector more than the total, for the header.
    img.bytes.assign(static_cast<size_t>(total + 1) * S, '\0');
    img.firstDirectorySector = dirFirst;
    img.firstFatSector = 0;
    const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    for (int i = 0; i < 8; ++i) img.bytes[i] = static_cast<char>(sig[i]);
    img.setU16(24, 0x003E);
    // Major version 4 goes with 4096-byte sectors, 3 with 512-byte ones.
    img.setU16(26, sectorShift == 12 ? 4 : 3);
    img.setU16(28, 0xFFFE);
    img.setU16(30, sectorShift);
    img.setU16(32, 6);
    img.setU32(44, fatSectors);
    img.setU32(48, dirFirst);
    img.setU32(56, 4096);
    img.setU32(60, miniFatSectors ? miniFatFirst : kEnd);
    img.setU32(64, miniFatSectors);
    img.setU32(68, kEnd);
    img.setU32(72, 0);
    // The header has room for 109 FAT sector numbers and no further list is written, so an image
    // must fit in 109 * 128 = 13952 sectors when they are 512 bytes long.
    for (uint32_t i = 0; i < 109; ++i) img.setU32(76 + 4 * i, i < fatSectors ? i : kFree);

    for (size_t i = 0; i < fat.size(); ++i) img.setU32(img.sectorOffset(0) + 4 * i, fat[i]);
    for (size_t i = 0; i < miniFat.size(); ++i) img.setU32(img.sectorOffset(miniFatFirst) + 4 * i, miniFat[i]);
    // Replaces exactly as many bytes as it inserts, so later offsets hold. With no streams the
    // position equals the string's size, which replace still accepts.
    img.bytes.replace(img.sectorOffset(miniFirst), mini.size(), mini);
    for (size_t i = 0; i < big.size(); ++i) img.bytes.replace(img.sectorOffset(bigStart[i]), big[i]->size(), *big[i]);

    auto writeEntry = [&img](size_t index, const std::string& name, uint8_t type, uint32_t start, uint32_t size,
                             uint32_t rightSibling, uint32_t child) {
        const size_t at = img.entryOffset(index);
        for (int i = 0; i < 128; ++i) img.bytes[at + i] = '\0';
        // Both siblings and the child must read as none even in an unused entry, because a zero
        // would point to entry 0, the root.
        img.setU32(at + 68, kFree);
        img.setU32(at + 72, kFree);
        img.setU32(at + 76, kFree);
        if (type == 0) return;
        // The name field is 64 bytes: at most 31 two-byte units and a zero unit, so longer names
        // are cut.
        for (size_t i = 0; i < name.size() && i < 31; ++i) img.setU16(at + 2 * i, static_cast<uint8_t>(name[i]));
        // The length is in bytes and includes the closing zero: "Root Entry" has 10 letters and
        // gives 22.
        img.setU16(at + 64, static_cast<uint16_t>(2 * (std::min<size_t>(name.size(), 31) + 1)));
        img.bytes[at + 66] = static_cast<char>(type);
        img.bytes[at + 67] = 1;  // black
        img.setU32(at + 72, rightSibling);
        img.setU32(at + 76, child);
        img.setU32(at + 116, start);
        img.setU32(at + 120, size);
    };
    // The root's start and size describe the mini stream, and its child link leads to the first
    // given entry.
    writeEntry(0, "Root Entry", 5, miniSectors ? miniFirst : kEnd, static_cast<uint32_t>(mini.size()), kFree,
               entries.empty() ? kFree : 1);
    for (size_t i = 0; i < entries.size(); ++i) {
        const CfbEntry& e = entries[i];
        uint32_t start = kEnd;
        if (e.type == 2 && !e.data.empty()) start = bigIndex[i] != kFree ? bigStart[bigIndex[i]] : miniStart[i];
        // Keyed by name, so of two big streams with the same name the later one is kept.
        if (bigIndex[i] != kFree) img.startSector[e.name] = start;
        // Entry i sits at directory index i + 1, so its right neighbour is i + 2; the last one has
        // none.
        const uint32_t right = i + 1 < entries.size() ? static_cast<uint32_t>(i + 2) : kFree;
        writeEntry(i + 1, e.name, e.type, start, static_cast<uint32_t>(e.data.size()), right, kFree);
    }
    return img;
}

// A temporary FILE* holding `bytes`, positioned at the start (closed by the caller).
inline FILE* fileWith(const std::string& bytes) {
    FILE* f = std::tmpfile();
    if (!f) return nullptr;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    // Writing left the position at the end; a reader has to start at byte 0.
    std::rewind(f);
    return f;
}

// Closes the FILE* at scope end.
struct FileCloser {
    FILE* f;
    explicit FileCloser(FILE* file) : f(file) {}
    ~FileCloser() {
        // A null file, as fileWith returns on failure, is accepted and skipped.
        if (f) std::fclose(f);
    }
    // A copy would close the same FILE a second time.
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
};

}  // namespace kvx::test
