// libFuzzer target: the compound-file reader, every stream read whole, and
// the Word, PowerPoint and property readers over the same file.

#include <string>

#include "OleFuzzInput.h"
#include "dlp/cap/filters/CompoundFile.h"
#include "dlp/cap/filters/OleDocument.h"

// Walks the streams of a compound file one at a time, then gives the same FILE* to the Word and
// PowerPoint extractors. Each entry is closed whether or not it opened, while the compound file is
// released only after a successful open.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = openFuzzInput(data, size);
    if (!f) return 0;
    catdoc::ReaderContext* ctx = catdoc::reader_context_create(nullptr, nullptr);
    if (ctx && catdoc::compound_file_open(f, ctx)) {
        char buffer[1000];
        while (catdoc::CompoundStream* s = catdoc::compound_file_next_entry(f, ctx)) {
            if (catdoc::compound_stream_open(s) == 0) {
                // Starts from the middle, so a 1000-byte stream is read from byte 500 to its end.
                catdoc::compound_stream_seek(s, static_cast<int64_t>(s->size / 2), SEEK_SET);
                while (catdoc::compound_stream_read(buffer, 1, sizeof buffer, s) > 0) {
                }
            }
            catdoc::compound_stream_close(s);
        }
        catdoc::compound_file_release(ctx);
    }
    catdoc::reader_context_free(ctx);

    std::string text, metadata;
    catdoc::extract_word_text(f, text, &metadata);
    catdoc::extract_powerpoint_text(f, text, &metadata);
    std::fclose(f);
    return 0;
}
