#pragma once
// Working state shared by the legacy document readers (Word, RTF, PowerPoint,
// Excel, document properties) and their text output.
//
// One ReaderContext per document holds everything the readers keep between
// calls, so any number of documents can be read at once on different threads.
// The readers read through the context's four I/O operations, which work
// either on a plain FILE* or on a compound-file stream (CompoundFile.h), and
// write through the context's output function.
//
// Word and RTF text goes through a line buffer (write_paragraph/write_text):
// lines are wrapped at 80 bytes and every paragraph end is followed by an
// empty line. PowerPoint and Excel text goes straight to the output.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace catdoc {

struct ReaderContext;
struct CompoundFileState;
struct ExcelState;

// Receives text: (text, length or -1 for a text ending at its zero byte, context).
using OutputFunction = void (*)(const char* text, long length, ReaderContext* ctx);

// I/O operations on a stream (a FILE* or a CompoundStream*).
using ReadFunction = size_t (*)(void* buffer, size_t itemSize, size_t count, void* stream);  // bytes read
using EofFunction = bool (*)(void* stream);
using SeekFunction = int (*)(void* stream, int64_t offset, int origin);  // 0 or -1
using TellFunction = int64_t (*)(void* stream);

// UTF-16 units of one paragraph held before it is written.
constexpr size_t kParagraphUnits = 0x3fffe;
// Word and RTF lines are wrapped at this many bytes.
constexpr size_t kLineWidth = 80;
// Text a reader may send to output_to_string for one document; the rest is
// dropped and the cap is logged once.
constexpr size_t kMaxDocumentText = 64u << 20;

// Combines UTF-16 units into code points: a high surrogate waits for its low
// half; a half without its partner becomes U+FFFD.
class Utf16Decoder {
public:
    // Calls emit(codePoint) zero, one or two times.
    template <class Emit>
    void feed(uint16_t unit, Emit&& emit) {
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (m_high) emit(0xFFFDu);
            m_high = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (m_high) {
                emit(0x10000u + ((static_cast<uint32_t>(m_high) - 0xD800u) << 10) + (unit - 0xDC00u));
                m_high = 0;
            } else {
                emit(0xFFFDu);
            }
            return;
        }
        if (m_high) {
            emit(0xFFFDu);
            m_high = 0;
        }
        emit(static_cast<uint32_t>(unit));
    }
    template <class Emit>
    void finish(Emit&& emit) {
        if (m_high) emit(0xFFFDu);
        m_high = 0;
    }

private:
    uint16_t m_high = 0;
};

struct ReaderContext {
    ReadFunction read = nullptr;
    EofFunction eof = nullptr;
    SeekFunction seek = nullptr;
    TellFunction tell = nullptr;

    OutputFunction output = nullptr;
    void* outputArg = nullptr;

    // 8-bit text: the declared code page, the name of the character set in
    // use and its table of 256 Unicode values.
    int codepage = 1252;
    std::string charsetName = "cp1252";
    const uint16_t* charsetTable = nullptr;

    std::vector<uint16_t> paragraph;  // Word and RTF paragraph being collected
    std::string line;                 // output line being filled
    bool blankLineAfterParagraph = true;
    Utf16Decoder paragraphDecoder;  // of write_paragraph
    bool outputCapped = false;      // kMaxDocumentText reached (logged)

    std::unique_ptr<CompoundFileState> compound;
    int powerPointState = 0;
    std::unique_ptr<ExcelState> excel;

    ReaderContext();
    ~ReaderContext();
    ReaderContext(const ReaderContext&) = delete;
    ReaderContext& operator=(const ReaderContext&) = delete;
};

// A new context writing to `output` (may be null: text goes nowhere), reading
// plain files; null when memory is short.
ReaderContext* reader_context_create(OutputFunction output, void* outputArg);
// Frees the context and everything the readers allocated in it.
void reader_context_free(ReaderContext* ctx);
void reader_set_output(ReaderContext* ctx, OutputFunction output, void* outputArg);
void reader_use_compound_streams(ReaderContext* ctx);
void reader_use_plain_files(ReaderContext* ctx);
// Sets the code page of 8-bit text and the character set named for it.
void reader_set_codepage(ReaderContext* ctx, int codepage);

// An OutputFunction appending to the std::string at ctx->outputArg, up to
// kMaxDocumentText bytes in all.
void output_to_string(const char* text, long length, ReaderContext* ctx);
// Sends text straight to the output function (no line buffer).
void output_text(ReaderContext* ctx, const char* text, size_t length);
inline void output_text(ReaderContext* ctx, const std::string& text) {
    output_text(ctx, text.data(), text.size());
}

// Appends UTF-8 text to the line buffer: a line feed in it sends the whole
// buffer out (followed by an empty line); otherwise lines longer than 80
// bytes are broken at the last blank or tab, or after 80 bytes at the start
// of a UTF-8 character.
void write_text(const char* text, size_t length, ReaderContext* ctx);
// Writes the output form of each UTF-16 unit (surrogate pairs combined; zero
// units skipped) through write_text, then a line feed when `finalLineFeed`.
void write_paragraph(const uint16_t* units, size_t count, bool finalLineFeed, ReaderContext* ctx);
// Sends whatever is left in the line buffer (a document that ended without a
// final line feed) and clears it.
void reader_flush_line(ReaderContext* ctx);

// UTF-8 of text in a code page: 1200 (UTF-16LE, up to the first zero unit,
// surrogate pairs combined, an odd last byte ignored), 1250/1251/1252 (up to
// the first zero byte), 65001 (copied, trailing zero bytes dropped). Other
// code pages: empty when `strict`, else read as 1252.
std::string codepageToUtf8(const uint8_t* bytes, size_t length, int codepage, bool strict);

// UTF-8 of a code point (1 to 4 bytes; surrogates and values above
// U+10FFFF give U+FFFD).
std::string unicode_to_utf8(uint32_t codePoint);
// The text written for a character: 30 a line feed, 28 a tab, 173 (soft
// hyphen) nothing, anything else its UTF-8.
std::string char_output_form(uint32_t codePoint);
// Table of 256 Unicode values: "cp1251" 1251, "cp1250" and "8859-2" 1250,
// anything else 1252.
const uint16_t* charset_table_for_name(const std::string& name);
// "cpNNNN" for code pages up to 9999 (1200 and 1201: ""), the names of the
// known larger ones, "" otherwise.
std::string charset_name_for_codepage(int codepage);

// Little-endian reads from a buffer (callers check the bounds).
inline uint16_t getU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace catdoc
