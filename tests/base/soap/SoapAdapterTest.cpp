#include "base/soap/SoapAdapter.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <map>
#include <string>
#include <vector>

namespace {

const std::string kDeclarationAndBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
    "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<soap:Body xmlns:m=\"http://www.w3.org/2003/05/soap-envelope\">";
const std::string kClose = "</soap:Body></soap:Envelope>";

std::string envelopeWith(const char* method, const std::vector<std::pair<const char*, const char*>>& params) {
    SoapAdapter soap("m");
    TiXmlElement* m = soap.addElement(method, nullptr, nullptr);
    for (const auto& p : params) soap.addElement(p.first, p.second, m);
    std::string out;
    soap.toString(out);
    return out;
}

// A reply envelope around the items of "<method>Response/return".
std::string reply(const std::string& method, const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:ns1=\"urn:x\">"
           "<env:Body><ns1:" +
           method + "Response><return>" + items + "</return></ns1:" + method + "Response></env:Body></env:Envelope>";
}

std::string item(const std::string& key, const std::string& value) {
    return "<item><key>" + key + "</key><value>" + value + "</value></item>";
}

}  // namespace

TEST(SoapAdapterTest, RequestEnvelopeIsTheExactStreamForm) {
    EXPECT_EQ(envelopeWith("Ping", {{"Id", "7"}, {"Name", "a<b>&\"c'"}, {"Empty", ""}, {"Null", nullptr}}),
              kDeclarationAndBody +
                  "<m:Ping><m:Id>7</m:Id><m:Name>a&lt;b&gt;&amp;&quot;c&apos;</m:Name><m:Empty /><m:Null /></m:Ping>" +
                  kClose);
    // A method without parameters is self-closing too.
    EXPECT_EQ(envelopeWith("Ping", {}), kDeclarationAndBody + "<m:Ping />" + kClose);
}

