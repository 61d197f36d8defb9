/*
 * Reads OLE compound files through a stdio-like interface. Opening a file loads its allocation
 * tables, directory and root stream into a state owned by the ReaderContext; directory entries are
 * then handed out one by one, and compound_stream_open resolves an entry's block chain before it
 * is read. Small streams live in mini blocks inside the root stream, larger ones in whole sectors.
 * Streams point back to the state, so they must not be opened, read or sought after it is released
 * or replaced. They also share one FILE and one remembered position, so streams of one file must
 * not be read concurrently.
 */
#include "dlp/cap/filters/CompoundFile.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace catdoc {

namespace {

const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
const uint8_t kZipSignature[4] = {'P', 'K', 3, 4};
constexpr size_t kHeaderSize = 512;
constexpr size_t kEntrySize = 128;
constexpr size_t kHeaderFatEntries = 109;
constexpr uint32_t kMaxMiniFatSectors = 999999;

// Chain values from 0x80000000 up (end of chain, free, FAT and DIFAT
// markers) end a chain.
inline bool endsChain(uint32_t sector) {
    return sector >= 0x80000000u;
}

// The header occupies the place of one sector before sector 0: with 512-byte sectors, sector 3
// starts at (3 + 1) << 9 = 2048. Widening to 64 bits first keeps high sector numbers from
// wrapping.
uint64_t sectorOffset(const CompoundFileState& st, uint32_t sector) {
    return (static_cast<uint64_t>(sector) + 1) << st.sectorShift;
}

// The whole sector lies inside the file.
bool sectorInside(const CompoundFileState& st, uint32_t sector) {
    return !endsChain(sector) && sectorOffset(st, sector) + st.sectorSize <= st.fileSize;
}

// Reads n bytes at a file offset, seeking only when the file is elsewhere.
size_t readAt(CompoundFileState& st, uint64_t offset, uint8_t* buffer, size_t n) {
    if (offset >= st.fileSize) return 0;
    // A read across the end of the file is cut, so callers must compare the returned count with
    // what they asked for.
    if (n > st.fileSize - offset) n = static_cast<size_t>(st.fileSize - offset);
    if (st.filePosition != static_cast<int64_t>(offset)) {
        if (fseeko(st.file, static_cast<off_t>(offset), SEEK_SET) != 0) {
            st.filePosition = -1;
            return 0;
        }
    }
    size_t got = std::fread(buffer, 1, n, st.file);
    // After a short read the real position is uncertain; -1 matches no offset and forces the next
    // call to seek.
    st.filePosition = got == n ? static_cast<int64_t>(offset + got) : -1;
    return got;
}

bool readSector(CompoundFileState& st, uint32_t sector, uint8_t* buffer) {
    if (!sectorInside(st, sector)) return false;
    return readAt(st, sectorOffset(st, sector), buffer, st.sectorSize) == st.sectorSize;
}

// Fills the stream's block list from its start sector: through the FAT for
// big sectors, the mini FAT otherwise. Ends at a chain marker, a number
// outside the table, a block met before (a loop), a big sector beyond the
// file, or when the size is covered; the size is then cut to the chain.
void buildChain(CompoundStream* s) {
    const CompoundFileState& st = *s->owner;
    const std::vector<uint32_t>& table = s->bigSectors ? st.fat : st.miniFat;
    const uint64_t blockSize = s->bigSectors ? st.sectorSize : st.miniSectorSize;
    // Rounds up: 5000 bytes in 512-byte sectors need 10 blocks. A size of 0 needs none and leaves
    // the chain empty.
    const uint64_t needed = (s->size + blockSize - 1) / blockSize;
    const CompoundStream* root = st.root.get();
    s->blocks.clear();
    std::vector<bool> seen(table.size(), false);
    uint32_t sector = s->startSector;
    uint64_t covered = 0;
    while (s->blocks.size() < needed) {
        if (endsChain(sector) || sector >= table.size() || seen[sector]) break;
        uint64_t readable = blockSize;
        if (s->bigSectors) {
            const uint64_t offset = sectorOffset(st, sector);
            if (offset >= st.fileSize) break;
            if (st.fileSize - offset < blockSize) readable = st.fileSize - offset;  // the file ends inside it
        } else if (!root || static_cast<uint64_t>(sector) * blockSize + blockSize > root->size) {
            break;  // outside the mini stream
        }
        seen[sector] = true;
        s->blocks.push_back(sector);
        covered += readable;
        // Only the end of the file makes a sector partial, so no further block is taken after it.
        if (readable < blockSize) break;
        sector = table[sector];
    }
    // A stream stated as 2000 bytes whose chain ends after two 512-byte sectors gets size 1024, so
    // reads and seeks stay within blocks that exist.
    if (s->size > covered) s->size = covered;
}

// The file offset of block `index` of the stream, or -1 when it cannot be
// located (a mini block beyond the mini stream).
int64_t blockFileOffset(const CompoundStream* s, size_t index) {
    const CompoundFileState& st = *s->owner;
    const uint32_t block = s->blocks[index];
    if (s->bigSectors) return static_cast<int64_t>(sectorOffset(st, block));
    const CompoundStream* root = st.root.get();
    if (!root) return -1;
    const uint64_t inMini = static_cast<uint64_t>(block) * st.miniSectorSize;
    if (inMini + st.miniSectorSize > root->size) return -1;
    // Maps a mini block to a sector of the root stream. With 512-byte sectors and 64-byte mini
    // blocks, block 10 lies at 640, which is root block 1, offset 128. The mask below relies on
    // the sector size being a power of two.
    const uint64_t rootIndex = inMini >> st.sectorShift;
    if (rootIndex >= root->blocks.size()) return -1;
    return static_cast<int64_t>(sectorOffset(st, root->blocks[rootIndex]) + (inMini & (st.sectorSize - 1)));
}

// Returns a new object that the caller owns, or null for a type not listed here or a name length
// above 64 bytes. `index` must be below entryCount. The block chain is not built here.
CompoundStream* entryAt(CompoundFileState& st, size_t index, FILE* file) {
    const uint8_t* e = st.directory.data() + index * kEntrySize;
    const uint8_t type = e[66];
    const uint16_t nameLength = getU16(e + 64);
    if (type != kEntryStorage && type != kEntryStream && type != 3 && type != kEntryRoot) return nullptr;
    if (nameLength > 64) return nullptr;
    auto* s = new CompoundStream();
    s->file = file;
    s->owner = &st;
    s->type = type;
    // The length is in bytes and includes the terminating zero unit: 26 bytes give 26 / 2 - 1 = 12
    // characters.
    const size_t chars = nameLength >= 2 ? nameLength / 2 - 1 : 0;
    for (size_t i = 0; i < chars && i < 31; ++i) {
        const uint16_t unit = getU16(e + 2 * i);
        if (unit == 0) break;
        // Keeps the low byte of each UTF-16 unit, so the name is exact for characters up to
        // U+00FF.
        s->name += static_cast<char>(unit & 0xFF);
    }
    s->startSector = getU32(e + 116);
    s->size = getU32(e + 120);
    return s;
}

// The order of the steps matters: the header gives the sector size, the FAT is needed to follow
// the mini FAT and directory chains, and the root entry comes from the directory. On false the
// state may be partly filled, so the caller discards it.
bool openCompoundFile(FILE* file, CompoundFileState& st) {
    st.file = file;
    if (fseeko(file, 0, SEEK_END) != 0) return false;
    const off_t end = ftello(file);
    if (end < 0) return false;
    st.fileSize = static_cast<uint64_t>(end);
    st.filePosition = -1;

    uint8_t header[kHeaderSize];
    if (st.fileSize < kHeaderSize || readAt(st, 0, header, kHeaderSize) != kHeaderSize) return false;
    if (std::memcmp(header, kZipSignature, sizeof kZipSignature) == 0) return false;
    if (std::memcmp(header, kSignature, sizeof kSignature) != 0) return false;

    const uint16_t shift = getU16(header + 30);
    const uint16_t miniShift = getU16(header + 32);
    // Accepts 512-byte or 4096-byte sectors with 64-byte mini sectors. Later shifts, masks and
    // divisions depend on these values.
    if ((shift != 9 && shift != 12) || miniShift != 6) return false;
    st.sectorShift = shift;
    st.sectorSize = 1u << shift;
    st.miniSectorSize = 1u << miniShift;
    if (st.fileSize < st.sectorSize) return false;
    // A chain with more sectors than the file holds must repeat itself, so this count bounds the
    // walks below.
    const uint64_t sectorsInFile = st.fileSize / st.sectorSize;

    // FAT sectors: the header's 109 numbers, then the DIFAT chain.
    const uint32_t fatCount = getU32(header + 44);
    const uint32_t difatStart = getU32(header + 68);
    const uint32_t difatCount = getU32(header + 72);
    // Checking both counts against the file size keeps the reserve below in proportion to the
    // file: 1000 FAT sectors of 512 bytes need a file of at least 512000 bytes.
    if (static_cast<uint64_t>(fatCount) * st.sectorSize > st.fileSize) return false;
    if (static_cast<uint64_t>(difatCount) * st.sectorSize > st.fileSize) return false;
    std::vector<uint32_t> fatSectors;
    fatSectors.reserve(fatCount);
    for (size_t i = 0; i < kHeaderFatEntries && fatSectors.size() < fatCount; ++i) {
        const uint32_t sector = getU32(header + 76 + 4 * i);
        if (!sectorInside(st, sector)) return false;
        fatSectors.push_back(sector);
    }
    std::vector<uint8_t> buffer(st.sectorSize);
    // The last number in a DIFAT sector links to the next one: 512 / 4 - 1 leaves 127 FAT sector
    // numbers.
    const size_t perDifat = st.sectorSize / 4 - 1;
    uint32_t difat = difatStart;
    for (uint32_t k = 0; k < difatCount && fatSectors.size() < fatCount && !endsChain(difat); ++k) {
        if (!readSector(st, difat, buffer.data())) return false;
        for (size_t j = 0; j < perDifat && fatSectors.size() < fatCount; ++j) {
            const uint32_t sector = getU32(buffer.data() + 4 * j);
            if (!sectorInside(st, sector)) return false;
            fatSectors.push_back(sector);
        }
        difat = getU32(buffer.data() + 4 * perDifat);
    }
    const size_t perSector = st.sectorSize / 4;
    // Sized by the sectors collected, which can be fewer than fatCount when the DIFAT chain ends
    // early; users of the table therefore check against its size.
    st.fat.assign(fatSectors.size() * perSector, 0);
    for (size_t i = 0; i < fatSectors.size(); ++i) {
        if (!readSector(st, fatSectors[i], buffer.data())) return false;
        // The position in the table is the sector number: with 128 entries per sector, entry 5 of
        // FAT sector 2 holds the link of sector 261.
        for (size_t j = 0; j < perSector; ++j) st.fat[i * perSector + j] = getU32(buffer.data() + 4 * j);
    }

    // Mini FAT: its chain through the FAT.
    const uint32_t miniStart = getU32(header + 60);
    const uint32_t miniCount = getU32(header + 64);
    // An absent mini FAT, or a count out of range, does not reject the file; streams in mini
    // blocks then get an empty chain and size 0.
    if (!endsChain(miniStart) && miniCount >= 1 && miniCount <= kMaxMiniFatSectors) {
        uint32_t sector = miniStart;
        for (uint64_t k = 0; k < miniCount && k < sectorsInFile; ++k) {
            // A chain that breaks off keeps the entries read so far, whereas a sector number
            // beyond the FAT rejects the file.
            if (endsChain(sector) || !sectorInside(st, sector)) break;
            if (!readSector(st, sector, buffer.data())) break;
            for (size_t j = 0; j < perSector; ++j) st.miniFat.push_back(getU32(buffer.data() + 4 * j));
            if (sector >= st.fat.size()) return false;
            sector = st.fat[sector];
        }
    }

    // Directory: its chain through the FAT, at most kMaxDirectorySectors.
    const uint32_t dirStart = getU32(header + 48);
    if (endsChain(dirStart)) return false;
    uint32_t sector = dirStart;
    size_t dirSectors = 0;
    // A link beyond the FAT ends the directory like an end marker, and the sectors read until then
    // are kept.
    while (!endsChain(sector) && sector < st.fat.size()) {
        if (dirSectors >= kMaxDirectorySectors || dirSectors >= sectorsInFile) return false;
        if (!readSector(st, sector, buffer.data())) return false;
        st.directory.insert(st.directory.end(), buffer.begin(), buffer.end());
        ++dirSectors;
        const uint32_t next = st.fat[sector];
        // Catches a sector linked to itself at once; longer loops run into the limit above.
        if (next == sector) return false;
        sector = next;
    }
    st.entryCount = st.directory.size() / kEntrySize;

    // The root entry, whose chain holds the mini stream.
    for (size_t i = 0; i < st.entryCount && !st.root; ++i) {
        if (st.directory[i * kEntrySize + 66] != kEntryRoot) continue;
        std::unique_ptr<CompoundStream> root(entryAt(st, i, file));
        if (!root) continue;
        // The root stream uses whole sectors whatever its size, so the cutoff is not applied. This
        // also lets buildChain run while st.root is still null.
        root->bigSectors = true;
        buildChain(root.get());
        st.root = std::move(root);
    }
    if (!st.root) return false;
    st.nextEntry = 0;
    return true;
}

}  // namespace

