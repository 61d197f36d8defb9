/*
 * Checks how a multipart message is split into named and flagged items, first with the splitting
 * filter alone and then through a whole chain that also decodes the parts. The input comes from a
 * Python script, two sample mails, a table of edge cases and a message held as a constant.
 * Generated and constant messages run in each line-end form, and several tests vary the block
 * size, because a delimiter or header can be cut between two calls. A filter keeps state from call
 * to call, so each run constructs a new one. A nested multipart leaves the outer filter as a
 * single item, whose bytes are then fed to a second filter.
 */
#include "dlp/cap/filters/MimeMultipartFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ContainerFilterDriver.h"
#include "TestUtil.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/FilterFactory.h"
#include "dlp/cap/filters/FilterHooks.h"
#include "dlp/cap/filters/MailHeaders.h"
#include "dlp/cap/filters/MailMessageFilter.h"
#include "dlp/cap/filters/TransferDecodingFilters.h"

namespace {

using kvx::test::lineEndForms;

using kvx::test::driveFilter;

// Filters take their options by pointer, so the value needs an address; at namespace scope it
// outlives the filters that the tests create.
constexpr uint32_t kOptions = cf::DataFilter::fileScanBit;

// A multipart/mixed message written by Python's email package: a
// quoted-printable text, a nested multipart/alternative, a binary base64
// attachment named "a b.pdf" and a base64 text attachment.
const char* const kMakeMessage = R"PY(
import sys
from email import charset, policy
from email.mime.application import MIMEApplication
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

qp = charset.Charset('utf-8')
qp.body_encoding = charset.QP
outer = MIMEMultipart('mixed', boundary='outer-boundary-1')
outer['From'] = 'a@example.com'
outer['To'] = 'b@example.com'
outer['Subject'] = 'report'
outer.preamble = 'This is a multi-part message in MIME format.'
outer.attach(MIMEText('Caf\u00e9 card 4111 1111 1111 1111 ' + 'word ' * 30 + '\n', 'plain', qp))
alt = MIMEMultipart('alternative', boundary='inner-boundary-2')
alt.attach(MIMEText('plain alternative\n', 'plain', 'us-ascii'))
alt.attach(MIMEText('<p>html alternative</p>\n', 'html', 'us-ascii'))
outer.attach(alt)
pdf = MIMEApplication(bytes(range(256)) * 40, 'pdf')
pdf.add_header('Content-Disposition', 'attachment', filename='a b.pdf')
outer.attach(pdf)
notes = MIMEText('secret notes\n', 'plain', 'utf-8')
notes.add_header('Content-Disposition', 'attachment', filename='notes.txt')
outer.attach(notes)
sys.stdout.buffer.write(outer.as_bytes(policy=policy.SMTP))
)PY";

// Rebuilds the PDF attachment of the Python script, bytes(range(256)) * 40, to compare it with the
// decoded part: 40 * 256 = 10,240 bytes. Each byte value occurs, zero, CR and LF among them, so a
// decoder that treated the data as text would not match. Change both places together.
std::string pdfBytes() {
    std::string out;
    for (int i = 0; i < 40; ++i)
        for (int b = 0; b < 256; ++b) out += static_cast<char>(b);
    return out;
}

// A message through a chain whose factory knows only the mail filters.
int32_t scanMail(const std::string& message, cf::ScanProviderInterface& provider) {
    // Only the mail hooks are set. The lambda below refers to this local object, so it has to be
    // declared before the chain and outlive it; the scan is over before the function returns.
    FilterHooks hooks;
    hooks.isMultipartMessage = cf::isMultipartMessage;
    hooks.makeMultipartMessageFilter = cf::makeMultipartMessageFilter;
    hooks.looksLikeMailMessage = cf::looksLikeMailMessage;
    hooks.isInlineBase64Part = cf::isInlineBase64Part;
    hooks.makeEmailMessageFilter = cf::makeEmailMessageFilter;
    // The factory passes its arguments on unchanged and adds only the hooks, which limits the
    // chain's choice of filters to those for mail.
    FilterChain chain([&hooks](const uint8_t* d, size_t n, const std::string& mime, const std::string& path,
                               cf::DataFilter* parent, const uint32_t* options, ItemInfo* info) {
        return createItemFilterWith(hooks, d, n, mime, path, parent, options, info);
    });
    // The message goes in as a single block already typed as message/rfc822. The result code is
    // returned as it is, and the callers expect 0.
    return chain.scanBlock(reinterpret_cast<const uint8_t*>(message.data()), message.size(), "message/rfc822", 0,
                           provider, true);
}

