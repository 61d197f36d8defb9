/*
 * Picks the filter for an input or item by running ordered tests on its first bytes, MIME type,
 * parent and flags. The parent is asked first, then transfer encodings, file signatures, content
 * heuristics and finally plain strings. The tests read only `data` and `size`, so each must make
 * sure that enough bytes are there before it looks at an offset. Filter makers come from the hook
 * table and may be absent or return null, in which case the search usually goes on with the next
 * test. The order is part of the behaviour, since the first filter created wins.
 */
#include "dlp/cap/filters/FilterFactory.h"

#include <cstring>

#include "dlp/cap/filters/FilterHooks.h"
#include "dlp/cap/filters/PassThroughFilters.h"
#include "dlp/cap/filters/StringsFilter.h"
#include "dlp/cap/filters/TransferDecodingFilters.h"

namespace {

const uint8_t kZipSignature[] = {0x50, 0x4B, 0x03, 0x04};
const uint8_t kRar4Signature[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const uint8_t kRar5Signature[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
const uint8_t k7ZipSignature[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
// Eight signature bytes followed by eight bytes that have to be zero, so a file with other values
// there is not taken as a compound file.
const uint8_t kOle2Signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0, 0, 0, 0, 0, 0, 0};
// Seven characters, ending in the backslash of the next control word: "{\rtf1\ansi" matches,
// "{\rtf1 text" does not.
const char kRtfHeader[] = "{\\rtf1\\";
const size_t kVisioNameOffset = 1664;

// Taking the array by reference lets N be the signature's own length and puts the size test before
// the compare; a plain pointer would not compile.
template <size_t N>
bool beginsWith(const uint8_t* data, size_t size, const uint8_t (&sig)[N]) {
    return size >= N && std::memcmp(data, sig, N) == 0;
}

// "VisioDocument" in UTF-16LE at bytes 1664..1689.
bool hasVisioStreamName(const uint8_t* data, size_t size) {
    static const char name[] = "VisioDocument";
    const size_t chars = sizeof(name) - 1;
    // 13 characters take 26 bytes, up to offset 1689. The test asks for at least 1691 bytes, one
    // more than the loop reads.
    if (size <= kVisioNameOffset + 2 * chars) return false;
    for (size_t i = 0; i < chars; ++i) {
        if (data[kVisioNameOffset + 2 * i] != static_cast<uint8_t>(name[i]) || data[kVisioNameOffset + 2 * i + 1] != 0)
            return false;
    }
    return true;
}

// Never returns null. The Visio stream name is tested first and so outranks the MIME type; a type
// without a kind of its own goes straight to the strings filter.
cf::DataFilter* oleDocumentFilter(const FilterHooks& hooks, const uint8_t* data, size_t size,
                                  const std::string& mimeType, const uint32_t* options) {
    OleDocKind kind;
    if (hasVisioStreamName(data, size))
        kind = kOleDocVisio;
    else if (mimeType == "application/msword" || mimeType == "application/x-hwp")
        kind = kOleDocWord;
    else if (mimeType == "application/vnd.ms-excel")
        kind = kOleDocExcel;
    else if (mimeType == "application/vnd.ms-powerpoint")
        kind = kOleDocPowerPoint;  // slide text is UTF-16, which the strings filter misses
    else
        return new cf::StringsFilter(options);
    cf::DataFilter* f = hooks.makeOleDocFilter ? hooks.makeOleDocFilter(kind, options) : nullptr;
    // Without a document reader a compound file still yields its strings.
    return f ? f : new cf::StringsFilter(options);
}

}  // namespace

cf::DataFilter* createStringsFilter(const uint32_t* options) {
    return new cf::StringsFilter(options);
}

cf::DataFilter* createItemFilter(const uint8_t* data, size_t size, const std::string& mimeType,
                                 const std::string& itemPath, cf::DataFilter* parent, const uint32_t* options,
                                 ItemInfo* info) {
    return createItemFilterWith(filterHooks(), data, size, mimeType, itemPath, parent, options, info);
}

cf::DataFilter* createItemFilterWith(const FilterHooks& hooks, const uint8_t* data, size_t size,
                                     const std::string& mimeType, const std::string& itemPath, cf::DataFilter* parent,
                                     const uint32_t* options, ItemInfo* info) {
    // The parent knows its own format, so its choice outranks every test below, even for items
    // shorter than 4 bytes.
    if (parent) {
        if (cf::DataFilter* f = parent->filterForItem(data, size, mimeType, itemPath, options, info)) return f;
    }
    if (info) {
        // Tested before the size check because even a 3-byte item needs decoding, and before the
        // signatures because the bytes seen here are still encoded. Base64 wins when both flags
        // are set.
        if (info->flags & ItemInfo::base64Item) return new cf::Base64Filter(options);
        if (info->flags & ItemInfo::quotedPrintableItem) return new cf::QuotedPrintableFilter(options);
    }
    // From here on at least 4 bytes are present, which the ZIP signature needs; longer patterns
    // check the size themselves.
    if (size < 4 || !data) return nullptr;

    if (mimeType == "application/x-kvx-hashcontent") return new cf::IdFilter(options);

    // The availability call comes last, after both hooks are known to be set. Without a converter
    // a PDF falls through to the later tests.
    if (mimeType == "application/pdf" && hooks.isPdfToTextAvailable && hooks.makePdfToTextFilter &&
        hooks.isPdfToTextAvailable()) {
        if (cf::DataFilter* f = hooks.makePdfToTextFilter(options)) return f;
    }

    // Decided by signature whatever the MIME type, so office packages take this path too.
    if (beginsWith(data, size, kZipSignature) && hooks.makeZipFilter) {
        if (cf::DataFilter* f = hooks.makeZipFilter(options)) {
            // Spreadsheet cells refer to a shared string table by index, so the table is read
            // ahead and given to the filter before it sees any input. The older Excel type is
            // included because ZIP data can carry it as well.
            if ((mimeType == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" ||
                 mimeType == "application/vnd.ms-excel") &&
                hooks.readSharedStrings) {
                std::vector<std::string> strings;
                hooks.readSharedStrings(data, size, strings);
                f->setPartList(std::move(strings));
            }
            return f;
        }
    }

    if (size > 8 && (beginsWith(data, size, kRar4Signature) || beginsWith(data, size, kRar5Signature)) &&
        hooks.makeRarFilter) {
        if (cf::DataFilter* f = hooks.makeRarFilter(options)) return f;
    }

    // An archive typed as encrypted is kept from the 7-Zip filter and goes on through the
    // remaining tests.
    if (size >= 7 && mimeType != "application/encrypted-x-7z-compressed" && beginsWith(data, size, k7ZipSignature) &&
        hooks.make7ZipFilter) {
        if (cf::DataFilter* f = hooks.make7ZipFilter(options)) return f;
    }

    // Exchange content is not offered to the office XML filter, even when its own hook is missing;
    // f then stays null and the search goes on.
    if (mimeType != "text/x-kvxclipboard" && hooks.looksLikeXml && hooks.looksLikeXml(data, size, mimeType)) {
        cf::DataFilter* f = nullptr;
        if (hooks.isExchangeMimeContent && hooks.isExchangeMimeContent(data, size)) {
            if (hooks.makeEmailContentStringsFilter) f = hooks.makeEmailContentStringsFilter(options);
        } else if (hooks.makeAutodetectOfficeXmlFilter) {
            f = hooks.makeAutodetectOfficeXmlFilter(options, parent);
        }
        if (f) return f;
    }

    // More than 16 bytes covers both the 7-byte RTF header and the 16-byte compound signature, so
    // the RTF memcmp needs no size test of its own.
    if (size > 16) {
        if (mimeType == "text/rtf" && std::memcmp(data, kRtfHeader, sizeof(kRtfHeader) - 1) == 0 &&
            hooks.makeOleDocFilter) {
            if (cf::DataFilter* f = hooks.makeOleDocFilter(kOleDocRtf, options)) return f;
        }
        // Ends the search, unlike the steps around it: oleDocumentFilter always supplies a filter.
        if (beginsWith(data, size, kOle2Signature)) return oleDocumentFilter(hooks, data, size, mimeType, options);
    }

    if (hooks.isMultipartMessage && hooks.makeMultipartMessageFilter && hooks.isMultipartMessage(data, size)) {
        if (cf::DataFilter* f = hooks.makeMultipartMessageFilter(options)) return f;
    }

    // compare() clamps to the string's length, so an empty or short MIME type simply does not
    // match.
    if (mimeType.compare(0, 5, "text/") == 0 && hooks.looksLikeMailMessage && hooks.makeEmailMessageFilter &&
        hooks.looksLikeMailMessage(data, size)) {
        std::string name;
        cf::DataFilter* f;
        if (hooks.isInlineBase64Part && hooks.isInlineBase64Part(data, size, name)) {
            f = hooks.makeEmailMessageFilter(options, name);
        } else {
            // Works on a copy, so the caller's option word stays unchanged; null options count as
            // 0. The added bit makes FilterChainScanProvider::afterBeginNewItem return at once
            // when it is passed on there.
            uint32_t noChecks = (options ? *options : 0) | cf::DataFilter::noItemChecks;
            f = hooks.makeEmailMessageFilter(&noChecks, std::string());
        }
        if (f) return f;
    }

    if (hooks.createTextFilter) {
        if (cf::DataFilter* f = hooks.createTextFilter(data, size, mimeType, options)) return f;
    }

    // Gzip and tar are reached only if the text filter hook is unset or declined the data.
    if (isGzipData(data, size) && hooks.makeGzipFilter) {
        if (cf::DataFilter* f = hooks.makeGzipFilter(options)) return f;
    }

    if (isTarData(data, size) && hooks.makeTarFilter) {
        if (cf::DataFilter* f = hooks.makeTarFilter(options)) return f;
    }

    // The last resort: data of 4 bytes or more always gets a filter.
    return new cf::StringsFilter(options);
}

// Ten bytes are the fixed part of a gzip header. The mask clears bits 1 and 2 of byte 8, so 4
// leaves 0 and passes, while 1 or 8 leaves a bit set and fails.
bool isGzipData(const uint8_t* data, size_t size) {
    return size >= 10 && data[0] == 0x1F && data[1] == 0x8B && data[2] == 0x08 && (data[8] & ~0x06) == 0;
}

bool isTarData(const uint8_t* data, size_t size) {
    // The size test comes first and covers every offset used below, up to 511.
    if (size < 512 || std::memcmp(data + 257, "ustar", 5) != 0) return false;
    bool gnu = data[262] == ' ' && data[263] == ' ' && data[264] == 0;
    bool posix = data[262] == 0 && data[263] == '0' && data[264] == '0';
    if (!gnu && !posix) return false;
    uint64_t stored = 0;
    // Reads octal digits up to the first other byte, so "000644" gives 420. A field without digits
    // gives 0 and cannot match, as the sum is at least 256.
    for (size_t i = 148; i < 156 && data[i] >= '0' && data[i] <= '7'; ++i) stored = stored * 8 + (data[i] - '0');
    // The tar checksum counts its own 8-byte field as blanks: 8 x 32 = 256. The loops below
    // therefore leave out bytes 148 to 155.
    uint64_t sum = 256;
    for (size_t i = 0; i < 148; ++i) sum += data[i];
    for (size_t i = 156; i < 512; ++i) sum += data[i];
    return stored == sum;
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. New entries must be lower case, or isArchiveMimeType will never find them.
const std::set<std::string>& archiveMimeTypes() {
    static const std::set<std::string> types = {
        "application/encrypted-x-7z-compressed",
        "application/vnd.android.package-archive",
        "application/vnd.ms-cab-compressed",
        "application/x-7z-compressed",
        "application/x-ace",
        "application/x-ace-compressed",
        "application/x-alz-compressed",
        "application/x-apple-diskimage",
        "application/x-archive",
        "application/x-arj",
        "application/x-astrotite-afa",
        "application/x-b1",
        "application/x-bzip2",
        "application/x-cfs-compressed",
        "application/x-com.apple.xar-archive",
        "application/x-compress",
        "application/x-cpio",
        "application/x-dar",
        "application/x-dgc-compressed",
        "application/x-freearc",
        "application/x-gca-compressed",
        "application/x-gtar",
        "application/x-gzip",
        "application/x-iso9660-image",
        "application/x-java-archive",
        "application/x-lha",
        "application/x-lharc",
        "application/x-lrzip",
        "application/x-lzh",
        "application/x-lzip",
        "application/x-lzma",
        "application/x-lzop",
        "application/x-lzx",
        "application/x-ms-wim",
        "application/x-rar",
        "application/x-rar-compressed",
        "application/x-sbx",
        "application/x-shar",
        "application/x-snappy-framed",
        "application/x-stuffit",
        "application/x-stuffitx",
        "application/x-tar",
        "application/x-ustar",
        "application/x-xar",
        "application/x-xz",
        "application/x-zoo",
        "application/x-zstd",
        "application/zip",
    };
    return types;
}

bool isArchiveMimeType(const std::string& mimeType) {
    // Folds ASCII letters only, independent of the locale. The lookup is exact: "Application/ZIP"
    // is found, "application/zip; name=a" is not.
    std::string lower = mimeType;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return archiveMimeTypes().count(lower) != 0;
}
