#include "dlp/cap/filters/MimeMultipartFilter.h"

#include <algorithm>
#include <cstring>

#include "dlp/cap/filters/MailHeaders.h"

namespace cf {

namespace {

const std::string kCrLf = "\r\n";

// The length of the line end (CR LF or LF) that ends s[0, length).
size_t lineEndBefore(const std::string& s, size_t length) {
    if (length == 0 || s[length - 1] != '\n') return 0;
    return length >= 2 && s[length - 2] == '\r' ? 2 : 1;
}

std::string header(const std::string& block, const char* name) {
    return getMailHeader(block.data(), block.data() + block.size(), name);
}

}  // namespace

template <typename MatchEnd>
MultipartMessageFilter::Search MultipartMessageFilter::appendUntil(const uint8_t** pos, size_t avail, size_t overlap,
                                                                   MatchEnd matchEnd, size_t limit) {
    const size_t held = m_buffer.size();
    m_buffer.append(reinterpret_cast<const char*>(*pos), avail);
    // A match may begin in the last `overlap` bytes already searched.
    const size_t patternEnd = matchEnd(held > overlap ? held - overlap : 0);
    if (patternEnd != std::string::npos) {
        *pos += patternEnd - held;
        m_buffer.resize(patternEnd);
        return Search::kFound;
    }
    *pos += avail;
    return m_buffer.size() > limit ? Search::kOverLimit : Search::kNotFound;
}

MultipartMessageFilter::Search MultipartMessageFilter::readUntil(const uint8_t** pos, size_t avail,
                                                                 const std::string& pattern, size_t limit) {
    return appendUntil(
        pos, avail, pattern.size() - 1,
        [&](size_t from) {
            const size_t at = m_buffer.find(pattern, from);
            return at == std::string::npos ? at : at + pattern.size();
        },
        limit);
}

MultipartMessageFilter::Search MultipartMessageFilter::readUntilBlockEnd(const uint8_t** pos, size_t avail,
                                                                         size_t limit) {
    // The longest block end is "\r\n\r\n", whose search starts at its first LF.
    return appendUntil(
        pos, avail, 2,
        [&](size_t from) -> size_t {
            const char* begin = m_buffer.data();
            const char* found = findHeaderBlockEnd(begin + from, begin + m_buffer.size());
            return found ? static_cast<size_t>(found - begin) : std::string::npos;
        },
        limit);
}

MultipartMessageFilter::Follow MultipartMessageFilter::followOfBoundary() const {
    const std::string& b = m_buffer;
    if (b.empty()) return Follow::kMore;
    if (b[0] == '-') return b.size() < 2 ? Follow::kMore : b[1] == '-' ? Follow::kClose : Follow::kNoDelimiter;
    size_t blanks = 0;
    while (blanks < b.size() && (b[blanks] == ' ' || b[blanks] == '\t')) ++blanks;
    if (blanks == b.size()) return blanks > kPaddingLimit ? Follow::kNoDelimiter : Follow::kMore;
    if (b[blanks] == '\n') return Follow::kDelimiter;
    if (b[blanks] != '\r') return Follow::kNoDelimiter;
    if (blanks + 1 == b.size()) return Follow::kMore;
    return b[blanks + 1] == '\n' ? Follow::kDelimiter : Follow::kNoDelimiter;
}

int MultipartMessageFilter::emitBeforeDelimiter(uint8_t* out, size_t outSize) {
    const size_t at = m_buffer.size() - m_boundary.size();
    const size_t length = at - lineEndBefore(m_buffer, at);
    const size_t n = std::min(length, outSize);
    memcpy(out, m_buffer.data(), n);
    m_delimiterPending = n < length;
    if (m_delimiterPending) {
        m_buffer.erase(0, n);
    } else {
        // The part ends here if the bytes after the boundary make it a
        // delimiter; until then the line end and boundary are held back.
        m_heldBoundary.assign(m_buffer, length, std::string::npos);
        m_buffer.clear();
        m_boundaryFoundIn = kPartBody;
        m_state = kAfterBoundary;
    }
    return static_cast<int>(n);
}

int MultipartMessageFilter::emitPartBody(const uint8_t** pos, size_t avail, uint8_t* out, size_t outSize,
                                         ItemInfo& info) {
    if (m_partCalls == 0) {
        setItemName(m_partName);
        info.flags |= ItemInfo::newItem;
        if (isTransferEncoding(m_partEncoding, "base64")) {
            info.flags |= ItemInfo::base64Item;
            m_partEncoding.clear();
        } else if (isTransferEncoding(m_partEncoding, "quoted-printable")) {
            info.flags |= ItemInfo::quotedPrintableItem;
            m_partEncoding.clear();
        }
    }
    ++m_partCalls;
    if (m_delimiterPending) return emitBeforeDelimiter(out, outSize);
    // Held back at the end of the buffer: a boundary and the line end before
    // it may be cut between calls.
    const size_t keep = m_boundary.size() + kCrLf.size();
    const Search search = readUntil(pos, avail, m_boundary, kPartLimit);
    if (search == Search::kOverLimit) {
        m_state = kFailed;
        return -1;
    }
    if (search == Search::kFound) {
        if (beginsLine(m_buffer.size() - m_boundary.size())) return emitBeforeDelimiter(out, outSize);
        // Inside a line: part data.
    }
    if (m_buffer.size() <= keep) return 0;
    const size_t n = std::min(m_buffer.size() - keep, outSize);
    if (n == 0) return 0;
    memcpy(out, m_buffer.data(), n);
    m_atLineStart = m_buffer[n - 1] == '\n';
    m_buffer.erase(0, n);
    return static_cast<int>(n);
}

int MultipartMessageFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize,
                                   ItemInfo& info) {
    const size_t avail = std::min(static_cast<size_t>(end - *pos), outSize);
    switch (m_state) {
        case kMessageHeaders:
            switch (readUntilBlockEnd(pos, avail, kMessageHeaderLimit)) {
                case Search::kNotFound:
                    return 0;
                case Search::kOverLimit:
                    m_state = kFailed;
                    return -1;
                case Search::kFound:
                    break;
            }
            m_boundary = getMailHeaderParameter(header(m_buffer, "Content-Type"), "boundary");
            m_buffer.clear();
            if (m_boundary.empty()) {
                m_state = kNotMultipart;
            } else {
                m_boundary = "--" + m_boundary;
                m_atLineStart = true;
                m_state = kPreamble;
            }
            return 0;

        case kPreamble:
            switch (readUntil(pos, avail, m_boundary, kPreambleLimit)) {
                case Search::kFound:
                    // Inside a line the search goes on past it.
                    if (!beginsLine(m_buffer.size() - m_boundary.size())) return 0;
                    m_buffer.clear();
                    m_boundaryFoundIn = kPreamble;
                    m_state = kAfterBoundary;
                    return 0;
                case Search::kOverLimit:
                    m_state = kFailed;
                    return -1;
                case Search::kNotFound:
                    return 0;
            }
            return 0;

        case kAfterBoundary: {
            // Blanks and a line end (LF or CR LF) open a part, "--" closes
            // the body; the bytes after the boundary come one at a time.
            switch (followOfBoundary()) {
                case Follow::kMore: {
                    const size_t n = std::min(avail, size_t{1});
                    m_buffer.append(reinterpret_cast<const char*>(*pos), n);
                    *pos += n;
                    return 0;
                }
                case Follow::kDelimiter:
                    m_buffer.clear();
                    m_heldBoundary.clear();
                    m_state = kPartStart;
                    return 0;
                case Follow::kClose:
                    if (end - *pos >= 2 && (*pos)[0] == '\r' && (*pos)[1] == '\n')
                        *pos += 2;
                    else if (end - *pos >= 1 && (*pos)[0] == '\n')
                        *pos += 1;
                    m_buffer.clear();
                    m_heldBoundary.clear();
                    m_partCalls = 0;
                    m_state = kEpilogue;
                    return 0;
                case Follow::kNoDelimiter:
                    // Not a delimiter after all: the boundary and what came
                    // after it go on as preamble or part data.
                    m_buffer.insert(0, m_heldBoundary);
                    m_heldBoundary.clear();
                    m_atLineStart = false;
                    m_state = m_boundaryFoundIn;
                    return 0;
            }
            return 0;
        }

        case kPartStart:
            if ((avail >= 2 && (*pos)[0] == '\r' && (*pos)[1] == '\n') || (avail >= 1 && (*pos)[0] == '\n')) {
                *pos += (*pos)[0] == '\r' ? 2 : 1;
                m_partName.clear();
                m_partEncoding.clear();
                m_partCalls = 0;
                m_atLineStart = true;
                m_state = kPartBody;
            } else {
                m_state = kPartHeaders;
            }
            return 0;

        case kPartHeaders: {
            switch (readUntilBlockEnd(pos, avail, kPartHeaderLimit)) {
                case Search::kOverLimit:
                    m_state = kFailed;
                    return -1;
                case Search::kNotFound:
                    return 0;
                case Search::kFound:
                    break;
            }
            const std::string disposition = header(m_buffer, "Content-Disposition");
            m_partName.clear();
            if (!disposition.empty()) {
                m_partName = getMailHeaderParameter(disposition, "filename");
                if (m_partName.empty()) m_partName = getMailHeaderParameter(disposition, "name");
            }
            m_partEncoding = header(m_buffer, "Content-Transfer-Encoding");
            m_partCalls = 0;
            m_atLineStart = true;
            if (isMultipartMessage(reinterpret_cast<const uint8_t*>(m_buffer.data()), m_buffer.size())) {
                m_state = kNestedMultipart;
            } else {
                m_buffer.clear();
                m_state = kPartBody;
            }
            return 0;
        }

        case kNestedMultipart: {
            const size_t n = std::min(m_buffer.size(), outSize);
            memcpy(out, m_buffer.data(), n);
            if (m_partCalls == 0) {
                setItemName(m_partName);
                info.flags |= ItemInfo::newItem;
                m_partCalls = 1;
            }
            if (n == m_buffer.size()) {
                m_buffer.clear();
                m_state = kPartBody;
            } else {
                m_buffer.erase(0, n);
            }
            return static_cast<int>(n);
        }

        case kPartBody:
            return emitPartBody(pos, avail, out, outSize, info);

        case kEpilogue:
        case kNotMultipart: {
            memcpy(out, *pos, avail);
            *pos += avail;
            if (m_partCalls == 0) {
                m_partCalls = 1;
                setItemName(nullptr, 0);
                info.flags |= ItemInfo::newItem;
            }
            return static_cast<int>(avail);
        }

        case kFailed:
        default:
            *pos += avail;
            return -1;
    }
}

int MultipartMessageFilter::finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) {
    if (m_state == kPartBody && m_delimiterPending) return emitBeforeDelimiter(out, outSize);
    if (m_state == kPartBody && !m_buffer.empty()) {
        const size_t n = std::min(m_buffer.size(), outSize);
        memcpy(out, m_buffer.data(), n);
        m_buffer.erase(0, n);
        return static_cast<int>(n);
    }
    m_state = kMessageHeaders;
    m_buffer.clear();
    m_boundary.clear();
    m_partName.clear();
    m_partEncoding.clear();
    m_partCalls = 0;
    m_atLineStart = true;
    m_boundaryFoundIn = kPreamble;
    m_heldBoundary.clear();
    m_delimiterPending = false;
    return 0;
}

DataFilter* makeMultipartMessageFilter(const uint32_t* options) {
    return new MultipartMessageFilter(options);
}

}  // namespace cf
