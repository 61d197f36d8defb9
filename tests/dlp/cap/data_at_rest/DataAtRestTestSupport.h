#pragma once
// Files, trees and outside oracles for the data-at-rest tests.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "util/StringAlgo.h"

namespace kvx::test {

inline void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// The bytes of a text of hex digit pairs.
inline std::string unhex(const std::string& hex) {
    std::string out;
    StringAlgo::hexDecode(hex, out);
    return out;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets the modification time (seconds since the epoch).
inline void setMtime(const std::string& path, time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        throw std::runtime_error("utimensat failed for " + path);
    }
}

// zlib's CRC-32 of the path's bytes, as Python computes it.
inline int64_t pythonCrc32(const std::string& path) {
    std::string out = toolOutput(
        {"python3", "-c", "import sys,zlib; print(zlib.crc32(sys.argv[1].encode('utf-8','surrogateescape')))", path});
    return std::stoll(out);
}

// md5sum of a file, 32 lower-case hex digits.
inline std::string md5sumOf(const std::string& path) {
    return toolOutput({"md5sum", "--", path}).substr(0, 32);
}

// What a user can put in place of his file, at `path`: a link to another's
// file (`outside`), a FIFO that blocks its reader, a link to a device that
// never ends. Each gives 0 when made.
struct Swap {
    const char* name;
    std::function<int(const std::string& path)> make;
};
inline std::vector<Swap> swapsFor(const std::string& outside) {
    return {
        {"link to a file outside",
         [outside](const std::string& path) { return symlink(outside.c_str(), path.c_str()); }},
        {"FIFO", [](const std::string& path) { return mkfifo(path.c_str(), 0600); }},
        {"link to /dev/zero", [](const std::string& path) { return symlink("/dev/zero", path.c_str()); }},
    };
}

// A 1x1 PNG image.
inline std::string tinyPng() {
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff,
        0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(kPng), sizeof(kPng));
}

}  // namespace kvx::test
