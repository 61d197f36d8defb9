/*
 * Turns policy condition JSON into a tree that is evaluated against a set of found strings.
 * build() checks the nesting, parses, lets buildNode() recurse and then fills the caches of the
 * whole tree. Compound nodes combine their children's results; they compute their text and
 * simple-list flag once and keep them until a child is added.
 */
#include "dlp/cap/policy/PolicyConditions.h"

#include <json/json.h>

#include <cctype>
#include <sstream>
#include <stdexcept>

#include "util/NestingGuard.h"

namespace policyConditions {

namespace {

const char* const kUnhandledOperator = "Unhandled policy condition operator!";

// An object with a string "condition" and an array "rules" becomes a compound node; otherwise a
// string "id" makes a leaf. Anything else gives null, which addCondition() drops. "and" and "AND"
// are the same, and every other operator text counts as Or.
std::unique_ptr<IPolicyCondition> buildNode(const Json::Value& value) {
    if (!value.isObject()) return nullptr;
    const Json::Value& condition = value["condition"];
    const Json::Value& rules = value["rules"];
    if (condition.isString() && rules.isArray()) {
        std::string op = condition.asString();
        for (char& c : op) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto compound = std::make_unique<CompoundPolicyCondition>(op == "AND" ? And : Or, false);
        for (const Json::Value& rule : rules) compound->addCondition(buildNode(rule));
        return compound;
    }
    const Json::Value& id = value["id"];
    if (id.isString()) return std::make_unique<ThreatTypeFoundPolicyCondition>(id.asString());
    return nullptr;
}

}  // namespace

const char* operatorText(ConditionOperator op) {
    switch (op) {
        case Or:
            return "||";
        case And:
            return "&&";
    }
    throw std::out_of_range(kUnhandledOperator);
}

void CompoundPolicyCondition::addCondition(std::unique_ptr<IPolicyCondition> child) {
    if (!child) return;
    children.push_back(std::move(child));
    invalidateCache();
}

// Resets this node only. A parent that has already cached its text keeps it, so a node needs all
// its children before its parent caches.
void CompoundPolicyCondition::invalidateCache() {
    m_simpleCache.reset();
    m_textCache.reset();
}

// An Or without children counts as simple.
bool CompoundPolicyCondition::isSimpleThreatList() const {
    if (m_simpleCache) return *m_simpleCache;
    bool simple = op == Or && !negate;
    if (simple) {
        for (const auto& child : children) {
            if (!child->isSimpleThreatList()) {
                simple = false;
                break;
            }
        }
    }
    m_simpleCache = simple;
    return simple;
}

// Stops at the first child that decides. Without children Or gives false and And gives true,
// before negation is applied.
bool CompoundPolicyCondition::evaluate(const std::set<std::string>& found) const {
    bool result;
    switch (op) {
        case Or:
            result = false;
            for (const auto& child : children) {
                if (child->evaluate(found)) {
                    result = true;
                    break;
                }
            }
            break;
        case And:
            result = true;
            for (const auto& child : children) {
                if (!child->evaluate(found)) {
                    result = false;
                    break;
                }
            }
            break;
        default:
            throw std::out_of_range(kUnhandledOperator);
    }
    return result != (negate != 0);
}

std::string CompoundPolicyCondition::toString() const {
    if (m_textCache) return *m_textCache;
    const char* opText = operatorText(op);
    std::string text = negate ? "!(" : "(";
    for (size_t i = 0; i < children.size(); ++i) {
        if (i != 0) {
            text += ' ';
            text += opText;
            text += ' ';
        }
        text += children[i]->toString();
    }
    text += ')';
    m_textCache = text;
    return text;
}

// Children are filled explicitly because isSimpleThreatList() stops at the first child that is not
// simple and visits none for And. Afterwards the const calls find both values cached and write
// nothing.
void CompoundPolicyCondition::fillCaches() {
    for (const auto& child : children) child->fillCaches();
    isSimpleThreatList();
    toString();
}

// Valid JSON whose root is not a condition gives null, not an exception.
std::unique_ptr<IPolicyCondition> PolicyConditionJsonBuilder::build() {
    // Too deep for the recursive reader: refused like text that is not JSON.
    if (!nesting::jsonNestingAllowed(m_json, "Policy conditions"))
        throw std::runtime_error("JSON data nested too deeply.");
    std::istringstream in(m_json);
    Json::Value root;
    in >> root;
    if (in.fail() || in.bad()) throw std::runtime_error("Input stream error while reading JSON data.");
    std::unique_ptr<IPolicyCondition> tree = buildNode(root);
    if (tree) tree->fillCaches();
    return tree;
}

}  // namespace policyConditions
