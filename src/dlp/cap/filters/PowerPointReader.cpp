#include "dlp/cap/filters/PowerPointReader.h"

#include <cstdio>
#include <string>

namespace catdoc {

namespace {

// Reader states.
constexpr int kBeforeText = 0;
constexpr int kNewSlide = 1;
constexpr int kInSlideText = 2;
constexpr int kDocumentEnded = 3;

constexpr size_t kChunk = 4096;

void endOfDocument(ReaderContext* ctx) {
    if (ctx->powerPointState == kInSlideText || ctx->powerPointState == kNewSlide) {
        output_text(ctx, "\f", 1);
        ctx->powerPointState = kDocumentEnded;
    }
}

bool skipRecord(uint32_t length, void* stream, ReaderContext* ctx) {
    if (length == 0) return true;
    return ctx->seek(stream, static_cast<int64_t>(length), SEEK_CUR) == 0;
}

// Writes a text record of `length` bytes, two bytes per unit when `wide`.
void textRecord(uint32_t length, bool wide, void* stream, ReaderContext* ctx) {
    if (ctx->powerPointState == kNewSlide) output_text(ctx, "\f", 1);
    ctx->powerPointState = kInSlideText;
    std::string out;
    Utf16Decoder decoder;
    auto emit = [&out](uint32_t cp) {
        if (cp == 13)
            out += '\n';
        else
            out += char_output_form(cp);
    };
    uint8_t buffer[kChunk];
    uint32_t left = length;
    bool odd = false;
    uint8_t carry = 0;
    while (left > 0) {
        const size_t want = left < kChunk ? left : kChunk;
        const size_t got = ctx->read(buffer, 1, want, stream);
        if (got == 0) break;
        left -= static_cast<uint32_t>(got);
        for (size_t i = 0; i < got; ++i) {
            if (!wide) {
                emit(buffer[i]);
            } else if (!odd) {
                carry = buffer[i];
                odd = true;
            } else {
                decoder.feed(static_cast<uint16_t>(carry | (buffer[i] << 8)), emit);
                odd = false;
            }
        }
        output_text(ctx, out);
        out.clear();
    }
    decoder.finish(emit);
    out += '\n';
    output_text(ctx, out);
}

}  // namespace

bool handle_powerpoint_record(uint16_t type, uint32_t length, void* stream, ReaderContext* ctx) {
    switch (type) {
        case kPptSlide:
            // Slides saved with their text in drawings: a new slide begins here.
            if (ctx->powerPointState == kInSlideText) ctx->powerPointState = kNewSlide;
            return true;
        case kPptDocument:
        case kPptEnvironment:
        case kPptNotes:
        case kPptMainMaster:
        case kPptList:
        case kPptHeadersFooters:
        case kPptSlideListWithText:
        case kPptDrawing:
        case kArtDgContainer:
        case kArtSpgrContainer:
        case kArtSpContainer:
        case kArtClientTextbox:
            return true;  // containers: their records follow
        case kPptSlidePersist:
            if (ctx->powerPointState == kInSlideText) ctx->powerPointState = kNewSlide;
            return skipRecord(length, stream, ctx);
        case kPptTextChars:
        case kPptCString:
            textRecord(length, true, stream, ctx);
            return true;
        case kPptTextBytes:
            textRecord(length, false, stream, ctx);
            return true;
        case kPptEndDocument:
            if (ctx->powerPointState == kInSlideText) {
                output_text(ctx, "\f", 1);
                ctx->powerPointState = kDocumentEnded;
            }
            return skipRecord(length, stream, ctx);
        default:
            return skipRecord(length, stream, ctx);
    }
}

void read_powerpoint(void* stream, ReaderContext* ctx) {
    ctx->powerPointState = kBeforeText;
    uint8_t header[8];
    for (;;) {
        const size_t got = ctx->read(header, 1, sizeof header, stream);
        if (got < sizeof header) break;  // end of the stream, or a short header
        if (!handle_powerpoint_record(getU16(header + 2), getU32(header + 4), stream, ctx)) break;
    }
    endOfDocument(ctx);
}

}  // namespace catdoc
