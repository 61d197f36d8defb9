#pragma once
// A scanner configuration loaded from a reply text for benchmarks: services
// that answer every option with its default, post-load hooks that do
// nothing, the reply file in a temporary folder.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "BenchTempDir.h"
#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/policy/config/ScannerConfig.h"

class BenchServices : public cf::DlpAppServicesInterface {
public:
    int getOptionInt(const char*, int defaultValue) override { return defaultValue; }
    std::string getOptionString(const char*, const char* defaultValue) override { return defaultValue; }
};

struct BenchConfig {
    BenchTempDir dir;
    BenchServices services;
    std::unique_ptr<ScannerConfig> config;
};

// Aborts when the reply does not load.
inline std::unique_ptr<BenchConfig> loadBenchConfig(const std::string& replyText) {
    auto loaded = std::make_unique<BenchConfig>();
    loaded->config = std::make_unique<ScannerConfig>(&loaded->services);
    ScannerConfig::Hooks hooks;
    hooks.notify = [](const std::string&) {};
    hooks.startScanCache = [] {};
    hooks.makeSevenZipProxy = [] {};
    loaded->config->setHooks(hooks);
    const std::string path = loaded->dir.file("reply.XML");
    std::ofstream(path) << replyText;
    if (!loaded->config->loadConfig(path, false, nullptr)) std::abort();
    return loaded;
}
