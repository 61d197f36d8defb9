#include "dlp/cap/policy/UrlCategories.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"

namespace {

using kvx::test::LogCapture;

using Names = std::vector<std::string>;

TEST(UrlCategoriesTest, Normalisation) {
    const struct {
        const char* text;
        const char* normalized;
    } cases[] = {
        {"http://One.Two.three/path", "three.two.one"},
        {"https://One.Two.three/path?q=1", "three.two.one"},
        {"one.two.three", "three.two.one"},
        {"HTTP://One.Two.three/path", "http:"},
        {"httpx://a.b/c", "httpx:"},
        {"*.two.three", "three.two."},
        {"**.two", "two."},
        {".two.three", "three.two."},
        {"a.b.", ".b.a"},
        {"1.2.3.4/x", "1.2.3.4"},
        {"1.2.3.4", "1.2.3.4"},
        {"http://10.0.0.255/a", "10.0.0.255"},
        {"1.2.3.4:8080", "4:8080.3.2.1"},
        {"300.1.1.1", "1.1.1.300"},
        {"1.2.3", "3.2.1"},
        {"1.2.3.4.5", "5.4.3.2.1"},
        {"one.two.three:8080", "three:8080.two.one"},
        {"user@Host.example", "example.user@host"},
        {"", ""},
        {"/path", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.normalized, normalizeUrlPattern(c.text)) << c.text;
}

TEST(UrlCategoriesTest, SharedPatternsKeepCategoryOrder) {
    UrlCategoryList list;
    UrlCategory* a = list.addCategory("A");
    UrlCategory* b = list.addCategory("B");
    UrlCategory* c = list.addCategory("C");
    EXPECT_EQ(a, list.addCategory("A"));
    EXPECT_NE(a, list.addCategory("a"));
    for (UrlCategory* cat : {a, b, c}) cat->addPattern("two.three");
    EXPECT_EQ((Names{"C", "A", "B"}), list.matchAll("http://one.two.three/x"));
    EXPECT_EQ(2u, list.setCount());
    for (UrlCategory* cat : {a, b, c}) cat->addPattern("two.three");
    EXPECT_EQ((Names{"C", "A", "B"}), list.matchAll("one.two.three"));
    EXPECT_EQ(2u, list.setCount()) << "listing it again changes nothing";
    EXPECT_EQ(2u, a->getItemCount());

    // Two patterns of the same categories share one interned set.
    b->addPattern("x.org");
    a->addPattern("x.org");
    b->addPattern("y.org");
    a->addPattern("y.org");
    EXPECT_EQ((Names{"A", "B"}), list.matchAll("x.org"));
    EXPECT_EQ((Names{"A", "B"}), list.matchAll("www.y.org"));
    EXPECT_EQ(2u, list.setCount());
}

TEST(UrlCategoriesTest, LongestPatternWins) {
    UrlCategoryList list;
    UrlCategory* broad = list.addCategory("broad");
    UrlCategory* narrow = list.addCategory("narrow");
    UrlCategory* sub = list.addCategory("sub");
    UrlCategory* ip = list.addCategory("ip");
    broad->addPattern("two.three");
    narrow->addPattern("one.two.three");
    sub->addPattern("*.below.three");
    ip->addPattern("1.2.3.4");
    broad->addPattern("two.three");
    EXPECT_EQ(2u, broad->getItemCount()) << "a duplicate counts";
    const struct {
        const char* url;
        Names names;
    } cases[] = {
        {"one.two.three", {"narrow"}},
        {"x.one.two.three", {"narrow"}},
        {"two.three", {"broad"}},
        {"twofold.three", {"broad"}},
        {"http://a.below.three/p", {"sub"}},
        {"below.three", {}},
        {"two.three:8080", {}},
        {"1.2.3.4", {"ip"}},
        {"1.2.3.45", {"ip"}},
        {"1.2.3.5", {}},
        {"four", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.names, list.matchAll(c.url)) << c.url;

    UrlCategory* any = list.addCategory("any");
    any->addPattern("");
    EXPECT_EQ((Names{"any"}), list.matchAll("four"));
    EXPECT_EQ((Names{"narrow"}), list.matchAll("one.two.three"));

    list.clear();
    EXPECT_EQ(0u, list.categoryCount());
    EXPECT_TRUE(list.matchAll("one.two.three").empty());
    EXPECT_EQ(0u, list.addCategory("new")->getIndex());
}

TEST(UrlCategoriesTest, FindMatch) {
    std::string match = "untouched";
    EXPECT_TRUE(UrlCategoryList::findMatch({"x", "b", "a"}, {"a", "b"}, &match));
    EXPECT_EQ("b", match);
    EXPECT_TRUE(UrlCategoryList::findMatch({"a"}, {"a"}, nullptr));
    match = "untouched";
    EXPECT_FALSE(UrlCategoryList::findMatch({"A"}, {"a"}, &match));
    EXPECT_EQ("untouched", match);
    EXPECT_FALSE(UrlCategoryList::findMatch({}, {"a"}, nullptr));
}

TEST(UrlCategoriesTest, LimitsAreRefusedWithAnError) {
    LogCapture log;
    UrlCategoryList list;
    for (uint32_t i = 0; i < UrlCategoryList::kMaxCategories; ++i)
        ASSERT_NE(nullptr, list.addCategory("c" + std::to_string(i)));
    EXPECT_EQ(nullptr, list.addCategory("one too many"));
    EXPECT_NE(nullptr, list.addCategory("c9999")) << "an existing name is still found";
    EXPECT_TRUE(log.has("URL category 'one too many' refused")) << log.text();

    UrlCategory* first = list.addCategory("c0");
    first->addPattern(std::string(70000, 'a').c_str());
    EXPECT_EQ(0u, first->getItemCount());
    EXPECT_TRUE(list.matchAll(std::string(70000, 'a').c_str()).empty());
    EXPECT_TRUE(log.has("URL pattern of 70000 bytes for category 'c0' refused")) << log.text();

    // Fill the set references up to 65534; the next new set is refused and
    // the pattern keeps the categories it had.
    UrlCategoryList sets;
    UrlCategory* base = sets.addCategory("base");
    std::vector<UrlCategory*> others;
    for (int i = 0; i < 400; ++i) others.push_back(sets.addCategory("o" + std::to_string(i)));
    size_t n = 0;
    for (size_t i = 0; i < others.size() && sets.setCount() < 55535u; ++i) {
        for (size_t j = i + 1; j < others.size() && sets.setCount() < 55535u; ++j, ++n) {
            const std::string pattern = "p" + std::to_string(n);
            others[i]->addPattern(pattern.c_str());
            others[j]->addPattern(pattern.c_str());
        }
    }
    ASSERT_EQ(55535u, sets.setCount());
    others[0]->addPattern("last");
    base->addPattern("last");
    EXPECT_EQ(55535u, sets.setCount());
    EXPECT_EQ((Names{"o0"}), sets.matchAll("last"));
    EXPECT_TRUE(log.has("URL category set of 0 and 1 refused")) << log.text();
}

TEST(UrlCategoriesTest, ExcludedFileExtensions) {
    const struct {
        const char* list;
        const char* file;
        bool excluded;
    } cases[] = {
        {".log;.tmp;", "a/b.LOG", true}, {".log;.tmp;", "a.log.gz", false},
        {".log;.tmp;", "README", false}, {".log;.tmp;", "x.tmp", true},
        {".log;.tmp;", "x.lo", false},   {".log;.tmp;", "dir.log/file", false},
        {"*", "a.log", false},           {"*", "README", false},
        {".LOG;", "a.log", false},       {".log;", nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.excluded, matchFileExtension(c.list, c.file)) << c.list << " " << (c.file ? c.file : "(null)");
}

}  // namespace
