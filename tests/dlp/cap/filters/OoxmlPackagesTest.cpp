// Word, Excel and PowerPoint packages through the whole chain with the real
// filter selection: text, document properties and part routing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ContainerFilterDriver.h"
#include "ZipTestSupport.h"
#include "dlp/cap/filters/DataFilter.h"
#include "dlp/cap/filters/ZipFilter.h"

using namespace kvx::test;

namespace {

const char kDocxType[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const char kXlsxType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
const char kPptxType[] = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
const uint32_t kMetadataOn = 3;
const uint32_t kMetadataOff = 2;

std::string dataFile(const char* name) {
    return readFile(std::string(KVX_TEST_DATA_DIR) + "/filters/" + name);
}

struct Scan {
    MagicProvider provider;
    int32_t result = 0;
    Scan(const std::string& input, const char* mime, uint32_t flags = kMetadataOn, size_t block = 256 * 1024)
        : provider(flags) {
        FilterChain chain;
        result = scanInBlocks(chain, input, mime, provider, block);
    }
    std::string textOf(const std::string& part) const {
        const ChainItem* item = provider.item(part);
        return item ? item->text : "<no item " + part + ">";
    }
};

std::string makeDocx(const TempDir& tmp) {
    const std::string path = tmp.file("report.docx");
    const std::string script =
        "import sys, docx\n"
        "d = docx.Document()\n"
        "d.core_properties.title = 'Budget 2024'\n"
        "d.core_properties.author = 'Ann Example'\n"
        "d.sections[0].header.paragraphs[0].text = 'Internal header'\n"
        "d.add_heading('Quarterly report', 1)\n"
        "p = d.add_paragraph('Revenue grew by ')\n"
        "p.add_run('twelve').bold = True\n"
        "p.add_run(' percent.')\n"
        "t = d.add_table(rows=2, cols=2)\n"
        "t.cell(0, 0).text = 'Name'\n"
        "t.cell(0, 1).text = 'Account'\n"
        "t.cell(1, 0).text = 'Ann Example'\n"
        "t.cell(1, 1).text = '12345678'\n"
        "d.add_paragraph('Closing line')\n"
        "d.save(sys.argv[1])\n";
    std::string out;
    if (!runPiped({kPython, "-c", script, path}, "", "", out)) return std::string();
    return readFile(path);
}

}  // namespace

TEST(OoxmlPackages, WordDocumentMadeByPythonDocx) {
    TempDir tmp;
    const std::string docx = makeDocx(tmp);
    ASSERT_FALSE(docx.empty());

    const Scan on(docx, kDocxType, kMetadataOn);
    EXPECT_EQ(on.result, 0);
    const std::string body = on.textOf("word/document.xml");
    // Runs join into words; preserved blanks end a run; a table row begins
    // with a tab and each cell paragraph ends its line.
    EXPECT_NE(body.find("Quarterly report\nRevenue grew by twelve percent. \n"), std::string::npos) << body;
    EXPECT_NE(body.find("\tName\nAccount\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\tAnn Example\n12345678\n"), std::string::npos) << body;
    EXPECT_NE(body.find("Closing line\n"), std::string::npos) << body;
    EXPECT_EQ(on.textOf("word/header1.xml"), "Internal header\n");
    EXPECT_NE(on.provider.metadata.find("dc:title = Budget 2024\n"), std::string::npos) << on.provider.metadata;
    EXPECT_NE(on.provider.metadata.find("dc:creator = Ann Example\n"), std::string::npos);

    // Parts without user text get the empty filter and no per-item checks.
    const ChainItem* styles = on.provider.item("word/styles.xml");
    ASSERT_NE(styles, nullptr);
    EXPECT_EQ(styles->text, "");
    EXPECT_TRUE(styles->options & cf::DataFilter::noItemChecks);
    const ChainItem* core = on.provider.item("docProps/core.xml");
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(core->options & cf::DataFilter::noItemChecks);

    // Without metadata scanning the properties are dropped, the text stays.
    const Scan off(docx, kDocxType, kMetadataOff);
    EXPECT_EQ(off.provider.metadata, "");
    EXPECT_EQ(off.textOf("docProps/core.xml"), "");
    EXPECT_EQ(off.textOf("word/document.xml"), body);
}

TEST(OoxmlPackages, SampleWorkbookHasItsSharedStringsInEveryBlockSize) {
    const std::string xlsx = dataFile("tika-testEXCEL.xlsx");
    ASSERT_FALSE(xlsx.empty());
    std::string first;
    // The whole package in the first block, and blocks too small for it.
    for (size_t block : {size_t{256} * 1024, size_t{4096}, size_t{333}}) {
        const Scan scan(xlsx, kXlsxType, kMetadataOn, block);
        const std::string sheet = scan.textOf("xl/worksheets/sheet1.xml");
        EXPECT_EQ(sheet.find("Sample Excel Worksheet - Numbers and their Squares\t\n\tNumber\tSquare\n"), 0u)
            << "blocks of " << block << ":\n"
            << sheet;
        EXPECT_NE(sheet.find("\tWritten and saved in Microsoft Excel X for Mac Service Release 1."), std::string::npos);
        if (first.empty()) first = sheet;
        EXPECT_EQ(sheet, first) << "blocks of " << block;
        EXPECT_NE(scan.provider.metadata.find("dc:title = Simple Excel document\n"), std::string::npos);
        EXPECT_EQ(scan.textOf("xl/styles.xml"), "");
    }
}

TEST(OoxmlPackages, WorkbookMadeByOpenpyxl) {
    // openpyxl writes inline strings and puts the relationship parts last.
    TempDir tmp;
    const std::string path = tmp.file("book.xlsx");
    const std::string script =
        "import sys, openpyxl\n"
        "wb = openpyxl.Workbook()\n"
        "ws = wb.active\n"
        "ws.title = 'Data'\n"
        "for row in [['Name', 'IBAN'], ['Ann Example', 'GB82 WEST 1234 5698 7654 32'], ['Two\\nlines', 7],"
        " ['Total', '=SUM(B2:B3)']]:\n"
        "    ws.append(row)\n"
        "wb.create_sheet('Notes').append(['Second sheet'])\n"
        "wb.properties.title = 'Accounts'\n"
        "wb.save(sys.argv[1])\n";
    std::string ignored;
    ASSERT_TRUE(runPiped({kPython, "-c", script, path}, "", "", ignored));
    const std::string xlsx = readFile(path);
    ASSERT_FALSE(xlsx.empty());
    for (uint32_t flags : {kMetadataOn, kMetadataOff}) {
        for (size_t block : {size_t{256} * 1024, size_t{1500}}) {
            const Scan scan(xlsx, kXlsxType, flags, block);
            EXPECT_EQ(scan.textOf("xl/worksheets/sheet1.xml"),
                      "Name\tIBAN\n\tAnn Example\tGB82 WEST 1234 5698 7654 32\n\tTwo\nlines\t7\n\tTotal\tSUM(B2:B3)")
                << "flags " << flags << ", blocks of " << block;
            EXPECT_EQ(scan.textOf("xl/worksheets/sheet2.xml"), "Second sheet");
            // The core properties come before any relationship: scanned as text.
            EXPECT_NE(scan.textOf("docProps/core.xml").find("Accounts"), std::string::npos);
        }
    }
}

namespace {

// A workbook of `rows` rows written as Excel orders its parts: worksheet
// before sharedStrings.xml. Row i holds shared string i and the number 3i.
// String 0 spans two lines. The strings are random-looking so the package
// stays large once compressed.
struct BigWorkbook {
    std::vector<std::string> strings;
    std::string package;
    std::string sheetXml;
    std::string expectedSheet;
};

BigWorkbook makeBigWorkbook(const TempDir& tmp, int rows) {
    BigWorkbook w;
    uint64_t state = 12345;
    for (int i = 0; i < rows; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        char hex[32];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(state));
        w.strings.push_back(i == 0 ? std::string("Line1\nLine2") : "Customer " + std::to_string(i) + " " + hex);
    }
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    std::string sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" + ns + "\"><sheetData>";
    std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"" + ns +
                      "\" count=\"" + std::to_string(rows) + "\">";
    for (int i = 0; i < rows; ++i) {
        const std::string r = std::to_string(i + 1);
        sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(i) + "</v></c><c r=\"B" + r +
                 "\"><v>" + std::to_string(3 * i) + "</v></c></row>";
        sst += "<si><t>" + w.strings[i] + "</t></si>";
        w.expectedSheet += (i ? "\n\t" : "") + w.strings[i] + "\t" + std::to_string(3 * i);
    }
    sheet += "</sheetData></worksheet>";
    sst += "</sst>";
    w.sheetXml = sheet;
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    w.package = zipFiles(
        tmp, {
                 {"[Content_Types].xml",
                  "<?xml version=\"1.0\"?><Types "
                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"xml\" "
                  "ContentType=\"application/xml\"/></Types>"},
                 {"_rels/.rels",
                  "<?xml version=\"1.0\"?><Relationships "
                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                  "<Relationship Id=\"rId1\" Type=\"" +
                      rel + "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
                 {"xl/_rels/workbook.xml.rels",
                  "<?xml version=\"1.0\"?><Relationships "
                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
                  "Type=\"" +
                      rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
                      "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
                 {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + ns +
                                         "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                                         "</workbook>"},
                 {"xl/worksheets/sheet1.xml", sheet},
                 {"xl/sharedStrings.xml", sst},
             });
    return w;
}

}  // namespace

TEST(OoxmlPackages, LargeWorkbookKeepsItsCellTextPastTheFirstBlock) {
    TempDir tmp;
    const BigWorkbook w = makeBigWorkbook(tmp, 20000);
    ASSERT_GT(w.package.size(), 256u * 1024) << "the package must not fit into the first block";

    const Scan scan(w.package, kXlsxType);
    EXPECT_EQ(scan.result, 0);
    const std::string sheet = scan.textOf("xl/worksheets/sheet1.xml");
    ASSERT_EQ(sheet.size(), w.expectedSheet.size());
    EXPECT_TRUE(sheet == w.expectedSheet)
        << "first difference at "
        << std::mismatch(sheet.begin(), sheet.end(), w.expectedSheet.begin()).first - sheet.begin();
    // The shared strings part is still scanned as such, once.
    size_t count = 0;
    for (const ChainItem& item : scan.provider.items) count += item.path == "xl/sharedStrings.xml";
    EXPECT_EQ(count, 1u);
}

// The shared strings of a workbook break off after its worksheet was kept
// back for them: the worksheet is still given, before the filter fails.
TEST(OoxmlPackages, KeptBackWorksheetIsGivenWhenALaterPartIsBroken) {
    TempDir tmp;
    const BigWorkbook w = makeBigWorkbook(tmp, 3000);
    const std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst ";
    const std::string broken = breakDeflateData(w.package, "xl/sharedStrings.xml", sst);
    ASSERT_FALSE(broken.empty());
    for (size_t block : {size_t{8192}, size_t{256 * 1024}}) {
        SCOPED_TRACE(block);
        const uint32_t options = kMetadataOn;
        cf::ZipDataFilter filter(&options);
        const DriveResult r = driveFilter(filter, broken, block);
        ASSERT_GE(r.items.size(), 2u);
        EXPECT_EQ(r.items[r.items.size() - 2].name, "xl/sharedStrings.xml");
        EXPECT_EQ(r.items[r.items.size() - 2].data, sst);
        EXPECT_EQ(r.items.back().name, "xl/worksheets/sheet1.xml");
        EXPECT_TRUE(r.items.back().data == w.sheetXml);
        EXPECT_GE(r.failures, 1);
    }
}

TEST(OoxmlPackages, SamplePresentationAndCustomProperties) {
    const Scan pptx(dataFile("pypptx-test.pptx"), kPptxType);
    EXPECT_EQ(pptx.result, 0);
    EXPECT_EQ(pptx.textOf("ppt/slides/slide1.xml"), "Presentation Title Text Subtitle Text ");
    const ChainItem* layout = pptx.provider.item("ppt/slideLayouts/slideLayout1.xml");
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->text, "");

    const Scan docx(dataFile("tika-testWORD_custom_props.docx"), kDocxType);
    EXPECT_EQ(docx.result, 0);
    const std::string& meta = docx.provider.metadata;
    for (const char* line : {"MyCustomString = MyStringValue\n", "myCustomNumber = 3\n", "Company = EDF-DIT\n",
                             "dc:title = My Title\n", "dc:creator = EJ04325S\n"})
        EXPECT_NE(meta.find(line), std::string::npos) << line << " in\n" << meta;
}

TEST(OoxmlPackages, KeptBackWorksheetGoesThroughATemporaryFile) {
    TempDir tmp;
    const BigWorkbook w = makeBigWorkbook(tmp, 3000);
    TempDir spoolDir;
    const char* saved = getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    setenv("TMPDIR", spoolDir.path().c_str(), 1);

    const uint32_t options = kMetadataOn;
    cf::ZipDataFilter filter(&options);
    filter.setSpoolMemoryLimit(4096);
    const DriveResult r = driveFilter(filter, w.package, 8192);

    if (saved)
        setenv("TMPDIR", savedValue.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(filter.spooledToFile());
    EXPECT_TRUE(std::filesystem::is_empty(spoolDir.path())) << "the temporary file is never linked";
    std::vector<std::string> names;
    for (const auto& item : r.items) names.push_back(item.name);
    const std::vector<std::string> order = {"[Content_Types].xml", "_rels/.rels",          "xl/_rels/workbook.xml.rels",
                                            "xl/workbook.xml",     "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"};
    ASSERT_EQ(names, order);
    EXPECT_TRUE(r.items.back().data == w.sheetXml);
    EXPECT_EQ(filter.partList(), w.strings);
    EXPECT_EQ(r.failures, 0);
}
