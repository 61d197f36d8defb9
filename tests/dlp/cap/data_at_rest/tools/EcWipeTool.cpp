// Wipes one file with a fixed seed, for tests that watch its system calls.
//   ec_wipe_tool PATH   exit 0 on success, 1 when the wipe failed
#include <cstdio>

#include "dlp/cap/data_at_rest/EcCryptUtil.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ec_wipe_tool PATH\n");
        return 2;
    }
    return ec_crypt::wipeFile(argv[1], 0x0123456789abcdefULL) ? 0 : 1;
}
