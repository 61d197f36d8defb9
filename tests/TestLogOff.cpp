// Linked into every test program and fuzzer: the logger writes nothing
// unless a test opens it on files of its own, so that the machine's log
// (/var/log/kvx-client, present where the product is installed) stays as it
// is.

#include "util/LogDefaults.h"

namespace {

const bool kLogOff = [] {
    setDefaultLogPaths("", "");
    return true;
}();

}  // namespace
