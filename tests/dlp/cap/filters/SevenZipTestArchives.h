#pragma once
// 7-Zip archives whose decoders need much memory, cheap to make: the real 7z
// tool packs them with LZMA2 and a 1 MiB dictionary, and the dictionary the
// module will allocate (and fill up to the folder's unpacked size) is then
// set in the header, which the tool writes uncompressed (-mhc=off), with its
// checksums computed again.

#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "dlp/cap/filters/Lib7zMemoryBudget.h"

namespace kvx::test {

inline constexpr char kSevenZipTool[] = "/usr/bin/7z";

// LZMA2's dictionary byte b: (2 + b % 2) << (b / 2 + 11) bytes.
inline constexpr uint8_t kLzma2Dictionary1MiB = 16;
inline constexpr uint8_t kLzma2Dictionary96MiB = 29;
inline constexpr uint8_t kLzma2Dictionary128MiB = 30;
inline constexpr uint8_t kLzma2Dictionary256MiB = 32;
inline constexpr uint8_t kLzma2Dictionary2GiB = 38;

// `7z a -mhc=off ARGS... ARCHIVE FILES...` (files by absolute path are
// stored under their names); false when it fails.
inline bool addToSevenZip(const std::string& archive, const std::vector<std::string>& args,
                          const std::vector<std::string>& files) {
    std::vector<std::string> argv = {kSevenZipTool, "a", "-bd", "-y", "-mhc=off"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(archive);
    argv.insert(argv.end(), files.begin(), files.end());
    try {
        toolOutput(argv);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The options of a folder packed quickly with LZMA2 and a 1 MiB dictionary.
inline std::vector<std::string> smallLzma2() {
    return {"-mmt=1", "-m0=lzma2:d=1m:mf=hc4:a=0"};
}

// Adds `mib` MiB of zeros as "zeros.bin" in a folder of its own, through a
// pipe (no file of that size).
inline bool addZerosToSevenZip(const std::string& archive, int mib) {
    std::string command = "head -c " + std::to_string(mib) + "M /dev/zero | " + kSevenZipTool + " a -bd -y -mhc=off";
    for (const std::string& a : smallLzma2()) command += " " + a;
    return commandOutput(command + " -sizeros.bin " + archive + " >/dev/null && echo made") == "made\n";
}

// Replaces the one LZMA2 dictionary byte `from` in the archive's plain
// header with `to`, and the checksums of the header and the start header.
inline bool setLzma2Dictionary(const std::string& archive, uint8_t from, uint8_t to) {
    std::string data;
    {
        std::ifstream in(archive, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        data = bytes.str();
    }
    if (data.size() < 32) return false;
    uint64_t offset = 0, size = 0;
    std::memcpy(&offset, &data[12], 8);
    std::memcpy(&size, &data[20], 8);
    if (offset > data.size() - 32 || size != data.size() - 32 - offset) return false;
    // Coder flags (an id of one byte, with properties), id 21 (LZMA2), one property byte.
    const std::string coder = std::string("\x21\x21\x01", 3) + static_cast<char>(from);
    const size_t at = data.find(coder, 32 + offset);
    if (at == std::string::npos || data.find(coder, at + 1) != std::string::npos) return false;
    data[at + 3] = static_cast<char>(to);
    const uint32_t headerCrc = crc32(0, reinterpret_cast<const Bytef*>(&data[32 + offset]), size);
    std::memcpy(&data[28], &headerCrc, 4);
    const uint32_t startCrc = crc32(0, reinterpret_cast<const Bytef*>(&data[12]), 20);
    std::memcpy(&data[8], &startCrc, 4);
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out.flush());
}

// "level1.7z" to "level<levels>.7z" in `folder`, level 1 holding the file
// `inner` of that folder and each further level the one below: each one
// solid folder of what it holds and 110 MiB of zeros, packed with a
// 110 MiB dictionary, so that each level's decoder needs some 110 MiB and
// one scan holds them all at once while the innermost is read. Three levels
// fit the decoder memory budget (384 MiB); four do not. False when 7z fails
// or packs them otherwise.
inline bool nestInSevenZip(const std::string& folder, const std::string& inner, int levels) {
    commandOutput("head -c 110M /dev/zero > " + folder + "/zeros.bin");
    std::string held = inner;
    for (int level = 1; level <= levels; ++level) {
        const std::string archive = "level" + std::to_string(level) + ".7z";
        commandOutput("cd " + folder + " && " + kSevenZipTool + " a -bd -mmt=1 -m0=lzma2:d=110m:a=0:mf=hc4 " + archive +
                      " " + held + " zeros.bin >/dev/null");
        std::string listing;
        try {
            listing = toolOutput({kSevenZipTool, "l", "-slt", folder + "/" + archive});
        } catch (const std::exception&) {
            return false;
        }
        // Past level 1 the archive below comes before the zeros.
        if (listing.find("Blocks = 1\n") == std::string::npos ||
            (level > 1 && listing.find(held) > listing.find("zeros.bin")))
            return false;
        held = archive;
    }
    return unlink((folder + "/zeros.bin").c_str()) == 0;
}

// While it lives, the thread that made it holds the whole of the process's
// decoder memory budget: a scan on that thread finds no room for any 7-Zip
// decoder that needs memory, at once (its own scan holds what is in the way).
class WholeDecoderBudgetHeld {
public:
    WholeDecoderBudgetHeld() {
        const std::atomic<bool> noStop{false};
        m_held = m_budget.reserve(m_budget.total(), m_owner, lib7z::DecoderMemoryBudget::Clock::now(), noStop);
    }
    ~WholeDecoderBudgetHeld() {
        if (m_held) m_budget.release(m_budget.total(), m_owner);
    }
    WholeDecoderBudgetHeld(const WholeDecoderBudgetHeld&) = delete;
    WholeDecoderBudgetHeld& operator=(const WholeDecoderBudgetHeld&) = delete;

    bool ok() const { return m_held; }

private:
    lib7z::DecoderMemoryBudget& m_budget = lib7z::DecoderMemoryBudget::instance();
    const std::thread::id m_owner = std::this_thread::get_id();
    bool m_held = false;
};

}  // namespace kvx::test
