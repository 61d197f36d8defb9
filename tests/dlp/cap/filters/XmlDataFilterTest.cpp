// The XML tokenizer, its generic subclasses and the two sniffers.

#include "dlp/cap/filters/XmlDataFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZipTestSupport.h"

using namespace kvx::test;

namespace {

// Records every hook call as "start:<name>[/]" or "end:<name>".
class HookRecorder : public cf::XmlDataFilter {
public:
    explicit HookRecorder(const uint32_t* o) : XmlDataFilter(o) {}
    std::vector<std::string> calls;
    std::vector<std::vector<std::string>> attributesSeen;

protected:
    void onElementStart(cf::XmlOutput&, ItemInfo&, bool selfClosing) override {
        calls.push_back("start:" + tagName() + (selfClosing ? "/" : ""));
        attributesSeen.push_back(attributes());
    }
    void onElementEnd(cf::XmlOutput&, ItemInfo&) override { calls.push_back("end:" + tagName()); }
};

const uint32_t kOptions = 3;

std::string tokenize(const std::string& xml, size_t chunk = 1u << 20) {
    cf::XmlDataFilter f(&kOptions);
    return runFilter(f, xml, chunk);
}

struct TextCase {
    const char* name;
    std::string xml;
    std::string text;
};

}  // namespace

