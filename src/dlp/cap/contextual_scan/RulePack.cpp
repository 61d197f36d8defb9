/*
 * Turns a rule pack's XML into linked rules and entities and judges hits by them. parseRule builds
 * both lists and then resolves each idRef to a rule pointer, so scans need no lookup of rules by
 * id. matchEntity picks the entity, cuts a lower-cased window out of the scanned text and lets the
 * patterns' matches run their rules on it. Both lists are shared between threads under m_lock.
 */
#include "dlp/cap/contextual_scan/RulePack.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "dlp/cap/detectors/WordList.h"
#include "util/Logger.h"
#include "util/NestingGuard.h"

using namespace contextual;

namespace {

using ReadLock = boost::shared_lock<boost::shared_mutex>;
using WriteLock = std::unique_lock<boost::shared_mutex>;

std::string attributeText(const TiXmlElement* e, const char* name) {
    const char* value = e->Attribute(name);
    return value ? value : "";
}

// sscanf "%d" of the attribute, widened with its sign; the default when the
// attribute is absent, 0 when it does not begin with a number.
int64_t attributeInt(const TiXmlElement* e, const char* name, int64_t fallback) {
    const char* value = e->Attribute(name);
    if (value == nullptr) return fallback;
    int n = 0;
    if (std::sscanf(value, "%d", &n) != 1) return 0;
    return n;
}

// A count or percentage: negative values count as 0.
uint64_t attributeCount(const TiXmlElement* e, const char* name, int64_t fallback) {
    const int64_t n = attributeInt(e, name, fallback);
    return n < 0 ? 0 : static_cast<uint64_t>(n);
}

std::string elementText(const TiXmlElement* e) {
    const TiXmlNode* first = e->FirstChild();
    if (first == nullptr || first->ToText() == nullptr) return "";
    const char* text = first->Value();
    return text ? text : "";
}

bool named(const TiXmlElement* e, const char* name) {
    return std::strcmp(e->Value(), name) == 0;
}

// The entries of the "Group" that is the element's first child element.
template <class F>
void forEachGroupEntry(const TiXmlElement* e, F&& f) {
    const TiXmlElement* group = e->FirstChildElement();
    // A Group that follows another child element is not looked for, which leaves the rule without
    // entries: a keyword rule then never holds, and a file-size rule keeps its default limits.
    if (group == nullptr || !named(group, "Group")) return;
    for (const TiXmlElement* entry = group->FirstChildElement(); entry; entry = entry->NextSiblingElement())
        f(elementText(entry));
}

std::shared_ptr<Rule> buildRule(const TiXmlElement* e) {
    const std::string id = attributeText(e, "id");
    if (named(e, "Keyword") || named(e, "FileType")) {
        std::shared_ptr<KeywordRule> rule =
            named(e, "Keyword") ? std::make_shared<KeywordRule>(id) : std::make_shared<FileTypeRule>(id);
        forEachGroupEntry(e,
                          [&](const std::string& t) { rule->addTerm(RulePack::toLowerUtf8(t.data(), t.size()), id); });
        return rule;
    }
    if (named(e, "FileSize")) {
        auto rule = std::make_shared<FileSizeRule>(id);
        forEachGroupEntry(e, [&](const std::string& t) { rule->addLimit(RulePack::toLowerUtf8(t.data(), t.size())); });
        return rule;
    }
    // The pattern is passed on as written, although the text it will search is lower-cased.
    if (named(e, "Regex")) return std::make_shared<RegexRule>(id, elementText(e));
    if (named(e, "Function")) {
        const std::string name = attributeText(e, "name");
        auto rule = std::make_shared<FunctionRule>(id, name);
        const TiXmlElement* parameters = e->FirstChildElement("Parameters");
        if (parameters) {
            for (const TiXmlElement* p = parameters->FirstChildElement(); p; p = p->NextSiblingElement()) {
                const std::string text = elementText(p);
                if (!text.empty()) rule->addParameter(text, name);
            }
        }
        return rule;
    }
    return nullptr;
}

// Matches get only their idRef here; their rule pointers stay null until parseRule links them.
std::shared_ptr<CtxEntity> buildEntity(const TiXmlElement* e) {
    auto entity = std::make_shared<CtxEntity>();
    entity->id = attributeText(e, "id");
    entity->patternsProximity = attributeCount(e, "patternsProximity", 300);
    entity->recommendedConfidence = static_cast<uint64_t>(attributeInt(e, "recommendedConfidence", 75));
    for (const TiXmlElement* p = e->FirstChildElement(); p; p = p->NextSiblingElement()) {
        if (!named(p, "Pattern")) continue;
        Pattern pattern;
        pattern.confidenceLevel = attributeCount(p, "confidenceLevel", 50);
        for (const TiXmlElement* m = p->FirstChildElement(); m; m = m->NextSiblingElement()) {
            if (named(m, "IdMatch")) {
                pattern.matches.push_back(std::make_shared<IdMatch>(attributeText(m, "idRef")));
            } else if (named(m, "Match")) {
                pattern.matches.push_back(std::make_shared<Match>(attributeText(m, "idRef")));
            } else if (named(m, "Any")) {
                // Without attributes the range is 0 to 2147483647, so the Any holds whatever its
                // children find and serves only to collect evidence.
                auto any = std::make_shared<AnyMatch>(attributeCount(m, "minMatches", 0),
                                                      attributeCount(m, "maxMatches", 2147483647));
                for (const TiXmlElement* c = m->FirstChildElement(); c; c = c->NextSiblingElement())
                    if (named(c, "Match")) any->children.push_back(std::make_shared<Match>(attributeText(c, "idRef")));
                pattern.matches.push_back(any);
            }
        }
        entity->patterns.push_back(std::move(pattern));
    }
    return entity;
}

// With duplicate ids the first rule in the document wins. Null for an unknown id has a meaning: a
// plain Match then holds, while a child of an Any goes uncounted.
std::shared_ptr<Rule> findRule(const std::vector<std::shared_ptr<Rule>>& rules, const std::string& id) {
    for (const auto& rule : rules)
        if (rule->id() == id) return rule;
    return nullptr;
}

// A UTF-8 continuation byte.
bool isContinuation(char c) {
    // The top two bits of a continuation byte are 10: in the pair C3 A9, A9 masks to 80 and C3 to
    // C0, so only A9 is one.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

bool contextual::Match::isMatched(const MatchContext& context, ItemList& result) const {
    return !rule || rule->validateRule(context, result);
}

bool AnyMatch::isMatched(const MatchContext& context, ItemList& result) const {
    // The loop runs on even once the maximum is exceeded, and evidence from the children stays in
    // result when the answer is false. With a range of 2 to 3, four holding children fail.
    uint64_t count = 0;
    for (const auto& child : children)
        if (child->rule && child->rule->validateRule(context, result)) ++count;
    return minMatches <= count && count <= maxMatches;
}

std::string RulePack::toLowerUtf8(const char* text, size_t length) {
    return WordList::lowerCase(text, length);
}

bool RulePack::parseRule(const std::string& xml) {
    KVX_LOG_DEBUG("Policy content is %s", xml.c_str());
    Rules rules;
    Entities entities;
    TiXmlDocument doc;
    // Empty XML is not an error: it leaves the document without a root, so an empty pack is
    // installed and the result is true.
    if (!xml.empty()) {
        if (!nesting::parseXml(doc, xml, "Contextual rule pack")) {
            if (doc.Error()) KVX_LOG_ERROR("Failed to parse contextual rule");
            clear();
            return false;
        }
    }
    if (const TiXmlElement* root = doc.RootElement()) {
        for (const TiXmlElement* top = root->FirstChildElement(); top; top = top->NextSiblingElement()) {
            if (!named(top, "Rules")) continue;
            for (const TiXmlElement* e = top->FirstChildElement(); e; e = e->NextSiblingElement()) {
                if (named(e, "Entity")) {
                    entities.push_back(buildEntity(e));
                } else if (auto rule = buildRule(e)) {
                    rules.push_back(std::move(rule));
                }
            }
        }
    }
    // Link last, so entities may name rules that come after them.
    for (const auto& entity : entities) {
        for (Pattern& pattern : entity->patterns) {
            for (const auto& match : pattern.matches) {
                if (auto* any = dynamic_cast<AnyMatch*>(match.get())) {
                    for (const auto& child : any->children) child->rule = findRule(rules, child->idRef);
                } else {
                    match->rule = findRule(rules, match->idRef);
                }
            }
        }
    }
    // The whole new pack replaces the old one at once.
    WriteLock lock(m_lock);
    // The lock was declared after the local lists, so it is released before they free the old
    // pack.
    m_rules.swap(rules);
    m_entities.swap(entities);
    return true;
}

void RulePack::clear() {
    Rules rules;
    Entities entities;
    WriteLock lock(m_lock);
    m_entities.swap(entities);
    m_rules.swap(rules);
}

void RulePack::swap(RulePack& other) {
    // Without this test a swap with itself would put the contents back in the second step and take
    // them out again in the third, leaving the pack empty.
    if (&other == this) return;
    Rules rules;
    Entities entities;
    {
        // One lock is held at a time, so two opposite swaps cannot wait for each other; in
        // between, a scan may see `other` empty and let its hits stand.
        WriteLock lock(other.m_lock);
        rules.swap(other.m_rules);
        entities.swap(other.m_entities);
    }
    {
        WriteLock lock(m_lock);
        m_rules.swap(rules);
        m_entities.swap(entities);
    }
    WriteLock lock(other.m_lock);
    other.m_rules.swap(rules);
    other.m_entities.swap(entities);
}

bool RulePack::hasRules() const {
    ReadLock lock(m_lock);
    return !m_entities.empty();
}

// The pack's order decides, not the order of the arguments. The raw pointer is valid only under
// the caller's lock, as a new pack frees the entity.
const CtxEntity* RulePack::findEntity(const std::string& a, const std::string& b) const {
    for (const auto& entity : m_entities)
        if (entity->id == a || entity->id == b) return entity.get();
    return nullptr;
}

uint64_t RulePack::getProximity(const std::string& a, const std::string& b) const {
    ReadLock lock(m_lock);
    const CtxEntity* entity = findEntity(a, b);
    return entity ? entity->patternsProximity : 300;
}

bool RulePack::matchEntity(const std::string& clientId, const std::string& entityId, const cf::MatchLocation& location,
                           const std::string& fileType, int64_t fileSize, uint64_t matchLength, ItemList& items) const {
    ReadLock lock(m_lock);
    if (m_entities.empty()) return true;
    const CtxEntity* entity = findEntity(entityId, clientId);
    if (entity == nullptr) {
        KVX_LOG_DEBUG("Threat type '%s' is not in the contextual entities list", clientId.c_str());
        return true;
    }
    const uint64_t proximity = entity->patternsProximity;

    // The window, clamped to the text and widened to whole UTF-8 characters.
    const char* begin = location.textBegin;
    const char* end = location.textEnd;
    MatchContext context;
    // An unusable location leaves the window empty; file type and size are still judged.
    if (begin && end && location.matchStart && begin <= location.matchStart && location.matchStart <= end) {
        const uint64_t size = static_cast<uint64_t>(end - begin);
        const uint64_t at = static_cast<uint64_t>(location.matchStart - begin);
        // With 1000 bytes of text, a hit at 400 of length 16 and a proximity of 300, the window
        // runs from 100 to 716. The end is tested with size - to, after to > size is ruled out, so
        // neither that subtraction nor adding a large proximity can wrap.
        uint64_t from = at > proximity ? at - proximity : 0;
        uint64_t to = at + matchLength;
        to = to > size || size - to < proximity ? size : to + proximity;
        while (from > 0 && isContinuation(begin[from])) --from;
        while (to < size && isContinuation(begin[to])) ++to;
        context.text = toLowerUtf8(begin + from, static_cast<size_t>(to - from));
    }
    context.fileType = fileType;
    context.fileSize = fileSize;

    float c = 0.0f;
    // An entity without patterns scores 0, so its hits stand only when the recommended confidence
    // is 0.
    if (!entity->patterns.empty()) {
        float missing = 1.0f;
        for (const Pattern& pattern : entity->patterns) {
            float p = static_cast<float>(pattern.confidenceLevel) / 100.0f;
            for (const auto& match : pattern.matches) {
                // The first failing match ends the pattern, but evidence its earlier matches
                // appended stays in items. A pattern without matches keeps its full confidence.
                if (!match->isMatched(context, items)) {
                    p = 0.0f;
                    break;
                }
            }
            // A failed pattern multiplies by 1 and changes nothing. Satisfied levels of 75 and 60
            // leave 0.25 * 0.4 = 0.1 missing, a score of about 90, which reaches a recommended 75;
            // 60 alone does not.
            missing *= 1.0f - p;
        }
        c = 1.0f - missing;
    }
    const float score = c * 100.0f;
    return score >= static_cast<float>(entity->recommendedConfidence);
}
