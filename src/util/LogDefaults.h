#pragma once
// The files the process-wide logger opens when it is made (Logger's
// kAppendLogPath and kTruncLogPath unless changed). Tests and fuzzers set
// them before they log, so that nothing they run writes the machine's log.

#include <string>

void setDefaultLogPaths(const std::string& appendPath, const std::string& truncPath);