// Decodes one item's bytes with a decoder made for this call, so nothing is carried over from an
// earlier item. The block size is the length of the data, so the input is not cut.
template <typename Decoder>
std::string decode(const std::string& data) {
    Decoder decoder(&kOptions);
    return kvx::test::runFilter(decoder, data, data.size());
}

class MimeMultipartFilterTest : public ::testing::Test {
protected:
    // Runs once for the suite, so Python starts a single time for all tests of the fixture. They
    // share the text kept in s_message and never read the directory themselves.
    static void SetUpTestSuite() {
        kvx::test::TempDir dir;
        ASSERT_TRUE(kvx::test::writeFile(dir.file("make.py"), kMakeMessage));
        ASSERT_TRUE(kvx::test::runTool({"/usr/bin/python3", dir.file("make.py")}, dir.file("m.eml")));
        s_message = kvx::test::readFile(dir.file("m.eml"));
        // The SMTP policy writes CR LF line ends, and the conversions to the other forms start
        // from these. With plain LF in the source the CR LF runs would no longer test what they
        // claim.
        ASSERT_NE(s_message.find("\r\n"), std::string::npos);
    }

    static std::string s_message;
};

std::string MimeMultipartFilterTest::s_message;

// The items must be the same wherever the input is cut, so the checks repeat for each block size,
// from the whole message in one call down to one byte per call.
TEST_F(MimeMultipartFilterTest, SplitsPartsWithNamesAndDecoderFlags) {
    for (const auto& form : lineEndForms()) {
        SCOPED_TRACE(form.label);
        // Found by converting a CR LF like the message itself, so the expected text below follows
        // the form under test.
        const std::string eol = form.convert("\r\n");
        // Block sizes that cut boundaries and header blocks at many places.
        for (size_t block : {size_t{1} << 20, size_t{1}, size_t{3}, size_t{17}, size_t{64}, size_t{4096}}) {
            cf::MultipartMessageFilter filter(&kOptions);
            const auto r = driveFilter(filter, form.convert(s_message), block);
            EXPECT_EQ(r.failures, 0);
            EXPECT_EQ(r.loose, "");
            // A lower bound, because the four parts may be followed by epilogue items, whose
            // number depends on the block size. Fatal, because the lines below index up to item 3.
            ASSERT_GE(r.items.size(), 4u) << "block " << block;
            // A closing delimiter whose CR LF arrives in a later call leaves that
            // CR LF as an epilogue item.
            for (size_t i = 4; i < r.items.size(); ++i) EXPECT_EQ(r.items[i].data, eol) << "block " << block;

            EXPECT_EQ(r.items[0].name, "");
            EXPECT_EQ(r.items[0].flags, ItemInfo::newItem | ItemInfo::quotedPrintableItem);
            // The encoded item still has soft line breaks, as the line is far longer than
            // quoted-printable allows: the 30 words alone take 150 characters. Decoding must join
            // them again. The text's own line end stays, because the delimiter takes only the one
            // directly before it.
            EXPECT_EQ(
                decode<cf::QuotedPrintableFilter>(r.items[0].data), "Caf\xC3\xA9 card 4111 1111 1111 1111 " + [] {
                    std::string w;
                    for (int i = 0; i < 30; ++i) w += "word ";
                    return w;
                }() + eol);

            // The nested multipart comes with its own header block.
            EXPECT_EQ(r.items[1].flags, ItemInfo::newItem);
            // As those headers are part of the item's bytes, the item is recognised as multipart
            // by its content alone, without a flag.
            EXPECT_TRUE(cf::isMultipartMessage(reinterpret_cast<const uint8_t*>(r.items[1].data.data()),
                                               r.items[1].data.size()));

            // The blank belongs to the file name, so a parser that ended the value at white space
            // would return only "a".
            EXPECT_EQ(r.items[2].name, "a b.pdf");
            EXPECT_EQ(r.items[2].flags, ItemInfo::newItem | ItemInfo::base64Item);
            // Compared inside EXPECT_TRUE, so that a mismatch reports the block size and not
            // 10,240 bytes of binary data.
            EXPECT_TRUE(decode<cf::Base64Filter>(r.items[2].data) == pdfBytes()) << "block " << block;

            EXPECT_EQ(r.items[3].name, "notes.txt");
            EXPECT_EQ(r.items[3].flags, ItemInfo::newItem | ItemInfo::base64Item);
            // Not converted to the line-end form: this line end was inside the base64 data, which
            // the conversion of the message does not reach.
            EXPECT_EQ(decode<cf::Base64Filter>(r.items[3].data), "secret notes\n");
        }
    }
}

