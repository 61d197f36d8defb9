// Differential target: the depth scans against the parsers they guard. For
// any text the scan lets through, the tree TinyXML builds parsing it in UTF-8
// as nesting::parseXml does (every element it starts stays in it, even after
// an error) is no deeper than the scan said,
// and JsonCpp with room for one level more than the scan counted never runs
// out of it. The first byte picks TinyXML's white-space condensing.

#include <json/json.h>
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "util/NestingGuard.h"
#include "util/TinyXmlTreeDepth.h"

namespace {

// Deep enough to find a wrong count, shallow enough for the fuzzer's stack.
constexpr unsigned kDeepest = 2000;

void checkXml(const std::string& text) {
    bool unfollowable = false;
    const unsigned scanned = nesting::xmlDepth(text.data(), text.size(), kDeepest, &unfollowable);
    if (unfollowable || scanned > kDeepest) return;  // refused: TinyXML never sees it
    if (kvx::test::tinyXmlTreeDepth(text) > scanned) abort();
}

void checkJson(const std::string& text) {
    const unsigned scanned = nesting::jsonDepth(text.data(), text.size(), kDeepest);
    if (scanned > kDeepest) return;
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = scanned + 1;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception&) {
        abort();  // nested deeper than the scan counted
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    TiXmlBase::SetCondenseWhiteSpace(data[0] & 1);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    checkXml(text);
    checkJson(text);
    return 0;
}
