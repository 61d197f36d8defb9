#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dlp/cap/filters/DataFilter.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/ScanProviderInterface.h"
#include "dlp/cap/probe/ProbeCommands.h"

namespace {

// Prints what the chain announces and delivers, in order of arrival.
class PrintingProvider : public cf::ScanProviderInterface {
public:
    explicit PrintingProvider(uint32_t depth) : m_depth(depth) {}

    int32_t onNewItemName(FilterChain&) override { return 0; }
    int32_t getNewItemMimeType(const uint8_t*, size_t size, FilterChain& chain, std::string& mimeType,
                               uint32_t) override {
        mimeType.clear();
        std::printf("item level=%u path=%s size=%zu\n", chain.currentLevel() + 1, chain.itemPath("//").c_str(), size);
        return 0;
    }
    int32_t afterBeginNewItem(FilterChain&, uint32_t) override { return 0; }
    int32_t onText(const char* text, size_t size, FilterChain& chain, bool, uint32_t level) override {
        if (size == 0) return 0;
        std::printf("text level=%u path=%s size=%zu\n", level, chain.itemPath("//").c_str(), size);
        printBlock(text, size);
        return 0;
    }
    int32_t onMetadataText(const char* text, size_t size, FilterChain& chain) override {
        if (size == 0) return 0;
        std::printf("meta level=%u path=%s size=%zu\n", chain.currentLevel(), chain.itemPath("//").c_str(), size);
        printBlock(text, size);
        return 0;
    }
    uint64_t getDepthAndFlags() override {
        const uint64_t flags = cf::DataFilter::scanMetadata | cf::DataFilter::fileScanBit;
        return m_depth + (flags << 32);
    }

private:
    static void printBlock(const char* text, size_t size) {
        std::fwrite(text, 1, size, stdout);
        if (text[size - 1] != '\n') std::fputc('\n', stdout);
    }
    uint32_t m_depth;
};

}  // namespace

const char* extractCommandHelp() {
    return "  extract FILE [--mime TYPE] [--depth N]\n"
           "      Drives the filter chain over FILE in blocks of 256 KiB and prints, in\n"
           "      order of arrival:\n"
           "        item level=L path=PATH size=N   a nested item began (N first bytes)\n"
           "        meta level=L path=PATH size=N   a metadata text block, then its text\n"
           "        text level=L path=PATH size=N   a text block, then its text\n"
           "        result R                        the chain's result (0 go on, -1 failure)\n"
           "      --mime TYPE   MIME type of the whole file (default: none)\n"
           "      --depth N     maximum nesting depth, 1 to 8 (default 5)\n"
           "      Nested items are given no MIME type. Exit status 1 when the file cannot\n"
           "      be read or the root filter failed.\n";
}

int runExtractCommand(const std::vector<std::string>& args) {
    std::string path;
    std::string mime;
    long depth = 5;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--mime" && i + 1 < args.size()) {
            mime = args[++i];
        } else if (args[i] == "--depth" && i + 1 < args.size()) {
            char* end = nullptr;
            depth = std::strtol(args[++i].c_str(), &end, 10);
            if (*end || depth < 1 || depth > 8) {
                std::fprintf(stderr, "cap-probe extract: --depth takes a number from 1 to 8\n");
                return 2;
            }
        } else if (path.empty() && args[i].compare(0, 2, "--") != 0) {
            path = args[i];
        } else {
            std::fprintf(stderr, "cap-probe extract: unexpected argument '%s'\n", args[i].c_str());
            return 2;
        }
    }
    if (path.empty()) {
        std::fprintf(stderr, "cap-probe extract: a FILE is needed\n");
        return 2;
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "cap-probe extract: cannot open '%s': %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    const size_t kBlock = 256 * 1024;
    std::vector<uint8_t> block(kBlock);
    FilterChain chain;
    PrintingProvider provider(static_cast<uint32_t>(depth));
    uint64_t offset = 0;
    int32_t result = 0;
    for (;;) {
        size_t n = std::fread(block.data(), 1, kBlock, f);
        if (n < kBlock && std::ferror(f)) {
            std::fprintf(stderr, "cap-probe extract: read error on '%s'\n", path.c_str());
            std::fclose(f);
            return 1;
        }
        const bool last = n < kBlock;  // a short block ends the file, as the scanner reads it
        result = chain.scanBlock(block.data(), n, mime, offset, provider, last);
        offset += n;
        if (result != 0 || last) break;
    }
    std::fclose(f);
    std::printf("result %d\n", result);
    return result == -1 ? 1 : 0;
}
