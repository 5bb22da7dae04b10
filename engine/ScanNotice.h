// What the engine tells the user before it scans a network that is not the
// namespace lab: which networks, what it sends there, and at what rate.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "net/CIDRBlock.h"

// True for a block inside one of the namespace lab's own networks
// (198.18.1.0/24 and 198.18.2.0/24, which exist only in its namespaces).
bool IsLabNetwork(const TCIDRBlock &block);

// The notice, several lines each ending in a line feed; empty when every
// home network (the own subnet when none is configured) is a lab network.
std::string ActiveScanningNotice(const std::string &interfaceName, const std::vector<TCIDRBlock> &homeNets,
                                 const TCIDRBlock &ownSubnet, bool noDiscovery, int bandwidthKbits, size_t schedules);
