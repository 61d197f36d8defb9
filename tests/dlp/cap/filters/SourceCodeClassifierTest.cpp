#include "dlp/cap/filters/SourceCodeClassifier.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "TestUtil.h"

namespace {

const std::string kFingerprints = KVX_SOURCE_DIR "/data/fpdb";
const std::string kSamples = KVX_SOURCE_DIR "/data/fpdb-samples";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof(buf)) ? buf : "";
}

class SourceCodeClassifierTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_classifier = std::make_unique<SourceCodeClassifier>(kFingerprints.c_str()); }
    static void TearDownTestSuite() { s_classifier.reset(); }

    // {result, type} after classifying `text` that libmagic typed `magic`.
    static std::pair<bool, std::string> classify(const std::string& text, const std::string& magic) {
        std::string type = magic;
        bool replaced = s_classifier->classifyText(text.data(), text.size(), "test", type);
        return {replaced, type};
    }

    static std::unique_ptr<SourceCodeClassifier> s_classifier;
};

std::unique_ptr<SourceCodeClassifier> SourceCodeClassifierTest::s_classifier;

TEST(SourceCodeClassifierTable, CommaCountsOfTheFirstLines) {
    struct Case {
        const char* text;
        bool table;
    };
    const Case cases[] = {
        {"a,b\nc,d\ne,f\ng,h\n", true},
        {"a,b\nc,d\ne,f,g\nh,i\n", false},          // third line differs
        {"a,b\nc,d\ne,f\ng,h,i\n", false},          // fourth line differs
        {"a,b\nc,d\ne,f\ng,h,i,j\nk\n", false},     // verdict at the fourth line
        {"a,b\nc,d\ne,f\ng,h\nno commas\n", true},  // lines after the fourth are not read
        {"ab\nc,d\ne,f\ng,h\n", false},             // first line without comma
        {"a,b\nc,d\ne,f\n", true},                  // three complete lines, sample ends
        {"a,b\nc,d\ne,f\ng", true},                 // unfinished last line not counted
        {"a,b\nc,d\n", false},                      // two lines are not enough
        {"a,b\nc,d\ne,f", false},
        {"\"x,y\",b\nc,d\ne,f\ng,h\n", true},      // comma inside quotes
        {"\"x\ny\",b\nc,d\ne,f\ng,h\n", true},     // line feed inside quotes
        {"\"x\"\",y\",b\nc,d\ne,f\ng,h\n", true},  // doubled quote stays inside
        {"a,b\r\nc,d\r\ne,f\r\ng,h\r\n", true},    // CR is an ordinary character
        {"\"a,b\nc,d\ne,f\ng,h\n", false},         // quote never closed: no line ends
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SourceCodeClassifier::looksLikeTable(c.text, strlen(c.text)), c.table) << c.text;
    }
}

TEST(SourceCodeClassifierNormalize, CollapsesCommentsStringsAndCommentLines) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"int a; /* note */ int b;\n", "int a; /* */ int b;\n"},
        {"x = \"hello world\"; y = 'long text';\n", "x = \"\"; y = '';\n"},
        {"a(); // trailing comment\nb();\n", "a(); //\nb();\n"},
        {"code();\n/* comment at the end */", "code();\n"},    // a skip that ends the text leaves no marker
        {"code();\n/* never closed\nmore();\n", "code();\n"},  // cut at an unterminated block comment
        {"f {- haskell note -} g\n", "f {- -} g\n"},
        {"f {- open x;\n", "f {- open x;\n"},  // unterminated "{-" is an ordinary character
        {"select 1; -- why\nselect 2;\n", "select 1; --\nselect 2;\n"},
        {"# first line stays\nx=1\n# a comment\n# another\ny=2\n", "# first line stays\nx=1\n#\n#\ny=2\n"},
        {"x\n#include <a.h>\n#ifdef B\n#endif\n#!/bin/sh\ny\n", "x\n#include <a.h>\n#ifdef B\n#endif\n#!/bin/sh\ny\n"},
        {"x\n% matlab comment\ny\n! fortran comment\nz\n", "x\n%\ny\n!\nz\n"},
        {"s = \"\"\"doc\nstring\"\"\"\nt = '''x'''\nu\n", "s = \"\"\"\"\"\"\nt = ''''''\nu\n"},
        {"say \"unterminated\nnext\n", "say \"\"next\n"},  // a quote ends at the line feed
        {"a \"b", "a "},                                   // nothing closes the quote: stop
        {"a\n#x", "a"},                                    // comment line without line feed: stop
        {"/**/x\n", "x\n"},                                // marker longer than the skipped text is dropped
        {std::string("ab\0cd", 5), "ab"},                  // ends at the first zero byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SourceCodeClassifier::normalize(c.in.data(), c.in.size()), c.out) << c.in;
    }
}

TEST(SourceCodeClassifierChoice, PrefersLibmagicTypeAmongLowerCandidates) {
    candidate_t cands[3] = {{10, "text/x-c++"}, {11, "text/x-c"}, {12, "text/x-java"}};
    EXPECT_EQ(SourceCodeClassifier::chooseCandidate(cands, 3, "text/x-c"), 1);
    EXPECT_EQ(SourceCodeClassifier::chooseCandidate(cands, 3, "text/x-java"), 2);
    EXPECT_EQ(SourceCodeClassifier::chooseCandidate(cands, 3, "text/x-c++"), 0);
    EXPECT_EQ(SourceCodeClassifier::chooseCandidate(cands, 3, "text/x-perl"), 0);
    EXPECT_EQ(SourceCodeClassifier::chooseCandidate(cands, 1, "text/x-c"), 0);  // one candidate only
    candidate_t plain[2] = {{10, "text/x-c++"}, {11, "text/plain"}};
    EXPECT_EQ(SourceCodeClassifier::chooseCandidate(plain, 2, "text/plain"), 0);  // best always wins for text/plain
}

