#pragma once
// cf::PdfToTextDataFilter: the text of a PDF document, and its document
// information as metadata text, by two programs installed on the computer,
// "/usr/bin/pdftotext" and "/usr/bin/pdfinfo".
//
// While the input lasts the filter copies it to a temporary file of its own
// (ScratchCopy). On the first finalUpdate it runs pdfinfo (only when the
// option word has `scanMetadata`) and pdftotext on the copy, each by its
// argument vector (no shell) with a time-out, keeps their output in memory
// and hands it out: first the document information, flagged as metadata
// text, then the body text, in blocks of at most the output size. The
// temporary file is deleted in the destructor.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dlp/cap/filters/DataFilter.h"
#include "dlp/cap/filters/FilterScratchFolder.h"

namespace cf {

// Both programs exist and may be executed.
bool isPdfToTextAvailable();

class PdfToTextDataFilter : public DataFilter {
public:
    struct Tools {
        std::string pdftotext = "/usr/bin/pdftotext";
        std::string pdfinfo = "/usr/bin/pdfinfo";
        int timeoutMs = 60000;                    // per program
        size_t maxTextBytes = size_t{128} << 20;  // output kept of pdftotext
        size_t maxInfoBytes = size_t{1} << 20;    // output kept of pdfinfo
    };

    explicit PdfToTextDataFilter(const uint32_t* options);
    PdfToTextDataFilter(const uint32_t* options, Tools tools);
    ~PdfToTextDataFilter() override;

    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override;

    // Runs argv[0] (an absolute path) with argv as its arguments, no shell,
    // in a process group of its own, with its standard output on a pipe and
    // standard input and error on /dev/null. Appends the output, read to its
    // end, to `output`, keeping at most `maxOutput` bytes (the program is
    // killed once it writes more). After `timeoutMs` the program's process
    // group is killed. Returns the wait status (0 = success), or -1 when the
    // program could not be started or was killed for its time-out.
    static int get_command_output(const std::vector<std::string>& argv, std::string& output, int timeoutMs,
                                  size_t maxOutput);

private:
    Tools m_tools;
    ScratchCopy m_copy;
    std::string m_text;
    uint64_t m_readPos = 0;
    uint64_t m_metadataLeft = 0;
    bool m_converted = false;
};

cf::DataFilter* makePdfToTextFilter(const uint32_t* options);

}  // namespace cf
