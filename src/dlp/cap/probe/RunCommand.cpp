/*
 * Runs one detector, picked by name from DetectorFunctionRegistry, over a text argument and prints
 * the record it returns on one line. The pointers in that record are turned into offsets from the
 * start of the text, and the match start also decides the exit status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "dlp/cap/detectors/DetectorFunctionRegistry.h"
#include "dlp/cap/probe/ProbeCommands.h"

const char* runCommandHelp() {
    return "  run NAME TEXT\n"
           "      Runs the named detector (\"SSN/USA\", \"Address/Canada\", \"IBAN\", ...; exact\n"
           "      case) over TEXT and prints its match record: text begin, text end\n"
           "      and match start as offsets in TEXT (\"null\" when unset), the match\n"
           "      length and three words that are always -1, tab-separated.\n"
           "      Exit status 1 when nothing matched.\n";
}

int runRunCommand(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        fprintf(stderr, "cap-probe run: a detector name and one text are needed\n");
        return 2;
    }
    // A reference, not a copy: the offsets below are differences from this buffer, the one given
    // to the detector.
    const std::string& text = args[1];
    const cap::MatchContext r = DetectorFunctionRegistry::runDetector(args[0], text.data(), text.size());
    // Keeps an unset pointer apart from a match at the very start, which prints as 0.
    auto offset = [&](const char* p) { return p ? std::to_string(p - text.data()) : std::string("null"); };
    printf("%s\t%s\t%s\t%lld\t%lld\t%lld\t%lld\n", offset(r.textBegin).c_str(), offset(r.textEnd).c_str(),
           offset(r.matchStart).c_str(), static_cast<long long>(r.extra[0]), static_cast<long long>(r.extra[1]),
           static_cast<long long>(r.extra[2]), static_cast<long long>(r.extra[3]));
    return r.matchStart ? 0 : 1;
}
