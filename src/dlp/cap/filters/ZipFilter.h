#pragma once
// cf::ZipDataFilter turns a ZIP archive arriving block by block into one item
// per member: it announces the member's path and emits its uncompressed
// bytes. It reads strictly front to back from the local file headers and
// never seeks; the central directory is not used for navigation.
//
// Members: stored and deflated members are emitted; sizes may come from the
// local header, its Zip64 extra field, or (flag bit 3) only after the data:
// a deflated member then ends with its deflate stream, a stored member at the
// data descriptor found behind it (signature, CRC and size must match).
// Encrypted members and other compression methods are announced without data
// and recorded in skippedMembers(). A member is announced together with its
// first bytes (up to kFirstBytes), so the item is typed from real content
// as a file of its name would be.
//
// Office packages: the relationships of "_rels" parts are collected and
// decide each part's filter (filterForItem, see PartRouting.h). When a
// spreadsheet's shared strings are not known when its worksheets pass, the
// worksheets are kept back (compressed, in memory and then an anonymous
// temporary file) and emitted after sharedStrings.xml has been read, or at
// the end of the members, so their cells get their texts.
//
// Caps: the bytes this filter decompresses (emitted, kept back or read to
// find a member's end) are limited to base + ratio x (input bytes consumed).
// At the cap the archive is extracted no further (logged once); what was
// emitted stays scanned. Kept-back data is limited to kMaxSpoolBytes.
//
// Results: bytes written, or -1 when the stream is broken (a bad record
// signature, an inflate error) or the central directory was reached with
// metadata scanning off (doneWithInput). A broken stream first gives what was
// decoded before the fault (the member's bytes so far, the worksheets kept
// back). With scanMetadata the archive comment is emitted as metadata text.

#include <zlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/filters/DataFilter.h"

namespace cf {

class SharedStringTableBuilder;

class ZipDataFilter : public DataFilter {
public:
    static constexpr uint64_t kDefaultExpansionBase = 64ull << 20;  // 64 MiB
    static constexpr uint64_t kDefaultExpansionRatio = 100;
    static constexpr uint64_t kMaxSpoolBytes = 256ull << 20;
    static constexpr size_t kSpoolMemoryLimit = 4u << 20;  // then a temporary file
    // As many as a file on disk is typed from (FileMagic::kFileReadSize).
    static constexpr size_t kFirstBytes = 65536;

    struct SkippedMember {
        std::string name;
        std::string reason;  // "encrypted" or "compression method N"
    };

    explicit ZipDataFilter(const uint32_t* options);
    ~ZipDataFilter() override;

    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    // Emits what the end of the input leaves: the rest of a member cut off by
    // the end, then worksheets still kept back. 0 when nothing is left.
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override;
    // The filter for a package part (relationships, properties, shared
    // strings, parts without user text), or null for no preference.
    DataFilter* filterForItem(const uint8_t* data, size_t size, const std::string& mimeType,
                              const std::string& itemPath, const uint32_t* options, ItemInfo* info) override;

    void setExpansionLimits(uint64_t base, uint64_t ratio) {
        m_expansionBase = base;
        m_expansionRatio = ratio;
    }
    // Kept-back data beyond this many bytes goes to a temporary file.
    void setSpoolMemoryLimit(size_t bytes);
    // True once kept-back data went to a temporary file.
    bool spooledToFile() const;
    uint64_t expandedBytes() const { return m_expanded; }
    bool capReached() const { return m_phase == kCapped; }
    const std::vector<SkippedMember>& skippedMembers() const { return m_skipped; }
    // Past the members with metadata scanning off: the rest is not read.
    bool doneWithInput() const override { return m_pastCentral && m_phase != kBroken; }

private:
    enum Phase {
        kSignature,   // reading a record's 4-byte signature
        kRecord,      // reading the rest of a fixed-size record
        kName,        // reading a member name
        kExtra,       // reading a local header's extra field
        kData,        // member data
        kDescriptor,  // the first 4 bytes of a data descriptor
        kSkip,        // dropping bytes, then m_afterSkip
        kComment,     // the archive comment
        kBroken,      // bad data: the rest is dropped, calls fail
        kCapped,      // decompression cap reached: the rest is dropped
    };
    enum Mode { kStored, kDeflate, kSkipData };