// Feeds the second item of the outer message to another filter, which finds the inner boundary in
// the header block at the start of that item.
TEST_F(MimeMultipartFilterTest, NestedMultipartGetsAFilterOfItsOwn) {
    for (const auto& form : lineEndForms()) {
        SCOPED_TRACE(form.label);
        cf::MultipartMessageFilter outer(&kOptions);
        const auto r = driveFilter(outer, form.convert(s_message));
        ASSERT_GE(r.items.size(), 2u);
        cf::MultipartMessageFilter inner(&kOptions);
        const auto nested = driveFilter(inner, r.items[1].data);
        // The count is exact here: neither a preamble nor the end of the closing delimiter line
        // may show up as a further item.
        ASSERT_EQ(nested.items.size(), 2u);
        // The script's text ends in a line end and another one stands before the delimiter. Only
        // the second belongs to the delimiter, so one remains.
        EXPECT_EQ(nested.items[0].data, form.convert("plain alternative\r\n"));
        EXPECT_EQ(nested.items[1].data, form.convert("<p>html alternative</p>\r\n"));
    }
}

// Runs the whole path: the chain splits the message, splits the nested part again and decodes the
// encoded parts before the provider sees text. Each search below covers another of these steps.
TEST_F(MimeMultipartFilterTest, WholeChainDecodesEveryLevel) {
    for (const auto& form : lineEndForms()) {
        SCOPED_TRACE(form.label);
        kvx::test::RecordingProvider provider;
        ASSERT_EQ(scanMail(form.convert(s_message), provider), 0);
        // These words are only present as base64 in the message, so finding them proves that the
        // part was decoded.
        EXPECT_NE(provider.text_.find("secret notes"), std::string::npos);
        EXPECT_NE(provider.text_.find("card 4111 1111 1111 1111 word"), std::string::npos);  // decoded: no soft breaks
        EXPECT_NE(provider.text_.find("plain alternative"), std::string::npos);
        EXPECT_NE(provider.text_.find("html alternative"), std::string::npos);
        EXPECT_EQ(provider.text_.find("Subject: report"), std::string::npos);  // headers are not text
        // Searches within each recorded name line, so the name counts even when the line holds
        // more than the file name.
        bool namedNotes = false;
        for (const auto& line : provider.lines("name "))
            namedNotes = namedNotes || line.find("notes.txt") != std::string::npos;
        EXPECT_TRUE(namedNotes);
    }
}

