#pragma once
// Translation between the content-type ids that detectors report ("ssn/us")
// and the threat names of the management server, its policy conditions and
// rule packs ("SSN/USA"). Free functions over a constant table; any thread.

#include <cstddef>
#include <string>

namespace ThreatType {

struct Pair {
    const char* clientId;
    const char* serverName;
};

// The table, in ascending case-insensitive order of the client id.
const Pair* pairs();
size_t pairCount();

// The server name of a client id (any letter case), pointing into the
// table; "" when the id is not in it.
const char* findByClientId(const char* clientId);
// The server name of a regular-expression hit: "Internet_Protocol_Address/"
// + description for "IPv4" and "IPv6", else "regex/" + description.
std::string ipThreatServerId(const char* description);
// The server name of any hit: ids beginning with "word" unchanged, ids
// beginning with "regular-expression" through ipThreatServerId, else the
// table; an unknown id is logged at ERROR and returned unchanged.
std::string threatClientIdToServerId(const char* clientId, const char* description);

}  // namespace ThreatType