TEST(SourceCodeClassifierLoad, MissingFingerprintsLeaveItUnusable) {
    kvx::test::TempDir dir;
    SourceCodeClassifier none(dir.path().c_str());
    EXPECT_FALSE(none.isLoaded());
    std::string type = "text/plain";
    const std::string csv(200, ',');
    EXPECT_FALSE(none.classifyText(csv.data(), csv.size(), nullptr, type));
    EXPECT_EQ(type, "text/plain");

    // A list naming a fingerprint file that does not exist fails as a whole.
    std::ofstream(dir.file("fpdb.conf")) << "missing.lm text/x-c\n";
    SourceCodeClassifier broken(dir.path().c_str());
    EXPECT_FALSE(broken.isLoaded());
}

TEST(SourceCodeClassifierLoad, ResolvesFingerprintsWithoutChangingDirectory) {
    // Regression: the classifier used to chdir() into its folder, moving the
    // working directory of the whole daemon.
    const std::string before = cwd();
    SourceCodeClassifier classifier(kFingerprints.c_str());
    EXPECT_TRUE(classifier.isLoaded());
    EXPECT_EQ(cwd(), before);
}

TEST_F(SourceCodeClassifierTest, ShortBuffersAndRtfAreNotClassified) {
    // Four lines with one comma each: a table once the size reaches 86.
    std::string csv = "alpha,one\nbravo,two\ncharlie,three\ndelta,four\n";
    csv += std::string(86 - csv.size() - 1, 'x') + "\n";
    ASSERT_EQ(csv.size(), 86u);
    EXPECT_EQ(classify(csv, "text/plain"), std::make_pair(false, std::string("text/csv")));
    EXPECT_EQ(classify(csv.substr(1), "text/plain"), std::make_pair(false, std::string("text/plain")));
    EXPECT_EQ(classify(csv, "text/rtf"), std::make_pair(false, std::string("text/rtf")));
}

TEST_F(SourceCodeClassifierTest, TooLittleCodeAfterNormalisingGivesNoCandidate) {
    const std::string text = "/* " + std::string(200, 'c') + " */ x = 1;\n" + std::string(10, 'y') + "\n";
    EXPECT_EQ(classify(text, "text/plain"), std::make_pair(false, std::string("text/plain")));
}

TEST_F(SourceCodeClassifierTest, RecognisesLanguagesAndLeavesProsePlain) {
    struct Case {
        const char* magic;
        const char* text;
        bool replaced;
        const char* expected;
    };
    const Case cases[] = {
        {"text/plain",
         "import os\nimport sys\n\n\ndef walk(root):\n    for dirpath, dirnames, filenames in os.walk(root):\n"
         "        for name in filenames:\n            yield os.path.join(dirpath, name)\n\n\n"
         "def main(argv):\n    total = 0\n    for path in walk(argv[1] if len(argv) > 1 else '.'):\n"
         "        total += os.path.getsize(path)\n    print(total)\n    return 0\n\n\n"
         "if __name__ == '__main__':\n    sys.exit(main(sys.argv))\n",
         true, "text/x-python"},
        {"text/plain",
         "package main\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n\ntype counter struct {\n\tn int\n}\n\n"
         "func (c *counter) add(d int) {\n\tc.n += d\n}\n\nfunc main() {\n\tc := &counter{}\n"
         "\tfor i := 0; i < len(os.Args); i++ {\n\t\tc.add(i)\n\t}\n\tif c.n > 3 {\n"
         "\t\tfmt.Println(c.n)\n\t}\n\tdefer fmt.Println()\n}\n",
         true, "text/x-go"},
        {"text/plain",
         "The committee met on Tuesday to review the annual budget. Members agreed that the "
         "library should stay open on weekends during the summer, and that the reading room "
         "will be repainted before the autumn term begins. The next meeting is planned for the "
         "first week of October, when the new chair will present the plans for the coming year.\n",
         false, "text/plain"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify(c.text, c.magic), std::make_pair(c.replaced, std::string(c.expected))) << c.expected;
    }
}

TEST_F(SourceCodeClassifierTest, ShippedFingerprintsMatchTheirSamples) {
    // Each training sample must come back as its own category; a failure means
    // data/fpdb is stale (regenerate with scripts/make-fpdb.py).
    const std::pair<const char*, const char*> samples[] = {
        {"c.c", "text/x-c"},
        {"cpp.cpp", "text/x-c++"},
        {"cs.cs", "text/x-cs"},
        {"java.java", "text/x-java"},
        {"javascript.js", "text/javascript"},
        {"python.py", "text/x-python"},
        {"shell.sh", "text/x-shellscript"},
        {"perl.pl", "text/x-perl"},
        {"php.php", "text/x-php"},
        {"ruby.rb", "text/x-ruby"},
        {"go.go", "text/x-go"},
        {"sql.sql", "text/x-sql"},
        {"batch.bat", "text/x-msdos-batch"},
        {"powershell.ps1", "text/x-powershell"},
        {"plain-notes.txt", "text/plain"},
    };
    for (const auto& [file, category] : samples) {
        const std::string text = readFile(kSamples + "/" + file);
        ASSERT_FALSE(text.empty()) << file;
        // Halves: the whole sample is its own fingerprint, a perfect score
        // that libexttextcat does not rank.
        const size_t half = text.size() / 2;
        const auto expected = std::make_pair(strcmp(category, "text/plain") != 0, std::string(category));
        EXPECT_EQ(classify(text.substr(0, half), "text/plain"), expected) << file;
        EXPECT_EQ(classify(text.substr(half), "text/plain"), expected) << file;
    }
}

}  // namespace
