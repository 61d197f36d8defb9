#include "dlp/cap/filters/MailHeaders.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FilterTestSupport.h"

namespace {

using kvx::test::lineEndForms;

std::string header(const std::string& block, const char* name) {
    return cf::getMailHeader(block.data(), block.data() + block.size(), name);
}

using kvx::test::bytes;

TEST(MailHeaders, GetMailHeaderReadsOneHeaderOfTheBlock) {
    const std::string block =
        "From: a@example.com\r\n"
        "Subject:   hello there\r\n"
        "X-Long: first\r\n"
        "\tsecond\r\n"
        "  third\r\n"
        "content-type: text/plain; charset=us-ascii\r\n"
        "Subjects: not this one\r\n"
        "Odd: one\rtwo\r\n"
        "\r\n"
        "Body-Header: hidden\r\n";
    struct Case {
        const char* name;
        const char* value;
    };
    const Case cases[] = {
        {"From", "a@example.com"},
        {"Subject", "hello there"},
        {"SUBJECT", "hello there"},          // names compare without case
        {"X-Long", "first\tsecond  third"},  // continuations keep their white space
        {"Content-Type", "text/plain; charset=us-ascii"},
        {"Odd", "one\rtwo"},  // a lone CR does not end a line
        {"Body-Header", ""},  // after the empty line
        {"To", ""},
        {"Subject:", "hello there"},  // a name with its colon, blank after it
    };
    for (const auto& form : lineEndForms())
        for (const Case& c : cases) EXPECT_EQ(header(form.convert(block), c.name), c.value) << form.label << c.name;
    EXPECT_EQ(header("Subject:: x\r\n", "Subject:"), "x");
    EXPECT_EQ(header("Subject:x\r\n", "Subject:"), "");  // needs blank or ':' after the name
    EXPECT_EQ(header("Subject", "Subject"), "");         // not longer than the name
    EXPECT_EQ(header("", "Subject"), "");
}

TEST(MailHeaders, ForEachMailHeaderJoinsContinuationsAndStops) {
    const std::string block =
        "From: a@example.com\r\n"
        "X-Long: first\r\n"
        "\tsecond\r\n"
        "no colon here\r\n"
        "To:b@example.com\r\n"
        "\r\n"
        "After: body\r\n";
    auto collect = [](const std::string& n, const std::string& v, void* ctx) {
        static_cast<std::vector<std::pair<std::string, std::string>>*>(ctx)->emplace_back(n, v);
        return true;
    };
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"From", "a@example.com"}, {"X-Long", "firstsecond"}, {"To", "b@example.com"}};
    for (const auto& form : lineEndForms()) {
        const std::string text = form.convert(block);
        std::vector<std::pair<std::string, std::string>> seen;
        cf::forEachMailHeader(text.data(), text.data() + text.size(), collect, &seen);
        EXPECT_EQ(seen, expected) << form.label;
    }

    int calls = 0;
    auto stopAtOnce = [](const std::string&, const std::string&, void* ctx) {
        ++*static_cast<int*>(ctx);
        return false;
    };
    cf::forEachMailHeader(block.data(), block.data() + block.size(), stopAtOnce, &calls);
    EXPECT_EQ(calls, 1);
}

