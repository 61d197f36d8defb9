#pragma once
// Postal addresses around a word-list hit on a place word: US ZIP codes and
// cities, Indian PIN codes, UK postcodes, Brazilian states and CEP codes.
// Offsets are byte offsets; no matcher reads outside the bytes it is given.
// Pure and reentrant (the Brazilian city index is built once, on first use).

#include <cstddef>
#include <cstdint>

// `p` at the state word, `n` bytes available, `k` the word's length, the
// expected first ZIP digit (string id - 210). A separator byte, one optional
// whitespace byte and five digits starting with that digit: the length from the
// state's first byte to the end of the ZIP code, else 0.
size_t matchUsZipAfterState(const char* p, size_t n, size_t k, unsigned expectedDigit);

// `p` at the state word, `before` bytes in front of it. ", " or one blank or
// comma before the state and a city name of letters with at most two blanks,
// apostrophes or hyphens: the bytes from the city's start to the state (at most
// 25), else 0.
size_t measureUsCityBeforeState(const char* p, size_t before);

constexpr size_t kNoPinCode = static_cast<size_t>(-1);

// Offset of the first six-digit group in the window that starts at the window's
// start or after a separator byte and ends at its end or before one; kNoPinCode
// when there is none.
size_t findIndianPinCode(const char* window, size_t length);

// True when `position` equals `length`, false beyond it, else true when the
// byte there is a separator byte.
bool isTokenEndAt(const char* text, size_t length, size_t position);

// The NUL-terminated window of (at most 25) lower-cased bytes after a post town
// and the postcode-area index (string id - 244): true with the offset of the
// postcode's last byte when a postcode of that area stands in the window.
bool findUkPostcode(const char* window, uint32_t areaIndex, size_t& endOffset);

// The state search of matchBrazilAddress.
struct BrazilStateSearch {
    size_t cityEnd = 0;                  // offset of the city word's last byte
    const char* abbreviation = nullptr;  // two lower-case letters
    const char* name = nullptr;          // lower-case state name
    size_t first = 0;                    // out: the state's first and last offsets
    size_t last = 0;
};
bool findBrazilState(const char* window, size_t length, BrazilStateSearch& search);

struct BrazilAddressSpan {
    size_t first = 0;
    size_t last = 0;
};

// `window`: NUL-terminated lower-cased text around a city word whose first and
// last bytes are at `cityStart` and `cityEnd`; `stateIndex` = string id - 371.
// True with the offsets of the address's first and last bytes when a state of
// the city, a CEP code after it (and optionally the country word) are found.
bool matchBrazilAddress(const char* window, size_t cityStart, size_t cityEnd, uint32_t stateIndex,
                        BrazilAddressSpan& span);
