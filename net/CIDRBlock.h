// An address with a netmask, written address/prefix. The address keeps its
// host bits as given (10.1.2.3/24 stays 10.1.2.3); membership masks both sides.
#pragma once

#include <string>

#include "net/IPAddress.h"

class TCIDRBlock {
 public:
  TCIDRBlock() = default;
  TCIDRBlock(const TIPAddress &address, const TIPAddress &netmask) : Address(address), Netmask(netmask) {}
  // "address/prefix"; raises "Improperly formed CIDR address: <text>".
  explicit TCIDRBlock(const std::string &text);

  bool Contains(const TIPAddress &address) const;
  std::string ToString() const;
  bool operator==(const TCIDRBlock &other) const { return Address == other.Address && Netmask == other.Netmask; }

  TIPAddress Address;
  TIPAddress Netmask;
};
