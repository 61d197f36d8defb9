#pragma once
// The words of the built-in tables (IBAN country codes and tables 98 to 370,
// packed tables split into their six-byte words), lowered as the word list
// lowers them.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dlp/cap/detectors/IbanDetect.h"
#include "dlp/cap/detectors/WordList.h"
#include "dlp/cap/detectors/WordTables.h"

inline std::vector<std::string> builtInTableWords() {
    std::vector<std::string> out;
    auto add = [&](const std::string& w) { out.push_back(WordList::lowerCase(w.c_str(), w.size())); };
    for (size_t i = 0; i < kIbanCountryCount; ++i) add(ibanCountries()[i].code);
    for (uint32_t id = 98; id <= 370; ++id) {
        WordTable t = builtInWordTable(id);
        for (const char* const* w = t.words; w && *w; ++w) {
            if (!t.packed) {
                add(*w);
                continue;
            }
            for (size_t off = 0; off + 6 <= std::strlen(*w); off += 6) add(std::string(*w + off, 6));
        }
    }
    return out;
}
