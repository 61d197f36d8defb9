#pragma once
// The scan provider of file scans: connects a FilterChain to the content scan
// of a cf::ScanContext. Item names and text go to the scanner's text and name
// scans, each item's first bytes to the file-property check, each item to the
// file-type policy check. Results: 1 when a threat was found and the context
// does not ask for all threats to be reported, else 0. Content a filter left
// out undecided marks the context undecided (ScanContext::undecided).
//
// Every nested item gets a type before its filter is chosen: the scanner's
// property check types it; when that check left no type (it stopped early or
// does not type), the item is typed here like a file of the item's name.

#include <string>
#include <vector>

#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/ScanProviderInterface.h"

class FileMagic;

namespace cf {

class ScanContext;
class ContentScannerInterface;

class FilterChainScanProvider : public ScanProviderInterface {
public:
    // None is owned. Reads "source_code_detection" (default 0) from the
    // scanner's services, when there are any. `magic` types the items the
    // scanner left untyped (null: FileMagic::instance()).
    FilterChainScanProvider(ScanContext& context, ContentScannerInterface& scanner, FileMagic* magic = nullptr);
    ~FilterChainScanProvider() override;

    int32_t onNewItemName(FilterChain& chain) override;
    int32_t getNewItemMimeType(const uint8_t* data, size_t size, FilterChain& chain, std::string& mimeType,
                               uint32_t checks) override;
    int32_t afterBeginNewItem(FilterChain& chain, uint32_t options) override;
    int32_t onText(const char* text, size_t size, FilterChain& chain, bool final, uint32_t level) override;
    int32_t onMetadataText(const char* text, size_t size, FilterChain& chain) override;
    uint64_t getDepthAndFlags() override;
    // Marks the context undecided.
    void onUndecidedContent(FilterChain& chain) override;

    // True when the text must not be scanned; the base never vetoes.
    virtual bool vetoText(const char* text, size_t size, FilterChain& chain);

    bool skipItemText() const { return m_skipItemText; }
    bool sourceCodeDetection() const { return m_sourceCodeDetection; }
    bool skipTypeCheck() const { return m_skipTypeCheck; }

protected:
    int32_t stopResult(int r) const;
    // True when an archive type is among the types of the input and of the
    // items enclosing the item announced by the filter at `level`.
    bool insideArchive(uint32_t level) const;
    // Types the item's first bytes into the context's MIME type and, when the
    // document type is unset or an archive's, its document MIME type.
    void typeItem(const uint8_t* data, size_t size);

    ScanContext& m_context;
    ContentScannerInterface& m_scanner;
    FileMagic* m_magic;
    bool m_skipItemText = false;
    bool m_sourceCodeDetection = false;
    bool m_skipTypeCheck = false;

    // MIME types of the scan's input and of the items announced per level,
    // and whether a re-typing of document text is under way.
    std::string m_rootMimeType;
    std::vector<std::string> m_levelTypes;
    bool m_retyping = false;
};

}  // namespace cf
