/*
 * Pulls the members out of a zip archive in one forward pass, guided by the local headers, and
 * hands them on as named items. update() is a state machine whose phase, partial records and
 * counters live in members, so a header or descriptor may be split between input blocks.
 * Worksheets met before the shared-string table go to a spool, and replay() gives them out once
 * the table is read or the members end. finalUpdate() finishes a member cut off by the end of
 * input and whatever is still kept back. Member data that is written out counts against one
 * expansion cap that grows with the input consumed. readSharedStrings() fetches the same table
 * from a complete archive in memory.
 */
#include "dlp/cap/filters/ZipFilter.h"

#include <zip.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "dlp/cap/filters/PartRouting.h"
#include "dlp/cap/filters/SharedStringsTable.h"
#include "util/FileUtils.h"
#include "util/Logger.h"

namespace cf {

namespace {

// Record signatures as le32() yields them: the bytes 'P' 'K' 3 4 at the start of a local header
// read as 0x04034b50.
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfCentral = 0x06054b50;
constexpr uint32_t kZip64EndOfCentral = 0x06064b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;

// Bits of the flag word in the local header. With kFlagDescriptor the sizes may be zero in the
// header and follow the data in a descriptor, which is why the end of such a member may have to be
// searched for.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagStrongEncryption = 0x0040;

// Bytes of a data descriptor looked at to recognise it: signature, CRC and
// the low half of the compressed size, or CRC and both 32-bit sizes.
constexpr size_t kDescriptorProbe = 12;
// Size of the output buffer for member data that does not go to the caller: skipped members and
// worksheets read only to find their end.
constexpr size_t kScratchSize = 65536;
constexpr size_t kReplayChunk = 65536;

// Zip fields are little-endian and unaligned in the input. Putting them together byte by byte
// works on any host, where a cast to a wider pointer might not.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t le64(const uint8_t* p) {
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// Folds only A to Z, so the result does not depend on the locale. Lengths are compared first,
// which keeps the index inside both strings.
bool equalsIgnoreCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Output allowed for `consumed` input bytes: base 1000 and ratio 10 give 1500 after 50 bytes. A
// result that would overflow becomes UINT64_MAX instead of wrapping to a small limit, and a ratio
// of 0 leaves just the base.
uint64_t expansionLimit(uint64_t base, uint64_t ratio, uint64_t consumed) {
    if (ratio && consumed > (UINT64_MAX - base) / ratio) return UINT64_MAX;
    return base + ratio * consumed;
}

}  // namespace

// Kept-back member bytes: in memory up to a limit, then in an anonymous
// temporary file (memory again if no file can be made).
class ZipDataFilter::Spool {
public:
    // Looked at by each append() that still holds its data in memory. Raising it after the move to
    // a file does not bring the data back.
    size_t memoryLimit = kSpoolMemoryLimit;

    ~Spool() {
        if (m_file) std::fclose(m_file);
    }
    uint64_t size() const { return m_size; }
    // True once a temporary file was used.
    bool usedFile() const { return m_usedFile; }

    // Adds bytes at the end. The data lives in one place at a time: the first append that would
    // pass the limit moves what is in memory to the file, and later ones go straight there.
    void append(const uint8_t* data, size_t n) {
        if (n == 0) return;
        // With a limit of 100 and 80 bytes held, 20 more stay in memory, while 21 more cause the
        // move.
        if (!m_file && !m_noFile && m_memory.size() + n > memoryLimit) {
            m_file = FileUtil::createTempFile();
            if (m_file && std::fwrite(m_memory.data(), 1, m_memory.size(), m_file) == m_memory.size()) {
                m_usedFile = true;
                // Memory is released only after the whole copy succeeded, so a failed move leaves
                // the data intact where it was.
                m_memory.clear();
                m_memory.shrink_to_fit();
            } else {
                KVX_LOG_WARN("No temporary file for kept-back zip members; keeping them in memory");
                if (m_file) std::fclose(m_file);
                m_file = nullptr;
                // Remembers the failure, so that later appends do not try to make a file again.
                m_noFile = true;
            }
        }
        if (m_file) {
            // read() moves the position of the same file, so it has to be set back to the end
            // before writing. C also demands a seek between reading and writing one stream.
            if (fseeko(m_file, 0, SEEK_END) != 0 || std::fwrite(data, 1, n, m_file) != n) {
                KVX_LOG_WARN("Writing kept-back zip member data failed");
                return;
            }
        } else {
            m_memory.append(reinterpret_cast<const char*>(data), n);
        }
        m_size += n;
    }

    // Copies up to n bytes from `offset`, fewer near the end. It returns 0 at or past the end and
    // when the seek fails, which replay() takes as the end of the worksheet.
    size_t read(uint64_t offset, uint8_t* buffer, size_t n) {
        if (offset >= m_size) return 0;
        n = static_cast<size_t>(std::min<uint64_t>(n, m_size - offset));
        if (!m_file) {
            std::memcpy(buffer, m_memory.data() + offset, n);
            return n;
        }
        if (fseeko(m_file, static_cast<off_t>(offset), SEEK_SET) != 0) return 0;
        return std::fread(buffer, 1, n, m_file);
    }

