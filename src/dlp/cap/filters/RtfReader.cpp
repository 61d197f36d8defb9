#include "dlp/cap/filters/RtfReader.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "util/StringAlgo.h"

namespace catdoc {

namespace {

constexpr size_t kMaxWordLetters = 31;
constexpr size_t kMaxNumberDigits = 11;

// Buffered byte reader over the context's read operation, with one byte of
// push-back.
class ByteSource {
public:
    ByteSource(void* file, ReaderContext* ctx) : m_file(file), m_ctx(ctx) {}
    // Gives 0 to 255, or -1 when the read operation delivers nothing.
    int get() {
        if (m_pushed >= 0) {
            const int c = m_pushed;
            m_pushed = -1;
            return c;
        }
        if (m_pos == m_len) {
            m_len = m_ctx->read(m_buffer, 1, sizeof m_buffer, m_file);
            m_pos = 0;
            if (m_len == 0) return -1;
        }
        return m_buffer[m_pos++];
    }
    // There is one slot: a second push-back before the next get would overwrite the first.
    void unget(int c) { m_pushed = c; }

private:
    void* m_file;
    ReaderContext* m_ctx;
    uint8_t m_buffer[4096];
    size_t m_pos = 0;
    size_t m_len = 0;
    int m_pushed = -1;
};

// ASCII only, whatever the locale, and false for the -1 that marks the end of input.
bool isLetter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

class RtfReader {
public:
    RtfReader(void* file, ReaderContext* ctx) : m_in(file, ctx), m_ctx(ctx), m_para(ctx->paragraph) {}

    int run() {
        try {
            m_fallback.reserve(20);
            m_fallback.push_back(1);
        } catch (const std::bad_alloc&) {
            return 1;
        }
        m_para.clear();
        for (int c = m_in.get(); c >= 0; c = m_in.get()) {
            switch (c) {
                case '{':
                    if (!openGroup()) return 1;
                    break;
                case '}':
                    closeGroup();
                    break;
                case '\\':
                    controlSequence();
                    break;
                default:
                    plainByte(static_cast<uint8_t>(c));
                    break;
            }
        }
        // Text after the last "\par" is still in the buffer; the line feed makes write_text send
        // it out like a finished paragraph.
        m_para.push_back('\n');
        flushParagraph();
        reader_flush_line(m_ctx);
        return 0;
    }

private:
    bool skipping() const { return m_skipDepth != 0; }

    int& fallbackCount() {
        const size_t index = m_depth < m_fallback.size() ? m_depth : m_fallback.size() - 1;
        return m_fallback[index];
    }

    bool openGroup() {
        // After a paragraph end, each group opened before the enclosing one closes gets a blank in
        // front of it.
        if (m_lastParDepth != 0 && !skipping()) add(' ');
        const int inherited = fallbackCount();
        ++m_depth;
        m_pendingSkip = 0;
        if (m_depth < kMaxRtfGroupStates) {
            try {
                if (m_fallback.size() <= m_depth) m_fallback.resize(m_depth + 1);
            } catch (const std::bad_alloc&) {
                return false;
            }
            m_fallback[m_depth] = inherited;
        }
        return true;
    }

    void closeGroup() {
        m_pendingSkip = 0;
        // A surplus closing brace is ignored; decrementing the unsigned depth would wrap it round.
        if (m_depth == 0) return;
        // In "{\rtf1{\fonttbl{\f0 Arial;}}Text}" the skip depth is 2: closing the font entry at
        // depth 3 changes nothing, closing depth 2 ends the skip, and "Text" is kept.
        if (m_depth == m_skipDepth) m_skipDepth = 0;
        if (m_depth == m_lastParDepth) m_lastParDepth = 0;
        --m_depth;
    }

    void add(uint32_t unit) {
        if (unit == 0) return;
        m_para.push_back(static_cast<uint16_t>(unit));
        // An overlong paragraph goes out in pieces with no line feed between them, which bounds
        // the buffer.
        if (m_para.size() >= kParagraphUnits) flushParagraph();
    }

    void flushParagraph() {
        if (!m_para.empty()) write_paragraph(m_para.data(), m_para.size(), false, m_ctx);
        m_para.clear();
    }

    void endParagraph() {
        if (skipping()) return;
        add('\n');
        flushParagraph();
        m_lastParDepth = m_depth;
    }

    // A character of the text: dropped while skipping or as a fallback of "\u".
    void addText(uint16_t unit) {
        if (skipping()) return;
        if (m_pendingSkip > 0) {
            --m_pendingSkip;
            return;
        }
        add(unit);
    }

    void plainByte(uint8_t c) {
        // Raw line breaks are neither text nor counted as fallback characters.
        if (c == '\n' || c == '\r') return;
        addText(m_ctx->charsetTable[c]);
    }

    void skipGroup() {
        // A skipped group nested in another must not replace the outer depth, or text would resume
        // too early. At depth 0 this has no effect, because 0 means not skipping.
        if (!skipping()) m_skipDepth = m_depth;
    }

