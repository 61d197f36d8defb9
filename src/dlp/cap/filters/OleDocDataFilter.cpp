#include "dlp/cap/filters/OleDocDataFilter.h"

#include <cerrno>
#include <cstring>
#include <exception>

#include "dlp/cap/filters/OleDocument.h"
#include "util/Logger.h"

namespace cf {

OleDocDataFilter::OleDocDataFilter(const uint32_t* options, uint32_t kind) : DataFilter(options), m_kind(kind) {}

OleDocDataFilter::~OleDocDataFilter() {
    if (m_spool) std::fclose(m_spool);
}

int OleDocDataFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) {
    if (*pos >= end) return 0;
    if (m_processed) {
        *pos = end;
        return 0;
    }
    if (!m_spool && !m_spoolFailed) {
        m_spool = std::tmpfile();
        if (!m_spool) {
            m_spoolFailed = true;
            KVX_LOG_ERROR("failed to create a temporary file for an OLE document, errno: %d", errno);
        }
    }
    if (!m_spool) {
        *pos = end;
        return -1;
    }
    const size_t written = std::fwrite(*pos, 1, static_cast<size_t>(end - *pos), m_spool);
    if (written == 0) return -1;
    *pos += written;
    return 0;
}

bool OleDocDataFilter::process() {
    if (std::fflush(m_spool) != 0) return false;
    std::rewind(m_spool);
    std::string* metadata = (m_options & scanMetadata) && m_kind != kRtf ? &m_metadata : nullptr;
    try {
        switch (m_kind) {
            case kWord:
                return catdoc::extract_word_text(m_spool, m_text, metadata);
            case kRtf:
                return catdoc::process_rtf(m_spool, m_text);
            case kExcel:
                return catdoc::extract_excel_text(m_spool, m_text, metadata);
            case kPowerPoint:
                return catdoc::extract_powerpoint_text(m_spool, m_text, metadata);
            case kVisio:
                return catdoc::extract_visio_text(m_spool, m_text, metadata);
            default:
                return false;
        }
    } catch (const std::exception& e) {
        KVX_LOG_WARN("OLE document reading failed: %s", e.what());
        return false;
    }
}

int OleDocDataFilter::finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) {
    if (!m_spool) return 0;
    if (!m_processed) {
        m_processed = true;
        if (!process()) {
            std::fclose(m_spool);
            m_spool = nullptr;
            m_metadata.clear();
            m_text.clear();
            return -1;
        }
        m_emitPosition = 0;
    }
    if (!m_metadata.empty()) {
        const size_t left = m_metadata.size() - m_emitPosition;
        const size_t n = left < outSize ? left : outSize;
        std::memcpy(out, m_metadata.data() + m_emitPosition, n);
        m_emitPosition += n;
        if (m_emitPosition >= m_metadata.size()) {
            m_metadata.clear();
            m_emitPosition = 0;
        }
        info.flags |= ItemInfo::metadataText;
        return static_cast<int>(n);
    }
    if (m_emitPosition < m_text.size()) {
        const size_t left = m_text.size() - m_emitPosition;
        size_t n = left < outSize ? left : outSize;
        if (n < left) {
            // Do not split a UTF-8 character between two pieces.
            size_t cut = n;
            while (cut > 0 && (static_cast<unsigned char>(m_text[m_emitPosition + cut]) & 0xC0) == 0x80) --cut;
            if (cut > 0) n = cut;
        }
        std::memcpy(out, m_text.data() + m_emitPosition, n);
        m_emitPosition += n;
        return static_cast<int>(n);
    }
    std::fclose(m_spool);
    m_spool = nullptr;
    m_text.clear();
    m_text.shrink_to_fit();
    return 0;
}

DataFilter* makeOleDocDataFilter(OleDocKind kind, const uint32_t* options) {
    return new OleDocDataFilter(options, static_cast<uint32_t>(kind));
}

}  // namespace cf
