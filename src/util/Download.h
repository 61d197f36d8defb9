#pragma once
// File downloads over HTTPS with libcurl, and server-relative links.
//
// Only https links are fetched. Every request verifies the server's
// certificate and host name against the system CA store plus, when given, a
// CA bundle file (the option "ws_cafile"), follows at most 4 redirects and
// only to https. A body larger than the caller's limit is refused: before it
// comes when it is announced so, else at the chunk that would pass the limit
// (the connection is closed then). Failures are reported by the result and
// one log line; nothing throws.
//
// The stream form and configureCurlTls are in kvx_util; the file form and
// computeDownloadLink need the encrypted stream and the options store and are
// in kvx_options.

#include <cstdint>
#include <iosfwd>
#include <string>

typedef void CURL;
class OptionsStore;

// Makes `link` absolute: a link beginning with "https://" or "http://" stays
// as it is; otherwise it becomes "https://" + option "ws_server" + '/' + link
// (no doubled '/'). Unchanged when "ws_server" is empty.
void computeDownloadLink(OptionsStore& options, std::string& link);

// The largest server reply or download taken, in bytes: option
// "ws_reply_max_mb" MiB (1 to 1024; another value is logged and 64 is used).
uint64_t serverReplyLimit(OptionsStore& options);

// Peer and host verification on, the system CA store plus `caFile` when it is
// not empty, https-only redirects. `caFile` must outlive the handle's use.
// False when an option cannot be set.
bool configureCurlTls(CURL* handle, const std::string& caFile);

class HttpFileMac {
public:
    // Timeout in seconds for the whole transfer: negative means 60, above
    // 600 means 600, 0 means no limit. Connecting may take 30 s.

    // One GET into `out` of at most `maxBytes` bytes. True for an HTTP
    // status 200..299 with every byte written; a stream that fails to take a
    // chunk ends the transfer.
    static bool downloadFile(const std::string& url, std::ostream& out, int timeoutSeconds, uint64_t maxBytes,
                             const std::string& caFile = std::string());

    // One GET of at most `maxBytes` bytes into a new private file that
    // replaces `destination` only after a complete download (encrypted as
    // kvx::DefaultKvxEncryptedStream with `encrypt`). The old file stays on
    // every failure; no temporary file is left. The destination's folder
    // must exist.
    static bool downloadFile(const std::string& url, const std::string& destination, int timeoutSeconds, bool encrypt,
                             uint64_t maxBytes, const std::string& caFile = std::string());
};