// A name with a control or non-UTF-8 byte reaches the server escaped, not
// as an empty element; a valid one goes byte for byte.
TEST(SoapAdapterTest, ValuesThatAreNotUtf8TextAreSentEscaped) {
    struct Case {
        const char* value;
        const char* received;  // the text the server reads back
    } cases[] = {
        {"plain-marker.txt", "plain-marker.txt"},
        {"tab\tname.txt", "tab\tname.txt"},
        {"new\nline.txt", "new\nline.txt"},
        {"line\r\nbreak", "line\r\nbreak"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"C:\\dir\\x41.txt", "C:\\dir\\x41.txt"},  // valid: backslashes kept single
        {"ctl\x01name.txt", "ctl\\x01name.txt"},
        {"caf\xe9-notes.txt", "caf\\xE9-notes.txt"},
        {"bell\x07", "bell\\x07"},
        {"esc\x1b[0m", "esc\\x1B[0m"},
        {"del\x7f", "del\\x7F"},
        {"a\\b\x01", "a\\\\b\\x01"},                        // invalid: backslashes doubled
        {"\\x41\xe9", "\\\\x41\\xE9"},                      // not to be read as "A"
        {"ok \xc3\xa9 bad \xe9", "ok \xc3\xa9 bad \\xE9"},  // good sequences kept
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"overlong \xe0\x80\xaf", "overlong \\xE0\\x80\\xAF"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {"above \xf4\x90\x80\x80", "above \\xF4\\x90\\x80\\x80"},
        {"truncated \xe2\x82", "truncated \\xE2\\x82"},
        {"cut \xe2\x82 short", "cut \\xE2\\x82 short"},
        {"lone \x80\xff", "lone \\x80\\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string sent = envelopeWith("M", {{"V", c.value}});
        SoapAdapter back("m", sent);
        ASSERT_TRUE(back.isValid()) << sent;
        const TiXmlElement* element = back.getBody()->FirstChildElement("m:M")->FirstChildElement("m:V");
        ASSERT_NE(element, nullptr) << sent;
        EXPECT_STREQ(element->GetText(), c.received) << sent;
    }
    // The escaped text is written as any other text.
    EXPECT_EQ(envelopeWith("M", {{"V", "<ctl\x01>"}}),
              kDeclarationAndBody + "<m:M><m:V>&lt;ctl\\x01&gt;</m:V></m:M>" + kClose);
}

TEST(SoapAdapterTest, SameBytesAsTinyXmlStreamPrinting) {
    const char* values[] = {"plain", "a<b>&\"c'", "tab\there\r\n", "caf\xc3\xa9", "", "&amp; &#65; &#X41;"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        TiXmlDocument reference;
        reference.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
        auto* envelope = new TiXmlElement("soap:Envelope");
        envelope->SetAttribute("xmlns:soap", SoapAdapter::kEnvelopeNamespace);
        reference.LinkEndChild(envelope);
        auto* body = new TiXmlElement("soap:Body");
        body->SetAttribute("xmlns:m", SoapAdapter::kEnvelopeNamespace);
        envelope->LinkEndChild(body);
        auto* method = new TiXmlElement("m:M");
        body->LinkEndChild(method);
        auto* param = new TiXmlElement("m:V");
        if (*value) param->LinkEndChild(new TiXmlText(value));
        method->LinkEndChild(param);
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        reference.Accept(&printer);
        EXPECT_EQ(envelopeWith("M", {{"V", value}}), printer.CStr());
    }
}

TEST(SoapAdapterTest, HexCharacterReferencesInValuesAreSentAsText) {
    const std::string sent = envelopeWith("M", {{"V", "R&#x26;D &#x41;"}});
    EXPECT_NE(sent.find("<m:V>R&amp;#x26;D &amp;#x41;</m:V>"), std::string::npos) << sent;
    SoapAdapter back("m", sent);
    EXPECT_STREQ(back.getBody()->FirstChildElement()->FirstChildElement()->GetText(), "R&#x26;D &#x41;");
}

TEST(SoapAdapterTest, NestedParametersAndEmptyPrefix) {
    SoapAdapter soap("m");
    TiXmlElement* method = soap.addElement("Connected", nullptr, nullptr);
    TiXmlElement* request = soap.addElement("request", nullptr, method);
    TiXmlElement* entry = soap.addElement("item", nullptr, request);
    soap.addElement("User", "ann", entry);
    std::string out;
    soap.toString(out);
    EXPECT_EQ(out, kDeclarationAndBody + "<m:Connected><m:request><m:item><m:User>ann</m:User></m:item></m:request>" +
                       "</m:Connected>" + kClose);

    SoapAdapter bare("");
    bare.addElement("Plain", "x", nullptr);
    bare.toString(out);
    EXPECT_EQ(out, kDeclarationAndBody + "<Plain>x</Plain>" + kClose);
}

TEST(SoapAdapterTest, FailedParseLeavesNoDocument) {
    // Nested deeper than the guard allows: refused before TinyXML's
    // recursive parse, which would overflow the stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<item>";
    const std::string bad[] = {"", "   ", "not xml at all", "<a><b></a>", "<a>&undefined;</a", deep};
    for (const std::string& text : bad) {
        SCOPED_TRACE(text.substr(0, 40));
        SoapAdapter soap("m", reply("Ping", item("k", "v")));
        ASSERT_TRUE(soap.isValid());
        EXPECT_FALSE(soap.parse(text));
        EXPECT_FALSE(soap.isValid());
        std::string out = "stale";
        soap.toString(out);
        EXPECT_EQ(out, "");
        EXPECT_EQ(soap.getBody(), nullptr);
        EXPECT_EQ(soap.getResponseReturn("Ping"), nullptr);
        EXPECT_EQ(soap.addElement("X", "y", nullptr), nullptr);
    }
}

TEST(SoapAdapterTest, DeclarationAloneHasNoBody) {
    SoapAdapter soap("m", "<?xml version=\"1.0\"?>");
    EXPECT_TRUE(soap.isValid());
    EXPECT_EQ(soap.getBody(), nullptr);
    EXPECT_EQ(soap.getResponseReturn("Ping"), nullptr);
}

TEST(SoapAdapterTest, ReturnMapIsFoundOnlyWhereTheServerPutsIt) {
    const std::string items = item("k", "v");
    struct Case {
        const char* name;
        std::string text;
        bool found;
    } cases[] = {
        {"plain reply", reply("Ping", items), true},
        {"other method", reply("Pong", items), false},
        {"wrong prefix",
         "<e:Envelope><e:Body><ns2:PingResponse><return>" + items +
             "</return></ns2:PingResponse></e:Body></e:Envelope>",
         false},
        {"header before body",
         "<e:Envelope><e:Header/><e:Body><ns1:PingResponse><return>" + items +
             "</return></ns1:PingResponse></e:Body></e:Envelope>",
         false},
        {"return without item", reply("Ping", "<other/>"), false},
        {"no return",
         "<e:Envelope><e:Body><ns1:PingResponse><item><key>k</key></item></ns1:PingResponse></e:Body></e:Envelope>",
         false},
        {"any envelope and body names",
         "<Whatever><Inside><ns1:PingResponse><return>" + items + "</return></ns1:PingResponse></Inside></Whatever>",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoapAdapter soap("m");
        ASSERT_TRUE(soap.parse(c.text));
        const TiXmlElement* first = soap.getResponseReturn("Ping");
        EXPECT_EQ(first != nullptr, c.found);
        if (first) {
            std::string value;
            EXPECT_TRUE(SoapAdapter::getItemString(first, "k", value));
            EXPECT_EQ(value, "v");
        }
    }
}

TEST(SoapAdapterTest, ItemReaders) {
    const std::string text = reply(
        "Ping",
        item("dup", "first") + item("dup", "second") + item("blank", "  two  words\n") + item("empty", "") +
            "<item><key>novalue</key></item>" +
            item("actions", "<item>1</item><item>5</item><entry>8</entry><item><value>12</value></item>") +
            item("silent", "<item/><item/><item/>") +
            item("map", item("b", "2") + item("a", "1") + item("a", "3") + "<item><value>no key</value></item>" +
                            "<item><key>nv</key></item>") +
            item("list", "<item>" + item("x", "1") + item("y", "2") + "</item>" + "<item>" + item("only key", "") +
                             "</item>" + "<item>" + item("x", "3") + item("x", "4") + "</item>"));
    SoapAdapter soap("m");
    ASSERT_TRUE(soap.parse(text));
    const TiXmlElement* first = soap.getResponseReturn("Ping");
    ASSERT_NE(first, nullptr);

    std::string s;
    EXPECT_TRUE(SoapAdapter::getItemString(first, "dup", s));
    EXPECT_EQ(s, "first");
    EXPECT_TRUE(SoapAdapter::getItemString(first, "blank", s));
    EXPECT_EQ(s, "  two  words\n");  // white space is kept
    EXPECT_FALSE(SoapAdapter::getItemString(first, "empty", s));
    EXPECT_EQ(s, "");
    EXPECT_FALSE(SoapAdapter::getItemString(first, "novalue", s));
    EXPECT_FALSE(SoapAdapter::getItemString(first, "absent", s));
    EXPECT_EQ(SoapAdapter::findItemValue(first, "novalue"), nullptr);
    EXPECT_EQ(SoapAdapter::findItemValue(nullptr, "dup"), nullptr);

    EXPECT_TRUE(SoapAdapter::getItemListText(first, "actions", s, '|'));
    EXPECT_EQ(s, "1|5|8|12");
    EXPECT_TRUE(SoapAdapter::getItemListText(first, "silent", s, ','));
    EXPECT_EQ(s, ",,");
    EXPECT_TRUE(SoapAdapter::getItemListText(first, "empty", s, ','));
    EXPECT_EQ(s, "");
    EXPECT_FALSE(SoapAdapter::getItemListText(first, "absent", s, ','));

    std::map<std::string, const TiXmlElement*> map;
    EXPECT_TRUE(SoapAdapter::getItemMap(first, "map", map));
    ASSERT_EQ(map.size(), 3u);
    EXPECT_STREQ(map["a"]->GetText(), "3");  // a later duplicate wins
    EXPECT_STREQ(map["b"]->GetText(), "2");
    EXPECT_EQ(map["nv"], nullptr);
    EXPECT_FALSE(SoapAdapter::getItemMap(first, "absent", map));
    EXPECT_TRUE(map.empty());

    SoapAdapter::readItemMap(soap.getResponseReturn("Ping")->Parent()->ToElement(), map);
    EXPECT_STREQ(map["dup"]->GetText(), "second");

    std::vector<std::pair<std::string, std::string>> pairs = {{"kept", "x"}};
    EXPECT_TRUE(SoapAdapter::getItemPairs(first, "map", pairs));
    std::vector<std::pair<std::string, std::string>> expectedPairs = {
        {"kept", "x"}, {"b", "2"}, {"a", "1"}, {"a", "3"}, {"nv", ""}};
    EXPECT_EQ(pairs, expectedPairs);
    EXPECT_FALSE(SoapAdapter::getItemPairs(first, "absent", pairs));

    std::vector<std::pair<std::string, const TiXmlElement*>> entries;
    EXPECT_TRUE(SoapAdapter::getItemStringList(first, "map", entries));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].first, "nv");
    EXPECT_EQ(entries[3].second, nullptr);

    std::vector<std::map<std::string, std::string>> maps;
    EXPECT_TRUE(SoapAdapter::getItemMapList(first, "list", maps));
    std::vector<std::map<std::string, std::string>> expectedMaps = {{{"x", "1"}, {"y", "2"}}, {{"x", "4"}}};
    EXPECT_EQ(maps, expectedMaps);
    EXPECT_FALSE(SoapAdapter::getItemMapList(first, "absent", maps));
    EXPECT_TRUE(maps.empty());
}

TEST(SoapAdapterTest, EscapedTextIsReadBack) {
    SoapAdapter soap("m", reply("Ping", item("k", "a &amp; b &lt;c&gt; &#x41;")));
    std::string s;
    EXPECT_TRUE(SoapAdapter::getItemString(soap.getResponseReturn("Ping"), "k", s));
    EXPECT_EQ(s, "a & b <c> A");
}
