#include "dlp/cap/filters/MailMessageFilter.h"

#include <gtest/gtest.h>

#include <string>

#include "ContainerFilterDriver.h"

namespace {

using kvx::test::driveFilter;

constexpr uint32_t kOptions = cf::DataFilter::fileScanBit;

TEST(EmailMessageFilter, PassesTheBodyOnAsOneItem) {
    const std::string body = "Hello,\r\nthe body text.\r\n";
    const std::string mail = "From: a@example.com\r\nTo: b@example.com\r\nSubject: hi\r\n\r\n" + body;
    for (const auto& form : kvx::test::lineEndForms()) {
        for (size_t block : {size_t{1} << 20, size_t{64}}) {
            cf::EmailMessageFilter filter(&kOptions, "");
            const auto r = driveFilter(filter, form.convert(mail), block);
            ASSERT_EQ(r.items.size(), 1u) << form.label << block;
            EXPECT_EQ(r.items[0].name, "");
            EXPECT_EQ(r.items[0].data, form.convert(body)) << form.label << block;
            EXPECT_EQ(r.loose, "");
        }
    }
    // A header block never seen whole within one input is passed on as body:
    // nothing is lost.
    cf::EmailMessageFilter filter(&kOptions, "");
    const auto r = driveFilter(filter, mail, mail.find("\r\n\r\n") + 2);
    EXPECT_EQ(r.loose, mail);
}

TEST(EmailMessageFilter, FlagsEncodedBodiesForTheirDecoder) {
    struct Case {
        const char* encoding;
        uint32_t flags;
    };
    const Case cases[] = {
        {"base64", ItemInfo::newItem | ItemInfo::base64Item},
        {"BASE64", ItemInfo::newItem | ItemInfo::base64Item},
        {"Quoted-Printable", ItemInfo::newItem | ItemInfo::quotedPrintableItem},
        {"7bit", ItemInfo::newItem},
    };
    for (const auto& form : kvx::test::lineEndForms()) {
        for (const Case& c : cases) {
            const std::string mail =
                form.convert(std::string("Content-Type: text/plain\r\nContent-Transfer-Encoding: ") + c.encoding +
                             "\r\n\r\naGVsbG8=\r\n");
            cf::EmailMessageFilter filter(&kOptions, "");
            const auto r = driveFilter(filter, mail);
            ASSERT_EQ(r.items.size(), 1u) << form.label << c.encoding;
            EXPECT_EQ(r.items[0].flags, c.flags) << form.label << c.encoding;
            EXPECT_EQ(r.items[0].data, form.convert("aGVsbG8=\r\n"));
        }
    }
}

TEST(EmailMessageFilter, NamesTheItemAfterTheInlineAttachment) {
    const std::string mail =
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: inline; filename=\"a.txt\"\r\n\r\naGk=\r\n";
    cf::EmailMessageFilter filter(&kOptions, "a.txt");
    const auto r = driveFilter(filter, mail);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].name, "a.txt");
    EXPECT_EQ(r.items[0].data, "aGk=\r\n");
}

TEST(EmailMessageFilter, QuotedPrintableSampleMessage) {
    const std::string mail = kvx::test::readFile(KVX_TEST_DATA_DIR "/filters/hunny-m1001-netscape-qp.eml");
    ASSERT_FALSE(mail.empty());
    cf::EmailMessageFilter filter(&kOptions, "");
    const auto r = driveFilter(filter, mail);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].flags, ItemInfo::newItem | ItemInfo::quotedPrintableItem);
    EXPECT_EQ(r.items[0].data.rfind("Die Hasen und die Fr=F6sche\r\n", 0), 0u);
    EXPECT_EQ(r.items[0].data.find("Subject:"), std::string::npos);
}

}  // namespace
