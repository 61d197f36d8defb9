#pragma once
// The subordinate uid ranges of /etc/subuid ("owner:first:count" a line,
// the owner a login name or a uid): a uid inside a user's range acts for
// that user, e.g. in his own user namespace.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvx {

class SubordinateIds {
public:
    // Reads `path`; lines it cannot read, owners it cannot find and ranges
    // outside the uids are left out. Looks login names up (NSS): not for a
    // thread that other threads' file opens wait for.
    static SubordinateIds load(const std::string& path);
    // The file's text; `uidOf` gives a login name's uid, -1 when unknown.
    static SubordinateIds parse(const std::string& text, const std::function<int64_t(const std::string&)>& uidOf);

    // The user `uid` acts for: the owner of the range holding it, else `uid`.
    int64_t owner(int64_t uid) const;
    size_t size() const { return ranges_.size(); }

private:
    struct Range {
        uint64_t first;
        uint64_t count;
        int64_t owner;
    };
    std::vector<Range> ranges_;
};

}  // namespace kvx
