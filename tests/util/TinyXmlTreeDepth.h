#pragma once
// The depth TinyXML reached parsing a text: the deepest element of the tree
// it built (every element it starts stays in the tree, even after an error),
// walked without recursion. Texts are parsed in UTF-8, the encoding
// nesting::parseXml names.

#include <tinyxml.h>

#include <string>
#include <utility>
#include <vector>

namespace kvx::test {

inline unsigned tinyXmlTreeDepth(const TiXmlDocument& doc) {
    unsigned deepest = 0;
    std::vector<std::pair<const TiXmlNode*, unsigned>> open{{&doc, 0}};
    while (!open.empty()) {
        const auto [node, depth] = open.back();
        open.pop_back();
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
            if (!c->ToElement()) continue;
            if (depth + 1 > deepest) deepest = depth + 1;
            open.emplace_back(c, depth + 1);
        }
    }
    return deepest;
}

inline unsigned tinyXmlTreeDepth(const std::string& text) {
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return tinyXmlTreeDepth(doc);
}

}  // namespace kvx::test
