#include "util/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "TestUtil.h"

namespace {

class IniFileTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content) {
        std::string path = m_dir.file(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    kvx::test::TempDir m_dir;
};

TEST_F(IniFileTest, ReadSettingSkipsBarePrefixLines) {
    std::string path = write("a.conf", "# comment\n  name=  \nother=1\r\n  name=second \r\nname=third\n");
    std::string out = "stale";
    EXPECT_TRUE(IniFile::readSetting("name=", out, path));
    EXPECT_EQ(out, "second");
    EXPECT_TRUE(IniFile::readSetting("other=", out, path));
    EXPECT_EQ(out, "1");
    EXPECT_FALSE(IniFile::readSetting("Name=", out, path));
    EXPECT_EQ(out, "");
    out = "stale";
    EXPECT_FALSE(IniFile::readSetting("name=", out, m_dir.file("missing")));
    EXPECT_EQ(out, "");
}

TEST_F(IniFileTest, PlistLookup) {
    std::string path = write("a.plist",
                             "<dict>\n"
                             "  <key>ServerURL</key>\n"
                             "  <string>https://example.test</string>\n"
                             "  <key>NoValue</key>\n"
                             "  <dict/>\n"
                             "  <key>Unclosed</key>\n"
                             "  <string>tail\n"
                             "  <key>Last</key>\n");
    std::string out;
    EXPECT_TRUE(IniFile::findSettingInPlistFile("ServerURL", path, out));
    EXPECT_EQ(out, "https://example.test");

    out = "before";
    EXPECT_TRUE(IniFile::findSettingInPlistFile("NoValue", path, out));  // "<dict/>": '>' with no '<' after it
    EXPECT_EQ(out, "before");

    out = "before";
    EXPECT_TRUE(IniFile::findSettingInPlistFile("Unclosed", path, out));
    EXPECT_EQ(out, "before");

    EXPECT_FALSE(IniFile::findSettingInPlistFile("Last", path, out));  // file ends first
    EXPECT_FALSE(IniFile::findSettingInPlistFile("Absent", path, out));
    EXPECT_FALSE(IniFile::findSettingInPlistFile("ServerURL", m_dir.file("missing"), out));

    std::string noGt = write("b.plist", "<key>K</key>\nplain line\n");
    EXPECT_FALSE(IniFile::findSettingInPlistFile("K", noGt, out));
}

TEST_F(IniFileTest, GetSectionValue) {
    std::string path = write("a.ini",
                             "top=0\n"
                             "[general]\r\n"
                             "name=alpha\r\n"
                             "spaced = beta\n"
                             "[[other]]\n"
                             "name=gamma\n"
                             "url=http://h/?a=b\n"
                             "[general]\n"
                             "late=1\n");
    struct Case {
        const char* section;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"general", "name", "alpha"},       // CR removed by trimming
        {"other", "name", "gamma"},         // doubled brackets
        {"other", "url", "http://h/?a=b"},  // value after the first '='
        {"", "top", "0"},                   // before the first header
        {"general", "spaced", "dflt"},      // blanks before '=' do not match
        {"general", "spaced ", " beta"},    // ... but the exact name does
        {"general", "late", "1"},           // section repeated later
        {"General", "name", "dflt"},        // case-sensitive
        {"general", "missing", "dflt"},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        IniFile::getSectionValue(c.section, c.name, "dflt", out, path);
        EXPECT_EQ(out, c.expected) << c.section << "/" << c.name;
    }
    std::string out;
    IniFile::getSectionValue("general", "name", "dflt", out, m_dir.file("missing"));
    EXPECT_EQ(out, "dflt");
}

TEST_F(IniFileTest, SetSectionValueEdits) {
    const std::string base =
        "; header comment\r\n"
        "[one]\r\n"
        "a=1\r\n"
        "b=2\r\n"
        "\r\n"
        "\n"
        "[two]\n"
        "a=x\n"
        "a=y\n";
    struct Case {
        const char* section;
        const char* name;
        const char* value;
        std::string expected;
    };
    const Case cases[] = {
        // Existing key: only its line changes (CR of the others kept).
        {"one", "b", "20", "; header comment\r\n[one]\r\na=1\r\nb=20\n\r\n\n[two]\na=x\na=y\n"},
        // Missing key: right after the section's last non-empty line.
        {"one", "c", "3", "; header comment\r\n[one]\r\na=1\r\nb=2\r\nc=3\n\r\n\n[two]\na=x\na=y\n"},
        // Every matching line of the section is replaced.
        {"two", "a", "z", "; header comment\r\n[one]\r\na=1\r\nb=2\r\n\r\n\n[two]\na=z\na=z\n"},
        // Missing section: two empty lines, header, setting at the end.
        {"three", "k", "v", base + "\n\n[three]\nk=v\n"},
    };
    for (const Case& c : cases) {
        std::string path = write("edit.ini", base);
        EXPECT_TRUE(IniFile::setSectionValue(c.section, c.name, c.value, path));
        EXPECT_EQ(read(path), c.expected) << c.section << "/" << c.name;
        std::string out;
        IniFile::getSectionValue(c.section, c.name, "", out, path);
        EXPECT_EQ(out, c.value);
    }
}

TEST_F(IniFileTest, SetSectionValueOnDoubledBracketsAndNewFile) {
    std::string path = write("b.ini", "[[s]]\nk=1\n");
    EXPECT_TRUE(IniFile::setSectionValue("s", "k", "2", path));
    EXPECT_EQ(read(path), "[[s]]\nk=2\n");

    std::string fresh = m_dir.file("new.ini");
    EXPECT_TRUE(IniFile::setSectionValue("s", "k", "v", fresh));
    EXPECT_EQ(read(fresh), "\n\n[s]\nk=v\n");
}

TEST_F(IniFileTest, SetSectionValueKeepsModeAndLinkAndFailsCleanly) {
    std::string path = write("mode.ini", "[s]\nk=1\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::string link = m_dir.file("link.ini");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_TRUE(IniFile::setSectionValue("s", "k", "2", link));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read(path), "[s]\nk=2\n");

    // Nowhere to write: false, nothing created, nothing left behind.
    std::string target = m_dir.file("notadir/x.ini");
    EXPECT_FALSE(IniFile::setSectionValue("s", "k", "2", target));
    EXPECT_FALSE(kvx::test::exists(target));
    EXPECT_FALSE(IniFile::setSectionValue("s", "k", "2", m_dir.path()));
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 2);  // mode.ini, link.ini
}

TEST(TrimTest, TrimIfAndTrimChars) {
    struct Case {
        std::string in;
        const char* set;
        std::string out;
    };
    const Case cases[] = {
        {"[[name]]", "[]", "name"}, {"[]", "[]", ""},   {"x[y]z", "[]", "x[y]z"},
        {"--a-b--", "-", "a-b"},    {"abc", "", "abc"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        trimChars(s, c.set);
        EXPECT_EQ(s, c.out);
    }
    std::string s = " \t\r\n value \v\f\r\n";
    trimSpace(s);
    EXPECT_EQ(s, "value");
    s = "   ";
    trimSpace(s);
    EXPECT_EQ(s, "");
    s = "007x700";
    trimIf(s, [](char c) { return c == '0' || c == '7'; });
    EXPECT_EQ(s, "x");
}

}  // namespace
