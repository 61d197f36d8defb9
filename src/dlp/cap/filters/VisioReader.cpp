#include "dlp/cap/filters/VisioReader.h"

#include <librevenge-stream/RVNGStream.h>
#include <librevenge/librevenge.h>
#include <libvisio/libvisio.h>

#include <cstring>
#include <exception>

namespace catdoc {

namespace {

const char kVisioStreamName[] = "VisioDocument";

// A read-only stream over bytes held by the caller. As a container it holds
// one sub-stream, "VisioDocument", with the same bytes.
class MemoryInputStream : public librevenge::RVNGInputStream {
public:
    MemoryInputStream(const uint8_t* data, size_t size, bool container)
        : m_data(data), m_size(size), m_container(container) {}

    bool isStructured() override { return m_container; }
    unsigned subStreamCount() override { return m_container ? 1 : 0; }
    const char* subStreamName(unsigned id) override { return m_container && id == 0 ? kVisioStreamName : nullptr; }
    bool existsSubStream(const char* name) override {
        return m_container && name && std::strcmp(name, kVisioStreamName) == 0;
    }
    librevenge::RVNGInputStream* getSubStreamByName(const char* name) override {
        return existsSubStream(name) ? new MemoryInputStream(m_data, m_size, false) : nullptr;
    }
    librevenge::RVNGInputStream* getSubStreamById(unsigned id) override {
        return m_container && id == 0 ? new MemoryInputStream(m_data, m_size, false) : nullptr;
    }

    const unsigned char* read(unsigned long numBytes, unsigned long& numBytesRead) override {
        numBytesRead = 0;
        if (numBytes == 0 || m_pos >= m_size) return nullptr;
        const size_t n = numBytes < m_size - m_pos ? numBytes : m_size - m_pos;
        const unsigned char* p = m_data + m_pos;
        m_pos += n;
        numBytesRead = n;
        return p;
    }
    int seek(long offset, librevenge::RVNG_SEEK_TYPE seekType) override {
        long base = 0;
        if (seekType == librevenge::RVNG_SEEK_CUR) base = static_cast<long>(m_pos);
        if (seekType == librevenge::RVNG_SEEK_END) base = static_cast<long>(m_size);
        long target;
        if (__builtin_add_overflow(base, offset, &target)) return -1;
        if (target < 0) {
            m_pos = 0;
            return -1;
        }
        if (static_cast<unsigned long>(target) > m_size) {
            m_pos = m_size;
            return -1;
        }
        m_pos = static_cast<size_t>(target);
        return 0;
    }
    long tell() override { return static_cast<long>(m_pos); }
    bool isEnd() override { return m_pos >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    bool m_container;
    size_t m_pos = 0;
};

// Collects the text of each page.
class PageTextCollector : public librevenge::RVNGDrawingInterface {
public:
    explicit PageTextCollector(std::vector<std::string>& pages) : m_pages(pages) {}

    void startPage(const librevenge::RVNGPropertyList&) override { m_pages.emplace_back(); }
    void insertText(const librevenge::RVNGString& text) override { append(text.cstr()); }
    void insertTab() override { append("\t"); }
    void insertSpace() override { append(" "); }
    void insertLineBreak() override { append("\n"); }
    void closeParagraph() override { append("\n"); }
    void closeTableCell() override { append("\t"); }
    void closeTableRow() override { append("\n"); }

    void startDocument(const librevenge::RVNGPropertyList&) override {}
    void endDocument() override {}
    void setDocumentMetaData(const librevenge::RVNGPropertyList&) override {}
    void defineEmbeddedFont(const librevenge::RVNGPropertyList&) override {}
    void endPage() override {}
    void startMasterPage(const librevenge::RVNGPropertyList&) override {}
    void endMasterPage() override {}
    void setStyle(const librevenge::RVNGPropertyList&) override {}
    void startLayer(const librevenge::RVNGPropertyList&) override {}
    void endLayer() override {}
    void startEmbeddedGraphics(const librevenge::RVNGPropertyList&) override {}
    void endEmbeddedGraphics() override {}
    void openGroup(const librevenge::RVNGPropertyList&) override {}
    void closeGroup() override {}
    void drawRectangle(const librevenge::RVNGPropertyList&) override {}
    void drawEllipse(const librevenge::RVNGPropertyList&) override {}
    void drawPolygon(const librevenge::RVNGPropertyList&) override {}
    void drawPolyline(const librevenge::RVNGPropertyList&) override {}
    void drawPath(const librevenge::RVNGPropertyList&) override {}
    void drawGraphicObject(const librevenge::RVNGPropertyList&) override {}
    void drawConnector(const librevenge::RVNGPropertyList&) override {}
    void startTextObject(const librevenge::RVNGPropertyList&) override {}
    void endTextObject() override {}
    void startTableObject(const librevenge::RVNGPropertyList&) override {}
    void openTableRow(const librevenge::RVNGPropertyList&) override {}
    void openTableCell(const librevenge::RVNGPropertyList&) override {}
    void insertCoveredTableCell(const librevenge::RVNGPropertyList&) override {}
    void endTableObject() override {}
    void insertField(const librevenge::RVNGPropertyList&) override {}
    void openOrderedListLevel(const librevenge::RVNGPropertyList&) override {}
    void openUnorderedListLevel(const librevenge::RVNGPropertyList&) override {}
    void closeOrderedListLevel() override {}
    void closeUnorderedListLevel() override {}
    void openListElement(const librevenge::RVNGPropertyList&) override {}
    void closeListElement() override {}
    void defineParagraphStyle(const librevenge::RVNGPropertyList&) override {}
    void openParagraph(const librevenge::RVNGPropertyList&) override {}
    void defineCharacterStyle(const librevenge::RVNGPropertyList&) override {}
    void openSpan(const librevenge::RVNGPropertyList&) override {}
    void closeSpan() override {}
    void openLink(const librevenge::RVNGPropertyList&) override {}
    void closeLink() override {}

private:
    void append(const char* text) {
        if (!text) return;
        if (m_pages.empty()) m_pages.emplace_back();
        if (m_total >= kMaxDocumentText) return;
        const size_t n = std::strlen(text);
        m_pages.back().append(text, n);
        m_total += n;
    }

    std::vector<std::string>& m_pages;
    size_t m_total = 0;
};

}  // namespace

bool visio_page_texts(const uint8_t* data, size_t size, std::vector<std::string>& pages) {
    pages.clear();
    if (!data || size <= kVisioVersionOffset || data[kVisioVersionOffset] != kVisioSupportedVersion) return false;
    try {
        MemoryInputStream input(data, size, true);
        PageTextCollector collector(pages);
        if (!libvisio::VisioDocument::parse(&input, &collector)) {
            pages.clear();
            return false;
        }
    } catch (const std::exception&) {
        pages.clear();
        return false;
    }
    return true;
}

bool read_visio_stream(void* stream, ReaderContext* ctx, std::string& out) {
    std::vector<uint8_t> data;
    uint8_t buffer[1032];
    try {
        while (data.size() < kMaxVisioStreamBytes) {
            const size_t got = ctx->read(buffer, 1, sizeof buffer, stream);
            if (got == 0) break;
            data.insert(data.end(), buffer, buffer + got);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::vector<std::string> pages;
    if (!visio_page_texts(data.data(), data.size(), pages)) return false;
    for (const auto& page : pages) {
        out += page;
        out += '\n';
    }
    return true;
}

}  // namespace catdoc
