#pragma once
// Small text and byte-buffer algorithms. All functions are pure or change
// only the buffers they are given.

#include <cstddef>
#include <cstdint>
#include <string>

namespace StringAlgo {

// Trust level of a USB storage device of the built-in table (first match
// wins); 0 when no row matches.
uint32_t lookupKnownDeviceKind(uint32_t deviceType, uint32_t vendorId, uint32_t productId);
// As above, whatever the device type of the row.
uint32_t lookupKnownDeviceKindByIds(uint32_t vendorId, uint32_t productId);

// Inserts `fill` at the front until `s` is `width` long.
void padLeft(std::string& s, size_t width, char fill);

// Two lower-case digits per byte, high nibble first; replaces `out`.
void hexEncode(const void* bytes, size_t count, std::string& out);
// One byte per pair of digits (either case); replaces `out`. A trailing odd
// character is ignored and gives false. Non-hex characters are not checked.
bool hexDecode(const std::string& text, std::string& out);

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
int hexDigitValue(char c);

// Well-formed UTF-8 without control characters other than TAB, LF, CR.
// Null buffer: false; count 0: true.
bool isUtf8Text(const void* bytes, size_t count);
// Replaces `out` by the bytes made text that isUtf8Text accepts: each byte
// that isUtf8Text refuses (a control character other than TAB, LF, CR, or a
// byte that does not belong to a well-formed sequence, such as a Latin-1
// byte or one of an overlong, surrogate or cut-off sequence) becomes "\xNN"
// with two upper-case hex digits, each backslash becomes "\\", and every
// other character is kept. Reversible: read "\\" as a backslash and "\xNN"
// as byte NN. Null buffer: empty.
void escapeToUtf8Text(const void* bytes, size_t count, std::string& out);

// '*' any run (also empty), '?' one character, others themselves
// (case-sensitive); the whole text must match. Linear, no recursion.
bool wildcardMatch(const char* pattern, const char* text);

// Overwrites `count` bytes from `start` with `mask`, or every byte from
// `start` to the end when count is 0 or does not fit. Nothing when start is
// past the end or there is no buffer.
void maskRange(char* buffer, size_t length, char mask, size_t start, size_t count);

}  // namespace StringAlgo

// Masks matched content in place before it leaves the computer: "ssn*" keeps
// the last four bytes, "credit-card*" keeps up to the sixth digit.
void maskStringByThreatType(const char* contentType, char* buffer, size_t length);

// ASCII case-insensitive comparison: negative, 0 or positive.
int strCaseCompare(const char* a, const char* b);
std::string toUpperCopy(const std::string& s);
std::string toLowerCopy(const std::string& s);
