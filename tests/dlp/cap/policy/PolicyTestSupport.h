#pragma once
// Content items as the management server sends them, parsed by TinyXML:
// <value><item><key>K</key><value>text or nested items</value></item>...</value>.

#include <tinyxml.h>

#include <string>
#include <utility>
#include <vector>

namespace kvx::test::policy {

struct Item {
    Item(std::string key, std::string text, std::vector<Item> children = {})
        : key(std::move(key)), text(std::move(text)), children(std::move(children)) {}

    std::string key;
    std::string text;  // used when there are no children
    std::vector<Item> children;
};

inline std::string itemsXml(const std::vector<Item>& items) {
    std::string xml;
    for (const Item& item : items) {
        xml += "<item><key>" + item.key + "</key><value>";
        xml += item.children.empty() ? item.text : itemsXml(item.children);
        xml += "</value></item>";
    }
    return xml;
}

// A parsed <value> element holding the items.
class ValueElement {
public:
    explicit ValueElement(const std::vector<Item>& items) {
        m_doc.Parse(("<value>" + itemsXml(items) + "</value>").c_str());
    }
    const TiXmlElement* get() const { return m_doc.RootElement(); }

private:
    TiXmlDocument m_doc;
};

}  // namespace kvx::test::policy
