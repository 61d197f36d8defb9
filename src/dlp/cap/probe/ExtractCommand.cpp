/*
 * Reads a file in fixed blocks, feeds them to a FilterChain and prints what the chain hands back
 * through PrintingProvider. The MIME type is settled once, from the option or from the first
 * block, and goes with every later block. While a block is scanned, the chain calls the provider
 * for nested items, text and metadata, so their lines come out before the next block is read. The
 * loop ends on a short block or on a nonzero result, and that last result is printed and decides
 * the exit status.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/filters/DataFilter.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/ScanProviderInterface.h"
#include "dlp/cap/probe/ProbeCommands.h"

namespace {

// Prints what the chain announces and delivers, in order of arrival; types
// every nested item as the scanner does.
class PrintingProvider : public cf::ScanProviderInterface {
public:
    // Keeps a reference to `magic`, which must therefore outlive the provider.
    PrintingProvider(uint32_t depth, FileMagic& magic) : m_depth(depth), m_magic(magic) {}

    int32_t onNewItemName(FilterChain&) override { return 0; }
    int32_t getNewItemMimeType(const uint8_t* data, size_t size, FilterChain& chain, std::string& mimeType,
                               uint32_t) override {
        const std::string path = chain.itemPath("//");
        m_magic.item(data, size, path, mimeType);
        // The item being announced lies one below the chain's current level, hence the + 1; the
        // metadata line prints the current level as it is.
        std::printf("item level=%u path=%s size=%zu type=%s\n", chain.currentLevel() + 1, path.c_str(), size,
                    mimeType.c_str());
        return 0;
    }
    int32_t afterBeginNewItem(FilterChain&, uint32_t) override { return 0; }
    int32_t onText(const char* text, size_t size, FilterChain& chain, bool, uint32_t level) override {
        // Empty blocks leave here, before printBlock looks at the last byte of the text.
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
        // The low 32 bits carry the depth and the high 32 bits the flags. The flags are held in 64
        // bits so that the shift does not lose them, and a 32-bit depth cannot spill into them.
        const uint64_t flags = cf::DataFilter::scanMetadata | cf::DataFilter::fileScanBit;
        return m_depth + (flags << 32);
    }

private:
    // Needs size > 0, which both callers check. fwrite takes the length, so the text may hold zero
    // bytes and need not be terminated. The newline added here is not in the printed size: "abc"
    // is announced as size=3 and takes four bytes of output.
    static void printBlock(const char* text, size_t size) {
        std::fwrite(text, 1, size, stdout);
        if (text[size - 1] != '\n') std::fputc('\n', stdout);
    }
    uint32_t m_depth;
    FileMagic& m_magic;
};

}  // namespace

const char* extractCommandHelp() {
    return "  extract FILE [--mime TYPE] [--depth N] [--magic MAGIC.MGC] [--fingerprints DIR]\n"
           "      Drives the filter chain over FILE in blocks of 256 KiB and prints, in\n"
           "      order of arrival:\n"
           "        item level=L path=PATH size=N type=T   a nested item began (N first\n"
           "                                               bytes, typed T)\n"
           "        meta level=L path=PATH size=N   a metadata text block, then its text\n"
           "        text level=L path=PATH size=N   a text block, then its text\n"
           "        result R                        the chain's result (0 go on, -1 failure)\n"
           "      --mime TYPE   MIME type of the whole file (default: typed as by 'type')\n"
           "      --depth N     maximum nesting depth, 1 to 8 (default 5)\n"
           "      --magic, --fingerprints   as for 'type'; nested items are typed with them\n"
           "      like files of the item's name. Exit status 1 when the file cannot be\n"
           "      read or the root filter failed.\n";
}

int runExtractCommand(const std::vector<std::string>& args) {
    std::string path;
    std::string mime;
    // Lets an empty --mime value count as given, so that the first block is not typed over it.
    bool mimeGiven = false;
    std::string magicFile;
    std::string fingerprints;
    long depth = 5;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--mime" && i + 1 < args.size()) {
            mime = args[++i];
            mimeGiven = true;
        } else if ((args[i] == "--magic" || args[i] == "--fingerprints") && i + 1 < args.size()) {
            (args[i] == "--magic" ? magicFile : fingerprints) = args[i + 1];
            // Moves on only now, because the line above compares the option name at i as well as
            // taking the value after it.
            ++i;
        } else if (args[i] == "--depth" && i + 1 < args.size()) {
            char* end = nullptr;
            depth = std::strtol(args[++i].c_str(), &end, 10);
            // A nonzero *end means trailing characters, as in "5x". An empty value parses as 0 and
            // a huge one as the largest long, so the range test refuses both.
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
    // Owns the FileMagic when one is made for the options; it is declared before the provider, so
    // it is destroyed after it.
    std::unique_ptr<FileMagic> own;
    FileMagic* magic = &probeMagic(magicFile, fingerprints, own);
    FilterChain chain;
    PrintingProvider provider(static_cast<uint32_t>(depth), *magic);
    uint64_t offset = 0;
    int32_t result = 0;
    for (;;) {
        size_t n = std::fread(block.data(), 1, kBlock, f);
        // fread also returns a short count on failure, so the error flag is tested before a short
        // block is taken as the end of the file.
        if (n < kBlock && std::ferror(f)) {
            std::fprintf(stderr, "cap-probe extract: read error on '%s'\n", path.c_str());
            std::fclose(f);
            return 1;
        }
        // A file of exactly 262144 bytes takes two passes: a full block with last false, then one
        // of 0 bytes with last true. An empty file takes one pass, with n = 0 and last true.
        const bool last = n < kBlock;  // a short block ends the file, as the scanner reads it
        // Offset 0 occurs in the first pass alone, so the type found there holds for the whole
        // file.
        if (offset == 0 && !mimeGiven)
            magic->buffer(block.data(), std::min(n, FileMagic::kFileReadSize), mime, path.c_str());
        result = chain.scanBlock(block.data(), n, mime, offset, provider, last);
        // Advanced after the call, so scanBlock sees the position of the block's first byte: 0,
        // 262144, 524288 and so on.
        offset += n;
        if (result != 0 || last) break;
    }
    std::fclose(f);
    std::printf("result %d\n", result);
    // Any nonzero result ends the loop, but only -1 counts as failure for the exit status.
    return result == -1 ? 1 : 0;
}