// A mail whose transfer encoding is written in capitals; the part must get the same flag as with
// the lower-case keyword.
TEST(MimeMultipartFilter, UpperCaseKeywordsOfPine) {
    const std::string mail = kvx::test::readFile(KVX_TEST_DATA_DIR "/filters/hunny-m3001-pine-uppercase.eml");
    ASSERT_FALSE(mail.empty());
    cf::MultipartMessageFilter filter(&kOptions);
    const auto r = driveFilter(filter, mail);
    ASSERT_EQ(r.items.size(), 3u);
    // The blank line at the end of the text is kept, since just the last line end goes with the
    // delimiter.
    EXPECT_EQ(r.items[0].data, "This is a test message from PINE MUA.\r\n\r\n");
    EXPECT_EQ(r.items[1].name, "redball.png");
    EXPECT_EQ(r.items[1].flags, ItemInfo::newItem | ItemInfo::base64Item);  // "BASE64"
    // The PNG signature starts with a byte outside ASCII followed by the letters PNG, so the
    // comparison begins at index 1.
    EXPECT_EQ(decode<cf::Base64Filter>(r.items[1].data).substr(1, 3), "PNG");
    EXPECT_EQ(r.items[2].name, "blueball.png");
}

// Two levels of nesting in a real mail, read in blocks of 100 bytes: the outer filter must hand
// over the related part as one item and leave its inner parts to the second filter.
TEST(MimeMultipartFilter, OutlookNestedSample) {
    const std::string mail = kvx::test::readFile(KVX_TEST_DATA_DIR "/filters/hunny-m0017-outlook-nested.eml");
    ASSERT_FALSE(mail.empty());
    cf::MultipartMessageFilter filter(&kOptions);
    const auto r = driveFilter(filter, mail, 100);
    ASSERT_EQ(r.items.size(), 3u);
    EXPECT_EQ(r.items[0].name, "");  // multipart/related with its header block
    EXPECT_EQ(r.items[1].name, "greenball.png");
    EXPECT_EQ(r.items[2].name, "redball.png");
    cf::MultipartMessageFilter related(&kOptions);
    const auto inner = driveFilter(related, r.items[0].data);
    ASSERT_EQ(inner.items.size(), 2u);  // multipart/alternative and an inline image
    EXPECT_EQ(inner.items[1].flags, ItemInfo::newItem | ItemInfo::base64Item);
}

