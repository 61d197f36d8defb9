#pragma once
// cf::GzipFilter decompresses gzip data (zlib, gzip wrapper only) and
// announces it, with its first decompressed bytes, as one item with an empty
// name, so it keeps the path of the compressed item. Concatenated members
// continue the same item. With scanMetadata on, the header's file name and
// comment are delivered at the end as metadata text ("name = ...",
// "comment = ..."). The output counts against the chain's extraction cap
// like any filter output.

#include <zlib.h>

#include <string>

#include "dlp/cap/filters/DataFilter.h"

namespace cf {

class GzipFilter : public DataFilter {
public:
    static constexpr size_t kHeaderFieldSize = 512;

    explicit GzipFilter(const uint32_t* options);
    ~GzipFilter() override;

    // Inflates as much as fits. The header CRC and the trailer's CRC and
    // length are not checked. A zlib error fails every later call (the final
    // one after the header fields) and this one unless it inflated bytes
    // before the error, which it returns. Bytes after a complete member that
    // do not begin another member are ignored (trailing padding).
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override;

private:
    // Unchecked fields, and the header record registered, for the next member.
    void startMember();
    void endStream();

    z_stream m_stream;
    gz_header m_header;
    Bytef m_name[kHeaderFieldSize];
    Bytef m_comment[kHeaderFieldSize];
    bool m_streamOpen = false;
    bool m_started = false;         // the item has been announced
    bool m_betweenMembers = false;  // a member ended; the next byte starts another or is padding
    bool m_trailing = false;        // padding after the last member: swallowed
    std::string m_metadata;
    size_t m_delivered = 0;
};

// Filter maker for filter selection (new filter owned by the caller).
DataFilter* makeGzipFilter(const uint32_t* options);

}  // namespace cf
