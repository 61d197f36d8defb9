#include "dlp/cap/filters/GzipFilter.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace cf {

GzipFilter::GzipFilter(const uint32_t* options) : DataFilter(options) {
    memset(&m_stream, 0, sizeof(m_stream));
    memset(&m_header, 0, sizeof(m_header));
    memset(m_name, 0, sizeof(m_name));
    memset(m_comment, 0, sizeof(m_comment));
    if (inflateInit2(&m_stream, 31) == Z_OK) {
        m_streamOpen = true;
        startMember();
    }
}

GzipFilter::~GzipFilter() {
    endStream();
}

void GzipFilter::startMember() {
    // The header's CRC and the trailer's CRC and length are not checked: the
    // programs that print or open the file (libcups, zcat) read the content
    // whatever those fields say, so the scan reads it too.
    inflateValidate(&m_stream, 0);
    m_header.name = m_name;
    m_header.name_max = kHeaderFieldSize - 1;
    m_header.comment = m_comment;
    m_header.comm_max = kHeaderFieldSize - 1;
    m_header.extra = Z_NULL;
    inflateGetHeader(&m_stream, &m_header);
}

void GzipFilter::endStream() {
    if (m_streamOpen) inflateEnd(&m_stream);
    m_streamOpen = false;
}

int GzipFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) {
    if (m_trailing) {
        *pos = end;
        return 0;
    }
    if (!m_streamOpen) {
        *pos = end;
        return -1;
    }
    if (m_betweenMembers) {
        m_betweenMembers = false;
        if (**pos != 0x1f) {
            m_trailing = true;
            *pos = end;
            return 0;
        }
    }
    const size_t avail = std::min(static_cast<size_t>(end - *pos), static_cast<size_t>(UINT_MAX));
    m_stream.next_in = const_cast<Bytef*>(*pos);
    m_stream.avail_in = static_cast<uInt>(avail);
    m_stream.next_out = out;
    m_stream.avail_out = static_cast<uInt>(std::min(outSize, static_cast<size_t>(UINT_MAX)));
    const int rc = inflate(&m_stream, Z_NO_FLUSH);
    const size_t consumed = avail - m_stream.avail_in;
    const int produced = static_cast<int>(m_stream.next_out - out);
    // The item begins with its first bytes, so that it is typed from them.
    if (!m_started && produced > 0) {
        m_started = true;
        setItemName(nullptr, 0);
        info.flags |= ItemInfo::newItem;
    }
    if (rc == Z_OK) {
        *pos += consumed;
        return produced;
    }
    if (rc == Z_STREAM_END) {
        *pos += consumed;
        inflateReset(&m_stream);
        startMember();
        m_betweenMembers = true;
        return produced;
    }
    // What was inflated before the error goes on; the next call fails.
    *pos = end;
    endStream();
    return produced > 0 ? produced : -1;
}

int GzipFilter::finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) {
    // A failed stream still delivers the header fields it read, then fails.
    const int end = m_streamOpen ? 0 : -1;
    if (!(m_options & scanMetadata)) return end;
    if (m_name[0]) {
        m_metadata += "name = ";
        m_metadata += reinterpret_cast<const char*>(m_name);
        m_metadata += '\n';
        m_name[0] = 0;
    }
    if (m_comment[0]) {
        m_metadata += "comment = ";
        m_metadata += reinterpret_cast<const char*>(m_comment);
        m_metadata += '\n';
        m_comment[0] = 0;
    }
    const size_t n = std::min(m_metadata.size() - m_delivered, outSize);
    if (n == 0) return end;
    memcpy(out, m_metadata.data() + m_delivered, n);
    m_delivered += n;
    info.flags |= ItemInfo::metadataText;
    return static_cast<int>(n);
}

DataFilter* makeGzipFilter(const uint32_t* options) {
    return new GzipFilter(options);
}

}  // namespace cf