// Each row is a complete input with the items it must give. All rows use CR LF, and the loop
// converts input and expected bytes alike, so a new row needs no variants for other line ends.
TEST(MimeMultipartFilter, EdgeCasesOfTheStructure) {
    struct Case {
        const char* label;
        std::string input;
        std::vector<std::pair<std::string, std::string>> items;  // name, bytes
        int failures;
    };
    // Ends with the blank line that closes the headers, so whatever a row appends starts in the
    // preamble.
    const std::string head = "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    // A line that only begins with the boundary is held back until its end;
    // with it, the data before the next delimiter is more than one call of
    // the filter can hand over (81,920 bytes).
    const std::string heldLine = "--b" + std::string(cf::MultipartMessageFilter::kPaddingLimit, ' ') + "x\r\n";
    // With 81,004 bytes this would still fit into one call's output; the held line pushes it over.
    // The different letters at the end make a lost or misplaced tail visible in the comparison.
    const std::string longText = std::string(81000, 'y') + "card";
    // The line end before a delimiter belongs to the delimiter: "bare part\r\n--b--" gives "bare
    // part". Without a boundary nothing takes it, so "whole body\r\n" stays complete. The line end
    // after the closing delimiter is dropped as well, which leaves "trailing words" for the
    // epilogue. A "--b" that ends the input counts as a delimiter although no line end follows.
    const Case cases[] = {
        {"no boundary: the body is one unnamed item",
         "Content-Type: multipart/mixed\r\n\r\nwhole body\r\n",
         {{"", "whole body\r\n"}},
         0},
        {"part without headers", head + "--b\r\n\r\nbare part\r\n--b--\r\n", {{"", "bare part"}}, 0},
        {"name parameter of the disposition",
         head + "--b\r\nContent-Disposition: attachment; name=\"n.txt\"\r\n\r\nx\r\n--b--\r\n",
         {{"n.txt", "x"}},
         0},
        {"epilogue is one more unnamed item",
         head + "--b\r\n\r\nbody\r\n--b--\r\ntrailing words",
         {{"", "body"}, {"", "trailing words"}},
         0},
        {"part cut short keeps its last bytes",
         head + "--b\r\nContent-Type: text/plain\r\n\r\nunterminated tail",
         {{"", "unterminated tail"}},
         0},
        {"single byte after the headers is kept", "Content-Type: text/plain\r\n\r\nZ", {{"", "Z"}}, 0},
        // A delimiter line is the boundary at the start of a line, followed
        // by blanks and the line end, or by "--".
        {"boundary followed by more text is part data",
         head + "--b\r\n\r\nx\r\n--bc\r\ny\r\n--b--\r\n",
         {{"", "x\r\n--bc\r\ny"}},
         0},
        {"boundary inside a line is part data", head + "--b\r\n\r\nx --b\r\ny\r\n--b--\r\n", {{"", "x --b\r\ny"}}, 0},
        {"blanks after the boundary",
         head + "--b \t\r\n\r\nx\r\n--b  \r\n\r\ny\r\n--b--\r\n",
         {{"", "x"}, {"", "y"}},
         0},
        {"a preamble line that begins with the boundary",
         head + "--bb is no delimiter\r\n--b\r\n\r\nx\r\n--b--\r\n",
         {{"", "x"}},
         0},
        {"part data before a delimiter longer than one call's output",
         head + "--b\r\n\r\n" + heldLine + longText + "\r\n--b--\r\n",
         {{"", heldLine + longText}},
         0},
        {"the same at the end of the input",
         head + "--b\r\n\r\n" + heldLine + longText + "\r\n--b",
         {{"", heldLine + longText}},
         0},
        {"header block over 32,000 bytes fails",
         "Content-Type: multipart/mixed; boundary=b\r\nX-Pad: " + std::string(100000, 'p') + "\r\n\r\n--b\r\n",
         {},
         1},
    };
    for (const auto& form : lineEndForms()) {
        for (const Case& c : cases) {
            cf::MultipartMessageFilter filter(&kOptions);
            const auto r = driveFilter(filter, form.convert(c.input));
            // Name and bytes are gathered in pairs, so one comparison covers the number of items,
            // their order and their content.
            std::vector<std::pair<std::string, std::string>> items, expected;
            for (const auto& item : r.items) items.emplace_back(item.name, item.data);
            for (const auto& item : c.items) expected.emplace_back(item.first, form.convert(item.second));
            EXPECT_EQ(items, expected) << form.label << ": " << c.label;
            // The oversized header block must give one failure and no items; in the other rows a
            // failure is an error even when the items match.
            EXPECT_EQ(r.failures, c.failures) << form.label << ": " << c.label;
        }
    }
}

// The shape of a message Eudora sends: the boundary of the inner
// multipart/related part is the outer one followed by ".REL", so every inner
// delimiter line begins with the outer boundary.
const char kEudoraMessage[] =
    "From: Alice <alice@example.com>\r\n"
    "To: bob@example.com\r\n"
    "Subject: booking\r\n"
    "Mime-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;\r\n"
    "\tboundary=\"=====================_715392540==_\"\r\n"
    "\r\n"
    "--=====================_715392540==_\r\n"
    "Content-Type: multipart/related;\r\n"
    "\ttype=\"multipart/alternative\";\r\n"
    "\tboundary=\"=====================_715392540==_.REL\"\r\n"
    "\r\n"
    "--=====================_715392540==_.REL\r\n"
    "Content-Type: text/plain; charset=\"us-ascii\"; format=flowed\r\n"
    "\r\n"
    "Card 4111 1111 1111 1111 for the booking.\r\n"
    "\r\n"
    "--=====================_715392540==_.REL\r\n"
    "Content-Type: text/html; charset=\"us-ascii\"\r\n"
    "\r\n"
    "<html><body>The <b>hotel</b> takes 5500 0000 0000 0004.</body></html>\r\n"
    "\r\n"
    "--=====================_715392540==_.REL\r\n"
    "Content-Type: image/png; name=\"logo.png\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-ID: <4.0.1.20000305093050.00abc@example.com.0>\r\n"
    "\r\n"
    "iVBORw0KGgo=\r\n"
    "\r\n"
    "--=====================_715392540==_.REL--\r\n"
    "\r\n"
    "--=====================_715392540==_\r\n"
    "Content-Type: image/png; name=\"map.png\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"map.png\"\r\n"
    "\r\n"
    "iVBORw0KGgo=\r\n"
    "\r\n"
    "--=====================_715392540==_--\r\n";

