#include "dlp/cap/filters/WordReader.h"

#include <cstring>
#include <vector>

namespace catdoc {

namespace {

constexpr uint16_t kFlagEncrypted = 0x0100;
constexpr uint16_t kFlagExtendedChars = 0x1000;
constexpr size_t kBlockSize = 256;

// Word's own control characters.
constexpr int kCellMark = 7;
constexpr int kDrawnObject = 8;
constexpr int kFieldBegin = 19;
constexpr int kFieldSeparator = 20;
constexpr int kFieldEnd = 21;
constexpr uint16_t kCellEnd = 28;  // written as a tab
constexpr uint16_t kRowEnd = 30;   // written as a line feed
constexpr uint16_t kSoftHyphen = 173;

bool isAsciiPunct(uint8_t c) {
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// Yields the characters of the text: 8-bit through the code page, or from
// 256-byte blocks each taken as 16-bit text when some even position holds a
// blank, carriage return or punctuation followed by a zero byte.
class WordCharReader {
public:
    WordCharReader(void* stream, uint32_t length, bool mixed, ReaderContext* ctx)
        : m_stream(stream), m_length(length), m_mixed(mixed), m_ctx(ctx) {}

    // The next character, or -1 when the stream has ended.
    int next() {
        if (!m_mixed) {
            uint8_t byte;
            if (m_ctx->read(&byte, 1, 1, m_stream) != 1) return -1;
            ++m_offset;
            return m_ctx->charsetTable[byte];
        }
        if (!m_haveBlock || m_offset - m_blockStart >= kBlockSize) {
            if (!loadBlock()) return -1;
        }
        const size_t pos = m_offset - m_blockStart;
        if (pos >= m_blockBytes) return -1;
        if (m_wide) {
            m_offset += 2;
            return getU16(m_block + pos);  // pos is even; the block is padded
        }
        ++m_offset;
        return m_ctx->charsetTable[m_block[pos]];
    }

    uint32_t offset() const { return m_offset; }

private:
    bool loadBlock() {
        std::memset(m_block, 0, sizeof m_block);
        m_blockStart = m_offset;
        m_blockBytes = m_ctx->read(m_block, 1, kBlockSize, m_stream);
        m_haveBlock = true;
        if (m_blockBytes == 0) return false;
        const size_t left = m_offset < m_length ? m_length - m_offset : 0;
        const size_t inText = left < kBlockSize ? left : kBlockSize;
        m_wide = false;
        for (size_t i = 0; i + 1 < inText; i += 2) {
            const uint8_t c = m_block[i];
            if ((c == ' ' || c == '\r' || isAsciiPunct(c)) && m_block[i + 1] == 0) {
                m_wide = true;
                break;
            }
        }
        return true;
    }

    void* m_stream;
    uint32_t m_length;
    bool m_mixed;
    ReaderContext* m_ctx;
    uint32_t m_offset = 0;
    uint8_t m_block[kBlockSize + 2];
    uint32_t m_blockStart = 0;
    size_t m_blockBytes = 0;
    bool m_haveBlock = false;
    bool m_wide = false;
};

}  // namespace

int read_word_document(const uint8_t* header, void* stream, size_t alreadyRead, ReaderContext* ctx) {
    if (!header || alreadyRead < 32) return kWordNoText;
    const uint16_t flags = getU16(header + 10);
    const uint32_t textStart = getU32(header + 24);
    const uint32_t textEnd = getU32(header + 28);
    if (flags & kFlagEncrypted) return kWordEncrypted;

    uint64_t position = alreadyRead;
    uint8_t skip[4096];
    while (position < textStart) {
        const uint64_t left = textStart - position;
        const size_t n = left < sizeof skip ? static_cast<size_t>(left) : sizeof skip;
        const size_t got = ctx->read(skip, 1, n, stream);
        if (got == 0) return kWordNoText;
        position += got;
    }
    const uint32_t length = textEnd > textStart ? textEnd - textStart : 0;
    read_word_text(stream, length, (flags & kFlagExtendedChars) != 0, ctx);
    return kWordTextRead;
}

void read_word_text(void* stream, uint32_t textLength, bool extendedChars, ReaderContext* ctx) {
    WordCharReader reader(stream, textLength, extendedChars, ctx);
    std::vector<uint16_t>& para = ctx->paragraph;
    bool cellPending = false;
    bool inFieldCode = false;
    bool streamEnded = false;

    while (!streamEnded && reader.offset() < textLength) {
        para.clear();
        auto add = [&para](uint16_t unit) { para.push_back(unit); };
        bool lineEnded = false;
        while (reader.offset() < textLength && !lineEnded && para.size() < kParagraphUnits) {
            const int c = reader.next();
            if (c < 0) {
                streamEnded = true;
                break;
            }
            if (cellPending) {
                cellPending = false;
                if (c == kCellMark) {
                    add(kRowEnd);
                    continue;
                }
                add(kCellEnd);
            }
            if (c > 31) {
                if (c != 0xFEFF) add(static_cast<uint16_t>(c));
                continue;
            }
            switch (c) {
                case kCellMark:
                    cellPending = true;
                    break;
                case 9:
                case 12:
                    add(static_cast<uint16_t>(c));
                    break;
                case 11:
                case 13:
                    add('\n');
                    lineEnded = true;
                    break;
                case kFieldBegin:
                    add(' ');
                    inFieldCode = true;
                    break;
                case kFieldSeparator:
                    add(' ');
                    inFieldCode = false;
                    break;
                case kFieldEnd:
                    add(' ');
                    break;
                case 30:
                    add('-');
                    break;
                case 31:
                    add(kSoftHyphen);
                    break;
                case 2:
                case kDrawnObject:
                    break;  // the character alone is dropped
                case 1:
                    if (inFieldCode) break;
                    para.clear();
                    break;
                default:
                    para.clear();  // any other control character: the paragraph so far is dropped
                    break;
            }
        }
        if (para.size() >= 2) write_paragraph(para.data(), para.size(), reader.offset() >= textLength, ctx);
    }
    para.clear();
    reader_flush_line(ctx);
}

}  // namespace catdoc
