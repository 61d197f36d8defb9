#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "util/Process.h"

namespace {

using kvx::test::TempDir;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string makeScript(const TempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir.file(name);
    {
        std::ofstream out(path);
        out << "#!/bin/sh\n" << body << "\n";
    }
    chmod(path.c_str(), 0755);
    return path;
}

TEST(ShellCommandTest, StatusesAsTheShellWouldGiveThem) {
    TempDir dir;
    std::string exit3 = makeScript(dir, "exit3", "exit 3");
    std::string chatty = makeScript(dir, "chatty", "head -c 2000000 /dev/zero; exit 0");
    struct Case {
        std::string command;
        int status;
    };
    const std::vector<Case> cases = {
        {"true", 0},
        {"  /bin/true  ", 0},
        {"false", 1 << 8},
        {exit3, 3 << 8},
        {exit3 + " ignored args", 3 << 8},
        {chatty, 0},  // output larger than a pipe is drained
        {"kvx-no-such-program --flag", 127 << 8},
        {dir.file("missing"), 127 << 8},
        {"", -1},
        {" \t ", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(runSynchronousShellCommand(c.command.c_str()), c.status) << c.command;
    EXPECT_EQ(runSynchronousShellCommand(nullptr), -1);
}

TEST(ShellCommandTest, WordsAreArgumentsNeverShellSyntax) {
    TempDir dir;
    std::string out = dir.file("received.txt");
    std::string script = makeScript(dir, "args", "printf '%s\\n' \"$@\" > '" + out + "'");
    std::string injected = dir.file("injected");
    std::string command = script + "  one\ttwo;touch " + injected + " $(touch " + injected + ") `id` |x >y &&z '";
    ASSERT_EQ(runSynchronousShellCommand(command.c_str()), 0);
    EXPECT_EQ(readAll(out), "one\ntwo;touch\n" + injected + "\n$(touch\n" + injected + ")\n`id`\n|x\n>y\n&&z\n'\n");
    EXPECT_FALSE(kvx::test::exists(injected));
}

}  // namespace
