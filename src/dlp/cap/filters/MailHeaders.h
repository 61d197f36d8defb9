#pragma once
// RFC 822 header blocks and the mail sniffers of filter selection.
//
// A header block is made of lines ended by LF or CR LF (a lone CR does not
// end a line; the last line ends with the data) and ends at the first empty
// line. Saved messages often end their lines with LF alone. A line that begins with white space continues the previous
// header. Header names, parameter names, media types and transfer encodings compare without regard to case (RFC 2045).
// None of these functions fails: missing headers and parameters are empty strings.

#include <cstddef>
#include <cstdint>
#include <string>

namespace cf {

// The value of header `name` in [begin, end): after the name, the ':' and
// white space that follow it; continuation lines appended whole, with their
// leading white space. Empty when absent.
std::string getMailHeader(const char* begin, const char* end, const char* name);

// Calls `callback(name, value, context)` for each header in [begin, end), in
// order, with continuation lines joined without their leading white space.
// Stops when the callback returns false.
using MailHeaderCallback = bool (*)(const std::string& name, const std::string& value, void* context);
void forEachMailHeader(const char* begin, const char* end, MailHeaderCallback callback, void* context);

// The value of parameter `parameter` in a header value ("type; a=b; c="d""),
// with blanks, tabs and double quotes stripped from its ends.
std::string getMailHeaderParameter(const std::string& value, const char* parameter);

// Within the first 8,000 bytes: a "multipart/..." Content-Type with a
// non-empty boundary parameter.
bool isMultipartMessage(const uint8_t* data, size_t size);

// Within the first 4,000 bytes a header block ends (an empty line) that holds at
// least three of Content-Type, Subject, From, To, Content-Transfer-Encoding
// and Message-Id (each followed by white space or a second ':').
bool looksLikeMailMessage(const uint8_t* data, size_t size);

// Within the first 8,000 bytes: a base64 part whose Content-Disposition is
// "inline"; `name` becomes the text after "filename=" up to the first ';'
// (quotes included) when there is one.
bool isInlineBase64Part(const uint8_t* data, size_t size, std::string& name);

// Where the header block that begins at `begin` ends: just behind the empty
// line that ends it (LF or CR LF line ends, mixed or not), or null when no
// empty line follows a line end within [begin, end). `begin` itself is not
// taken as a line start.
const char* findHeaderBlockEnd(const char* begin, const char* end);

// Case-insensitive test of a transfer encoding (surrounding blanks ignored).
bool isTransferEncoding(const std::string& value, const char* encoding);

}  // namespace cf
