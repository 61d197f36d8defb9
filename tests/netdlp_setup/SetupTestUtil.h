#pragma once
// Helpers of the setup tool's tests: files, programs and stand-ins.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "netdlp_setup/CommandRunner.h"

namespace kvx::test {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), mode);
}

inline mode_t fileMode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The first of the usual places that holds the program, or "".
inline std::string findProgram(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        std::string path = dir + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

struct ProgramResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string output;
};

inline ProgramResult runProgram(const std::vector<std::string>& argv, const std::string* input = nullptr) {
    ProgramResult r;
    int status = netdlp::runCommand(argv, &r.output, input);
    if (status >= 0 && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

// A stand-in for nft in folder dir: it appends "--- <args>" and its
// standard input to dir/nft.log and one line "load" or "flush" (input with
// or without the rules file's "## HEADER") to dir/nft.calls. A file
// dir/fail_load or dir/fail_flush holding a count N makes the next N calls of
// that kind exit 1. Returns the stand-in's path.
inline std::string writeNftStandIn(const std::string& dir) {
    const std::string path = dir + "/nft";
    writeFile(path,
              "#!/bin/sh\n"
              "d='" +
                  dir +
                  "'\n"
                  "cat > \"$d/nft.input\"\n"
                  "echo \"--- $*\" >> \"$d/nft.log\"\n"
                  "cat \"$d/nft.input\" >> \"$d/nft.log\"\n"
                  "if grep -q '## HEADER' \"$d/nft.input\"; then kind=load; else kind=flush; fi\n"
                  "echo $kind >> \"$d/nft.calls\"\n"
                  "if [ -f \"$d/fail_$kind\" ]; then\n"
                  "  left=$(cat \"$d/fail_$kind\")\n"
                  "  if [ \"$left\" -gt 0 ]; then echo $((left - 1)) > \"$d/fail_$kind\"; exit 1; fi\n"
                  "fi\n"
                  "exit 0\n",
              0755);
    return path;
}

// A stand-in certificate script in dir/netdlp_scripts/ that appends its
// arguments as one line to log.
inline std::string writeScriptStandIn(const std::string& dir, const std::string& log) {
    mkdir((dir + "/netdlp_scripts").c_str(), 0755);
    const std::string path = dir + "/netdlp_scripts/linux_install_certificates.sh";
    writeFile(path, "#!/bin/sh\necho \"$*\" >> '" + log + "'\necho output that is thrown away\nexit 3\n", 0755);
    return path;
}

}  // namespace kvx::test