    struct Member {
        std::string name;
        uint16_t flags = 0;
        uint16_t method = 0;
        uint32_t headerCompressed = 0;  // sizes as the local header gives them
        uint32_t headerUncompressed = 0;
        Mode mode = kStored;
        bool sizeKnown = true;  // false: sizes only in the data descriptor
        bool zip64 = false;
        uint64_t remaining = 0;  // compressed bytes left, when sizeKnown
        uint64_t count = 0;      // data bytes passed, when !sizeKnown
        uint32_t crc = 0;        // CRC-32 of those bytes
        bool announced = false;
        bool deferred = false;
        bool capture = false;
    };

    // A member kept back: its bytes in the spool, stored or raw deflate.
    struct Deferred {
        std::string name;
        Mode mode;
        uint64_t offset;
        uint64_t length;
    };

    class Spool;

    void resetInflate();
    void startMember(ItemInfo& info);
    bool isWorksheet(const std::string& name) const;
    bool isSharedStrings(const std::string& name) const;
    // Member data into dst (at most room bytes); sets `ended` when the
    // member's data is complete. An inflate error ends it too, with the bytes
    // inflated before it, and sets m_inflateFailed (code in m_zerr).
    long memberData(const uint8_t*& p, const uint8_t* end, uint8_t* dst, size_t room, bool& ended, bool final);
    long storedSearch(const uint8_t*& p, const uint8_t* end, uint8_t* dst, size_t room, bool& ended, bool final,
                      bool checkCrc);
    bool descriptorAt(const uint8_t* w, uint64_t count, uint32_t crc, bool checkCrc, size_t& length) const;
    // Ends the current member and chooses what follows its data.
    void endMember(ItemInfo& info);
    // The archive is broken (after an inflate error, logged): the rest of the
    // input is dropped and calls fail, once the worksheets kept back are given.
    void breakOff();
    // Counts produced bytes against the cap (given the input consumed so
    // far); true when it is reached.
    bool overCap(size_t produced, uint64_t consumed);
    // `room` bounded so that a call overshoots the cap by one byte at most.
    size_t capRoom(size_t room, uint64_t consumed) const;
    // Emits kept-back members; returns bytes written (newItem raised at each).
    long replay(uint8_t* out, size_t outSize, ItemInfo& info, uint64_t consumed);
    void announce(ItemInfo& info);
    void finishCapture();

    z_stream m_zs;
    bool m_zsOk = false;
    int m_zerr = 0;
    bool m_inflateFailed = false;

    Phase m_phase = kSignature;
    Phase m_afterSkip = kSignature;
    uint8_t m_record[48];
    size_t m_recordLen = 0;
    size_t m_recordNeed = 4;
    uint64_t m_skip = 0;
    size_t m_nameLeft = 0;
    size_t m_extraLeft = 0;
    std::string m_extra;
    uint64_t m_commentLeft = 0;
    bool m_pastCentral = false;
    bool m_started = false;

    Member m_member;
    std::vector<uint8_t> m_stage;  // first bytes of a member not yet announced
    size_t m_stageLen = 0;
    std::string m_carry;  // unverified tail of a stored member of unknown size
    std::vector<uint8_t> m_scratch;

    uint64_t m_consumed = 0;
    uint64_t m_expanded = 0;
    uint64_t m_expansionBase = kDefaultExpansionBase;
    uint64_t m_expansionRatio = kDefaultExpansionRatio;

    bool m_tableKnown = false;
    std::unique_ptr<SharedStringTableBuilder> m_capture;
    std::unique_ptr<Spool> m_spool;
    std::vector<Deferred> m_deferred;
    bool m_replaying = false;
    size_t m_replayIndex = 0;
    bool m_replayStarted = false;
    uint64_t m_replayOffset = 0;
    std::vector<uint8_t> m_replayIn;
    bool m_spoolFullLogged = false;

    std::vector<SkippedMember> m_skipped;
};

// The texts of an xlsx package's shared strings, in table order, read with
// libzip from the package bytes given; empty when the package or its
// sharedStrings.xml cannot be read from them (for example when the bytes
// hold only the start of the package).
std::vector<std::string> readSharedStrings(const uint8_t* data, size_t size);

// Filter maker for filter selection (new filter owned by the caller).
DataFilter* makeZipFilter(const uint32_t* options);

}  // namespace cf
