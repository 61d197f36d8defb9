#include "dlp/cap/filters/MailMessageFilter.h"

#include <algorithm>
#include <cstring>

#include "dlp/cap/filters/MailHeaders.h"

namespace cf {

namespace {
constexpr size_t kHeaderSniffSize = 8000;
}

EmailMessageFilter::EmailMessageFilter(const uint32_t* options, const std::string& attachmentName)
    : DataFilter(options), m_attachmentName(attachmentName) {}

int EmailMessageFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) {
    if (!m_attachmentName.empty()) setItemName(m_attachmentName);
    if (!m_headersDone) {
        const char* begin = reinterpret_cast<const char*>(*pos);
        const char* stop = reinterpret_cast<const char*>(end);
        const char* sniffEnd = begin + std::min(static_cast<size_t>(stop - begin), kHeaderSniffSize);
        const std::string encoding = getMailHeader(begin, sniffEnd, "Content-Transfer-Encoding");
        if (isTransferEncoding(encoding, "base64")) {
            info.flags |= ItemInfo::newItem | ItemInfo::base64Item;
        } else if (isTransferEncoding(encoding, "quoted-printable")) {
            info.flags |= ItemInfo::newItem | ItemInfo::quotedPrintableItem;
        }
        if (const char* blockEnd = findHeaderBlockEnd(begin, stop)) {
            *pos = reinterpret_cast<const uint8_t*>(blockEnd);
            info.flags |= ItemInfo::newItem;
            m_headersDone = true;
        }
    }
    const size_t n = std::min(static_cast<size_t>(end - *pos), outSize);
    memcpy(out, *pos, n);
    *pos += n;
    return static_cast<int>(n);
}

DataFilter* makeEmailMessageFilter(const uint32_t* options, const std::string& attachmentName) {
    return new EmailMessageFilter(options, attachmentName);
}

}  // namespace cf