    // Offsets start at 0 again afterwards, so no Deferred entry may outlive this call. m_usedFile
    // and m_noFile keep their values.
    void clear() {
        if (m_file) std::fclose(m_file);
        m_file = nullptr;
        m_memory.clear();
        m_memory.shrink_to_fit();
        m_size = 0;
    }

private:
    std::string m_memory;
    FILE* m_file = nullptr;
    // Set once a temporary file could not be made or filled; the data then stays in memory beyond
    // the limit.
    bool m_noFile = false;
    bool m_usedFile = false;
    // Bytes kept, in memory or in the file. startMember() uses it as the offset of the next
    // worksheet.
    uint64_t m_size = 0;
};

ZipDataFilter::ZipDataFilter(const uint32_t* options) : DataFilter(options), m_spool(new Spool) {
    std::memset(&m_zs, 0, sizeof m_zs);
    // Negative window bits select raw deflate, the form zip members have, without zlib header or
    // checksum. This one stream serves both memberData() and replay(), so it must be reset between
    // members. If the setup fails, update() and finalUpdate() return -1.
    m_zsOk = inflateInit2(&m_zs, -15) == Z_OK;
}

ZipDataFilter::~ZipDataFilter() {
    if (m_zsOk) inflateEnd(&m_zs);
}

// Makes the stream ready for a new member while keeping its buffers. Leftover input is dropped as
// well, since replay() reads new input only when avail_in is 0.
void ZipDataFilter::resetInflate() {
    if (m_zsOk) inflateReset(&m_zs);
    m_zs.avail_in = 0;
}

// Cuts the output room so that one step can pass the cap by a single byte, which is enough for
// overCap() to notice. With a limit of 1000 and 900 bytes written, a room of 4096 becomes 101.
// Near the cap the floor of 24 bytes wins over the smaller rest.
size_t ZipDataFilter::capRoom(size_t room, uint64_t consumed) const {
    // Never below what the descriptor search needs to hand on its held bytes.
    const size_t floor = std::min(room, 2 * kDescriptorProbe);
    const uint64_t limit = expansionLimit(m_expansionBase, m_expansionRatio, consumed);
    const uint64_t left = m_expanded >= limit ? 1 : limit - m_expanded + 1;
    return std::max(floor, left < room ? static_cast<size_t>(left) : room);
}

// Adds to the total of the whole archive, not of one member, and tells whether it is now past the
// limit. Reaching the limit exactly is still allowed. The caller has to switch to kCapped itself.
bool ZipDataFilter::overCap(size_t produced, uint64_t consumed) {
    m_expanded += produced;
    const uint64_t limit = expansionLimit(m_expansionBase, m_expansionRatio, consumed);
    if (m_expanded <= limit) return false;
    KVX_LOG_WARN(
        "Zip archive: decompression cap reached at member %s (%llu bytes from %llu bytes of input, limit %llu); "
        "the rest of the archive is not extracted",
        m_member.name.c_str(), static_cast<unsigned long long>(m_expanded), static_cast<unsigned long long>(consumed),
        static_cast<unsigned long long>(limit));
    return true;
}

// The first relationship that targets this part decides, even when it says the part is something
// else. The naming pattern under xl/worksheets/ counts only for parts no relationship mentions.
bool ZipDataFilter::isWorksheet(const std::string& name) const {
    for (const Relationship& r : m_relationships)
        if (r.target == name) return relationshipKind(r.type) == PartKind::kWorksheet;
    static const char kPrefix[] = "xl/worksheets/sheet";
    const size_t p = sizeof(kPrefix) - 1;
    return name.compare(0, p, kPrefix) == 0 && isNumberedPartName(name.data(), name.size(), ".xml", 4, p);
}

// Here a relationship can only add a match. Otherwise the last path component is compared without
// regard to case, so "xl/SharedStrings.xml" matches in any folder.
bool ZipDataFilter::isSharedStrings(const std::string& name) const {
    for (const Relationship& r : m_relationships)
        if (r.target == name && relationshipKind(r.type) == PartKind::kSharedStrings) return true;
    const size_t slash = name.rfind('/');
    return equalsIgnoreCase(slash == std::string::npos ? name : name.substr(slash + 1), "sharedStrings.xml");
}

// Opens the item for the current member. Bytes returned by the same call are the first bytes of
// that item, and from then on member data goes directly to the caller's buffer instead of the
// stage.
void ZipDataFilter::announce(ItemInfo& info) {
    setItemName(m_member.name);
    info.flags |= ItemInfo::newItem;
    m_member.announced = true;
}

// Runs once the name and extra field are complete. It settles the compressed size, picks the way
// to read the data, and decides whether the member is skipped, kept back, or read into the
// shared-string table as well.
void ZipDataFilter::startMember(ItemInfo& info) {
    Member& m = m_member;
    // Sizes of 0xFFFFFFFF are in the Zip64 extra field (uncompressed first).
    uint64_t compressed = m.headerCompressed;
    const bool usizeInExtra = m.headerUncompressed == 0xFFFFFFFFu;
    // The extra field is a list of entries: a 2-byte id, a 2-byte length, then the payload. An
    // entry that claims to reach past the end stops the walk, so f stays inside m_extra.
    for (size_t i = 0; i + 4 <= m_extra.size();) {
        const uint8_t* f = reinterpret_cast<const uint8_t*>(m_extra.data()) + i;
        const uint16_t id = le16(f), length = le16(f + 2);
        if (i + 4 + length > m_extra.size()) break;
        if (id == 0x0001) {
            // The mere presence of this entry counts, because descriptorAt() and kDescriptor use
            // it to expect 8-byte sizes.
            m.zip64 = true;
            // When both header sizes are 0xFFFFFFFF the compressed size is the second value, at f
            // + 12. When only the compressed size is, it comes first, at f + 4.
            size_t off = usizeInExtra ? 8 : 0;
            if (compressed == 0xFFFFFFFFu && off + 8 <= length) compressed = le64(f + 4 + off);
        }
        i += 4 + length;
    }
    m.remaining = compressed;
    // A zero size is taken as unknown only together with the descriptor flag. Without the flag it
    // means an empty member, and a non-zero size is believed even when a descriptor follows.
    m.sizeKnown = !((m.flags & kFlagDescriptor) && compressed == 0);

    std::string reason;
    // Encryption is tested before the method, since the method describes the data before it was
    // encrypted and would choose a reader that cannot work.
    if (m.flags & (kFlagEncrypted | kFlagStrongEncryption)) {
        reason = "encrypted";
    } else if (m.method == 0) {
        m.mode = kStored;
    } else if (m.method == 8) {
        m.mode = kDeflate;
    } else {
        reason = "compression method " + std::to_string(m.method);
    }
    m_stageLen = 0;
    m_carry.clear();
    m_phase = kData;
    // A member that cannot be read is still announced, as an item without data, and recorded with
    // its reason. Its bytes must still be passed over to reach the next header.
    if (!reason.empty()) {
        m.mode = kSkipData;
        m_skipped.push_back({m.name, reason});
        KVX_LOG_INFO("Zip member %s not extracted: %s", m.name.c_str(), reason.c_str());
        announce(info);
        return;
    }
    // With the table at hand worksheets can be given out as they come, and no further table is
    // collected.
    if (m_tableKnown) return;
    if (isWorksheet(m.name)) {
        if (m_spool->size() < kMaxSpoolBytes) {
            m.deferred = true;
            // Members are read one after another, so the bytes of one worksheet lie together in
            // the spool from its present size on. The length starts at 0 and grows as data is
            // kept.
            m_deferred.push_back({m.name, m.mode, m_spool->size(), 0});
        } else if (!m_spoolFullLogged) {
            m_spoolFullLogged = true;
            KVX_LOG_WARN("Zip archive: too much worksheet data kept back, %s is scanned without shared strings",
                         m.name.c_str());
        }
    } else if (isSharedStrings(m.name)) {
        // The table is collected on the side: the same bytes are also given out as an ordinary
        // item.
        m.capture = true;
        m_capture.reset(new SharedStringTableBuilder());
    }
}

// Sets the finished table before the replay is switched on, so the list is in place when the
// kept-back worksheets are announced. Even an empty table counts as known and ends the keeping
// back.
void ZipDataFilter::finishCapture() {
    if (!m_capture) return;
    if (m_capture->full())
        KVX_LOG_WARN("Zip archive: shared-string table of %s cut at its size limit", m_member.name.c_str());
    setPartList(m_capture->finish());
    m_capture.reset();
    m_tableKnown = true;
    if (!m_deferred.empty()) m_replaying = true;
}

// Chooses what follows the data of a member. The phase is set even when finishCapture() has just
// started a replay, since parsing goes on from it afterwards.
void ZipDataFilter::endMember(ItemInfo&) {
    Member& m = m_member;
    if (m.capture) finishCapture();
    if (m.mode == kDeflate) resetInflate();
    m_recordLen = 0;
    m_recordNeed = 4;
    m_afterSkip = kSignature;
    m_phase = kSignature;
    if (m_skip > 0) {
        // The rest of a data descriptor found behind a member of unknown size.
        m_phase = kSkip;
    } else if (m.sizeKnown && m.remaining > 0) {
        // The deflate stream ended before its declared size. The rest is skipped by that size, and
        // a flagged descriptor is looked for only behind it.
        m_skip = m.remaining;
        m_phase = kSkip;
        if (m.flags & kFlagDescriptor) m_afterSkip = kDescriptor;
    } else if ((m.flags & kFlagDescriptor) && m.sizeKnown) {
        m_phase = kDescriptor;
    } else if (m.flags & kFlagDescriptor) {
        // Sizes unknown and no descriptor found before the data ended (a
        // deflated member ends with its stream): the descriptor follows.
        if (m.mode == kDeflate) m_phase = kDescriptor;
    }
    m_carry.clear();
}

// Comes after endMember() and replaces the phase chosen there, because nothing behind a failed
// stream is parsed.
void ZipDataFilter::breakOff() {
    if (m_inflateFailed) KVX_LOG_ERROR("inflate() failed with error: %d (broken zip?)", m_zerr);
    m_inflateFailed = false;
    m_phase = kBroken;
    // Worksheets kept back were read whole: they are given before the failure.
    if (!m_deferred.empty()) m_replaying = true;
}

// Tells whether a descriptor starts at w, which needs kDescriptorProbe readable bytes. `count` is
// the number of member bytes ahead of w, and the size in the descriptor must equal it. The form
// without signature is accepted only when the CRC can be checked, as sizes alone say too little.
// `length` is the full length: 16 or 12 bytes with and without signature, 24 or 20 with 8-byte
// sizes.
bool ZipDataFilter::descriptorAt(const uint8_t* w, uint64_t count, uint32_t crc, bool checkCrc, size_t& length) const {
    const bool zip64 = m_member.zip64;
    if (le32(w) == kDescriptorSignature && le32(w + 8) == static_cast<uint32_t>(count) &&
        (!checkCrc || le32(w + 4) == crc)) {
        length = zip64 ? 24 : 16;
        return true;
    }
    if (!checkCrc || le32(w) != crc) return false;
    const bool sizes =
        zip64 ? le64(w + 4) == count
              : (le32(w + 4) == static_cast<uint32_t>(count) && le32(w + 8) == static_cast<uint32_t>(count));
    if (!sizes) return false;
    length = zip64 ? 20 : 12;
    return true;
}

// Reads a member whose length is unknown by testing each position as the start of a descriptor
// that fits the bytes ahead of it. Bytes proven to be data go to dst and their number is returned.
// Up to 11 bytes that cannot be tested yet wait in m_carry for more input, so dst needs room for
// them on top of new data. When `ended` is set, m_skip holds the part of the descriptor not yet
// consumed.
long ZipDataFilter::storedSearch(const uint8_t*& p, const uint8_t* end, uint8_t* dst, size_t room, bool& ended,
                                 bool final, bool checkCrc) {
    Member& m = m_member;
    size_t produced = 0;
    const size_t avail = static_cast<size_t>(end - p);

    if (!m_carry.empty()) {
        // The carry holds the last bytes of earlier input that could not be
        // told from a descriptor yet; look at them with the new input.
        const size_t k = m_carry.size();
        // The carry has at most 11 bytes and at most 12 new ones are added, so 23 of the 24 are
        // used.
        uint8_t w[2 * kDescriptorProbe];
        std::memcpy(w, m_carry.data(), k);
        const size_t t = std::min(avail, kDescriptorProbe);
        if (t) std::memcpy(w + k, p, t);
        // Carry positions that have a full probe behind them. With 11 bytes carried and 5 new
        // ones, positions 0 to 4 can be tested; the other 6 join the 5 new bytes as the next
        // carry.
        const size_t checkable = k + t >= kDescriptorProbe ? std::min(k, k + t - (kDescriptorProbe - 1)) : 0;
        uint32_t crc = m.crc;
        for (size_t i = 0; i < checkable; ++i) {
            size_t length;
            if (descriptorAt(w + i, m.count + i, crc, checkCrc, length)) {
                std::memcpy(dst, w, i);
                m.count += i;
                m.crc = crc;
                // k - i bytes of the descriptor were consumed with earlier input. One of 16 bytes
                // that starts at 3 in a carry of 11 leaves 8 to skip, and p has not moved past
                // them.
                m_skip = length - (k - i);
                m_carry.clear();
                ended = true;
                return static_cast<long>(i);
            }
            // The CRC must cover exactly the bytes ahead of the position tested next, so it
            // advances one byte at a time.
            crc = static_cast<uint32_t>(crc32(crc, w + i, 1));
        }
        // The new input was too short to test the whole carry. Everything untested is kept, in
        // order, and all input is taken.
        if (checkable < k && !final) {
            std::memcpy(dst, w, checkable);
            m.crc = crc;
            m.count += checkable;
            m_carry.erase(0, checkable);
            m_carry.append(reinterpret_cast<const char*>(p), avail);
            p = end;
            return static_cast<long>(checkable);
        }
        // No descriptor starts inside the carry, or the input is over, so all of it is data. The
        // new bytes were only looked at and are still ahead at p.
        std::memcpy(dst, w, k);
        m.crc = static_cast<uint32_t>(crc32(m.crc, w, static_cast<uInt>(k)));
        m.count += k;
        m_carry.clear();
        produced = k;
        dst += k;
        room -= k;
    }
    if (final) {
        ended = true;  // the input ended without a descriptor
        return static_cast<long>(produced);
    }
    // Too short for even one probe: the bytes wait in the carry and are judged with the next
    // input.
    if (avail < kDescriptorProbe) {
        m_carry.assign(reinterpret_cast<const char*>(p), avail);
        p = end;
        return static_cast<long>(produced);
    }
    // Without this, room - 1 below would wrap around to a huge value.
    if (room == 0) return static_cast<long>(produced);
    const uint8_t* start = p;
    // Last position that has a full probe behind it and whose byte still fits. With 100 bytes of
    // input and ample room it is position 88, so 89 bytes go out and 11 stay in the input.
    const uint8_t* last = p + std::min(avail - kDescriptorProbe, room - 1);
    const uint8_t* crcDone = p;
    for (const uint8_t* q = p; q <= last; ++q) {
        const uint64_t count = m.count + static_cast<uint64_t>(q - start);
        const uint32_t c32 = static_cast<uint32_t>(count);
        // A cheap test of signature and sizes comes first, so the CRC is brought up to date only
        // at positions that could be a descriptor.
        const bool candidate =
            (q[0] == 'P' && q[1] == 'K' && q[2] == 7 && q[3] == 8 && le32(q + 8) == c32) ||
            (checkCrc && (m.zip64 ? le64(q + 4) == count : le32(q + 4) == c32 && le32(q + 8) == c32));
        if (!candidate) continue;
        uint32_t crc = m.crc;
        if (checkCrc) {
            crc = static_cast<uint32_t>(crc32(m.crc, crcDone, static_cast<uInt>(q - crcDone)));
            // m.crc now covers everything ahead of q, and crcDone moves along so that no byte is
            // counted twice if the candidate turns out false.
            m.crc = crc;
            crcDone = q;
        }
        size_t length;
        if (descriptorAt(q, count, crc, checkCrc, length)) {
            const size_t n = static_cast<size_t>(q - start);
            std::memcpy(dst, start, n);
            m.count = count;
            p = q + kDescriptorProbe;
            // The probe itself is consumed here. What is left is 4 or 0 bytes for a 16- or 12-byte
            // descriptor, and 12 or 8 for the 8-byte sizes.
            m_skip = length - kDescriptorProbe;
            ended = true;
            return static_cast<long>(produced + n);
        }
    }
    const size_t n = static_cast<size_t>(last + 1 - start);
    std::memcpy(dst, start, n);
    if (checkCrc) m.crc = static_cast<uint32_t>(crc32(m.crc, crcDone, static_cast<uInt>(start + n - crcDone)));
    m.count += n;
    p = start + n;
    return static_cast<long>(produced + n);
}

// One reading step for the current member. It moves p past the input used, writes at most `room`
// bytes to dst, returns their number and sets `ended` when the member has no more to give. `final`
// means no input will follow; finalUpdate() then passes an empty range.
long ZipDataFilter::memberData(const uint8_t*& p, const uint8_t* end, uint8_t* dst, size_t room, bool& ended,
                               bool final) {
    Member& m = m_member;
    const size_t avail = static_cast<size_t>(end - p);
    switch (m.mode) {
        case kSkipData: {
            if (!m.sizeKnown) {
                // The CRC in a descriptor is that of the uncompressed data, which is not available
                // here, so only a signed descriptor with the right size ends the search. The
                // output in the scratch buffer is dropped.
                long n = storedSearch(p, end, m_scratch.data(), m_scratch.size(), ended, final, false);
                return n < 0 ? n : 0;
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(avail, m.remaining));
            p += n;
            m.remaining -= n;
            ended = m.remaining == 0 || final;
            return 0;
        }
        case kStored: {
            if (!m.sizeKnown) return storedSearch(p, end, dst, room, ended, final, true);
            const size_t n = static_cast<size_t>(std::min<uint64_t>(std::min(avail, room), m.remaining));
            if (n) std::memcpy(dst, p, n);
            p += n;
            m.remaining -= n;
            ended = m.remaining == 0 || (final && n == 0);
            return static_cast<long>(n);
        }
        case kDeflate: {
            size_t in = avail;
            // Keeps inflate() from reading into the next header when the stream runs past its
            // declared size.
            if (m.sizeKnown && in > m.remaining) in = static_cast<size_t>(m.remaining);
            // zlib counts input and output in a uInt, so larger blocks are handled in several
            // steps.
            if (in > UINT_MAX) in = UINT_MAX;
            if (room > UINT_MAX) room = UINT_MAX;
            m_zs.next_in = const_cast<Bytef*>(p);
            m_zs.avail_in = static_cast<uInt>(in);
            m_zs.next_out = dst;
            m_zs.avail_out = static_cast<uInt>(room);
            const int rc = inflate(&m_zs, Z_NO_FLUSH);
            const size_t used = in - m_zs.avail_in;
            const size_t made = room - m_zs.avail_out;
            // Unused input stays with the caller. Clearing the count means no later step reads
            // through a pointer into this block.
            m_zs.avail_in = 0;
            p += used;
            if (m.sizeKnown) m.remaining -= used;
            // p now stands directly behind the stream, where a descriptor or the next header
            // begins.
            if (rc == Z_STREAM_END) {
                ended = true;
                return static_cast<long>(made);
            }
            // With a full output buffer inflate() may still have bytes pending, so the member ends
            // only when a step leaves room unused.
            const bool inputGone = (m.sizeKnown && m.remaining == 0) || final;
            if (rc == Z_OK) {
                // A stream cut short by its declared size or by the end of the input.
                if (inputGone && made < room) ended = true;
                return static_cast<long>(made);
            }
            // Z_BUF_ERROR means that no progress was possible. With the input used up this is a
            // stream without its end mark, not a broken one.
            if (rc == Z_BUF_ERROR && used == 0 && made == 0 && inputGone) {
                ended = true;
                return 0;
            }
            // A broken stream ends the member with what came before the error.
            m_zerr = rc;
            m_inflateFailed = true;
            ended = true;
            return static_cast<long>(made);
        }
    }
    return 0;
}

// Returns the number of bytes written, or -1 when the archive is broken or has nothing more to
// give, and moves *pos past the input used. It comes back as soon as it has bytes or a new item,
// so a call announces at most one item. outSize must be at least kFirstBytes, as the stage is
// copied out whole.
int ZipDataFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) {
    const uint8_t* const begin = *pos;
    const uint8_t* p = begin;
    if (!m_zsOk) {
        *pos = end;
        return -1;
    }
    if (!m_started) {
        m_started = true;
        // A list that is already filled at the first call makes keeping worksheets back needless.
        m_tableKnown = !m_partList.empty();
        m_scratch.resize(kScratchSize);
    }
    const bool metadata = (m_options & scanMetadata) != 0;
    long produced = 0;

    // Input consumed by this filter so far, this call included.
    auto consumed = [&]() { return m_consumed + static_cast<uint64_t>(p - begin); };

    for (;;) {
        // A replay goes ahead of the input, which stays where it is until the kept-back worksheets
        // are out.
        if (m_replaying) {
            produced = replay(out, outSize, info, consumed());
            if (produced > 0 || (info.flags & ItemInfo::newItem) || m_phase == kCapped) break;
            continue;
        }
        // After the cap the rest of the input is swallowed without an error, while a broken
        // archive below keeps failing.
        if (m_phase == kCapped) {
            p = end;
            break;
        }
        if (m_phase == kBroken) {
            p = end;
            produced = -1;
            break;
        }
        // A member with no input left still needs a pass through kData. An empty file whose header
        // ends the block is announced there, and inflate() may have output pending.
        const bool dataWithoutInput = m_phase == kData && m_member.sizeKnown && m_member.remaining == 0;
        if (p == end && !dataWithoutInput) break;
        const size_t avail = static_cast<size_t>(end - p);

        switch (m_phase) {
            case kSignature:
            case kRecord: {
                // Collects a record over as many calls as it takes. The first 4 bytes choose the
                // full length, and these 4 count towards it: a local header goes on from 4 to 30.
                const size_t n = std::min(m_recordNeed - m_recordLen, avail);
                std::memcpy(m_record + m_recordLen, p, n);
                p += n;
                m_recordLen += n;
                if (m_recordLen < m_recordNeed) break;
                const uint32_t signature = le32(m_record);
                if (m_phase == kSignature) {
                    // m_recordLen stays at 4, so the same signature is judged again after the
                    // replay, when m_deferred is empty.
                    if (signature != kLocalHeader && !m_deferred.empty()) {
                        // The members end here: kept-back worksheets first.
                        m_replaying = true;
                        break;
                    }
                    m_phase = kRecord;
                    if (signature == kLocalHeader) {
                        m_recordNeed = 30;
                    } else if (signature == kCentralHeader) {
                        // The central directory is walked only for metadata, because the archive
                        // comment lies behind it.
                        if (!metadata) {
                            // Nothing after the central directory is of use.
                            m_pastCentral = true;
                            m_phase = kSignature;
                            m_recordLen = 0;
                            m_recordNeed = 4;
                            p = end;
                            produced = -1;
                            goto done;
                        }
                        m_recordNeed = 46;
                    } else if (signature == kEndOfCentral) {
                        m_recordNeed = 22;
                    } else if (signature == kZip64EndOfCentral) {
                        // Signature and the 8-byte size of the rest, which is then skipped by that
                        // size.
                        m_recordNeed = 12;
                    } else if (signature == kZip64Locator) {
                        m_recordNeed = 20;
                    } else {
                        m_phase = kSignature;
                        m_recordLen = 0;
                        p = end;
                        produced = -1;
                        // Bytes behind an unread central directory are expected and go unreported.
                        // Anywhere else an unknown signature breaks the archive for good.
                        if (!m_pastCentral) {
                            KVX_LOG_ERROR("invalid data for an archive signature: 0x%08x", signature);
                            m_phase = kBroken;
                        }
                        goto done;
                    }
                    break;
                }
                m_recordLen = 0;
                m_recordNeed = 4;
                m_phase = kSignature;
                if (signature == kLocalHeader) {
                    m_pastCentral = false;
                    // A fresh Member drops the CRC, counts and flags of the one before. The
                    // offsets below are from the signature.
                    m_member = Member();
                    m_member.flags = le16(m_record + 6);
                    m_member.method = le16(m_record + 8);
                    m_member.headerCompressed = le32(m_record + 18);
                    m_member.headerUncompressed = le32(m_record + 22);
                    m_nameLeft = le16(m_record + 26);
                    m_extraLeft = le16(m_record + 28);
                    m_extra.clear();
                    m_phase = kName;
                } else if (signature == kCentralHeader) {
                    // Name, extra field and comment of the entry follow its fixed 46 bytes; all
                    // three are passed over.
                    m_skip = static_cast<uint64_t>(le16(m_record + 28)) + le16(m_record + 30) + le16(m_record + 32);
                    m_phase = kSkip;
                } else if (signature == kEndOfCentral) {
                    m_commentLeft = le16(m_record + 20);
                    m_phase = kComment;
                } else if (signature == kZip64EndOfCentral) {
                    m_skip = le64(m_record + 4);
                    m_phase = kSkip;
                }
                m_afterSkip = kSignature;
                break;
            }
            case kName: {
                const size_t n = std::min(m_nameLeft, avail);
                m_member.name.append(reinterpret_cast<const char*>(p), n);
                p += n;
                m_nameLeft -= n;
                if (m_nameLeft == 0) m_phase = kExtra;
                break;
            }
            // startMember() has to wait for the last byte of the extra field, since the real
            // compressed size may be in it.
            case kExtra: {
                const size_t n = std::min(m_extraLeft, avail);
                m_extra.append(reinterpret_cast<const char*>(p), n);
                p += n;
                m_extraLeft -= n;
                if (m_extraLeft > 0) break;
                startMember(info);
                // A skipped member was announced: the call ends here with a new item and no bytes.
                if (info.flags & ItemInfo::newItem) goto done;
                break;
            }
            case kData: {
                Member& m = m_member;
                bool ended = false;
                if (m.deferred) {
                    // Kept back: raw bytes when the size is known, else the
                    // member is read to its end and its bytes kept.
                    const uint8_t* before = p;
                    long n;
                    // The raw bytes are kept without inflating them, because the declared size
                    // already shows where the member ends.
                    if (m.sizeKnown) {
                        const size_t take = static_cast<size_t>(std::min<uint64_t>(avail, m.remaining));
                        p += take;
                        m.remaining -= take;
                        ended = m.remaining == 0;
                        n = 0;
                    } else {
                        // Here the end must be found first: by inflating, or by the descriptor
                        // search.
                        n = memberData(p, end, m_scratch.data(), capRoom(m_scratch.size(), consumed()), ended, false);
                    }
                    // For deflate the compressed input is kept and the inflated scratch data
                    // dropped. For a stored member of unknown size the search output is kept, as
                    // the input may include descriptor bytes and lacks those in the carry.
                    const uint8_t* keep = m.mode == kDeflate || m.sizeKnown ? before : m_scratch.data();
                    size_t keepLength =
                        m.mode == kDeflate || m.sizeKnown ? static_cast<size_t>(p - before) : static_cast<size_t>(n);
                    // Only the kept part is cut: with 10 bytes left under the limit, 30 new ones
                    // leave 10. The input is still read to the end of the member, so the next
                    // header is found.
                    if (m_spool->size() + keepLength > kMaxSpoolBytes) {
                        keepLength = static_cast<size_t>(kMaxSpoolBytes - std::min(kMaxSpoolBytes, m_spool->size()));
                        if (!m_spoolFullLogged) {
                            m_spoolFullLogged = true;
                            KVX_LOG_WARN("Zip archive: kept-back data of %s cut at its size limit", m.name.c_str());
                        }
                    }
                    m_spool->append(keep, keepLength);
                    m_deferred.back().length += keepLength;
                    if (m.mode == kDeflate && !m.sizeKnown && overCap(static_cast<size_t>(n), consumed())) {
                        m_phase = kCapped;
                        p = end;
                        goto done;
                    }
                    if (ended) endMember(info);
                    if (m_inflateFailed) {
                        breakOff();
                        p = end;
                        goto done;
                    }
                    break;
                }

                uint8_t* dst;
                size_t room;
                // Until the item is announced its first bytes gather in the stage, so the
                // announcing call gives them in one piece even when the input comes in small
                // blocks.
                if (!m.announced) {
                    m_stage.resize(kFirstBytes);
                    dst = m_stage.data() + m_stageLen;
                    room = kFirstBytes - m_stageLen;
                } else {
                    dst = out;
                    room = outSize;
                }
                room = capRoom(room, consumed());
                const long n = memberData(p, end, dst, room, ended, false);
                // Fed from dst right away, whether that is the stage or the caller's buffer, so
                // the table builder sees each byte once and in order.
                if (m.capture && n > 0) m_capture->feed(dst, static_cast<size_t>(n));
                const bool capped = overCap(static_cast<size_t>(n), consumed());
                if (!m.announced) {
                    m_stageLen += static_cast<size_t>(n);
                    // The descriptor search needs some room in the stage.
                    const bool stageFull =
                        m_stageLen >= kFirstBytes || (!m.sizeKnown && m_stageLen + 2 * kDescriptorProbe > kFirstBytes);
                    // A member shorter than the stage is announced when it ends, an empty one with
                    // no bytes at all.
                    if (ended || capped || stageFull) {
                        std::memcpy(out, m_stage.data(), m_stageLen);
                        produced = static_cast<long>(m_stageLen);
                        m_stageLen = 0;
                        announce(info);
                    }
                } else {
                    produced = n;
                }
                // When this was the shared-string table, endMember() starts the replay, but the
                // bytes above still leave with this call as part of their own item.
                if (ended) endMember(info);
                if (m_inflateFailed) {
                    // What it inflated goes out with this call; the next fails.
                    breakOff();
                    p = end;
                    goto done;
                }
                if (capped) {
                    m_phase = kCapped;
                    p = end;
                    goto done;
                }
                if (produced > 0 || (info.flags & ItemInfo::newItem)) goto done;
                break;
            }
            case kDescriptor: {
                const size_t n = std::min(4 - m_recordLen, avail);
                std::memcpy(m_record + m_recordLen, p, n);
                p += n;
                m_recordLen += n;
                if (m_recordLen < 4) break;
                const bool signature = le32(m_record) == kDescriptorSignature;
                // The 4 bytes read are either the signature, with CRC and sizes to come, or the
                // CRC itself. That leaves 12 or 8 bytes, and 20 or 16 with 8-byte sizes. The
                // values are not compared with the data.
                m_skip = (m_member.zip64 ? 16 : 8) + (signature ? 4 : 0);
                m_recordLen = 0;
                m_recordNeed = 4;
                m_phase = kSkip;
                m_afterSkip = kSignature;
                break;
            }
            case kSkip: {
                // A skip may be longer than the block, so the rest carries over to the next call.
                const size_t n = static_cast<size_t>(std::min<uint64_t>(m_skip, avail));
                p += n;
                m_skip -= n;
                if (m_skip == 0) {
                    m_phase = m_afterSkip;
                    m_afterSkip = kSignature;
                    m_recordLen = 0;
                    m_recordNeed = 4;
                }
                break;
            }
            case kComment: {
                size_t n = static_cast<size_t>(std::min<uint64_t>(m_commentLeft, avail));
                // As metadata the archive comment is written out in pieces that fit the output;
                // otherwise it is just passed over.
                if (metadata) n = std::min(n, outSize);
                if (metadata && n > 0) {
                    std::memcpy(out, p, n);
                    produced = static_cast<long>(n);
                    info.flags |= ItemInfo::metadataText;
                }
                p += n;
                m_commentLeft -= n;
                if (m_commentLeft == 0) m_phase = kSignature;
                if (produced > 0) goto done;
                break;
            }
            // Both are dealt with ahead of the switch.
            case kBroken:
            case kCapped:
                break;
        }
    }
done:
    // Swallowed and skipped input counts too, and so raises the expansion limit.
    m_consumed += static_cast<uint64_t>(p - begin);
    *pos = p;
    return static_cast<int>(produced);
}

