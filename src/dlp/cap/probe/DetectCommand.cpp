/*
 * Turns the command line into a set of content types and one input, builds a single policy from
 * the types, and puts the input through three searches: two predefined passes that report to one
 * PrintingScan, then a word-list search that reports through a callback. Both report paths print
 * the same four tab-separated columns and count what they print; the two counts are added at the
 * end to decide the exit status. All three searches read the same text buffer, which must stay
 * unchanged while they run, because offsets are computed from pointers into it.
 */
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dlp/cap/core/SharedPtrList.h"
#include "dlp/cap/detectors/PredefinedDetectors.h"
#include "dlp/cap/detectors/WordHandlers.h"
#include "dlp/cap/detectors/WordList.h"
#include "dlp/cap/policy/ScannerPolicy.h"
#include "dlp/cap/probe/ProbeCommands.h"
#include "dlp/cap/scanner/ScanContext.h"

namespace {

// Prints every report and lets the scan go on.
struct PrintingScan {
    SharedPtrList<cf::ScannerPolicy> policies;
    bool stopScan = false;
    // Start of the scanned buffer, to be set before the first pass: threatDetected subtracts it
    // from the match pointer, so a match that starts five bytes in prints 5.
    const char* text = nullptr;
    unsigned reports = 0;

    int threatDetected(const char* contentType, const char* match, uint32_t length,
                       const cap::SelectedPolicyList<cf::ScannerPolicy>&, uint32_t typeId, const cap::MatchContext*,
                       const char*) {
        printf("%s\t%u\t%ld\t%u\n", contentType, typeId, static_cast<long>(match - text), length);
        ++reports;
        return 0;
    }
};

// Word-list reports: printed as they come; the policy is then marked not
// satisfied again, so every later hit is decided (and printed) afresh instead
// of being folded into the first.
int printWordReport(cf::ScanContext* context, uint32_t typeId, const char* type, const char*, uint32_t length,
                    const char*, bool, const char*, void* data, bool, void*, const cf::MatchLocation* where,
                    const std::vector<cf::ContextMatchItem>*) {
    printf("%s\t%u\t%ld\t%u\n", type, typeId, static_cast<long>(where->matchStart - where->textBegin), length);
    // `data` is the address of the counter in runWordList, handed over as callbackData.
    ++*static_cast<unsigned*>(data);
    context->policyStatus = cf::PolicyScanStatus();
    return 0;
}

// The built-in word tables the policy enables, searched with every handler.
unsigned runWordList(const std::string& text, const std::shared_ptr<cf::ScannerPolicy>& policy) {
    WordList list(wordmatch::handlers());
    // An empty stream, so loadWords gets no words from it and has the policy to go by.
    std::istringstream none;
    list.loadWords(none, policy, 0, "");
    list.finalize();
    PolicyList policies;
    policies.push_back(policy);
    unsigned reports = 0;
    cf::ScanContext scan("cap-probe", policies, cf::kOpClipboard);
    // Callback and counter are set before the search starts, since the callback writes through the
    // pointer without testing it.
    scan.callback = &printWordReport;
    scan.callbackData = &reports;
    list.search(text.data(), text.size(), &scan);
    return reports;
}

// Drops empty pieces: "ssn/us,,iban" gives two types, and "," gives none, which the caller then
// treats like a missing --enable.
std::vector<std::string> splitTypes(const std::string& list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

// stat follows symbolic links, so a link to a regular file counts as one. For a directory or a
// name that cannot be looked up the answer is false, and the caller scans the argument itself as
// text.
bool isRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const char* detectCommandHelp() {
    return "  detect --enable TYPE[,TYPE...] TEXT|FILE\n"
           "      Runs both predefined detector passes and the built-in word lists over\n"
           "      TEXT (or the bytes of FILE, when that names a file) with one policy that\n"
           "      enables the named content types (\"ssn/us\", \"credit-card/visa\", \"iban\",\n"
           "      \"address/us\", \"phone-number\", ...) and prints every report:\n"
           "      identifier, id, offset and length, tab-separated.\n"
           "      Exit status 1 when nothing was reported.\n";
}

int runDetectCommand(const std::vector<std::string>& args) {
    std::vector<std::string> types;
    std::string input;
    // Kept apart from `input` because an empty string is accepted as the text.
    bool haveInput = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Types from repeated --enable options add up. As the last argument, --enable has no
        // value, fails this test and ends as an unknown option below.
        if (a == "--enable" && i + 1 < args.size()) {
            for (auto& t : splitTypes(args[++i])) types.push_back(t);
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            fprintf(stderr, "cap-probe detect: unknown option '%s'\n", a.c_str());
            return 2;
        } else if (!haveInput) {
            input = a;
            haveInput = true;
        } else {
            fprintf(stderr, "cap-probe detect: one text or file only\n");
            return 2;
        }
    }
    if (types.empty() || !haveInput) {
        fprintf(stderr, "cap-probe detect: --enable TYPE,... and a text or file are needed\n");
        return 2;
    }

    // Reported, not blocked: the word-list search goes on after a report.
    auto policy = std::make_shared<cf::ScannerPolicy>("cap-probe");
    for (const auto& t : types) {
        // "date" is both a predefined and a word-list type: the word list's
        // "reported" comes last so that it holds.
        const bool predefined = cap::setPredefinedTypeAction(*policy, t, 1);
        // The word setter stands first in the condition so that it runs even when the predefined
        // one took the name. A name is refused when neither accepts it.
        if (!wordmatch::setWordTypeAction(*policy, t, 2) && !predefined) {
            fprintf(stderr, "cap-probe detect: unknown content type '%s'\n", t.c_str());
            return 2;
        }
    }
    std::string text = input;
    if (isRegularFile(input)) {
        std::ifstream in(input, std::ios::binary);
        // Stream buffer iterators skip no whitespace, so printed offsets are byte positions in the
        // file.
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            fprintf(stderr, "cap-probe detect: cannot read '%s'\n", input.c_str());
            return 2;
        }
    }

    PrintingScan scan;
    scan.policies.push_back(policy);
    // Taken once `text` has its final contents, as the assignment above can move the buffer.
    scan.text = text.data();
    cap::runPredefinedDetectors1(text.data(), text.size(), scan);
    cap::runPredefinedDetectors2(text.data(), text.size(), scan);
    const unsigned words = runWordList(text, policy);
    return scan.reports + words > 0 ? 0 : 1;
}
