// Text extraction of Office packages through the filter chain, fed in blocks
// of 256 KiB as the file scanner does, next to `unzip -p` of the same file
// (decompression alone, in another process). Two packages of about 20 MiB,
// made with zip from generated XML: a Word document, and a workbook whose
// worksheet comes before its shared strings (the worksheet is kept back and
// emitted once the strings are known). Rates are of package bytes; the
// counter `vs_unzip` is the chain's rate divided by the rate of `unzip -p`.
//
// Figures when written (RelWithDebInfo, one core of the development machine;
// the chain's rate includes the XML tokenizer and, for the workbook, keeping
// the worksheet back and reading the shared strings twice):
//   BM_ExtractPackage/0 (docx)  ~24 MB/s   vs_unzip ~0.55
//   BM_ExtractPackage/1 (xlsx)  ~16 MB/s   vs_unzip ~0.40
//   BM_UnzipP/0 (docx)          ~44 MB/s
//   BM_UnzipP/1 (xlsx)          ~37 MB/s
// A drop of the ratio by half means the tokenizer or the walker lost speed.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchTempDir.h"
#include "dlp/cap/filters/FilterChain.h"
#include "dlp/cap/filters/ScanProviderInterface.h"

namespace {

const size_t kBlockSize = 256u << 10;
const size_t kTargetSize = 20u << 20;

class CountingProvider : public cf::ScanProviderInterface {
public:
    int32_t onNewItemName(FilterChain&) override { return 0; }
    int32_t getNewItemMimeType(const uint8_t* data, size_t size, FilterChain&, std::string& m, uint32_t) override {
        m = size >= 5 && std::memcmp(data, "<?xml", 5) == 0 ? "text/xml" : "application/octet-stream";
        return 0;
    }
    int32_t afterBeginNewItem(FilterChain&, uint32_t) override { return 0; }
    int32_t onText(const char*, size_t size, FilterChain&, bool, uint32_t) override {
        textBytes += size;
        return 0;
    }
    int32_t onMetadataText(const char*, size_t size, FilterChain&) override { return 0; }
    uint64_t getDepthAndFlags() override { return 5 + (uint64_t{3} << 32); }
    uint64_t textBytes = 0;
};

int spawn(const std::vector<std::string>& argv, const std::string& dir, const char* stdoutPath) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutPath) posix_spawn_file_actions_addopen(&actions, 1, stdoutPath, O_WRONLY, 0);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// Random-looking words, so that the package compresses about as real text.
class Words {
public:
    std::string next() {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t v = m_state >> 20;
        std::string w;
        for (int i = 0; i < 3 + static_cast<int>(v % 7); ++i) w += static_cast<char>('a' + (v >> (5 * i)) % 26);
        return w;
    }

private:
    uint64_t m_state = 42;
};

const char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
const char kPkgRel[] = "http://schemas.openxmlformats.org/package/2006/relationships";

std::string relationships(const std::vector<std::pair<std::string, std::string>>& typeAndTarget) {
    std::string x = std::string("<?xml version=\"1.0\"?><Relationships xmlns=\"") + kPkgRel + "\">";
    int id = 0;
    for (const auto& r : typeAndTarget)
        x += "<Relationship Id=\"rId" + std::to_string(++id) + "\" Type=\"" + kRel + r.first + "\" Target=\"" +
             r.second + "\"/>";
    return x + "</Relationships>";
}

// Writes the parts under `dir` and zips them in the given order.
std::string zipPackage(const BenchTempDir& tmp, const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& parts) {
    const std::string dir = tmp.file(name + ".d");
    std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-X", tmp.file(name)};
    for (const auto& p : parts) {
        writeFile(dir + "/" + p.first, p.second);
        argv.push_back(p.first);
    }
    spawn(argv, dir, nullptr);
    return tmp.file(name);
}

