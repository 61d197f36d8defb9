#pragma once
// The regular expressions of the content policies in force, shared by all
// scans.
//
// One map entry per distinct (pattern, name), in byte order, pattern first;
// each entry lists the policies that carry the expression and holds the
// pattern compiled once, when it is loaded. Scans hold the lock shared and run
// in parallel; clear and setRegExpContainer hold it exclusively, so a scan
// sees the entries as they were when it took the lock and never a half-built
// one. Compiled patterns are only read while searching.
//
// Each match becomes a report of the content type "regular-expression" to
// the scan context (see ThreatReport.h) with the policies of the entry that
// the context also holds and whose regular-expression action is not 0.

#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dlp/cap/detectors/RegexMatcher.h"
#include "dlp/cap/detectors/ThreatReport.h"
#include "dlp/cap/policy/ScannerPolicy.h"

// A policy's expression: the pattern and the expression's name, both byte
// strings.
struct RegexRecord {
    std::string pattern;
    std::string name;

    bool operator<(const RegexRecord& o) const { return pattern != o.pattern ? pattern < o.pattern : name < o.name; }
    bool operator==(const RegexRecord& o) const { return pattern == o.pattern && name == o.name; }
};

class RegularExpressions {
public:
    static constexpr const char* kContentType = "regular-expression";

    struct Entry {
        PolicyList policies;  // in the order they were added
        std::unique_ptr<RegexMatcher::RegexHolder> regex;
    };
    using Map = std::map<std::pair<std::string, std::string>, Entry>;

    RegularExpressions() = default;
    RegularExpressions(const RegularExpressions&) = delete;
    RegularExpressions& operator=(const RegularExpressions&) = delete;

    // Empties the map (exclusive lock).
    void clear();

    // Adds the policy to the entry of each record, creating and compiling the
    // entries that are new; never removes anything. Patterns are compiled
    // before the exclusive lock is taken. Logs the number of entries.
    void setRegExpContainer(const std::vector<RegexRecord>& list, const std::shared_ptr<cf::ScannerPolicy>& policy);

    // Runs every entry that concerns the context over the text, in key order.
    // True when a match was reported and threatDetected answered 1; false
    // otherwise, also when the context's stop flag ended the scan.
    template <class Context>
    bool scanText(const char* text, uint64_t length, Context& context) const;

    // Number of entries (shared lock).
    size_t size() const;

    // "IPv4" 168, "IPv6" 169, "URL" 170 (exact case), anything else 173.
    static uint32_t typeIdForName(const std::string& name);

    // False (and a WARN line) when the matched bytes are not UTF-8 text.
    static bool acceptMatchText(const char* match, uint32_t length);

private:
    template <class Context, class Policy>
    struct MatchReport {
        bool found = false;
        bool stop = false;
        Context* context = nullptr;
        const cap::SelectedPolicyList<Policy>* policies = nullptr;
        const std::string* name = nullptr;
        uint32_t typeId = 0;
    };

    template <class Context, class Policy>
    static int reportMatch(const char* textBegin, const char* textEnd, const char* matchStart, uint32_t matchLength,
                           void* param);

    mutable boost::shared_mutex m_lock;
    Map m_map;
};

template <class Context>
bool RegularExpressions::scanText(const char* text, uint64_t length, Context& context) const {
    using Policy = cap::ContextPolicy<Context>;
    boost::this_thread::disable_interruption noInterruption;
    boost::shared_lock<boost::shared_mutex> lock(m_lock);
    if (m_map.empty()) return false;
    for (const auto& item : m_map) {
        const Entry& entry = item.second;
        cap::SelectedPolicyList<Policy> selected;
        for (const auto& held : entry.policies) {
            for (const auto& own : context.policies) {
                // The scan's policies may come from the load before this list's.
                if (!own || !held || !static_cast<const cf::ScannerPolicy&>(*own).isSameAs(*held)) continue;
                const uint32_t action = own->getRegex();
                if (action != 0) selected.push_back({own, action});
                break;
            }
        }
        if (selected.empty() || !entry.regex) continue;
        MatchReport<Context, Policy> report;
        report.context = &context;
        report.policies = &selected;
        report.name = &item.first.second;
        report.typeId = typeIdForName(item.first.second);
        RegexMatcher::doRegexSearch(*entry.regex, text, text + length, &reportMatch<Context, Policy>, &report);
        if (report.found) return true;
        if (report.stop) return false;
    }
    return false;
}

template <class Context, class Policy>
int RegularExpressions::reportMatch(const char* textBegin, const char* textEnd, const char* matchStart,
                                    uint32_t matchLength, void* param) {
    auto* report = static_cast<MatchReport<Context, Policy>*>(param);
    if (!acceptMatchText(matchStart, matchLength)) return 0;
    const cap::MatchContext where(textBegin, textEnd, matchStart);
    const int answer = report->context->threatDetected(kContentType, matchStart, matchLength, *report->policies,
                                                       report->typeId, &where, report->name->c_str());
    if (answer == 1) {
        report->found = true;
        return 1;
    }
    if (report->context->stopScan) {
        report->stop = true;
        return 1;
    }
    return 0;
}
