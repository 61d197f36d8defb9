/*
 * Runs a whole file scan from the command line: it loads a saved reply into a ScannerConfig,
 * builds an on-access ScanContext from the policies found there, and lets scanFileByPath do the
 * work. Threats are printed by a callback while the scan runs, and the verdict line follows from
 * the scan's return value. The order matters: a FileMagic given by option is installed first, the
 * hooks are set before the reply is loaded, and the context is made after loading because it takes
 * its policies from the config.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/core/DlpAppServicesInterface.h"
#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/policy/config/ScannerConfig.h"
#include "dlp/cap/probe/ProbeCommands.h"
#include "dlp/cap/scanner/ScanContext.h"
#include "dlp/cap/scanner/Scanner.h"

namespace {

// Every option at its default.
class DefaultServices : public cf::DlpAppServicesInterface {
public:
    int getOptionInt(const char*, int defaultValue) override { return defaultValue; }
    std::string getOptionString(const char*, const char* defaultValue) override {
        // A null default becomes an empty string, since a std::string must not be built from a
        // null pointer.
        return defaultValue ? defaultValue : "";
    }
};

int printThreat(cf::ScanContext*, uint32_t, const char* type, const char* match, uint32_t length, const char* detail,
                bool blocked, const char* policy, void*, bool, void*, const cf::MatchLocation*,
                const std::vector<cf::ContextMatchItem>*) {
    // The match is masked before printing, so the full matched text does not reach the output.
    const std::string shown = cf::maskedForLog(match, length);
    // The detail is optional: when null or empty, both its label and its text print as nothing.
    printf("threat: %s '%s' policy: '%s'%s%s%s\n", type, shown.c_str(), policy, blocked ? " blocked" : " reported",
           detail && *detail ? " detail: " : "", detail ? detail : "");
    return 1;
}

}  // namespace

const char* scanCommandHelp() {
    return "  scan --reply REPLY FILE [--magic MAGIC.MGC] [--fingerprints DIR]\n"
           "      Loads the saved server reply REPLY (plain when it ends in .XML,\n"
           "      else encrypted as the agent saves it) and scans FILE as an\n"
           "      on-access scan would: prints each threat reported (matches\n"
           "      masked but for their last four characters), then \"verdict: block\",\n"
           "      \"verdict: allow\" or, when content was left out for want of memory\n"
           "      that scans share, \"verdict: not decided\". Exit status 1 when the\n"
           "      reply cannot be loaded, 3 when the scan is not decided.\n";
}

int runScanCommand(const std::vector<std::string>& args) {
    std::string replyPath, file, magicFile, fingerprints;
    for (size_t i = 0; i < args.size(); ++i) {
        // Stays bound to the option's own element when ++i moves to the value, so the name can
        // still be compared in the assignment below.
        const std::string& a = args[i];
        if ((a == "--reply" || a == "--magic" || a == "--fingerprints") && i + 1 < args.size()) {
            (a == "--reply" ? replyPath : a == "--magic" ? magicFile : fingerprints) = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            fprintf(stderr, "cap-probe scan: unknown option '%s'\n", a.c_str());
            return 2;
        } else if (file.empty()) {
            file = a;
        } else {
            fprintf(stderr, "cap-probe scan: one file only\n");
            return 2;
        }
    }
    if (replyPath.empty() || file.empty()) {
        fprintf(stderr, "cap-probe scan: a reply and a file are needed\n");
        return 2;
    }
    // Declared before the config and the context, so it is destroyed after them.
    std::unique_ptr<FileMagic> magic;
    // One option is enough to make a separate FileMagic, and the other half then comes from the
    // data folder: --magic alone is paired with its LM folder.
    if (!magicFile.empty() || !fingerprints.empty()) {
        const std::string dir = FileMagic::kDataDir;
        magic = std::make_unique<FileMagic>(magicFile.empty() ? dir + "/magic.mgc" : magicFile,
                                            fingerprints.empty() ? dir + "/LM" : fingerprints);
        cf::setScannerFileMagic(magic.get());
    }
    DefaultServices services;
    ScannerConfig config(&services);
    ScannerConfig::Hooks hooks;
    // The hooks are callables that do nothing, so the probe sends no notification and starts no
    // cache or proxy through them.
    hooks.notify = [](const std::string&) {};
    hooks.startScanCache = [] {};
    hooks.makeSevenZipProxy = [] {};
    config.setHooks(hooks);
    if (!config.loadConfig(replyPath, false, nullptr)) {
        fprintf(stderr, "cap-probe scan: cannot load the reply '%s'\n", replyPath.c_str());
        return 1;
    }
    cf::ScanContext context(file, config.getPolicies(), &config, cf::kOpOnAccess, &printThreat, nullptr, &services,
                            "cap-probe", nullptr, nullptr);
    const int result = cf::scanFileByPath(context, config);
    // A file that cannot be opened gets this message in addition to the verdict line, not instead
    // of it.
    if (context.openErrno != 0) fprintf(stderr, "cap-probe scan: cannot open '%s'\n", file.c_str());
    // Every result other than 1 and kScanUndecided reads as "allow".
    printf("verdict: %s\n", result == 1 ? "block" : result == cf::kScanUndecided ? "not decided" : "allow");
    // Takes back the raw pointer while the object still exists; `magic` frees it on return.
    cf::setScannerFileMagic(nullptr);
    // No verdict is no success.
    return result == cf::kScanUndecided ? 3 : 0;
}
