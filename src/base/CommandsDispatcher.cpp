#include "base/CommandsDispatcher.h"

#include "util/Logger.h"

bool CommandsDispatcher::execute(const std::string& request, std::string& reply) {
    KVX_LOG_ERROR("Unknown command!");
    reply = "ERROR:not implemented";
    return false;
}