CompoundFileState::CompoundFileState() = default;
CompoundFileState::~CompoundFileState() = default;

// Returns `file` on success, else null; the FILE is not closed in either case. An earlier state is
// dropped first, even when the new open fails, and the new one is stored only once it is complete.
FILE* compound_file_open(FILE* file, ReaderContext* ctx) {
    if (!file || !ctx) return nullptr;
    ctx->compound.reset();
    try {
        auto st = std::make_unique<CompoundFileState>();
        if (!openCompoundFile(file, *st)) return nullptr;
        ctx->compound = std::move(st);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::rewind(file);
    // Must match the rewind, because readAt skips the seek when the stored position equals the
    // wanted offset.
    ctx->compound->filePosition = 0;
    return file;
}

// Goes through the directory once, in stored order, and includes storages and the root. The caller
// frees each result with compound_stream_close. Null can mean the end, no open file or lack of
// memory.
CompoundStream* compound_file_next_entry(FILE* file, ReaderContext* ctx) {
    if (!ctx || !ctx->compound) return nullptr;
    CompoundFileState& st = *ctx->compound;
    while (st.nextEntry < st.entryCount) {
        // Advanced before the entry is tried, so a refused entry is not visited again.
        const size_t index = st.nextEntry++;
        try {
            if (CompoundStream* s = entryAt(st, index, file ? file : st.file)) return s;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return nullptr;
}

int compound_stream_open(CompoundStream* s) {
    if (!s || !s->owner || s->type != kEntryStream) return -2;
    // Decided on the stated size, before buildChain can cut it, because the choice selects the
    // table that the chain follows.
    s->bigSectors = s->size >= kMiniStreamCutoff;
    s->position = 0;
    try {
        buildChain(s);
    } catch (const std::bad_alloc&) {
        s->blocks.clear();
        // Lack of memory leaves an empty stream although 0 is returned: reads give 0 bytes and the
        // end is reached at once.
        s->size = 0;
    }
    return 0;
}

void compound_stream_close(CompoundStream* s) {
    delete s;
}

// Frees the tables but leaves the FILE open. Streams already handed out keep their pointer to the
// old state, so only closing them is still allowed.
void compound_file_release(ReaderContext* ctx) {
    if (ctx) ctx->compound.reset();
}

// Returns bytes, not items as fread does: 3 items of 4 bytes with 10 bytes left give 10.
size_t compound_stream_read(void* buffer, size_t itemSize, size_t count, CompoundStream* s) {
    if (!s || !s->owner || !buffer || itemSize == 0 || count == 0) return 0;
    CompoundFileState& st = *s->owner;
    // Caps the product at SIZE_MAX instead of letting it wrap to a small number.
    const uint64_t want = count > SIZE_MAX / itemSize ? SIZE_MAX : static_cast<uint64_t>(itemSize) * count;
    const uint64_t blockSize = s->bigSectors ? st.sectorSize : st.miniSectorSize;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < want && s->position < s->size) {
        const uint64_t index = s->position / blockSize;
        const uint64_t within = s->position % blockSize;
        if (index >= s->blocks.size()) break;
        const int64_t base = blockFileOffset(s, static_cast<size_t>(index));
        if (base < 0) break;
        // Limits each pass to the rest of the block, the stream and the request, as the next block
        // may lie elsewhere in the file. At position 500 with 512-byte blocks, a read of 100 takes
        // 12 bytes, then 88.
        uint64_t n = blockSize - within;
        if (n > s->size - s->position) n = s->size - s->position;
        if (n > want - done) n = want - done;
        const size_t got = readAt(st, static_cast<uint64_t>(base) + within, out + done, static_cast<size_t>(n));
        done += got;
        s->position += got;
        if (got < n) break;
    }
    return static_cast<size_t>(done);
}

// True as soon as the position reaches the size, without the failed read that feof needs first.
bool compound_stream_eof(CompoundStream* s) {
    return !s || s->position >= s->size;
}

// Targets outside the stream are clamped, not refused: in a 100-byte stream, SEEK_CUR by 500 ends
// at 100 and by -500 at 0.
int compound_stream_seek(CompoundStream* s, int64_t offset, int origin) {
    if (!s) return -1;
    int64_t base;
    switch (origin) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = static_cast<int64_t>(s->position);
            break;
        case SEEK_END:
            base = static_cast<int64_t>(s->size);
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    int64_t target;
    // When the sum overflows, the sign of the offset tells which end was meant.
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : static_cast<int64_t>(s->size);
    if (target < 0) target = 0;
    if (static_cast<uint64_t>(target) > s->size) target = static_cast<int64_t>(s->size);
    const uint64_t blockSize = s->bigSectors ? s->owner->sectorSize : s->owner->miniSectorSize;
    // A target before the end needs a block behind it, which fails while the chain is not built;
    // the end itself needs none.
    if (static_cast<uint64_t>(target) < s->size && static_cast<uint64_t>(target) / blockSize >= s->blocks.size())
        return -1;
    s->position = static_cast<uint64_t>(target);
    return 0;
}

int64_t compound_stream_tell(CompoundStream* s) {
    return s ? static_cast<int64_t>(s->position) : -1;
}

}  // namespace catdoc
