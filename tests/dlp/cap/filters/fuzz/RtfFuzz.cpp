// libFuzzer target: the RTF reader.

#include <string>

#include "OleFuzzInput.h"
#include "dlp/cap/filters/RtfReader.h"

// Runs the input through read_rtf with output_to_string as the sink, so the string must outlive
// the context that is given its address.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = openFuzzInput(data, size);
    if (!f) return 0;
    std::string text;
    if (catdoc::ReaderContext* ctx = catdoc::reader_context_create(catdoc::output_to_string, &text)) {
        catdoc::read_rtf(f, ctx);
        catdoc::reader_context_free(ctx);
    }
    std::fclose(f);
    return 0;
}