// The outer filter meets its complete boundary at the start of each inner delimiter line and can
// decide only after seeing what follows: ".REL" makes the line part data. With one byte per call
// that decision has to wait across calls.
TEST(MimeMultipartFilter, InnerBoundaryThatBeginsWithTheOuterOne) {
    for (const auto& form : lineEndForms()) {
        SCOPED_TRACE(form.label);
        const std::string message = form.convert(kEudoraMessage);
        for (size_t block : {size_t{1} << 20, size_t{1}, size_t{7}, size_t{40}}) {
            cf::MultipartMessageFilter outer(&kOptions);
            const auto r = driveFilter(outer, message, block);
            ASSERT_GE(r.items.size(), 2u) << "block " << block;
            // If an inner line were taken for an outer delimiter, the parts of the related section
            // would come first and map.png would not be the second item.
            EXPECT_EQ(r.items[1].name, "map.png");
            // A closing delimiter whose line end comes in a later call leaves
            // that line end as an epilogue item.
            for (size_t i = 2; i < r.items.size(); ++i) EXPECT_EQ(r.items[i].data, form.convert("\r\n"));
            // The related part whole, its own delimiter lines included.
            cf::MultipartMessageFilter related(&kOptions);
            // The item starts with its own header block, which names the longer boundary. The same
            // block size is used again, so the inner split is cut at many places too.
            const auto inner = driveFilter(related, r.items[0].data, block);
            ASSERT_GE(inner.items.size(), 3u) << "block " << block;
            for (size_t i = 3; i < inner.items.size(); ++i) EXPECT_EQ(inner.items[i].data, form.convert("\r\n"));
            // The message has a blank line before the delimiter; one of the two line ends is text
            // and stays.
            EXPECT_EQ(inner.items[0].data, form.convert("Card 4111 1111 1111 1111 for the booking.\r\n"));
            EXPECT_EQ(inner.items[1].data,
                      form.convert("<html><body>The <b>hotel</b> takes 5500 0000 0000 0004.</body></html>\r\n"));
            EXPECT_EQ(inner.items[2].flags, ItemInfo::newItem | ItemInfo::base64Item);
        }
    }
}

// Both texts lie two levels deep, so they reach the provider only if the outer split leaves the
// related part whole.
TEST(MimeMultipartFilter, WholeChainExtractsTheTextsOfAnEudoraMessage) {
    for (const auto& form : lineEndForms()) {
        SCOPED_TRACE(form.label);
        kvx::test::RecordingProvider provider;
        ASSERT_EQ(scanMail(form.convert(kEudoraMessage), provider), 0);
        EXPECT_NE(provider.text_.find("Card 4111 1111 1111 1111 for the booking."), std::string::npos);
        // The words searched for follow the closing b tag, so the check holds whether or not the
        // tags are removed from the text.
        EXPECT_NE(provider.text_.find("takes 5500 0000 0000 0004."), std::string::npos);
    }
}

// The header block never ends, as no blank line comes. The input has 40,053 bytes, which is ten
// blocks of 4,096; the limit of 32,000 is passed in the eighth, so the calls after it must report
// failure as well.
TEST(MimeMultipartFilter, FailedFilterFailsEveryLaterCall) {
    const std::string input = "Content-Type: multipart/mixed; boundary=b\r\n" + std::string(40000, 'p');
    cf::MultipartMessageFilter filter(&kOptions);
    const auto r = driveFilter(filter, input + "more input", 4096);
    EXPECT_GE(r.failures, 2);
    EXPECT_EQ(filter.state(), cf::MultipartMessageFilter::kMessageHeaders);  // finalUpdate made it fresh
}

}  // namespace
