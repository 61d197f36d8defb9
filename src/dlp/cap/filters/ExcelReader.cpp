#include "dlp/cap/filters/ExcelReader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "util/Logger.h"

namespace catdoc {

namespace {

enum ExcelRecord : uint16_t {
    kBof2 = 9,
    kBof3 = 521,
    kBof4 = 1033,
    kBof8 = 2057,
    kEof = 10,
    kFilePass = 47,
    kDate1904 = 34,
    kCodePage = 66,
    kXf5 = 224,
    kXf2 = 67,
    kXf4 = 1091,
    kFormat = 1054,
    kSst = 252,
    kContinue = 60,
    kLabelSst = 253,
    kLabel = 516,
    kNumber = 515,
    kNumber2 = 3,
    kNumberAlt1 = 259,
    kNumberAlt2 = 771,
    kRk = 638,
    kMulRk = 189,
    kInteger = 514,
    kFormula = 6,
    kString = 519,
    kBlank = 513,
    kMulBlank = 190,
};

constexpr size_t kBofSearchSkip = 126;
constexpr size_t kMinBofLength = 4;
constexpr size_t kMaxBofLength = 20;
constexpr size_t kMaxFormats = 65536;

bool isBof(uint16_t type) {
    return type == kBof2 || type == kBof3 || type == kBof4 || type == kBof8;
}

bool isValidOption(uint8_t option) {
    return (option & ~0x0D) == 0;
}

// Index 0-11 of a built-in date format (14-22, 45-47), or -1.
int dateFormatIndex(uint16_t format) {
    if (format >= 14 && format <= 22) return format - 14;
    if (format >= 45 && format <= 47) return format - 45 + 9;
    return -1;
}

const char* datePattern(uint16_t format) {
    switch (format) {
        case 14:
            return "%m-%d-%y";
        case 15:
            return "%d-%b-%y";
        case 16:
            return "%d-%b";
        case 17:
            return "%b-%d";
        case 18:
            return "%I:%M %p";
        case 19:
            return "%I:%M:%S %p";
        case 20:
            return "%H:%M";
        case 21:
        case 46:
            return "%H:%M:%S";
        case 22:
            return "%m-%d-%y %H:%M";
        default:  // 45, 47
            return "%M:%S";
    }
}

// The whole text reads as a number (an empty text counts).
bool isNumberText(const std::string& text) {
    if (text.empty()) return true;
    const char* begin = text.c_str();
    char* end = nullptr;
    std::strtod(begin, &end);
    return end != begin && *end == 0;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Reads exactly n bytes (false on a short read).
bool readExact(void* stream, ReaderContext* ctx, uint8_t* buffer, size_t n) {
    size_t total = 0;
    while (total < n) {
        const size_t got = ctx->read(buffer + total, 1, n - total, stream);
        if (got == 0) return false;
        total += got;
    }
    return true;
}

bool skipBytes(void* stream, ReaderContext* ctx, size_t n) {
    uint8_t buffer[256];
    while (n > 0) {
        const size_t want = n < sizeof buffer ? n : sizeof buffer;
        const size_t got = ctx->read(buffer, 1, want, stream);
        if (got == 0) return false;
        n -= got;
    }
    return true;
}

// Parses the kept SST data into the string table; false when it is unusable.
bool parseSharedStrings(ReaderContext* ctx) {
    ExcelState& st = *ctx->excel;
    st.sstOpen = false;
    st.sharedStrings.clear();
    const std::vector<uint8_t>& data = st.sstData;
    if (data.size() < 8) return false;
    const uint32_t unique = getU32(data.data() + 4);
    if (unique > kMaxSharedStrings) return false;
    st.haveSst = true;
    const uint8_t* begin = data.data();
    const uint8_t* end = begin + data.size();
    const uint8_t* cursor = begin + 8;
    try {
        st.sharedStrings.reserve(unique);
        while (cursor < end && st.sharedStrings.size() < unique)
            st.sharedStrings.push_back(read_excel_string(cursor, true, begin, end, ctx));
    } catch (const std::bad_alloc&) {
        return false;
    }
    st.sstData.clear();
    st.sstData.shrink_to_fit();
    st.sstContinues.clear();
    return true;
}

// Sets a cell's text; false when memory is short.
bool setCellText(uint16_t row, uint16_t column, std::string text, ReaderContext* ctx) {
    ExcelCell* cell = excel_cell(row, column, ctx);
    if (!cell) return false;
    cell->sharedString = -1;
    cell->text = std::move(text);
    return true;
}

void writeRows(ReaderContext* ctx) {
    ExcelState& st = *ctx->excel;
    std::string line;
    for (const auto& row : st.grid) {
        if (ctx->outputCapped) break;
        line.clear();
        size_t commas = 0;
        for (const auto& entry : row.second) {
            if (entry.first > commas) {
                line.append(entry.first - commas, ',');
                commas = entry.first;
            }
            const ExcelCell& cell = entry.second;
            const std::string* text = &cell.text;
            static const std::string kEmpty;
            if (cell.sharedString >= 0)
                text = static_cast<size_t>(cell.sharedString) < st.sharedStrings.size()
                           ? &st.sharedStrings[static_cast<size_t>(cell.sharedString)]
                           : &kEmpty;
            line += isNumberText(*text) ? *text : quoted(*text);
        }
        if (!line.empty()) {
            line += '\n';
            output_text(ctx, line);
        }
    }
}

}  // namespace

ExcelCell* excel_cell(uint16_t row, uint16_t column, ReaderContext* ctx) {
    ExcelState& st = *ctx->excel;
    try {
        auto& cells = st.grid[row];
        auto found = cells.find(column);
        if (found != cells.end()) return &found->second;
        if (st.cellCount >= kMaxGridCells) {
            // A huge sheet: write what is held so far and go on with an empty grid.
            if (!st.gridCapLogged) {
                st.gridCapLogged = true;
                KVX_LOG_WARN("spreadsheet cap of %zu cells per sheet reached, writing the sheet in parts",
                             kMaxGridCells);
            }
            writeRows(ctx);
            st.grid.clear();
            st.cellCount = 0;
        }
        ++st.cellCount;
        return &st.grid[row][column];
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::string read_excel_string(const uint8_t*& cursor, bool inSharedStrings, const uint8_t* recordStart,
                              const uint8_t* end, ReaderContext* ctx) {
    std::string out;
    const uint8_t* p = cursor;
    if (end - p < 3) {
        cursor = end;
        return out;
    }
    uint32_t count = getU16(p);
    uint8_t option = p[2];
    if (!inSharedStrings && ctx->excel && ctx->excel->biffVersion < 8) {
        // BIFF 3 to 7: a 16-bit count and 8-bit characters.
        option = 0;
        p += 2;
    } else if (isValidOption(option)) {
        p += 3;
    } else {
        count = p[0];
        option = p[1];
        p += 2;
    }
    uint64_t trailing = 0;  // rich runs and extension data after the characters
    if (option & 0x08) {
        if (end - p < 2) {
            cursor = end;
            return out;
        }
        trailing += 4ull * getU16(p);
        p += 2;
    }
    if (option & 0x04) {
        if (end - p < 4) {
            cursor = end;
            return out;
        }
        trailing += getU32(p);
        p += 4;
    }
    bool wide = option & 0x01;

    // CONTINUE boundaries after the string's start bring a new option byte.
    const std::vector<size_t>* boundaries = nullptr;
    size_t nextBoundary = 0;
    if (inSharedStrings && ctx->excel) {
        boundaries = &ctx->excel->sstContinues;
        const size_t here = static_cast<size_t>(p - recordStart);
        while (nextBoundary < boundaries->size() && (*boundaries)[nextBoundary] < here) ++nextBoundary;
    }

    const bool unicodeCodepage = ctx->codepage == 1200;
    Utf16Decoder decoder;
    auto emit = [&out](uint32_t cp) { out += char_output_form(cp); };
    for (uint32_t i = 0; i < count; ++i) {
        if (boundaries && nextBoundary < boundaries->size() &&
            static_cast<size_t>(p - recordStart) == (*boundaries)[nextBoundary]) {
            ++nextBoundary;
            if (p >= end) break;
            wide = (*p++ & 0x01) != 0;
        }
        if (wide) {
            if (end - p < 2) {
                p = end;
                break;
            }
            decoder.feed(getU16(p), emit);
            p += 2;
        } else {
            if (p >= end) break;
            const uint8_t byte = *p++;
            decoder.feed(unicodeCodepage ? byte : ctx->charsetTable[byte], emit);
        }
    }
    decoder.finish(emit);
    const uint64_t left = static_cast<uint64_t>(end - p);
    p += trailing < left ? trailing : left;
    cursor = p;
    return out;
}

std::string format_excel_number(uint16_t xf, ReaderContext* ctx, double value) {
    const ExcelState& st = *ctx->excel;
    if (xf < st.formats.size()) {
        const uint16_t format = st.formats[xf];
        const int index = dateFormatIndex(format);
        if (index >= 0 && !st.redefinedDates[static_cast<size_t>(index)]) {
            const double seconds = std::round((value - st.dateBase) * 86400.0);
            // Beyond what a broken-down UTC time can hold: no text.
            if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return std::string();
            const time_t t = static_cast<time_t>(seconds);
            struct tm tm;
            if (!gmtime_r(&t, &tm)) return std::string();
            char buffer[64];
            const size_t n = std::strftime(buffer, sizeof buffer, datePattern(format), &tm);
            return std::string(buffer, n);
        }
    }
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : 0)
                 : std::string();
}

std::string format_excel_double(const uint8_t* data, size_t offset, uint16_t xf, ReaderContext* ctx) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | data[offset + static_cast<size_t>(i)];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return format_excel_number(xf, ctx, value);
}

std::string format_excel_rk(uint32_t rk, uint16_t xf, ReaderContext* ctx) {
    double value;
    if (rk & 0x02) {
        value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
    } else {
        const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    if (rk & 0x01) value /= 100.0;
    return format_excel_number(xf, ctx, value);
}

void free_excel_sheet(ReaderContext* ctx) {
    ctx->excel->grid.clear();
    ctx->excel->cellCount = 0;
    ctx->excel->formulaPending = false;
}

void write_excel_sheet(ReaderContext* ctx) {
    writeRows(ctx);
    output_text(ctx, "\f", 1);
    free_excel_sheet(ctx);
}

bool handle_excel_record(uint16_t type, uint16_t length, const uint8_t* data, ReaderContext* ctx) {
    ExcelState& st = *ctx->excel;
    auto u16 = [data](size_t offset) { return getU16(data + offset); };
    switch (type) {
        case kBof2:
        case kBof3:
        case kBof4:
        case kBof8:
        case kEof:
            if (!st.grid.empty()) write_excel_sheet(ctx);
            return true;
        case kFilePass:
            return false;
        case kDate1904:
            if (length >= 2 && u16(0) == 1) st.dateBase = 24107.0;
            return true;
        case kCodePage:
            if (length >= 2) {
                const int codepage = u16(0);
                st.codepage = codepage;
                if (codepage == 1200) {
                    ctx->codepage = 1200;
                } else {
                    reader_set_codepage(ctx, codepage);
                }
            }
            return true;
        case kXf5:
        case kXf2:
        case kXf4: {
            if (st.formats.size() >= kMaxFormats) return true;
            uint16_t format = 0;
            if (st.biffVersion == 4) {
                if (length >= 2) format = data[1];
            } else if (length >= 4) {
                format = u16(2);
            }
            try {
                if (st.formats.size() == st.formats.capacity()) st.formats.reserve(st.formats.size() + 16);
                st.formats.push_back(format);
            } catch (const std::bad_alloc&) {
                return false;
            }
            return true;
        }
        case kFormat:
            if (length >= 2) {
                const int index = dateFormatIndex(u16(0));
                if (index >= 0) st.redefinedDates[static_cast<size_t>(index)] = true;
            }
            return true;
        case kSst:
            try {
                st.sstData.assign(data, data + length);
            } catch (const std::bad_alloc&) {
                return false;
            }
            st.sstContinues.clear();
            st.sharedStrings.clear();
            st.haveSst = false;
            st.sstOpen = true;
            return true;
        case kContinue:
            if (!st.sstOpen) return true;
            if (st.sstData.size() + length > kMaxSharedStringBytes) {
                if (!st.sstCapLogged) {
                    st.sstCapLogged = true;
                    KVX_LOG_WARN("shared-string cap of %zu bytes reached, later strings dropped",
                                 kMaxSharedStringBytes);
                }
                return true;
            }
            try {
                st.sstContinues.push_back(st.sstData.size());
                st.sstData.insert(st.sstData.end(), data, data + length);
            } catch (const std::bad_alloc&) {
                return false;
            }
            return true;
        case kLabelSst: {
            if (length < 10) return true;
            const uint32_t index = getU32(data + 6);
            if (!st.haveSst || index >= st.sharedStrings.size()) return false;
            ExcelCell* cell = excel_cell(u16(0), u16(2), ctx);
            if (!cell) return false;
            cell->sharedString = index;
            cell->text.clear();
            return true;
        }
        case kLabel: {
            if (length < 6) return true;
            const uint8_t* cursor = data + 6;
            return setCellText(u16(0), u16(2), read_excel_string(cursor, false, data, data + length, ctx), ctx);
        }
        case kNumber:
        case kNumber2:
        case kNumberAlt1:
        case kNumberAlt2:
            if (length < 14) return true;
            return setCellText(u16(0), u16(2), format_excel_double(data, 6, u16(4), ctx), ctx);
        case kRk:
            if (length < 10) return true;
            return setCellText(u16(0), u16(2), format_excel_rk(getU32(data + 6), u16(4), ctx), ctx);
        case kMulRk: {
            if (length < 6) return false;
            const uint16_t row = u16(0);
            const uint16_t first = u16(2);
            const uint16_t last = u16(length - 2);
            if (last < first) return false;
            const size_t columns = static_cast<size_t>(last - first) + 1;
            if (4 + 6 * columns + 2 > length) return false;
            for (size_t i = 0; i < columns; ++i) {
                const size_t at = 4 + 6 * i;
                if (!setCellText(row, static_cast<uint16_t>(first + i),
                                 format_excel_rk(getU32(data + at + 2), u16(at), ctx), ctx))
                    return false;
            }
            return true;
        }
        case kInteger:
            if (length < 9) return true;
            return setCellText(u16(0), u16(2), std::to_string(u16(7)), ctx);
        case kFormula: {
            if (length < 14) return true;
            const uint16_t row = u16(0);
            const uint16_t column = u16(2);
            if (data[12] == 0xFF && data[13] == 0xFF) {
                switch (data[6]) {
                    case 0:
                        if (!setCellText(row, column, std::string(), ctx)) return false;
                        st.formulaPending = true;
                        st.formulaRow = row;
                        st.formulaColumn = column;
                        return true;
                    case 1:
                        return setCellText(row, column, std::string(1, static_cast<char>('0' + data[8] % 10)), ctx);
                    case 2:
                        return setCellText(row, column, "ERROR", ctx);
                    default:
                        return setCellText(row, column, std::string(), ctx);
                }
            }
            return setCellText(row, column, format_excel_double(data, 6, u16(4), ctx), ctx);
        }
        case kString: {
            if (!st.formulaPending) return true;
            st.formulaPending = false;
            const uint8_t* cursor = data;
            return setCellText(st.formulaRow, st.formulaColumn,
                               read_excel_string(cursor, false, data, data + length, ctx), ctx);
        }
        case kBlank:
            if (length < 4) return true;
            return excel_cell(u16(0), u16(2), ctx) != nullptr;
        case kMulBlank:
            if (length < 6) return true;
            return excel_cell(u16(0), u16(length - 2), ctx) != nullptr;
        default:
            return true;
    }
}

void read_excel_workbook(void* stream, ReaderContext* ctx) {
    try {
        ctx->excel.reset(new ExcelState());
    } catch (const std::bad_alloc&) {
        return;
    }
    ExcelState& st = *ctx->excel;
    uint8_t header[4];

    // The first BOF record.
    for (;;) {
        if (!readExact(stream, ctx, header, sizeof header)) return;
        if (isBof(getU16(header))) break;
        if (!skipBytes(stream, ctx, kBofSearchSkip)) return;
    }
    const uint16_t bofType = getU16(header);
    const uint16_t bofLength = getU16(header + 2);
    if (bofLength < kMinBofLength || bofLength > kMaxBofLength) return;
    uint8_t bof[kMaxBofLength];
    if (!readExact(stream, ctx, bof, bofLength)) return;
    switch (bofType) {
        case kBof8:
            st.biffVersion = getU16(bof) >= 0x0600 ? 8 : 7;
            break;
        case kBof4:
            st.biffVersion = 4;
            break;
        case kBof3:
            st.biffVersion = 3;
            break;
        default:
            st.biffVersion = 2;
            break;
    }

    std::vector<uint8_t> record;
    try {
        record.resize(kMaxExcelRecord);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (;;) {
        if (!readExact(stream, ctx, header, sizeof header)) {
            if (st.sstOpen) parseSharedStrings(ctx);
            handle_excel_record(kEof, 0, record.data(), ctx);
            break;
        }
        const uint16_t type = getU16(header);
        const uint16_t length = getU16(header + 2);
        if (st.sstOpen && type != kContinue && !parseSharedStrings(ctx)) break;
        if (length >= kMaxExcelRecord) break;
        if (length > 0 && !readExact(stream, ctx, record.data(), length)) break;
        if (!handle_excel_record(type, length, record.data(), ctx)) break;
    }
    // A stopped read keeps the cells of the sheet in progress.
    if (!st.grid.empty()) write_excel_sheet(ctx);
    st.sharedStrings.clear();
}

}  // namespace catdoc
