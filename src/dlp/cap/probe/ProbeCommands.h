#pragma once
// Commands of cap-probe. Each takes the arguments after its name and returns
// the process exit status: 0 done, 1 no result, 2 usage error.

#include <memory>
#include <string>
#include <vector>

class FileMagic;

// The installed FileMagic, or one over the given database and fingerprint
// folder (either may be empty: the installed one), kept in `own`.
FileMagic& probeMagic(const std::string& magicFile, const std::string& fingerprints, std::unique_ptr<FileMagic>& own);

int runTypeCommand(const std::vector<std::string>& args);
const char* typeCommandHelp();

int runExtractCommand(const std::vector<std::string>& args);
const char* extractCommandHelp();

int runDetectCommand(const std::vector<std::string>& args);
const char* detectCommandHelp();

int runScanCommand(const std::vector<std::string>& args);
const char* scanCommandHelp();

int runRunCommand(const std::vector<std::string>& args);
const char* runCommandHelp();
