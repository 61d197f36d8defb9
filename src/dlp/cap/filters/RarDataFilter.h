#pragma once
// cf::RarDataFilter: the members of RAR 4 and RAR 5 archives as items named
// after the members.
//
// While the input lasts the filter copies it to a temporary file of its own
// (ScratchCopy) and emits nothing. When the input has ended, finalUpdate
// reads the archive with libarchive and emits one regular member after the
// other, straight from the decompressor into the output area: a member's
// first block carries `newItem` and its name. Nothing is ever written to a
// path taken from the archive. Directories, symbolic and hard links and empty
// members yield no item. An encrypted member is skipped, logged and noted
// (encryptedMemberSeen); the members after it are still read. A damaged
// archive ends the output after a logged message; the members already
// emitted stay scanned, and so does what the decompressor gave of the member
// it failed in (a wrong checksum is found at a member's end). The temporary
// file is deleted at the end of the archive, on every error and in the
// destructor.

#include <cstdint>
#include <string>

#include "dlp/cap/filters/DataFilter.h"
#include "dlp/cap/filters/FilterScratchFolder.h"
#include "dlp/cap/filters/RarHeaderScan.h"

struct archive;

namespace cf {

class RarDataFilter : public DataFilter {
public:
    explicit RarDataFilter(const uint32_t* options);
    ~RarDataFilter() override;

    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override;

    // Cleans up and creates the temporary copy.
    void reset();

    // Logs the message of an unrar-style result code at ERROR; %s places get
    // `path`. Mode 2 is the extraction of a member, other modes the opening.
    static void rarOutError(unsigned code, const char* path, int mode);
    // The message rarOutError logs (tests).
    static std::string rarErrorMessage(unsigned code, const char* path, int mode);

    // An encrypted member was met (and skipped).
    bool encryptedMemberSeen() const { return m_encryptedSeen; }

private:
    void cleanUp();
    bool openArchive();
    // The next regular, readable member's first bytes, 0 at the end.
    int nextMember(uint8_t* out, size_t outSize, ItemInfo& info);
    // The current member's next bytes (at most outSize), handed over block by
    // block as the decompressor gives them, so that a failure keeps what came
    // before it: 0 at the member's end, negative on a failure.
    long memberData(uint8_t* out, size_t outSize);
    // Maps the reader's last failure onto an unrar result code.
    unsigned failureCode() const;

    ScratchCopy m_copy;
    bool m_started = false;  // reset() ran: the filter has received input
    bool m_finished = false;
    bool m_inMember = false;
    bool m_encryptedSeen = false;
    struct archive* m_reader = nullptr;
    const uint8_t* m_block = nullptr;  // the decompressor's block not yet handed over
    size_t m_blockLeft = 0;
    RarHeaderScan m_headers;
    bool m_headersMatch = true;  // the scan's entries line up with the reader's
    size_t m_entryIndex = 0;
};

cf::DataFilter* makeRarFilter(const uint32_t* options);

}  // namespace cf
