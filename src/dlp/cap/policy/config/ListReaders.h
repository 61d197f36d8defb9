#pragma once
// Readers of the list values of a saved server reply. A list value is the
// value element's children from its first "item" child on; a list item's text
// is its own text, else the text of its "value" child. An item with neither
// is skipped by every reader (it does not repeat the previous item).

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class TiXmlElement;

namespace cf {
namespace lists {

// The text of an element (empty when it has none); false when it has none.
bool elementText(const TiXmlElement* element, std::string& out);
// Calls `visit` with each list item element (first "item" child, then every
// following sibling element).
void forEachListItem(const TiXmlElement* value, const std::function<void(const TiXmlElement*)>& visit);
// Calls `visit` with the text of every list item that has one (empty texts
// included when `keepEmpty`).
void forEachItemText(const TiXmlElement* value, const std::function<void(const std::string&)>& visit);

void readItemStrings(const TiXmlElement* value, std::vector<std::string>& out);
void readLowercaseItems(const TiXmlElement* value, std::vector<std::string>& out);
void readLocationItems(const TiXmlElement* value, std::vector<std::string>& out);
void readSdrScanLocations(const TiXmlElement* value, std::vector<std::pair<std::string, std::string>>& out);
void readJoinedItems(const TiXmlElement* value, std::string& out, char separator);
// {expression, rest} split at the first " |&&| "; expressions that do not
// compile are logged and skipped.
void readRegexItems(const TiXmlElement* value, std::vector<std::pair<std::string, std::string>>& out);
// {before, after} the first '|'; texts without '|' are skipped.
void readPipePairs(const TiXmlElement* value, std::vector<std::pair<std::string, std::string>>& out);

std::string lowerAscii(std::string text);

}  // namespace lists
}  // namespace cf
