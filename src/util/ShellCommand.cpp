#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "util/Logger.h"
#include "util/Process.h"

namespace {

const char* const kProgramFolders[] = {"/usr/local/sbin/", "/usr/local/bin/", "/usr/sbin/",
                                       "/usr/bin/",        "/sbin/",          "/bin/"};

std::vector<std::string> splitWords(const char* command) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = command; *p; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += *p;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// A bare program name is looked up in the fixed system folders only; "" when
// it is in none of them.
std::string resolveProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    for (const char* folder : kProgramFolders) {
        std::string candidate = std::string(folder) + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
}

// Wait status of a program that could not be found, as a shell reports it.
const int kNotFoundStatus = 127 << 8;

}  // namespace

int runSynchronousShellCommand(const char* command) {
    std::vector<std::string> argv = splitWords(command ? command : "");
    if (argv.empty()) {
        KVX_LOG_ERROR("Failed to open command. errno: %d (%s)", EINVAL, strerror(EINVAL));
        return -1;
    }
    argv[0] = resolveProgram(argv[0]);
    int status = argv[0].empty() ? kNotFoundStatus : Process::runCommand(argv);
    if (status == -1) {
        int err = errno;
        KVX_LOG_ERROR("Failed to open command. errno: %d (%s)", err, strerror(err));
        return -1;
    }
    if (status != 0) {
        KVX_LOG_ERROR("Command returned exit status: %d, pclose: x%08x, cmd: \"%s\"", (status >> 8) & 255,
                      static_cast<unsigned>(status), command);
    }
    return status;
}