// To be called again as long as it returns bytes or announces an item, since one call gives at
// most one piece. A running replay comes first, then the failure of a broken archive, then the
// unfinished member, then worksheets still kept back.
int ZipDataFilter::finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) {
    if (m_replaying) {
        const long n = replay(out, outSize, info, m_consumed);
        if (n != 0 || (info.flags & ItemInfo::newItem) || m_replaying) return static_cast<int>(n);
    }
    // A broken archive fails once what it kept back has been given.
    if (!m_zsOk || m_phase == kBroken) return -1;
    if (m_phase == kCapped) return 0;

    if (m_phase == kData) {
        // The input ended inside this member.
        Member& m = m_member;
        // An empty range with `final` set makes memberData() hand over what it holds back: the
        // carry of a descriptor search or pending inflate() output.
        const uint8_t* p = nullptr;
        bool ended = false;
        long n;
        uint8_t* dst = out;
        size_t room = outSize;
        if (m.deferred) {
            n = memberData(p, p, m_scratch.data(), m_scratch.size(), ended, true);
            // The carry of a stored worksheet has not reached the spool yet. For deflate the raw
            // bytes are there already, and the output here is dropped.
            if (n > 0 && m.mode == kStored) {
                m_spool->append(m_scratch.data(), static_cast<size_t>(n));
                m_deferred.back().length += static_cast<size_t>(n);
            }
            ended = true;
            n = 0;
        } else {
            if (!m.announced) {
                m_stage.resize(kFirstBytes);
                dst = m_stage.data() + m_stageLen;
                room = kFirstBytes - m_stageLen;
            }
            n = memberData(p, p, dst, capRoom(room, m_consumed), ended, true);
            if (m.capture && n > 0) m_capture->feed(dst, static_cast<size_t>(n));
            if (overCap(static_cast<size_t>(n), m_consumed)) {
                m_phase = kCapped;
                ended = true;
            }
        }
        long produced = n;
        if (!m.deferred && !m.announced) {
            m_stageLen += static_cast<size_t>(n);
            std::memcpy(out, m_stage.data(), m_stageLen);
            produced = static_cast<long>(m_stageLen);
            m_stageLen = 0;
            announce(info);
            ended = ended || n == 0;
        }
        // While the member still gives data the phase stays kData, and the next call goes on
        // draining it.
        if (ended || n == 0) {
            const bool capped = m_phase == kCapped;
            endMember(info);
            // Replaces the skip or descriptor phase chosen by endMember(), as there is no input
            // left to pass over.
            m_phase = capped ? kCapped : kSignature;
            m_skip = 0;
            if (m_inflateFailed) breakOff();
        }
        if (produced > 0 || (info.flags & ItemInfo::newItem)) return static_cast<int>(produced);
    }
    if (m_phase == kCapped) return 0;
    // The input ended without a shared-string table or anything else that started a replay, so the
    // worksheets are given out now.
    if (!m_deferred.empty()) {
        m_replaying = true;
        const long n = replay(out, outSize, info, m_consumed);
        if (n != 0 || (info.flags & ItemInfo::newItem) || m_replaying) return static_cast<int>(n);
    }
    return m_phase == kBroken ? -1 : 0;
}

