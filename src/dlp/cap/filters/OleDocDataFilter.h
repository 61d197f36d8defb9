#pragma once
// Text of legacy Office documents: Word (and Hangul preview text), Excel,
// PowerPoint and Visio compound files, and RTF.
//
// The filter spools the whole item to an anonymous temporary file during
// `update` (compound files are read by seeking), runs the reader of its
// document kind in the first `finalUpdate` and then hands out, over as many
// calls as needed, first the document properties as metadata text (when the
// option word has scanMetadata; never for RTF), then the document text. An
// item that is not a readable document of its kind yields -1 and no text.

#include <cstdint>
#include <cstdio>
#include <string>

#include "dlp/cap/filters/DataFilter.h"
#include "dlp/cap/filters/FilterHooks.h"

namespace cf {

class OleDocDataFilter : public DataFilter {
public:
    enum Kind : uint32_t { kWord = 0, kRtf = 1, kExcel = 2, kPowerPoint = 3, kVisio = 4 };

    OleDocDataFilter(const uint32_t* options, uint32_t kind);
    ~OleDocDataFilter() override;

    // Appends the block to the spool file and consumes it; -1 when no spool
    // file can be made (the block is consumed) or nothing could be written.
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    // The next piece of metadata text (flagged metadataText) or document
    // text, cut at a UTF-8 character boundary; 0 when all was handed out.
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override;

    uint32_t kind() const { return m_kind; }

private:
    bool process();

    FILE* m_spool = nullptr;
    bool m_spoolFailed = false;
    std::string m_metadata;
    std::string m_text;
    uint64_t m_emitPosition = 0;
    uint32_t m_kind;
    bool m_processed = false;
};

// The factory's maker (FilterHooks::makeOleDocFilter).
DataFilter* makeOleDocDataFilter(OleDocKind kind, const uint32_t* options);

}  // namespace cf
