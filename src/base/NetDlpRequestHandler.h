#pragma once
// Answers the interception proxy's requests ("netdlp auth_req\r\n..."). Stand-in
// until network DLP is written: every request is closed without a reply.

#include <string>

class KvxContext;
class ScannerConfig;

namespace NetDlpRequestHandler {

// (request, reply, context) -> result; the request handler passes one that
// returns 0.
typedef int (*NetDlpCallback)(const std::string& request, std::string& reply, void* context);

// True asks the socket layer to send `reply`.
bool netdlpCommand(const std::string& request, std::string& reply, ScannerConfig& config, NetDlpCallback callback,
                   KvxContext* context);

}  // namespace NetDlpRequestHandler
