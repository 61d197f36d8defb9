#pragma once
// The applications that the loaded policies name, with the channels they are
// named for: for an application name and a channel, which policies name it.
//
// Channels: 1 file access by the application ("app-list"), 2 and 4 the
// network channels of "app-list-channel"; the query kAllChannels stands for
// all three and is not subject to the network-DLP exclusions of find().
//
// No lock of its own: the configuration calls add, clear and setChannelMask
// under its application-list lock held exclusively, find under the shared side.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/policy/ScannerPolicy.h"

struct AppsListEntry {
    std::string name;  // as first added
    uint32_t group;    // index of the entry's policy group
    uint32_t channels;
};

class AppsList {
public:
    static constexpr uint32_t kAllChannels = 0x80000007;
    static constexpr uint32_t kNoGroup = 0xFFFFFFFF;

    // Adds the application (names compare case-insensitively) for the channel
    // and the policy.
    void add(const char* name, uint32_t channel, const std::shared_ptr<cf::ScannerPolicy>& policy);
    // The policies that name the application for the query's channels, or
    // null. *channels (when given) receives the entry's channels, 0 when the
    // name is unknown. With the channel mask's bit 2 or 4 set, an entry that
    // has that bit is answered only to kAllChannels.
    const PolicyList* find(const char* name, uint32_t query, uint32_t* channels) const;
    // The group of group `group`'s policies plus `policy` (or of `policy`
    // alone for kNoGroup), interned.
    uint32_t findOrAddGroup(const std::shared_ptr<cf::ScannerPolicy>& policy, uint32_t group);
    // Names of the entries with a channel in `mask`, in case-insensitive order.
    std::vector<std::string> namesForChannels(uint32_t mask) const;

    size_t size() const { return m_entries.size(); }
    void setChannelMask(uint32_t mask) { m_channelMask = mask; }
    uint32_t getChannelMask() const { return m_channelMask; }
    // Removes every entry and group; the channel mask stays.
    void clear();

private:
    std::vector<AppsListEntry>::const_iterator lowerBound(const char* name) const;

    std::vector<AppsListEntry> m_entries;  // ascending strcasecmp order of name
    std::vector<PolicyList> m_groups;
    uint32_t m_channelMask = 1;
};
