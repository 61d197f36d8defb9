#pragma once
// Text of an Excel workbook stream ("Workbook" or "Book" of a compound file,
// or a BIFF 2 to 4 worksheet file): one line per row, cells separated by
// commas, text cells in double quotes (inner quotes doubled), numbers with
// "%.15g", cells in the built-in date formats as dates, a form feed after
// each sheet. The text goes straight to the context's output.
//
// The cells of the sheet being read are kept in a sparse grid until the
// sheet ends; a reader that stops early (damaged or encrypted workbook)
// still writes the sheet in progress.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dlp/cap/filters/ReaderContext.h"

namespace catdoc {

// Records of 18000 bytes or more stop the reader.
constexpr size_t kMaxExcelRecord = 18000;
constexpr uint32_t kMaxSharedStrings = 1000000;
// Bytes of SST and CONTINUE data kept; more is dropped (and logged).
constexpr size_t kMaxSharedStringBytes = 64u << 20;
// Cells held before the grid is written out and emptied mid-sheet.
constexpr size_t kMaxGridCells = 500000;

struct ExcelCell {
    int64_t sharedString = -1;  // index into the shared strings, or -1
    std::string text;           // the cell's text when not a shared string
};

struct ExcelState {
    int biffVersion = 8;
    double dateBase = 25569.0;
    std::array<bool, 12> redefinedDates{};
    std::vector<uint16_t> formats;  // number-format index of each XF record
    int codepage = 1252;

    std::vector<uint8_t> sstData;
    std::vector<size_t> sstContinues;  // offsets in sstData where CONTINUE data began
    bool sstOpen = false;              // the last records were SST (+ CONTINUE)
    bool sstCapLogged = false;
    bool haveSst = false;
    std::vector<std::string> sharedStrings;

    bool formulaPending = false;
    uint16_t formulaRow = 0;
    uint16_t formulaColumn = 0;

    std::map<uint16_t, std::map<uint16_t, ExcelCell>> grid;  // row -> column -> cell
    size_t cellCount = 0;
    bool gridCapLogged = false;
};

// The record loop over the stream.
void read_excel_workbook(void* stream, ReaderContext* ctx);
// Handles one record; false stops reading the workbook.
bool handle_excel_record(uint16_t type, uint16_t length, const uint8_t* data, ReaderContext* ctx);
// The cell's slot (created empty when absent); null when memory is short.
ExcelCell* excel_cell(uint16_t row, uint16_t column, ReaderContext* ctx);
// One string at `cursor` (not past `end`), advancing the cursor: in BIFF 8 a
// count, an option byte and 8- or 16-bit characters (in the shared-string
// table a CONTINUE boundary inside the characters brings a new option byte;
// `recordStart` is the start of the table's data), in older versions a
// 16-bit count and 8-bit characters.
std::string read_excel_string(const uint8_t*& cursor, bool inSharedStrings, const uint8_t* recordStart,
                              const uint8_t* end, ReaderContext* ctx);
std::string format_excel_number(uint16_t xf, ReaderContext* ctx, double value);
std::string format_excel_double(const uint8_t* data, size_t offset, uint16_t xf, ReaderContext* ctx);
std::string format_excel_rk(uint32_t rk, uint16_t xf, ReaderContext* ctx);
// Writes the grid's rows and a form feed, then frees the grid.
void write_excel_sheet(ReaderContext* ctx);
void free_excel_sheet(ReaderContext* ctx);

}  // namespace catdoc
