#include <gtest/gtest.h>

#include "NetDlpTestSupport.h"
#include "base/netdlp/NetDlpRequest.h"
#include "base/netdlp/NetdlpDataScanProvider.h"
#include "base/netdlp/PartsMd5ScanProvider.h"
#include "dlp/cap/scanner/ScanContext.h"
#include "dlp/cap/filters/FakeScanner.h"
#include "dlp/cap/filters/FilterChain.h"

using kvx::test::FakeScanner;
using kvx::test::md5Of;
using kvx::test::proxyRequest;
using kvx::test::transferInfo;

namespace {

std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& f : fields)
        body += "--b\r\nContent-Disposition: form-data; name=\"" + f.first + "\"\r\n\r\n" + f.second + "\r\n";
    return body + "--b--\r\n";
}

std::vector<RequestPart> partsOf(const std::string& body) {
    const std::string text = "Content-Type: multipart/form-data; boundary=b\r\n\r\n" + body;
    FilterChain chain;
    cf::PartsMd5ScanProvider provider;
    chain.scanBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "", 0, provider, true);
    if (provider.itemOpen()) provider.closeItem();
    return provider.parts();
}

TEST(PartsMd5ScanProviderTest, PartsLookLikeJsonByTheirFirstBlock) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"[1,2]", true}, {"[{\"a\":1}]", true}, {"[[1]]", true}, {"{\"a\":1}", true},
        {"[a]", false},  {"{ \"a\":1}", false}, {"{", false},    {"text", false},
    };
    for (const auto& c : cases) {
        std::vector<RequestPart> parts = partsOf(form({{"f", c.first}, {"g", "x"}}));
        ASSERT_EQ(2u, parts.size()) << c.first;
        EXPECT_EQ(c.second, parts[0].looksLikeJson) << c.first;
        EXPECT_EQ(md5Of(c.first), parts[0].md5);
    }
}

TEST(PartsMd5ScanProviderTest, LargePartKeepsAboutEightMebibytesButHashesAll) {
    std::string big(9u << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4097) big[i] = static_cast<char>('a' + i % 23);
    std::vector<RequestPart> parts = partsOf(form({{"file", big}}));
    ASSERT_EQ(1u, parts.size());
    EXPECT_EQ(big.size(), parts[0].size);
    EXPECT_EQ(md5Of(big), parts[0].md5);
    EXPECT_GT(parts[0].content.size(), cf::PartsMd5ScanProvider::kMaxKeptContent);
    EXPECT_LE(parts[0].content.size(), cf::PartsMd5ScanProvider::kMaxKeptContent + FilterChain::kOutputSize + 1);
    EXPECT_EQ(0, big.compare(0, parts[0].content.size(), parts[0].content));
}

TEST(PartsMd5ScanProviderTest, PartKeysMatchTheFileScanProvider) {
    // The body-scan provider finds each part again by the key parsing recorded.
    const std::string body = form({{"a", "first value"}, {"b", "second value"}, {"c", "third"}});
    std::vector<RequestPart> parts = partsOf(body);
    ASSERT_EQ(3u, parts.size());

    cf::ScanContext context("upload", PolicyList(), 17);
    for (const RequestPart& p : parts) context.itemFileNames.push_back({p.key, "/known/" + p.name});
    FakeScanner scanner;
    cf::FilterChainScanProvider provider(context, scanner);
    const std::string text = "Content-Type: multipart/form-data; boundary=b\r\n\r\n" + body;
    FilterChain chain;
    chain.scanBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "", 0, provider, true);
    // The key of part N is recorded when part N+1 is typed, so the last
    // parts' names come back through the replacements.
    EXPECT_EQ("/known/" + parts.back().name, context.fileName);
}

TEST(NetdlpDataScanProviderTest, VetoedFieldsAreNotScanned) {
    struct Case {
        std::string host;
        std::string field;
        bool scanned;
    };
    const std::vector<Case> cases = {
        {"www.sendspace.com", "ownemail", false},
        {"www.sendspace.com", "email", true},
        {"docs.google.com", "secid", false},
        {"github.com", "authenticity_token", false},
        {"uploads.github.com", "name", false},
        {"github-cloud.s3.amazonaws.com", "policy", false},
        {"github-cloud.s3.amazonaws.com", "file", true},
        {"github-cloud.s3.amazonaws.com", "a.txt", true},
        {"other.s3.amazonaws.com", "policy", true},
        {"app.box.com", "folder_id", false},
        {"dlptest.com", "frm_submit_entry_5", false},
        {"dlptest.com", "nonce", false},
        {"dlptest.com", "item_meta", true},
        {"upload.example.net", "nonce", true},
    };
    for (const Case& c : cases) {
        const std::string body = form({{c.field, "secret value"}});
        const std::string text = proxyRequest(
            {"X-KVX-TransferInfo: " + transferInfo(c.host), "Content-Type: multipart/form-data; boundary=b"}, body);
        NetDlpRequest request(text, 0, nullptr);
        cf::ScanContext context("Web Upload", PolicyList(), 17);
        FakeScanner scanner;
        kvx::NetdlpDataScanProvider provider(context, scanner, request);
        FilterChain chain;
        chain.scanBlock(reinterpret_cast<const uint8_t*>(request.bodyData()), request.bodyLength(), "", 0, provider,
                        true);
        bool scanned = false;
        for (const std::string& t : scanner.texts) scanned = scanned || t.find("secret value") != std::string::npos;
        EXPECT_EQ(c.scanned, scanned) << c.host << " " << c.field;
    }
}

}  // namespace
