// libFuzzer target: arbitrary bytes through the mail header functions, the
// mail sniffers and the single-part and multipart mail filters (with a second
// multipart filter on every announced nested part). The first byte picks the
// filter and the block size.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FilterPump.h"
#include "dlp/cap/filters/MailHeaders.h"
#include "dlp/cap/filters/MailMessageFilter.h"
#include "dlp/cap/filters/MimeMultipartFilter.h"

namespace {

constexpr size_t kOutSize = 81920;
constexpr size_t kBlockSizes[] = {1, 2, 5, 64, 1000, 81920, 262144, 17};

// Pumps the input through `filter`; returns the items it announced with their bytes.
std::vector<std::string> pump(cf::DataFilter& filter, const uint8_t* data, size_t size, size_t block) {
    std::vector<std::string> items;
    std::vector<uint8_t> out(kOutSize);
    auto take = [&](const ItemInfo& info, int n) {
        if (n < 0) return;  // an error ends the block; no item
        if (info.flags & ItemInfo::newItem) items.emplace_back();
        if (n > 0 && !items.empty() && items.back().size() < (1u << 20)) {
            items.back().append(reinterpret_cast<const char*>(out.data()), n);
        }
    };
    feedBlocks(filter, data, size, block, out.data(), kOutSize,
               [&](const ItemInfo& info, int n, size_t) { take(info, n); });
    drainFinal(filter, out.data(), kOutSize, 1000, [&](const ItemInfo& info, int n) {
        if (n <= 0) return false;
        take(info, n);
        return true;
    });
    return items;
}

bool countHeader(const std::string& name, const std::string& value, void* context) {
    ++*static_cast<size_t*>(context);
    return !name.empty() || value.size() < 100;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    const char* text = reinterpret_cast<const char*>(body);
    const uint32_t options = 2;

    const std::string type = cf::getMailHeader(text, text + n, "Content-Type");
    cf::getMailHeaderParameter(type, "boundary");
    size_t headers = 0;
    cf::forEachMailHeader(text, text + n, countHeader, &headers);
    std::string name;
    cf::isInlineBase64Part(body, n, name);
    cf::looksLikeMailMessage(body, n);
    const bool multipart = cf::isMultipartMessage(body, n);

    const size_t block = kBlockSizes[(mode >> 1) & 7];
    if (mode & 1) {
        cf::EmailMessageFilter filter(&options, name);
        pump(filter, body, n, block);
        return 0;
    }
    cf::MultipartMessageFilter filter(&options);
    const auto items = pump(filter, body, n, block);
    if (multipart) {
        for (const std::string& item : items) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(item.data());
            if (!cf::isMultipartMessage(bytes, item.size())) continue;
            cf::MultipartMessageFilter nested(&options);
            pump(nested, bytes, item.size(), block);
        }
    }
    return 0;
}
