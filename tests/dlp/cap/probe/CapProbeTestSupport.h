#pragma once
// Runs the cap-probe tool built next to the tests and collects what it prints.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace kvx::test {

struct ProbeResult {
    int status = -1;
    std::string out;
    std::string err;
    long peakKiB = 0;  // the tool's peak resident size (VmHWM)
};

// Runs cap-probe with `args` (no shell) and collects its standard output;
// status stays -1 unless the tool exited normally.
inline ProbeResult capProbe(const std::vector<std::string>& args) {
    TempDir dir;
    const std::string outPath = dir.file("out");
    std::vector<std::string> argv = {CAP_PROBE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // The tool logs into the daemon's log where the product is installed.
    argv = withoutDaemonLog(argv);
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string errPath = dir.file("err");
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Its temporary files (the filters' folder) go to this run's folder.
    std::vector<std::string> env = {"TMPDIR=" + dir.path()};
    for (char** e = environ; *e; ++e) {
        if (strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
    }
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    ProbeResult r;
    pid_t pid;
    if (posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data()) == 0) {
        int status = 0;
        struct rusage usage = {};
        if (wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
        r.peakKiB = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(outPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    r.out = ss.str();
    std::ifstream errIn(errPath, std::ios::binary);
    std::stringstream errText;
    errText << errIn.rdbuf();
    r.err = errText.str();
    return r;
}

}  // namespace kvx::test
