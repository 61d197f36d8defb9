#pragma once
// Commands of cap-probe. Each takes the arguments after its name and returns
// the process exit status: 0 done, 1 no result, 2 usage error.

#include <string>
#include <vector>

int runTypeCommand(const std::vector<std::string>& args);
const char* typeCommandHelp();

int runExtractCommand(const std::vector<std::string>& args);
const char* extractCommandHelp();

int runDetectCommand(const std::vector<std::string>& args);
const char* detectCommandHelp();

int runScanCommand(const std::vector<std::string>& args);
const char* scanCommandHelp();
