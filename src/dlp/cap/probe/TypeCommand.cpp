/*
 * Prints the MIME type that FileMagic finds for one file and, when there is none, works out a
 * reason for standard error. Its probeMagic also serves the extract command, so both choose the
 * database and the fingerprint folder by the same rule.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dlp/cap/filters/FileMagic.h"
#include "dlp/cap/probe/ProbeCommands.h"

// The result refers either to the shared instance or to the object put in `own`, so the caller
// must keep `own` alive as long as it uses the reference. With one name given, the other is filled
// from the data folder; with none, `own` is left alone.
FileMagic& probeMagic(const std::string& magicFile, const std::string& fingerprints, std::unique_ptr<FileMagic>& own) {
    if (magicFile.empty() && fingerprints.empty()) return FileMagic::instance();
    const std::string dir = FileMagic::kDataDir;
    own = std::make_unique<FileMagic>(magicFile.empty() ? dir + "/magic.mgc" : magicFile,
                                      fingerprints.empty() ? dir + "/LM" : fingerprints);
    return *own;
}

const char* typeCommandHelp() {
    return "  type FILE [--magic MAGIC.MGC] [--fingerprints DIR]\n"
           "      Prints the MIME type the scanner gives FILE (libmagic, source-code\n"
           "      classification, extension rules). Defaults: the installed\n"
           "      /opt/quorvex/share/apps/kvx-client/magic.mgc and its folder LM.\n"
           "      Exit status 1 when no type could be determined.\n";
}

int runTypeCommand(const std::vector<std::string>& args) {
    std::string file;
    std::string magicFile;
    std::string fingerprints;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "--magic" || a == "--fingerprints") && i + 1 < args.size()) {
            (a == "--magic" ? magicFile : fingerprints) = args[++i];
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            fprintf(stderr, "cap-probe type: unknown option '%s'\n", a.c_str());
            return 2;
        } else if (file.empty()) {
            // A lone "-" also gets here and is taken as a file name.
            file = a;
        } else {
            fprintf(stderr, "cap-probe type: one file only\n");
            return 2;
        }
    }
    if (file.empty()) {
        fprintf(stderr, "cap-probe type: no file given\n");
        return 2;
    }

    std::unique_ptr<FileMagic> own;
    FileMagic& magic = probeMagic(magicFile, fingerprints, own);
    std::string type;
    magic.file(file, type);
    // Printed even when empty, so standard output gets a line either way.
    printf("%s\n", type.c_str());
    if (!type.empty()) return 0;
    // Why there is no type, on standard error.
    if (!magic.hasDatabase()) {
        // Follows the same default as probeMagic, so that the message names the file in use;
        // change both together.
        const std::string database = magicFile.empty() ? std::string(FileMagic::kDataDir) + "/magic.mgc" : magicFile;
        fprintf(stderr, "cap-probe type: the magic database %s cannot be loaded%s\n", database.c_str(),
                magicFile.empty() ? " (install the product, or give --magic)" : "");
    } else if (FILE* in = fopen(file.c_str(), "rb")) {
        // The file was opened just to learn whether it can be read, which separates "no type" from
        // "no access".
        fclose(in);
        fprintf(stderr, "cap-probe type: no type found for %s\n", file.c_str());
    } else {
        // errno still holds the reason from the fopen tried in the condition above.
        fprintf(stderr, "cap-probe type: cannot read %s: %s\n", file.c_str(), strerror(errno));
    }
    return 1;
}
