/*
 * Connects the filter chain's events to the content scanner and keeps the state of the scan in the
 * shared ScanContext. For an item, onNewItemName sets zipItemName, getNewItemMimeType types the
 * item under that name and sets the skip flags, and afterBeginNewItem uses type and flags for the
 * file-type policy check; onText then obeys m_skipItemText. The steps have to come in this order,
 * since each reads what an earlier one left in the context or the members. getDepthAndFlags begins
 * a scan and drops the types recorded for the previous one.
 */
#include "dlp/cap/filters/FilterChainScanProvider.h"

#include <json/json.h>

#include <memory>
#include <sstream>

#include "dlp/cap/core/ContentScannerInterface.h"
#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/scanner/ScanContext.h"
#include "dlp/cap/core/TextMatch.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/filters/FilterFactory.h"
#include "dlp/cap/filters/FilterHooks.h"
#include "util/Logger.h"
#include "util/NestingGuard.h"

namespace cf {

namespace {

// A whole JSON object or array, as a JSON text body is.
bool parsesAsJson(const uint8_t* data, size_t size) {
    // Comes before the parse, so that input the guard turns down never reaches the recursive
    // reader.
    if (!nesting::jsonNestingAllowed(reinterpret_cast<const char*>(data), size, "Extracted JSON")) return false;
    Json::CharReaderBuilder builder;
    // Strict mode accepts only an object or array as the root and fails on trailing text, so a
    // bare number is not JSON here. Its rejection of duplicate keys is lifted below: {"a":1,"a":2}
    // still parses.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["rejectDupKeys"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    const char* begin = reinterpret_cast<const char*>(data);
    try {
        return reader->parse(begin, begin + size, &root, &errors);
    } catch (const std::exception&) {
        return false;  // nesting deeper than the reader's stack limit
    }
}

// Compares the outermost bytes without trimming: "{}" passes, "{}" followed by a newline does not,
// and neither does a lone "{", which would have to be both brackets at once.
bool bracketed(const uint8_t* data, size_t size, char open, char close) {
    return size > 0 && data[0] == static_cast<uint8_t>(open) && data[size - 1] == static_cast<uint8_t>(close);
}

}  // namespace

FilterChainScanProvider::FilterChainScanProvider(ScanContext& context, ContentScannerInterface& scanner,
                                                 FileMagic* magic)
    : m_context(context), m_scanner(scanner), m_magic(magic) {
    if (DlpAppServicesInterface* services = m_scanner.services())
        m_sourceCodeDetection = services->getOptionInt("source_code_detection", 0) == 1;
}

FilterChainScanProvider::~FilterChainScanProvider() = default;

// Only 1 counts as a threat; any other scanner result becomes 0 and lets the scan go on. Even 1
// becomes 0 when all threats are to be reported.
int32_t FilterChainScanProvider::stopResult(int r) const {
    if (r == 1) return m_context.reportAllSensitiveInfo ? 0 : 1;
    return 0;
}

uint64_t FilterChainScanProvider::getDepthAndFlags() {
    // A new scan begins: its input carries the context's current type.
    m_rootMimeType = m_context.getMimeType();
    // Entries are written per level and never removed during a scan, so without this the archive
    // types of an earlier input could make insideArchive answer true.
    m_levelTypes.clear();

    const uint32_t metadata = m_scanner.isMetadataScanEnabled() ? DataFilter::scanMetadata : 0;
    uint32_t depth;
    uint32_t flags;
    if (m_context.op == kOpNetdlp) {
        depth = 8;
        flags = metadata | DataFilter::fileScanBit;
    } else {
        int level = m_scanner.getMaxRecursionLevel();
        // An unset or negative level gives 5 and larger ones are cut to 8: 0 gives 5, 3 stays 3,
        // 12 gives 8. Network scans above ignore the configured level.
        depth = level <= 0 ? 5 : level > 8 ? 8 : static_cast<uint32_t>(level);
        flags = metadata | DataFilter::fileScanBit | (m_context.op == kOpDataAtRest ? DataFilter::dataAtRest : 0);
    }
    flags &= 0xF;
    // Depth sits in the low 32 bits and flags in the high 32: depth 5 with flags 3 is 0x300000005.
    return static_cast<uint64_t>(depth) + (static_cast<uint64_t>(flags) << 32);
}

int32_t FilterChainScanProvider::onNewItemName(FilterChain& chain) {
    m_context.zipItemName = chain.itemPath("//");
    return stopResult(m_scanner.scanFileName(m_context.zipItemName, m_context));
}

void FilterChainScanProvider::typeItem(const uint8_t* data, size_t size) {
    FileMagic& magic = m_magic ? *m_magic : FileMagic::instance();
    std::string type;
    magic.item(data, size, m_context.zipItemName.empty() ? m_context.fileName : m_context.zipItemName, type);
    if (type.empty()) return;
    m_context.setMimeType(type);
    // As for a file: an item of an archive is its own document.
    const std::string& docMime = m_context.getDocumentMimeType();
    // With an application/zip input, an application/msword item takes over as the document. The
    // XML parts inside it leave that type alone, because it is no archive type, and onText can
    // still tell which document a part belongs to.
    if (docMime.empty() || isArchiveMimeType(docMime)) m_context.setDocumentMimeType(type);
}

bool FilterChainScanProvider::insideArchive(uint32_t level) const {
    if (isArchiveMimeType(m_rootMimeType)) return true;
    // Entry l is the type of the item announced by the filter at level l, so the item announced at
    // `level` itself is left out. For a tar inside a zip, a file of the tar is announced at level
    // 1: the root type (zip) and entry 0 (tar) are looked at.
    for (uint32_t l = 0; l < level && l < m_levelTypes.size(); ++l)
        if (isArchiveMimeType(m_levelTypes[l])) return true;
    return false;
}

int32_t FilterChainScanProvider::getNewItemMimeType(const uint8_t* data, size_t size, FilterChain& chain,
                                                    std::string& mimeType, uint32_t checks) {
    const uint32_t level = chain.currentLevel();
    // The key covers size, level and path, so zipItemName must already be set for this item by
    // onNewItemName.
    const uint64_t key = FilterChain::itemKey(size, level, m_context.zipItemName);
    for (const ItemFileName& entry : m_context.itemFileNames) {
        if (entry.itemKey == key && !entry.fileName.empty()) {
            KVX_LOG_DEBUG("Replacing file name with '%s'", entry.fileName.c_str());
            m_context.fileName = entry.fileName;
            // The document type belonged to the old file name; once empty, typeItem can set it
            // anew.
            m_context.clearDocumentMimeType();
            break;
        }
    }

    // The type of the previous item must not stand for this one.
    m_context.clearMimeType();
    int r = m_scanner.checkFileProperties(data, size, m_context, checks) ? 1 : 0;
    if (m_context.getMimeType().empty() && data && size > 0) typeItem(data, size);
    mimeType = m_context.getMimeType();
    // While onText re-types document text, the entry must keep the type of the item itself,
    // because insideArchive reads it for items nested below.
    if (!m_retyping) {
        if (m_levelTypes.size() <= level) m_levelTypes.resize(level + 1);
        m_levelTypes[level] = mimeType;
    }

    m_skipTypeCheck = false;
    m_skipItemText = m_context.skipScan ? true : !m_scanner.shouldScanMimeType(mimeType);

    // A request body captured as text is not a file of its own, so the policy check is skipped for
    // it. Inside an archive the same bytes are a real file and stay subject to the check.
    if (m_context.op == kOpNetdlpDpi && startsWith(mimeType, "text/") && !insideArchive(level)) {
        bool qualifies;
        // The cheap bracket test decides which check runs: bracketed data that does not parse as
        // JSON is not tried as multipart.
        if (bracketed(data, size, '{', '}') || bracketed(data, size, '[', ']'))
            qualifies = parsesAsJson(data, size);
        else
            qualifies = filterHooks().isMultipartMessage && filterHooks().isMultipartMessage(data, size);
        if (qualifies) {
            m_skipTypeCheck = true;
            KVX_LOG_DEBUG("Skipping file type check for JSON or multipart part transferred through DPI");
        }
    }
    return stopResult(r);
}

int32_t FilterChainScanProvider::afterBeginNewItem(FilterChain& chain, uint32_t options) {
    if (options & DataFilter::noItemChecks) return 0;
    if (m_context.skipScan) return 0;

    // Joins with '*' and keeps what follows the last one, so "a.zip*dir/b.doc" gives "dir/b.doc".
    // Slashes inside an item's own name survive.
    std::string name = chain.itemPath("*");
    size_t star = name.rfind('*');
    if (star != std::string::npos) name.erase(0, star + 1);

    const FilterHooks& hooks = filterHooks();
    const std::string& mime = m_context.getMimeType();
    const std::string& docMime = m_context.getDocumentMimeType();
    if ((hooks.isPowerPointEmbeddedObject && hooks.isPowerPointEmbeddedObject(name, mime, docMime)) ||
        (hooks.isOpenDocumentUnscannedPart && hooks.isOpenDocumentUnscannedPart(name, mime, docMime)))
        m_skipItemText = true;
    // Parts of an office package are not judged as files of their own, so this returns before the
    // policy check. The text of a part is still scanned unless the test above has set
    // m_skipItemText.
    if ((hooks.isOfficeOpenXmlPackagePart && hooks.isOfficeOpenXmlPackagePart(name, mime, docMime)) ||
        (hooks.isOpenDocumentPackagePart && hooks.isOpenDocumentPackagePart(name, mime, docMime)))
        return 0;

    const bool hasRequestText = m_context.netdlpRequestText && !m_context.netdlpRequestText->empty();
    if (hasRequestText && chain.itemPath("//").empty()) {
        KVX_LOG_DEBUG("Skipping file type check for email content file without filename");
        m_skipTypeCheck = true;
    }
    if (m_context.op == kOpNetdlp && hasRequestText && mime == "text/css") {
        KVX_LOG_DEBUG(
            "Skipping text/css file type check for email content, it can generate false positive when "
            "css is selected on server side");
        m_skipTypeCheck = true;
    }
    if (startsWith(name, "item_meta") && mime == "text/plain" && !insideArchive(chain.currentLevel())) {
        KVX_LOG_DEBUG("Skipping file type check for item '%s'", name.c_str());
        m_skipTypeCheck = true;
        return 0;
    }
    if (!m_skipTypeCheck) {
        // Called with empty text, the hook lets a subclass exempt the whole item from the policy
        // check before any text exists.
        m_skipTypeCheck = vetoText("", 0, chain);
        if (m_skipTypeCheck) return 0;
        // Any non-zero policy result counts here, unlike in stopResult, where only 1 does.
        if (m_scanner.checkFileTypePolicies(m_context) != 0) return m_context.reportAllSensitiveInfo ? 0 : 1;
    }
    return 0;
}

int32_t FilterChainScanProvider::onText(const char* text, size_t size, FilterChain& chain, bool, uint32_t) {
    if (size == 0 || m_skipItemText) return 0;
    if (vetoText(text, size, chain)) return 0;
    int r = m_scanner.scanTextBuffer(text, size, m_context);
    if (r == 1 && !m_context.reportAllSensitiveInfo) return 1;
    if (!m_sourceCodeDetection) return 0;

    const std::string& docMime = m_context.getDocumentMimeType();
    const std::string& item = m_context.zipItemName;
    // Only the main text of a document qualifies. For office formats that is the body part of a
    // package, or an empty item path, where the document itself is the input.
    bool qualifies =
        docMime == "application/pdf" || docMime == "text/rtf" ||
        (docMime == "application/vnd.oasis.opendocument.text" && endsWith(item, "content.xml")) ||
        (docMime == "application/msword" && (endsWith(item, "word/document.xml") || item.empty())) ||
        (docMime == "application/vnd.ms-powerpoint" && (contains(item, "ppt/slides/slide") || item.empty())) ||
        (docMime == "application/vnd.ms-excel" && (contains(item, "xl/worksheets/sheet") || item.empty()));
    if (!qualifies) return 0;
    // Re-typing is done once per provider, on the first qualifying text. Paths that begin with
    // "ppt/slides/slide" leave the flag set, so further slides get their turn.
    if (!startsWith(item, "ppt/slides/slide")) m_sourceCodeDetection = false;

    const std::string keptName = m_context.zipItemName;
    const std::string keptMime = m_context.getMimeType();
    // The type is also looked up by name, and ".xml" would speak for the container part instead of
    // its text: "word/document.xml" becomes "word/document".
    if (keptName.size() > 4 && endsWith(keptName, ".xml")) m_context.zipItemName.resize(keptName.size() - 4);
    std::string scratch;
    m_retyping = true;
    r = getNewItemMimeType(reinterpret_cast<const uint8_t*>(text), size, chain, scratch, kCheckDocumentTyping);
    m_retyping = false;
    // On 0 the context must describe the real item again, as later text blocks read both values.
    // On a stop the name and type of the re-typed text stay.
    if (r == 0) {
        m_context.zipItemName = keptName;
        m_context.setMimeType(keptMime);
    }
    return r;
}

int32_t FilterChainScanProvider::onMetadataText(const char* text, size_t size, FilterChain&) {
    if (m_skipItemText) return 0;
    // The flag must be set only around this call, or ordinary text scanned later would pass for
    // metadata.
    m_context.scanningMetadata = true;
    int r = m_scanner.scanTextBuffer(text, size, m_context);
    m_context.scanningMetadata = false;
    return stopResult(r);
}

void FilterChainScanProvider::onUndecidedContent(FilterChain&) {
    m_context.undecided = true;
}

// Extension point: onText asks it for each block that is due to be scanned, afterBeginNewItem once
// per item that reaches the policy check.
bool FilterChainScanProvider::vetoText(const char*, size_t, FilterChain&) {
    return false;
}

}  // namespace cf
