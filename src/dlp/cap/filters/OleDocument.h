#pragma once
// Walks the streams of a compound file and hands each one to an entry
// processor that recognises the streams it understands by name (case does
// not matter) and runs the matching reader; also the entry to the RTF reader.
//
// Every processor collects the document properties of the file
// ("\x05SummaryInformation", "\x05DocumentSummaryInformation") as metadata
// lines when metadata is wanted, and its own streams as document text:
//   WordDocumentProcessor   "WordDocument" (Word reader), "PrvText" (UTF-16
//                           preview text of Hangul documents)
//   XlsWorkbookProcessor    "Workbook" or "Book" (Excel reader)
//   PowerPointProcessor     "PowerPoint Document" (PowerPoint reader)
//   VisioDocumentProcessor  "VisioDocument" (libvisio)
// A reader that meets a damaged or encrypted stream yields less or no text
// for it; the walk goes on with the other streams.

#include <cstdio>
#include <string>

#include "dlp/cap/filters/CompoundFile.h"
#include "dlp/cap/filters/ReaderContext.h"

namespace catdoc {

// Preview text read from "PrvText", at most about 4 MiB.
constexpr size_t kMaxPreviewTextBytes = (4u << 20) + 1;

class OleEntryFunction {
public:
    virtual ~OleEntryFunction() = default;
    // Called with every stream of the file; false stops the walk.
    virtual bool operator()(CompoundStream* entry, ReaderContext* ctx) = 0;
};

class TextAccumulatingOleEntryFunction : public OleEntryFunction {
public:
    explicit TextAccumulatingOleEntryFunction(bool metadataWanted) : metadataWanted(metadataWanted) {}
    // Reads the property streams into metadataText when metadata is wanted.
    bool operator()(CompoundStream* entry, ReaderContext* ctx) override;

    std::string metadataText;
    std::string documentText;
    bool metadataWanted;
};

class WordDocumentProcessor : public TextAccumulatingOleEntryFunction {
public:
    using TextAccumulatingOleEntryFunction::TextAccumulatingOleEntryFunction;
    bool operator()(CompoundStream* entry, ReaderContext* ctx) override;
};

class XlsWorkbookProcessor : public TextAccumulatingOleEntryFunction {
public:
    using TextAccumulatingOleEntryFunction::TextAccumulatingOleEntryFunction;
    bool operator()(CompoundStream* entry, ReaderContext* ctx) override;
};

class PowerPointProcessor : public TextAccumulatingOleEntryFunction {
public:
    using TextAccumulatingOleEntryFunction::TextAccumulatingOleEntryFunction;
    bool operator()(CompoundStream* entry, ReaderContext* ctx) override;
};

class VisioDocumentProcessor : public TextAccumulatingOleEntryFunction {
public:
    using TextAccumulatingOleEntryFunction::TextAccumulatingOleEntryFunction;
    bool operator()(CompoundStream* entry, ReaderContext* ctx) override;
};

// Offers every stream of the compound file to `processor`. False (logged)
// when no reader context can be made or the file is no compound file.
bool process_ole_compound_file(FILE* file, OleEntryFunction& processor);

// Runs the RTF reader over a file that begins with "{\rtf" into `out`
// (cleared first); true when the reader ran to the end.
bool process_rtf(FILE* file, std::string& out);

// The readers of each document kind: append the document text to `text` and,
// when `metadata` is given, the property lines to it, also after a failed
// walk. False when the file could not be read at all.
bool extract_word_text(FILE* file, std::string& text, std::string* metadata);
// Also reads a BIFF worksheet or workbook stream that is not inside a
// compound file (BIFF 2 to 4 files).
bool extract_excel_text(FILE* file, std::string& text, std::string* metadata);
bool extract_powerpoint_text(FILE* file, std::string& text, std::string* metadata);
bool extract_visio_text(FILE* file, std::string& text, std::string* metadata);

// The file begins with a BIFF BOF record.
bool is_biff_stream(FILE* file);

}  // namespace catdoc
