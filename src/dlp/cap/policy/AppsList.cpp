/*
 * Maps application names to the policies that name them, using a sorted entry vector searched by
 * bisection and a table of shared policy groups. add() finds or makes the entry and lets
 * findOrAddGroup() choose its group; find() follows the entry's index back to that group. Groups
 * are appended, and removed only all together with the entries, so stored indexes stay valid.
 */
#include "dlp/cap/policy/AppsList.h"

#include <strings.h>

#include <algorithm>

std::vector<AppsListEntry>::const_iterator AppsList::lowerBound(const char* name) const {
    return std::lower_bound(m_entries.begin(), m_entries.end(), name,
                            [](const AppsListEntry& e, const char* n) { return strcasecmp(e.name.c_str(), n) < 0; });
}

void AppsList::add(const char* name, uint32_t channel, const std::shared_ptr<cf::ScannerPolicy>& policy) {
    if (name == nullptr) return;
    auto at = lowerBound(name);
    const size_t position = static_cast<size_t>(at - m_entries.begin());
    if (at != m_entries.end() && strcasecmp(at->name.c_str(), name) == 0) {
        AppsListEntry& entry = m_entries[position];
        entry.group = findOrAddGroup(policy, entry.group);
        entry.channels |= channel;
        return;
    }
    const uint32_t group = findOrAddGroup(policy, kNoGroup);
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(position), AppsListEntry{name, group, channel});
}

// Groups are compared by policy pointer and in order, so A then B and B then A are two groups. A
// group is not changed in place, because other entries may hold its index: adding B to {A} leaves
// {A} as it is and returns the index of {A, B}.
uint32_t AppsList::findOrAddGroup(const std::shared_ptr<cf::ScannerPolicy>& policy, uint32_t group) {
    PolicyList candidate;
    if (group != kNoGroup && group < m_groups.size()) {
        const PolicyList& current = m_groups[group];
        for (const auto& held : current)
            if (held.get() == policy.get()) return group;
        candidate = current;
    }
    candidate.push_back(policy);
    for (size_t i = 0; i < m_groups.size(); ++i) {
        const PolicyList& g = m_groups[i];
        if (g.size() != candidate.size()) continue;
        bool same = true;
        for (size_t k = 0; k < g.size() && same; ++k) same = g[k].get() == candidate[k].get();
        if (same) return static_cast<uint32_t>(i);
    }
    m_groups.push_back(std::move(candidate));
    return static_cast<uint32_t>(m_groups.size() - 1);
}

const PolicyList* AppsList::find(const char* name, uint32_t query, uint32_t* channels) const {
    if (channels != nullptr) *channels = 0;
    if (name == nullptr) return nullptr;
    auto at = lowerBound(name);
    if (at == m_entries.end() || strcasecmp(at->name.c_str(), name) != 0) return nullptr;
    if (channels != nullptr) *channels = at->channels;
    if ((query & at->channels) == 0) return nullptr;
    if (query != kAllChannels) {
        // With mask 2, an entry with channels 3 gives null even for query 1, though *channels
        // already holds 3.
        if ((m_channelMask & 2) != 0 && (at->channels & 2) != 0) return nullptr;
        if ((m_channelMask & 4) != 0 && (at->channels & 4) != 0) return nullptr;
    }
    // Points into m_groups, so clear() or an add() that appends a group can invalidate it.
    return &m_groups[at->group];
}

std::vector<std::string> AppsList::namesForChannels(uint32_t mask) const {
    std::vector<std::string> names;
    for (const AppsListEntry& entry : m_entries)
        if ((entry.channels & mask) != 0) names.push_back(entry.name);
    return names;
}

void AppsList::clear() {
    m_entries.clear();
    m_groups.clear();
}
