#include "dlp/cap/filters/FilterFactory.h"

#include <gtest/gtest.h>

#include "FilterTestSupport.h"
#include "TestUtil.h"
#include "dlp/cap/filters/FilterHooks.h"
#include "dlp/cap/filters/PassThroughFilters.h"
#include "dlp/cap/filters/StringsFilter.h"
#include "dlp/cap/filters/TransferDecodingFilters.h"

namespace {

// Stands in for the filters of other units; remembers what it was made as.
class TaggedFilter : public cf::DataFilter {
public:
    // Inside the parentheses `tag` is the parameter, so the move empties the argument and fills
    // the member of the same name.
    TaggedFilter(std::string tag, const uint32_t* options) : DataFilter(options), tag(std::move(tag)) {}
    // Swallows the whole block and yields no output; the tests here look only at which filter was
    // made.
    int update(const uint8_t** pos, const uint8_t* end, uint8_t*, size_t, ItemInfo&) override {
        *pos = end;
        return 0;
    }
    int finalUpdate(uint8_t*, size_t, ItemInfo&) override { return 0; }
    std::string tag;
};

class ParentFilter : public TaggedFilter {
public:
    using TaggedFilter::TaggedFilter;
    // Claims a single type and returns null for the rest. The options it receives go on to the
    // filter it makes.
    cf::DataFilter* filterForItem(const uint8_t*, size_t, const std::string& mime, const std::string&,
                                  const uint32_t* options, ItemInfo*) override {
        return mime == "application/x-parent-choice" ? new TaggedFilter("parent", options) : nullptr;
    }
};

// The length is compared first, so memcmp never reads past `n`; a block exactly as long as the
// prefix still matches. The prefix ends at its first NUL, so it cannot hold binary zeros.
bool startsWith(const uint8_t* d, size_t n, const char* s) {
    size_t l = std::strlen(s);
    return n >= l && std::memcmp(d, s, l) == 0;
}

bool g_pdfToTextAvailable = true;

// Each maker tags its filter with its own name, which shows which hook the factory called. The
// detectors are crude byte checks, just enough to tell the test inputs apart.
FilterHooks fakeHooks() {
    FilterHooks h;
    // Reads the global at call time, so a test can change the answer after the table is built.
    h.isPdfToTextAvailable = [] { return g_pdfToTextAvailable; };
    h.makePdfToTextFilter = [](const uint32_t* o) -> cf::DataFilter* { return new TaggedFilter("pdf", o); };
    h.makeZipFilter = [](const uint32_t* o) -> cf::DataFilter* { return new TaggedFilter("zip", o); };
    // These two fixed strings are what the spreadsheet test later expects to find in partList().
    h.readSharedStrings = [](const uint8_t*, size_t, std::vector<std::string>& s) { s = {"s0", "s1"}; };
    h.makeRarFilter = [](const uint32_t* o) -> cf::DataFilter* { return new TaggedFilter("rar", o); };
    h.make7ZipFilter = [](const uint32_t* o) -> cf::DataFilter* { return new TaggedFilter("7z", o); };
    // Anything starting with '<' counts as XML, so "<exchange" satisfies this hook and the next
    // one. The table expects "exchange" for it, so the narrower check has to win.
    h.looksLikeXml = [](const uint8_t* d, size_t n, const std::string&) { return n > 0 && d[0] == '<'; };
    h.isExchangeMimeContent = [](const uint8_t* d, size_t n) { return startsWith(d, n, "<exchange"); };
    h.makeEmailContentStringsFilter = [](const uint32_t* o) -> cf::DataFilter* {
        return new TaggedFilter("exchange", o);
    };
    h.makeAutodetectOfficeXmlFilter = [](const uint32_t* o, cf::DataFilter*) -> cf::DataFilter* {
        return new TaggedFilter("xml", o);
    };
    // The kind's number becomes part of the tag, as in "ole3", so the expected names depend on the
    // numeric values of OleDocKind.
    h.makeOleDocFilter = [](OleDocKind k, const uint32_t* o) -> cf::DataFilter* {
        return new TaggedFilter("ole" + std::to_string(k), o);
    };
    h.isMultipartMessage = [](const uint8_t* d, size_t n) { return startsWith(d, n, "Content-Type: multipart"); };
    h.makeMultipartMessageFilter = [](const uint32_t* o) -> cf::DataFilter* { return new TaggedFilter("multi", o); };
    h.looksLikeMailMessage = [](const uint8_t* d, size_t n) { return startsWith(d, n, "From:"); };
    // On a match the name is returned with its quotation marks, giving the tag mail:"a.pdf".
    // Otherwise `name` is left alone, and ordinary mail is expected as "mail:" with nothing after
    // the colon.
    h.isInlineBase64Part = [](const uint8_t* d, size_t n, std::string& name) {
        if (std::string(reinterpret_cast<const char*>(d), n).find("inline") == std::string::npos) return false;
        name = "\"a.pdf\"";
        return true;
    };
    h.makeEmailMessageFilter = [](const uint32_t* o, const std::string& name) -> cf::DataFilter* {
        return new TaggedFilter("mail:" + name, o);
    };
    // Null for other types means no text filter fits; the "unknown binary" row expects the factory
    // to end at the strings filter then.
    h.createTextFilter = [](const uint8_t*, size_t, const std::string& mime, const uint32_t* o) -> cf::DataFilter* {
        return mime == "text/plain" ? new TaggedFilter("text", o) : nullptr;
    };
    h.makeGzipFilter = [](const uint32_t* o) -> cf::DataFilter* { return new TaggedFilter("gzip", o); };
    h.makeTarFilter = [](const uint32_t* o) -> cf::DataFilter* { return new TaggedFilter("tar", o); };
    return h;
}

// Only looks at the filter; the caller keeps ownership. Null is a valid outcome and reads "none",
// while a class not listed here reads "other" and so fails the comparison.
std::string kindOf(cf::DataFilter* f) {
    if (!f) return "none";
    if (auto* t = dynamic_cast<TaggedFilter*>(f)) return t->tag;
    if (dynamic_cast<cf::StringsFilter*>(f)) return "strings";
    if (dynamic_cast<cf::IdFilter*>(f)) return "id";
    if (dynamic_cast<cf::Base64Filter*>(f)) return "base64";
    if (dynamic_cast<cf::QuotedPrintableFilter*>(f)) return "qp";
    return "other";
}

// The larger of both sizes is used because resize would otherwise cut a prefix longer than `size`.
// With a 4-byte prefix and size 64, 60 fill bytes follow.
std::string withPrefix(const std::string& prefix, size_t size, char fill = 'x') {
    std::string s = prefix;
    s.resize(std::max(size, prefix.size()), fill);
    return s;
}

// Builds the 8 signature bytes, 8 zeros and then 'x' up to `size`, which must be at least 16 or
// the final resize cuts into the header.
std::string ole2(size_t size) {
    std::string s("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    s.append(8, '\0');
    s.resize(size, 'x');
    return s;
}

std::string visio() {
    std::string s = ole2(2048);
    const char name[] = "VisioDocument";
    // Writes the name as UTF-16LE, a letter and then a zero byte: 'V' lands at 1664 and the final
    // 't' at 1688, with its zero at 1689. The 2048 bytes from ole2 leave room for it.
    for (size_t i = 0; i < 13; ++i) {
        s[1664 + 2 * i] = name[i];
        s[1664 + 2 * i + 1] = '\0';
    }
    return s;
}

// `data` and `mime` are the input, `expected` is a name as kindOf gives it, and `what` labels the
// row in a failure message.
struct Case {
    const char* what;
    std::string data;
    std::string mime;
    uint32_t itemFlags;  // with ItemInfo when non-zero
    std::string expected;
};

TEST(FilterFactoryTest, ChoosesFilterByFlagsSignatureAndType) {
    const std::string zip = withPrefix(std::string("PK\x03\x04", 4), 64);
    // The explicit length keeps the NUL inside the literal. Padding to 9 bytes matters: the table
    // also passes the RAR 5 signature cut to its bare 8 bytes, and expects strings for that.
    const std::string rar4 = withPrefix(std::string("Rar!\x1A\x07\x00", 7), 9);
    const std::string rar5 = withPrefix(std::string("Rar!\x1A\x07\x01\x00", 8), 9);
    const std::string sevenZip("7z\xBC\xAF\x27\x1C\x00", 7);
    // A 10-byte gzip header plus 7 bytes of text makes 17. The escape \x03 ends properly because
    // 'p' is not a hex digit; text starting with a to f would be read as part of it.
    const std::string gzip("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03payload", 17);
    std::string gzipXfl1 = gzip;
    // Index 8 is the extra flags byte of the gzip header. With 0 there the data counts as gzip,
    // with 1 it is expected to go to strings.
    gzipXfl1[8] = 1;
    // Some rows repeat the same bytes under another type or flag, to show what outranks what. The
    // zip bytes give "zip" by themselves but "base64" once the item flag is set, and the RTF text
    // gives "ole1" as text/rtf but "text" as text/plain. Three bytes get no filter at all, even
    // when typed as text.
    const std::vector<Case> cases = {
        {"three bytes", "abc", "text/plain", 0, "none"},
        {"base64 item with zip bytes", zip, "application/zip", ItemInfo::base64Item, "base64"},
        {"quoted-printable item", "=41=42", "text/plain", ItemInfo::quotedPrintableItem, "qp"},
        {"hash content", "0123456789", "application/x-kvx-hashcontent", 0, "id"},
        {"pdf", withPrefix("%PDF-1.4", 32), "application/pdf", 0, "pdf"},
        {"zip", zip, "application/zip", 0, "zip"},
        {"rar 4", rar4, "application/x-rar", 0, "rar"},
        {"rar 5", rar5, "application/x-rar", 0, "rar"},
        {"rar signature without more bytes", rar5.substr(0, 8), "application/x-rar", 0, "strings"},
        {"7z", sevenZip, "application/x-7z-compressed", 0, "7z"},
        {"encrypted 7z", sevenZip, "application/encrypted-x-7z-compressed", 0, "strings"},
        {"html", "<html><body>x</body></html>", "text/html", 0, "xml"},
        {"exchange content", "<exchange>x</exchange>", "text/xml", 0, "exchange"},
        {"clipboard text that looks like xml", "<b>copied</b>", "text/x-kvxclipboard", 0, "strings"},
        {"rtf typed as rtf", "{\\rtf1\\ansi\\deff0 hello}", "text/rtf", 0, "ole1"},
        {"rtf typed as text", "{\\rtf1\\ansi\\deff0 hello}", "text/plain", 0, "text"},
        {"ole2 powerpoint", ole2(2048), "application/vnd.ms-powerpoint", 0, "ole3"},
        {"ole2 word", ole2(2048), "application/msword", 0, "ole0"},
        {"ole2 hwp", ole2(2048), "application/x-hwp", 0, "ole0"},
        {"ole2 excel", ole2(2048), "application/vnd.ms-excel", 0, "ole2"},
        {"ole2 visio", visio(), "application/octet-stream", 0, "ole4"},
        {"multipart", "Content-Type: multipart/mixed; boundary=x\r\n\r\n", "message/rfc822", 0, "multi"},
        {"mail", "From: a@b\r\nTo: c@d\r\nSubject: s\r\n\r\nbody", "text/plain", 0, "mail:"},
        {"inline base64 mail", "From: a\r\nContent-Disposition: inline\r\n\r\n", "text/plain", 0, "mail:\"a.pdf\""},
        {"mail headers in a binary type", "From: a@b\r\n\r\nbody", "application/octet-stream", 0, "strings"},
        {"plain text", "just some text", "text/plain", 0, "text"},
        {"gzip", gzip, "application/x-gzip", 0, "gzip"},
        {"gzip with extra flags 1", gzipXfl1, "application/x-gzip", 0, "strings"},
        {"unknown binary", std::string("\x01\x02\x03\x04\x05", 5), "application/octet-stream", 0, "strings"},
    };
    FilterHooks hooks = fakeHooks();
    uint32_t options = 3;
    for (const Case& c : cases) {
        ItemInfo info{1, c.itemFlags};
        // The factory hands back a raw pointer that the test owns. Rows without flags pass a null
        // ItemInfo, so that path is covered too.
        std::unique_ptr<cf::DataFilter> f(createItemFilterWith(hooks, kvx::test::bytes(c.data), c.data.size(), c.mime,
                                                               "item", nullptr, &options,
                                                               c.itemFlags ? &info : nullptr));
        EXPECT_EQ(c.expected, kindOf(f.get())) << c.what;
    }
}

// When the converter is reported missing, PDF bytes must not end without a filter; they go on
// through the later checks to strings.
TEST(FilterFactoryTest, PdfWithoutConverterFallsThrough) {
    FilterHooks hooks = fakeHooks();
    g_pdfToTextAvailable = false;
    std::string pdf = withPrefix("%PDF-1.4", 32, '\x01');
    uint32_t options = 3;
    std::unique_ptr<cf::DataFilter> f(createItemFilterWith(hooks, kvx::test::bytes(pdf), pdf.size(), "application/pdf",
                                                           "", nullptr, &options, nullptr));
    // Restored as soon as the choice is made; left false, it would turn the "pdf" row of the table
    // test into a failure whenever that test ran later.
    g_pdfToTextAvailable = true;
    EXPECT_EQ("strings", kindOf(f.get()));
}

// The item also carries the base64 flag, which alone would give "base64", so getting "parent"
// proves the parent is asked before the flags are considered.
TEST(FilterFactoryTest, ParentChoiceComesFirst) {
    uint32_t options = 3;
    // Lives on the stack and is only lent to the factory. Being declared before `f`, it also
    // outlives the filter made for the item.
    ParentFilter parent("zip", &options);
    std::string data = "any bytes at all";
    ItemInfo info{0, ItemInfo::base64Item};
    std::unique_ptr<cf::DataFilter> f(createItemFilterWith(fakeHooks(), kvx::test::bytes(data), data.size(),
                                                           "application/x-parent-choice", "a", &parent, &options,
                                                           &info));
    EXPECT_EQ("parent", kindOf(f.get()));
}

// The bytes stay the same and only the type changes: both spreadsheet types must carry the strings
// from readSharedStrings, plain zip must have an empty list.
TEST(FilterFactoryTest, SpreadsheetPackagesCarryTheirSharedStrings) {
    const std::string zip = withPrefix(std::string("PK\x03\x04", 4), 64);
    uint32_t options = 3;
    for (const char* mime : {"application/vnd.ms-excel",
                             "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "application/zip"}) {
        std::unique_ptr<cf::DataFilter> f(
            createItemFilterWith(fakeHooks(), kvx::test::bytes(zip), zip.size(), mime, "", nullptr, &options, nullptr));
        bool spreadsheet = std::string(mime) != "application/zip";
        EXPECT_EQ(spreadsheet ? std::vector<std::string>({"s0", "s1"}) : std::vector<std::string>(), f->partList())
            << mime;
    }
}

TEST(FilterFactoryTest, MailWithoutInlineAttachmentGetsNoItemChecks) {
    uint32_t options = 3;
    std::string mail = "From: a@b\r\nTo: c@d\r\n\r\nbody";
    std::unique_ptr<cf::DataFilter> f(createItemFilterWith(fakeHooks(), kvx::test::bytes(mail), mail.size(),
                                                           "text/plain", "", nullptr, &options, nullptr));
    // The extra bit shows up in the filter's options while the caller's variable is still 3, so
    // the factory must add it to a copy.
    EXPECT_EQ(3u | cf::DataFilter::noItemChecks, f->options());
    EXPECT_EQ(3u, options);
}

TEST(FilterFactoryTest, FiltersNotYetAvailableFallBackToStrings) {
    // No hook is filled in, so recognised zip, OLE2, gzip and markup data must still get a working
    // filter rather than null.
    const FilterHooks none;
    uint32_t options = 3;
    for (const std::string& data :
         {withPrefix(std::string("PK\x03\x04", 4), 64), ole2(2048),
          std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03xyz", 13), std::string("<html></html>")}) {
        std::unique_ptr<cf::DataFilter> f(createItemFilterWith(none, kvx::test::bytes(data), data.size(),
                                                               "application/msword", "", nullptr, &options, nullptr));
        EXPECT_EQ("strings", kindOf(f.get()));
    }
}

// The factory itself returns null for three bytes, as the "three bytes" row shows. For the root
// the chain has to step in with a strings filter at position 0.
TEST(FilterFactoryTest, RootWithTooFewBytesGetsTheStringsFilterFromTheChain) {
    FilterChain chain;
    kvx::test::RecordingProvider p;
    EXPECT_EQ(0, chain.scanBlock(kvx::test::bytes("abc"), 3, "text/plain", 0, p, true));
    EXPECT_NE(nullptr, dynamic_cast<cf::StringsFilter*>(chain.filterAt(0)));
}

// Needs tar and gzip under /usr/bin; the ASSERTs stop the test if either cannot run.
TEST(FilterFactoryTest, RecognisesArchivesMadeByRealTools) {
    kvx::test::TempDir dir;
    std::string content(3000, 'a');
    ASSERT_TRUE(kvx::test::writeFile(dir.file("a.txt"), content));
    for (const char* format : {"--format=gnu", "--format=posix"}) {
        std::string tarPath = dir.file("a.tar");
        ASSERT_TRUE(kvx::test::runTool({"/usr/bin/tar", format, "-C", dir.path(), "-cf", tarPath, "a.txt"},
                                       dir.file("tar.out")));
        std::string tar = kvx::test::readFile(tarPath);
        EXPECT_TRUE(isTarData(kvx::test::bytes(tar), tar.size())) << format;
        EXPECT_FALSE(isGzipData(kvx::test::bytes(tar), tar.size()));
        std::string broken = tar;
        // In the gnu archive the first byte is the 'a' of a.txt, 0x61, which becomes 0x60. The sum
        // over the header drops by one while the stored checksum stays.
        broken[0] ^= 1;  // checksum no longer holds
        EXPECT_FALSE(isTarData(kvx::test::bytes(broken), broken.size())) << format;
        // One byte short of the 512-byte header block, so the check must refuse rather than read
        // on.
        EXPECT_FALSE(isTarData(kvx::test::bytes(tar), 511));
    }
    std::string gzPath = dir.file("a.txt.gz");
    // With -c gzip writes to standard output, which runTool collects in gzPath. Level 9 sets the
    // extra flags byte to 2, so that value must be accepted, unlike the 1 in the table test.
    ASSERT_TRUE(kvx::test::runTool({"/usr/bin/gzip", "-c", "-9", dir.file("a.txt")}, gzPath));
    std::string gz = kvx::test::readFile(gzPath);
    EXPECT_TRUE(isGzipData(kvx::test::bytes(gz), gz.size()));
    // One byte less than the 10-byte gzip header.
    EXPECT_FALSE(isGzipData(kvx::test::bytes(gz), 9));
    EXPECT_FALSE(isTarData(kvx::test::bytes(gz), gz.size()));
}

TEST(FilterFactoryTest, ArchiveTypesAreLookedUpLowerCased) {
    // Pins the size of the list, so adding or removing a type means changing this number too.
    EXPECT_EQ(48u, archiveMimeTypes().size());
    EXPECT_TRUE(isArchiveMimeType("application/zip"));
    EXPECT_TRUE(isArchiveMimeType("Application/X-7Z-Compressed"));
    EXPECT_FALSE(isArchiveMimeType("application/pdf"));
    // Office packages are zip files inside, yet their types must not count as archives.
    EXPECT_FALSE(isArchiveMimeType("application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
}

}  // namespace
