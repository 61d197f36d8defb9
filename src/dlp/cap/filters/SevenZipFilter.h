#pragma once
// cf::New7ZipFilter: the members of a 7-Zip archive as items named after the
// members ("[Content]" for a member stored without a path).
//
// While the input lasts the filter copies it to a temporary file of its own
// (ScratchCopy). When the input has ended, finalUpdate opens the copy through
// the codec module (Lib7zArchive.h) and emits the members' bytes as they are
// unpacked by the extraction thread; a member's first block carries
// `newItem`. A scan other than a data-at-rest discovery scan unpacks at most
// kProgressLimit bytes, and the chain caps every scan (FilterChain). A member
// is left out, with a WARN line, when its decoder would need more memory than
// decoderMemoryLimit (a cap), or than the process's decoder memory budget
// lets it have in time (lib7z::DecoderMemoryBudget), which leaves content out
// undecided (leftContentUndecided). Without the module,
// or for an archive that cannot be opened (a damaged one, or one whose
// headers need a password), the filter yields nothing. The destructor stops
// the extraction thread before it deletes the temporary file.

#include <cstdint>
#include <memory>
#include <string>

#include "dlp/cap/filters/DataFilter.h"
#include "dlp/cap/filters/FilterScratchFolder.h"

namespace lib7z {
class DecoderMemoryBudget;
class Lib7ZProxy;
class Lib7ZipArchiveStream;
}  // namespace lib7z

namespace cf {

class New7ZipFilter : public DataFilter {
public:
    static constexpr int64_t kProgressLimit = 300000000;

    // Uses the process-wide module proxy.
    explicit New7ZipFilter(const uint32_t* options);
    // Uses `proxy` (tests), which must outlive the filter, and the
    // process-wide budget or `budget`.
    New7ZipFilter(const uint32_t* options, const lib7z::Lib7ZProxy& proxy);
    New7ZipFilter(const uint32_t* options, const lib7z::Lib7ZProxy& proxy, lib7z::DecoderMemoryBudget& budget);
    ~New7ZipFilter() override;

    int update(const uint8_t** pos, const uint8_t* end, uint8_t* out, size_t outSize, ItemInfo& info) override;
    int finalUpdate(uint8_t* out, size_t outSize, ItemInfo& info) override;

    // Replaces the unpacking limit of a non-discovery scan (tests); call it
    // before the input ends.
    void setProgressLimit(int64_t bytes) { m_progressLimit = bytes; }

    bool encryptedMemberSeen() const;
    bool limitReached() const;
    bool dictionaryLimitReached() const;
    // A member was refused its decoder's memory by the budget.
    bool leftContentUndecided() const override;
    // The most memory a member's decoder may take: the smallest of the
    // progress limit (ordinary scans), the chain's default cap over the bytes
    // written so far and lib7z::dictionaryLimit(), which does not grow with
    // the archive.
    uint64_t decoderMemoryLimit() const;

private:
    const lib7z::Lib7ZProxy& m_proxy;
    lib7z::DecoderMemoryBudget& m_budget;
    ScratchCopy m_copy;
    uint64_t m_written = 0;
    int64_t m_progressLimit = kProgressLimit;
    std::unique_ptr<lib7z::Lib7ZipArchiveStream> m_archive;
    bool m_done = false;
};

cf::DataFilter* make7ZipFilter(const uint32_t* options);

}  // namespace cf
