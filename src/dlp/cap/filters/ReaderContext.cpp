#include "dlp/cap/filters/ReaderContext.h"

#include <cstring>
#include <new>

#include "dlp/cap/filters/CompoundFile.h"
#include "dlp/cap/filters/ExcelReader.h"
#include "util/Logger.h"

namespace catdoc {

namespace {

// Windows code pages 1250, 1251 and 1252, bytes 0x80 to 0xFF. Positions the
// code page leaves undefined keep their own value.
const uint16_t kUpper1250[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021, 0x0088, 0x2030, 0x0160, 0x2039, 0x015A,
    0x0164, 0x017D, 0x0179, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, 0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, 0x00B0, 0x00B1, 0x02DB, 0x0142,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, 0x0154,
    0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD,
    0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA,
    0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4,
    0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};
const uint16_t kUpper1251[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
const uint16_t kUpper1252[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

struct CharsetTables {
    uint16_t cp1250[256];
    uint16_t cp1251[256];
    uint16_t cp1252[256];
    CharsetTables() {
        for (int i = 0; i < 128; ++i) cp1250[i] = cp1251[i] = cp1252[i] = static_cast<uint16_t>(i);
        for (int i = 0; i < 128; ++i) {
            cp1250[128 + i] = kUpper1250[i];
            cp1251[128 + i] = kUpper1251[i];
            cp1252[128 + i] = kUpper1252[i];
        }
    }
};

const CharsetTables& tables() {
    static const CharsetTables t;
    return t;
}

struct NamedCodepage {
    int codepage;
    const char* name;
};

const NamedCodepage kNamedCodepages[] = {
    {10000, "mac-roman"},    {10001, "mac-japanese"},  {10002, "mac-tchinese"}, {10003, "mac-korean"},
    {10004, "mac-arabic"},   {10005, "mac-hebrew"},    {10006, "mac-greek1"},   {10007, "mac-cyrillic"},
    {10008, "mac-schinese"}, {10010, "mac-romania"},   {10017, "mac-ukraine"},  {10021, "mac-thai"},
    {10029, "mac-centeuro"}, {10079, "mac-iselandic"}, {10081, "mac-turkish"},  {10082, "mac-croatia"},
    {20866, "koi8-r"},       {28591, "8859-1"},        {28592, "8859-2"},       {28593, "8859-3"},
    {28594, "8859-4"},       {28595, "8859-5"},        {28596, "8859-6"},       {28597, "8859-7"},
    {28598, "8859-8"},       {28599, "8859-9"},        {28605, "8859-15"},      {65001, "utf-8"},
};

// Plain-file I/O operations.
size_t fileRead(void* buffer, size_t itemSize, size_t count, void* stream) {
    if (itemSize == 0 || count == 0) return 0;
    return std::fread(buffer, 1, itemSize * count, static_cast<FILE*>(stream));
}
bool fileEof(void* stream) {
    return std::feof(static_cast<FILE*>(stream)) != 0;
}
int fileSeek(void* stream, int64_t offset, int origin) {
    return fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}
int64_t fileTell(void* stream) {
    return static_cast<int64_t>(ftello(static_cast<FILE*>(stream)));
}

// Compound-stream I/O operations.
size_t streamRead(void* buffer, size_t itemSize, size_t count, void* stream) {
    return compound_stream_read(buffer, itemSize, count, static_cast<CompoundStream*>(stream));
}
bool streamEof(void* stream) {
    return compound_stream_eof(static_cast<CompoundStream*>(stream));
}
int streamSeek(void* stream, int64_t offset, int origin) {
    return compound_stream_seek(static_cast<CompoundStream*>(stream), offset, origin);
}
int64_t streamTell(void* stream) {
    return compound_stream_tell(static_cast<CompoundStream*>(stream));
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp <= 0x10FFFF) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        appendUtf8(out, 0xFFFD);
    }
}

// Breaks the line buffer while it is longer than a line.
void wrapLines(ReaderContext* ctx) {
    std::string& line = ctx->line;
    while (line.size() > kLineWidth) {
        size_t cut = std::string::npos;
        for (size_t i = kLineWidth; i >= 1; --i) {
            if (line[i] == ' ' || line[i] == '\t') {
                cut = i;
                break;
            }
        }
        size_t rest;
        if (cut != std::string::npos) {
            rest = cut + 1;  // the blank is dropped
        } else {
            cut = kLineWidth;
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
            if (cut == 0) cut = kLineWidth;  // no character start at all: cut anyway
            rest = cut;
        }
        std::string out = line.substr(0, cut);
        out += '\n';
        output_text(ctx, out);
        line.erase(0, rest);
    }
}

}  // namespace

ReaderContext::ReaderContext() : charsetTable(tables().cp1252) {}
ReaderContext::~ReaderContext() = default;

ReaderContext* reader_context_create(OutputFunction output, void* outputArg) {
    ReaderContext* ctx = new (std::nothrow) ReaderContext();
    if (!ctx) return nullptr;
    reader_use_plain_files(ctx);
    ctx->output = output;
    ctx->outputArg = outputArg;
    try {
        ctx->paragraph.reserve(256);
        ctx->line.reserve(2 * kLineWidth);
    } catch (const std::bad_alloc&) {
        delete ctx;
        return nullptr;
    }
    return ctx;
}

void reader_context_free(ReaderContext* ctx) {
    delete ctx;
}

void reader_set_output(ReaderContext* ctx, OutputFunction output, void* outputArg) {
    ctx->output = output;
    ctx->outputArg = outputArg;
}

void reader_use_compound_streams(ReaderContext* ctx) {
    ctx->read = streamRead;
    ctx->eof = streamEof;
    ctx->seek = streamSeek;
    ctx->tell = streamTell;
}

void reader_use_plain_files(ReaderContext* ctx) {
    ctx->read = fileRead;
    ctx->eof = fileEof;
    ctx->seek = fileSeek;
    ctx->tell = fileTell;
}

void reader_set_codepage(ReaderContext* ctx, int codepage) {
    ctx->codepage = codepage;
    ctx->charsetName = charset_name_for_codepage(codepage);
    ctx->charsetTable = charset_table_for_name(ctx->charsetName);
}

void output_to_string(const char* text, long length, ReaderContext* ctx) {
    auto* target = static_cast<std::string*>(ctx->outputArg);
    if (!target || !text) return;
    size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    if (target->size() + n > kMaxDocumentText) {
        if (!ctx->outputCapped) {
            ctx->outputCapped = true;
            KVX_LOG_WARN("document text cap of %zu bytes reached, rest of the document not extracted",
                         kMaxDocumentText);
        }
        n = kMaxDocumentText > target->size() ? kMaxDocumentText - target->size() : 0;
    }
    target->append(text, n);
}

void output_text(ReaderContext* ctx, const char* text, size_t length) {
    if (ctx->output && length > 0) ctx->output(text, static_cast<long>(length), ctx);
}

void write_text(const char* text, size_t length, ReaderContext* ctx) {
    ctx->line.append(text, length);
    if (std::memchr(text, '\n', length)) {
        output_text(ctx, ctx->line);
        ctx->line.clear();
        if (ctx->blankLineAfterParagraph) output_text(ctx, "\n", 1);
        return;
    }
    wrapLines(ctx);
}

void write_paragraph(const uint16_t* units, size_t count, bool finalLineFeed, ReaderContext* ctx) {
    auto emit = [ctx](uint32_t cp) {
        std::string form = char_output_form(cp);
        if (!form.empty()) write_text(form.data(), form.size(), ctx);
    };
    for (size_t i = 0; i < count; ++i) {
        if (units[i] == 0) continue;
        ctx->paragraphDecoder.feed(units[i], emit);
    }
    ctx->paragraphDecoder.finish(emit);
    if (finalLineFeed) write_text("\n", 1, ctx);
}

void reader_flush_line(ReaderContext* ctx) {
    if (ctx->line.empty()) return;
    output_text(ctx, ctx->line);
    ctx->line.clear();
}

std::string codepageToUtf8(const uint8_t* bytes, size_t length, int codepage, bool strict) {
    std::string out;
    if (!bytes) return out;
    switch (codepage) {
        case 1200: {
            Utf16Decoder decoder;
            auto emit = [&out](uint32_t cp) { appendUtf8(out, cp); };
            for (size_t i = 0; i + 1 < length; i += 2) {
                uint16_t unit = getU16(bytes + i);
                if (unit == 0) break;
                decoder.feed(unit, emit);
            }
            decoder.finish(emit);
            return out;
        }
        case 65001: {
            size_t n = length;
            while (n > 0 && bytes[n - 1] == 0) --n;
            out.assign(reinterpret_cast<const char*>(bytes), n);
            return out;
        }
        case 1250:
        case 1251:
        case 1252:
            break;
        default:
            if (strict) return out;
            codepage = 1252;
            break;
    }
    const uint16_t* table = codepage == 1250 ? tables().cp1250 : codepage == 1251 ? tables().cp1251 : tables().cp1252;
    for (size_t i = 0; i < length && bytes[i] != 0; ++i) appendUtf8(out, table[bytes[i]]);
    return out;
}

std::string unicode_to_utf8(uint32_t codePoint) {
    std::string out;
    appendUtf8(out, codePoint);
    return out;
}

std::string char_output_form(uint32_t codePoint) {
    switch (codePoint) {
        case 30:
            return "\n";
        case 28:
            return "\t";
        case 173:
            return std::string();
        default:
            return unicode_to_utf8(codePoint);
    }
}

const uint16_t* charset_table_for_name(const std::string& name) {
    if (name == "cp1251") return tables().cp1251;
    if (name == "cp1250" || name == "8859-2") return tables().cp1250;
    return tables().cp1252;
}

std::string charset_name_for_codepage(int codepage) {
    if (codepage == 1200 || codepage == 1201) return std::string();
    if (codepage >= 0 && codepage <= 9999) return "cp" + std::to_string(codepage);
    for (const auto& entry : kNamedCodepages) {
        if (entry.codepage == codepage) return entry.name;
    }
    return std::string();
}

}  // namespace catdoc
