#pragma once
// Runs grep (or another tool) as the reference of a benchmark: argument
// vector, no shell, output to /dev/null or a file.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Runs args[0] (looked up in PATH) with standard output to `outPath` and
// standard error to /dev/null; true on exit status 0 or 1.
inline bool runTool(std::vector<std::string> args, const std::string& outPath = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1;
}

// Runs /usr/bin/grep with these arguments; true on exit status 0 or 1 (lines
// found or none).
inline bool runGrep(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/grep");
    return runTool(std::move(args));
}
