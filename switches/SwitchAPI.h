// What the switch query asks of one managed switch, each question taking the
// full path of the switch's YAML file. The engine's answers come from the
// switch scripts (TRubySwitchAPI); every answer is already checked and
// converted, and a failed or malformed one is simply empty.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "net/CIDRBlock.h"
#include "scan/SwitchFindings.h"

class TSwitchAPI {
 public:
  virtual ~TSwitchAPI() = default;
  // The switch's SNMP community; empty when the script names none.
  virtual std::string Community(const std::string &path) = 0;
  // The switch's address as the script gives it; nothing when it gives none.
  virtual std::optional<std::string> IPAddress(const std::string &path) = 0;
  // Entries carry the switch's name and address of the answer's info hash.
  virtual std::vector<TSwitchForwardingEntry> ForwardingTable(const std::string &path) = 0;
  // (network, netmask) of each route; the gateways are not used.
  virtual std::vector<TCIDRBlock> Routes(const std::string &path) = 0;
  // (interface address, netmask) of each interface.
  virtual std::vector<TCIDRBlock> Interfaces(const std::string &path) = 0;
  virtual std::vector<TSwitchNeighbour> CDPCache(const std::string &path) = 0;
};
