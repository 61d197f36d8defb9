#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace {

struct ProbeRun {
    int status = -1;
    std::string out;
};

// Runs cap-probe with `args` (no shell); its standard output is collected.
ProbeRun probe(const std::vector<std::string>& args) {
    kvx::test::TempDir dir;
    const std::string outPath = dir.file("out");
    std::vector<std::string> argv = {CAP_PROBE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProbeRun r;
    pid_t pid;
    if (posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(outPath);
    std::stringstream ss;
    ss << in.rdbuf();
    r.out = ss.str();
    return r;
}

const std::vector<std::string> kData = {"--magic", "/usr/lib/file/magic.mgc", "--fingerprints",
                                        KVX_SOURCE_DIR "/data/fpdb"};

std::vector<std::string> typeArgs(const std::string& file) {
    std::vector<std::string> args = {"type", file};
    args.insert(args.end(), kData.begin(), kData.end());
    return args;
}

TEST(CapProbeType, PrintsTheScannerType) {
    kvx::test::TempDir dir;
    std::filesystem::copy_file(KVX_SHARED_DATA_DIR "/corpus/pdf/pypdf-minimal-document.pdf", dir.file("Drawing.ai"));
    std::ofstream(dir.file("list.csv")) << "name,amount\nalpha,1\nbeta,2\ngamma,3\ndelta,4\nepsilon,5\nzeta,6\n";
    struct Case {
        std::string file;
        std::string type;
    };
    const Case cases[] = {
        {dir.file("Drawing.ai"), "application/ai-indesign\n"},
        {dir.file("list.csv"), "text/csv\n"},
        {KVX_SHARED_DATA_DIR "/corpus/tar/tika-test-documents.tar", "application/x-gtar\n"},
    };
    for (const Case& c : cases) {
        const ProbeRun r = probe(typeArgs(c.file));
        EXPECT_EQ(r.status, 0) << c.file;
        EXPECT_EQ(r.out, c.type) << c.file;
    }
}

TEST(CapProbeType, ReportsMissingFilesAndBadUsage) {
    kvx::test::TempDir dir;
    const ProbeRun missing = probe(typeArgs(dir.file("missing")));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "\n");
    EXPECT_EQ(probe({}).status, 2);
    EXPECT_EQ(probe({"type"}).status, 2);
    EXPECT_EQ(probe({"type", "--bogus", "x"}).status, 2);
    EXPECT_EQ(probe({"frobnicate"}).status, 2);
    const ProbeRun help = probe({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("type FILE"), std::string::npos);
}

}  // namespace
