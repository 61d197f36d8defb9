#pragma once
// Builds saved server replies for tests: a tree of texts, maps and lists
// becomes the SOAP text the management server sends (the same markup as
// tests/tools/mock_management_server.py writes) or the JSON of a mock-server
// rule that sends it.

#include <string>
#include <utility>
#include <vector>

namespace reply {

struct Node {
    enum Kind { Text, Map, List, Missing } kind = Text;
    std::string text;
    std::vector<std::pair<std::string, Node>> entries;  // Map
    std::vector<Node> items;                            // List
};

inline Node text(std::string t) {
    Node n;
    n.text = std::move(t);
    return n;
}
inline Node map(std::vector<std::pair<std::string, Node>> entries) {
    Node n;
    n.kind = Node::Map;
    n.entries = std::move(entries);
    return n;
}
inline Node list(std::vector<Node> items) {
    Node n;
    n.kind = Node::List;
    n.items = std::move(items);
    return n;
}
inline Node list(const std::vector<std::string>& texts) {
    std::vector<Node> items;
    for (const std::string& t : texts) items.push_back(text(t));
    return list(std::move(items));
}

inline std::string escapeXml(const std::string& in) {
    std::string out;
    for (char c : in) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

inline std::string toSoap(const Node& n) {
    std::string out;
    switch (n.kind) {
        case Node::Text:
            return escapeXml(n.text);
        case Node::Map:
            for (const auto& [key, value] : n.entries)
                out += "<item><key>" + escapeXml(key) + "</key><value>" + toSoap(value) + "</value></item>";
            return out;
        case Node::List:
            for (const Node& item : n.items) out += "<item>" + toSoap(item) + "</item>";
            return out;
        case Node::Missing:
            return out;
    }
    return out;
}

inline std::string escapeJson(const std::string& in) {
    std::string out;
    for (char c : in) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

inline std::string toJson(const Node& n) {
    std::string out;
    switch (n.kind) {
        case Node::Text:
            return "\"" + escapeJson(n.text) + "\"";
        case Node::Map:
            for (const auto& [key, value] : n.entries)
                out += (out.empty() ? "" : ", ") + ("\"" + escapeJson(key) + "\": " + toJson(value));
            return "{" + out + "}";
        case Node::List:
            for (const Node& item : n.items) out += (out.empty() ? "" : ", ") + toJson(item);
            return "[" + out + "]";
        case Node::Missing:
            return "null";
    }
    return out;
}

// A whole reply document of `method` ("Ping" or "Reprovision") whose return
// holds the items of `top` (a map).
inline std::string document(const Node& top, const std::string& method = "Ping") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><env:Envelope "
           "xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:ns1=\"urn:kvx\"><env:Body><ns1:" +
           method + "Response><return>" + toSoap(top) + "</return></ns1:" + method +
           "Response></env:Body></env:Envelope>";
}

// A content-aware reply: {"actions": [], "ContentFilteringResponse": items}.
inline Node contentReply(Node items) {
    return map({{"actions", list(std::vector<Node>{})}, {"ContentFilteringResponse", std::move(items)}});
}

// A ping reply carrying content-aware policies and their hash.
inline Node contentPing(Node policies, const std::string& hash) {
    return map({{"actions", list(std::vector<Node>{})},
                {"ContentFilteringResponse", std::move(policies)},
                {"ContentFilteringHashPolicies", text(hash)}});
}

// Which configuration sections of a ping rule's reply go out: as a server
// sends them, only those whose hash differs from the one the agent's ping
// reports (OnlyChanged), or all of them on every ping (EveryPing: each
// ping's reply is applied again, the policies reloaded).
enum class Sections { OnlyChanged, EveryPing };

// A mock-server rule answering `times` pings (0: every ping) with `top`.
inline std::string pingRule(const Node& top, int times = 0, Sections sections = Sections::OnlyChanged) {
    return std::string(R"({"soap_method": "Ping", )") +
           (times > 0 ? "\"times\": " + std::to_string(times) + ", " : "") + R"("reply": {)" +
           (sections == Sections::EveryPing ? R"("every_ping": true, )" : "") +
           R"("soap": {"method": "Ping", "items": )" + toJson(top) + "}}}";
}

// A policy item's value: its own item list.
inline Node policy(std::vector<std::pair<std::string, Node>> keys) {
    return map(std::move(keys));
}

}  // namespace reply
