// libFuzzer target: arbitrary bytes through the XML tokenizer and each of its
// subclasses. The first byte picks the filter and the block size; the filter
// is pumped the way the chain pumps it and every call is checked against the
// filter contract. The sniffers and the shared-string table see the same bytes.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FilterPump.h"
#include "dlp/cap/filters/OfficeXmlFilters.h"
#include "dlp/cap/filters/PassThroughFilters.h"
#include "dlp/cap/filters/SharedStringsTable.h"
#include "dlp/cap/filters/XmlDataFilter.h"

namespace {

constexpr size_t kOutSizes[] = {81920, 16, 1024, 3};
constexpr size_t kBlockSizes[] = {1, 2, 5, 64, 4096, 81920, 13, 100000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    const uint32_t options = 3;

    cf::IdFilter owner(&options);
    std::vector<std::string> table;
    for (int i = 0; i < 50; ++i) table.push_back("s" + std::to_string(i));
    owner.setPartList(std::move(table));

    std::unique_ptr<cf::DataFilter> filter;
    switch (mode % 10) {
        case 0:
            filter.reset(new cf::XmlDataFilter(&options));
            break;
        case 1:
            filter.reset(new cf::AutodetectOfficeXmlDataFilter(&options, &owner));
            break;
        case 2:
            filter.reset(new cf::OpenPackageRelationshipsFilter(&options, "word/document.xml", &owner));
            break;
        case 3:
            filter.reset(new cf::OpenXmlPackageCorePropertiesFilter(&options));
            break;
        case 4:
            filter.reset(new cf::OpenXmlOfficeExtendedPropertiesFilter(&options));
            break;
        case 5:
            filter.reset(new cf::OpenXmlOfficeCustomProperties(&options));
            break;
        case 6:
            filter.reset(new cf::OpenDocumentFormatMetadata(&options));
            break;
        case 7:
            filter.reset(new cf::OpenXmlOfficeSharedStringsFilter(&options));
            break;
        case 8:
            filter.reset(new cf::XmlDelimitedTextFilter(&options, '\n'));
            break;
        default:
            filter.reset(new cf::EmailContentStringsFilter(&options));
            break;
    }
    const size_t outSize = kOutSizes[(mode >> 4) % 4];
    const size_t block = kBlockSizes[(mode >> 1) % 8];
    std::vector<uint8_t> out(outSize + 1);
    out[outSize] = 0xA5;  // guard byte
    // Every call succeeds, consumes no more than it may write and keeps the guard byte.
    feedBlocks(*filter, data, size, block, out.data(), outSize, [&](const ItemInfo&, int n, size_t consumed) {
        check(n >= 0);
        check(consumed <= outSize);
        check(out[outSize] == 0xA5);
    });
    drainFinal(*filter, out.data(), outSize, 1000, [](const ItemInfo&, int n) {
        check(n >= 0);
        return n != 0;
    });

    (void)cf::looksLikeXml(data, size, (mode & 1) ? "text/html" : "text/plain");
    (void)cf::isExchangeMimeContent(data, size);
    cf::SharedStringTableBuilder builder(4096);
    builder.feed(data, size);
    (void)builder.finish();
    return 0;
}