TEST(XmlDataFilter, CharacterDataTable) {
    const TextCase cases[] = {
        {"entities", "a&lt;b&amp;&amp;c&gt;d&quot;e&apos;f", "a<b&&c>d\"e'f"},
        {"numeric reference keeps its number", "x&#169;y", "x#169;y"},
        {"nbsp at the start is dropped", "&nbsp;&nbsp;Z", "Z"},
        {"nbsp between words is a blank", "a&nbsp;&nbsp;b", "a b"},
        {"unknown entity drops the ampersand", "Tom &Jerry x", "Tom Jerry x"},
        {"ampersand near the end stays", "tail &am", "tail &am"},
        {"first white-space byte of a run", "a  \n\t b", "a b"},
        {"a line feed stays a line feed", "a\n  b", "a\nb"},
        {"leading white space dropped", "  \n x", "x"},
        {"byte-order mark skipped", "\xEF\xBB\xBF<?xml version=\"1.0\"?><r>t</r>", "t"},
        {"tags produce nothing", "<a><b>one</b><c/>two</a>", "onetwo"},
        {"comment with a greater-than sign", "<p>one<!-- hidden > still --> two</p>", "one two"},
        {"comment without blanks", "<p>x<!--c>d-->y</p>", "xy"},
        {"CDATA is character data", "<p><![CDATA[a<b>&amp;]]></p>", "a<b>&amp;"},
        {"CDATA with brackets inside", "<p><![CDATA[x]y]]z]]]></p>", "x]y]]z]"},
        {"bare attribute ends at the tag end", "<select><option selected>Visa</option></select>", "Visa"},
        {"bare attribute before others", "<input disabled name=\"n\">After", "After"},
        {"quoted value holds a greater-than sign", "<a title=\"x>y\" alt='p>q'>T</a>", "T"},
        {"DOCTYPE with internal subset", "<!DOCTYPE html [<!ENTITY x \"y>\">]><b>t</b>", "t"},
        {"processing instruction", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>v</r>", "v"},
        {"unclosed tag swallows the rest", "text<b attr=\"never closed", "text"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(tokenize(c.xml), c.text) << c.name;
}

TEST(XmlDataFilter, MarkupSpanningBlocksGivesTheSameText) {
    // Every split point of tags, comments, CDATA sections, attributes and
    // white space: a blank at the start of a block is not lost.
    const std::string xml =
        "<?xml version=\"1.0\"?><r a=\"1\" b='x y'><!-- c > d --><p>one</p><![CDATA[<two>]]]><br />three \n four"
        "</r>";
    const std::string expected = tokenize(xml);
    ASSERT_EQ(expected, "one<two>]three four");
    for (size_t split = 1; split < xml.size(); ++split) {
        cf::XmlDataFilter f(&kOptions);
        std::vector<uint8_t> out(256);
        std::string text;
        for (const std::string& part : {xml.substr(0, split), xml.substr(split)}) {
            const uint8_t* pos = bytes(part);
            const uint8_t* end = pos + part.size();
            while (pos < end) {
                ItemInfo info;
                int n = f.update(&pos, end, out.data(), out.size(), info);
                ASSERT_GE(n, 0);
                text.append(reinterpret_cast<const char*>(out.data()), n);
            }
        }
        EXPECT_EQ(text, expected) << "split at " << split;
    }
}

TEST(XmlDataFilter, SelfClosingTagsCallOnlyTheStartHook) {
    for (const char* xml : {"<br/>", "<br />", "<w:br/>", "<w:br />", "<br clear=\"all\"/>"}) {
        HookRecorder f(&kOptions);
        runFilter(f, xml, 64);
        ASSERT_EQ(f.calls.size(), 1u) << xml;
        EXPECT_EQ(f.calls[0].back(), '/') << xml;
        EXPECT_EQ(f.calls[0].rfind("start:", 0), 0u) << xml;
    }
}

TEST(XmlDataFilter, HookCallsAndAttributes) {
    HookRecorder f(&kOptions);
    runFilter(f,
              "<?xml version=\"1.0\"?><!DOCTYPE r><r a=\"1\" b='2' c=3 d = \"4\" e><!-- x --><p>t</p></r>"
              "<option selected>x</option>",
              1024);
    const std::vector<std::string> expected = {"start:?xml", "start:!DOCTYPE", "start:r",      "start:p",
                                               "end:/p",     "end:/r",         "start:option", "end:/option"};
    EXPECT_EQ(f.calls, expected);
    const std::vector<std::string> rAttributes = {"a=1", "b=2", "c=3", "d=4", "e"};
    EXPECT_EQ(f.attributesSeen[2], rAttributes);
    EXPECT_EQ(f.attributesSeen[4], std::vector<std::string>{"selected"});
}

TEST(XmlDataFilter, GetAttributeTakesTheFirstEntry) {
    struct Probe : cf::XmlDataFilter {
        explicit Probe(const uint32_t* o) : XmlDataFilter(o) {}
        std::vector<std::pair<bool, std::string>> seen;
        void onElementStart(cf::XmlOutput&, ItemInfo&, bool) override {
            std::string v;
            for (const char* name : {"a", "ab", "missing", "e"}) {
                bool found = getAttribute(name, v);
                seen.emplace_back(found, v);
            }
        }
    } f(&kOptions);
    runFilter(f, "<r ab=\"2\" a=\"1\" a=\"again\" e>", 64);
    ASSERT_EQ(f.seen.size(), 4u);
    EXPECT_EQ(f.seen[0], std::make_pair(true, std::string("1")));
    EXPECT_EQ(f.seen[1], std::make_pair(true, std::string("2")));
    EXPECT_EQ(f.seen[2], std::make_pair(false, std::string()));
    EXPECT_EQ(f.seen[3], std::make_pair(false, std::string()));  // a bare attribute has no value
}

TEST(XmlDataFilter, FullOutputLeavesTheRestOfTheInput) {
    cf::XmlDataFilter f(&kOptions);
    const std::string xml = "<a>abcdefghij</a>";
    const uint8_t* pos = bytes(xml);
    const uint8_t* end = pos + xml.size();
    uint8_t out[4];
    std::string text;
    for (int calls = 0; pos < end && calls < 100; ++calls) {
        ItemInfo info;
        const uint8_t* before = pos;
        int n = f.update(&pos, end, out, sizeof out, info);
        ASSERT_GE(n, 0);
        ASSERT_LE(n, 4);
        EXPECT_LE(pos - before, 4);  // never more input than output room
        text.append(reinterpret_cast<const char*>(out), n);
    }
    EXPECT_EQ(text, "abcdefghij");
}

TEST(XmlDataFilter, DelimitedTextFilterEndsEveryElement) {
    cf::XmlDelimitedTextFilter lines(&kOptions, '\n');
    EXPECT_EQ(runFilter(lines, "<c:chart><c:title><a:t>Sales</a:t></c:title><c:v>42</c:v></c:chart>", 1024),
              "Sales\n42\n");
    cf::XmlDelimitedTextFilter commas(&kOptions, ',');
    EXPECT_EQ(runFilter(commas, "<r><a>1</a><b>2</b></r>", 1024), "1,2,,");
}

TEST(XmlDataFilter, LooksLikeXmlTable) {
    struct Case {
        std::string data;
        const char* mime;
        bool expected;
    } cases[] = {
        {"   <?xml version=\"1.0\"?><a/>", "", true},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", "", true},
        {"<html>\n<body>hello</body></html>", "", true},
        {"<html><body>hello</body></html>", "", true},
        {"<!DOCTYPE html><html><body>x</body></html>", "", true},
        {"<html xmlns=\"http://www.w3.org/1999/xhtml\">", "", true},
        {"<html lang=\"en\"><body>x</body></html>", "", false},
        {"<html lang=\"en\"><body>x</body></html>", "text/html", false},
        {"<html lang=\"en\" xmlns:o=\"urn:x\"><body>x</body>", "text/html", true},
        {"<root xmlns=\"urn:a\">text here</root>", "text/plain", true},
        {"<root attr=\"urn:a\">text here</root>", "text/plain", false},
        {"<root xmlns=\"urn:a\">text here</root>", "application/pdf", false},
        {"<a>short</a>", "", false},
        {"hello <?xml version=\"1.0\"?>", "", false},
        {"<no closing bracket at all here", "text/html", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cf::looksLikeXml(bytes(c.data), c.data.size(), c.mime), c.expected) << c.data << " / " << c.mime;
}

namespace {

std::string exchangeItem(const std::string& mimeTag, size_t padTo) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><m:GetItemResponseMessage "
        "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:Items><t:Message>" +
        mimeTag + "U3ViamVjdDogaGkNCg0KU2VjcmV0IGJvZHk=</t:MimeContent><t:Subject>hi</t:Subject>";
    while (xml.size() < padTo) xml += "<t:Pad>padding padding padding</t:Pad>";
    return xml + "</t:Message></m:Items></m:GetItemResponseMessage>";
}

}  // namespace

TEST(XmlDataFilter, ExchangeMimeContentSniffer) {
    const std::string item = exchangeItem("<t:MimeContent CharacterSet=\"UTF-8\">", 600);
    EXPECT_TRUE(cf::isExchangeMimeContent(bytes(item), item.size()));
    EXPECT_FALSE(cf::isExchangeMimeContent(bytes(item), 500));  // under 512 bytes
    const std::string unprefixed = exchangeItem("<t:XMimeContent>", 600);
    EXPECT_FALSE(cf::isExchangeMimeContent(bytes(unprefixed), unprefixed.size()));
    std::string cut = item;
    cut[60] = '\0';  // the namespace is behind a zero byte
    EXPECT_FALSE(cf::isExchangeMimeContent(bytes(cut), cut.size()));
}

TEST(XmlDataFilter, ExchangeItemDeliversTheDecodedMessage) {
    const std::string item = exchangeItem("<t:MimeContent CharacterSet=\"UTF-8\">", 600);
    FilterChain chain;
    MagicProvider provider;
    ASSERT_EQ(scanInBlocks(chain, item, "text/xml", provider), 0);
    EXPECT_NE(provider.text.find("Secret body"), std::string::npos) << provider.text;
    EXPECT_EQ(provider.text.find("padding"), std::string::npos) << "text outside MimeContent is dropped";
}
