// The follow-up probes' vocabulary: what each request label sends, the SNMP
// communities every SNMP probe tries, and the ports that speak SSL. Engine-
// wide, filled on first use and kept for the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ProbeRequests {

// The request text of label as it is sent (the "ssl_hello" text in its
// stored escaped form); null for a label the table does not know.
const std::string *Text(const std::string &label);

// The communities, in the order they were added ("public" first).
std::vector<std::string> SNMPCommunities();
// Adds community unless it is listed already.
void AddSNMPCommunity(const std::string &community);

// Ports on which the HTTP request goes over SSL, after a raw SSL hello.
bool IsSSLPort(uint16_t port);

}  // namespace ProbeRequests
