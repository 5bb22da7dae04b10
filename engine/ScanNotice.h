// What the engine tells the user before it scans a network that is not the
// namespace lab: which networks, what it sends there, and at what rate.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "net/CIDRBlock.h"

// True for a block inside 198.18.0.0/15, the benchmarking block (RFC 2544)
// that the lab uses and that nothing outside the machine answers in.
bool IsLabNetwork(const TCIDRBlock &block);

// The notice, several lines each ending in a line feed; empty when every
// home network (the own subnet when none is configured) is a lab network.
std::string ActiveScanningNotice(const std::string &interfaceName, const std::vector<TCIDRBlock> &homeNets,
                                 const TCIDRBlock &ownSubnet, bool noDiscovery, int bandwidthKbits, size_t schedules);