// Gives out the kept-back worksheets in archive order, for one item per call. The position lives
// in m_replayIndex and m_replayOffset, so a worksheet larger than the output goes on in the next
// call. It returns 0 without a new item when nothing is left.
long ZipDataFilter::replay(uint8_t* out, size_t outSize, ItemInfo& info, uint64_t consumed) {
    if (m_replayIn.empty()) m_replayIn.resize(kReplayChunk);
    while (m_replayIndex < m_deferred.size()) {
        const Deferred& d = m_deferred[m_replayIndex];
        if (!m_replayStarted) {
            // A call can announce one item, so the next worksheet waits when the flag is already
            // set.
            if (info.flags & ItemInfo::newItem) return 0;
            m_member = Member();
            m_member.name = d.name;
            announce(info);
            m_replayStarted = true;
            m_replayOffset = 0;
            // The shared stream may still hold the state of the member parsed last.
            resetInflate();
        }
        const size_t room = capRoom(outSize, consumed);
        size_t produced = 0;
        bool done = false;
        if (d.mode == kStored) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(room, d.length - m_replayOffset));
            const size_t n = want ? m_spool->read(d.offset + m_replayOffset, out, want) : 0;
            m_replayOffset += n;
            produced = n;
            // A failed read also ends the worksheet, so the replay cannot get stuck on it.
            done = m_replayOffset >= d.length || n == 0;
        } else {
            while (produced < room) {
                // m_replayIn and the stream's pointer into it stay valid between calls, so input
                // left when the output filled up is used first.
                if (m_zs.avail_in == 0 && m_replayOffset < d.length) {
                    const size_t want =
                        static_cast<size_t>(std::min<uint64_t>(kReplayChunk, d.length - m_replayOffset));
                    const size_t n = m_spool->read(d.offset + m_replayOffset, m_replayIn.data(), want);
                    if (n == 0) {
                        done = true;
                        break;
                    }
                    m_replayOffset += n;
                    m_zs.next_in = m_replayIn.data();
                    m_zs.avail_in = static_cast<uInt>(n);
                }
                m_zs.next_out = out + produced;
                m_zs.avail_out = static_cast<uInt>(room - produced);
                const uInt inBefore = m_zs.avail_in;
                const int rc = inflate(&m_zs, Z_NO_FLUSH);
                const size_t made = (room - produced) - m_zs.avail_out;
                produced += made;
                if (rc == Z_STREAM_END) {
                    done = true;
                    break;
                }
                // Z_BUF_ERROR just asks for more input or room. A real error ends this worksheet
                // alone, and the replay goes on with the next one.
                if (rc != Z_OK && rc != Z_BUF_ERROR) {
                    KVX_LOG_ERROR("inflate() failed with error: %d (broken zip?) in %s", rc, d.name.c_str());
                    done = true;
                    break;
                }
                if (made == 0 && m_zs.avail_in == inBefore && m_zs.avail_out > 0) {
                    // No progress: the kept-back stream is cut short.
                    if (m_zs.avail_in == 0 && m_replayOffset >= d.length) {
                        done = true;
                        break;
                    }
                    // Input is there and room is left, yet nothing moved: another round would loop
                    // without end.
                    if (m_zs.avail_in > 0) {
                        done = true;
                        break;
                    }
                }
            }
        }
        const bool capped = overCap(produced, consumed);
        if (done) {
            ++m_replayIndex;
            m_replayStarted = false;
            resetInflate();
        }
        if (capped) {
            m_phase = kCapped;
            // Past the cap the remaining worksheets are dropped too.
            m_replayIndex = m_deferred.size();
        }
        if (m_replayIndex >= m_deferred.size()) {
            m_replaying = false;
            m_replayIndex = 0;
            m_replayStarted = false;
            m_deferred.clear();
            // Emptied together with the list, because the entries' offsets count from the start of
            // the spool.
            m_spool->clear();
        }
        if (produced > 0 || (info.flags & ItemInfo::newItem) || capped) return static_cast<long>(produced);
    }
    // Reached when the last worksheet ended without giving bytes in this call.
    m_replaying = false;
    m_replayIndex = 0;
    m_deferred.clear();
    m_spool->clear();
    return 0;
}

