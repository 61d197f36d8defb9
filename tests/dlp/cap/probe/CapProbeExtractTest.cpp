#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace {

struct ProbeResult {
    int status = -1;
    std::string out;
};

// Runs cap-probe with `args` (no shell) and collects its standard output.
ProbeResult capProbe(const std::vector<std::string>& args) {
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
    ProbeResult r;
    pid_t pid;
    if (posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(outPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    r.out = ss.str();
    return r;
}

TEST(CapProbeExtract, PrintsTheTextOfUnknownBinaryByLevelAndPath) {
    kvx::test::TempDir dir;
    std::string blob("\x01\x02\x00", 3);
    blob += "card number here";
    blob += std::string("\xff\x00\x00", 3) + "ab\x03" + std::string(300000, 'x');
    std::ofstream(dir.file("blob.bin"), std::ios::binary) << blob;
    const ProbeResult r = capProbe({"extract", dir.file("blob.bin"), "--mime", "application/octet-stream"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("text level=1 path= size=")) << r.out.substr(0, 200);
    EXPECT_NE(std::string::npos, r.out.find("card number here\n"));
    EXPECT_EQ(std::string::npos, r.out.find("ab\n"));  // short runs are not text
    EXPECT_EQ("result 0\n", r.out.substr(r.out.size() - 9));
}

TEST(CapProbeExtract, EmptyFileGivesOnlyTheResult) {
    kvx::test::TempDir dir;
    std::ofstream(dir.file("empty")).close();
    const ProbeResult r = capProbe({"extract", dir.file("empty")});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("result 0\n", r.out);
}

TEST(CapProbeExtract, HelpAndErrors) {
    const ProbeResult help = capProbe({"--help"});
    EXPECT_EQ(0, help.status);
    EXPECT_NE(std::string::npos, help.out.find("extract FILE [--mime TYPE] [--depth N]"));
    kvx::test::TempDir dir;
    std::ofstream(dir.file("f")) << "text";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {{"extract"}, 2},
        {{"extract", dir.file("f"), "--depth", "9"}, 2},
        {{"extract", dir.file("f"), "--depth", "x"}, 2},
        {{"extract", dir.file("f"), "--bogus"}, 2},
        {{"extract", dir.file("missing")}, 1},
        {{"extract", dir.file("f"), "--depth", "1"}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, capProbe(c.args).status) << c.args.back();
}

}  // namespace
