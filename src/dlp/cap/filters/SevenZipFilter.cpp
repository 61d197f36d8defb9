/*
 * Unpacks a 7z archive by first collecting all its bytes in a temporary file and then reading the
 * members back block by block. update only stores input and produces no output; the first
 * finalUpdate with stored data opens the archive stream, and further calls each deliver one block
 * until 0 marks the end. The state queries at the end pass on what that stream has recorded.
 */
#include "dlp/cap/filters/SevenZipFilter.h"

#include <algorithm>

#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/Lib7zArchive.h"
#include "dlp/cap/filters/Lib7zProxy.h"
#include "util/Logger.h"

namespace cf {

New7ZipFilter::New7ZipFilter(const uint32_t* options) : New7ZipFilter(options, lib7z::Lib7ZProxy::instance()) {}

New7ZipFilter::New7ZipFilter(const uint32_t* options, const lib7z::Lib7ZProxy& proxy)
    : New7ZipFilter(options, proxy, lib7z::DecoderMemoryBudget::instance()) {}

New7ZipFilter::New7ZipFilter(const uint32_t* options, const lib7z::Lib7ZProxy& proxy,
                             lib7z::DecoderMemoryBudget& budget)
    : DataFilter(options), m_proxy(proxy), m_budget(budget) {
    // A failure here shows up later, when update finds the copy not open and returns -1.
    m_copy.create();
}

New7ZipFilter::~New7ZipFilter() {
    m_copy.close();
    // Joins the extraction thread, which reads the file.
    m_archive.reset();
    std::string path = m_copy.path();
    int err = m_copy.remove();
    if (err != 0) KVX_LOG_ERROR("Failed to unlink temp file: '%s', errno: %d", path.c_str(), err);
}

int New7ZipFilter::update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) {
    if (!m_copy.isOpen()) return -1;
    size_t size = static_cast<size_t>(end - *pos);
    size_t taken = m_copy.append(*pos, size);
    // A short write is accepted: *pos moves only past the stored bytes, and the rest stays with
    // the caller.
    if (taken == 0 && size > 0) return -1;
    m_written += taken;
    *pos += taken;
    return 0;
}

int New7ZipFilter::finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) {
    // Runs on every call and again in the destructor, so closing must tolerate a copy that is
    // already closed.
    m_copy.close();
    if (m_written == 0 || m_done) return 0;
    if (!m_archive) {
        // The stream is made only now because decoderMemoryLimit depends on the final m_written.
        int64_t limit = (m_options & dataAtRest) ? 0 : m_progressLimit;
        m_archive.reset(new lib7z::Lib7ZipArchiveStream(m_copy.path(), limit, decoderMemoryLimit(), m_proxy, m_budget));
    }
    std::string name;
    bool newMember = false;
    int n;
    // Empty reads are passed over, since returning 0 would tell the caller that the output has
    // ended.
    while ((n = m_archive->read(out, outSize, name, newMember)) == 0) {
    }
    if (n < 0) {
        m_done = true;
        return 0;
    }
    if (newMember) {
        setItemName(name);
        info.flags |= ItemInfo::newItem;
    }
    return n;
}

uint64_t New7ZipFilter::decoderMemoryLimit() const {
    // A decoder fills no more of its dictionary than it unpacks, and the
    // unpacked bytes are capped: by the progress limit, and by the chain's cap
    // over the archive's bytes.
    uint64_t limit = FilterChain::kDefaultExtractionBase;
    // Dividing first keeps the check itself from overflowing; a product too large for 64 bits
    // becomes UINT64_MAX. The smallest cap then wins: a progress limit of 10 MiB holds the result
    // to 10 MiB or less, however large the archive.
    if (m_written > (UINT64_MAX - limit) / FilterChain::kDefaultExtractionRatio)
        limit = UINT64_MAX;
    else
        limit += FilterChain::kDefaultExtractionRatio * m_written;
    if (!(m_options & dataAtRest) && m_progressLimit > 0)
        limit = std::min(limit, static_cast<uint64_t>(m_progressLimit));
    return std::min(limit, lib7z::dictionaryLimit());
}

// Like the three queries below, false until finalUpdate has created the stream.
bool New7ZipFilter::encryptedMemberSeen() const {
    return m_archive && m_archive->encryptedMemberSeen();
}

bool New7ZipFilter::limitReached() const {
    return m_archive && m_archive->limitReached();
}

bool New7ZipFilter::dictionaryLimitReached() const {
    return m_archive && m_archive->dictionaryLimitReached();
}

bool New7ZipFilter::leftContentUndecided() const {
    return m_archive && m_archive->budgetRefused();
}

cf::DataFilter* make7ZipFilter(const uint32_t* options) {
    return new New7ZipFilter(options);
}

}  // namespace cf
