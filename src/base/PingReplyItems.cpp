// Readers of the configuration sections of a ping or re-provision reply.
// Shapes are read positionally where the server's nesting is positional: an
// entry's "items" are its first child named "item" and every following
// sibling element, whatever its name.

#include <tinyxml.h>

#include <cstdlib>

#include "base/PingRequest.h"
#include "base/soap/SoapAdapter.h"

namespace {

const size_t kDeviceTypeCount = 48;

const char* textOf(const TiXmlElement* element) {
    return element ? element->GetText() : nullptr;
}

bool hasText(const TiXmlElement* element) {
    return textOf(element) != nullptr;
}

template <typename F>
void forEachItem(const TiXmlElement* parent, F f) {
    if (!parent) return;
    for (const TiXmlElement* e = parent->FirstChildElement("item"); e; e = e->NextSiblingElement()) f(e);
}

// The value of a key/value item read by position: the first child must have
// a text and be followed by a sibling element.
const TiXmlElement* positionalValue(const TiXmlElement* item) {
    const TiXmlElement* key = item ? item->FirstChildElement() : nullptr;
    if (!hasText(key)) return nullptr;
    return key->NextSiblingElement();
}

// The text of the element after `item`'s first child.
const char* secondChildText(const TiXmlElement* item) {
    const TiXmlElement* first = item ? item->FirstChildElement() : nullptr;
    return first ? textOf(first->NextSiblingElement()) : nullptr;
}

}  // namespace

bool PingRequest::readSettings(const TiXmlElement* map, const std::string& key, PairList& out, const char* keyPrefix) {
    const TiXmlElement* value = SoapAdapter::findItemValue(map, key);
    if (!value) return false;
    forEachItem(value, [&](const TiXmlElement* item) {
        const char* keyText = textOf(item->FirstChildElement("key"));
        if (!keyText) return;
        std::string name = std::string(keyPrefix ? keyPrefix : "") + keyText;
        const TiXmlElement* valueElement = item->FirstChildElement("value");
        const char* text = textOf(valueElement);
        if (valueElement && !text) {
            if (name == "clientCustomStrings") {
                readClientCustomStrings(item, out);
                return;
            }
            if (name == "devicetypeCustomStrings") {
                readDeviceTypeNotifications(item, out);
                return;
            }
        }
        out.emplace_back(name, text ? text : "");
    });
    return true;
}

bool PingRequest::readClientCustomStrings(const TiXmlElement* item, PairList& out) {
    const TiXmlElement* value = positionalValue(item);
    if (!value) return false;
    forEachItem(value, [&](const TiXmlElement* entry) {
        const TiXmlElement* nameElement = entry->FirstChildElement();
        if (!hasText(nameElement)) return;
        const TiXmlElement* entryValue = nameElement->NextSiblingElement();
        const TiXmlElement* textItem = entryValue ? entryValue->FirstChildElement() : nullptr;
        const TiXmlElement* flagItem = textItem ? textItem->NextSiblingElement() : nullptr;
        const char* text = secondChildText(textItem);
        const char* flag = secondChildText(flagItem);
        if (!text || !flag) return;
        out.emplace_back(std::string("notif.") + nameElement->GetText(),
                         (flag[0] == '0' ? "0:" : "1:") + std::string(text));
    });
    return true;
}

bool PingRequest::readDeviceTypeNotifications(const TiXmlElement* item, PairList& out) {
    const TiXmlElement* value = positionalValue(item);
    if (!value) return false;
    std::string flags(kDeviceTypeCount, '1');
    forEachItem(value, [&](const TiXmlElement* entry) {
        const TiXmlElement* k = entry->FirstChildElement();
        const TiXmlElement* v = k ? k->NextSiblingElement() : nullptr;
        if (!hasText(k) || !hasText(v)) return;
        long type = strtol(k->GetText(), nullptr, 10);
        long notify = strtol(v->GetText(), nullptr, 10);
        if (type >= 0 && type < static_cast<long>(kDeviceTypeCount)) flags[type] = notify != 0 ? '1' : '0';
    });
    out.emplace_back("dt_notifications", flags);
    return true;
}

bool PingRequest::readWhiteList(const TiXmlElement* map, const std::string& key, PairList& out) {
    const TiXmlElement* value = SoapAdapter::findItemValue(map, key);
    if (!value) return false;
    forEachItem(value, [&](const TiXmlElement* entry) {
        const TiXmlElement* a = entry->FirstChildElement("item");
        const TiXmlElement* b = a ? a->NextSiblingElement("item") : nullptr;
        if (hasText(a) && hasText(b)) out.emplace_back(a->GetText(), b->GetText());
    });
    return true;
}

bool PingRequest::readRights(const TiXmlElement* map, const std::string& key, std::vector<RightItem>& out) {
    static const char* const kKeys[] = {"devicetypeid", "devicevid", "devicepid", "devicesn", "rightid",
                                        "usewhitelist", "sid",       "is_class",  "kind",     "policyid"};
    const TiXmlElement* value = SoapAdapter::findItemValue(map, key);
    if (!value) return false;
    out.clear();
    forEachItem(value, [&](const TiXmlElement* entry) {
        const TiXmlElement* first = entry->FirstChildElement("item");
        if (!first) return;
        // An absent value is passed as null (a missing right then reads as 1).
        std::string t[10];
        const char* p[10];
        for (int i = 0; i < 10; ++i) {
            SoapAdapter::getItemString(first, kKeys[i], t[i]);
            p[i] = SoapAdapter::findItemValue(first, kKeys[i]) ? t[i].c_str() : nullptr;
        }
        out.emplace_back(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9]);
    });
    return true;
}
