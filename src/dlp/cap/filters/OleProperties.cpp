#include "dlp/cap/filters/OleProperties.h"

#include <cstring>
#include <map>
#include <vector>

namespace catdoc {

namespace {

constexpr size_t kHeaderSize = 28;
constexpr size_t kSectionEntrySize = 20;
constexpr uint32_t kMaxSections = 10;
constexpr uint32_t kTypeI2 = 2;
constexpr uint32_t kTypeLpstr = 30;
constexpr uint32_t kTypeLpwstr = 31;

enum class SectionKind { Summary, DocumentSummary, UserDefined, Other };

// Format identifiers as stored (the first three fields little-endian).
const uint8_t kSummaryId[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
const uint8_t kDocumentSummaryId[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                        0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
const uint8_t kUserDefinedId[16] = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                    0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

SectionKind kindOf(const uint8_t* id) {
    if (std::memcmp(id, kSummaryId, 16) == 0) return SectionKind::Summary;
    if (std::memcmp(id, kDocumentSummaryId, 16) == 0) return SectionKind::DocumentSummary;
    if (std::memcmp(id, kUserDefinedId, 16) == 0) return SectionKind::UserDefined;
    return SectionKind::Other;
}

// A bounded view of the stream bytes.
struct Bytes {
    const uint8_t* data;
    size_t length;
    bool has(uint64_t offset, uint64_t n) const { return offset <= length && n <= length - offset; }
    uint32_t u32(size_t offset) const { return getU32(data + offset); }
};

// Type-30 text: `count` bytes (bounded by the data) without trailing zeros,
// converted strictly in the section's code page.
std::string eightBitText(const Bytes& b, size_t offset, uint64_t count, int codepage) {
    if (offset > b.length) return std::string();
    if (count > b.length - offset) count = b.length - offset;
    size_t n = static_cast<size_t>(count);
    if (codepage == 1200) {
        n &= ~static_cast<size_t>(1);
        while (n >= 2 && b.data[offset + n - 1] == 0 && b.data[offset + n - 2] == 0) n -= 2;
    } else {
        while (n > 0 && b.data[offset + n - 1] == 0) --n;
    }
    return codepageToUtf8(b.data + offset, n, codepage, true);
}

// Type-31 text: `units` UTF-16 units (bounded by the data) without trailing zeros.
std::string wideText(const Bytes& b, size_t offset, uint64_t units) {
    if (offset > b.length) return std::string();
    const uint64_t maxUnits = (b.length - offset) / 2;
    if (units > maxUnits) units = maxUnits;
    size_t n = static_cast<size_t>(units);
    while (n > 0 && getU16(b.data + offset + 2 * (n - 1)) == 0) --n;
    return codepageToUtf8(b.data + offset, 2 * n, 1200, true);
}

// The string value at `offset`, or false when it is not a string.
bool stringValue(const Bytes& b, size_t offset, int codepage, std::string& value) {
    if (!b.has(offset, 8)) return false;
    const uint32_t type = b.u32(offset);
    const uint32_t count = b.u32(offset + 4);
    if (type == kTypeLpstr) {
        value = eightBitText(b, offset + 8, count, codepage);
        return true;
    }
    if (type == kTypeLpwstr) {
        value = wideText(b, offset + 8, count);
        return true;
    }
    return false;
}

// Reads the dictionary at `offset` into `names`.
void readDictionary(const Bytes& b, size_t offset, int codepage, std::map<uint32_t, std::string>& names) {
    if (!b.has(offset, 4)) return;
    const uint32_t entries = b.u32(offset);
    size_t pos = offset + 4;
    for (uint32_t i = 0; i < entries; ++i) {
        if (!b.has(pos, 8)) return;
        const uint32_t id = b.u32(pos);
        const uint32_t length = b.u32(pos + 4);
        pos += 8;
        const uint64_t bytes = codepage == 1200 ? 2ull * length : length;
        if (!b.has(pos, bytes)) return;
        std::string name = codepage == 1200 ? wideText(b, pos, length) : eightBitText(b, pos, length, codepage);
        pos += static_cast<size_t>(bytes);
        // Unicode dictionaries pad each name to a multiple of 4 bytes.
        if (codepage == 1200 && pos % 4 != 0) pos += 4 - pos % 4;
        if (!name.empty()) names[id] = name;
    }
}

void readSection(const Bytes& b, size_t start, SectionKind kind, std::string& out) {
    if (!b.has(start, 8)) return;
    const uint32_t count = b.u32(start + 4);
    const size_t table = start + 8;
    // The property table, cut where it leaves the data.
    const uint64_t fitting = (b.length - table) / 8;
    const size_t properties = static_cast<size_t>(count < fitting ? count : fitting);

    auto valueOffset = [&](size_t i, size_t& offset) {
        const uint64_t rel = b.u32(table + 8 * i + 4);
        const uint64_t abs = start + rel;
        if (abs >= b.length) return false;
        offset = static_cast<size_t>(abs);
        return true;
    };

    int codepage = 0;
    for (size_t i = 0; i < properties; ++i) {
        size_t offset;
        if (b.u32(table + 8 * i) != 1 || !valueOffset(i, offset)) continue;
        if (b.has(offset, 6) && b.u32(offset) == kTypeI2) {
            codepage = getU16(b.data + offset + 4);
            break;
        }
    }

    std::map<uint32_t, std::string> dictionary;
    if (kind == SectionKind::UserDefined) {
        for (size_t i = 0; i < properties; ++i) {
            size_t offset;
            if (b.u32(table + 8 * i) == 0 && valueOffset(i, offset)) {
                readDictionary(b, offset, codepage, dictionary);
                break;
            }
        }
    }

    for (size_t i = 0; i < properties; ++i) {
        const uint32_t id = b.u32(table + 8 * i);
        size_t offset;
        if (id == 1 || !valueOffset(i, offset)) continue;
        if (id == 0 && kind == SectionKind::UserDefined) continue;
        std::string value;
        if (!stringValue(b, offset, codepage, value)) continue;
        std::string name;
        switch (kind) {
            case SectionKind::Summary:
                name = summary_property_name(id);
                break;
            case SectionKind::DocumentSummary:
                name = document_summary_property_name(id);
                break;
            default: {
                auto it = dictionary.find(id);
                name = it != dictionary.end() ? it->second : "UserProperty_" + std::to_string(id);
                break;
            }
        }
        out += name;
        out += " = ";
        out += value;
        out += '\n';
    }
}

}  // namespace

std::string summary_property_name(uint32_t id) {
    static const char* const kNames[] = {
        "Dictionary",
        "Codepage",
        "Title",
        "Subject",
        "Author",
        "Keywords",
        "Comments",
        "Template",
        "Lastauthor",
        "Revnumber",
        "Edittime",
        "Lastprinted",
        "CreateDateTime",
        "LastsaveDateTime",
        "Pagecount",
        "Wordcount",
        "Charcount",
        "Thumbnail",
        "Appname",
        "Security",
        nullptr,
        nullptr,
        "Hyperlinkschanged",
        "Version",
        "Digsig",
        nullptr,
        "Contenttype",
        "Contentstatus",
        "Language",
        "Docversion",
        nullptr,
        "Max",
    };
    if (id < sizeof kNames / sizeof kNames[0] && kNames[id]) return kNames[id];
    if (id == 0x80000000u) return "Locale";
    if (id == 0x80000003u) return "Behaviour";
    return "UnknownStandardProperty";
}

std::string document_summary_property_name(uint32_t id) {
    static const char* const kNames[] = {
        nullptr,         nullptr,         "Category",   "PresentationTarget",
        "Bytes",         "Lines",         "Paragraphs", "Slides",
        "Notes",         "HiddenSlides",  "MMClips",    "ScaleCrop",
        "HeadingPairs",  "TitlesofParts", "Manager",    "Company",
        "LinksUpToDate",
    };
    if (id < sizeof kNames / sizeof kNames[0] && kNames[id]) return kNames[id];
    return "UnknownAdvancedProperty";
}

bool read_property_set(const uint8_t* data, size_t length, std::string& out) {
    if (!data || length < kHeaderSize || getU16(data) != 0xFFFE) return false;
    const Bytes b{data, length};
    const uint32_t sections = b.u32(24);
    if (sections > kMaxSections) return false;
    if (sections == 0 || length < 48) return true;
    for (uint32_t i = 0; i < sections; ++i) {
        const size_t entry = kHeaderSize + kSectionEntrySize * i;
        if (!b.has(entry, kSectionEntrySize)) break;
        const SectionKind kind = kindOf(data + entry);
        const uint32_t offset = b.u32(entry + 16);
        if (kind == SectionKind::Other || offset >= length) continue;
        readSection(b, offset, kind, out);
    }
    return true;
}

void read_property_stream(void* stream, ReaderContext* ctx, std::string& out) {
    std::vector<uint8_t> data(kMaxPropertyStreamBytes);
    size_t total = 0;
    while (total < data.size()) {
        const size_t n = ctx->read(data.data() + total, 1, data.size() - total, stream);
        if (n == 0) break;
        total += n;
    }
    read_property_set(data.data(), total, out);
}

}  // namespace catdoc
