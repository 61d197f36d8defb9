#include "linux/SubordinateIds.h"

#include <pwd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kvx {

namespace {

constexpr uint64_t kUidLimit = UINT32_MAX;  // (uid_t)-1 is no uid

bool parseNumber(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

int64_t uidOfLogin(const std::string& name) {
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return -1;
    return static_cast<int64_t>(found->pw_uid);
}

}  // namespace

SubordinateIds SubordinateIds::load(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str(), uidOfLogin);
}

SubordinateIds SubordinateIds::parse(const std::string& text, const std::function<int64_t(const std::string&)>& uidOf) {
    SubordinateIds ids;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (line.empty() || line[0] == '#' || b == std::string::npos || line.find(':', b + 1) != std::string::npos)
            continue;
        uint64_t first = 0, count = 0;
        if (!parseNumber(line.substr(a + 1, b - a - 1), first) || !parseNumber(line.substr(b + 1), count)) continue;
        if (count == 0 || first >= kUidLimit || count > kUidLimit - first) continue;
        const std::string name = line.substr(0, a);
        uint64_t number = 0;
        const int64_t owner = !parseNumber(name, number) ? uidOf(name)
                              : number < kUidLimit       ? static_cast<int64_t>(number)
                                                         : -1;
        if (owner >= 0) ids.ranges_.push_back({first, count, owner});
    }
    std::sort(ids.ranges_.begin(), ids.ranges_.end(), [](const Range& x, const Range& y) { return x.first < y.first; });
    return ids;
}

int64_t SubordinateIds::owner(int64_t uid) const {
    if (uid < 0) return uid;
    const uint64_t id = static_cast<uint64_t>(uid);
    // The range beginning last at or below `id` (ranges given out do not overlap).
    const auto after = std::upper_bound(ranges_.begin(), ranges_.end(), id,
                                        [](uint64_t value, const Range& range) { return value < range.first; });
    if (after == ranges_.begin()) return uid;
    const Range& range = *std::prev(after);
    return id - range.first < range.count ? range.owner : uid;
}

}  // namespace kvx
