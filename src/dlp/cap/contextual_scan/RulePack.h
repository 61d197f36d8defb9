#pragma once
// A contextual rule pack: for a content type (an entity) weighted patterns of
// rules that must hold near a hit before the hit counts. The entity's
// confidence 1 - (1 - p1)(1 - p2)... over its satisfied patterns must reach
// its recommended confidence.
//
// parseRule builds the new pack aside and swaps it in under one exclusive
// lock, so a scan sees either the old pack or the whole new one. hasRules,
// matchEntity and getProximity hold the shared lock for their whole call.

#include <boost/thread/shared_mutex.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/contextual_scan/ContextualRules.h"

namespace contextual {

class Match {
public:
    explicit Match(std::string idRef) : idRef(std::move(idRef)) {}
    virtual ~Match() = default;
    // An unresolved reference (no rule) is satisfied.
    virtual bool isMatched(const MatchContext& context, ItemList& result) const;

    std::string idRef;
    std::shared_ptr<Rule> rule;
};

// The detector's own hit: always satisfied.
class IdMatch : public Match {
public:
    using Match::Match;
    bool isMatched(const MatchContext&, ItemList&) const override { return true; }
};

// Satisfied when minMatches <= (children whose rule holds) <= maxMatches;
// children without a rule are not counted.
class AnyMatch : public Match {
public:
    AnyMatch(uint64_t minMatches, uint64_t maxMatches) : Match(""), minMatches(minMatches), maxMatches(maxMatches) {}
    bool isMatched(const MatchContext& context, ItemList& result) const override;

    uint64_t minMatches;
    uint64_t maxMatches;
    std::vector<std::shared_ptr<Match>> children;
};

struct Pattern {
    uint64_t confidenceLevel = 50;
    std::vector<std::shared_ptr<Match>> matches;
};

struct CtxEntity {
    std::string id;
    uint64_t patternsProximity = 300;
    uint64_t recommendedConfidence = 75;
    std::vector<Pattern> patterns;
};

}  // namespace contextual

class RulePack {
public:
    RulePack() = default;
    RulePack(const RulePack&) = delete;
    RulePack& operator=(const RulePack&) = delete;

    // Replaces the pack with the document's rules and entities. False only
    // when the XML does not parse; the pack is then empty.
    bool parseRule(const std::string& xml);
    void clear();
    bool hasRules() const;
    // Exchanges the contents of two packs, each under its exclusive lock.
    void swap(RulePack& other);

    // Whether a hit stands: true without entities or without an entity for
    // the type; otherwise whether the entity's confidence over the window of
    // `location` reaches its recommended confidence. Evidence found on the
    // way is appended to `items`.
    bool matchEntity(const std::string& clientId, const std::string& entityId, const cf::MatchLocation& location,
                     const std::string& fileType, int64_t fileSize, uint64_t matchLength,
                     contextual::ItemList& items) const;

    // The proximity of the first entity named `a` or `b`; 300 without one.
    uint64_t getProximity(const std::string& a, const std::string& b) const;

    // Lower-cases UTF-8 text the way the word list does.
    static std::string toLowerUtf8(const char* text, size_t length);

private:
    using Rules = std::vector<std::shared_ptr<contextual::Rule>>;
    using Entities = std::vector<std::shared_ptr<contextual::CtxEntity>>;

    // The first entity named `a` or `b`, or null; the caller holds the lock.
    const contextual::CtxEntity* findEntity(const std::string& a, const std::string& b) const;

    mutable boost::shared_mutex m_lock;
    Rules m_rules;
    Entities m_entities;
};