std::string makeDocx(const BenchTempDir& tmp) {
    Words words;
    std::string body;
    const std::string ns = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    // About 3 bytes of XML per byte of package.
    while (body.size() < kTargetSize * 3) {
        body += "<w:p><w:r><w:t xml:space=\"preserve\">";
        for (int i = 0; i < 12; ++i) body += words.next() + ' ';
        body += "</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>" + words.next() + "</w:t></w:r></w:p>";
    }
    return zipPackage(tmp, "bench.docx",
                      {{"_rels/.rels", relationships({{"officeDocument", "word/document.xml"}})},
                       {"word/_rels/document.xml.rels", relationships({{"styles", "styles.xml"}})},
                       {"word/document.xml", "<?xml version=\"1.0\"?><w:document xmlns:w=\"" + ns + "\"><w:body>" +
                                                 body + "</w:body></w:document>"},
                       {"word/styles.xml", "<?xml version=\"1.0\"?><w:styles xmlns:w=\"" + ns + "\"/>"}});
}

std::string makeXlsx(const BenchTempDir& tmp) {
    Words words;
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    std::string sheet, strings;
    int rows = 0;
    while (strings.size() + sheet.size() / 8 < kTargetSize * 17 / 10) {
        const std::string r = std::to_string(++rows);
        sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(rows - 1) +
                 "</v></c><c r=\"B" + r + "\"><v>" + std::to_string(rows * 7) + "</v></c></row>";
        strings += "<si><t>" + words.next() + ' ' + words.next() + ' ' + words.next() + "</t></si>";
    }
    return zipPackage(
        tmp, "bench.xlsx",
        {{"_rels/.rels", relationships({{"officeDocument", "xl/workbook.xml"}})},
         {"xl/_rels/workbook.xml.rels",
          relationships({{"worksheet", "worksheets/sheet1.xml"}, {"sharedStrings", "sharedStrings.xml"}})},
         {"xl/workbook.xml", "<?xml version=\"1.0\"?><workbook xmlns=\"" + ns + "\"/>"},
         {"xl/worksheets/sheet1.xml",
          "<?xml version=\"1.0\"?><worksheet xmlns=\"" + ns + "\"><sheetData>" + sheet + "</sheetData></worksheet>"},
         {"xl/sharedStrings.xml", "<?xml version=\"1.0\"?><sst xmlns=\"" + ns + "\">" + strings + "</sst>"}});
}

struct Package {
    std::string path;
    std::string data;
    const char* mimeType;
    double unzipSeconds = 0;
};

const Package& package(int which) {
    static BenchTempDir tmp;
    static Package packages[2];
    Package& p = packages[which];
    if (p.data.empty()) {
        p.path = which == 0 ? makeDocx(tmp) : makeXlsx(tmp);
        p.mimeType = which == 0 ? "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
                                : "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
        std::ifstream in(p.path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        p.data = ss.str();
        // unzip -p once for the ratio (the best of three runs).
        for (int i = 0; i < 3; ++i) {
            auto start = std::chrono::steady_clock::now();
            spawn({"/usr/bin/unzip", "-p", p.path}, "", "/dev/null");
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (p.unzipSeconds == 0 || s < p.unzipSeconds) p.unzipSeconds = s;
        }
    }
    return p;
}

void BM_ExtractPackage(benchmark::State& state) {
    const Package& p = package(static_cast<int>(state.range(0)));
    state.SetLabel(state.range(0) == 0 ? "docx" : "xlsx");
    uint64_t text = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        FilterChain chain;
        CountingProvider provider;
        const uint8_t* data = reinterpret_cast<const uint8_t*>(p.data.data());
        for (size_t off = 0; off < p.data.size(); off += kBlockSize) {
            const size_t n = std::min(kBlockSize, p.data.size() - off);
            if (chain.scanBlock(data + off, n, p.mimeType, off, provider, off + n == p.data.size()) != 0) break;
        }
        text = provider.textBytes;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.data.size()));
    state.counters["text_MiB"] = static_cast<double>(text) / (1 << 20);
    state.counters["vs_unzip"] = p.unzipSeconds / (seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ExtractPackage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipP(benchmark::State& state) {
    const Package& p = package(static_cast<int>(state.range(0)));
    state.SetLabel(state.range(0) == 0 ? "docx" : "xlsx");
    for (auto _ : state) spawn({"/usr/bin/unzip", "-p", p.path}, "", "/dev/null");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.data.size()));
}
BENCHMARK(BM_UnzipP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