    void controlSequence() {
        // Taking the symbol here keeps the brace of "\{" or "\}" away from run, so it does not
        // change the depth.
        const int c = m_in.get();
        if (c < 0) return;
        if (isLetter(c)) {
            controlWord(c);
            return;
        }
        if (c == '\'') {
            hexEscape();
            return;
        }
        switch (c) {
            case '*':
                skipGroup();
                break;
            case '\n':
            case '\r':
                endParagraph();
                break;
            case '~':
                addText(0x00A0);
                break;
            case '-':
                addText(0x00AD);
                break;
            default:
                break;  // "\\", "\{", "\}" and the other symbols add nothing
        }
    }

    // Takes one or two digits: "\'e9" looks up entry 14 * 16 + 9 = 233, while "\'4g" looks up
    // entry 4 and pushes the "g" back. Two digits give at most 255, the last table entry.
    void hexEscape() {
        int value = 0;
        int digits = 0;
        while (digits < 2) {
            const int c = m_in.get();
            const int v = c < 0 ? -1 : StringAlgo::hexDigitValue(static_cast<char>(c));
            if (v < 0) {
                if (c >= 0) m_in.unget(c);
                break;
            }
            value = value * 16 + v;
            ++digits;
        }
        if (digits == 0) return;
        addText(m_ctx->charsetTable[value]);
    }

    void controlWord(int first) {
        char word[kMaxWordLetters + 1];
        size_t letters = 0;
        word[letters++] = static_cast<char>(first);
        int c = m_in.get();
        while (c >= 0 && isLetter(c) && letters < kMaxWordLetters) {
            word[letters++] = static_cast<char>(c);
            c = m_in.get();
        }
        word[letters] = 0;
        bool negative = false;
        bool hasNumber = false;
        int64_t number = 0;
        if (c == '-') {
            negative = true;
            c = m_in.get();
        }
        // Eleven digits fit easily in int64_t, so the sum cannot overflow.
        for (size_t digits = 0; c >= '0' && c <= '9' && digits < kMaxNumberDigits; ++digits) {
            number = number * 10 + (c - '0');
            hasNumber = true;
            c = m_in.get();
        }
        if (negative) number = -number;
        // One blank or tab ends the word and is swallowed; another byte, such as the backslash in
        // "\par\tab", starts the next token and must be read again.
        if (c >= 0 && c != ' ' && c != '\t') m_in.unget(c);
        apply(word, hasNumber, number);
    }

    void apply(const char* word, bool hasNumber, int64_t number) {
        struct Symbol {
            const char* word;
            uint16_t unit;
        };
        static const Symbol kSymbols[] = {
            {"emdash", 0x2014}, {"emspace", 0x2014}, {"endash", 0x2013},    {"enspace", 0x2013},   {"bullet", 0x2022},
            {"lquote", 0x2018}, {"rquote", 0x2019},  {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"zwnj", 0xFEFF},
        };
        static const char* const kSkippedGroups[] = {
            "pict",      "fonttbl",           "info",    "stylesheet", "colortbl",
            "listtable", "listoverridetable", "rsidtbl", "generator",  "datafield",
        };
        if (std::strcmp(word, "ansicpg") == 0) {
            if (hasNumber && number >= 0 && number <= 0xFFFFF) reader_set_codepage(m_ctx, static_cast<int>(number));
            return;
        }
        if (std::strcmp(word, "uc") == 0) {
            fallbackCount() = number < 0 ? 0 : number > 255 ? 255 : static_cast<int>(number);
            return;
        }
        if (std::strcmp(word, "u") == 0) {
            if (!skipping() && hasNumber) {
                int64_t value = number;
                // Units above 32767 may be written as signed 16-bit numbers: -10179 becomes 55357
                // (0xD83D), a high surrogate that write_paragraph joins with the low half.
                if (value < 0) value += 65536;
                if (value > 0 && value < 65536) add(static_cast<uint32_t>(value));
            }
            m_pendingSkip = fallbackCount();
            return;
        }
        if (std::strcmp(word, "par") == 0) {
            endParagraph();
            return;
        }
        if (std::strcmp(word, "row") == 0) {
            // Unlike "\par", this neither flushes the buffer nor records a paragraph depth.
            if (!skipping()) add('\n');
            return;
        }
        if (std::strcmp(word, "cell") == 0 || std::strcmp(word, "tab") == 0) {
            if (!skipping()) add('\t');
            return;
        }
        // Skipping starts at the word itself and lasts until the group holding it closes.
        for (const char* skipped : kSkippedGroups) {
            if (std::strcmp(word, skipped) == 0) {
                skipGroup();
                return;
            }
        }
        for (const auto& symbol : kSymbols) {
            if (std::strcmp(word, symbol.word) == 0) {
                if (!skipping()) add(symbol.unit);
                return;
            }
        }
    }

    ByteSource m_in;
    ReaderContext* m_ctx;
    std::vector<uint16_t>& m_para;
    std::vector<int> m_fallback;  // fallback count of "\u" per group depth
    size_t m_depth = 0;
    size_t m_skipDepth = 0;     // depth whose group is skipped, 0 when none
    size_t m_lastParDepth = 0;  // depth of the last paragraph end, 0 when none
    int m_pendingSkip = 0;      // fallback characters still to drop
};

}  // namespace

// Group state starts afresh on each call, but the character set stays in the context: the one
// already set applies until the document's own "\ansicpg".
int read_rtf(void* file, ReaderContext* ctx) {
    RtfReader reader(file, ctx);
    return reader.run();
}

}  // namespace catdoc
