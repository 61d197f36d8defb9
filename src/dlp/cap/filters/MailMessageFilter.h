#pragma once
// cf::EmailMessageFilter passes the body of a single-part mail message on as
// one item (named after the inline attachment, or unnamed). The message's
// header block is never emitted; a base64 or quoted-printable body is flagged
// so that filter selection puts its decoder in front of it.

#include <string>

#include "dlp/cap/filters/DataFilter.h"

namespace cf {

class EmailMessageFilter : public DataFilter {
public:
    EmailMessageFilter(const uint32_t* options, const std::string& attachmentName);
    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override { return 0; }

private:
    bool m_headersDone = false;
    std::string m_attachmentName;
};

// Filter maker for filter selection (new filter owned by the caller).
DataFilter* makeEmailMessageFilter(const uint32_t* options, const std::string& attachmentName);

}  // namespace cf
