// cap-probe: runs pieces of the scanner's text extraction and detectors, or
// the whole scan under a saved reply, on one file or text.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dlp/cap/probe/ProbeCommands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
    const char* (*help)();
};

const Command kCommands[] = {
    {"detect", runDetectCommand, detectCommandHelp},
    {"extract", runExtractCommand, extractCommandHelp},
    {"run", runRunCommand, runCommandHelp},
    {"scan", runScanCommand, scanCommandHelp},
    {"type", runTypeCommand, typeCommandHelp},
};

void usage(FILE* out) {
    fprintf(out, "usage: cap-probe COMMAND [ARGS]\n\ncommands:\n");
    for (const Command& c : kCommands) fputs(c.help(), out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        usage(stdout);
        return 0;
    }
    for (const Command& c : kCommands) {
        if (name == c.name) return c.run(std::vector<std::string>(argv + 2, argv + argc));
    }
    fprintf(stderr, "cap-probe: unknown command '%s'\n", name.c_str());
    usage(stderr);
    return 2;
}
