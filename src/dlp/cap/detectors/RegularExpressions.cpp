#include "dlp/cap/detectors/RegularExpressions.h"

#include "util/Logger.h"
#include "util/StringAlgo.h"

void RegularExpressions::clear() {
    boost::this_thread::disable_interruption noInterruption;
    boost::unique_lock<boost::shared_mutex> lock(m_lock);
    m_map.clear();
}

void RegularExpressions::setRegExpContainer(const std::vector<RegexRecord>& list,
                                            const std::shared_ptr<cf::ScannerPolicy>& policy) {
    std::vector<std::unique_ptr<RegexMatcher::RegexHolder>> compiled;
    compiled.reserve(list.size());
    for (const RegexRecord& record : list)
        compiled.push_back(
            std::make_unique<RegexMatcher::RegexHolder>(record.pattern, RegexMatcher::kSearchOptions, true));

    size_t count = 0;
    {
        boost::this_thread::disable_interruption noInterruption;
        boost::unique_lock<boost::shared_mutex> lock(m_lock);
        for (size_t i = 0; i < list.size(); ++i) {
            auto found = m_map.try_emplace({list[i].pattern, list[i].name});
            Entry& entry = found.first->second;
            if (found.second && compiled[i]->isValid()) entry.regex = std::move(compiled[i]);
            entry.policies.push_back(policy);
        }
        count = m_map.size();
    }
    KVX_LOG_DEBUG("Regular expressions list contains %u items.", static_cast<unsigned>(count));
}

size_t RegularExpressions::size() const {
    boost::shared_lock<boost::shared_mutex> lock(m_lock);
    return m_map.size();
}

uint32_t RegularExpressions::typeIdForName(const std::string& name) {
    if (name == "IPv4") return 168;
    if (name == "IPv6") return 169;
    if (name == "URL") return 170;
    return 173;
}

bool RegularExpressions::acceptMatchText(const char* match, uint32_t length) {
    if (StringAlgo::isUtf8Text(match, length)) return true;
    // Matched text may be sensitive: log its length only.
    KVX_LOG_WARN("Discarding regex match of %u bytes, reason: invalid UTF-8 sequence", length);
    return false;
}
