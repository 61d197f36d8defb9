#pragma once
// ISBN-13 and ISBN-10 at a token start. The callers report a non-zero length
// as the content type "isbn" with type id 77.
//
// Same contract as the validators: `text` points at the candidate, `length` is
// the number of bytes from there to the end of the buffer; the result is the
// number of bytes of the ISBN (0 for none). Pure, reentrant, never reads at or
// past text + length.

#include <cstddef>
#include <cstdint>

namespace cap {

constexpr const char* kIsbnContentType = "isbn";
constexpr uint32_t kIsbnTypeId = 77;

// 13 digits with the prefix 978 or 979, or the same with four blanks or four
// hyphens among the digits after the prefix (17 bytes); EAN-13 check.
size_t checkIsbn13(const char* text, size_t length);

// Ten digits, or nine and a final 'X' (10 bytes), or ten digits with three
// blanks or three hyphens (13 bytes); ISBN-10 check (mod 11).
size_t checkIsbn10(const char* text, size_t length);

// checkIsbn13, or else checkIsbn10.
size_t detectIsbn(const char* text, size_t length);

}  // namespace cap
