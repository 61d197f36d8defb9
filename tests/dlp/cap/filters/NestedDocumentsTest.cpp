// Documents inside archives and mail attachments are typed like files of
// their names before their filters are chosen, so they are read as on disk.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FilterScratchTestSupport.h"
#include "ZipTestSupport.h"
#include "dlp/cap/scanner/ScanContext.h"
#include "dlp/cap/filters/FakeScanner.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/FilterChainScanProvider.h"

namespace {

using kvx::test::FakeScanner;
using kvx::test::kSystemMagic;
using kvx::test::runProgram;
using kvx::test::TempDir;

// A PDF, a legacy workbook and a Word package, a mail carrying the three as
// base64 attachments and a mail carrying that mail. Python writes the mails
// with LF line ends, as most saved messages on Linux are.
const char kMakeDocuments[] = R"(
import sys, os
from reportlab.pdfgen import canvas
import xlwt, docx
from email.message import EmailMessage
os.chdir(sys.argv[1])
c = canvas.Canvas('doc.pdf')
c.drawString(72, 720, 'Card number 4111 1111 1111 1111')
c.save()
w = xlwt.Workbook()
s = w.add_sheet('Sheet')
s.write(0, 0, 'Office cell words')
s.write(0, 1, 42)
w.save('book.xls')
d = docx.Document()
d.add_paragraph('Word body words')
d.save('doc.docx')
m = EmailMessage()
m['From'] = 'a@example.com'
m['To'] = 'b@example.com'
m['Subject'] = 'Documents'
m.set_content('See the attached files.')
for name in ('doc.pdf', 'book.xls', 'doc.docx'):
    with open(name, 'rb') as f:
        m.add_attachment(f.read(), maintype='application', subtype='octet-stream', filename=name)
with open('mail.eml', 'wb') as f:
    f.write(bytes(m))
outer = EmailMessage()
outer['From'] = 'c@example.com'
outer['To'] = 'd@example.com'
outer['Subject'] = 'Forwarded'
outer.set_content('The message is attached.')
outer.add_attachment(m)
with open('forward.eml', 'wb') as f:
    f.write(bytes(outer))
)";

const std::vector<std::string> kDocuments = {"doc.pdf", "book.xls", "doc.docx"};

class NestedDocumentsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        const std::string d = s_dir->path();
        s_made = runProgram({kvx::test::kPython, "-c", kMakeDocuments, d}) &&
                 runProgram({"/usr/bin/zip", "-q", "-X", "docs.zip", "doc.pdf", "book.xls", "doc.docx"}, "", d) &&
                 runProgram({"/usr/bin/tar", "cf", "docs.tar", "doc.pdf", "book.xls", "doc.docx"}, "", d) &&
                 runProgram({"/usr/bin/7z", "a", "-bd", "docs.7z", "doc.pdf", "book.xls", "doc.docx"}, "", d);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_made) << "the documents or archives could not be made"; }

    static TempDir* s_dir;
    static bool s_made;
};

TempDir* NestedDocumentsTest::s_dir = nullptr;
bool NestedDocumentsTest::s_made = false;

// The scanner's property check leaves every item untyped here (as one that
// stops early does); the provider must then type the item itself.
TEST_F(NestedDocumentsTest, DocumentsInArchivesAndAttachmentsAreTypedAndRead) {
    FileMagic magic(kSystemMagic, "/nonexistent-fingerprints");
    struct Expected {
        std::string item;
        std::string type;
        std::string text;
    };
    const std::vector<Expected> expected = {
        {"doc.pdf", "application/pdf", "Card number 4111 1111 1111 1111"},
        {"book.xls", "application/vnd.ms-excel", "\"Office cell words\",42"},  // the workbook reader's form
        {"doc.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "Word body words"},
    };
    for (const std::string container : {"docs.zip", "docs.tar", "docs.7z", "mail.eml", "forward.eml"}) {
        SCOPED_TRACE(container);
        const std::string input = kvx::test::readFile(s_dir->file(container));
        std::string rootType;
        magic.buffer(input.data(), std::min(input.size(), FileMagic::kFileReadSize), rootType, container.c_str());

        cf::ScanContext context(s_dir->file(container), PolicyList(), 0);
        context.setMimeType(rootType);
        FakeScanner scanner;
        scanner.typesItems = false;
        cf::FilterChainScanProvider provider(context, scanner, &magic);
        FilterChain chain;
        EXPECT_EQ(0, kvx::test::scanInBlocks(chain, input, rootType, provider));

        std::string text;
        for (const std::string& t : scanner.texts) text += t + "\n";
        for (const Expected& e : expected) {
            // Inside the forwarded mail the item path begins with the unnamed message part.
            std::string type = "(not checked)";
            for (const auto& checked : scanner.checkedTypes)
                if (checked.first == e.item || checked.first == "//" + e.item) type = checked.second;
            EXPECT_EQ(e.type, type) << e.item;
            EXPECT_NE(std::string::npos, text.find(e.text)) << e.item << " gave no text; all text:\n" << text;
        }
    }
}

// A type set by the check stands; an item that nothing could type does not
// inherit the type of the input or of the item before it.
TEST_F(NestedDocumentsTest, TheCheckTypesFirstAndNoItemKeepsAnEarlierType) {
    FileMagic working(kSystemMagic, "/nonexistent-fingerprints");
    FileMagic broken("/nonexistent.mgc", "/nonexistent-fingerprints");
    const std::string input = kvx::test::readFile(s_dir->file("docs.tar"));
    struct Case {
        bool checkTypes;
        FileMagic* magic;
        std::string pdfType;
        std::string xlsType;
    };
    const std::vector<Case> cases = {
        {true, &working, "text/plain", "application/vnd.ms-excel"},  // FakeScanner's types by name
        {false, &broken, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.checkTypes);
        cf::ScanContext context(s_dir->file("docs.tar"), PolicyList(), 0);
        context.setMimeType("application/x-tar");
        FakeScanner scanner;
        scanner.typesItems = c.checkTypes;
        scanner.typeByName["book.xls"] = "application/vnd.ms-excel";
        cf::FilterChainScanProvider provider(context, scanner, c.magic);
        FilterChain chain;
        EXPECT_EQ(0, kvx::test::scanInBlocks(chain, input, "application/x-tar", provider));
        ASSERT_EQ(1u, scanner.checkedTypes.count("doc.pdf"));
        EXPECT_EQ(c.pdfType, scanner.checkedTypes["doc.pdf"]);
        EXPECT_EQ(c.xlsType, scanner.checkedTypes["book.xls"]);
    }
}

}  // namespace
