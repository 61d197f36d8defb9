#pragma once
// Text of the "PowerPoint Document" stream of a PowerPoint 97-2003
// presentation: the text records of the slide lists, each followed by a line
// feed, a form feed between slides and after the last one. The text goes
// straight to the context's output.

#include <cstdint>

#include "dlp/cap/filters/ReaderContext.h"

namespace catdoc {

// Record types the reader acts on.
enum PowerPointRecord : uint16_t {
    kPptDocument = 1000,
    kPptEndDocument = 1002,
    kPptEnvironment = 1004,
    kPptSlide = 1006,
    kPptNotes = 1008,
    kPptSlidePersist = 1011,
    kPptDrawing = 1036,
    kPptMainMaster = 1016,
    kPptList = 2000,
    kPptTextChars = 4000,  // UTF-16
    kPptTextBytes = 4008,  // 8-bit
    kPptCString = 4026,    // UTF-16
    kPptHeadersFooters = 4057,
    kPptSlideListWithText = 4080,
    // Drawing containers that hold the text boxes of shapes.
    kArtDgContainer = 0xF002,
    kArtSpgrContainer = 0xF003,
    kArtSpContainer = 0xF004,
    kArtClientTextbox = 0xF00D,
};

void read_powerpoint(void* stream, ReaderContext* ctx);
// Handles one record whose 8-byte header has been read; the stream is at the
// record's data. False when the stream cannot be moved past the record.
bool handle_powerpoint_record(uint16_t type, uint32_t length, void* stream, ReaderContext* ctx);

}  // namespace catdoc