// Meant to be set before data is kept; it does not move what is already stored.
void ZipDataFilter::setSpoolMemoryLimit(size_t bytes) {
    m_spool->memoryLimit = bytes;
}

bool ZipDataFilter::spooledToFile() const {
    return m_spool->usedFile();
}

// Chooses the part name used for routing. The announced name is used when the path is that name or
// ends with "//" and that name: "in.zip//xl/workbook.xml" matches "xl/workbook.xml". Any other
// path is left to innermostPartName().
DataFilter* ZipDataFilter::filterForItem(const uint8_t* data, size_t size, const std::string& mimeType,
                                         const std::string& itemPath, const uint32_t*, ItemInfo*) {
    std::string part;
    const std::string& name = m_itemName;
    if (!name.empty() &&
        (itemPath == name || (itemPath.size() > name.size() + 2 &&
                              itemPath.compare(itemPath.size() - name.size(), name.size(), name) == 0 &&
                              itemPath.compare(itemPath.size() - name.size() - 2, 2, "//") == 0)))
        part = name;
    else
        part = innermostPartName(itemPath);
    return routePackagePart(*this, data, size, mimeType, part);
}

// Unlike the filter, this needs the whole archive and finds the table through libzip, wherever it
// lies. Null or empty data, an unreadable archive, a missing table and a read error all give an
// empty list. A table cut at the size limit keeps what was read.
std::vector<std::string> readSharedStrings(const uint8_t* data, size_t size) {
    std::vector<std::string> strings;
    if (!data || size == 0) return strings;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It is used in place, so it must stay valid until
    // the archive is discarded.
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return strings;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // The source belongs to the archive only once opening succeeded, so it is freed here and
        // not on the normal path.
        zip_source_free(source);
        zip_error_fini(&error);
        return strings;
    }
    // Matches the file name in any folder and in any case, like the name test in
    // isSharedStrings().
    if (zip_file_t* file = zip_fopen(archive, "sharedStrings.xml", ZIP_FL_NOCASE | ZIP_FL_NODIR)) {
        SharedStringTableBuilder builder;
        // The archive's full size stands in for the input consumed, with the filter's default base
        // and ratio.
        const uint64_t limit =
            expansionLimit(ZipDataFilter::kDefaultExpansionBase, ZipDataFilter::kDefaultExpansionRatio, size);
        uint64_t total = 0;
        bool ok = true;
        std::vector<uint8_t> buffer(16384);
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0) break;
            builder.feed(buffer.data(), static_cast<size_t>(n));
            total += static_cast<uint64_t>(n);
            if (total > limit || builder.full()) {
                KVX_LOG_WARN("Shared-string table cut at its size limit (%llu bytes read)",
                             static_cast<unsigned long long>(total));
                break;
            }
        }
        zip_fclose(file);
        if (ok) strings = builder.finish();
    }
    // Closes the archive without writing anything back and releases the source with it.
    zip_discard(archive);
    zip_error_fini(&error);
    return strings;
}

// The caller owns the returned filter.
DataFilter* makeZipFilter(const uint32_t* options) {
    return new ZipDataFilter(options);
}

}  // namespace cf