TEST(MailHeaders, ParametersCompareWithoutCase) {
    struct Case {
        const char* value;
        const char* parameter;
        const char* expected;
    };
    const Case cases[] = {
        {"multipart/mixed; boundary=\"abc def\"", "boundary", "abc def"},
        {"MULTIPART/MIXED; BOUNDARY=\"-1463757054=:8452\"", "boundary", "-1463757054=:8452"},
        {"multipart/mixed;\r\n\tboundary=\"----=_Next\"", "boundary", "----=_Next"},
        {"attachment; filename=\"a b.pdf\"", "filename", "a b.pdf"},
        {"attachment; name=x.txt ; filename= \"y.txt\" ", "filename", "y.txt"},
        {"attachment; filename*=utf-8''x", "filename", ""},
        {"text/plain", "charset", ""},
        {"text/plain; charset=", "charset", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(cf::getMailHeaderParameter(c.value, c.parameter), c.expected) << c.value;
}

TEST(MailHeaders, IsMultipartMessageNeedsABoundary) {
    struct Case {
        std::string block;
        bool multipart;
    };
    const Case cases[] = {
        {"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n", true},
        {"Content-Type: MULTIPART/MIXED; BOUNDARY=b1\r\n\r\n", true},
        {"Content-Type: multipart/mixed\r\n\r\n", false},
        {"Content-Type: text/plain; boundary=b1\r\n\r\n", false},
        {std::string(8000, 'x') + "\r\nContent-Type: multipart/mixed; boundary=b1\r\n\r\n", false},
    };
    for (const auto& form : lineEndForms()) {
        for (const Case& c : cases) {
            const std::string block = form.convert(c.block);
            EXPECT_EQ(cf::isMultipartMessage(bytes(block), block.size()), c.multipart)
                << form.label << ": " << block.substr(0, 60);
        }
    }
}

TEST(MailHeaders, LooksLikeMailMessageCountsTypicalHeaders) {
    struct Case {
        std::string text;
        bool mail;
    };
    const Case cases[] = {
        {"From: a@example.com\r\nTo: b@example.com\r\nSubject: hi\r\n\r\nbody", true},
        {"From: a@example.com\r\nSubject: hi\r\n\r\nbody", false},
        {"From: a@example.com\r\nTo: b@example.com\r\nSubject: hi\r\nbody without a blank line", false},
        {"From:a@example.com\r\nTo:b@example.com\r\nSubject:hi\r\n\r\n", false},  // no blank after the colon
        {"Message-Id: <1@x>\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\n", true},
        {std::string(4000, 'x') + "From: a\r\nTo: b\r\nSubject: c\r\n\r\n", false},
    };
    for (const auto& form : lineEndForms()) {
        for (const Case& c : cases) {
            const std::string text = form.convert(c.text);
            EXPECT_EQ(cf::looksLikeMailMessage(bytes(text), text.size()), c.mail)
                << form.label << ": " << text.substr(0, 60);
        }
    }
}

TEST(MailHeaders, InlineBase64PartNamesItsFile) {
    struct Case {
        std::string block;
        bool inlinePart;
        const char* name;
    };
    const Case cases[] = {
        {"Content-Transfer-Encoding: base64\r\nContent-Disposition: inline; filename=\"a.txt\"; size=3\r\n\r\n", true,
         "\"a.txt\""},
        {"Content-Transfer-Encoding: Base64\r\nContent-Disposition: INLINE\r\n\r\n", true, ""},
        {"Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\n", false, ""},
        {"Content-Transfer-Encoding: quoted-printable\r\nContent-Disposition: inline\r\n\r\n", false, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(cf::isInlineBase64Part(bytes(c.block), c.block.size(), name), c.inlinePart) << c.block;
        EXPECT_EQ(name, c.name);
    }
}

TEST(MailHeaders, HeaderBlockEndsAtTheFirstEmptyLineOfEitherForm) {
    struct Case {
        std::string text;
        long end;  // offset behind the empty line, -1 when none
    };
    const Case cases[] = {
        {"A: 1\r\n\r\nbody", 8},  {"A: 1\n\nbody", 6},      {"A: 1\n\r\nbody", 7},  // mixed line ends
        {"A: 1\r\n\nbody", 7},    {"A: 1\r\rB: 2\r\n", -1},                         // a lone CR ends no line
        {"A: 1\r\nB: 2\r\n", -1}, {"\r\nA: 1", -1},                                 // the start is not a line end
    };
    for (const Case& c : cases) {
        const char* begin = c.text.data();
        const char* found = cf::findHeaderBlockEnd(begin, begin + c.text.size());
        EXPECT_EQ(found ? found - begin : -1, c.end) << c.text;
    }
}

}  // namespace
