#pragma once
// Condition trees of content policies: which combination of content types
// (server threat names such as "SSN/USA") must be found in one item before
// the policy counts as matched.
//
//     PolicyConditionJsonBuilder builder(R"({"condition": "AND", "rules": [{"id": "SSN/USA"}, {"id": "IBAN"}]})");
//     std::unique_ptr<IPolicyCondition> tree = builder.build();  // throws on text that is not JSON
//     tree->evaluate(found);  tree->toString();  // "(SSN/USA && IBAN)"
//
// A tree is built on the loading thread and read-only afterwards. The builder
// fills the caches of isSimpleThreatList and toString before it returns, so
// scanning threads only read them; a tree assembled by hand with
// addCondition must call fillCaches() before it is shared.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace policyConditions {

class IPolicyCondition {
public:
    virtual ~IPolicyCondition() = default;
    // A plain OR, without negation, of threat-type tests.
    virtual bool isSimpleThreatList() const = 0;
    // The condition's value for the set of threat names found so far.
    virtual bool evaluate(const std::set<std::string>& found) const = 0;
    virtual std::string toString() const = 0;
    // Computes every cached answer of the subtree.
    virtual void fillCaches() {}
};

// True when the found set holds the threat name (exact, case-sensitive).
class ThreatTypeFoundPolicyCondition : public IPolicyCondition {
public:
    explicit ThreatTypeFoundPolicyCondition(std::string threatId) : threatId(std::move(threatId)) {}
    bool isSimpleThreatList() const override { return true; }
    bool evaluate(const std::set<std::string>& found) const override { return found.count(threatId) != 0; }
    std::string toString() const override { return threatId; }

    std::string threatId;
};

enum ConditionOperator : uint32_t { Or = 0, And = 1 };

// "||" for Or, "&&" for And; std::out_of_range for any other value.
const char* operatorText(ConditionOperator op);

class CompoundPolicyCondition : public IPolicyCondition {
public:
    CompoundPolicyCondition(ConditionOperator op, bool negate) : op(op), negate(negate) {}

    // Appends a child (null is ignored) and drops the caches.
    void addCondition(std::unique_ptr<IPolicyCondition> child);
    void invalidateCache();

    bool isSimpleThreatList() const override;
    // Or: any child true; And: no child false; then exclusive-or negate.
    // Throws std::out_of_range for an unknown operator.
    bool evaluate(const std::set<std::string>& found) const override;
    // "(a && b)", "!(a || b)", "()" for no children.
    std::string toString() const override;
    void fillCaches() override;

    ConditionOperator op;
    uint32_t negate;
    std::vector<std::unique_ptr<IPolicyCondition>> children;

private:
    mutable std::optional<bool> m_simpleCache;
    mutable std::optional<std::string> m_textCache;
};

class IPolicyConditionBuilder {
public:
    virtual ~IPolicyConditionBuilder() = default;
    virtual std::unique_ptr<IPolicyCondition> build() = 0;
};

// Builds a tree from the server's JSON: {"condition": "AND"|other, "rules": [...]}
// for a compound ("AND" in any letter case makes And, anything else Or), or
// {"id": "<threat name>"} for a leaf. Nodes of any other shape are dropped.
class PolicyConditionJsonBuilder : public IPolicyConditionBuilder {
public:
    explicit PolicyConditionJsonBuilder(std::string json) : m_json(std::move(json)) {}
    // The root, or null when the top-level value is no usable node. Throws
    // Json::Exception on a syntax error, std::runtime_error "Input stream
    // error while reading JSON data." when the stream fails, and
    // std::runtime_error for text nested deeper than nesting::kMaxDepth.
    std::unique_ptr<IPolicyCondition> build() override;

private:
    std::string m_json;
};

}  // namespace policyConditions
