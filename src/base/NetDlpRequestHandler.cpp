#include "base/NetDlpRequestHandler.h"

namespace NetDlpRequestHandler {

bool netdlpCommand(const std::string& request, std::string& reply, ScannerConfig& config, NetDlpCallback callback,
                   KvxContext* context) {
    return false;
}

}  // namespace NetDlpRequestHandler
