#include "dlp/cap/filters/OleDocument.h"

#include <strings.h>

#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "dlp/cap/filters/ExcelReader.h"
#include "dlp/cap/filters/OleProperties.h"
#include "dlp/cap/filters/PowerPointReader.h"
#include "dlp/cap/filters/RtfReader.h"
#include "dlp/cap/filters/VisioReader.h"
#include "dlp/cap/filters/WordReader.h"
#include "util/Logger.h"

namespace catdoc {

namespace {

const char kSummaryStream[] =
    "\x05"
    "SummaryInformation";
const char kDocumentSummaryStream[] =
    "\x05"
    "DocumentSummaryInformation";

bool nameIs(const CompoundStream* entry, const char* name) {
    return strcasecmp(entry->name.c_str(), name) == 0;
}

struct ContextDeleter {
    void operator()(ReaderContext* ctx) const { reader_context_free(ctx); }
};
using ContextPtr = std::unique_ptr<ReaderContext, ContextDeleter>;

// Reads the whole stream in pieces of 1032 bytes until it ends or at least
// `limit` bytes are held.
std::vector<uint8_t> readStream(CompoundStream* entry, ReaderContext* ctx, size_t limit) {
    std::vector<uint8_t> data;
    uint8_t buffer[1032];
    while (data.size() < limit) {
        const size_t got = ctx->read(buffer, 1, sizeof buffer, entry);
        if (got == 0) break;
        data.insert(data.end(), buffer, buffer + got);
    }
    return data;
}

void appendCapped(std::string& target, const std::string& text) {
    if (target.size() >= kMaxDocumentText) return;
    target.append(text, 0, kMaxDocumentText - target.size());
}

template <class Processor>
bool extractWith(FILE* file, std::string& text, std::string* metadata) {
    Processor processor(metadata != nullptr);
    const bool ok = process_ole_compound_file(file, processor);
    text += processor.documentText;
    if (metadata) *metadata += processor.metadataText;
    return ok;
}

}  // namespace

bool TextAccumulatingOleEntryFunction::operator()(CompoundStream* entry, ReaderContext* ctx) {
    if (metadataWanted && (nameIs(entry, kSummaryStream) || nameIs(entry, kDocumentSummaryStream)))
        read_property_stream(entry, ctx, metadataText);
    return true;
}

bool WordDocumentProcessor::operator()(CompoundStream* entry, ReaderContext* ctx) {
    TextAccumulatingOleEntryFunction::operator()(entry, ctx);
    if (nameIs(entry, "WordDocument")) {
        reader_set_output(ctx, output_to_string, &documentText);
        uint8_t header[kWordHeaderSize];
        size_t got = 0;
        while (got < sizeof header) {
            const size_t n = ctx->read(header + got, 1, sizeof header - got, entry);
            if (n == 0) break;
            got += n;
        }
        read_word_document(header, entry, got, ctx);
        reader_flush_line(ctx);
        reader_set_output(ctx, nullptr, nullptr);
    } else if (nameIs(entry, "PrvText")) {
        const std::vector<uint8_t> data = readStream(entry, ctx, kMaxPreviewTextBytes);
        appendCapped(documentText, codepageToUtf8(data.data(), data.size(), 1200, true));
    }
    return true;
}

bool XlsWorkbookProcessor::operator()(CompoundStream* entry, ReaderContext* ctx) {
    TextAccumulatingOleEntryFunction::operator()(entry, ctx);
    if (nameIs(entry, "Workbook") || nameIs(entry, "Book")) {
        reader_set_output(ctx, output_to_string, &documentText);
        read_excel_workbook(entry, ctx);
        ctx->excel.reset();
        reader_set_output(ctx, nullptr, nullptr);
    }
    return true;
}

bool PowerPointProcessor::operator()(CompoundStream* entry, ReaderContext* ctx) {
    TextAccumulatingOleEntryFunction::operator()(entry, ctx);
    if (nameIs(entry, "PowerPoint Document")) {
        reader_set_output(ctx, output_to_string, &documentText);
        read_powerpoint(entry, ctx);
        reader_set_output(ctx, nullptr, nullptr);
    }
    return true;
}

bool VisioDocumentProcessor::operator()(CompoundStream* entry, ReaderContext* ctx) {
    TextAccumulatingOleEntryFunction::operator()(entry, ctx);
    if (nameIs(entry, "VisioDocument")) {
        std::string pages;
        read_visio_stream(entry, ctx, pages);
        appendCapped(documentText, pages);
    }
    return true;
}

bool process_ole_compound_file(FILE* file, OleEntryFunction& processor) {
    ContextPtr ctx(reader_context_create(nullptr, nullptr));
    if (!ctx) {
        KVX_LOG_ERROR("failed to allocate OLE context!");
        return false;
    }
    if (!compound_file_open(file, ctx.get())) {
        KVX_LOG_ERROR("Not an OLE file or Error");
        return false;
    }
    reader_use_compound_streams(ctx.get());
    try {
        while (CompoundStream* entry = compound_file_next_entry(file, ctx.get())) {
            std::unique_ptr<CompoundStream, void (*)(CompoundStream*)> owned(entry, compound_stream_close);
            if (compound_stream_open(entry) != 0) continue;
            if (!processor(entry, ctx.get())) break;
        }
    } catch (const std::exception& e) {
        // Memory ran short inside a reader: keep what was collected.
        KVX_LOG_WARN("OLE document reading stopped: %s", e.what());
    }
    reader_use_plain_files(ctx.get());
    compound_file_release(ctx.get());
    return true;
}

bool process_rtf(FILE* file, std::string& out) {
    out.clear();
    if (!file) return false;
    std::rewind(file);
    char head[8];
    if (std::fread(head, 1, sizeof head, file) != sizeof head || std::memcmp(head, "{\\rtf", 5) != 0) return false;
    std::rewind(file);
    ContextPtr ctx(reader_context_create(output_to_string, &out));
    if (!ctx) {
        KVX_LOG_ERROR("failed to allocate OLE context!");
        return false;
    }
    try {
        return read_rtf(file, ctx.get()) == 0;
    } catch (const std::exception& e) {
        KVX_LOG_WARN("RTF reading stopped: %s", e.what());
        return false;
    }
}

bool extract_word_text(FILE* file, std::string& text, std::string* metadata) {
    return extractWith<WordDocumentProcessor>(file, text, metadata);
}

bool extract_powerpoint_text(FILE* file, std::string& text, std::string* metadata) {
    return extractWith<PowerPointProcessor>(file, text, metadata);
}

bool extract_visio_text(FILE* file, std::string& text, std::string* metadata) {
    return extractWith<VisioDocumentProcessor>(file, text, metadata);
}

bool is_biff_stream(FILE* file) {
    if (!file) return false;
    std::rewind(file);
    uint8_t header[4];
    const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
    std::rewind(file);
    if (!read) return false;
    const uint16_t type = getU16(header);
    const uint16_t length = getU16(header + 2);
    return (type == 9 || type == 521 || type == 1033 || type == 2057) && length >= 4 && length <= 20;
}

bool extract_excel_text(FILE* file, std::string& text, std::string* metadata) {
    if (!is_biff_stream(file)) return extractWith<XlsWorkbookProcessor>(file, text, metadata);
    // A worksheet file of BIFF 2 to 4 (or a bare workbook stream).
    ContextPtr ctx(reader_context_create(output_to_string, &text));
    if (!ctx) {
        KVX_LOG_ERROR("failed to allocate OLE context!");
        return false;
    }
    try {
        read_excel_workbook(file, ctx.get());
    } catch (const std::exception& e) {
        KVX_LOG_WARN("workbook reading stopped: %s", e.what());
    }
    return true;
}

}  // namespace catdoc
